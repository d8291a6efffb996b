#!/usr/bin/env bash
# The README's second command: encodes the sample picture with vogenc, decodes
# it back with vogdec and shows that the pixels, Exif and XMP are identical.
#   scripts/run_example.sh [build-dir]
# The build directory (default: build) must hold a finished build
# (scripts/test.sh builds it). The comparison reads both PNG files with
# scripts/sample_picture.py, a PNG reader that shares no code with libvog or
# the examples.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "${1:-${top}/build}" && pwd)
picture=${top}/examples/sample.png
work=$(mktemp -d)
trap 'rm -rf "${work}"' EXIT

for program in vogenc vogdec; do
  if [[ ! -x "${build_dir}/examples/${program}" ]]; then
    echo "run_example.sh: ${build_dir}/examples/${program} is missing; run scripts/test.sh first" >&2
    exit 1
  fi
done

"${build_dir}/examples/vogenc" "${picture}" "${work}/sample.vog"
"${build_dir}/examples/vogdec" "${work}/sample.vog" "${work}/decoded.png"
"${top}/scripts/sample_picture.py" content "${picture}" > "${work}/original.dump"
"${top}/scripts/sample_picture.py" content "${work}/decoded.png" > "${work}/decoded.dump"
if cmp "${work}/original.dump" "${work}/decoded.dump"; then
  echo "identical: $(head -n 1 "${work}/original.dump"), Exif and XMP, in" \
       "$(stat -c %s "${work}/sample.vog") bytes instead of $(stat -c %s "${picture}")"
else
  echo "run_example.sh: the decoded picture differs from examples/sample.png" >&2
  exit 1
fi
