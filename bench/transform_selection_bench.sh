#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Transform-type selection on a real photo: bench/transform_selection_bench on
# one photograph of a Debian wallpaper package (decoded with djpeg at half
# size, 2176 x 1224, of which the bench takes 1920 x 1080), one thread,
# speed tiers 3 and 5. Prints the machine's load first.
#
#   bench/transform_selection_bench.sh BUILD_DIR [PHOTO_NAME]
#
# Installs the photo package and libjpeg-turbo-progs when they are missing.
set -euo pipefail
build=${1:?build directory}
name=${2:-Bridge_by_Sander_Klootwijk}
bench="$build/bench/transform_selection_bench"
[ -x "$bench" ] || { echo "no $bench" >&2; exit 1; }

source "$(dirname "$0")/bench_packages.sh"
ensure_bench_packages djpeg:libjpeg-turbo-progs photos

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jpg=$(dpkg -L lomiri-wallpapers-16.04 | grep -iE "/$name\.jpe?g$" | head -1)
[ -n "$jpg" ] || { echo "no photo $name in lomiri-wallpapers-16.04" >&2; exit 1; }
djpeg -scale 1/2 -outfile "$work/photo.ppm" "$jpg"
echo "photo: $(basename "$jpg") $(head -c 20 "$work/photo.ppm" | sed -n 2p)"
echo "load: $(uptime)"
VOG_BENCH_IMAGE="$work/photo.ppm" "$bench" --benchmark_counters_tabular=true
