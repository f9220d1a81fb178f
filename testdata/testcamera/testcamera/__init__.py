"""A synthetic light-field camera: raw pictures with known answers for the engine's tests.

    from testcamera import Camera, Shot, Scene, Lattice, render, write_picture
    camera = Camera(width=480, height=480, phase="gb")
    scene = Scene.layered([-2.0, 0.5, 3.0], seed=1, pitch_px=Lattice.of(camera).pitch_w)
    write_picture("/tmp/pic", camera, Shot(), scene)

The same arguments give the same bytes. README.md describes the files and the standard set.
"""

from .camera import PHASE_OFFSETS, Camera, Shot, SpecError
from .geometry import K, Displacement, DiskTable, Lattice, disk_center, disk_pitch
from .metadata import edit, frame_metadata, wrap
from .output import expand16, hot_pixel_bytes, write_calibration, write_picture
from .rawfile import pack
from .render import DARK, MODULATION, PICTURE, Frame, HotPixels, centre_view, render
from .scene import Disc, Full, Plane, Rect, Scene, Texture, parse_shape
from .standard import write_standard_set

__all__ = ["PHASE_OFFSETS", "Camera", "Shot", "SpecError", "K", "Displacement", "DiskTable", "Lattice",
           "disk_center", "disk_pitch", "edit", "frame_metadata", "wrap", "expand16", "hot_pixel_bytes",
           "write_calibration", "write_picture", "pack", "DARK", "MODULATION", "PICTURE", "Frame",
           "HotPixels", "centre_view", "render", "Disc", "Full", "Plane", "Rect", "Scene", "Texture",
           "parse_shape", "write_standard_set"]
