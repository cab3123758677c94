#!/usr/bin/env python3
"""Draws the report dialog's 20x20 PNG icons (resources 107-115): a coloured square with a white
sign, written with zlib only.  Run from the repository root: python3 tools/make_report_icons.py"""
import struct
import zlib

SIZE = 20

# 5x7 bitmaps of the letters and signs, drawn scaled 2x, centred.
GLYPHS = {
    "D": ["1110.", "1..1.", "1...1", "1...1", "1...1", "1..1.", "1110."],
    "P": ["1111.", "1...1", "1...1", "1111.", "1....", "1....", "1...."],
    "R": ["1111.", "1...1", "1...1", "1111.", "1.1..", "1..1.", "1...1"],
    "M": ["1...1", "11.11", "1.1.1", "1.1.1", "1...1", "1...1", "1...1"],
    "G": [".111.", "1...1", "1....", "1.111", "1...1", "1...1", ".111."],
    "E": ["11111", "1....", "1....", "1111.", "1....", "1....", "11111"],
    "$": ["..1..", ".1111", "1.1..", ".111.", "..1.1", "1111.", "..1.."],
}


def blank(colour):
    return [[colour for _ in range(SIZE)] for _ in range(SIZE)]


def glyph(img, ch, x0, y0, scale):
    for y, row in enumerate(GLYPHS[ch]):
        for x, c in enumerate(row):
            if c == "1":
                for dy in range(scale):
                    for dx in range(scale):
                        px, py = x0 + x * scale + dx, y0 + y * scale + dy
                        if 0 <= px < SIZE and 0 <= py < SIZE:
                            img[py][px] = (255, 255, 255)


def letters(colour, text):
    img = blank(colour)
    if len(text) == 1:
        glyph(img, text, 5, 3, 2)
    else:  # two letters at scale 1 x 2 high
        for i, ch in enumerate(text):
            for y, row in enumerate(GLYPHS[ch]):
                for x, c in enumerate(row):
                    if c == "1":
                        for dy in range(2):
                            img[3 + y * 2 + dy][3 + i * 8 + x] = (255, 255, 255)
    return img


def cross(colour):
    img = blank(colour)
    for i in range(4, 16):
        for w in (0, 1):
            img[i][min(i + w, 19)] = (255, 255, 255)
            img[i][max(19 - i - w, 0)] = (255, 255, 255)
    return img


def check(colour):
    img = blank(colour)
    pts = [(4, 10), (5, 11), (6, 12), (7, 13), (8, 14), (9, 13), (10, 12), (11, 11), (12, 10),
           (13, 9), (14, 8), (15, 7), (16, 6)]
    for x, y in pts:
        for d in (0, 1):
            img[y + d][x] = (255, 255, 255)
    return img


def warning(colour):
    img = blank(colour)
    for y in range(3, 17):
        half = (y - 3) * 7 // 14
        for x in range(10 - half - 1, 10 + half + 1):
            img[y][x] = (255, 255, 255)
    for y in list(range(7, 12)) + [13, 14]:
        for x in (9, 10):
            img[y][x] = colour
    return img


def png(img):
    raw = b"".join(b"\x00" + bytes(v for px in row for v in px) for row in img)

    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


BLUE, RED, GREEN, YELLOW = (40, 90, 200), (200, 30, 30), (30, 150, 60), (230, 180, 0)
ICONS = {
    107: cross(RED),
    108: check(GREEN),
    109: warning(YELLOW),
    110: letters(BLUE, "D"),
    111: letters(BLUE, "GE"),
    112: letters(BLUE, "P"),
    113: letters(BLUE, "R"),
    114: letters((200, 0, 200), "$"),
    115: letters((140, 20, 20), "M"),
}

for number, img in ICONS.items():
    with open(f"resources/icon{number}.png", "wb") as f:
        f.write(png(img))
