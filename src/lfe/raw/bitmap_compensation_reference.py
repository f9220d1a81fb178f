"""The bitmap compensation of the calibration-database demodulation in numpy (float64), as the oracle
of its tables and corrected gains.

Reads a W x H picture and its gains (float32, little-endian, rows top to bottom) and the colour of
every pixel (uint8: 0 red, 1 green, 2 blue). Writes the three 30 x 30 tables (red, green, blue; rows
over the block brightness, columns over the relative modulation; two values per cell) and the
corrected gains, both float64.

Blocks of 8 x 8 pixels (whole blocks only; the pixels past the last whole block take the last
one) hold per colour the sum of its pixels, red and blue times 1/16, green times 1/32. The block
image is smoothed along rows and then columns with exp(-k^2 / (2 1.5^2)) at the integers k within
2.6 standard deviations, each output divided by the weights of the taps that fall inside. A pixel
of colour c, value o and gain b in a block of smoothed mean d adds, with bilinear weights, (1 / b,
o / d) to the four cells around (d 30, (1 / b) 8.571428), indices clamped to 0 .. 29; a pixel
whose 1 / b or o / d is not finite adds nothing and keeps its gain. Each cell is divided by
max(its second value, 1e-7); each gain is multiplied by the bilinear mix of its cells' first
values."""

import sys

import numpy as np

CELLS = 30


def smooth(blocks):
    sd = 1.5
    reach = int(np.floor(sd * 2.6))
    taps = np.arange(-reach, reach + 1)
    weights = np.exp(-(taps * taps) / (2.0 * sd * sd))

    def along(values, axis):
        n = values.shape[axis]
        out = np.zeros_like(values)
        total = np.zeros(n)
        moved = np.moveaxis(values, axis, 0)
        result = np.moveaxis(out, axis, 0)
        for k, w in zip(taps, weights):
            lo, hi = max(0, -k), min(n, n - k)
            result[lo:hi] += w * moved[lo + k:hi + k]
            total[lo:hi] += w
        shape = [1] * values.ndim
        shape[axis] = n
        return out / total.reshape(shape)

    return along(along(blocks, 1), 0)


def axis(v):
    whole = np.floor(v)
    fraction = v - whole
    lower = np.clip(whole, 0, CELLS - 1).astype(np.int64)
    upper = np.clip(whole + 1, 0, CELLS - 1).astype(np.int64)
    return lower, upper, fraction


def main(width, height, image_file, bitmap_file, colour_file, tables_file, corrected_file):
    width, height = int(width), int(height)
    image = np.fromfile(image_file, dtype="<f4").astype(np.float64).reshape(height, width)
    gain = np.fromfile(bitmap_file, dtype="<f4").astype(np.float64).reshape(height, width)
    colour = np.fromfile(colour_file, dtype=np.uint8).astype(np.int64).reshape(height, width)

    bw, bh = width // 8, height // 8
    blocks = np.zeros((bh, bw, 3))
    for c, scale in ((0, 1 / 16), (1, 1 / 32), (2, 1 / 16)):
        part = np.where(colour == c, image, 0.0)[:bh * 8, :bw * 8]
        blocks[:, :, c] = part.reshape(bh, 8, bw, 8).sum(axis=(1, 3)) * scale
    blocks = smooth(blocks)

    by = np.minimum(np.arange(height) // 8, bh - 1)[:, None]
    bx = np.minimum(np.arange(width) // 8, bw - 1)[None, :]
    d = blocks[by, bx, colour]
    with np.errstate(divide="ignore", invalid="ignore"):
        modulation = 1.0 / gain
        brightness = image / d
    valid = np.isfinite(modulation) & np.isfinite(brightness)
    modulation = np.where(valid, modulation, 0.0)
    brightness = np.where(valid, brightness, 0.0)

    a0, a1, fa = axis(d * 30.0)
    r0, r1, fr = axis(modulation * np.float64(np.float32(8.571428)))
    corners = ((a0, r0, (1 - fa) * (1 - fr)), (a1, r0, fa * (1 - fr)), (a0, r1, (1 - fa) * fr), (a1, r1, fa * fr))

    tables = np.zeros((3, CELLS, CELLS, 2))
    for rows, columns, weight in corners:
        index = (colour[valid], rows[valid], columns[valid])
        np.add.at(tables[..., 0], index, (weight * modulation)[valid])
        np.add.at(tables[..., 1], index, (weight * brightness)[valid])
    tables /= np.maximum(tables[..., 1:2], 1e-7)

    factor = np.zeros((height, width))
    for rows, columns, weight in corners:
        factor += weight * tables[colour, rows, columns, 0]
    corrected = np.where(valid, gain * factor, gain)

    tables.astype("<f8").tofile(tables_file)
    corrected.astype("<f8").tofile(corrected_file)


if __name__ == "__main__":
    main(*sys.argv[1:])
