#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""Lossy coding in the image's own colours against XYB, per effort.

  bench/own_colour_compare.py BUILD_DIR [--jobs N] [--efforts LIST]

Run through `bench/lossy_density_bench.sh BUILD_DIR --own-colours`, which
installs the photos and renders. The pictures are those of
lossy_density_compare.py (4 photos of lomiri-wallpapers-16.04 and 2 smooth
renders of lomiri-wallpapers-20.04, the middle 1024 x 1024 of the half-size
decode), none of which the own-colour tables were tuned on, and the grey
version of each (BT.601 luma, rounded), coded as a grey image.

BUILD_DIR/bench/lossy_density_tool encodes every picture on one thread at
efforts 1 to 10 (or LIST): in XYB at distance 1, and in the image's own
colours (sRGB) with the colour transform YCbCr (the default) and none, and
the grey pictures in their own colours, over DISTANCES. Each decoded file is
judged by the RGB PSNR computed here and by the 3-norm of our perceptual
metric's map (from the tool).

One table per effort row, for photos and renders apart:
  own/XYB   own colours' bytes at distance 1 over XYB's at distance 1
            (geometric mean), and the PSNR gained over XYB there (mean, and
            the smallest over the pictures, in dB);
  @PSNR     own colours' bytes at the PSNR of XYB's distance-1 file, over
            XYB's bytes (log(bytes) interpolated linearly in PSNR between
            the two distances that bracket it; geometric mean);
  norm      own colours' metric 3-norm at distance 1 over XYB's (mean);
then, over all pictures, the smallest PSNR at distance 0.1 and the largest
rise of the PSNR from one distance to the next larger one (a positive value
is a picture that came back closer at a larger distance), for YCbCr, none
and grey.
"""
import argparse
import math
import multiprocessing
import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lossy_density_compare import geomean, pictures  # noqa: E402
from lossy_photo_compare import psnr, read_ppm, write_ppm  # noqa: E402

DISTANCES = [0.1, 0.3, 0.5, 0.7, 1.0, 1.4, 2.0, 4.0, 8.0]
# (label, tool arguments, grey pictures)
MODES = [("xyb", ["--colours", "xyb"], False), ("ycbcr", ["--colours", "ycbcr"], False),
         ("none", ["--colours", "none"], False), ("grey", ["--colours", "ycbcr", "--grey"], True)]


def grey_picture(ppm):
    """Writes the grey version of `ppm` (luma in R, G and B) beside it."""
    rgb = read_ppm(ppm).astype(np.float64)
    y = np.rint(0.299 * rgb[..., 0] + 0.587 * rgb[..., 1] + 0.114 * rgb[..., 2])
    out = ppm[:-4] + "_grey.ppm"
    write_ppm(out, np.repeat(np.clip(y, 0, 255).astype(np.uint8)[..., None], 3, axis=2))
    return out


def run_point(job):
    tool, mode, args, ppm, effort, distance, work = job
    decoded = os.path.join(work, f"dec_{os.getpid()}_{abs(hash((mode, ppm, effort, distance)))}.ppm")
    fields = subprocess.run([tool, "encode", ppm, str(effort), str(distance), decoded] + args,
                            capture_output=True, text=True, check=True).stdout.split()
    point = {"distance": distance, "bytes": int(fields[0]), "norm": float(fields[2]),
             "psnr": psnr(read_ppm(ppm), read_ppm(decoded))}
    os.remove(decoded)
    return mode, ppm, effort, point


def bytes_at_psnr(points, target):
    """Bytes at PSNR `target` on a curve (None when the curve misses it)."""
    points = sorted(points, key=lambda p: p["distance"])
    for lo, hi in zip(points, points[1:]):
        if lo["psnr"] >= target >= hi["psnr"] and lo["psnr"] > hi["psnr"]:
            t = (lo["psnr"] - target) / (lo["psnr"] - hi["psnr"])
            return math.exp((1 - t) * math.log(lo["bytes"]) + t * math.log(hi["bytes"]))
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--efforts", default="1,2,3,4,5,6,7,8,9,10")
    args = parser.parse_args()
    tool = os.path.join(os.path.abspath(args.build), "bench", "lossy_density_tool")
    efforts = [int(e) for e in args.efforts.split(",")]
    with tempfile.TemporaryDirectory() as work, multiprocessing.Pool(args.jobs) as pool:
        pics = [(kind, base, ppm, grey_picture(ppm)) for kind, base, ppm, _ in pictures(work)]
        jobs = []
        for _, _, ppm, grey in pics:
            for e in efforts:
                for mode, mode_args, on_grey in MODES:
                    for d in [1.0] if mode == "xyb" else DISTANCES:
                        jobs.append((tool, mode, mode_args, grey if on_grey else ppm, e, d, work))
        curves = {}
        for mode, ppm, effort, point in pool.imap_unordered(run_point, jobs):
            curves.setdefault((mode, ppm, effort), []).append(point)

    print("pictures: " + "; ".join(f"{kind} {base}" for kind, base, _, _ in pics) +
          " (middle 1024 x 1024 of the half-size decode), and their grey versions")
    print("own colours against XYB at distance 1: bytes ratio, PSNR gained (mean/smallest, dB), "
          "bytes at XYB's PSNR, metric 3-norm ratio")

    def at(mode, ppm, e, d):
        return next(p for p in curves[(mode, ppm, e)] if p["distance"] == d)

    for kind in ("photo", "render"):
        group = [p for p in pics if p[0] == kind]
        print(f"{kind + 's':<8}" + "".join(
            f" | {mode:<5} {'own/XYB':>7} {'PSNR+':>11} {'@PSNR':>6} {'norm':>5}"
            for mode in ("ycbcr", "none")))
        for e in efforts:
            line = f"{'e%d' % e:<8}"
            for mode in ("ycbcr", "none"):
                ratios, gains, equal, norms = [], [], [], []
                for _, _, ppm, _ in group:
                    own, xyb = at(mode, ppm, e, 1.0), at("xyb", ppm, e, 1.0)
                    ratios.append(own["bytes"] / xyb["bytes"])
                    gains.append(own["psnr"] - xyb["psnr"])
                    b = bytes_at_psnr(curves[(mode, ppm, e)], xyb["psnr"])
                    equal.append(b / xyb["bytes"] if b else None)
                    norms.append(own["norm"] / xyb["norm"])
                line += (f" | {'':<5} {geomean(ratios):>7.3f} "
                         f"{sum(gains) / len(gains):>5.2f}/{min(gains):>5.2f} "
                         f"{geomean(equal):>6.3f} {sum(norms) / len(norms):>5.3f}")
            print(line)
    print("all pictures: smallest PSNR at distance 0.1 (dB) / largest PSNR rise with the "
          "distance (dB, at most 0 is non-increasing)")
    print(f"{'':<8}" + "".join(f" | {mode:>13}" for mode in ("ycbcr", "none", "grey")))
    for e in efforts:
        line = f"{'e%d' % e:<8}"
        for mode in ("ycbcr", "none", "grey"):
            close, rise = [], []
            for _, _, ppm, grey in pics:
                curve = sorted(curves[(mode, grey if mode == "grey" else ppm, e)],
                               key=lambda p: p["distance"])
                close.append(curve[0]["psnr"])
                rise += [b["psnr"] - a["psnr"] for a, b in zip(curve, curve[1:])]
            line += f" | {min(close):>6.2f}/{max(rise):>6.2f}"
        print(line)


if __name__ == "__main__":
    main()
