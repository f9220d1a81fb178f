"""The camera preview's conversion written again with numpy, as the oracle of
the application's: yuv_preview_oracle.py PREVIEW OUT reads the 32,768 bytes
of a 128 x 128 YUYV preview (rows of 256 bytes, Y0 U Y1 V) and writes
128 x 128 x 3 bytes (r, g, b per pixel, rows top to bottom).

Both colour differences are scaled by 0.1 in single precision and cut toward
zero; the rest is integer arithmetic with an arithmetic shift, each channel
clamped to 0..255."""

import sys

import numpy as np


def convert(data: bytes) -> np.ndarray:
    yuyv = np.frombuffer(data, dtype=np.uint8).reshape(128, 256).astype(np.int64)
    y = yuyv[:, 0::2]
    u_raw = np.repeat(yuyv[:, 1::4], 2, axis=1)
    v_raw = np.repeat(yuyv[:, 3::4], 2, axis=1)
    u = np.trunc((u_raw - 128).astype(np.float32) * np.float32(0.1)).astype(np.int64)
    v = np.trunc((v_raw - 128).astype(np.float32) * np.float32(0.1)).astype(np.int64)
    c = 298 * (y - 16)
    r = np.clip((c + 408 * v + 128) >> 8, 0, 255)
    g = np.clip((c - 100 * u - 210 * v + 128) >> 8, 0, 255)
    b = np.clip((c + 519 * u + 128) >> 8, 0, 255)
    return np.stack([r, g, b], axis=2).astype(np.uint8)


def main(argv):
    with open(argv[1], "rb") as f:
        data = f.read()
    with open(argv[2], "wb") as f:
        f.write(convert(data).tobytes())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
