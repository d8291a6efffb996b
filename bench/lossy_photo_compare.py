#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""Lossy rate and speed against the peers, at the quality of `cjpeg -quality 90`.

  bench/lossy_photo_compare.py BUILD_DIR SCALE COUNT REPEATS

Run through bench/lossy_photo_bench.sh, which installs the tools and photos.
For COUNT photos of the wallpaper package, spread over its sorted list and
decoded and scaled down by SCALE with djpeg, every codec encodes the photo
over a range of settings: vogenc at efforts 3, 7 and 9 over distances,
`cjpeg -quality Q -optimize`, `cwebp -q Q` and `avifenc` at speed 6 with
4:2:0 over quantizers. Each file is decoded by its own decoder and judged
against the photo by the luma SSIM (BT.601 Y, 11 x 11 Gaussian window of
sigma 1.5, the usual constants) and the RGB PSNR, both computed here.

The target on each photo is the SSIM of its `cjpeg -quality 90` file. On
each codec's rate curve the two neighbouring settings whose SSIM brackets the
target are found (the first such pair from the small end), and log(bytes),
log(seconds) and PSNR are interpolated linearly in log(1 - SSIM) between
them; a curve that does not reach the target gets no value. The times of the
two bracketing settings are whole-process wall times, each the best of
REPEATS runs, with one thread (vogenc and vogdec --threads 0, avifenc and
avifdec -j 1; cjpeg, djpeg, cwebp and dwebp have one thread); vogdec is also
timed with 8 threads. Decoders write RGB: PPM, and PNG without compression
for avifdec.

One table: each codec's bytes at the target as a ratio to cjpeg's (geometric
mean over the photos), its PSNR there (mean), and its encode and decode
megapixels per second (all pixels over all interpolated seconds).
"""
import math
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

VOG_DISTANCES = [0.5, 0.7, 1.0, 1.4, 2.0, 2.8, 4.0, 6.0]
JPEG_QUALITIES = [40, 50, 60, 70, 80, 85, 90, 95, 98]
WEBP_QUALITIES = [40, 50, 60, 70, 80, 85, 90, 95, 100]
AVIF_QUANTIZERS = [48, 40, 32, 26, 20, 16, 12, 8, 5, 2]


# --- pictures and metrics -------------------------------------------------

def read_ppm(path):
    """Returns an H x W x 3 uint8 array of a binary 8-bit PPM file."""
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1  # the single whitespace byte before the samples
    magic, width, height, maxval = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
    if magic != b"P6" or maxval != 255:
        raise ValueError(f"{path}: not an 8-bit binary PPM file")
    pixels = np.frombuffer(data, np.uint8, width * height * 3, pos)
    return pixels.reshape(height, width, 3)


def write_ppm(path, rgb):
    """Writes an H x W x 3 uint8 array as a binary 8-bit PPM file."""
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (rgb.shape[1], rgb.shape[0]))
        f.write(np.ascontiguousarray(rgb, np.uint8).tobytes())


def luma(rgb):
    """BT.601 luma of 8-bit RGB samples, as floats on the 0..255 scale."""
    rgb = rgb.astype(np.float64)
    return 0.299 * rgb[..., 0] + 0.587 * rgb[..., 1] + 0.114 * rgb[..., 2]


def gaussian_window():
    x = np.arange(11) - 5.0
    w = np.exp(-(x * x) / (2 * 1.5 * 1.5))
    return w / w.sum()


def filter_valid(plane, w):
    """Separable filtering with `w` over the positions where it fits whole."""
    n = len(w)
    rows = sum(w[k] * plane[:, k:plane.shape[1] - n + 1 + k] for k in range(n))
    return sum(w[k] * rows[k:rows.shape[0] - n + 1 + k, :] for k in range(n))


def ssim(a, b):
    """Mean SSIM of two luma planes (0..255) with the 11 x 11 Gaussian window."""
    w = gaussian_window()
    c1, c2 = (0.01 * 255) ** 2, (0.03 * 255) ** 2
    mu_a, mu_b = filter_valid(a, w), filter_valid(b, w)
    var_a = filter_valid(a * a, w) - mu_a * mu_a
    var_b = filter_valid(b * b, w) - mu_b * mu_b
    cov = filter_valid(a * b, w) - mu_a * mu_b
    index = ((2 * mu_a * mu_b + c1) * (2 * cov + c2)) / \
        ((mu_a * mu_a + mu_b * mu_b + c1) * (var_a + var_b + c2))
    return float(index.mean())


def psnr(a, b):
    d = a.astype(np.float64) - b.astype(np.float64)
    mse = float((d * d).mean())
    return math.inf if mse == 0 else 10 * math.log10(255.0 * 255.0 / mse)


# --- codecs ---------------------------------------------------------------

class Codec:
    """One codec at one family of settings: encode and decode commands."""

    def __init__(self, name, settings, encode, decode, decode_threaded=None):
        self.name = name
        self.settings = settings
        self.encode = encode      # (setting, ppm, png, coded) -> argv
        self.decode = decode      # (coded, out) -> (argv, out is PNG)
        self.decode_threaded = decode_threaded
        self.extension = None


def make_codecs(build):
    enc = os.path.join(build, "examples", "vogenc")
    dec = os.path.join(build, "examples", "vogdec")
    codecs = []
    for effort in (3, 7, 9):
        c = Codec(f"vog e{effort}", VOG_DISTANCES,
                  lambda d, ppm, png, out, e=effort: [enc, "--threads", "0", "--effort", str(e),
                                                      "--distance", str(d), ppm, out],
                  lambda coded, out: ([dec, "--threads", "0", coded, out + ".ppm"], False),
                  lambda coded, out: [dec, "--threads", "8", coded, out + ".ppm"])
        c.extension = ".vog"
        codecs.append(c)
    c = Codec("cjpeg -optimize", JPEG_QUALITIES,
              lambda q, ppm, png, out: ["cjpeg", "-quality", str(q), "-optimize",
                                        "-outfile", out, ppm],
              lambda coded, out: (["djpeg", "-outfile", out + ".ppm", coded], False))
    c.extension = ".jpg"
    codecs.append(c)
    c = Codec("cwebp", WEBP_QUALITIES,
              lambda q, ppm, png, out: ["cwebp", "-quiet", "-q", str(q), ppm, "-o", out],
              lambda coded, out: (["dwebp", "-quiet", "-ppm", coded, "-o", out + ".ppm"], False))
    c.extension = ".webp"
    codecs.append(c)
    c = Codec("avifenc s6 4:2:0", AVIF_QUANTIZERS,
              lambda q, ppm, png, out: ["avifenc", "-s", "6", "-j", "1", "-y", "420",
                                        "--min", str(q), "--max", str(q), png, out],
              lambda coded, out: (["avifdec", "-j", "1", "--png-compress", "0", coded,
                                   out + ".png"], True))
    c.extension = ".avif"
    codecs.append(c)
    return codecs


def run(argv):
    """Runs a command quietly; returns its wall time in seconds."""
    start = time.perf_counter()
    result = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)}: exit {result.returncode}: "
                           f"{result.stderr.decode(errors='replace').strip()}")
    return seconds


def best_time(argv, repeats):
    return min(run(argv) for _ in range(repeats))


def decoded_rgb(argv_and_png, out):
    argv, is_png = argv_and_png
    run(argv)
    if is_png:
        with open(out + ".ppm", "wb") as f:
            subprocess.run(["pngtopnm", out + ".png"], stdout=f, check=True)
    return read_ppm(out + ".ppm")


# --- rate curves ----------------------------------------------------------

def bracket(points, target):
    """The first pair of neighbouring points (by bytes) whose SSIM spans the target."""
    points = sorted(points, key=lambda p: p["bytes"])
    for lo, hi in zip(points, points[1:]):
        if min(lo["ssim"], hi["ssim"]) <= target <= max(lo["ssim"], hi["ssim"]):
            return lo, hi
    return None


def interpolate(lo, hi, target, key, log):
    """`key` at the target SSIM, linear in log(1 - SSIM) between lo and hi."""
    x = lambda s: math.log(max(1 - s, 1e-12))
    span = x(hi["ssim"]) - x(lo["ssim"])
    t = 0.0 if span == 0 else (x(target) - x(lo["ssim"])) / span
    a, b = lo[key], hi[key]
    if log:
        return math.exp(math.log(a) + t * (math.log(b) - math.log(a)))
    return a + t * (b - a)


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    build, scale, count, repeats = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    listing = subprocess.run(["dpkg", "-L", "lomiri-wallpapers-16.04"], capture_output=True,
                             text=True, check=True).stdout.split()
    photos = sorted(p for p in listing if p.lower().endswith((".jpg", ".jpeg")))
    if count < len(photos):
        photos = [photos[i * len(photos) // count] for i in range(count)]
    codecs = make_codecs(build)
    # results[codec name] = list of per-photo dicts at the target (or None)
    results = {c.name: [] for c in codecs}
    targets = []
    with tempfile.TemporaryDirectory() as work:
        for photo in photos:
            base = os.path.splitext(os.path.basename(photo))[0]
            ppm = os.path.join(work, base + ".ppm")
            png = os.path.join(work, base + ".png")
            subprocess.run(["djpeg", "-scale", f"1/{scale}", "-pnm", "-outfile", ppm, photo],
                           check=True)
            with open(png, "wb") as f:
                subprocess.run(["pnmtopng", ppm], stdout=f, stderr=subprocess.DEVNULL, check=True)
            original = read_ppm(ppm)
            original_luma = luma(original)
            mp = original.shape[0] * original.shape[1] / 1e6
            # The target: the SSIM of cjpeg -quality 90.
            reference = os.path.join(work, "reference.jpg")
            run(["cjpeg", "-quality", "90", "-optimize", "-outfile", reference, ppm])
            target = ssim(original_luma, luma(decoded_rgb(
                (["djpeg", "-outfile", reference + ".ppm", reference], False), reference)))
            targets.append((base, original.shape[1], original.shape[0], target))
            print(f"{base}: {original.shape[1]}x{original.shape[0]}, target SSIM {target:.5f}",
                  file=sys.stderr, flush=True)
            for codec in codecs:
                points, failures = [], []
                for setting in codec.settings:
                    coded = os.path.join(work, f"coded{codec.extension}")
                    out = os.path.join(work, "decoded")
                    try:
                        encode_argv = codec.encode(setting, ppm, png, coded)
                        run(encode_argv)
                        size = os.path.getsize(coded)
                        decode_argv = codec.decode(coded, out)
                        rgb = decoded_rgb(decode_argv, out)
                    except RuntimeError as e:
                        failures.append(f"at {setting}: {e}")
                        continue
                    if rgb.shape != original.shape:
                        print(f"  {codec.name} at {setting}: decoded {rgb.shape}, "
                              f"not {original.shape}", file=sys.stderr)
                        continue
                    points.append({"setting": setting, "bytes": size,
                                   "ssim": ssim(original_luma, luma(rgb)),
                                   "psnr": psnr(original, rgb)})
                if failures:
                    print(f"  {codec.name}: {len(failures)} of {len(codec.settings)} settings "
                          f"failed, first {failures[0]}", file=sys.stderr)
                pair = bracket(points, target)
                if pair is None:
                    reached = ", ".join(f"{p['ssim']:.4f}" for p in points)
                    print(f"  {codec.name}: no two settings bracket SSIM {target:.5f} "
                          f"(reached {reached})", file=sys.stderr)
                    results[codec.name].append(None)
                    continue
                # Time the two bracketing settings, best of `repeats`.
                for p in pair:
                    coded = os.path.join(work, f"timed{p['setting']}{codec.extension}")
                    out = os.path.join(work, "timed")
                    encode_argv = codec.encode(p["setting"], ppm, png, coded)
                    p["encode"] = best_time(encode_argv, repeats)
                    p["decode"] = best_time(codec.decode(coded, out)[0], repeats)
                    if codec.decode_threaded is not None:
                        p["decode8"] = best_time(codec.decode_threaded(coded, out), repeats)
                lo, hi = pair
                at = {"mp": mp}
                for key, log in (("bytes", True), ("psnr", False), ("encode", True),
                                 ("decode", True), ("decode8", True)):
                    if key in lo:
                        at[key] = interpolate(lo, hi, target, key, log)
                results[codec.name].append(at)
                print(f"  {codec.name}: {at['bytes']:.0f} bytes between settings "
                      f"{lo['setting']} and {hi['setting']}", file=sys.stderr, flush=True)

    jpeg = results["cjpeg -optimize"]
    print("photos (target = luma SSIM of cjpeg -quality 90 -optimize): " +
          "; ".join(f"{b} {w}x{h} {t:.4f}" for b, w, h, t in targets))
    print("each codec interpolated at the target SSIM; bytes / cjpeg is the geometric mean over "
          "the photos, speeds are whole-process, all pixels over all seconds")
    print(f"{'codec':<18} {'photos':>6} {'bytes/cjpeg':>11} {'bpp':>6} {'PSNR dB':>8} "
          f"{'enc MP/s 1t':>11} {'dec MP/s 1t':>11} {'dec MP/s 8t':>11} {'dec 1t/djpeg':>12} "
          f"{'dec 8t/djpeg':>12}")
    for codec in codecs:
        rows = [(r, j) for r, j in zip(results[codec.name], jpeg) if r and j]
        if not rows:
            print(f"{codec.name:<18} {0:>6} (the curve never brackets the target)")
            continue
        ratio = math.exp(sum(math.log(r["bytes"] / j["bytes"]) for r, j in rows) / len(rows))
        mp = sum(r["mp"] for r, _ in rows)
        bpp = sum(r["bytes"] * 8 for r, _ in rows) / (mp * 1e6)
        mean_psnr = sum(r["psnr"] for r, _ in rows) / len(rows)
        enc = mp / sum(r["encode"] for r, _ in rows)
        dec = mp / sum(r["decode"] for r, _ in rows)
        # djpeg on the same photos' cjpeg files, for the decode ratios.
        djpeg = mp / sum(j["decode"] for _, j in rows)
        line = (f"{codec.name:<18} {len(rows):>6} {ratio:>11.3f} {bpp:>6.3f} {mean_psnr:>8.2f} "
                f"{enc:>11.2f} {dec:>11.2f}")
        if all("decode8" in r for r, _ in rows):
            dec8 = mp / sum(r["decode8"] for r, _ in rows)
            line += f" {dec8:>11.2f} {dec / djpeg:>12.2f} {dec8 / djpeg:>12.2f}"
        else:
            line += f" {'-':>11} {dec / djpeg:>12.2f} {'-':>12}"
        print(line)
    print("goals: vog e7 bytes/cjpeg <= 0.54 (avifenc s6 4:2:0 about 0.60); vog e7 encodes faster "
          "than avifenc s6 on one thread; vog decodes at >= 1x djpeg on one thread, >= 4x on 8")


if __name__ == "__main__":
    main()
