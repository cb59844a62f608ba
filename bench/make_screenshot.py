#!/usr/bin/env python3
"""Writes a PNG that stands for a typical application screenshot: 1920 x 1080,
flat panels, lines of small dark glyph marks and one photo-like picture, about
1 MB as PNG compresses it. Same bytes on every run (fixed seed).

    python3 bench/make_screenshot.py OUT.png
"""
import random
import struct
import sys
import zlib

W, H = 1920, 1080


def main(out):
    rnd = random.Random(1)
    rows = []
    for y in range(H):
        row = bytearray()
        for x in range(W):
            if y < 48:
                px = (38, 50, 72)  # title bar
            elif x < 280:
                px = (244, 246, 250)  # side panel
            elif 1240 <= x < 1860 and 180 <= y < 620:
                # a photo-like picture: smooth colour with grain
                g = rnd.randrange(12)
                px = ((x * 3 + g) % 256, (y * 2 + g) % 256, ((x + y) + g) % 256)
            else:
                px = (255, 255, 255)
            row += bytes(px)
        rows.append(row)
    # Lines of text: glyph-sized marks in dark grey on the panels and the page.
    for top in range(70, H - 30, 26):
        for left, right in ((20, 260), (320, 1200)):
            x = left
            while x < right - 12:
                word = rnd.randrange(3, 9)
                for _ in range(word):
                    gw = rnd.randrange(5, 9)
                    shade = rnd.randrange(30, 120)
                    ink = bytes((shade, shade, shade + 10))
                    for gy in range(top, top + 13):
                        for gx in range(x, min(x + gw, right)):
                            if rnd.random() < 0.5:
                                rows[gy][gx * 3:gx * 3 + 3] = ink
                    x += gw + 1
                x += 7
    raw = b"".join(b"\x00" + bytes(r) for r in rows)

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1])
