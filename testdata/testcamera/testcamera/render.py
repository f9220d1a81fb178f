"""Sensor read-outs: pictures of a scene, white-field (modulation) frames and dark frames.

Every pixel belongs to its nearest (displaced) disk, searched in disk-pitch units; the disk's image
is vignetted smoothly to 0 at `vignette_radius`. A pixel's signal (0 to 1 of the range between the
black and the white level) is the scene colour of its Bayer channel divided by that channel's
white-balance gain, times the vignetting and the main-lens falloff; noise and hot pixels come on
top; the code is black + (white - black) * signal, rounded and clamped to the code range.
Work runs in bands of rows so that a full-size sensor stays within memory.
"""

import math
from dataclasses import dataclass
from typing import Optional

import numpy as np

from .camera import Camera, Shot, check
from .geometry import Displacement, DiskTable, Lattice
from .scene import Scene
from .seeds import generator

# Rows per band; fixed, because each band draws its own noise stream.
BAND_ROWS = 256
# Pixels this close to a cell edge (in disk pitches) may fall to either disk in float arithmetic.
EDGE_TOLERANCE = 1e-4
# Bayer channel of each pattern position (x + 2 y in the RGGB tile): red, green on a red row,
# green on a blue row, blue; and the colour channel each one samples.
PATTERN_COLOUR = np.array([0, 1, 1, 2])

PICTURE, MODULATION, DARK = "picture", "modulation", "dark"


@dataclass
class HotPixels:
    x: np.ndarray
    y: np.ndarray
    amount: np.ndarray  # signal added to the pixel, fraction of the range

    @staticmethod
    def of(camera: Camera) -> "HotPixels":
        n = camera.hot_pixels
        if n == 0:
            empty = np.zeros(0, dtype=np.int64)
            return HotPixels(empty, empty, np.zeros(0))
        rng = generator(camera.camera_seed, "hot")
        iw, ih = camera.width - 6, camera.height - 6
        flat = rng.choice(iw * ih, size=n, replace=False)
        return HotPixels(flat % iw + 3, flat // iw + 3, rng.uniform(0.3, 0.7, n))


@dataclass
class Frame:
    kind: str
    camera: Camera
    shot: Shot
    codes: np.ndarray  # uint16, height x width
    lattice: Lattice
    disks: DiskTable
    displacement: Displacement
    hot: HotPixels
    edge: Optional[np.ndarray]  # bool, height x width: pixel within EDGE_TOLERANCE of a cell edge
    cells: Optional[np.ndarray]  # int32, height x width x 2: (i, j) of the pixel's nearest disk
    # float32, height x width x 4: the standardized light field (scene r, g, b each pixel's ray
    # sees, weight 1 inside the vignette radius, all 0 outside); pictures rendered with it only
    lightfield: Optional[np.ndarray] = None


def pattern_position(camera: Camera, x, y):
    ox, oy = camera.phase_offset
    return ((x + ox) & 1) + 2 * ((y + oy) & 1)


def render(camera: Camera, shot: Shot, kind: str, scene: Optional[Scene] = None, level: float = 1.0,
           with_edges: bool = False, with_lightfield: bool = False) -> Frame:
    """One frame. kind is PICTURE (needs a scene), MODULATION (a white field at `level`) or DARK."""
    check(kind in (PICTURE, MODULATION, DARK), f"unknown frame kind {kind!r}")
    check(kind != PICTURE or (scene is not None and scene.planes), "a picture needs a scene")
    lattice = Lattice.of(camera, shot.frame_exit_pupil_mm)
    displacement = Displacement.of(camera, lattice)
    disks = DiskTable(lattice, displacement)
    hot = HotPixels.of(camera)
    w, h = camera.width, camera.height
    codes = np.empty((h, w), dtype=np.uint16)
    edge = np.empty((h, w), dtype=bool) if with_edges else None
    cells = np.empty((h, w, 2), dtype=np.int32) if with_edges else None
    lightfield = np.zeros((h, w, 4), dtype=np.float32) if with_lightfield and kind == PICTURE else None
    gains = np.asarray(camera.wb_gains, dtype=np.float64)
    black, white = camera.black_code, camera.white_code
    xi = np.arange(w)
    for y0 in range(0, h, BAND_ROWS):
        y1 = min(y0 + BAND_ROWS, h)
        yi = np.arange(y0, y1)[:, None]
        px = np.broadcast_to(xi + 0.5, (y1 - y0, w))
        py = np.broadcast_to(yi + 0.5, (y1 - y0, w))
        pattern = pattern_position(camera, xi[None, :], yi)
        signal = np.zeros((y1 - y0, w))
        if kind != DARK or with_edges:
            u, v = lattice.to_pitch_units(px, py)
            i, j, cu, cv, edge_distance = disks.nearest(u, v)
            if with_edges:
                edge[y0:y1] = edge_distance < EDGE_TOLERANCE
                cells[y0:y1, :, 0] = i
                cells[y0:y1, :, 1] = j
        if kind != DARK:
            r = np.sqrt((u - cu) ** 2 + (v - cv) ** 2) / camera.vignette_radius
            shade = np.where(r < 1.0, np.cos(0.5 * math.pi * np.minimum(r, 1.0)) ** 2, 0.0)
            falloff = shot.frame_lens_falloff if shot.frame_lens_falloff >= 0.0 else camera.lens_falloff
            if falloff:
                rho2 = ((px - 0.5 * w) ** 2 + (py - 0.5 * h) ** 2) / (0.25 * (w * w + h * h))
                shade = shade * (1.0 - falloff * rho2)
            shade = shade * level / gains[pattern]
            if kind == PICTURE:
                cx = disks.x[j - disks.j0, i - disks.i0]
                cy = disks.y[j - disks.j0, i - disks.i0]
                dx, dy = px - cx, py - cy
                value, _ = scene.sample(lambda lam: cx - lam * dx, lambda lam: cy - lam * dy,
                                        PATTERN_COLOUR[pattern], w, h)
                signal = value * shade
                if lightfield is not None:
                    inside = r < 1.0
                    for c in range(3):
                        seen, _ = scene.sample(lambda lam: cx - lam * dx, lambda lam: cy - lam * dy,
                                               np.full(px.shape, c), w, h)
                        lightfield[y0:y1, :, c] = np.where(inside, seen, 0.0)
                    lightfield[y0:y1, :, 3] = inside
            else:
                signal = shade
        if shot.noise_read or shot.noise_shot:
            rng = generator(shot.noise_seed, "noise-" + kind, y0)
            sigma = np.sqrt(shot.noise_read ** 2 + shot.noise_shot * np.maximum(signal, 0.0))
            signal = signal + sigma * rng.standard_normal(signal.shape)
        in_band = (hot.y >= y0) & (hot.y < y1)
        np.add.at(signal, (hot.y[in_band] - y0, hot.x[in_band]), hot.amount[in_band])
        band = np.rint(black + (white - black) * signal)
        codes[y0:y1] = np.clip(band, 0, camera.max_code).astype(np.uint16)
    return Frame(kind, camera, shot, codes, lattice, disks, displacement, hot, edge, cells, lightfield)


def centre_view(scene: Scene, width: int, height: int, out_width: int = 0, out_height: int = 0):
    """The scene seen through the centre of every disk (offset 0: no parallax), sampled at the
    pixel centres of an out_width x out_height raster spanning the sensor (default: the sensor's
    size). Returns (lambda map float32 H x W, all-in-focus float32 H x W x 3, linear RGB)."""
    ow = out_width or width
    oh = out_height or height
    lam = np.empty((oh, ow), dtype=np.float32)
    rgb = np.empty((oh, ow, 3), dtype=np.float32)
    xs = (np.arange(ow) + 0.5) * (width / ow)
    for y0 in range(0, oh, BAND_ROWS):
        y1 = min(y0 + BAND_ROWS, oh)
        ys = (np.arange(y0, y1)[:, None] + 0.5) * (height / oh)
        x = np.broadcast_to(xs, (y1 - y0, ow))
        y = np.broadcast_to(ys, (y1 - y0, ow))
        for c in range(3):
            value, depth = scene.sample(lambda lam_: x, lambda lam_: y, np.full(x.shape, c), width, height)
            rgb[y0:y1, :, c] = value
        lam[y0:y1] = depth
    return lam, rgb
