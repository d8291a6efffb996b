#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Whole-process lossless decode timings on real photographs: the JPEG
# photos of a Debian wallpaper package, decoded to pixels with djpeg, are
# encoded losslessly by our encoder (public interface, default effort) and
# by cwebp -lossless; then our decoder (1, 2, 4 and 8 threads of the
# libvog_threads pool) and dwebp decode the same picture, each as a whole
# process, best of three. Prints megapixels per second, the ratios to dwebp
# and the 8-thread speed-up over 1 thread, with the machine load before and
# after.
#
#   bench/lossless_photo_bench.sh BUILD_DIR [SCALE [COUNT]]
#
# BUILD_DIR holds bench/lossless_photo_tool; SCALE (default 2) is djpeg's
# downscaling of the photos (1, 2, 4 or 8), COUNT (default all) how many
# photos to take. Installs the package and the tools when they are missing
# (the tests never do).
set -euo pipefail
build=${1:?build directory}
scale=${2:-2}
count=${3:-1000}
tool="$build/bench/lossless_photo_tool"
[ -x "$tool" ] || { echo "no $tool" >&2; exit 1; }

source "$(dirname "$0")/bench_packages.sh"
ensure_bench_packages cwebp:webp djpeg:libjpeg-turbo-progs photos

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
now() { date +%s.%N; }
# Best wall time of three runs of a command, in seconds.
best_of_three() {
  local best=""
  for _ in 1 2 3; do
    local t0 t1 t
    t0=$(now)
    "$@" >/dev/null 2>&1
    t1=$(now)
    t=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

# Best of three of the seconds a command reports on standard error in a
# line `prefix <seconds>[s]`.
best_reported_of_three() {
  local prefix=$1 best=""
  shift
  for _ in 1 2 3; do
    local t
    t=$("$@" 2>&1 >/dev/null | sed -n "s/^${prefix} \([0-9.]*\) *s\$/\1/p")
    [ -n "$t" ] || { echo "no '${prefix}' from $*" >&2; exit 1; }
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
printf 'P6\n1 1\n255\n\x10\x20\x30' >"$work/one.ppm"
"$tool" encode "$work/one.ppm" "$work/one.vog"
cwebp -quiet -lossless "$work/one.ppm" -o "$work/one.webp"
ms() { echo "$1 * 1000" | bc -l; }
printf 'fixed costs, 1 x 1 picture, whole process: vog 1t %.1f ms, vog 8t %.1f ms, dwebp %.1f ms; /bin/true %.1f ms\n' \
  "$(ms "$(best_of_three "$tool" decode "$work/one.vog" 1)")" \
  "$(ms "$(best_of_three "$tool" decode "$work/one.vog" 8)")" \
  "$(ms "$(best_of_three dwebp -quiet "$work/one.webp")")" "$(ms "$(best_of_three true)")"
calls=()
printf '%-36s %6s %7s %7s %9s %9s %9s %9s %9s %8s %8s %6s %9s\n' picture MP "vog b/p" \
  "webp b/p" "vog 1t" "vog 2t" "vog 4t" "vog 8t" dwebp "1t/dwebp" "8t/dwebp" "8t/1t" "peak B/px"
total_mp=0; total_1=0; total_2=0; total_4=0; total_8=0; total_webp=0
n=0
for jpg in $(dpkg -L lomiri-wallpapers-16.04 | grep -iE '\.jpe?g$' | sort); do
  [ "$n" -lt "$count" ] || break
  n=$((n + 1))
  base=$(basename "${jpg%.*}")
  ppm="$work/$base.ppm"
  djpeg -scale "1/$scale" -pnm -outfile "$ppm" "$jpg"
  "$tool" encode "$ppm" "$work/$base.vog"
  cwebp -quiet -lossless "$ppm" -o "$work/$base.webp"
  # Our decode must give the picture back exactly.
  "$tool" decode "$work/$base.vog" 1 "$work/$base.back.ppm" 2>"$work/peak.txt"
  cmp -s "$ppm" "$work/$base.back.ppm" || { echo "$base: not lossless" >&2; exit 1; }
  peak=$(sed -n 's/.*(\([0-9.]*\) bytes\/pixel).*/\1/p' "$work/peak.txt")
  size=$(head -c 64 "$ppm" | sed -n 2p)
  mp=$(echo "$(echo "$size" | cut -d' ' -f1) * $(echo "$size" | cut -d' ' -f2) / 1000000" | bc -l)
  t1=$(best_of_three "$tool" decode "$work/$base.vog" 1)
  t2=$(best_of_three "$tool" decode "$work/$base.vog" 2)
  t4=$(best_of_three "$tool" decode "$work/$base.vog" 4)
  t8=$(best_of_three "$tool" decode "$work/$base.vog" 8)
  tw=$(best_of_three dwebp -quiet "$work/$base.webp")
  c1=$(best_reported_of_three "decode call" "$tool" decode "$work/$base.vog" 1)
  c8=$(best_reported_of_three "decode call" "$tool" decode "$work/$base.vog" 8)
  cw=$(best_reported_of_three "Time to decode picture:" dwebp -v "$work/$base.webp")
  calls+=("$base $mp $c1 $c8 $cw")
  vog_bpp=$(echo "$(stat -c %s "$work/$base.vog") * 8 / ($mp * 1000000)" | bc -l)
  webp_bpp=$(echo "$(stat -c %s "$work/$base.webp") * 8 / ($mp * 1000000)" | bc -l)
  printf '%-36s %6.2f %7.3f %7.3f %4.1f MP/s %4.1f MP/s %4.1f MP/s %4.1f MP/s %4.1f MP/s %8.2f %8.2f %6.2f %9.2f\n' \
    "$base" "$mp" "$vog_bpp" "$webp_bpp" "$(echo "$mp / $t1" | bc -l)" "$(echo "$mp / $t2" | bc -l)" \
    "$(echo "$mp / $t4" | bc -l)" "$(echo "$mp / $t8" | bc -l)" "$(echo "$mp / $tw" | bc -l)" \
    "$(echo "$tw / $t1" | bc -l)" "$(echo "$tw / $t8" | bc -l)" "$(echo "$t1 / $t8" | bc -l)" "$peak"
  total_mp=$(echo "$total_mp + $mp" | bc -l)
  total_1=$(echo "$total_1 + $t1" | bc -l)
  total_2=$(echo "$total_2 + $t2" | bc -l)
  total_4=$(echo "$total_4 + $t4" | bc -l)
  total_8=$(echo "$total_8 + $t8" | bc -l)
  total_webp=$(echo "$total_webp + $tw" | bc -l)
  rm -f "$ppm" "$work/$base.back.ppm"
done
printf '%-36s %6.2f %7s %7s %4.1f MP/s %4.1f MP/s %4.1f MP/s %4.1f MP/s %4.1f MP/s %8.2f %8.2f %6.2f\n' all \
  "$total_mp" "" "" "$(echo "$total_mp / $total_1" | bc -l)" "$(echo "$total_mp / $total_2" | bc -l)" \
  "$(echo "$total_mp / $total_4" | bc -l)" "$(echo "$total_mp / $total_8" | bc -l)" \
  "$(echo "$total_mp / $total_webp" | bc -l)" "$(echo "$total_webp / $total_1" | bc -l)" \
  "$(echo "$total_webp / $total_8" | bc -l)" "$(echo "$total_1 / $total_8" | bc -l)"
echo "targets: 8t/dwebp >= 2, 1t/dwebp >= 0.5"
echo
echo "the decode call alone (dwebp reports whole milliseconds):"
printf '%-36s %6s %9s %9s %9s %8s %8s %6s\n' picture MP "vog 1t" "vog 8t" dwebp "1t/dwebp" \
  "8t/dwebp" "8t/1t"
sum_1=0; sum_8=0; sum_w=0
for line in "${calls[@]}"; do
  read -r base mp c1 c8 cw <<<"$line"
  printf '%-36s %6.2f %4.1f MP/s %4.1f MP/s %4.1f MP/s %8.2f %8.2f %6.2f\n' "$base" "$mp" \
    "$(echo "$mp / $c1" | bc -l)" "$(echo "$mp / $c8" | bc -l)" "$(echo "$mp / $cw" | bc -l)" \
    "$(echo "$cw / $c1" | bc -l)" "$(echo "$cw / $c8" | bc -l)" "$(echo "$c1 / $c8" | bc -l)"
  sum_1=$(echo "$sum_1 + $c1" | bc -l); sum_8=$(echo "$sum_8 + $c8" | bc -l)
  sum_w=$(echo "$sum_w + $cw" | bc -l)
done
printf '%-36s %6.2f %4.1f MP/s %4.1f MP/s %4.1f MP/s %8.2f %8.2f %6.2f\n' all "$total_mp" \
  "$(echo "$total_mp / $sum_1" | bc -l)" "$(echo "$total_mp / $sum_8" | bc -l)" \
  "$(echo "$total_mp / $sum_w" | bc -l)" "$(echo "$sum_w / $sum_1" | bc -l)" \
  "$(echo "$sum_w / $sum_8" | bc -l)" "$(echo "$sum_1 / $sum_8" | bc -l)"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
