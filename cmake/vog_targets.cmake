# SPDX-License-Identifier: BSD-3-Clause
# Helpers that every subsystem folder uses to declare its code, tests,
# benchmarks and fuzz targets.

include(${CMAKE_CURRENT_LIST_DIR}/vog_layers.cmake)

# The library each folder builds: vog_core, vog_cms_objects and
# vog_threads_objects for core, cms and threads, vog_<folder> for the others.
function(vog_folder_library folder out)
  if(folder STREQUAL "core")
    set(${out} vog_core PARENT_SCOPE)
  elseif(folder STREQUAL "cms" OR folder STREQUAL "threads")
    set(${out} vog_${folder}_objects PARENT_SCOPE)
  else()
    set(${out} vog_${folder} PARENT_SCOPE)
  endif()
endfunction()

# vog_declare_layer(<target>)
# Links <target>, the library of the folder being configured, to the
# libraries of the folders its row of cmake/vog_layers.cmake names (those
# that exist yet), so the build graph has the table's shape.
function(vog_declare_layer target)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  if(NOT folder IN_LIST VOG_LAYERS)
    message(FATAL_ERROR "${folder}/ has no row in cmake/vog_layers.cmake")
  endif()
  foreach(dependency ${VOG_LAYER_${folder}})
    vog_folder_library(${dependency} dependency_library)
    target_link_libraries(${target} PUBLIC $<TARGET_NAME_IF_EXISTS:${dependency_library}>)
  endforeach()
endfunction()

# vog_subsystem(<name> <sources...>)
# One OBJECT library per folder of the codec, linked to the folders of its
# row in the layer table. Its objects go into the shared library libvog and
# into the static vog_internal that unit tests link.
function(vog_subsystem name)
  add_library(${name} OBJECT ${ARGN})
  target_link_libraries(${name} PUBLIC vog_core PkgConfig::HWY PkgConfig::BROTLI)
  vog_declare_layer(${name})
  set_property(GLOBAL APPEND PROPERTY VOG_CODEC_OBJECT_LIBS ${name})
endfunction()

# vog_unoptimized_under_sanitizers(<sources...>)
# Compiles the given sources of the current folder at -O0 in clang builds
# with sanitizers or fuzz instrumentation. For the portable target, Highway
# emulates each vector operation as a loop over its lanes; in these files'
# long chains of operations (Log, Exp and Pow; the edge-preserving filter's
# weights) clang's induction-variable pass then spends minutes per file on
# the instrumented loops at -O1 (4 to 5 minutes for cms/cms_run_step.cc and
# render/epf_stages.cc), and seconds at -O0. The checks are the same at -O0,
# where no optimization can drop one; only these kernels run slower.
function(vog_unoptimized_under_sanitizers)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND (VOG_SANITIZE OR VOG_BUILD_FUZZERS))
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS -O0)
  endif()
endfunction()

# vog_checks_as_calls_under_sanitizers(<sources...>)
# Keeps the given sources of the current folder at the build's -O1 in clang
# builds with sanitizers, with AddressSanitizer's checks made calls rather
# than inline code and without UndefinedBehaviorSanitizer's pointer-overflow
# and object-size checks (AddressSanitizer still checks every access). For
# decode/dct.cc, whose kernels hold transforms of up to 32 vectors in
# registers for every SIMD target, the inline checks cost clang 16 minutes
# at -O1, mostly on these; at -O0 the file builds in seconds, but the
# encoder's tests, which spend their time in the DCT, ran up to ten times
# slower. This way the file builds in about half a minute and runs at -O1.
function(vog_checks_as_calls_under_sanitizers)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND (VOG_SANITIZE OR VOG_BUILD_FUZZERS))
    set(options -fno-sanitize=pointer-overflow,object-size)
    if(VOG_SANITIZE MATCHES "address")
      list(APPEND options -mllvm -asan-instrumentation-with-call-threshold=0)
    endif()
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "${options}")
  endif()
endfunction()

# vog_label_target_loop(<test> <source>)
# Tests whose source loops over every compiled SIMD target (Highway's
# SupportedAndGeneratedTargets) carry the label simd_targets, so that a run
# can repeat them alone where the set of targets changes with the processor
# (scripts/test_arm64.sh, at several SVE vector lengths). Fuzz replays, which
# take the target from an input byte, are left out: they are long, and the
# whole suite runs them.
function(vog_label_target_loop test source)
  file(READ ${source} text)
  if(text MATCHES "SupportedAndGeneratedTargets")
    set_property(TEST ${test} APPEND PROPERTY LABELS simd_targets)
  endif()
endfunction()

# vog_test(<name> [LONG] [SOURCES <extra sources...>] [LIBS <libraries...>]
#          [FILTER <gtest filter>] [SHARDS <n>] [LABELS <labels...>])
# Builds <name>.cc (plus extra sources) into a GoogleTest program registered
# with CTest. Without LIBS it links the internal static codec library, which
# exposes internals without exporting them. LONG marks one of the tests that
# run for a minute or more under the sanitizers: CTest starts those first,
# so that a parallel run does not end waiting on one of them. FILTER,
# SHARDS and LABELS register the program as vog_test_cases does.
function(vog_test name)
  if(NOT VOG_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "LONG" "FILTER;SHARDS" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${name}.cc ${ARG_SOURCES})
  if(NOT ARG_LIBS)
    set(ARG_LIBS vog_internal)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vog_testing GTest::gtest GTest::gtest_main
                        Threads::Threads)
  # Every test file includes <gtest/gtest.h>; it is parsed once, for
  # vog_gtest_pch (testing/CMakeLists.txt), and not again for each test.
  target_precompile_headers(${name} REUSE_FROM vog_gtest_pch)
  set_target_properties(${name} PROPERTIES VOG_TEST_PROGRAM ON)
  set(long)
  if(ARG_LONG)
    set(long LONG)
  endif()
  set(shards 1)
  if(ARG_SHARDS)
    set(shards ${ARG_SHARDS})
  endif()
  vog_test_cases(${name} ${name} FILTER "${ARG_FILTER}" SHARDS ${shards} LABELS ${ARG_LABELS}
                 ${long})
endfunction()

# vog_test_cases(<program> <case> [LONG] [FILTER <gtest filter>] [SHARDS <n>]
#                [LABELS <labels...>])
# Registers test program <program> (a vog_test) with CTest as <case>: the
# tests FILTER selects (all by default), in SHARDS cases <case>_1 to <case>_n
# when n > 1, each running every n-th of them (GoogleTest's sharding), so
# that a parallel CTest run spreads a long program over its jobs. The cases
# carry LABELS (a run can pick or leave them out with -L / -LE) and the
# label simd_targets where the source loops over the SIMD targets.
function(vog_test_cases program case)
  if(NOT VOG_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "LONG" "FILTER;SHARDS" "LABELS" ${ARGN})
  set(filter)
  if(ARG_FILTER)
    set(filter --gtest_filter=${ARG_FILTER})
  endif()
  if(NOT ARG_SHARDS OR ARG_SHARDS LESS 2)
    set(names ${case})
  else()
    set(names)
    foreach(k RANGE 1 ${ARG_SHARDS})
      list(APPEND names ${case}_${k})
    endforeach()
  endif()
  set(index 0)
  foreach(test ${names})
    add_test(NAME ${test} COMMAND ${program} ${filter})
    set_tests_properties(${test} PROPERTIES TIMEOUT 600)
    if(ARG_SHARDS GREATER 1)
      set_tests_properties(${test} PROPERTIES ENVIRONMENT
                           "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${index}")
    endif()
    math(EXPR index "${index} + 1")
    if(ARG_LABELS)
      set_property(TEST ${test} APPEND PROPERTY LABELS ${ARG_LABELS})
    endif()
    vog_label_target_loop(${test} ${CMAKE_CURRENT_SOURCE_DIR}/${program}.cc)
    if(ARG_LONG)
      set_tests_properties(${test} PROPERTIES COST 1000)
    endif()
  endforeach()
endfunction()

# vog_test_reads_fixtures(<name>)
# Test <name> reads files of testing/fixtures (testing::FixturePath).
function(vog_test_reads_fixtures name)
  if(TARGET ${name})
    target_compile_definitions(${name} PRIVATE
                               VOG_FIXTURE_DIR="${PROJECT_SOURCE_DIR}/testing/fixtures")
  endif()
endfunction()

# vog_fuzzer(<name> [LIBS <libraries...>])
# A libFuzzer target from <name>.cc when fuzzers are enabled (clang), listed
# in <build>/fuzzers.txt with the replay program that writes its seeds
# (scripts/fuzz.sh runs them). With tests, the same entry point is also built
# against the replay driver and run in CTest over the seeds it generates and
# mutations of them.
function(vog_fuzzer name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  if(NOT ARG_LIBS)
    set(ARG_LIBS vog_internal)
  endif()
  if(NOT VOG_BUILD_FUZZERS AND NOT VOG_BUILD_TESTS)
    return()
  endif()
  if(VOG_BUILD_FUZZERS)
    # The entry point is compiled once, with the fuzzers' coverage
    # instrumentation, for both the fuzzer and the replay program.
    add_library(${name}_entry OBJECT ${name}.cc)
    target_link_libraries(${name}_entry PRIVATE ${ARG_LIBS} vog_testing)
    add_executable(${name}_replay $<TARGET_OBJECTS:${name}_entry>)
  else()
    add_executable(${name}_replay ${name}.cc)
  endif()
  target_link_libraries(${name}_replay PRIVATE ${ARG_LIBS} vog_testing vog_fuzz_replay)
  if(VOG_BUILD_FUZZERS)
    add_executable(${name} $<TARGET_OBJECTS:${name}_entry>
                   $<TARGET_OBJECTS:vog_fuzz_sanitizer_options>)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} vog_testing)
    set_property(GLOBAL APPEND PROPERTY VOG_FUZZERS
                 "${name} $<TARGET_FILE:${name}> $<TARGET_FILE:${name}_replay>")
  endif()
  if(VOG_BUILD_TESTS)
    add_test(NAME ${name}_replay COMMAND ${name}_replay)
    # Replays are among the longest tests: a high cost starts them first, so
    # that a fresh build's run does not end waiting on one of them.
    set_tests_properties(${name}_replay PROPERTIES TIMEOUT 600 COST 1000)
  endif()
endfunction()

# vog_benchmark(<name> [LIBS <libraries...>])
function(vog_benchmark name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  if(NOT ARG_LIBS)
    set(ARG_LIBS vog_internal)
  endif()
  add_executable(${name} ${name}.cc)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vog_testing benchmark::benchmark
                        benchmark::benchmark_main)
endfunction()
