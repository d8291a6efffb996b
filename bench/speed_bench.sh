#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The speed figures of the library in one run, ours beside a peer's on the
# same picture, every program timed as a whole process (best of three wall
# times; CPU time and peak resident memory of that run from /usr/bin/time):
#
#   lossless decode   effort 7 and effort 1 files on 1 and 8 threads against
#                     dwebp of cwebp -lossless -z 9, and 8 threads over 1;
#   lossless encode   efforts 3 and 7, 8 threads over 1;
#   fast lossless     effort 1 on one thread against cwebp -lossless -z 0,
#                     time and bytes;
#   VarDCT decode     the recompressed JPEG file to pixels on 1, 4 and 8
#                     threads against djpeg -ppm;
#   JPEG              recompression (8 threads) and reconstruction against
#                     jpegtran -optimize: time and peak memory.
#
#   bench/speed_bench.sh BUILD_DIR [PICTURE [FLAT_PICTURE]]
#
# BUILD_DIR holds bench/lossless_photo_tool. PICTURE (default
# umang_by_Abhishek_Mudgal, a 3840 x 2160 photo) and FLAT_PICTURE (default
# analogpattern_by_Peter_Nerlich, a render of flat areas; "-" leaves it
# out) name JPEG files of the Debian wallpaper package; the lossless rows
# take them decoded with djpeg. A ratio above 1 says ours is faster (time)
# or larger (bytes, memory). The machine's load is printed before and after:
# the figures are only as good as the machine was idle. Installs the
# package and the peers' tools when they are missing (the tests never do).
set -euo pipefail
build=${1:?build directory}
name=${2:-umang_by_Abhishek_Mudgal}
flat=${3:-analogpattern_by_Peter_Nerlich}
tool="$build/bench/lossless_photo_tool"
[ -x "$tool" ] || { echo "no $tool" >&2; exit 1; }

source "$(dirname "$0")/bench_packages.sh"
ensure_bench_packages cwebp:webp djpeg:libjpeg-turbo-progs /usr/bin/time:time photos

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Best of three runs of a command: "wall user+sys peak_KB" of the fastest
# (wall seconds from the clock around it, CPU and memory from /usr/bin/time).
best_of_three() {
  local best="" line t0 t1
  for _ in 1 2 3; do
    t0=$(date +%s.%N)
    /usr/bin/time -f "%U %S %M" -o "$work/time" "$@" >/dev/null 2>&1 || {
      echo "failed: $*" >&2
      exit 1
    }
    t1=$(date +%s.%N)
    line=$(awk -v wall="$(echo "$t1 - $t0" | bc -l)" '{printf "%.4f %.2f %s", wall, $1 + $2, $3}' \
      "$work/time")
    if [ -z "$best" ] || [ "$(echo "${line%% *} < ${best%% *}" | bc -l)" = 1 ]; then best=$line; fi
  done
  echo "$best"
}
wall() { echo "${1%% *}"; }
cpu() { echo "$1" | cut -d' ' -f2; }
peak_mb() { echo "$(echo "$1" | cut -d' ' -f3) / 1024" | bc; }
ratio() { echo "scale=2; $1 / $2" | bc -l; }
photo_path() {
  dpkg -L lomiri-wallpapers-16.04 | grep -iE "/$1\.jpe?g$" | head -1
}

jpg=$(photo_path "$name")
[ -n "$jpg" ] || { echo "no picture $name in lomiri-wallpapers-16.04" >&2; exit 1; }
djpeg -pnm -outfile "$work/photo.ppm" "$jpg"
pictures=("photo")
if [ "$flat" != "-" ]; then
  flat_jpg=$(photo_path "$flat")
  [ -n "$flat_jpg" ] || { echo "no picture $flat in lomiri-wallpapers-16.04" >&2; exit 1; }
  djpeg -pnm -outfile "$work/flat.ppm" "$flat_jpg"
  pictures+=("flat")
fi
size_of() { head -c 64 "$1" | sed -n 2p; }
echo "picture: $(basename "$jpg") $(size_of "$work/photo.ppm")"
[ "$flat" = "-" ] || echo "flat picture: $(basename "$flat_jpg") $(size_of "$work/flat.ppm")"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
echo

echo "lossless decode (whole process, seconds; ratio = dwebp time / ours):"
cwebp -quiet -lossless -z 9 "$work/photo.ppm" -o "$work/z9.webp"
tw=$(best_of_three dwebp -quiet "$work/z9.webp" -o "$work/out.ppm")
printf '  %-9s %7s %7s %7s %9s %9s %6s\n' file "1t" "8t" dwebp "1t ratio" "8t ratio" "8t/1t"
for effort in 7 1; do
  "$tool" encode "$work/photo.ppm" "$work/e$effort.vog" "$effort" 8 2>/dev/null
  "$tool" decode "$work/e$effort.vog" 1 "$work/back.ppm" 2>/dev/null
  cmp -s "$work/photo.ppm" "$work/back.ppm" || { echo "effort $effort: not lossless" >&2; exit 1; }
  t1=$(best_of_three "$tool" decode "$work/e$effort.vog" 1)
  t8=$(best_of_three "$tool" decode "$work/e$effort.vog" 8)
  printf '  %-9s %7.3f %7.3f %7.3f %9.2f %9.2f %6.2f\n' "effort $effort" "$(wall "$t1")" \
    "$(wall "$t8")" "$(wall "$tw")" "$(ratio "$(wall "$tw")" "$(wall "$t1")")" \
    "$(ratio "$(wall "$tw")" "$(wall "$t8")")" "$(ratio "$(wall "$t1")" "$(wall "$t8")")"
done
echo "  goals: 1t ratio >= 0.5, 8t ratio >= 2"
echo

echo "lossless encode (whole process, wall and CPU seconds; goal 8t/1t >= 4):"
printf '  %-9s %7s %7s %7s %7s %6s\n' effort "1t" "1t cpu" "8t" "8t cpu" "8t/1t"
for effort in 3 7; do
  t1=$(best_of_three "$tool" encode "$work/photo.ppm" "$work/enc.vog" "$effort" 1)
  t8=$(best_of_three "$tool" encode "$work/photo.ppm" "$work/enc.vog" "$effort" 8)
  printf '  %-9s %7.3f %7.2f %7.3f %7.2f %6.2f\n' "$effort" "$(wall "$t1")" "$(cpu "$t1")" \
    "$(wall "$t8")" "$(cpu "$t8")" "$(ratio "$(wall "$t1")" "$(wall "$t8")")"
done
echo

echo "fast lossless, effort 1 on one thread, against cwebp -lossless -z 0"
echo "(goals: time ratio = cwebp / ours >= 3, bytes ratio = ours / cwebp <= 1):"
printf '  %-9s %7s %7s %10s %10s %7s %7s\n' picture ours cwebp "our bytes" "webp bytes" time bytes
for picture in "${pictures[@]}"; do
  ppm="$work/$picture.ppm"
  to=$(best_of_three "$tool" encode "$ppm" "$work/e1.vog" 1 1)
  tc=$(best_of_three cwebp -quiet -lossless -z 0 "$ppm" -o "$work/z0.webp")
  bo=$(stat -c %s "$work/e1.vog")
  bc_=$(stat -c %s "$work/z0.webp")
  printf '  %-9s %7.3f %7.3f %10d %10d %7.2f %7.2f\n' "$picture" "$(wall "$to")" "$(wall "$tc")" \
    "$bo" "$bc_" "$(ratio "$(wall "$tc")" "$(wall "$to")")" "$(ratio "$bo" "$bc_")"
done
echo

echo "VarDCT decode of the recompressed JPEG file to 8-bit RGB against djpeg -ppm"
echo "(ratio = djpeg time / ours; goals: 1t >= 1, 8t >= 4):"
"$tool" recompress "$jpg" "$work/jpeg.vog" 8 2>/dev/null
tj=$(best_of_three djpeg -ppm -outfile "$work/out.ppm" "$jpg")
printf '  %-8s %7s %7s\n' threads ours ratio
for threads in 1 4 8; do
  t=$(best_of_three "$tool" decode "$work/jpeg.vog" "$threads")
  printf '  %-8s %7.3f %7.2f\n' "$threads" "$(wall "$t")" "$(ratio "$(wall "$tj")" "$(wall "$t")")"
done
printf '  %-8s %7.3f\n' djpeg "$(wall "$tj")"
echo

echo "JPEG recompression and reconstruction against jpegtran -optimize"
echo "(time ratio = jpegtran time / ours, memory ratio = ours / jpegtran):"
tr_=$(best_of_three "$tool" recompress "$jpg" "$work/jpeg.vog" 8)
tb=$(best_of_three "$tool" reconstruct "$work/jpeg.vog" "$work/back.jpg")
cmp -s "$jpg" "$work/back.jpg" || { echo "the rebuilt JPEG file differs" >&2; exit 1; }
tt=$(best_of_three jpegtran -optimize -copy all -outfile "$work/opt.jpg" "$jpg")
printf '  %-14s %7s %8s %10s %8s %10s\n' step seconds "peak MB" "time ratio" "mem ratio" "bytes"
printf '  %-14s %7.3f %8d %10.2f %8.2f %10d\n' recompress "$(wall "$tr_")" "$(peak_mb "$tr_")" \
  "$(ratio "$(wall "$tt")" "$(wall "$tr_")")" \
  "$(ratio "$(echo "$tr_" | cut -d' ' -f3)" "$(echo "$tt" | cut -d' ' -f3)")" \
  "$(stat -c %s "$work/jpeg.vog")"
printf '  %-14s %7.3f %8d %10.2f %8.2f %10d\n' reconstruct "$(wall "$tb")" "$(peak_mb "$tb")" \
  "$(ratio "$(wall "$tt")" "$(wall "$tb")")" \
  "$(ratio "$(echo "$tb" | cut -d' ' -f3)" "$(echo "$tt" | cut -d' ' -f3)")" \
  "$(stat -c %s "$work/back.jpg")"
printf '  %-14s %7.3f %8d %10s %8s %10d\n' "jpegtran -opt" "$(wall "$tt")" "$(peak_mb "$tt")" "" "" \
  "$(stat -c %s "$work/opt.jpg")"
echo
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
