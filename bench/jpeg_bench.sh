#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# JPEG read and write megabytes per second, reconstruction-data size, and
# whole recompression (recompressed bytes / JPEG bytes, megapixels per
# second on 1 and 8 threads) over the JPEG photographs of a Debian wallpaper
# package, with djpeg decoding the same files to pixels side by side
# (megabytes of JPEG and megapixels per second).
#
#   bench/jpeg_bench.sh BUILD_DIR
#
# BUILD_DIR holds bench/jpeg_bench. Installs the package and
# libjpeg-turbo-progs when they are missing (the tests never do).
set -euo pipefail
build=${1:?build directory}
bench="$build/bench/jpeg_bench"
[ -x "$bench" ] || { echo "no $bench" >&2; exit 1; }

source "$(dirname "$0")/bench_packages.sh"
ensure_bench_packages djpeg:libjpeg-turbo-progs photos

files=$(dpkg -L lomiri-wallpapers-16.04 | grep -iE '\.jpe?g$' | sort | tr '\n' ':')
VOG_BENCH_JPEGS="$files" "$bench" --benchmark_counters_tabular=true

echo
echo "djpeg, the same files decoded to pixels:"
now() { date +%s.%N; }
total_bytes=0
total_time=0
for jpg in $(echo "$files" | tr ':' ' '); do
  bytes=$(stat -c %s "$jpg")
  t0=$(now)
  for _ in 1 2 3; do djpeg -outfile /dev/null "$jpg"; done
  t1=$(now)
  seconds=$(echo "($t1 - $t0) / 3" | bc -l)
  pixels=$( (djpeg "$jpg" 2>/dev/null || true) | head -c 64 | awk 'NR==2 {print $1 * $2; exit}' || true)
  printf '%-40s %8.1f MB/s %8.1f MP/s\n' "$(basename "$jpg")" \
    "$(echo "$bytes / $seconds / 1000000" | bc -l)" "$(echo "$pixels / $seconds / 1000000" | bc -l)"
  total_bytes=$((total_bytes + bytes))
  total_time=$(echo "$total_time + $seconds" | bc -l)
done
printf '%-40s %8.1f MB/s\n' "all" "$(echo "$total_bytes / $total_time / 1000000" | bc -l)"
