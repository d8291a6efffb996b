#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Whole-process lossless encoding of a real photo: bench/encoder_api_bench on
# one photograph of a Debian wallpaper package (decoded with djpeg), at the
# default effort and efforts 1, 3, 7, 9 on 1 and 8 threads, then the
# 20-megapixel frame streamed and from a buffer at efforts 2, 3 and the
# default, and coded lossily (distance 1) at efforts 7 and 3, each in a
# process of its own so that its peak resident memory is its own; cwebp
# -lossless and optipng
# on the same photo beside it as size and time ratios. Prints the machine's
# load first: the figures are only as good as the machine was idle.
#
#   bench/encoder_api_bench.sh BUILD_DIR [SCALE [PHOTO_NAME]]
#
# SCALE (default 2) is djpeg's downscaling of the photo (1, 2, 4 or 8): the
# default photo is 4352 × 2448, and efforts 7 and 9 on one thread take long.
#
# Installs the photo package, webp, optipng and libjpeg-turbo-progs when they
# are missing (the tests never do).
set -euo pipefail
build=${1:?build directory}
scale=${2:-2}
name=${3:-Bridge_by_Sander_Klootwijk}
bench="$build/bench/encoder_api_bench"
[ -x "$bench" ] || { echo "no $bench" >&2; exit 1; }

source "$(dirname "$0")/bench_packages.sh"
ensure_bench_packages cwebp:webp optipng:optipng djpeg:libjpeg-turbo-progs photos

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jpg=$(dpkg -L lomiri-wallpapers-16.04 | grep -iE "/$name\.jpe?g$" | head -1)
[ -n "$jpg" ] || { echo "no photo $name in lomiri-wallpapers-16.04" >&2; exit 1; }
djpeg -scale "1/$scale" -outfile "$work/photo.ppm" "$jpg"
echo "photo: $(basename "$jpg") $(head -c 20 "$work/photo.ppm" | sed -n 2p)"
echo "load: $(uptime)"
echo

export VOG_BENCH_IMAGE="$work/photo.ppm"
"$bench" --benchmark_filter=BM_EncodePhotoLossless --benchmark_counters_tabular=true

echo
echo "20-megapixel frame, efforts 2, 3 and the default, 8 threads, one process each"
echo "(peak_MB: held through the memory manager; peak resident memory of the process):"
for effort in 2 3 0; do
  for streamed in 1 0; do
    /usr/bin/time -f "%M" -o "$work/rss" "$bench" \
      --benchmark_filter="BM_Encode20MegapixelFrame/streamed:$streamed/effort:$effort/" \
      --benchmark_counters_tabular=true | grep -E '^BM_|^-|Time' || true
    echo "  effort=$effort streamed=$streamed: peak resident $(( $(cat "$work/rss") / 1024 )) MB"
  done
done

echo
echo "20-megapixel frame, lossy (distance 1), efforts 7 and 3, 8 threads, one process each:"
for effort in 7 3; do
  for streamed in 1 0; do
    /usr/bin/time -f "%M" -o "$work/rss" "$bench" \
      --benchmark_filter="BM_EncodeLossy20MegapixelFrame/streamed:$streamed/effort:$effort/" \
      --benchmark_counters_tabular=true | grep -E '^BM_|^-|Time' || true
    echo "  effort=$effort streamed=$streamed: peak resident $(( $(cat "$work/rss") / 1024 )) MB"
  done
done

echo
echo "peers on the same photo (bytes per pixel, seconds):"
pixels=$(awk 'NR==2 {print $1 * $2}' "$work/photo.ppm")
now() { date +%s.%N; }
peer() {  # label, output file, command...
  local label=$1 out=$2
  shift 2
  local t0 t1
  t0=$(now)
  "$@" >/dev/null 2>&1
  t1=$(now)
  printf '%-18s %6.3f bpp %8.2f s\n' "$label" "$(echo "$(stat -c %s "$out") * 8 / $pixels" | bc -l)" \
    "$(echo "$t1 - $t0" | bc -l)"
}
for z in 0 6 9; do
  peer "cwebp -lossless -z$z" "$work/out.webp" cwebp -quiet -lossless -z $z "$work/photo.ppm" -o "$work/out.webp"
done
for o in 1 2; do
  peer "optipng -o$o" "$work/out.png" optipng -quiet -o$o "$work/photo.ppm" -out "$work/out.png" -clobber
done
