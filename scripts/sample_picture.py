#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""The repository's sample picture, and a PNG reader that does not share our code.

  scripts/sample_picture.py make OUT.png     writes examples/sample.png's picture
  scripts/sample_picture.py content IN.png   prints a PNG's size, sample layout,
                                             pixels, Exif and XMP as one byte dump
  scripts/sample_picture.py compare A.png B.png
                                             prints how far B's pixels are from A's
                                             (same size and layout): the PSNR and the
                                             largest difference of the colour samples
                                             (of the pixels A does not make transparent),
                                             the largest alpha difference, and whether
                                             the Exif and XMP are the same

Both serve as independent judges: two PNG files whose dumps are identical
hold the same pixels and metadata, however they were compressed, and
`compare` measures a lossy copy. They read the non-interlaced 8- and 16-bit
grey, grey+alpha, RGB and RGBA files that vogdec writes, with the Python
standard library only.
"""
import math
import struct
import sys
import zlib

XMP_KEYWORD = b"XML:com.adobe.xmp"


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def make(path):
    width, height = 128, 96
    rows = []
    for y in range(height):
        row = bytearray([0])  # filter type 0: none
        for x in range(width):
            # Smooth gradients, a ring and a soft alpha edge.
            r = x * 255 // (width - 1)
            g = y * 255 // (height - 1)
            d = math.hypot(x - width / 2, y - height / 2)
            b = 255 if 24 < d < 32 else int(128 + 100 * math.sin(x / 9.0) * math.cos(y / 7.0))
            a = 255 if x < width - 32 else 255 - (x - (width - 32)) * 7
            row += bytes([r, g, b, a])
        rows.append(bytes(row))
    exif = b"MM\x00\x2a\x00\x00\x00\x08\x00\x00"  # big-endian TIFF header, empty IFD
    xmp = (b'<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>'
           b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF '
           b'xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
           b'<rdf:Description xmlns:dc="http://purl.org/dc/elements/1.1/">'
           b'<dc:title>libvog sample picture</dc:title></rdf:Description>'
           b'</rdf:RDF></x:xmpmeta><?xpacket end="w"?>')
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"sRGB", b"\x00")
    png += chunk(b"eXIf", exif)
    png += chunk(b"iTXt", XMP_KEYWORD + b"\x00\x00\x00\x00\x00" + xmp)
    png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def read_png(path):
    """Returns (header line, channels, depth, samples as a list, Exif, XMP)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"{path}: not a PNG file")
    pos, idat, exif, xmp, header = 8, b"", b"", b"", None
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"eXIf":
            exif = body
        elif kind == b"iTXt" and body.startswith(XMP_KEYWORD + b"\x00"):
            rest = body[len(XMP_KEYWORD) + 1:]
            if rest[0] != 0:
                sys.exit(f"{path}: compressed XMP is not read here")
            rest = rest[2:]
            rest = rest[rest.index(b"\x00") + 1:]  # language tag
            xmp = rest[rest.index(b"\x00") + 1:]   # translated keyword
    width, height, depth, colour, _, _, interlace = header
    channels = {0: 1, 2: 3, 4: 2, 6: 4}.get(colour)
    if channels is None or depth not in (8, 16) or interlace:
        sys.exit(f"{path}: only non-interlaced 8/16-bit grey/RGB(A) files are read here")
    bpp = channels * depth // 8
    stride = width * bpp
    raw = zlib.decompress(idat)
    pixels = bytearray()
    prev = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            pred = (0, a, b, (a + b) // 2, paeth(a, b, c))[kind]
            line[i] = (line[i] + pred) & 0xFF
        pixels += line
        prev = line
    header_line = f"{width}x{height} channels {channels} bits {depth}"
    return header_line, channels, depth, bytes(pixels), exif, xmp


def content(path):
    header_line, _, _, pixels, exif, xmp = read_png(path)
    out = sys.stdout.buffer
    out.write(header_line.encode() + b"\n")
    out.write(pixels)
    out.write(b"\nExif " + exif + b"\nXMP " + xmp + b"\n")


def compare(path_a, path_b):
    header_a, channels, depth, pixels_a, exif_a, xmp_a = read_png(path_a)
    header_b, _, _, pixels_b, exif_b, xmp_b = read_png(path_b)
    if header_a != header_b:
        sys.exit(f"{path_b} is {header_b}, {path_a} is {header_a}")
    step = depth // 8
    maximum = (1 << depth) - 1
    colours = 3 if channels >= 3 else 1
    squared, count, largest, largest_alpha = 0, 0, 0, 0
    pixel = step * channels
    for i in range(0, len(pixels_a), step):
        a = int.from_bytes(pixels_a[i:i + step], "big")
        b = int.from_bytes(pixels_b[i:i + step], "big")
        # The colour of a fully transparent pixel may change.
        alpha_at = i - i % pixel + pixel - step
        invisible = channels in (2, 4) and not any(pixels_a[alpha_at:alpha_at + step])
        if (i // step) % channels < colours:
            if invisible:
                continue
            squared += (a - b) * (a - b)
            count += 1
            largest = max(largest, abs(a - b))
        else:
            largest_alpha = max(largest_alpha, abs(a - b))
    psnr = "infinite" if squared == 0 else \
        f"{10 * math.log10(maximum * maximum * count / squared):.1f} dB"
    words = [f"PSNR {psnr}", f"largest difference {largest} of {maximum}"]
    if channels in (2, 4):
        words.append("alpha identical" if largest_alpha == 0 else
                     f"largest alpha difference {largest_alpha}")
    words.append("Exif and XMP kept" if (exif_a, xmp_a) == (exif_b, xmp_b) else
                 "Exif or XMP differ")
    print(", ".join(words))


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "make":
        make(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "content":
        content(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "compare":
        compare(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)
