#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Whole-process timings of recompressed JPEG photos (a Debian wallpaper
# package) beside libjpeg-turbo: our decoder to 8-bit RGB pixels on 1, 4 and
# 8 threads against `djpeg -ppm` of the original file, and the JPEG file
# rebuilt on 1 thread against `jpegtran -optimize`. Each time is the best
# of RUNS (default 5) wall times; the totals over all files give the ratios.
#
#   bench/recompressed_jpeg_bench.sh BUILD_DIR [RUNS [OUTPUT [FILTER]]]
#
# BUILD_DIR holds bench/jpeg_photo_tool; OUTPUT is where the pixels go (see
# jpeg_photo_tool.cc: buffer, the default, hugepages or discard, which drops
# the rows as djpeg's go to /dev/null); FILTER (a grep pattern) picks photos
# by name. Installs the package and
# libjpeg-turbo-progs when they are missing (the tests never do).
set -euo pipefail
build=${1:?build directory}
runs=${2:-5}
output=${3:-buffer}
filter=${4:-.}
jpeg_tool="$build/bench/jpeg_photo_tool"
[ -x "$jpeg_tool" ] || { echo "no $jpeg_tool" >&2; exit 1; }

source "$(dirname "$0")/bench_packages.sh"
ensure_bench_packages djpeg:libjpeg-turbo-progs jpegtran:libjpeg-turbo-progs photos

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
now() { date +%s.%N; }
best_of() {
  local best=""
  for _ in $(seq "$runs"); do
    local t0 t1 t
    t0=$(now)
    "$@" >/dev/null 2>&1
    t1=$(now)
    t=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

echo "pixels to: $output; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-36s %6s %7s %7s %7s %7s %7s %7s %7s\n' photo MP djpeg ours1 ours4 ours8 jpegtran \
  tojpeg1 "(s)"
declare -A total
for key in djpeg t1 t4 t8 jpegtran back; do total[$key]=0; done
for jpg in $(dpkg -L lomiri-wallpapers-16.04 | grep -iE '\.jpe?g$' | sort | grep -e "$filter"); do
  name=$(basename "$jpg")
  vog="$work/${name%.*}.vog"
  "$jpeg_tool" recompress "$jpg" "$vog"
  mp=$(djpeg "$jpg" | head -c 64 | awk 'NR==2 {printf "%.1f", $1 * $2 / 1e6; exit}' || true)
  declare -A t
  t[djpeg]=$(best_of djpeg -ppm -outfile /dev/null "$jpg")
  t[t1]=$(best_of "$jpeg_tool" pixels "$vog" 1 "$output")
  t[t4]=$(best_of "$jpeg_tool" pixels "$vog" 4 "$output")
  t[t8]=$(best_of "$jpeg_tool" pixels "$vog" 8 "$output")
  t[jpegtran]=$(best_of jpegtran -optimize -outfile /dev/null "$jpg")
  t[back]=$(best_of "$jpeg_tool" jpeg "$vog" 1)
  printf '%-36s %6s %7.3f %7.3f %7.3f %7.3f %7.3f %7.3f\n' "${name:0:36}" "$mp" "${t[djpeg]}" \
    "${t[t1]}" "${t[t4]}" "${t[t8]}" "${t[jpegtran]}" "${t[back]}"
  for key in djpeg t1 t4 t8 jpegtran back; do
    total[$key]=$(echo "${total[$key]} + ${t[$key]}" | bc -l)
  done
done
ratio() { echo "$1 / $2" | bc -l; }
printf '%-36s %6s %7.3f %7.3f %7.3f %7.3f %7.3f %7.3f\n' total "" "${total[djpeg]}" \
  "${total[t1]}" "${total[t4]}" "${total[t8]}" "${total[jpegtran]}" "${total[back]}"
printf 'pixels, time over djpeg: 1 thread %.2f, 4 threads %.2f, 8 threads %.2f\n' \
  "$(ratio "${total[t1]}" "${total[djpeg]}")" "$(ratio "${total[t4]}" "${total[djpeg]}")" \
  "$(ratio "${total[t8]}" "${total[djpeg]}")"
printf 'pixels, speed-up over our 1 thread: 4 threads %.2f, 8 threads %.2f\n' \
  "$(ratio "${total[t1]}" "${total[t4]}")" "$(ratio "${total[t1]}" "${total[t8]}")"
printf 'JPEG file back, time over jpegtran -optimize: %.2f\n' \
  "$(ratio "${total[back]}" "${total[jpegtran]}")"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
