#!/usr/bin/env python3
"""The frames the player should draw, composed with NumPy from the rules of
its drawing alone, for the renderer's pixel tests.

    player_oracle.py FOLDER

FOLDER/case.json describes the frame; the images it names are raw RGBA bytes,
premultiplied, rows without padding. Writes FOLDER/expected.rgba and
FOLDER/mask.u8: 1 where a pixel is fixed, 0 where an edge of something drawn
lies within half a device pixel of its centre (either answer is right).

Case kinds (W, H the target in logical pixels, "ratio" device pixels per
logical pixel; the frame starts opaque black):
  layers   "groups", each a layer of "images" drawn over the whole target
           in order at their "weights", then put over the frame at the
           group's "opacity"; with "scale" ("panX", "panY", "overscan",
           "turns") under the picture's transform, "smooth" interpolating.
  overlay  "image" (w x h pixels) placed by Qt "alignment" flags with offsets
           "x", "y" in normalised coordinates: width w / W * 2 / ratio, left
           x / W - 1 (left), right 1 - x / W (right), centred (centre); the
           same vertically with y and H; turned by -"rotation" degrees about
           the target's centre; drawn at "opacity", nearest neighbour.
  turns    "image" over the whole target, turned by -90 x "turns" degrees
           about its centre (the picture turns counter-clockwise).
  sprite   frame f of a vertical strip of square frames ("image", frames of
           its width): f = floor(p x 21) clamped to the last frame for the
           progress ring ("progress"), or "frame" for the spinner; flush in
           the bottom-right corner, one device pixel per sheet pixel.
"""

import json
import math
import os
import sys

import numpy as np


def load(folder, name, width, height):
    data = np.fromfile(os.path.join(folder, name), dtype=np.uint8)
    return data.reshape(height, width, 4).astype(np.float64)


def rotation_about(cx, cy, degrees):
    """The screen rotation by `degrees` (clockwise positive, y down) about (cx, cy)."""
    a = math.radians(degrees)
    c, s = math.cos(a), math.sin(a)
    return np.array([[c, -s, cx - c * cx + s * cy],
                     [s, c, cy - s * cx - c * cy],
                     [0, 0, 1]])


class Op:
    """An image drawn into rect (left, top, right, bottom) under `transform`,
    sampled at the nearest texel or, when smooth, interpolated linearly
    between texel centres (the edge texels repeated)."""

    def __init__(self, image, rect, opacity, transform=None, smooth=False):
        self.image = image
        self.rect = rect
        self.opacity = opacity
        self.smooth = smooth
        self.inverse = np.linalg.inv(transform if transform is not None else np.eye(3))

    def sample(self, xs, ys):
        """The colours drawn at (xs, ys), and what must not change within half
        a pixel for a pixel to be pinned down: the colour of a nearest-texel
        draw, the coverage of a smooth one."""
        ux = self.inverse[0, 0] * xs + self.inverse[0, 1] * ys + self.inverse[0, 2]
        uy = self.inverse[1, 0] * xs + self.inverse[1, 1] * ys + self.inverse[1, 2]
        left, top, right, bottom = self.rect
        h, w = self.image.shape[:2]
        sx = (ux - left) / (right - left) * w
        sy = (uy - top) / (bottom - top) * h
        inside = (sx >= 0) & (sx < w) & (sy >= 0) & (sy < h)
        if not self.smooth:
            ix = np.clip(np.floor(sx).astype(int), 0, w - 1)
            iy = np.clip(np.floor(sy).astype(int), 0, h - 1)
            colour = self.image[iy, ix] * inside[..., None]
            return colour, colour
        x, y = sx - 0.5, sy - 0.5
        x0, y0 = np.floor(x), np.floor(y)
        fx, fy = (x - x0)[..., None], (y - y0)[..., None]
        x0 = x0.astype(int)
        y0 = y0.astype(int)
        xa, xb = np.clip(x0, 0, w - 1), np.clip(x0 + 1, 0, w - 1)
        ya, yb = np.clip(y0, 0, h - 1), np.clip(y0 + 1, 0, h - 1)
        img = self.image
        top_row = img[ya, xa] * (1 - fx) + img[ya, xb] * fx
        bottom_row = img[yb, xa] * (1 - fx) + img[yb, xb] * fx
        colour = (top_row * (1 - fy) + bottom_row * fy) * inside[..., None]
        return colour, inside[..., None].astype(np.float64)


def over(out, colour, opacity):
    return colour * opacity + out * (1 - colour[..., 3:4] / 255.0 * opacity)


def compose(groups, width, height, ratio, dx=0.0, dy=0.0):
    """Each group is (ops, group opacity): drawn into a clear layer, then over
    the frame. Returns the frame and the pinning signatures of the ops."""
    j, i = np.mgrid[0:height, 0:width].astype(np.float64)
    xs = (i + 0.5 + dx) / ratio
    ys = (j + 0.5 + dy) / ratio
    out = np.zeros((height, width, 4))
    out[..., 3] = 255
    signatures = []
    for ops, opacity in groups:
        layer = np.zeros((height, width, 4))
        for op in ops:
            colour, signature = op.sample(xs, ys)
            signatures.append(signature)
            layer = over(layer, colour, op.opacity)
        out = over(out, layer, opacity)
    return out, signatures


def view_transform(case, W, H):
    """The picture's transform: the quarter turns about the centre (the
    picture turning counter-clockwise), then the zoom s = scale x overscan
    (when the overscan is above 1, the pan shrinking to pan x (scale - 1) /
    (s - 1)), then the shift ((panX - (s - 1)) W / 2, (-panY - (s - 1)) H / 2)."""
    scale, pan_x, pan_y = case["scale"], case["panX"], case["panY"]
    overscan = case.get("overscan", 1)
    s = scale
    if overscan > 1:
        s = scale * overscan
        pan_x, pan_y = pan_x * (scale - 1) / (s - 1), pan_y * (scale - 1) / (s - 1)
    shift = np.array([[s, 0, (pan_x - (s - 1)) * W / 2], [0, s, (-pan_y - (s - 1)) * H / 2], [0, 0, 1]])
    return shift @ rotation_about(W / 2, H / 2, -90 * case.get("turns", 0))


def place(alignment, low, high, centre, offset, extent, size):
    """The overlay's two edges along one axis in normalised coordinates."""
    if alignment & low:
        start = offset / extent - 1
        return start, start + size
    if alignment & high:
        end = 1 - offset / extent
        return end - size, end
    if alignment & centre:
        return -size / 2, size / 2
    return 0.0, 0.0


def groups_for(case, folder):
    W, H, ratio = case["W"], case["H"], case["ratio"]
    width, height = round(W * ratio), round(H * ratio)
    full = (0, 0, W, H)
    kind = case["kind"]
    if kind == "layers":
        # The images may be of any one size ("w" x "h"), drawn over the target
        # under the picture's transform when the case gives one.
        transform = view_transform(case, W, H) if "scale" in case else None
        w, h = case.get("w", width), case.get("h", height)
        return [([Op(load(folder, name, w, h), full, weight, transform, case.get("smooth", False))
                  for name, weight in zip(group["images"], group["weights"])], group["opacity"])
                for group in case["groups"]]
    if kind == "turns":
        image = load(folder, case["image"], width, height)
        return [([Op(image, full, 1.0, rotation_about(W / 2, H / 2, -90 * case["turns"]))], 1.0)]
    if kind == "overlay":
        w, h = case["w"], case["h"]
        image = load(folder, case["image"], w, h)
        nw, nh = w / W * 2 / ratio, h / H * 2 / ratio
        left, right = place(case["alignment"], 0x1, 0x2, 0x4, case["x"], W, nw)
        top, bottom = place(case["alignment"], 0x20, 0x40, 0x80, case["y"], H, nh)
        rect = ((left + 1) * W / 2, (top + 1) * H / 2, (right + 1) * W / 2, (bottom + 1) * H / 2)
        transform = rotation_about(W / 2, H / 2, -case["rotation"]) if case["rotation"] > 0 else None
        return [([Op(image, rect, case["opacity"], transform)], 1.0)]
    if kind == "sprite":
        side = case["side"]
        frames = case["sheetHeight"] // side
        sheet = load(folder, case["image"], side, case["sheetHeight"])
        if "progress" in case:
            frame = min(math.floor(case["progress"] * 21), frames - 1)
        else:
            frame = case["frame"]
        image = sheet[frame * side:(frame + 1) * side]
        rect = (W - side / ratio, H - side / ratio, W, H)
        return [([Op(image, rect, 1.0)], 1.0)]
    raise ValueError("unknown case kind " + kind)


def main():
    folder = sys.argv[1]
    with open(os.path.join(folder, "case.json")) as f:
        case = json.load(f)
    groups = groups_for(case, folder)
    W, H, ratio = case["W"], case["H"], case["ratio"]
    width, height = round(W * ratio), round(H * ratio)
    expected, pinned = compose(groups, width, height, ratio)
    fixed = np.ones((height, width), dtype=bool)
    for dx, dy in ((-0.49, 0), (0.49, 0), (0, -0.49), (0, 0.49)):
        _, moved = compose(groups, width, height, ratio, dx, dy)
        for a, b in zip(pinned, moved):
            fixed &= np.all(np.abs(a - b) < 0.5, axis=2)
    np.clip(np.round(expected), 0, 255).astype(np.uint8).tofile(os.path.join(folder, "expected.rgba"))
    fixed.astype(np.uint8).tofile(os.path.join(folder, "mask.u8"))


if __name__ == "__main__":
    main()
