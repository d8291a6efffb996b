#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Lossless modular encoding against cwebp -lossless (levels 0, 6, 9) and
# optipng -o2 on the same pictures: real photos from a Debian wallpaper
# package decoded with djpeg, and the benchmark's synthetic screenshots.
# Prints bytes per pixel and megapixels per second per picture and in total.
#
#   bench/modular_encode_compare.sh BUILD_DIR [SCALE [EFFORTS]]
#
# BUILD_DIR holds bench/modular_encode_bench; SCALE (default 4) is djpeg's
# downscaling of the photos (1, 2, 4 or 8), to keep the run short; EFFORTS
# (default 1,2,3,5,7) the efforts measured, as a comma-separated list.
# Our bytes are the modular streams of one frame; the frame header and TOC
# (a few bytes) are not written yet by this encoder.
# With VOG_COMPARE_SET=skimage the photos are the grey test pictures of
# Debian's python3-skimage (moon, coins, text, camera) instead of the
# wallpapers.
set -euo pipefail
build=${1:?build directory}
scale=${2:-4}
efforts=${3:-1,2,3,5,7}
bench="$build/bench/modular_encode_bench"
[ -x "$bench" ] || { echo "no $bench" >&2; exit 1; }

source "$(dirname "$0")/bench_packages.sh"
set_name=${VOG_COMPARE_SET:-wallpapers}
if [ "$set_name" = skimage ]; then
  ensure_bench_packages cwebp:webp optipng:optipng pngtopnm:netpbm python3-skimage:python3-skimage
else
  ensure_bench_packages cwebp:webp optipng:optipng djpeg:libjpeg-turbo-progs photos
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/pictures"
if [ "$set_name" = skimage ]; then
  data=$(/usr/bin/python3 -c 'import os, skimage.data as d; print(os.path.dirname(d.__file__))')
  for name in moon coins text camera; do
    pngtopnm "$data/$name.png" > "$work/pictures/$name.ppm"
  done
else
  # Photographs of the wallpaper package.
  for jpg in $(dpkg -L lomiri-wallpapers-16.04 | grep -iE '\.jpe?g$' | sort); do
    djpeg -scale "1/$scale" -outfile "$work/pictures/$(basename "${jpg%.*}").ppm" "$jpg"
  done
fi
photos=$(ls "$work"/pictures/*.ppm | tr '\n' ':')

# Ours: one run writes the screenshots too, so the peers get the same ones.
VOG_BENCH_IMAGES="$photos" VOG_BENCH_WRITE_SCREENSHOTS="$work/pictures" VOG_BENCH_EFFORTS="$efforts" \
  "$bench" --benchmark_format=csv 2>/dev/null > "$work/ours.csv"

# Peers: bytes and wall time per picture.
now() { date +%s.%N; }
peer() {  # name, output file, command...
  local name=$1 out=$2
  shift 2
  local t0 t1
  t0=$(now)
  "$@" >/dev/null 2>&1
  t1=$(now)
  echo "$name,$(stat -c %s "$out"),$(echo "$t1 - $t0" | bc -l)"
}
: > "$work/peers.csv"
for ppm in "$work"/pictures/*.ppm; do
  base=$(basename "$ppm" .ppm)
  for z in 0 6 9; do
    echo "$base,cwebp-z$z,$(peer x "$work/out.webp" cwebp -quiet -lossless -z $z "$ppm" -o "$work/out.webp" | cut -d, -f2-)" >> "$work/peers.csv"
  done
  rm -f "$work/out.png"
  echo "$base,optipng-o2,$(peer x "$work/out.png" optipng -quiet -o2 -out "$work/out.png" "$ppm" | cut -d, -f2-)" >> "$work/peers.csv"
done

python3 - "$work" <<'PY'
import csv, os, sys
work = sys.argv[1]
pixels = {}
for name in os.listdir(os.path.join(work, "pictures")):
    with open(os.path.join(work, "pictures", name), "rb") as f:
        parts = f.read(64).split()
        pixels[name[:-4]] = int(parts[1]) * int(parts[2])
rows = {}  # (picture, coder) -> (bytes, seconds)
with open(os.path.join(work, "ours.csv")) as f:
    lines = [l for l in f if l.startswith('"ModularLossless')]
for row in csv.reader(lines):
    _, picture, effort = row[0].split("/")[:3]
    picture = picture[:-4] if picture.endswith(".ppm") else picture
    seconds = float(row[2]) / 1e3  # real time in milliseconds
    header = None
    rows[(picture, "ours-" + effort.replace(":", ""))] = (None, seconds, row)
# Counters come as extra columns; read the header for their positions.
with open(os.path.join(work, "ours.csv")) as f:
    for line in f:
        if line.startswith("name,"):
            header = next(csv.reader([line]))
            break
bpp_col = header.index("bytes_per_pixel")
for key, (_, seconds, row) in list(rows.items()):
    rows[key] = (float(row[bpp_col]) * pixels[key[0]], seconds)
with open(os.path.join(work, "peers.csv")) as f:
    for picture, coder, size, seconds in csv.reader(f):
        rows[(picture, coder)] = (float(size), float(seconds))
coders = sorted({c for _, c in rows}, key=lambda c: (not c.startswith("ours"), c))
def report(title, pictures):
    print(f"\n{title}: {len(pictures)} pictures, {sum(pixels[p] for p in pictures) / 1e6:.2f} MP")
    print(f"{'coder':<14}{'bytes/pixel':>12}{'MP/s':>10}")
    totals = {}
    for coder in coders:
        b = sum(rows[(p, coder)][0] for p in pictures if (p, coder) in rows)
        s = sum(rows[(p, coder)][1] for p in pictures if (p, coder) in rows)
        mp = sum(pixels[p] for p in pictures) / 1e6
        totals[coder] = (b, s)
        print(f"{coder:<14}{b / (mp * 1e6):>12.4f}{mp / s if s else 0:>10.2f}")
    # A short list also gets its bytes picture by picture.
    if 0 < len(pictures) <= 8:
        print(f"{'bytes':<14}" + "".join(f"{p[:12]:>13}" for p in pictures))
        for coder in coders:
            print(f"{coder:<14}" + "".join(
                f"{rows[(p, coder)][0]:>13,.0f}" if (p, coder) in rows else f"{'-':>13}"
                for p in pictures))
    return totals
photos = sorted(p for p in pixels if not p.startswith("screenshot"))
shots = sorted(p for p in pixels if p.startswith("screenshot"))
print("Lossless modular streams of one frame (no frame header or TOC) against peers.")
t1 = report("Photos", photos)
t2 = report("Screenshots", shots)
def check(totals, label):
    if "ours-effort7" in totals and "cwebp-z9" in totals:
        print(f"{label}: effort 7 bytes / cwebp -z 9 bytes = {totals['ours-effort7'][0] / totals['cwebp-z9'][0]:.3f} (target <= 0.85)")
    if "ours-effort3" in totals:
        print(f"{label}: effort 3 time / cwebp -z 6 time = {totals['ours-effort3'][1] / totals['cwebp-z6'][1]:.3f} (target < 1), "
              f"effort 3 bytes / optipng -o2 bytes = {totals['ours-effort3'][0] / totals['optipng-o2'][0]:.3f} (target < 1)")
print()
check(t1, "photos")
check(t2, "screenshots")
PY
