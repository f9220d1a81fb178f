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
           group's "opacity".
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
    """An image drawn into rect (left, top, right, bottom) under `transform`."""

    def __init__(self, image, rect, opacity, transform=None):
        self.image = image
        self.rect = rect
        self.opacity = opacity
        self.inverse = np.linalg.inv(transform if transform is not None else np.eye(3))

    def sample(self, xs, ys):
        ux = self.inverse[0, 0] * xs + self.inverse[0, 1] * ys + self.inverse[0, 2]
        uy = self.inverse[1, 0] * xs + self.inverse[1, 1] * ys + self.inverse[1, 2]
        left, top, right, bottom = self.rect
        h, w = self.image.shape[:2]
        sx = (ux - left) / (right - left) * w
        sy = (uy - top) / (bottom - top) * h
        inside = (sx >= 0) & (sx < w) & (sy >= 0) & (sy < h)
        ix = np.clip(np.floor(sx).astype(int), 0, w - 1)
        iy = np.clip(np.floor(sy).astype(int), 0, h - 1)
        return self.image[iy, ix] * inside[..., None]


def over(out, colour, opacity):
    return colour * opacity + out * (1 - colour[..., 3:4] / 255.0 * opacity)


def compose(groups, width, height, ratio, dx=0.0, dy=0.0):
    """Each group is (ops, group opacity): drawn into a clear layer, then over the frame."""
    j, i = np.mgrid[0:height, 0:width].astype(np.float64)
    xs = (i + 0.5 + dx) / ratio
    ys = (j + 0.5 + dy) / ratio
    out = np.zeros((height, width, 4))
    out[..., 3] = 255
    for ops, opacity in groups:
        layer = np.zeros((height, width, 4))
        for op in ops:
            layer = over(layer, op.sample(xs, ys), op.opacity)
        out = over(out, layer, opacity)
    return out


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
        return [([Op(load(folder, name, width, height), full, weight)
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
    expected = compose(groups, width, height, ratio)
    fixed = np.ones((height, width), dtype=bool)
    for dx, dy in ((-0.49, 0), (0.49, 0), (0, -0.49), (0, 0.49)):
        moved = compose(groups, width, height, ratio, dx, dy)
        fixed &= np.all(np.abs(moved - expected) < 0.5, axis=2)
    np.clip(np.round(expected), 0, 255).astype(np.uint8).tofile(os.path.join(folder, "expected.rgba"))
    fixed.astype(np.uint8).tofile(os.path.join(folder, "mask.u8"))


if __name__ == "__main__":
    main()
