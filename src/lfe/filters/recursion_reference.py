"""Reference for the recursive filters' tests: runs a recursion with
scipy.signal.lfilter forward and then backward along every row and then
every column of a float32 image, each run starting from the steady state of
its edge sample (the samples beyond the line repeat it).

Usage: recursion_reference.py B c1 c2 c3 width height input output
The recursion is y[n] = B x[n] + c1 y[n-1] + c2 y[n-2] + c3 y[n-3]; the
files hold width x height float32 values row by row.
"""
import sys

import numpy as np
from scipy.signal import lfilter, lfilter_zi


def main():
    B, c1, c2, c3 = (float(v) for v in sys.argv[1:5])
    width, height = int(sys.argv[5]), int(sys.argv[6])
    x = np.fromfile(sys.argv[7], dtype=np.float32).astype(np.float64).reshape(height, width)
    b = [B]
    a = [1.0, -c1, -c2, -c3]
    zi = lfilter_zi(b, a)

    def line(v):
        forward, _ = lfilter(b, a, v, zi=zi * v[0])
        backward, _ = lfilter(b, a, forward[::-1], zi=zi * forward[-1])
        return backward[::-1]

    rows = np.apply_along_axis(line, 1, x)
    out = np.apply_along_axis(line, 0, rows)
    out.astype(np.float32).tofile(sys.argv[8])


if __name__ == "__main__":
    main()
