"""The X screen of a test display as pixels: a screenshot taken with xwd,
saved as PNG for the artifacts, and the few questions the desktop tests ask
of it (how many colours a part of the screen holds)."""
import struct
import subprocess
import zlib


class Shot:
    def __init__(self, width, height, rows):
        self.width, self.height, self.rows = width, height, rows  # rows: bytes, RGB

    def colours(self, x, y, w, h):
        """The number of distinct colours in a rectangle (clipped to the screen)."""
        seen = set()
        x0, y0 = max(0, x), max(0, y)
        x1, y1 = min(self.width, x + w), min(self.height, y + h)
        for row in self.rows[y0:y1]:
            line = row[x0 * 3:x1 * 3]
            for i in range(0, len(line), 3):
                seen.add(line[i:i + 3])
        return len(seen)

    def save_png(self, path):
        raw = b"".join(b"\x00" + r for r in self.rows)

        def chunk(kind, data):
            c = kind + data
            return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)

        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
            f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)))
            f.write(chunk(b"IDAT", zlib.compress(raw, 6)))
            f.write(chunk(b"IEND", b""))


def take(display):
    """The whole screen of `display` (Xvfb's 24-bit TrueColor, ZPixmap)."""
    data = subprocess.run(["xwd", "-root", "-silent", "-display", display],
                          check=True, capture_output=True).stdout
    header = struct.unpack(">25I", data[:100])
    header_size, _, _, depth, width, height = header[:6]
    byte_order, bits_per_pixel, bytes_per_line, ncolors = header[7], header[11], header[12], header[19]
    step = bits_per_pixel // 8
    if step not in (3, 4):
        raise RuntimeError(f"xwd: {bits_per_pixel} bits per pixel (depth {depth}) is not true colour")
    pixels = data[header_size + ncolors * 12:]
    # Where red, green and blue lie in a pixel's bytes as xwd wrote them.
    order = (2, 1, 0) if byte_order == 0 else (step - 3, step - 2, step - 1)
    rows = []
    for y in range(height):
        line = pixels[y * bytes_per_line:y * bytes_per_line + width * step]
        out = bytearray(width * 3)
        for c in range(3):
            out[c::3] = line[order[c]::step]
        rows.append(bytes(out))
    return Shot(width, height, rows)
