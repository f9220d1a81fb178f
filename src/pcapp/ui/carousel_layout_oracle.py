#!/usr/bin/env python3
"""The carousel's slot layout, computed independently for its tests.

    carousel_layout_oracle.py M S SPACING OVERHANG SIDE_OPACITY SIDE_COUNT POSITION DELETE_PROGRESS

prints one line per slot, left to right: x size opacity transition
"""

import math
import sys


def clamp01(v):
    return min(1.0, max(0.0, v))


def layout(M, S, sp, ov, so, n, p, dp, deleting=False, slides_next=False):
    d = M - S
    oS = ov * S
    a = abs(p)
    D = clamp01(a / (1 - ov)) if ov < 1 else (1.0 if a > 0 else 0.0)
    E = clamp01((1 + ov) * a - ov)
    grow = d * E
    offset = ((M + S) * 0.5 + sp) * p
    t = math.trunc
    slots = {}

    size = (M - d * D) * dp
    opacity = dp if dp < 1 else 1 - (1 - so) * a
    transition = 0.0 if a > 0.5 else clamp01(4 * (dp - a) - 3)
    slots[0] = (0 if deleting else t(offset - p * oS), size, opacity, transition)

    if p < 0:
        x = t((M - d * a) * 0.5 + offset + t(S + d * a) * 0.5 + sp - (p + 1) * oS)
        slots[1] = (x, t(S + grow), so + (1 - so) * a, clamp01(4 * a - 3) if p < -0.75 else 0.0)
    else:
        if deleting and not slides_next:
            x = t(M * 0.5 + S * 0.5 + sp - oS)
        else:
            x = t((M - d * a) * 0.5 + offset + S * 0.5 + sp - oS)
        slots[1] = (x, S, so, 0.0)

    if p > 0:
        x = t(offset - (M - d * a) * 0.5 - (t(S + d * a) * 0.5 + sp) + (1 - p) * oS)
        slots[-1] = (x, t(S + grow), so + (1 - so) * p, clamp01(4 * p - 3) if p > 0.75 else 0.0)
    else:
        if deleting and slides_next:
            x = t(oS - (S * 0.5 + sp + M * 0.5))
        else:
            x = t(offset - (M - d * a) * 0.5 - (S * 0.5 + sp) + oS)
        slots[-1] = (x, S, so, 0.0)

    for i in range(1, n):
        right = t(slots[1][0] + (p * oS + d * a * 0.5 if p < 0 else 0)) + i * (sp + S)
        left = t(slots[-1][0] - (d * a * 0.5 - p * oS if p > 0 else 0)) - i * (sp + S)
        slots[1 + i] = (right, S, so, 0.0)
        slots[-1 - i] = (left, S, so, 0.0)
    return [slots[k] for k in range(-n, n + 1)]


def main():
    M, S, sp = (int(v) for v in sys.argv[1:4])
    ov, so = float(sys.argv[4]), float(sys.argv[5])
    n = int(sys.argv[6])
    p, dp = float(sys.argv[7]), float(sys.argv[8])
    for x, size, opacity, transition in layout(M, S, sp, ov, so, n, p, dp):
        print("%d %.6f %.6f %.6f" % (x, size, opacity, transition))


if __name__ == "__main__":
    main()
