#!/usr/bin/env python3
"""The welcome tutorial's still image, from the tutorial scene's all-in-focus
raster (float32 height x width x 3, linear colours), as the player's
580 x 580 JPEG.

    make_tutorial_still.py AIF_F32 WIDTH HEIGHT OUTPUT_JPG
"""

import sys

import numpy as np
from PIL import Image

SIZE = 580


def main(argv):
    if len(argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    width, height = int(argv[2]), int(argv[3])
    linear = np.fromfile(argv[1], dtype="<f4")
    if linear.size != width * height * 3:
        print(f"{argv[1]}: expected {width} x {height} x 3 floats, found {linear.size}", file=sys.stderr)
        return 1
    linear = np.clip(linear.reshape(height, width, 3), 0.0, 1.0)
    encoded = np.round(255.0 * linear ** (1.0 / 2.2)).astype(np.uint8)
    still = Image.fromarray(encoded, "RGB").resize((SIZE, SIZE), Image.LANCZOS)
    still.save(argv[4], quality=90)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
