#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each one briefly, starting from the
# seeds its replay test uses.
#   scripts/fuzz.sh [build-dir]
# Environment: VOG_FUZZ_SECONDS sets the time per target (default 5);
# VOG_JOBS sets the build parallelism (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build-fuzz}
seconds=${VOG_FUZZ_SECONDS:-5}
jobs=${VOG_JOBS:-$(nproc)}

scripts/install_deps.sh

# A build directory already configured with the fuzz targets (such as the
# CI's clang build, which also holds the tests) is used as it is configured.
if ! grep -qs '^VOG_BUILD_FUZZERS:BOOL=ON$' "${build_dir}/CMakeCache.txt"; then
  CC=clang CXX=clang++ cmake -S . -B "${build_dir}" -DVOG_WERROR=ON -DVOG_BUILD_FUZZERS=ON \
    -DVOG_BUILD_TESTS=OFF -DVOG_BUILD_BENCHMARKS=OFF -DVOG_BUILD_EXAMPLES=OFF
fi
cmake --build "${build_dir}" -j "${jobs}"

# Each line of fuzzers.txt: name, fuzzer, replay program that writes the seeds.
while read -r name fuzzer replay; do
  [[ -n "${name}" ]] || continue
  corpus="${build_dir}/fuzz-corpus/${name}"
  rm -rf "${corpus}"
  mkdir -p "${corpus}"
  "${replay}" --write-seeds "${corpus}"
  echo "=== ${name}: ${seconds} s ==="
  log="${build_dir}/fuzz-corpus/${name}.log"
  # A crash, a sanitizer report, a leak or a slow input fails the run; the
  # input that caused it is kept next to the corpus.
  if ! "${fuzzer}" "${corpus}" -max_total_time="${seconds}" -timeout=20 -rss_limit_mb=2560 \
       -artifact_prefix="${build_dir}/fuzz-corpus/${name}-" -print_final_stats=1 >"${log}" 2>&1; then
    tail -n 60 "${log}"
    echo "${name} failed"
    exit 1
  fi
  grep -E 'stat::number_of_executed_units' "${log}" || true
done < "${build_dir}/fuzzers.txt"
