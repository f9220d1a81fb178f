"""Geometry error table blobs written and read with Python's struct, independently of the engine.

    geometry_table_blobs.py write FOLDER   writes one blob per size of SIZES as W x H.bin
    geometry_table_blobs.py check FILE     exits 0 when FILE is a well-formed blob whose cells
                                           hold cell(x, y), and says what is wrong otherwise

Layout (little-endian): u32 magic 0xAF0880FA, u32 format version 2, u32 engine version 11 and 0,
u32 total size 28 + 8 W H, i32 W, i32 H, then H rows of W cells of two float32 (dx, dy).
"""

import os
import struct
import sys

MAGIC = 0xAF0880FA
HEADER = struct.Struct("<IIIIIii")
# Sizes written, the last one with four trailing bytes that readers must ignore.
SIZES = ((1, 1), (3, 2), (2, 5), (17, 9))


def cell(x, y):
    """Every cell tells its position: exact in float32."""
    return x + 0.25 * y + 0.5, -(x * 0.125) - y * 2.0


def blob(width, height):
    cells = b"".join(struct.pack("<ff", *cell(x, y)) for y in range(height) for x in range(width))
    return HEADER.pack(MAGIC, 2, 11, 0, HEADER.size + len(cells), width, height) + cells


def write(folder):
    os.makedirs(folder, exist_ok=True)
    for width, height in SIZES:
        data = blob(width, height)
        if (width, height) == SIZES[-1]:
            data += b"tail"
        with open(os.path.join(folder, f"{width}x{height}.bin"), "wb") as f:
            f.write(data)


def check(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < HEADER.size:
        return "shorter than the header"
    magic, version, major, minor, total, width, height = HEADER.unpack_from(data)
    if (magic, version, major, minor) != (MAGIC, 2, 11, 0):
        return f"header {magic:#x} {version} {major}.{minor}"
    if total != HEADER.size + 8 * width * height or len(data) != total:
        return f"total {total} for {width} x {height} in {len(data)} bytes"
    for y in range(height):
        for x in range(width):
            got = struct.unpack_from("<ff", data, HEADER.size + 8 * (y * width + x))
            if got != cell(x, y):
                return f"cell {x},{y} holds {got}"
    return None


def main(argv):
    if len(argv) == 3 and argv[1] == "write":
        write(argv[2])
        return 0
    if len(argv) == 3 and argv[1] == "check":
        problem = check(argv[2])
        if problem:
            print(f"{argv[2]}: {problem}", file=sys.stderr)
            return 1
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
