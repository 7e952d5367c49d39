"""Material pictures for the demo merchant, drawn here: a card with a coloured band, grey bars where
text would be, an empty photo box and a large DEMO stamp. Nothing in them comes from a real
document or a real person."""

import struct
import zlib

# 5x7 capitals, one row of five bits per number.
GLYPHS = {
    "A": (14, 17, 17, 31, 17, 17, 17), "B": (30, 17, 17, 30, 17, 17, 30), "C": (14, 17, 16, 16, 16, 17, 14),
    "D": (30, 17, 17, 17, 17, 17, 30), "E": (31, 16, 16, 30, 16, 16, 31), "F": (31, 16, 16, 30, 16, 16, 16),
    "G": (14, 17, 16, 23, 17, 17, 15), "H": (17, 17, 17, 31, 17, 17, 17), "I": (14, 4, 4, 4, 4, 4, 14),
    "K": (17, 18, 20, 24, 20, 18, 17), "L": (16, 16, 16, 16, 16, 16, 31), "M": (17, 27, 21, 21, 17, 17, 17),
    "N": (17, 17, 25, 21, 19, 17, 17), "O": (14, 17, 17, 17, 17, 17, 14), "P": (30, 17, 17, 30, 16, 16, 16),
    "R": (30, 17, 17, 30, 20, 18, 17), "S": (15, 16, 16, 14, 1, 1, 30), "T": (31, 4, 4, 4, 4, 4, 4),
    "U": (17, 17, 17, 17, 17, 17, 14), "-": (0, 0, 0, 31, 0, 0, 0), " ": (0, 0, 0, 0, 0, 0, 0),
}

WHITE, PAPER, INK, BAR, STAMP = (255, 255, 255), (246, 244, 238), (70, 70, 70), (200, 200, 196), (205, 40, 40)


class Canvas:
    def __init__(self, width, height, colour):
        self.width, self.height = width, height
        self.pixels = bytearray(bytes(colour) * (width * height))

    def fill(self, x, y, width, height, colour):
        x0, y0 = max(0, x), max(0, y)
        x1, y1 = min(self.width, x + width), min(self.height, y + height)
        if x1 <= x0:
            return
        row = bytes(colour) * (x1 - x0)
        for line in range(y0, y1):
            start = (line * self.width + x0) * 3
            self.pixels[start:start + len(row)] = row

    def frame(self, x, y, width, height, thickness, colour):
        self.fill(x, y, width, thickness, colour)
        self.fill(x, y + height - thickness, width, thickness, colour)
        self.fill(x, y, thickness, height, colour)
        self.fill(x + width - thickness, y, thickness, height, colour)

    def text(self, x, y, text, scale, colour):
        """Draws text in the 5x7 capitals; returns the width it took."""
        for number, char in enumerate(text.upper()):
            rows = GLYPHS.get(char, GLYPHS[" "])
            left = x + number * 6 * scale
            for row, bits in enumerate(rows):
                for column in range(5):
                    if bits & (16 >> column):
                        self.fill(left + column * scale, y + row * scale, scale, scale, colour)
        return len(text) * 6 * scale - scale

    def png(self):
        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
        stride = self.width * 3
        raw = b"".join(b"\x00" + bytes(self.pixels[y * stride:(y + 1) * stride]) for y in range(self.height))
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def document(title, tint, width=480, height=300):
    """A sample document titled title (capitals, digits none) as PNG bytes."""
    canvas = Canvas(width, height, PAPER)
    canvas.frame(0, 0, width, height, 6, tint)
    canvas.fill(6, 6, width - 12, 44, tint)
    canvas.text(20, 17, title, 3, WHITE)
    # An empty photo box: the demo shows no faces.
    canvas.fill(24, 72, 110, 140, BAR)
    canvas.frame(24, 72, 110, 140, 3, tint)
    for line in range(6):
        canvas.fill(156, 78 + line * 22, 290 - (line % 3) * 50, 10, BAR)
    canvas.text(width - 24 - (4 * 6 * 9 - 9), height - 96, "DEMO", 9, STAMP)
    canvas.text(24, height - 30, "SAMPLE - NOT A REAL DOCUMENT", 2, INK)
    return canvas.png()


def fake_video():
    """A few kilobytes that start like an MP4 file; no player will show anything."""
    return b"\x00\x00\x00\x18ftypmp42\x00\x00\x00\x00mp42isom" + bytes(range(256)) * 16


TINTS = [(192, 57, 43), (41, 98, 180), (39, 140, 88), (142, 68, 173), (211, 120, 20), (20, 130, 140)]


def material(entry, number):
    """The bytes for one entry of merchant.json's "files"."""
    if entry["name"].endswith(".png"):
        return document(entry["title"], TINTS[number % len(TINTS)])
    return fake_video()
