"""Reference computations for the depth tests, written from the definitions with numpy and scipy.

    depth_reference.py message DIR LABELS GAMMA SLOPE TRUNCATION
        opposite.f32, belief.f32 -> message.f32 and minimum.txt: the O(L^2) minimum over all
        source labels of gamma belief - opposite plus the linear penalty, less its smallest
        value, capped at the truncation
    depth_reference.py median DIR WIDTH HEIGHT
        depth.f32 -> median.f32: scipy's 3 x 3 median of the interior, the border unchanged
    depth_reference.py chain DIR COUNT LABELS SLOPE TRUNCATION
        cost.f32 (COUNT x LABELS), weights.f32 (COUNT - 1), labels.i32 -> energies.txt: the
        Viterbi minimum of the chain's energy and the energy of the given labelling
    depth_reference.py datacost DIR WIDTH HEIGHT LABELS SCALE TRUNCATION SATURATION NOISE
        views.f32 (9 x HEIGHT x WIDTH x 4, the centre last), uv.f32 (9 x 2), lambdas.f32 ->
        cost.f32 (HEIGHT x WIDTH x LABELS): the matching cost of the eight outer views against
        the centre, with the saturated and the flat vectors zeroed

Files are raw little-endian float32 (or int32) arrays; all arithmetic is float32.
"""

import sys

import numpy as np
from scipy import ndimage

f32 = np.float32


def read(folder, name, dtype=np.float32):
    return np.fromfile(f"{folder}/{name}", dtype=dtype)


def message(folder, labels, gamma, slope, truncation):
    opposite = read(folder, "opposite.f32")
    belief = read(folder, "belief.f32")
    h = (f32(gamma) * belief - opposite).astype(np.float32)
    k = np.arange(labels)
    penalty = (np.abs(k[:, None] - k[None, :]).astype(np.float32) * f32(slope)).astype(np.float32)
    envelope = np.min(h[None, :] + penalty, axis=1)
    m = h.min()
    np.minimum(f32(truncation), envelope - m).astype(np.float32).tofile(f"{folder}/message.f32")
    with open(f"{folder}/minimum.txt", "w") as out:
        out.write(repr(float(m)))


def median(folder, width, height):
    depth = read(folder, "depth.f32").reshape(height, width)
    result = depth.copy()
    filtered = ndimage.median_filter(depth, size=3, mode="nearest")
    result[1:-1, 1:-1] = filtered[1:-1, 1:-1]
    result.tofile(f"{folder}/median.f32")


def pair_cost(a, b, slope, truncation, weight):
    return weight * min(slope * abs(a - b), slope * truncation)


def chain(folder, count, labels, slope, truncation):
    cost = read(folder, "cost.f32").reshape(count, labels).astype(np.float64)
    weights = read(folder, "weights.f32").astype(np.float64)
    given = read(folder, "labels.i32", np.int32)
    k = np.arange(labels)
    best = cost[0].copy()
    for i in range(1, count):
        s = slope * weights[i - 1]
        pairwise = np.minimum(s * np.abs(k[:, None] - k[None, :]), s * truncation)
        best = cost[i] + np.min(best[None, :] + pairwise, axis=1)
    energy = sum(cost[i, given[i]] for i in range(count))
    energy += sum(pair_cost(given[i], given[i + 1], slope, truncation, weights[i]) for i in range(count - 1))
    with open(f"{folder}/energies.txt", "w") as out:
        out.write(f"{best.min()!r} {energy!r}")


def datacost(folder, width, height, labels, scale, truncation, saturation, noise):
    views = read(folder, "views.f32").reshape(9, height, width, 4)
    uv = read(folder, "uv.f32").reshape(9, 2)
    lambdas = read(folder, "lambdas.f32")
    centre = views[8]
    ys, xs = np.mgrid[0:height, 0:width].astype(np.float32)
    cost = np.zeros((height, width, labels), np.float32)
    saturated = np.zeros((height, width), bool)
    for j, lam in enumerate(lambdas):
        total = np.zeros((height, width, 4), np.float32)
        summed = np.zeros((height, width), np.float32)
        for m in range(8):
            sx = xs + f32(lam * uv[m, 0])
            sy = ys + f32(lam * uv[m, 1])
            ix = np.clip(np.trunc(sx), 0, width - 1).astype(int)
            iy = np.clip(np.trunc(sy), 0, height - 1).astype(int)
            ix1 = np.minimum(ix + 1, width - 1)
            iy1 = np.minimum(iy + 1, height - 1)
            fx = (sx - ix.astype(np.float32))[..., None]
            fy = (sy - iy.astype(np.float32))[..., None]
            v = views[m]
            sample = (v[iy, ix] * (1 - fx) * (1 - fy) + v[iy, ix1] * fx * (1 - fy) + v[iy1, ix] * (1 - fx) * fy
                      + v[iy1, ix1] * fx * fy)
            total += sample
            d = np.abs(sample[..., :3] - centre[..., :3]).sum(axis=2)
            summed += np.minimum(d, f32(truncation))
        cost[:, :, j] = f32(scale) * summed
        saturated |= total[..., :3].max(axis=2) > f32(saturation)
    cost[saturated] = 0
    if noise > 0:
        flat = ~(cost.max(axis=2) - cost.min(axis=2) >= f32(noise))
        cost[flat] = 0
    cost.tofile(f"{folder}/cost.f32")


def main(argv):
    command, folder, numbers = argv[1], argv[2], [float(a) for a in argv[3:]]
    if command == "message":
        message(folder, int(numbers[0]), *numbers[1:])
    elif command == "median":
        median(folder, int(numbers[0]), int(numbers[1]))
    elif command == "chain":
        chain(folder, int(numbers[0]), int(numbers[1]), *numbers[2:])
    elif command == "datacost":
        datacost(folder, int(numbers[0]), int(numbers[1]), int(numbers[2]), *numbers[3:])
    else:
        raise SystemExit(f"unknown command {command}")


if __name__ == "__main__":
    main(sys.argv)
