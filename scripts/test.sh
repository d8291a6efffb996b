#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Installs what is missing, configures, builds everything and runs the whole
# test suite.
#   scripts/test.sh [build-dir]
# Environment: VOG_SANITIZE (e.g. address,undefined or thread) builds with
# sanitizers; VOG_CMAKE_ARGS adds configure arguments; VOG_CTEST_ARGS adds
# ctest arguments (e.g. -LE size_matrix_full to leave the tests of a label
# out); VOG_JOBS sets the build and test parallelism (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build}
jobs=${VOG_JOBS:-$(nproc)}

scripts/install_deps.sh

# The plain build is RelWithDebInfo with line tables (-g1) rather than full
# debug info: the code is the same, a crash's backtrace still names file and
# line, and g++ no longer spends a quarter of each test file's compile
# tracking variables through optimized code. Configure by hand for full
# debug info.
build_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo
            -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
            -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
if [[ -n "${VOG_SANITIZE:-}" ]]; then
  # Sanitizer runs also log every failure reason (to the system log, which
  # the tests' output does not capture), so that the failure paths the suite
  # walks format their messages under the sanitizers too.
  # Line tables (-g1) are all a sanitizer report needs for its stack traces;
  # full debug info makes g++ track variables through the instrumented code
  # and triples the build. The SIMD code is built for the portable fallback
  # and the AVX2 and AVX-512 targets only, the SSSE3 and SSE4 ones being
  # covered by the plain build.
  build_args=(-DVOG_SANITIZE="${VOG_SANITIZE}" -DCMAKE_BUILD_TYPE=Debug
              -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1"
              -DVOG_LOG_FAILURES=ON -DVOG_HWY_DISABLED_TARGETS="HWY_SSSE3|HWY_SSE4")
fi

# shellcheck disable=SC2086
cmake -S . -B "${build_dir}" -DVOG_WERROR=ON "${build_args[@]}" ${VOG_CMAKE_ARGS:-}
cmake --build "${build_dir}" -j "${jobs}"
# shellcheck disable=SC2086
ctest --test-dir "${build_dir}" --output-on-failure -j "${jobs}" ${VOG_CTEST_ARGS:-}
