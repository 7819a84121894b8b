#!/usr/bin/env python3
"""Draws the setup dialog's artwork: the picture of the left band (picture.png, a pinpad on a
blue field with the maker's name) and the program icon (icon-16.png, icon-32.png). The PNG
files are kept in the repository; run this again only to change the artwork."""
import struct
import zlib
from pathlib import Path

SUPER = 4  # samples per pixel edge, for smooth edges


class Canvas:
    def __init__(self, width, height, background):
        self.w, self.h = width * SUPER, height * SUPER
        self.width, self.height = width, height
        self.px = [list(background) for _ in range(self.w * self.h)]

    def blend(self, x, y, colour):
        if 0 <= x < self.w and 0 <= y < self.h:
            r, g, b, a = colour
            dst = self.px[y * self.w + x]
            k = a / 255.0
            for i, c in enumerate((r, g, b)):
                dst[i] = round(dst[i] * (1 - k) + c * k)
            dst[3] = max(dst[3], a)

    def rounded_rect(self, x0, y0, x1, y1, radius, colour):
        x0, y0, x1, y1, radius = (round(v * SUPER) for v in (x0, y0, x1, y1, radius))
        for y in range(y0, y1):
            for x in range(x0, x1):
                dx = max(x0 + radius - x, 0, x - (x1 - radius - 1))
                dy = max(y0 + radius - y, 0, y - (y1 - radius - 1))
                if dx * dx + dy * dy <= radius * radius:
                    self.blend(x, y, colour)

    def circle(self, cx, cy, radius, colour):
        cx, cy, radius = cx * SUPER, cy * SUPER, radius * SUPER
        for y in range(int(cy - radius), int(cy + radius) + 1):
            for x in range(int(cx - radius), int(cx + radius) + 1):
                if (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius:
                    self.blend(x, y, colour)

    def vertical_gradient(self, top, bottom):
        for y in range(self.h):
            t = y / max(1, self.h - 1)
            colour = tuple(round(a + (b - a) * t) for a, b in zip(top, bottom)) + (255,)
            for x in range(self.w):
                self.px[y * self.w + x] = list(colour)

    def text(self, x, y, message, scale, colour):
        """A 5x7 pixel font for the few capitals the artwork needs."""
        for i, ch in enumerate(message):
            rows = FONT.get(ch)
            if rows is None:
                continue
            for row, bits in enumerate(rows):
                for col in range(5):
                    if bits & (1 << (4 - col)):
                        left = x + (i * 6 + col) * scale
                        top = y + row * scale
                        self.rounded_rect(left, top, left + scale, top + scale, 0, colour)

    def png(self, path):
        rows = []
        for y in range(self.height):
            row = bytearray([0])
            for x in range(self.width):
                acc = [0, 0, 0, 0]
                for sy in range(SUPER):
                    for sx in range(SUPER):
                        p = self.px[(y * SUPER + sy) * self.w + x * SUPER + sx]
                        for i in range(4):
                            acc[i] += p[i]
                row += bytes(round(v / (SUPER * SUPER)) for v in acc)
            rows.append(bytes(row))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0)
        data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
        data += chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")
        Path(path).write_bytes(data)


FONT = {
    "B": [0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E],
    "R": [0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11],
    "E": [0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F],
    "N": [0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11],
    "M": [0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11],
    "O": [0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E],
    "F": [0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10],
    "T": [0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04],
    "P": [0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10],
    "U": [0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E],
    "S": [0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E],
}

BODY = (46, 52, 64, 255)
SCREEN = (170, 215, 190, 255)
KEY = (222, 226, 232, 255)
GREEN = (60, 170, 90, 255)
YELLOW = (235, 190, 50, 255)
RED = (210, 70, 60, 255)
WHITE = (255, 255, 255, 255)


def pinpad(c, x, y, w, h):
    """A handheld terminal: body, screen, card slot, 4x3 keys and the three function keys."""
    c.rounded_rect(x, y, x + w, y + h, w * 0.12, BODY)
    c.rounded_rect(x + w * 0.12, y + h * 0.08, x + w * 0.88, y + h * 0.30, w * 0.04, SCREEN)
    key_w, key_h = w * 0.2, h * 0.075
    for row in range(4):
        for col in range(3):
            kx = x + w * 0.14 + col * w * 0.26
            ky = y + h * 0.38 + row * h * 0.105
            c.rounded_rect(kx, ky, kx + key_w, ky + key_h, key_h * 0.3, KEY)
    for col, colour in enumerate((RED, YELLOW, GREEN)):
        kx = x + w * 0.14 + col * w * 0.26
        ky = y + h * 0.82
        c.rounded_rect(kx, ky, kx + key_w, ky + key_h, key_h * 0.3, colour)


def picture(path):
    c = Canvas(112, 250, (255, 255, 255, 255))
    c.vertical_gradient((28, 86, 160), (12, 40, 92))
    c.circle(96, 30, 44, (255, 255, 255, 28))
    c.circle(14, 220, 60, (255, 255, 255, 20))
    pinpad(c, 26, 40, 60, 110)
    c.rounded_rect(20, 162, 92, 164, 0, (255, 255, 255, 120))
    c.text(20, 176, "BRENMOOR", 1.5, WHITE)
    c.text(29, 196, "EFTPOS", 1.5, (200, 220, 255, 255))
    c.text(34, 212, "SETUP", 1.5, (200, 220, 255, 255))
    c.png(path)


def icon(path, size):
    c = Canvas(size, size, (0, 0, 0, 0))
    s = size / 32
    c.rounded_rect(1 * s, 1 * s, 31 * s, 31 * s, 6 * s, (28, 86, 160, 255))
    pinpad(c, 8 * s, 4 * s, 16 * s, 25 * s)
    c.png(path)


if __name__ == "__main__":
    here = Path(__file__).resolve().parent
    picture(here / "picture.png")
    icon(here / "icon-32.png", 32)
    icon(here / "icon-16.png", 16)
