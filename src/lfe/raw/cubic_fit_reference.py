"""The least-squares cubic of a geometry table, in double precision, as the oracle of the table's
polynomial smoothing: reads N x N cells of (dx, dy) float32 (little-endian, rows top to bottom),
fits x^3, x^2 y, x y^2, y^3, x^2, x y, y^2, x, y, 1 of the column index x and row index y to each
channel with numpy's lstsq, and writes the fitted values as float64 in the same layout."""

import sys

import numpy as np


def main(source, n, target):
    n = int(n)
    cells = np.fromfile(source, dtype="<f4").astype(np.float64).reshape(n, n, 2)
    y, x = np.mgrid[0:n, 0:n].astype(np.float64)
    x, y = x.ravel(), y.ravel()
    design = np.stack([x ** 3, x * x * y, x * y * y, y ** 3, x * x, x * y, y * y, x, y, np.ones_like(x)], axis=1)
    fitted = np.empty((n * n, 2))
    for channel in range(2):
        coefficients, *_ = np.linalg.lstsq(design, cells[:, :, channel].ravel(), rcond=None)
        fitted[:, channel] = design @ coefficients
    fitted.astype("<f8").tofile(target)


if __name__ == "__main__":
    main(*sys.argv[1:])
