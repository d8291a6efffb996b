#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Speed as users meet it, in one table: our example tools beside the tools
# people use instead, as ratios, whole processes pinned to two cores, with
# the library call alone beside them: recompressed JPEG files to pixels and
# back to the JPEG file, JPEG recompression time and memory, lossy decoding
# on one and two threads, lossless files of efforts 1, 3, 7 and 9 to PPM
# (with the two-thread speed-up on a large photo), lossless files to PNG,
# start-up, and lossy encoding time and memory against avifenc at the same
# SSIM. See
# bench/user_speed_bench.py for how each figure is taken.
#
#   bench/user_speed_bench.sh BUILD_DIR [CORES [REPEATS [ROWS]]]
#
# BUILD_DIR holds examples/vogenc, examples/vogdec and
# bench/{lossless_photo_tool,perceptual_distance_tool}; CORES (default the
# last two) is taskset's core list; REPEATS (default 3) the runs of which
# each figure is the best; ROWS (default all) a comma-separated choice of
# decode, jpeg, lossless, png, startup and encode. Installs the peers' tools, netpbm,
# Debian's numpy and the photo package when missing (the tests never do).
set -euo pipefail
build=$(cd "${1:?build directory}" && pwd)
last=$(($(nproc) - 1))
cores=${2:-$((last > 0 ? last - 1 : 0)),$last}
repeats=${3:-3}
rows=${4:-}
for program in examples/vogenc examples/vogdec bench/lossless_photo_tool \
  bench/perceptual_distance_tool; do
  [ -x "$build/$program" ] || { echo "no $build/$program" >&2; exit 1; }
done

source "$(dirname "$0")/bench_packages.sh"
ensure_bench_packages cjpeg:libjpeg-turbo-progs djpeg:libjpeg-turbo-progs \
  jpegtran:libjpeg-turbo-progs cwebp:webp dwebp:webp avifenc:libavif-bin avifdec:libavif-bin \
  pnmtopng:netpbm pngtopnm:netpbm /usr/bin/time:time taskset:util-linux \
  python3-numpy:python3-numpy photos

/usr/bin/python3 "$(dirname "$0")/user_speed_bench.py" "$build" "$cores" "$repeats" ${rows:+"$rows"}
