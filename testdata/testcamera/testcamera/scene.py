"""What the camera looks at: fronto-parallel textured planes at given refocus depths (lambdas).

A ray is a sensor pixel at offset d (pixels) from the centre c of its disk; it meets the plane of
depth lambda at the scene position c - lambda * d, in sensor pixel coordinates, so refocusing at
lambda brings that plane into focus. Planes are opaque where their shape covers the scene position;
the smallest lambda is in front, and the last (deepest) plane should cover everything so that every
ray meets one.
"""

import math
from dataclasses import dataclass, field
from typing import List, Optional, Sequence

import numpy as np

from .camera import check
from .seeds import generator


@dataclass(frozen=True)
class Full:
    """Covers the whole scene."""

    def covers(self, x, y, width, height):
        return np.ones(np.shape(x), dtype=bool)

    def describe(self):
        return {"shape": "full"}


@dataclass(frozen=True)
class Disc:
    """Centre as fractions of the sensor width and height, radius as a fraction of the smaller side."""

    cx: float
    cy: float
    r: float

    def covers(self, x, y, width, height):
        rr = self.r * min(width, height)
        return (x - self.cx * width) ** 2 + (y - self.cy * height) ** 2 < rr * rr

    def describe(self):
        return {"shape": "disc", "cx": self.cx, "cy": self.cy, "r": self.r}


@dataclass(frozen=True)
class Rect:
    """Corners as fractions of the sensor width and height; [x0, x1) x [y0, y1)."""

    x0: float
    y0: float
    x1: float
    y1: float

    def covers(self, x, y, width, height):
        return ((x >= self.x0 * width) & (x < self.x1 * width)
                & (y >= self.y0 * height) & (y < self.y1 * height))

    def describe(self):
        return {"shape": "rect", "x0": self.x0, "y0": self.y0, "x1": self.x1, "y1": self.y1}


def parse_shape(text: str):
    """"full", "disc:cx,cy,r" or "rect:x0,y0,x1,y1" (fractions of the sensor size)."""
    name, _, args = text.partition(":")
    values = [float(a) for a in args.split(",")] if args else []
    if name == "full" and not values:
        return Full()
    if name == "disc" and len(values) == 3:
        return Disc(*values)
    if name == "rect" and len(values) == 4:
        return Rect(*values)
    check(False, f"unknown shape {text!r}: use full, disc:cx,cy,r or rect:x0,y0,x1,y1")


# Front planes of the default layout, nearest first; the deepest plane is always full.
DEFAULT_SHAPES = (Disc(0.64, 0.40, 0.21), Rect(0.07, 0.50, 0.55, 0.93), Rect(0.10, 0.07, 0.42, 0.40),
                  Disc(0.78, 0.80, 0.14))


@dataclass(frozen=True)
class Texture:
    """A colour pattern with detail at 2 to 8 disk pitches and sharp edges.

    A rotated checkerboard of two colours (the sharp edges) shaded by two sinusoids; linear scene
    colours between about 0.06 and 0.9. Built from a seed and the disk pitch in pixels.
    """

    colour_a: tuple
    colour_b: tuple
    cell: float  # checker cell size, pixels
    angle: float
    offset: tuple
    waves: tuple  # ((kx, ky, phase), (kx, ky, phase)) in radians per pixel

    @staticmethod
    def random(seed: int, index: int, pitch_px: float) -> "Texture":
        rng = generator(seed, "texture", index)
        colour_a = rng.uniform(0.15, 0.9, 3)
        colour_b = rng.uniform(0.15, 0.9, 3)
        # Keep the checker visible in every channel's mean.
        if abs(float(np.mean(colour_a - colour_b))) < 0.2:
            colour_b = np.clip(colour_a - np.sign(np.mean(colour_a) - 0.5) * 0.45, 0.15, 0.9)
        cell = rng.uniform(2.5, 6.0) * pitch_px
        angle = rng.uniform(0.0, math.pi / 2)
        offset = tuple(rng.uniform(0.0, cell, 2))
        waves = []
        for _ in range(2):
            wavelength = rng.uniform(2.0, 8.0) * pitch_px
            direction = rng.uniform(0.0, math.pi)
            k = 2.0 * math.pi / wavelength
            waves.append((k * math.cos(direction), k * math.sin(direction), rng.uniform(0, 2 * math.pi)))
        return Texture(tuple(colour_a), tuple(colour_b), cell, angle, offset, tuple(waves))

    def evaluate(self, x, y, channel):
        """Colour at scene positions (x, y) in the given channels (0 red, 1 green, 2 blue)."""
        c, s = math.cos(self.angle), math.sin(self.angle)
        ex = (c * x + s * y + self.offset[0]) / self.cell
        ey = (-s * x + c * y + self.offset[1]) / self.cell
        first = (np.floor(ex).astype(np.int64) + np.floor(ey).astype(np.int64)) % 2 == 0
        a = np.asarray(self.colour_a)[channel]
        b = np.asarray(self.colour_b)[channel]
        (k1x, k1y, p1), (k2x, k2y, p2) = self.waves
        shade = 0.7 + 0.15 * (np.sin(k1x * x + k1y * y + p1) + np.sin(k2x * x + k2y * y + p2))
        return np.where(first, a, b) * shade

    def describe(self):
        return {"colourA": list(self.colour_a), "colourB": list(self.colour_b), "cellPixels": self.cell,
                "angle": self.angle, "offset": list(self.offset),
                "waves": [{"kx": w[0], "ky": w[1], "phase": w[2]} for w in self.waves]}


@dataclass(frozen=True)
class Plane:
    lambda_: float
    shape: object = Full()
    texture: Optional[Texture] = None


@dataclass
class Scene:
    """Planes sorted front (smallest lambda) to back."""

    planes: List[Plane] = field(default_factory=list)

    @staticmethod
    def layered(lambdas: Sequence[float], seed: int, pitch_px: float, shapes=None) -> "Scene":
        """Planes at the given lambdas; shapes (front to back) default to a fixed layout whose
        deepest plane is full. Textures come from the seed, one stream per plane in depth order."""
        check(len(lambdas) > 0, "a scene needs at least one plane")
        order = sorted(range(len(lambdas)), key=lambda k: lambdas[k])
        depths = [float(lambdas[k]) for k in order]
        check(len(set(depths)) == len(depths), "two planes at the same lambda")
        if shapes is None:
            front = list(DEFAULT_SHAPES)
            rng = generator(seed, "layout")
            while len(front) < len(depths) - 1:
                front.append(Disc(*rng.uniform(0.2, 0.8, 2), rng.uniform(0.08, 0.18)))
            shapes = front[:len(depths) - 1] + [Full()]
        else:
            shapes = [shapes[k] for k in order]
        planes = [Plane(d, shape, Texture.random(seed, n, pitch_px))
                  for n, (d, shape) in enumerate(zip(depths, shapes))]
        return Scene(planes)

    def sample(self, ray_x, ray_y, channel, width, height):
        """Scene value along rays. ray_x(lambda), ray_y(lambda) give the scene position of every
        ray on the plane at that lambda. Returns (value, lambda of the plane seen); rays that meet
        no plane see 0 at lambda NaN."""
        value = np.zeros(np.shape(channel), dtype=np.float64)
        depth = np.full(np.shape(channel), np.nan)
        open_rays = np.ones(np.shape(channel), dtype=bool)
        for plane in self.planes:
            x = ray_x(plane.lambda_)
            y = ray_y(plane.lambda_)
            hit = open_rays & plane.shape.covers(x, y, width, height)
            if hit.any():
                value = np.where(hit, plane.texture.evaluate(x, y, channel), value)
                depth = np.where(hit, plane.lambda_, depth)
                open_rays &= ~hit
            if not open_rays.any():
                break
        return value, depth

    def describe(self):
        return [{"lambda": p.lambda_, **p.shape.describe(), "texture": p.texture.describe()}
                for p in self.planes]
