#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Lossy rate and speed of vogenc and vogdec against cjpeg/djpeg, cwebp/dwebp
# and avifenc/avifdec on photographs: at the luma SSIM that `cjpeg -quality 90
# -optimize` reaches on each photo, every codec's bytes as a ratio to
# cjpeg's, and encode and decode megapixels per second on one thread (and
# our decoder on eight). bench/lossy_photo_compare.py does the work and says
# how; it prints one table, with progress on standard error. The density
# alone under three measures, with the transform shares, is
# bench/lossy_density_bench.sh.
#
#   bench/lossy_photo_bench.sh BUILD_DIR [SCALE [COUNT [REPEATS]]]
#
# BUILD_DIR holds examples/vogenc and examples/vogdec; SCALE (default 2) is
# djpeg's downscaling of the wallpaper photos, COUNT (default 4) how many
# photos to take, spread over the package, REPEATS (default 3) the runs of
# which each time is the best. Installs the peers' tools, netpbm (PNG in and
# out for avifenc and avifdec), Debian's numpy and the photos when missing.
set -euo pipefail
build=$(cd "${1:?build directory}" && pwd)
scale=${2:-2}
count=${3:-4}
repeats=${4:-3}
for program in vogenc vogdec; do
  [ -x "$build/examples/$program" ] || { echo "no $build/examples/$program" >&2; exit 1; }
done

source "$(dirname "$0")/bench_packages.sh"
ensure_bench_packages cjpeg:libjpeg-turbo-progs djpeg:libjpeg-turbo-progs cwebp:webp \
  dwebp:webp avifenc:libavif-bin avifdec:libavif-bin pnmtopng:netpbm pngtopnm:netpbm \
  python3-numpy:python3-numpy photos

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
/usr/bin/python3 "$(dirname "$0")/lossy_photo_compare.py" "$build" "$scale" "$count" "$repeats"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
