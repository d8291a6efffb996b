# SPDX-License-Identifier: BSD-3-Clause
# Install rules: public headers, the three shared libraries, one pkg-config
# file per library and a CMake package (find_package(libvog)) with the
# imported targets libvog::vog, libvog::vog_cms and libvog::vog_threads.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

foreach(lib vog vog_cms vog_threads)
  target_include_directories(${lib} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endforeach()

# Installed, each library finds the others in its own folder (libvog needs
# libvog_cms), and the programs find them through a run path relative to
# themselves, wherever the prefix is. Each carries that one run path in the
# build tree too: a build-tree run path that install rewrites would end in an
# empty entry (room for the rewrite), which the loader reads as the current
# directory and searches for every library. So the build tree lays the
# libraries out as the install does, seen from the programs' folder
# (examples/ standing for the bin folder): in lib/ of the build folder for
# the usual bin/ and lib/.
file(RELATIVE_PATH vog_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
get_filename_component(vog_build_libdir ${PROJECT_BINARY_DIR}/examples/${vog_bin_to_lib} ABSOLUTE)
string(FIND "${vog_build_libdir}/" "${PROJECT_BINARY_DIR}/" vog_libdir_in_build)
# Install folders that no such layout inside the build folder can mirror
# (a lib folder further from bin than the build folder goes) keep the
# libraries at the top of the build folder, and the programs a build-tree
# run path of CMake's own.
set(VOG_PROGRAMS_BUILD_WITH_INSTALL_RPATH ON)
if(NOT vog_libdir_in_build EQUAL 0)
  set(vog_build_libdir ${PROJECT_BINARY_DIR})
  set(VOG_PROGRAMS_BUILD_WITH_INSTALL_RPATH OFF)
endif()
set_target_properties(vog vog_cms vog_threads PROPERTIES INSTALL_RPATH "$ORIGIN"
                      BUILD_WITH_INSTALL_RPATH ON LIBRARY_OUTPUT_DIRECTORY ${vog_build_libdir})
install(TARGETS vog vog_cms vog_threads EXPORT libvog-targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/vog DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")

set(vog_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/libvog)
install(EXPORT libvog-targets NAMESPACE libvog:: FILE libvogTargets.cmake
        DESTINATION ${vog_package_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/libvogConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/libvogConfig.cmake
                              INSTALL_DESTINATION ${vog_package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/libvogConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/libvogConfig.cmake
              ${PROJECT_BINARY_DIR}/libvogConfigVersion.cmake
        DESTINATION ${vog_package_dir})

# The pkg-config files name the prefix given at install time
# (cmake --install --prefix ...), not the one known when configuring: the
# version and directories are filled in now, the prefix by the install step.
set(VOG_PC_PREFIX "@VOG_PC_PREFIX@")
foreach(pc libvog libvog_cms libvog_threads)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in
                 ${PROJECT_BINARY_DIR}/pkgconfig-template/${pc}.pc.in @ONLY)
  install(CODE "
    set(VOG_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${PROJECT_BINARY_DIR}/pkgconfig-template/${pc}.pc.in\"
                   \"${PROJECT_BINARY_DIR}/pkgconfig-installed/${pc}.pc\" @ONLY)
    file(INSTALL \"${PROJECT_BINARY_DIR}/pkgconfig-installed/${pc}.pc\"
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\")
  ")
endforeach()

# The example programs' manual pages are made by running them: a cross build
# without an emulator makes none.
set(VOG_MANUAL_PAGES OFF)
if(VOG_BUILD_EXAMPLES AND (NOT CMAKE_CROSSCOMPILING OR CMAKE_CROSSCOMPILING_EMULATOR))
  set(VOG_MANUAL_PAGES ON)
elseif(VOG_BUILD_EXAMPLES)
  message(STATUS "No emulator to run the example programs with: no manual pages")
endif()

# Installing into a fresh prefix and building a C program against it, once
# through the README's pkg-config line and once through find_package,
# running the installed example programs, reading their manual pages, and
# checking the run paths of both trees. Sanitizer builds are left out:
# their libraries need the sanitizer runtime in every consumer.
if(VOG_BUILD_TESTS AND NOT VOG_SANITIZE AND NOT VOG_BUILD_FUZZERS)
  if(VOG_BUILD_EXAMPLES)
    set(vog_installed_programs "vogenc vogdec")
  else()
    set(vog_installed_programs "")
  endif()
  add_test(NAME install_and_consume_test
           COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/consumer/install_and_consume.sh
                   ${CMAKE_COMMAND} ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}/cmake/consumer
                   ${CMAKE_C_COMPILER} ${CMAKE_INSTALL_LIBDIR} ${PROJECT_VERSION}
                   ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_INSTALL_BINDIR}
                   "${vog_installed_programs}" ${CMAKE_INSTALL_MANDIR} ${VOG_MANUAL_PAGES})
  set_tests_properties(install_and_consume_test PROPERTIES RUN_SERIAL TRUE)
  if(CMAKE_CROSSCOMPILING)
    # The consumer is built as this build is, with the toolchain file and
    # what it was given, and run through the emulator. It is configured in a
    # folder of its own, so a relative toolchain path is made absolute where
    # CMake found it: in the build tree first, then in the source tree.
    set(toolchain_file ${CMAKE_TOOLCHAIN_FILE})
    if(NOT IS_ABSOLUTE "${toolchain_file}")
      if(EXISTS ${PROJECT_BINARY_DIR}/${toolchain_file})
        set(toolchain_file ${PROJECT_BINARY_DIR}/${toolchain_file})
      else()
        set(toolchain_file ${PROJECT_SOURCE_DIR}/${toolchain_file})
      endif()
    endif()
    set(consumer_cmake_args -DCMAKE_TOOLCHAIN_FILE=${toolchain_file})
    foreach(variable ${CMAKE_TRY_COMPILE_PLATFORM_VARIABLES})
      list(APPEND consumer_cmake_args -D${variable}=${${variable}})
    endforeach()
    string(REPLACE ";" " " consumer_cmake_args "${consumer_cmake_args}")
    string(REPLACE ";" " " emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
    set_tests_properties(install_and_consume_test PROPERTIES ENVIRONMENT
                         "VOG_EMULATOR=${emulator};VOG_CONSUMER_LDFLAGS=${CMAKE_EXE_LINKER_FLAGS};VOG_CONSUMER_CMAKE_ARGS=${consumer_cmake_args};VOG_FOREIGN_ROOT=${VOG_ARM64_ROOT}")
  endif()
endif()
