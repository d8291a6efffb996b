#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each one briefly, starting from the
# seeds its replay test uses.
#   scripts/fuzz.sh [build-dir]
# Targets choose their own defaults for libFuzzer's flags (-max_len, the
# power schedule; in LLVMFuzzerInitialize) and AddressSanitizer's
# (testing/fuzz_sanitizer_options.cc); flags given here or in ASAN_OPTIONS
# override them.
# Environment: VOG_FUZZ_SECONDS sets the time per target (default 5);
# VOG_JOBS sets the build parallelism and how many targets run at once
# (default: all cores).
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

# Runs one fuzz target from the seeds its replay program writes, and prints
# its log's tail when it fails. A crash, a sanitizer report, a leak or a slow
# input fails the run; the input that caused it is kept next to the corpus.
fuzz_one() {
  local name=$1 fuzzer=$2 replay=$3
  local corpus="${build_dir}/fuzz-corpus/${name}"
  local log="${build_dir}/fuzz-corpus/${name}.log"
  rm -rf "${corpus}"
  mkdir -p "${corpus}"
  if ! "${replay}" --write-seeds "${corpus}" >"${log}" 2>&1 ||
     ! "${fuzzer}" "${corpus}" -max_total_time="${seconds}" -timeout=20 -rss_limit_mb=2560 \
       -artifact_prefix="${build_dir}/fuzz-corpus/${name}-" -print_final_stats=1 >>"${log}" 2>&1; then
    tail -n 60 "${log}"
    echo "${name} failed"
    return 1
  fi
  echo "=== ${name}: ${seconds} s ===" "$(grep -E 'stat::number_of_executed_units' "${log}" || true)"
}

# Each line of fuzzers.txt: name, fuzzer, replay program that writes the seeds.
# Up to VOG_JOBS targets run at once, each for the full time on a core of
# its own; every one is waited for, and any failure fails the script.
pids=()
while read -r name fuzzer replay; do
  [[ -n "${name}" ]] || continue
  while (( $(jobs -rp | wc -l) >= jobs )); do sleep 0.2; done
  fuzz_one "${name}" "${fuzzer}" "${replay}" </dev/null &
  pids+=($!)
done < "${build_dir}/fuzzers.txt"
failed=0
for pid in "${pids[@]}"; do
  wait "${pid}" || failed=1
done
exit "${failed}"
