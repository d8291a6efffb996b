# SPDX-License-Identifier: BSD-3-Clause
# The three deliverables, assembled from the folders' object libraries.

# Every symbol of a library must resolve at its own link, except under
# sanitizers, whose runtimes clang links only into executables.
if(VOG_SANITIZE OR VOG_BUILD_FUZZERS)
  set(vog_no_undefined "")
else()
  set(vog_no_undefined "-Wl,--no-undefined")
endif()

get_property(vog_codec_object_libs GLOBAL PROPERTY VOG_CODEC_OBJECT_LIBS)
set(vog_codec_objects "")
foreach(lib ${vog_codec_object_libs})
  list(APPEND vog_codec_objects $<TARGET_OBJECTS:${lib}>)
endforeach()

# Everything of libvog except the shared-library wrapping: unit tests link it
# to reach internal code. vog_core comes after it on the link line.
add_library(vog_internal STATIC ${PROJECT_SOURCE_DIR}/cmake/empty.cc ${vog_codec_objects})
target_link_libraries(vog_internal PUBLIC vog_core PkgConfig::HWY PkgConfig::BROTLI
                      Threads::Threads)
# The encoder takes its default colour management from libvog_cms.
target_link_libraries(vog_internal PUBLIC vog_cms)

add_library(vog SHARED ${PROJECT_SOURCE_DIR}/cmake/empty.cc ${vog_codec_objects})
target_link_libraries(vog PRIVATE vog_core PkgConfig::HWY PkgConfig::BROTLI vog_cms)
target_link_options(vog PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/vog.version
                    ${vog_no_undefined})
set_target_properties(vog PROPERTIES LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/vog.version
                      VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
target_include_directories(vog PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)

# libvog_cms carries its own copy of the colour-encoding code (vog_core is
# static and hidden), so the two libraries never resolve each other's
# internals when both are loaded.
add_library(vog_cms SHARED ${PROJECT_SOURCE_DIR}/cmake/empty.cc)
if(TARGET vog_cms_objects)
  target_sources(vog_cms PRIVATE $<TARGET_OBJECTS:vog_cms_objects>)
endif()
target_link_libraries(vog_cms PRIVATE vog_core PkgConfig::LCMS2 PkgConfig::HWY)
target_link_options(vog_cms PRIVATE
                    -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/vog_cms.version
                    ${vog_no_undefined})
set_target_properties(vog_cms PROPERTIES LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/vog_cms.version
                      VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
target_include_directories(vog_cms PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)

# libvog_threads stands alone: it links neither of the other two.
add_library(vog_threads SHARED ${PROJECT_SOURCE_DIR}/cmake/empty.cc)
if(TARGET vog_threads_objects)
  target_sources(vog_threads PRIVATE $<TARGET_OBJECTS:vog_threads_objects>)
endif()
target_link_libraries(vog_threads PRIVATE Threads::Threads)
target_link_options(vog_threads PRIVATE
                    -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/vog.version
                    ${vog_no_undefined})
set_target_properties(vog_threads PROPERTIES LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/vog.version
                      VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
target_include_directories(vog_threads PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)

include(cmake/vog_install.cmake)

if(VOG_BUILD_TESTS)
  add_test(NAME exported_symbols_test
           COMMAND ${CMAKE_COMMAND}
                   -DVOG_LIB=$<TARGET_FILE:vog>
                   -DVOG_CMS_LIB=$<TARGET_FILE:vog_cms>
                   -DVOG_THREADS_LIB=$<TARGET_FILE:vog_threads>
                   -P ${PROJECT_SOURCE_DIR}/cmake/check_exported_symbols.cmake)
  # The check itself must catch a stray export.
  add_library(exported_symbols_fixture SHARED ${PROJECT_SOURCE_DIR}/cmake/exported_symbols_fixture.cc)
  add_test(NAME exported_symbols_check_catches_strays
           COMMAND ${CMAKE_COMMAND}
                   -DVOG_LIB=$<TARGET_FILE:exported_symbols_fixture>
                   -DVOG_CMS_LIB=$<TARGET_FILE:vog_cms>
                   -DVOG_THREADS_LIB=$<TARGET_FILE:vog_threads>
                   -P ${PROJECT_SOURCE_DIR}/cmake/check_exported_symbols.cmake)
  set_tests_properties(exported_symbols_check_catches_strays PROPERTIES WILL_FAIL TRUE)
endif()
