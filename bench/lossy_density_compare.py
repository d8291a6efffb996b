#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""Lossy density against cjpeg and avifenc at the quality of `cjpeg -quality 90`.

  bench/lossy_density_compare.py BUILD_DIR [--before TOOL] [--jobs N]

Run through bench/lossy_density_bench.sh, which installs the tools, photos
and renders. The pictures are the 4 photos lossy_photo_bench.sh takes from
the lomiri-wallpapers-16.04 package (spread over its sorted list) and 2
smooth renders of lomiri-wallpapers-20.04 (Fossa: soft 3D ribbons;
Infinite-Sea: soft gradients with grain), each decoded at half size by
djpeg and cut to its middle 1024 x 1024 pixels. None of them is in the
tables' training set (bench/tune_quant_tables.py).

vog encodes at efforts 3, 7 and 9 over DISTANCES through
BUILD_DIR/bench/lossy_density_tool (one thread; the tool also gives the
perceptual metric and the transform shares), cjpeg as `-quality Q
-optimize`, avifenc as `-s 6 -y 420` over quantizers. Every decoded file is
judged against the picture by three measures computed here or by the tool:
the luma SSIM (BT.601 Y, as lossy_photo_compare.py computes it), the SSIM
over Y, Cb and Cr weighted 6:1:1 (BT.601 full-range YCbCr, every plane at
full size), and the 3-norm of our perceptual metric's map (in linear
light); and the RGB PSNR.

For each measure the target on a picture is the value its `cjpeg -quality
90` file reaches; each codec's bytes at the target come from its two
settings that bracket it (the first such pair from the small end),
interpolated linearly in log(bytes) against log(1 - SSIM) or log(norm).
The table gives, per effort and measure, vog's bytes as a ratio to cjpeg's
and to avifenc's (geometric means over the photos, and over the renders),
the PSNR at the luma-SSIM target, and the share of the pixels per transform
at distance 1 (mean over the pictures).

With --before (the lossy_density_tool of another build, the tables before),
the same vog efforts of that build are run too, and a second table gives, per distance from 0.5 to 8, this build's bytes at the
other build's quality there (luma SSIM and metric), as a ratio: the curve
of the change, where a bend would show as a distance above 1.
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
from lossy_photo_compare import (bracket, interpolate, luma, psnr, read_ppm,  # noqa: E402
                                 ssim, write_ppm)

DISTANCES = [0.5, 0.7, 1.0, 1.4, 2.0, 2.8, 4.0, 5.6, 8.0]
# vog's curves reach a little past both ends, so that the other build's
# quality at 0.5 and 8 lies inside them.
VOG_DISTANCES = [0.35] + DISTANCES + [11.0]
EFFORTS = [3, 7, 9]
JPEG_QUALITIES = [40, 50, 60, 70, 80, 85, 90, 95, 98]
AVIF_QUANTIZERS = [48, 40, 32, 26, 20, 16, 12, 8, 5, 2]
CROP = 1024
SHARE_NAMES = ["small", "4x8", "AFV", "8x8", "8x16", "8x32", "16x16", "16x32", "32x32",
               "32x64", "64x64"]
MEASURES = [("luma SSIM", "ssim"), ("YCbCr 6:1:1 SSIM", "ssim611"), ("metric 3-norm", "norm")]


def ycbcr(rgb):
    rgb = rgb.astype(np.float64)
    r, g, b = rgb[..., 0], rgb[..., 1], rgb[..., 2]
    y = 0.299 * r + 0.587 * g + 0.114 * b
    return y, 128 + (b - y) * 0.564, 128 + (r - y) * 0.713


def ssim611(a, b):
    pa, pb = ycbcr(a), ycbcr(b)
    return (6 * ssim(pa[0], pb[0]) + ssim(pa[1], pb[1]) + ssim(pa[2], pb[2])) / 8


def pictures(work):
    listing = subprocess.run(["dpkg", "-L", "lomiri-wallpapers-16.04"], capture_output=True,
                             text=True, check=True).stdout.split()
    photos = sorted(p for p in listing if p.lower().endswith((".jpg", ".jpeg")))
    photos = [photos[i * len(photos) // 4] for i in range(4)]
    renders = ["/usr/share/backgrounds/Fossa_by_Jasper_Roks.jpg",
               "/usr/share/backgrounds/Infinite-Sea_by_Aury88.jpg"]
    out = []
    for kind, paths in (("photo", photos), ("render", renders)):
        for path in paths:
            base = os.path.splitext(os.path.basename(path))[0]
            ppm = os.path.join(work, base + ".ppm")
            full = subprocess.run(["djpeg", "-scale", "1/2", "-pnm", path], capture_output=True,
                                  check=True).stdout
            with open(ppm, "wb") as f:
                f.write(full)
            rgb = read_ppm(ppm)
            top, left = max(0, (rgb.shape[0] - CROP) // 2), max(0, (rgb.shape[1] - CROP) // 2)
            write_ppm(ppm, rgb[top:top + CROP, left:left + CROP])
            png = ppm[:-4] + ".png"
            with open(png, "wb") as f:
                subprocess.run(["pnmtopng", ppm], stdout=f, stderr=subprocess.DEVNULL, check=True)
            out.append((kind, base, ppm, png))
    return out


def measure(tool, ppm, decoded_ppm, point):
    original, decoded = read_ppm(ppm), read_ppm(decoded_ppm)
    point["ssim"] = ssim(luma(original), luma(decoded))
    point["ssim611"] = ssim611(original, decoded)
    point["psnr"] = psnr(original, decoded)
    if "norm" not in point:
        fields = subprocess.run([tool, "compare", ppm, decoded_ppm], capture_output=True,
                                text=True, check=True).stdout.split()
        point["norm"] = float(fields[1])
    return point


def run_point(job):
    codec, setting, tool, ppm, png, work = job
    tag = f"{os.getpid()}_{abs(hash((codec, setting, ppm)))}"
    decoded = os.path.join(work, f"dec_{tag}.ppm")
    if codec.startswith("vog") or codec.startswith("before"):
        effort = int(codec.split("e")[-1])
        fields = subprocess.run([tool, "encode", ppm, str(effort), str(setting), decoded],
                                capture_output=True, text=True, check=True).stdout.split()
        point = {"bytes": int(fields[0]), "norm": float(fields[2]),
                 "shares": [float(v) for v in fields[3:]]}
    elif codec == "cjpeg":
        coded = os.path.join(work, f"c_{tag}.jpg")
        subprocess.run(["cjpeg", "-quality", str(setting), "-optimize", "-outfile", coded, ppm],
                       check=True)
        subprocess.run(["djpeg", "-outfile", decoded, coded], check=True)
        point = {"bytes": os.path.getsize(coded)}
        os.remove(coded)
    else:
        coded = os.path.join(work, f"c_{tag}.avif")
        out_png = os.path.join(work, f"d_{tag}.png")
        subprocess.run(["avifenc", "-s", "6", "-j", "1", "-y", "420", "--min", str(setting),
                        "--max", str(setting), png, coded], stdout=subprocess.DEVNULL, check=True)
        subprocess.run(["avifdec", "-j", "1", "--png-compress", "0", coded, out_png],
                       stdout=subprocess.DEVNULL, check=True)
        with open(decoded, "wb") as f:
            subprocess.run(["pngtopnm", out_png], stdout=f, check=True)
        point = {"bytes": os.path.getsize(coded)}
        os.remove(coded)
        os.remove(out_png)
    point["setting"] = setting
    measure(tool, ppm, decoded, point)
    os.remove(decoded)
    return codec, ppm, point


def at_target(points, target, key):
    """Bytes at `target` of measure `key` (SSIMs in log(1 - s), the norm in log)."""
    if key == "norm":
        # A smaller norm is better: as 1 - norm... map into the SSIM form.
        pts = [dict(p, ssim=1 - p["norm"]) for p in points]
        t = 1 - target
    else:
        pts = [dict(p, ssim=p[key]) for p in points]
        t = target
    pair = bracket(pts, t)
    if pair is None:
        return None
    lo, hi = pair
    return {"bytes": interpolate(lo, hi, t, "bytes", True),
            "psnr": interpolate(lo, hi, t, "psnr", False)}


def geomean(values):
    values = [v for v in values if v is not None]
    return math.exp(sum(math.log(v) for v in values) / len(values)) if values else float("nan")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--before", help="lossy_density_tool of the build before")
    parser.add_argument("--jobs", type=int, default=3)
    args = parser.parse_args()
    tool = os.path.join(os.path.abspath(args.build), "bench", "lossy_density_tool")
    before = os.path.abspath(args.before) if args.before else None
    with tempfile.TemporaryDirectory() as work, multiprocessing.Pool(args.jobs) as pool:
        pics = pictures(work)
        jobs = []
        for _, _, ppm, png in pics:
            for e in EFFORTS:
                jobs += [(f"vog e{e}", d, tool, ppm, png, work) for d in VOG_DISTANCES]
                if before:
                    jobs += [(f"before e{e}", d, before, ppm, png, work) for d in VOG_DISTANCES]
            jobs += [("cjpeg", q, tool, ppm, png, work) for q in JPEG_QUALITIES]
            jobs += [("avifenc", q, tool, ppm, png, work) for q in AVIF_QUANTIZERS]
        curves = {}
        for codec, ppm, point in pool.imap_unordered(run_point, jobs):
            curves.setdefault((codec, ppm), []).append(point)

    print("pictures: " + "; ".join(f"{kind} {base}" for kind, base, _, _ in pics) +
          f" (middle {CROP} x {CROP} of the half-size decode)")
    print("vog bytes at the quality of cjpeg -quality 90 -optimize, as a ratio to cjpeg's and to "
          "avifenc -s 6 4:2:0's (geometric means), PSNR (RGB, dB) at the luma-SSIM target")
    labels = ["vog e%d" % e for e in EFFORTS] + (["before e%d" % e for e in EFFORTS]
                                                  if before else [])
    for kind in ("photo", "render"):
        group = [p for p in pics if p[0] == kind]
        header = f"{kind + 's':<10} {'codec':<10}"
        for name, _ in MEASURES:
            header += f" | {name + ' /cjpeg':>22} {'/avif':>6}"
        print(header + " | PSNR  vog  cjpeg  avif")
        for label in labels:
            line = f"{'':<10} {label:<10}"
            for _, key in MEASURES:
                to_jpeg, to_avif = [], []
                for _, _, ppm, _ in group:
                    target = next(p[key] for p in curves[("cjpeg", ppm)] if p["setting"] == 90)
                    ours = at_target(curves[(label, ppm)], target, key)
                    jpeg = at_target(curves[("cjpeg", ppm)], target, key)
                    avif = at_target(curves[("avifenc", ppm)], target, key)
                    if ours and jpeg:
                        to_jpeg.append(ours["bytes"] / jpeg["bytes"])
                    if ours and avif:
                        to_avif.append(ours["bytes"] / avif["bytes"])
                line += f" | {geomean(to_jpeg):>22.3f} {geomean(to_avif):>6.3f}"
            psnrs = {}
            for codec in (label, "cjpeg", "avifenc"):
                values = []
                for _, _, ppm, _ in group:
                    target = next(p["ssim"] for p in curves[("cjpeg", ppm)] if p["setting"] == 90)
                    r = at_target(curves[(codec, ppm)], target, "ssim")
                    if r:
                        values.append(r["psnr"])
                psnrs[codec] = sum(values) / len(values) if values else float("nan")
            line += f" | {psnrs[label]:.2f} {psnrs['cjpeg']:.2f} {psnrs['avifenc']:.2f}"
            print(line)
        # Per-picture ratios to cjpeg under each measure.
        for _, base, ppm, _ in group:
            print(f"{'':<10} {base}:")
            for name, key in MEASURES:
                target = next(p[key] for p in curves[("cjpeg", ppm)] if p["setting"] == 90)
                jpeg = at_target(curves[("cjpeg", ppm)], target, key)
                cells = []
                for label in labels:
                    ours = at_target(curves[(label, ppm)], target, key)
                    cells.append(f"{label} {ours['bytes'] / jpeg['bytes']:.3f}" if ours and jpeg
                                 else f"{label} -")
                print(f"{'':<12} {name} {target:.4f}, bytes/cjpeg " + ", ".join(cells))
    print("share of the pixels per transform at distance 1 (mean over the pictures)")
    print(f"{'':<12}" + "".join(f"{n:>7}" for n in SHARE_NAMES))
    for kind in ("photo", "render"):
        for label in labels:
            rows = [next(p["shares"] for p in curves[(label, ppm)] if p["setting"] == 1.0)
                    for k, _, ppm, _ in pics if k == kind]
            mean = [sum(r[i] for r in rows) / len(rows) for i in range(len(SHARE_NAMES))]
            print(f"{kind[0]} {label:<10}" + "".join(f"{v:>7.3f}" for v in mean))
    if not before:
        return
    print("this build's bytes at the other build's quality at each distance, as a ratio "
          "(geometric mean over all pictures): luma SSIM / metric 3-norm")
    print(f"{'':<8}" + "".join(f"{d:>13}" for d in DISTANCES))
    for e in EFFORTS:
        line = f"{'e%d' % e:<8}"
        for d in DISTANCES:
            cells = []
            for key in ("ssim", "norm"):
                ratios = []
                for _, _, ppm, _ in pics:
                    old = next(p for p in curves[(f"before e{e}", ppm)] if p["setting"] == d)
                    new = at_target(curves[(f"vog e{e}", ppm)], old[key], key)
                    if new:
                        ratios.append(new["bytes"] / old["bytes"])
                cells.append(f"{geomean(ratios):.3f}")
            line += f"{'/'.join(cells):>13}"
        print(line)


if __name__ == "__main__":
    main()
