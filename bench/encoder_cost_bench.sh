#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# What the encoder costs on one thread beside the tools people use instead,
# whole processes, each pinned to one core, ours and the peer's run one after
# the other REPEATS times (the least CPU time of each and the peak resident
# memory of that run are kept; CPU time, user + sys, is steadier than the
# wall clock on a shared machine):
#
#   lossy      vogenc --effort 7 --distance D against avifenc -s 6 -j 1 (4:2:0)
#              at the quantizer AVIF_Q, on a photo at half size (about 4 MP)
#              and at full size (about 16 MP): CPU time, peak memory and
#              the time per megapixel, which is flat when time follows the
#              pixel count; beside it the library's encode call alone
#              (its wall time, from lossless_photo_tool's lossy mode where the
#              tool has one);
#   lossy d3   the same photo at distance 3 (the whole-frame path with dot
#              detection): peak memory;
#   JPEG       recompression of up to COUNT JPEG files against
#              jpegtran -optimize -copy all: geometric means and the worst
#              case of the time and memory ratios.
#
#   bench/encoder_cost_bench.sh BUILD_DIR [PHOTO [REPEATS [COUNT [AVIF_Q]]]]
#
# BUILD_DIR holds examples/vogenc and bench/lossless_photo_tool (the
# environment's CALL_TOOL names another build of the latter). PHOTO
# (default seeding_by_Clements_Engelhardt, 5312 × 2988, 4:2:0) names a
# JPEG of the Debian wallpaper package; REPEATS defaults to 3, COUNT to 10,
# AVIF_Q (avifenc's --min and --max) to 7: on the default photo at half
# size its luma SSIM is 0.9824 and that of our distance 1 0.9822. Ratios are ours / peer: below 1 is faster or
# smaller. Installs the peers' tools and the photos when they are missing
# (the tests never do).
set -euo pipefail
build=$(cd "${1:?build directory}" && pwd)
name=${2:-seeding_by_Clements_Engelhardt}
repeats=${3:-3}
count=${4:-10}
avif_q=${5:-7}
tool=${CALL_TOOL:-$build/bench/lossless_photo_tool}
for program in "$build/examples/vogenc" "$tool"; do
  [ -x "$program" ] || { echo "no $program" >&2; exit 1; }
done

source "$(dirname "$0")/bench_packages.sh"
ensure_bench_packages avifenc:libavif-bin jpegtran:libjpeg-turbo-progs djpeg:libjpeg-turbo-progs \
  pnmtopng:netpbm /usr/bin/time:time photos

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
core=$(( $(nproc) - 1 ))

# "cpu_seconds peak_KB" of the run with the least CPU time; the command's
# standard error goes to $work/stderr of that run.
least_cpu() {
  local best="" line
  for _ in $(seq "$repeats"); do
    taskset -c "$core" /usr/bin/time -f "%U %S %M" -o "$work/time" "$@" >/dev/null \
      2>"$work/err" || { echo "failed: $*" >&2; cat "$work/err" >&2; exit 1; }
    line=$(awk '{printf "%.3f %s", $1 + $2, $3}' "$work/time")
    if [ -z "$best" ] || [ "$(echo "${line%% *} < ${best%% *}" | bc -l)" = 1 ]; then
      best=$line
      cp "$work/err" "$work/stderr"
    fi
  done
  echo "$best"
}
cpu() { echo "${1%% *}"; }
mib() { echo "$(echo "$1" | cut -d' ' -f2) / 1024" | bc; }
ratio() { echo "scale=3; $1 / $2" | bc -l; }
call_seconds() { awk '/encode call/ {print $3}' "$work/stderr"; }

jpg=$(dpkg -L lomiri-wallpapers-16.04 | grep -iE "/$name\.jpe?g$" | head -1)
[ -n "$jpg" ] || { echo "no photo $name in lomiri-wallpapers-16.04" >&2; exit 1; }
djpeg -pnm -outfile "$work/full.ppm" "$jpg"
djpeg -scale 1/2 -pnm -outfile "$work/half.ppm" "$jpg"
echo "photo: $(basename "$jpg"); one thread, pinned to core $core; least CPU time of $repeats"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
echo

echo "lossy, effort 7, distance 1, against avifenc -s 6 -j 1 -y 420 --min/--max $avif_q:"
printf '  %-6s %6s %8s %8s %8s %8s %7s %7s %8s %8s\n' size MP "ours s" "call s" "avif s" \
  "time" "ours MiB" "avif MiB" "memory" "s/MP"
for size in half full; do
  ppm="$work/$size.ppm"
  pnmtopng "$ppm" >"$work/$size.png" 2>/dev/null
  mp=$(head -c 64 "$ppm" | sed -n 2p | awk '{printf "%.2f", $1 * $2 / 1e6}')
  ours=$(least_cpu "$build/examples/vogenc" --threads 0 --effort 7 --distance 1 "$ppm" \
    "$work/out.vog")
  call=-
  if { "$tool" 2>&1 || true; } | grep -q ' lossy '; then
    call=$(least_cpu "$tool" lossy "$ppm" "$work/call.vog" 1 7 1 >/dev/null; call_seconds)
  fi
  avif=$(least_cpu avifenc -s 6 -j 1 -y 420 --min "$avif_q" --max "$avif_q" "$work/$size.png" \
    "$work/out.avif")
  printf '  %-6s %6s %8.2f %8s %8.2f %8.2f %7d %7d %8.2f %8.3f\n' "$size" "$mp" "$(cpu "$ours")" \
    "$call" "$(cpu "$avif")" "$(ratio "$(cpu "$ours")" "$(cpu "$avif")")" "$(mib "$ours")" \
    "$(mib "$avif")" "$(ratio "$(mib "$ours")" "$(mib "$avif")")" \
    "$(ratio "$(cpu "$ours")" "$mp")"
done
echo "  goals: time <= 1, s/MP flat from half to full, memory <= 1"
echo

echo "lossy, effort 7, distance 3 (whole frame, dot detection), full size:"
d3=$(least_cpu "$build/examples/vogenc" --threads 0 --effort 7 --distance 3 "$work/full.ppm" \
  "$work/d3.vog")
printf '  %8.2f s %7d MiB\n' "$(cpu "$d3")" "$(mib "$d3")"
echo

echo "JPEG recompression against jpegtran -optimize -copy all (ratios ours / jpegtran):"
printf '  %-40s %7s %7s %7s %7s %7s %7s\n' file "ours s" "call s" "jt s" time "ours MiB" memory
log_time=0
log_memory=0
worst_time=0
worst_memory=0
n=0
for file in $(dpkg -L lomiri-wallpapers-16.04 | grep -iE '\.jpe?g$' | sort | head -n "$count"); do
  ours=$(least_cpu "$tool" recompress "$file" "$work/jpeg.vog" 1)
  call=$(call_seconds)
  peer=$(least_cpu jpegtran -optimize -copy all -outfile "$work/opt.jpg" "$file")
  t=$(ratio "$(cpu "$ours")" "$(cpu "$peer")")
  m=$(ratio "$(echo "$ours" | cut -d' ' -f2)" "$(echo "$peer" | cut -d' ' -f2)")
  printf '  %-40s %7.2f %7.2f %7.2f %7.2f %7d %7.2f\n' "$(basename "$file")" "$(cpu "$ours")" \
    "$call" "$(cpu "$peer")" "$t" "$(mib "$ours")" "$m"
  log_time=$(echo "$log_time + l($t)" | bc -l)
  log_memory=$(echo "$log_memory + l($m)" | bc -l)
  [ "$(echo "$t > $worst_time" | bc -l)" = 1 ] && worst_time=$t
  [ "$(echo "$m > $worst_memory" | bc -l)" = 1 ] && worst_memory=$m
  n=$((n + 1))
done
printf '  geometric mean: time %.2f, memory %.2f; worst: time %.2f, memory %.2f\n' \
  "$(echo "e($log_time / $n)" | bc -l)" "$(echo "e($log_memory / $n)" | bc -l)" \
  "$worst_time" "$worst_memory"
echo "  goals: time <= 1.5, memory <= 2"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
