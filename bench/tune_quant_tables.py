#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""Tuning of the quantization tables' band design on a training set.

  bench/tune_quant_tables.py BUILD_DIR WORK_DIR [DESIGN ...] [--reference TOOL]
                             [--effort E] [--jobs N] [--distances D,D,...] [--search]

The training set is never the benchmark's: ten photos of Debian's
mate-backgrounds package (its nature folder; lossy_photo_bench.sh takes the
lomiri wallpapers), decoded at half size by djpeg and cut to their middle
512 x 512 pixels, and two smooth renders drawn here (seeded): soft
gradients with a little grain, and soft overlapping ribbons. They are made
once in WORK_DIR.

Each design ("X,Y,B,REACH", see encode_lossy/quant_table_design.h) encodes
every picture at the effort (default 7) over DISTANCES with
BUILD_DIR/bench/lossy_density_tool; the reference curves come from the
same tool without a design (the encoder's own tables), or from TOOL when
given (the tool of another build, for the tables before). The score of a
design is its bytes at the reference's quality, as a ratio to the
reference's: on each picture the reference's points inside both curves are
the targets, the design's log(bytes) is interpolated on its own curve at
each target's quality, and the ratios are averaged geometrically over the
targets and pictures. Quality is measured twice: the luma SSIM (computed
here, as lossy_photo_compare.py does) in log(1 - SSIM), and the 3-norm of
the encoder's perceptual metric's map in log(norm). The objective is the
geometric mean of the two ratios.

With designs given, prints their scores; with --search, then runs a
coordinate search (two rounds) over the chroma exponent (X and B alike), the
luma exponent and the reach, and prints every point it tries.
"""
import argparse
import math
import multiprocessing
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lossy_photo_compare import luma, read_ppm, ssim, write_ppm  # noqa: E402

DISTANCES = [0.6, 1.0, 1.6, 2.6, 4.5]
TRAINING_PHOTOS = ["Aqua", "Blinds", "Dune", "FreshFlower", "Garden", "GreenMeadow", "LadyBird",
                   "Storm", "TwoWings", "Wood"]
PHOTO_DIR = "/usr/share/backgrounds/mate/nature"
CROP = 512


def smooth_renders(size, seed):
    """Two renders: soft gradients with grain, and soft overlapping ribbons."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:size, 0:size] / size
    gradient = np.stack([0.55 + 0.35 * x - 0.2 * y, 0.25 + 0.3 * y * y, 0.6 - 0.3 * x * y], -1)
    gradient += rng.normal(0, 0.012, gradient.shape)
    ribbons = np.zeros((size, size, 3)) + [0.35, 0.1, 0.3]
    for k in range(5):
        phase, freq, width = rng.uniform(0, 6.3), rng.uniform(2, 5), rng.uniform(0.06, 0.15)
        centre = 0.15 + 0.7 * k / 4 + 0.08 * np.sin(freq * x * math.pi + phase)
        alpha = np.exp(-((y - centre) / width) ** 2)[..., None]
        colour = np.array([0.9, 0.35 + 0.1 * k, 0.25 + 0.12 * k]) * (0.7 + 0.3 * x[..., None])
        ribbons = ribbons * (1 - 0.8 * alpha) + colour * 0.8 * alpha
    ribbons += rng.normal(0, 0.006, ribbons.shape)
    to8 = lambda v: np.clip(np.round(255 * v), 0, 255).astype(np.uint8)
    return {"render_gradient": to8(gradient), "render_ribbons": to8(ribbons)}


def prepare(work):
    os.makedirs(work, exist_ok=True)
    pictures = []
    for name in TRAINING_PHOTOS:
        path = os.path.join(work, name + ".ppm")
        if not os.path.exists(path):
            full = subprocess.run(["djpeg", "-scale", "1/2", "-pnm",
                                   os.path.join(PHOTO_DIR, name + ".jpg")],
                                  capture_output=True, check=True).stdout
            tmp = path + ".full"
            with open(tmp, "wb") as f:
                f.write(full)
            rgb = read_ppm(tmp)
            os.remove(tmp)
            top, left = (rgb.shape[0] - CROP) // 2, (rgb.shape[1] - CROP) // 2
            write_ppm(path, rgb[top:top + CROP, left:left + CROP])
        pictures.append(path)
    for name, rgb in smooth_renders(CROP, 50).items():
        path = os.path.join(work, name + ".ppm")
        if not os.path.exists(path):
            write_ppm(path, rgb)
        pictures.append(path)
    return pictures


def encode_point(job):
    tool, picture, effort, distance, design, out = job
    argv = [tool, "encode", picture, str(effort), str(distance), out]
    if design:
        argv.append(design)
    fields = subprocess.run(argv, capture_output=True, text=True, check=True).stdout.split()
    original = luma(read_ppm(picture))
    decoded = luma(read_ppm(out))
    os.remove(out)
    return {"bytes": int(fields[0]), "score": float(fields[1]), "norm": float(fields[2]),
            "shares": [float(v) for v in fields[3:]], "ssim": ssim(original, decoded)}


def curves(pool, tool, pictures, effort, design, work, distances=DISTANCES):
    jobs, keys = [], []
    for i, picture in enumerate(pictures):
        for j, d in enumerate(distances):
            out = os.path.join(work, f"out_{os.getpid()}_{i}_{j}_{abs(hash(design))}.ppm")
            jobs.append((tool, picture, effort, d, design, out))
            keys.append((picture, d))
    results = pool.map(encode_point, jobs)
    table = {}
    for (picture, d), r in zip(keys, results):
        table.setdefault(picture, []).append(dict(r, distance=d))
    return table


def quality(point, measure):
    if measure == "ssim":
        return math.log(max(1 - point["ssim"], 1e-12))
    return math.log(point["norm"])


def ratio_at_equal_quality(reference, candidate, measure):
    """Mean log(bytes ratio) of candidate to reference at the reference's qualities."""
    cand = sorted(((quality(p, measure), math.log(p["bytes"])) for p in candidate))
    logs = []
    for p in reference:
        q = quality(p, measure)
        for (q0, b0), (q1, b1) in zip(cand, cand[1:]):
            if q0 <= q <= q1:
                t = 0 if q1 == q0 else (q - q0) / (q1 - q0)
                logs.append(b0 + t * (b1 - b0) - math.log(p["bytes"]))
                break
    return logs


def score(reference, candidate):
    out = {}
    for measure in ("ssim", "norm"):
        logs = []
        for picture in reference:
            logs += ratio_at_equal_quality(reference[picture], candidate[picture], measure)
        out[measure] = math.exp(sum(logs) / len(logs)) if logs else float("nan")
    out["objective"] = math.sqrt(out["ssim"] * out["norm"])
    return out


def shares(table):
    """Mean share of the pixels per transform group over every point."""
    rows = [p["shares"] for points in table.values() for p in points]
    return [sum(r[i] for r in rows) / len(rows) for i in range(len(rows[0]))]


def report(label, result, table):
    s = shares(table)
    print(f"{label:<28} ssim {result['ssim']:.4f} norm {result['norm']:.4f} "
          f"objective {result['objective']:.4f}  8x8 {s[3]:.3f} 8x16 {s[4]:.3f} "
          f"16x16 {s[6]:.3f} 16x32 {s[7]:.3f} 32x32 {s[8]:.3f} 32x64 {s[9]:.3f} "
          f"64x64 {s[10]:.3f}", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("work")
    parser.add_argument("--reference", help="the tool whose own tables are the reference")
    parser.add_argument("--effort", type=int, default=7)
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--search", action="store_true")
    parser.add_argument("--distances", help="comma-separated, instead of DISTANCES")
    parser.add_argument("designs", nargs="*")
    args = parser.parse_args()
    tool = os.path.join(args.build, "bench", "lossy_density_tool")
    pictures = prepare(args.work)
    distances = ([float(d) for d in args.distances.split(",")] if args.distances
                 else DISTANCES)
    with multiprocessing.Pool(args.jobs) as pool:
        reference = curves(pool, args.reference or tool, pictures, args.effort, "", args.work,
                           distances)
        report("reference", score(reference, reference), reference)

        def evaluate(design):
            table = curves(pool, tool, pictures, args.effort, design, args.work, distances)
            return score(reference, table), table

        for design in args.designs:
            result, table = evaluate(design)
            report(design, result, table)
        if not args.search:
            return
        # Coordinate search over the chroma exponent (X and B alike), the
        # luma exponent and the reach: each in turn, a step each way while
        # it helps, the steps halved after each round.
        point = [0.8, 1.0, 0.4]
        steps = [0.2, 0.1, 0.2]
        text = lambda p: f"{p[0]:.4g},{p[1]:.4g},{p[0]:.4g},{p[2]:.4g}"
        best, table = evaluate(text(point))
        report(text(point), best, table)
        for _ in range(2):
            for i in range(len(point)):
                for sign in (-1, 1):
                    while True:
                        trial = list(point)
                        trial[i] = max(0.05, trial[i] + sign * steps[i])
                        result, table = evaluate(text(trial))
                        report(text(trial), result, table)
                        if not result["objective"] < best["objective"]:
                            break
                        point, best = trial, result
            steps = [s / 2 for s in steps]
        print(f"best {text(point)}: ssim {best['ssim']:.4f} norm {best['norm']:.4f} "
              f"objective {best['objective']:.4f}")


if __name__ == "__main__":
    main()
