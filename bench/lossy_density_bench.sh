#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Lossy density beside cjpeg and avifenc: at the quality of `cjpeg -quality
# 90 -optimize`, vog's bytes at efforts 3, 7 and 9 as ratios to cjpeg's and
# to avifenc -s 6 4:2:0's under the luma SSIM, the 6:1:1 YCbCr SSIM and our
# perceptual metric, PSNR beside, and the share of the pixels per transform;
# on photos and on smooth renders. bench/lossy_density_compare.py does the
# work and says how; it prints its tables on standard output.
#
#   bench/lossy_density_bench.sh BUILD_DIR [--before TOOL] [--jobs N]
#   bench/lossy_density_bench.sh BUILD_DIR --own-colours [--jobs N] [--efforts LIST]
#
# BUILD_DIR holds bench/lossy_density_tool; --before names the same tool of
# another build (the tables before a change), whose curves are then set
# beside this build's per distance. --own-colours compares instead, per
# effort, coding in the image's own colours with XYB on the same pictures
# and their grey versions (bench/own_colour_compare.py says how). Installs
# the peers' tools, netpbm, Debian's numpy, and the photo and render
# packages when missing.
set -euo pipefail
build=$(cd "${1:?build directory}" && pwd)
shift
[ -x "$build/bench/lossy_density_tool" ] || { echo "no $build/bench/lossy_density_tool" >&2; exit 1; }

source "$(dirname "$0")/bench_packages.sh"
ensure_bench_packages cjpeg:libjpeg-turbo-progs djpeg:libjpeg-turbo-progs avifenc:libavif-bin \
  avifdec:libavif-bin pnmtopng:netpbm pngtopnm:netpbm python3-numpy:python3-numpy photos renders

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
if [ "${1:-}" = --own-colours ]; then
  shift
  /usr/bin/python3 "$(dirname "$0")/own_colour_compare.py" "$build" "$@"
else
  /usr/bin/python3 "$(dirname "$0")/lossy_density_compare.py" "$build" "$@"
fi
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
