"""Where the disks lie: the lattice of the microlens images on the sensor, in double precision.

The disk-centre formula is the one the engine evaluates in single precision (camera model), written
out step by step, quirks included (the lattice row is taken from the unrotated array centre). Tests
import `disk_center` and `Lattice` to check the engine's disk centres and geometry.

Coordinates: sensor pixels, pixel (x, y) covering [x, x + 1) x [y, y + 1). The lattice frame is the
sensor frame rotated by -rotation about the origin disk; in it disk (i, j) lies at
(W (i + j / 2), K H j), W and H being the disk pitch along x and y and K = sqrt(3) / 2.
"""

import math
from dataclasses import dataclass

import numpy as np

from .camera import Camera, check
from .seeds import generator

K = math.sqrt(3.0) / 2.0

# Offsets of the four corners of a skewed lattice cell, in the order in which a tie between
# equally near disks is decided (the earlier corner wins).
CELL_CORNERS = ((0, 0), (0, 1), (1, 0), (1, 1))


def disk_diameter_um(lens_pitch_um, offset_z_um, exit_pupil_mm):
    """Disk spacing on the sensor: the chief rays from the exit pupil spread the lenses' images."""
    return (offset_z_um * 0.001 + exit_pupil_mm) * lens_pitch_um / exit_pupil_mm


def disk_pitch(lens_pitch_um, offset_um, scale, exit_pupil_mm, pixel_pitch_um):
    """Distance between neighbouring disk centres along x and y (not the row spacing), pixels."""
    d = disk_diameter_um(lens_pitch_um, offset_um[2], exit_pupil_mm)
    return d * scale[0] / pixel_pitch_um, d * scale[1] / pixel_pitch_um


def disk_center(i, j, width, height, pixel_pitch_um, lens_pitch_um, offset_um, rotation, scale,
                exit_pupil_mm):
    """Centre of disk (i, j) in pixels; i, j may be numpy arrays. Returns (x, y)."""
    pw = pixel_pitch_um
    d = disk_diameter_um(lens_pitch_um, offset_um[2], exit_pupil_mm)
    dx = d * scale[0]
    dy = K * d * scale[1]
    cx = pw * width * 0.5 + offset_um[0]
    cy = pw * height * 0.5 + offset_um[1]
    rx = math.cos(-rotation) * cx - math.sin(-rotation) * cy
    ry = math.cos(-rotation) * cy + math.sin(-rotation) * cx
    # The row comes from the unrotated cy while the origin's y is taken from the rotated ry.
    m = math.floor(cy / dy)
    oy = (ry - m * dy) / pw
    s = dx * 0.5 if m % 2 != 0 else 0.0
    n = math.floor((rx + s) / dx)
    ox = (rx + s - n * dx) / pw
    cs = d / pw + (d * scale[0] - d) / pw
    rs = (d / pw) * K + (d * scale[1] - d) * K / pw
    u = (np.asarray(i, dtype=np.float64) + 0.5 * np.asarray(j, dtype=np.float64)) * cs + ox
    v = np.asarray(j, dtype=np.float64) * rs + oy
    x = math.cos(rotation) * u - math.sin(rotation) * v
    y = math.sin(rotation) * u + math.cos(rotation) * v
    if np.ndim(x) == 0:
        return float(x), float(y)
    return x, y


@dataclass(frozen=True)
class Lattice:
    """The disk lattice of one camera at one exit pupil."""

    width: int
    height: int
    pitch_w: float  # disk pitch along x, pixels
    pitch_h: float  # disk pitch along y, pixels
    origin: tuple  # centre of disk (0, 0), pixels
    rotation: float
    # Arguments of disk_center, kept so that every centre comes from the formula itself.
    formula_args: tuple

    @staticmethod
    def of(camera: Camera, exit_pupil_mm: float = 0.0) -> "Lattice":
        ep = exit_pupil_mm if exit_pupil_mm > 0.0 else camera.exit_pupil_mm
        check(ep > 0.0 and camera.pixel_pitch_um > 0.0 and camera.lens_pitch_um > 0.0,
              "exit pupil, pixel pitch and lens pitch must be positive")
        args = (camera.width, camera.height, camera.pixel_pitch_um, camera.lens_pitch_um,
                tuple(camera.mla_offset_um), camera.rotation, tuple(camera.scale), ep)
        pw, ph = disk_pitch(camera.lens_pitch_um, camera.mla_offset_um, camera.scale, ep,
                            camera.pixel_pitch_um)
        check(pw >= 4.0 and ph >= 4.0, "disks narrower than 4 pixels are not a light field")
        origin = disk_center(0, 0, *args)
        return Lattice(camera.width, camera.height, pw, ph, origin, camera.rotation, args)

    def center(self, i, j):
        """Undisplaced centre of disk (i, j), pixels (the formula, in double precision)."""
        return disk_center(i, j, *self.formula_args)

    @property
    def x_step(self):
        c, s = math.cos(self.rotation), math.sin(self.rotation)
        return (c * self.pitch_w, s * self.pitch_w)

    @property
    def y_step(self):
        c, s = math.cos(self.rotation), math.sin(self.rotation)
        a, b = 0.5 * self.pitch_w, K * self.pitch_h
        return (c * a - s * b, s * a + c * b)

    def to_pitch_units(self, x, y):
        """Sensor position -> lattice-frame offset from the origin disk, in disk pitches."""
        c, s = math.cos(self.rotation), math.sin(self.rotation)
        dx = x - self.origin[0]
        dy = y - self.origin[1]
        return (c * dx + s * dy) / self.pitch_w, (-s * dx + c * dy) / self.pitch_h

    def vector_to_pitch_units(self, vx, vy):
        c, s = math.cos(self.rotation), math.sin(self.rotation)
        return (c * vx + s * vy) / self.pitch_w, (-s * vx + c * vy) / self.pitch_h

    def skewed(self, x, y):
        """Sensor position -> skewed lattice coordinates (a, b); disk (i, j) sits at (i, j)."""
        u, v = self.to_pitch_units(x, y)
        b = v / K
        return u - 0.5 * b, b

    def index_range(self, margin=2):
        """Inclusive (i0, i1, j0, j1) covering every disk whose cell can touch the sensor."""
        corners = [(0.0, 0.0), (self.width, 0.0), (0.0, self.height), (self.width, self.height)]
        a, b = zip(*(self.skewed(x, y) for x, y in corners))
        return (math.floor(min(a)) - margin, math.ceil(max(a)) + margin,
                math.floor(min(b)) - margin, math.ceil(max(b)) + margin)

    def disks_inside(self):
        """Indices (i, j) and undisplaced centres of the disks centred on the sensor, row-major."""
        i0, i1, j0, j1 = self.index_range()
        jj, ii = np.mgrid[j0:j1 + 1, i0:i1 + 1]
        x, y = self.center(ii, jj)
        inside = (x >= 0) & (x < self.width) & (y >= 0) & (y < self.height)
        return ii[inside], jj[inside], x[inside], y[inside]


@dataclass(frozen=True)
class Displacement:
    """A smooth field moving every disk centre by a known amount, pixels, sensor frame.

    Evaluated at the undisplaced centre: a sum of two long-wave sinusoids per component, each
    component bounded by the amplitude.
    """

    amplitude: float
    phases: tuple
    width: int
    height: int

    @staticmethod
    def of(camera: Camera, lattice: Lattice) -> "Displacement":
        amp = camera.displacement
        # Keeps the displaced nearest disk among the four corners of the undisplaced skewed cell.
        check(abs(amp) * math.sqrt(2.0) <= 0.15 * min(lattice.pitch_w, lattice.pitch_h),
              "the displacement may move a centre by at most 0.15 disk pitch")
        phases = tuple(generator(camera.camera_seed, "displacement").uniform(0, 2 * math.pi, 4))
        return Displacement(amp, phases, camera.width, camera.height)

    def at(self, x, y):
        if self.amplitude == 0.0:
            return np.zeros_like(np.asarray(x, dtype=np.float64)), \
                np.zeros_like(np.asarray(y, dtype=np.float64))
        nx = np.asarray(x, dtype=np.float64) / self.width
        ny = np.asarray(y, dtype=np.float64) / self.height
        p = self.phases
        two_pi = 2.0 * math.pi
        dx = self.amplitude * (0.6 * np.sin(two_pi * (0.8 * nx + 0.3 * ny) + p[0])
                               + 0.4 * np.cos(two_pi * (0.5 * nx - 0.9 * ny) + p[1]))
        dy = self.amplitude * (0.6 * np.cos(two_pi * (-0.4 * nx + 0.7 * ny) + p[2])
                               + 0.4 * np.sin(two_pi * (0.9 * nx + 0.6 * ny) + p[3]))
        return dx, dy

    def describe(self):
        return {
            "amplitudePixels": self.amplitude,
            "formula": "nx = x / width, ny = y / height at the undisplaced centre (x, y); "
                       "dx = A (0.6 sin(2 pi (0.8 nx + 0.3 ny) + p0) + 0.4 cos(2 pi (0.5 nx - 0.9 ny) + p1)); "
                       "dy = A (0.6 cos(2 pi (-0.4 nx + 0.7 ny) + p2) + 0.4 sin(2 pi (0.9 nx + 0.6 ny) + p3))",
            "phases": list(self.phases),
        }


class DiskTable:
    """Every disk whose cell can touch the sensor, with its displaced centre, for fast lookup."""

    def __init__(self, lattice: Lattice, displacement: Displacement):
        self.lattice = lattice
        self.i0, i1, self.j0, j1 = lattice.index_range()
        jj, ii = np.mgrid[self.j0:j1 + 1, self.i0:i1 + 1]
        x, y = lattice.center(ii, jj)
        dx, dy = displacement.at(x, y)
        self.x = x + dx
        self.y = y + dy
        du, dv = lattice.vector_to_pitch_units(dx, dy)
        # Displaced centres in lattice-frame pitch units (exact lattice position + displacement).
        self.u = ii + 0.5 * jj + du
        self.v = K * jj + dv

    def nearest(self, u, v):
        """Nearest disk of lattice-frame pitch-unit positions (u, v) among the corners of their
        skewed cell. Returns (i, j, centre u, centre v, distance to the cell edge in pitches)."""
        b = v / K
        a = u - 0.5 * b
        fa = np.floor(a).astype(np.int64) - self.i0
        fb = np.floor(b).astype(np.int64) - self.j0
        best = second = None
        for di, dj in CELL_CORNERS:
            ci, cj = fa + di, fb + dj
            cu = self.u[cj, ci]
            cv = self.v[cj, ci]
            d2 = (u - cu) ** 2 + (v - cv) ** 2
            if best is None:
                best, second = d2, np.full(u.shape, np.inf)
                bu, bv, bi, bj = cu, cv, ci, cj
                su, sv = np.zeros_like(cu), np.zeros_like(cv)
                continue
            closer = d2 < best  # strict: ties stay with the earlier corner
            next_closer = ~closer & (d2 < second)
            second = np.where(closer, best, np.where(next_closer, d2, second))
            su = np.where(closer, bu, np.where(next_closer, cu, su))
            sv = np.where(closer, bv, np.where(next_closer, cv, sv))
            best = np.where(closer, d2, best)
            bu = np.where(closer, cu, bu)
            bv = np.where(closer, cv, bv)
            bi = np.where(closer, ci, bi)
            bj = np.where(closer, cj, bj)
        # Distance to the bisector between the nearest and the second-nearest centre.
        gap = np.sqrt((bu - su) ** 2 + (bv - sv) ** 2)
        edge = (second - best) / (2.0 * gap)
        return bi + self.i0, bj + self.j0, bu, bv, edge
