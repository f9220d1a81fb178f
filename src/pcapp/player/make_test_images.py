#!/usr/bin/env python3
"""Writes the images the player loads from its resources, for its tests and
benchmark: the three crosshair squares (60, 100 and 160 pixels, hollow, each
in a colour of its own), the 20-frame busy spinner and the 21-frame progress
ring (50-pixel frames, each frame one flat colour that tells which it is), and
the perspective demonstration's graphic (120 x 80, its top-left corner marked).

    make_test_images.py OUTPUT_FOLDER
"""

import os
import struct
import sys
import zlib


def png(path, width, height, pixel):
    """An RGBA PNG whose pixel (x, y) is pixel(x, y) -> (r, g, b, a)."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", header))
        out.write(chunk(b"IDAT", zlib.compress(bytes(rows), 9)))
        out.write(chunk(b"IEND", b""))


def square_outline(size, colour, thickness=4):
    def pixel(x, y):
        edge = min(x, y, size - 1 - x, size - 1 - y) < thickness
        return colour + (255,) if edge else (0, 0, 0, 0)
    return pixel


def busy_colour(frame):
    return (12 * frame + 5, 100, 200 - 9 * frame, 255)


def progress_colour(frame):
    return (200 - 9 * frame, 12 * frame + 5, 50, 255)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, size, colour in (("inner", 60, (255, 0, 0)), ("middle", 100, (0, 255, 0)),
                               ("outer", 160, (0, 0, 255))):
        png(os.path.join(folder, "refocus_crosshair_%s_square.png" % name), size, size,
            square_outline(size, colour))
    png(os.path.join(folder, "waiting_spinner_50x1000.png"), 50, 1000, lambda x, y: busy_colour(y // 50))
    png(os.path.join(folder, "progress_spinner_50x1000.png"), 50, 1050, lambda x, y: progress_colour(y // 50))
    png(os.path.join(folder, "parallaxFTU_parallax_graphic.png"), 120, 80,
        lambda x, y: (255, 255, 255, 255) if x < 10 and y < 10 else (255, 128, 0, 255))


if __name__ == "__main__":
    main()
