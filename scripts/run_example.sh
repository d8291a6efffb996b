#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The README's second command: encodes the sample picture with vogenc lossily
# (its default, distance 1), decodes it with vogdec and shows the file's size
# and its error against the input; then encodes it losslessly, decodes it
# back and shows that the pixels, Exif and XMP are identical.
#   scripts/run_example.sh [build-dir]
# The build directory (default: build) must hold a finished build
# (scripts/test.sh builds it). Both comparisons read the PNG files with
# scripts/sample_picture.py, a PNG reader that shares no code with libvog or
# the examples. VOG_EMULATOR, when set, is the command that runs the
# programs of a cross build (its tests set it).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-${top}/build}
if [[ ! -d "${build_dir}" ]]; then
  echo "run_example.sh: ${build_dir} is not a build directory; run scripts/test.sh first" >&2
  exit 1
fi
build_dir=$(cd "${build_dir}" && pwd)
picture=${top}/examples/sample.png
judge=${top}/scripts/sample_picture.py
work=$(mktemp -d)
trap 'rm -rf "${work}"' EXIT

read -r -a emulator <<< "${VOG_EMULATOR:-}"
vogenc=("${emulator[@]}" "${build_dir}/examples/vogenc")
vogdec=("${emulator[@]}" "${build_dir}/examples/vogdec")
for program in vogenc vogdec; do
  if [[ ! -x "${build_dir}/examples/${program}" ]]; then
    echo "run_example.sh: ${build_dir}/examples/${program} is missing; run scripts/test.sh first" >&2
    exit 1
  fi
done
original_bytes=$(stat -c %s "${picture}")
"${judge}" content "${picture}" > "${work}/original.dump"
layout=$(head -n 1 "${work}/original.dump")  # "WxH channels C bits B"
pixels=$(echo "${layout%% *}" | awk -Fx '{ print $1 * $2 }')

# Lossy: the size, and how far the decoded pixels are from the input.
"${vogenc[@]}" "${picture}" "${work}/lossy.vog"
"${vogdec[@]}" "${work}/lossy.vog" "${work}/lossy.png"
lossy_bytes=$(stat -c %s "${work}/lossy.vog")
error=$("${judge}" compare "${picture}" "${work}/lossy.png")
bpp=$(awk -v b="${lossy_bytes}" -v p="${pixels}" 'BEGIN { printf "%.3f", b * 8 / p }')
printf 'lossy at distance 1: %d bytes (%s bits per pixel) instead of %d; against the input: %s\n' \
  "${lossy_bytes}" "${bpp}" "${original_bytes}" "${error}"
# Distance 1 is meant to look the same; far below 30 dB something is broken.
psnr=$(echo "${error}" | sed -n 's/^PSNR \([0-9.]*\) dB,.*/\1/p')
if [[ -n "${psnr}" ]] && awk -v p="${psnr}" 'BEGIN { exit !(p < 30) }'; then
  echo "run_example.sh: the lossy picture is too far from examples/sample.png" >&2
  exit 1
fi

# Lossless: the same pixels and metadata back.
"${vogenc[@]}" --lossless "${picture}" "${work}/sample.vog"
"${vogdec[@]}" "${work}/sample.vog" "${work}/decoded.png"
"${judge}" content "${work}/decoded.png" > "${work}/decoded.dump"
if cmp "${work}/original.dump" "${work}/decoded.dump"; then
  echo "identical: ${layout}, Exif and XMP, in" \
       "$(stat -c %s "${work}/sample.vog") bytes instead of ${original_bytes}"
else
  echo "run_example.sh: the decoded picture differs from examples/sample.png" >&2
  exit 1
fi
