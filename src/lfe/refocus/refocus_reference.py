"""Reference answers of the refocus tests, from the synthetic test camera's own disk-centre formula
(not the engine's geometry), in double precision.

    refocus_reference.py splat STEM LAMBDA OUT_W OUT_H MODE OUT.f32
        MODE bilinear, nearest or tent:WIDTH. Projects the light field whose pixel (x, y) holds
        pattern_pixel(x, y) (zero where STEM.edges.u8 is 1) through an all-ones aperture at LAMBDA
        into an OUT_W x OUT_H image of four float32 channels, rows top to bottom.
    refocus_reference.py centroid U0 V0 U1 V1 CX CY R OUT.f32
        The weight centroid (sum w u / sum w, sum w v / sum w) of the disc of radius R at (CX, CY),
        sampled on the 0.02 grid from (U0, V0) while u <= U1, v <= V1; (0, 0) for no weight.
    refocus_reference.py spline X1,Y1,X2,Y2,... T1,T2,... OUT.f32
        scipy's natural cubic spline through the points (sorted by x) at the positions T.
    refocus_reference.py chart IN.f32 WIDTH HEIGHT OUT.f32
        The test-chart stretch of a four-channel float32 image: grey from its green channel.
"""

import json
import math
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "testdata", "testcamera"))

import testcamera as tc  # noqa: E402


def pattern_pixel(x, y):
    """The test light field's pixel (r, g, b, weight) at integer arrays x, y, as float32."""
    f = np.float32
    r = ((x * 7 + y * 3) % 11).astype(f) / f(10) + f(0.1)
    g = ((x * 5 + y * 11) % 13).astype(f) / f(12) + f(0.1)
    b = ((x + y * 2) % 7).astype(f) / f(6) + f(0.1)
    w = f(0.5) + ((x * 3 + y) % 5).astype(f) / f(8)
    return np.stack([r, g, b, w], axis=-1).astype(np.float64)


def camera_of(truth):
    fields = dict(truth["camera"])
    for key, value in fields.items():
        if isinstance(value, list):
            fields[key] = tuple(tuple(v) if isinstance(v, list) else v for v in value)
    return tc.Camera(**fields)


def splat(stem, lam, out_w, out_h, mode, out_path):
    with open(stem + ".truth.json") as f:
        truth = json.load(f)
    camera = camera_of(truth)
    lattice = tc.Lattice.of(camera)
    w, h = camera.width, camera.height
    if abs(lattice.rotation) > 0.0:
        raise SystemExit("the reference splat needs an unrotated lattice")
    cells = np.fromfile(stem + ".cells.i32", dtype="<i4").reshape(h, w, 2)
    edges = np.fromfile(stem + ".edges.u8", dtype=np.uint8).reshape(h, w)
    yy, xx = np.mgrid[0:h, 0:w]
    c = pattern_pixel(xx, yy)
    c[edges == 1] = 0.0
    cx, cy = lattice.center(cells[..., 0], cells[..., 1])
    u = (xx + 0.5 - cx) / lattice.pitch_w
    v = (yy + 0.5 - cy) / lattice.pitch_h
    # Landing in output pixels: the disk centre scaled to the output, less lambda times the
    # offset scaled by the refocusing-equation ratios (pitch / sensor size).
    X = (cx - lam * u * lattice.pitch_w) * out_w / w
    Y = (cy - lam * v * lattice.pitch_h) * out_h / h
    out = np.zeros((out_h, out_w, 4))
    X, Y, c = X.ravel(), Y.ravel(), c.reshape(-1, 4)
    if mode == "nearest":
        ix, iy = np.floor(X).astype(int), np.floor(Y).astype(int)
        ok = (ix >= 0) & (ix < out_w) & (iy >= 0) & (iy < out_h)
        np.add.at(out, (iy[ok], ix[ok]), c[ok])
    elif mode == "bilinear":
        gx, gy = X - 0.5, Y - 0.5
        x0, y0 = np.floor(gx).astype(int), np.floor(gy).astype(int)
        fx, fy = gx - x0, gy - y0
        for dx, dy, wt in ((0, 0, (1 - fx) * (1 - fy)), (1, 0, fx * (1 - fy)), (0, 1, (1 - fx) * fy),
                           (1, 1, fx * fy)):
            px, py = x0 + dx, y0 + dy
            ok = (px >= 0) & (px < out_w) & (py >= 0) & (py < out_h)
            np.add.at(out, (py[ok], px[ok]), c[ok] * wt[ok, None])
    elif mode.startswith("tent:"):
        width = float(mode[5:])
        half = width / 2
        s0, s1 = math.ceil(-half), math.floor(half) + 1

        def tent(t):
            return np.where(np.abs(t) <= half, 1 - np.abs(t) / half, 0.0)

        gx, gy = X - 0.5, Y - 0.5
        # The engine's span: trunc(max(X' + s0, 0)) up to trunc(min(X' + s1, size)), exclusive.
        i0 = np.trunc(np.maximum(gx + s0, 0)).astype(int)
        i1 = np.trunc(np.minimum(gx + s1, out_w)).astype(int)
        j0 = np.trunc(np.maximum(gy + s0, 0)).astype(int)
        j1 = np.trunc(np.minimum(gy + s1, out_h)).astype(int)
        live = (gx + s1 > 0) & (gx + s0 < out_w) & (gy + s1 > 0) & (gy + s0 < out_h)
        for di in range(s1 - s0 + 1):
            for dj in range(s1 - s0 + 1):
                i, j = i0 + di, j0 + dj
                ok = live & (i < i1) & (j < j1)
                wt = tent(i - gx) * tent(j - gy)
                np.add.at(out, (j[ok], i[ok]), c[ok] * wt[ok, None])
    else:
        raise SystemExit("unknown mode " + mode)
    out.astype("<f4").tofile(out_path)


def centroid(u0, v0, u1, v1, cx, cy, r, out_path):
    sw = swu = swv = 0.0
    v = v0
    while v <= v1:
        u = u0
        while u <= u1:
            wt = 1.0 if (u - cx) ** 2 + (v - cy) ** 2 < r * r else 0.0
            sw += wt
            swu += wt * u
            swv += wt * v
            u = np.float32(u + np.float32(0.02))
        v = np.float32(v + np.float32(0.02))
    result = (swu / sw, swv / sw) if sw != 0 else (0.0, 0.0)
    np.asarray(result, dtype="<f4").tofile(out_path)


def spline(points, positions, out_path):
    from scipy.interpolate import CubicSpline
    p = np.asarray([float(v) for v in points.split(",")]).reshape(-1, 2)
    p = p[np.argsort(p[:, 0], kind="stable")]
    t = np.asarray([float(v) for v in positions.split(",")])
    CubicSpline(p[:, 0], p[:, 1], bc_type="natural")(t).astype("<f4").tofile(out_path)


def chart(in_path, width, height, out_path):
    img = np.fromfile(in_path, dtype="<f4").reshape(height, width, 4)
    g = img[..., 1].astype(np.float32)
    with np.errstate(invalid="ignore", over="ignore"):
        b = (g + np.float32(1)) * np.float32(1000)
    idx = np.where(np.isnan(b) | (b < 0), 0, np.where(b >= 2999, 2999, np.nan_to_num(b, posinf=2999)))
    bins = np.bincount(np.trunc(idx).astype(int).ravel(), minlength=3000)[:3000].astype(np.int64)
    for i in range(3000):
        lo, hi = max(i - 5, 0), min(i + 5, 2999)
        bins[i] = bins[lo:hi + 1].sum() // (hi - lo + 1)
    half = int(width * height * 0.5)
    total, k = bins[0], 1
    while k < 3000 and total < half:
        total += bins[k]
        k += 1
    m = k
    dark = bright = -1
    for i in range(1, 2999):
        if bins[i - 1] <= bins[i] >= bins[i + 1]:
            if i < m and (dark < 0 or bins[i] > bins[dark]):
                dark = i
            if i > m and (bright < 0 or bins[i] > bins[bright]):
                bright = i
    lo = np.float32(dark) * np.float32(0.001) - np.float32(1)
    hi = np.float32(bright) * np.float32(0.001) - np.float32(1)
    with np.errstate(invalid="ignore", over="ignore", divide="ignore"):
        v = (g - lo) / (hi - lo) * np.float32(0.7) + np.float32(0.1)
        vmin, vmax = np.nanmin(np.append(v.ravel(), np.float32(1000))), np.nanmax(np.append(v.ravel(), np.float32(-1000)))
        if vmin < 0.01 or vmax > 0.99:
            low, high = max(vmin, np.float32(0.01)), min(vmax, np.float32(0.99))
            v = (v - vmin) / (vmax - vmin) * (high - low) + low
    out = np.zeros((height, width, 4), dtype=np.float32)
    out[..., 0] = out[..., 1] = out[..., 2] = v
    out.astype("<f4").tofile(out_path)


def main(argv):
    if argv[0] == "splat":
        splat(argv[1], float(argv[2]), int(argv[3]), int(argv[4]), argv[5], argv[6])
    elif argv[0] == "spline":
        spline(argv[1], argv[2], argv[3])
    elif argv[0] == "chart":
        chart(argv[1], int(argv[2]), int(argv[3]), argv[4])
    elif argv[0] == "centroid":
        centroid(*(np.float32(a) for a in argv[1:8]), argv[8])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
