#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""Speed as users meet it: every row of one table, ours beside the peer.

  bench/user_speed_bench.py BUILD_DIR CORES REPEATS

Run through bench/user_speed_bench.sh, which installs the tools and photos.
Every command is a whole process pinned with `taskset -c CORES` (two cores
by default), ours and the peer's run in turn, REPEATS times each; a figure is
the best wall time of its runs, with the CPU time (user + system) and peak
resident memory of that run from /usr/bin/time. Ratios are ours / peer's:
below 1 is faster or smaller. Beside the whole process, the library call
alone (bench/lossless_photo_tool, which times the calls from creating the
decoder or encoder to destroying it, the file already read) over the same
peer process.

The lossless rows encode the 4 MP photo at efforts 7, 9, 3 and 1 and put
each file beside dwebp of cwebp -lossless -z 9, 9, 6 and 0; the two-thread
row decodes the large photo's effort-7 file. The lossy rows decode the 4 MP
photo's distance-1 file on one and two threads, and the large photo's on two
threads against one.

Pictures come from Debian's wallpaper package: the 4 MP photo is
seeding_by_Clements_Engelhardt at half size (djpeg -scale 1/2), the large
photo the same at full size, the lossless 8 MP picture umang_by_Abhishek_Mudgal;
the ten JPEG files are the package's ten largest but for the two that decoder
work was profiled on (Bridge, Dragonfly). Baseline JPEG files are made by
`cjpeg -quality 90` from each of the ten, scaled to about 4 MP.

Lossy files are judged by the luma SSIM and RGB PSNR computed here
(bench/lossy_photo_compare.py) and by our perceptual metric
(bench/perceptual_distance_tool, the largest value of its map); the encode
rows put ours beside avifenc at the SSIM our file reaches, the avifenc
quantizer found by bisection and its time and memory interpolated between
the two quantizers that bracket that SSIM, linearly in log(1 - SSIM).
"""
import math
import os
import re
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lossy_photo_compare import luma, psnr, read_ppm, ssim  # noqa: E402

PACKAGE = "lomiri-wallpapers-16.04"
PROFILED = ("Bridge_by_Sander_Klootwijk", "Dragonfly_by_Bolly")
LOSSY_PHOTO = "seeding_by_Clements_Engelhardt"
LOSSLESS_PHOTO = "umang_by_Abhishek_Mudgal"


class Bench:
    def __init__(self, build, cores, repeats, work):
        self.build = build
        self.cores = cores
        self.repeats = repeats
        self.work = work
        self.vogenc = os.path.join(build, "examples", "vogenc")
        self.vogdec = os.path.join(build, "examples", "vogdec")
        self.tool = os.path.join(build, "bench", "lossless_photo_tool")
        self.metric = os.path.join(build, "bench", "perceptual_distance_tool")

    def path(self, name):
        return os.path.join(self.work, name)

    def once(self, argv):
        """One pinned run: wall, CPU seconds, peak MiB and standard error."""
        times = self.path("time.txt")
        full = ["taskset", "-c", self.cores, "/usr/bin/time", "-f", "%U %S %M", "-o", times] + argv
        start = time.perf_counter()
        result = subprocess.run(full, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wall = time.perf_counter() - start
        if result.returncode != 0:
            raise RuntimeError(f"{' '.join(argv)}: exit {result.returncode}: "
                               f"{result.stderr.decode(errors='replace').strip()[-400:]}")
        with open(times) as f:
            user, system, peak_kb = f.read().split()[-3:]
        return {"wall": wall, "cpu": float(user) + float(system), "user": float(user),
                "mib": int(peak_kb) / 1024.0, "stderr": result.stderr.decode(errors="replace")}

    def paired(self, *commands):
        """Runs the commands in turn REPEATS times; the best run of each."""
        best = [None] * len(commands)
        for _ in range(self.repeats):
            for i, argv in enumerate(commands):
                r = self.once(argv)
                if best[i] is None or r["wall"] < best[i]["wall"]:
                    best[i] = r
        return best

    def call(self, argv, label):
        """Best call time (seconds) that lossless_photo_tool prints."""
        best = math.inf
        for _ in range(self.repeats):
            m = re.search(label + r" call ([0-9.]+) s", self.once(argv)["stderr"])
            if m is None:
                raise RuntimeError(f"{' '.join(argv)}: no {label} call time")
            best = min(best, float(m.group(1)))
        return best


def run(argv, stdout=None):
    subprocess.run(argv, check=True, stdout=stdout or subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def geomean(values):
    return math.exp(sum(math.log(v) for v in values) / len(values))


def package_jpegs():
    files = subprocess.run(["dpkg", "-L", PACKAGE], check=True, capture_output=True,
                           text=True).stdout.split()
    return sorted(f for f in files if re.search(r"\.jpe?g$", f, re.I))


def ppm_size(path):
    with open(path, "rb") as f:
        fields = f.read(64).split()
    return int(fields[1]), int(fields[2])


def decode_to_ppm(jpg, out, scale="1/1"):
    with open(out, "wb") as f:
        run(["djpeg", "-scale", scale, "-pnm", jpg], stdout=f)
    return ppm_size(out)


def quality(b, reference_ppm, decoded_ppm):
    a, d = read_ppm(reference_ppm), read_ppm(decoded_ppm)
    score = subprocess.run([b.metric, reference_ppm, decoded_ppm], check=True,
                           capture_output=True, text=True).stdout.strip()
    return ssim(luma(a), luma(d)), psnr(a, d), float(score)


def ratio_line(label, ours, peer, extra=""):
    print(f"  {label:<44} {ours:8.3f} {peer:8.3f} {ours / peer:7.2f}{extra}")


def header(title, goal):
    print(f"{title}  (goal: {goal})")
    print(f"  {'':<44} {'ours':>8} {'peer':>8} {'ratio':>7}")


def jpeg_rows(b, jpegs):
    """Recompressed baseline JPEG files to pixels; recompression and back."""
    to_pixels, calls, times_1, times_2, calls_r, memory, back, back_calls = ([] for _ in range(8))
    # CPU time (user + system) of the same runs: on a busy machine the wall
    # time of a one-thread process also counts the time it waited.
    cpu_pixels, cpu_1, cpu_back = [], [], []
    for jpg in jpegs:
        name = os.path.splitext(os.path.basename(jpg))[0]
        w, h = decode_to_ppm(jpg, b.path("full.ppm"))
        eighths = min(range(1, 9), key=lambda m: abs(w * h * m * m / 64 - 4e6))
        decode_to_ppm(jpg, b.path("small.ppm"), f"{eighths}/8")
        base = b.path(name + "_base.jpg")
        run(["cjpeg", "-quality", "90", "-outfile", base, b.path("small.ppm")])
        base_vog = b.path(name + "_base.vog")
        run([b.vogenc, base, base_vog])
        ours, peer = b.paired([b.vogdec, "--threads", "0", base_vog, b.path("o.ppm")],
                              ["djpeg", "-ppm", "-outfile", b.path("p.ppm"), base])
        to_pixels.append(ours["wall"] / peer["wall"])
        cpu_pixels.append(ours["cpu"] / peer["cpu"])
        calls.append(b.call([b.tool, "decode", base_vog, "1"], "decode") / peer["wall"])

        vog = b.path(name + ".vog")
        ours1, ours2, peer = b.paired(
            [b.vogenc, "--threads", "0", jpg, vog], [b.vogenc, "--threads", "2", jpg, vog],
            ["jpegtran", "-optimize", "-copy", "all", "-outfile", b.path("t.jpg"), jpg])
        times_1.append(ours1["wall"] / peer["wall"])
        cpu_1.append(ours1["cpu"] / peer["cpu"])
        times_2.append(ours2["wall"] / peer["wall"])
        memory.append(ours1["mib"] / peer["mib"])
        calls_r.append(b.call([b.tool, "recompress", jpg, b.path("c.vog"), "1"], "encode") /
                       peer["wall"])
        ours, peer = b.paired([b.vogdec, "--threads", "0", vog, b.path("back.jpg")],
                              ["jpegtran", "-optimize", "-copy", "all", "-outfile",
                               b.path("t.jpg"), jpg])
        with open(jpg, "rb") as f1, open(b.path("back.jpg"), "rb") as f2:
            if f1.read() != f2.read():
                raise RuntimeError(f"{jpg}: the JPEG file came back different")
        back.append(ours["wall"] / peer["wall"])
        cpu_back.append(ours["cpu"] / peer["cpu"])
        back_calls.append(b.call([b.tool, "reconstruct", vog, b.path("c.jpg")], "reconstruct") /
                          peer["wall"])
        print(f"  {name:<36} {w * h / 1e6:5.1f} MP: pixels {to_pixels[-1]:5.2f} "
              f"(call {calls[-1]:5.2f}), recompress {times_1[-1]:5.2f} / 2t {times_2[-1]:5.2f} "
              f"(call {calls_r[-1]:5.2f}), memory {memory[-1]:5.2f}, back {back[-1]:5.2f} "
              f"(call {back_calls[-1]:5.2f})", file=sys.stderr)
    n = len(jpegs)
    print(f"JPEG rows over {n} photos, geometric means of ours / peer (whole process; "
          "'call' is the library call alone over the peer's whole process):")
    print(f"  vogdec of a recompressed ~4 MP baseline JPEG to PPM, 1 thread / djpeg -ppm: "
          f"{geomean(to_pixels):.2f} (CPU {geomean(cpu_pixels):.2f}, call {geomean(calls):.2f}; "
          f"range {min(to_pixels):.2f}-{max(to_pixels):.2f}); goal <= 1.2")
    print(f"  JPEG recompression, 1 thread / jpegtran -optimize: {geomean(times_1):.2f} "
          f"(CPU {geomean(cpu_1):.2f}, call {geomean(calls_r):.2f}), 2 threads "
          f"{geomean(times_2):.2f}; goal <= 1.5")
    print(f"  JPEG recompression peak memory / jpegtran: {geomean(memory):.2f}, worst "
          f"{max(memory):.2f}; goal <= 2")
    print(f"  JPEG back to the JPEG, 1 thread / jpegtran -optimize: {geomean(back):.2f} "
          f"(CPU {geomean(cpu_back):.2f}, call {geomean(back_calls):.2f}); goal <= 1")
    print()


def lossy_decode_rows(b, ppm, large_ppm):
    vog, webp = b.path("d1.vog"), b.path("q90.webp")
    run([b.vogenc, "--effort", "7", "--distance", "1", ppm, vog])
    run(["cwebp", "-quiet", "-q", "90", ppm, "-o", webp])
    run([b.vogdec, vog, b.path("d1.ppm")])
    run(["dwebp", "-quiet", "-ppm", webp, "-o", b.path("q90.ppm")])
    qo, qp = quality(b, ppm, b.path("d1.ppm")), quality(b, ppm, b.path("q90.ppm"))
    w, h = ppm_size(ppm)
    print(f"lossy decode, {w}x{h} ({w * h / 1e6:.1f} MP): our distance-1 effort-7 file "
          f"{os.path.getsize(vog)} bytes (SSIM {qo[0]:.4f}, PSNR {qo[1]:.2f}, our metric "
          f"{qo[2]:.2f}), cwebp -q 90 {os.path.getsize(webp)} bytes (SSIM {qp[0]:.4f}, PSNR "
          f"{qp[1]:.2f}, our metric {qp[2]:.2f})")
    header("  to PPM, seconds, vogdec / dwebp -ppm", "1 thread <= 0.8, 2 threads over 1 >= 1.8")
    ours1, ours2, peer = b.paired([b.vogdec, "--threads", "0", vog, b.path("o.ppm")],
                                  [b.vogdec, "--threads", "2", vog, b.path("o.ppm")],
                                  ["dwebp", "-quiet", "-ppm", webp, "-o", b.path("p.ppm")])
    call1 = b.call([b.tool, "decode", vog, "1"], "decode")
    call2 = b.call([b.tool, "decode", vog, "2"], "decode")
    ratio_line("1 thread, whole process (wall)", ours1["wall"], peer["wall"])
    ratio_line("1 thread, whole process (CPU)", ours1["cpu"], peer["cpu"])
    ratio_line("1 thread, decode call / dwebp process", call1, peer["wall"])
    print(f"  2 threads over 1: whole process {ours1['wall'] / ours2['wall']:.2f}, decode call "
          f"{call1 / call2:.2f} (2 threads: {ours2['wall']:.3f} s whole, {call2:.3f} s call)")
    # A frame of several DC groups each way, where the work before the
    # groups (the DC) is a larger share than on the 4 MP file.
    two_threads_line(b, large_ppm, "large_d1.vog", ["--effort", "7", "--distance", "1"],
                     "distance 1")
    print()


def two_threads_line(b, ppm, name, options, label):
    """Encodes ppm with options and prints how much faster two threads
    decode the file than one, whole process and call alone."""
    large = b.path(name)
    run([b.vogenc] + options + [ppm, large])
    w, h = ppm_size(ppm)
    one, two = b.paired([b.vogdec, "--threads", "0", large, b.path("o.ppm")],
                        [b.vogdec, "--threads", "2", large, b.path("o.ppm")])
    call1 = b.call([b.tool, "decode", large, "1"], "decode")
    call2 = b.call([b.tool, "decode", large, "2"], "decode")
    print(f"  {label}, {w * h / 1e6:.1f} MP, 2 threads over 1: whole process "
          f"{one['wall'] / two['wall']:.2f}, decode call {call1 / call2:.2f} (goal >= 1.8; "
          f"1 thread {one['wall']:.3f} s, 2 threads {two['wall']:.3f} s whole)")


def png_rows(b, lossless_ppm, large_ppm):
    vog, webp = b.path("lossless.vog"), b.path("lossless.webp")
    run([b.vogenc, "--lossless", lossless_ppm, vog])
    run(["cwebp", "-quiet", "-lossless", lossless_ppm, "-o", webp])
    w, h = ppm_size(lossless_ppm)
    header(f"lossless file to PNG, {w * h / 1e6:.1f} MP, 1 thread, vogdec / dwebp",
           "<= 1.2")
    ours, peer = b.paired([b.vogdec, "--threads", "0", vog, b.path("o.png")],
                          ["dwebp", "-quiet", webp, "-o", b.path("p.png")])
    ratio_line("wall seconds", ours["wall"], peer["wall"])
    ratio_line("user seconds", ours["user"], peer["user"])
    large = b.path("large_lossless.vog")
    run([b.vogenc, "--lossless", large_ppm, large])
    w, h = ppm_size(large_ppm)
    png, ppm = b.paired([b.vogdec, "--threads", "0", large, b.path("o.png")],
                        [b.vogdec, "--threads", "0", large, b.path("o.ppm")])
    ratio_line(f"{w * h / 1e6:.1f} MP, vogdec to PNG / to PPM (wall)", png["wall"], ppm["wall"])
    print()


def lossless_decode_rows(b, ppm, large_ppm):
    """Lossless files of each effort to PPM against dwebp of a cwebp file."""
    w, h = ppm_size(ppm)
    header(f"lossless decode to PPM, {w}x{h} ({w * h / 1e6:.1f} MP), 1 thread, vogdec / "
           "dwebp -ppm", "effort 7 <= 2 (call <= 2.5), 9 <= 2.5, 3 <= 1.5, 1 <= 1")
    for effort, z in ((7, 9), (9, 9), (3, 6), (1, 0)):
        vog, webp = b.path(f"e{effort}.vog"), b.path(f"z{z}.webp")
        run([b.vogenc, "--lossless", "--effort", str(effort), ppm, vog])
        if not os.path.exists(webp):
            run(["cwebp", "-quiet", "-lossless", "-z", str(z), ppm, "-o", webp])
        ours, peer = b.paired([b.vogdec, "--threads", "0", vog, b.path("o.ppm")],
                              ["dwebp", "-quiet", "-ppm", webp, "-o", b.path("p.ppm")])
        call = b.call([b.tool, "decode", vog, "1"], "decode")
        label = f"effort {effort} ({os.path.getsize(vog)} B) / -z {z} ({os.path.getsize(webp)} B)"
        ratio_line(label + ", wall", ours["wall"], peer["wall"])
        ratio_line("  CPU", ours["cpu"], peer["cpu"])
        ratio_line("  decode call / dwebp process", call, peer["wall"])
    two_threads_line(b, large_ppm, "large_e7.vog", ["--lossless"], "effort 7")
    print()


def startup_rows(b):
    one = b.path("one.ppm")
    with open(one, "wb") as f:
        f.write(b"P6\n1 1\n255\n\x80\x40\x20")
    vog, webp = b.path("one.vog"), b.path("one.webp")
    run([b.vogenc, one, vog])
    run(["cwebp", "-quiet", one, "-o", webp])
    saved = b.repeats
    b.repeats = max(10, saved)
    empty, dec, dwebp, enc, cwebp = b.paired(
        ["/bin/true"], [b.vogdec, vog, b.path("o.ppm")], ["dwebp", "-quiet", "-ppm", webp, "-o",
                                                          b.path("p.ppm")],
        [b.vogenc, one, b.path("e.vog")], ["cwebp", "-quiet", one, "-o", b.path("e.webp")])
    b.repeats = saved
    header(f"start-up: a 1x1 picture, whole process in ms (empty process {1e3 * empty['wall']:.1f})",
           "vogdec <= dwebp + 5 ms")
    ratio_line("vogdec / dwebp", 1e3 * dec["wall"], 1e3 * dwebp["wall"])
    ratio_line("vogenc / cwebp", 1e3 * enc["wall"], 1e3 * cwebp["wall"])
    print()


def avif_at_ssim(b, ppm, png, target):
    """avifenc -s 6 -j 1 at the SSIM `target`: (seconds, MiB) interpolated."""
    reference = luma(read_ppm(ppm))
    measured = {}

    def point(q):
        if q not in measured:
            out = b.path(f"q{q}.avif")
            argv = ["avifenc", "-s", "6", "-j", "1", "-y", "420", "--min", str(q), "--max",
                    str(q), png, out]
            run(argv)
            run(["avifdec", "-j", "1", "--png-compress", "0", out, b.path("a.png")])
            with open(b.path("a.ppm"), "wb") as f:
                run(["pngtopnm", b.path("a.png")], stdout=f)
            measured[q] = {"argv": argv, "ssim": ssim(reference, luma(read_ppm(b.path("a.ppm"))))}
        return measured[q]

    # Quantizers 0 (best) to 63; SSIM falls as the quantizer grows.
    lo, hi = 0, 63
    if point(lo)["ssim"] < target:
        return None
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if point(mid)["ssim"] >= target:
            lo = mid
        else:
            hi = mid
    a, c = point(lo), point(hi)
    ra, rc = b.paired(a["argv"], c["argv"])
    x = lambda s: math.log(max(1 - s, 1e-12))
    span = x(c["ssim"]) - x(a["ssim"])
    t = 0.0 if span == 0 else (x(target) - x(a["ssim"])) / span
    mix = lambda u, v: math.exp(math.log(u) + t * (math.log(v) - math.log(u)))
    return mix(ra["wall"], rc["wall"]), max(ra["mib"], rc["mib"]), (lo, hi)


def lossy_encode_rows(b, photos):
    header("lossy encode, effort 7, distance 1, 1 thread, vogenc / avifenc -s 6 -j 1 at our "
           "SSIM", "<= 1, time in proportion to pixels, memory <= avifenc")
    for label, ppm in photos:
        png = b.path(label + ".png")
        with open(png, "wb") as f:
            run(["pnmtopng", "-compression", "1", ppm], stdout=f)
        vog = b.path(label + "_d1.vog")
        (ours,) = b.paired([b.vogenc, "--threads", "0", "--effort", "7", "--distance", "1", ppm,
                            vog])
        call = b.call([b.tool, "lossy", ppm, b.path("c.vog"), "1", "7", "1"], "encode")
        run([b.vogdec, vog, b.path("o.ppm")])
        s, p, m = quality(b, ppm, b.path("o.ppm"))
        avif = avif_at_ssim(b, ppm, png, s)
        (webp,) = b.paired(["cwebp", "-quiet", "-q", "90", ppm, "-o", b.path("e.webp")])
        w, h = ppm_size(ppm)
        mp = w * h / 1e6
        print(f"  {label} photo, {mp:.1f} MP: our SSIM {s:.4f}, PSNR {p:.2f}, our metric {m:.2f}; "
              f"{ours['wall'] / mp:.2f} s per MP")
        if avif is None:
            print("  avifenc does not reach our SSIM")
            continue
        seconds, mib, (qa, qb) = avif
        ratio_line(f"seconds (avifenc quantizers {qa}-{qb})", ours["wall"], seconds)
        ratio_line("encode call / avifenc process", call, seconds)
        ratio_line("peak MiB / avifenc", ours["mib"], mib)
        ratio_line("peak MiB / cwebp -q 90", ours["mib"], webp["mib"])
    print()


def main():
    build, cores, repeats = sys.argv[1], sys.argv[2], int(sys.argv[3])
    only = sys.argv[4].split(",") if len(sys.argv) > 4 else None
    with tempfile.TemporaryDirectory() as work:
        b = Bench(build, cores, repeats, work)
        jpegs = package_jpegs()
        by_name = {os.path.splitext(os.path.basename(j))[0]: j for j in jpegs}
        print(f"cores {cores}, best of {repeats}; load before: "
              f"{open('/proc/loadavg').read().split()[:3]} on {os.cpu_count()} cores")
        print()
        sizes = {j: decode_to_ppm(j, b.path("s.ppm")) for j in jpegs}
        ten = sorted((j for j in jpegs if not any(p in j for p in PROFILED)),
                     key=lambda j: -sizes[j][0] * sizes[j][1])[:10]
        decode_to_ppm(by_name[LOSSY_PHOTO], b.path("photo4.ppm"), "1/2")
        decode_to_ppm(by_name[LOSSY_PHOTO], b.path("photo16.ppm"))
        decode_to_ppm(by_name[LOSSLESS_PHOTO], b.path("lossless.ppm"))
        if only is None or "decode" in only:
            lossy_decode_rows(b, b.path("photo4.ppm"), b.path("photo16.ppm"))
        if only is None or "jpeg" in only:
            jpeg_rows(b, ten)
        if only is None or "lossless" in only:
            lossless_decode_rows(b, b.path("photo4.ppm"), b.path("photo16.ppm"))
        if only is None or "png" in only:
            png_rows(b, b.path("lossless.ppm"), b.path("photo16.ppm"))
        if only is None or "startup" in only:
            startup_rows(b)
        if only is None or "encode" in only:
            lossy_encode_rows(b, [("4 MP", b.path("photo4.ppm")),
                                  ("large", b.path("photo16.ppm"))])
        print(f"load after: {open('/proc/loadavg').read().split()[:3]}")


if __name__ == "__main__":
    main()
