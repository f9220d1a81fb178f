"""The standard set that the test fixture writes once per build tree (see README.md)."""

import json
import os

from .camera import Camera, Shot
from .geometry import Lattice
from .output import write_calibration, write_picture
from .scene import Scene

# Two cameras with calibration trees; the second has noise, a displaced lattice and a scaled y.
CAMERA_A = Camera(serial="TC0000000001", hot_pixels=12, camera_seed=7)
CAMERA_B = Camera(serial="TC0000000002", phase="gb", notation="indices", hot_pixels=20, camera_seed=8,
                  displacement=0.6, rotation=-0.0021, mla_offset_um=(-3.4, 4.2, 25.0), scale=(1.0, 1.003))

MODULATION_SHOTS = (Shot(zoom_step=830, focus_step=410, exposure=1.0 / 60.0),
                    Shot(zoom_step=1010, focus_step=520, exposure=1.0 / 125.0),
                    Shot(zoom_step=650, focus_step=300, exposure=1.0 / 30.0))

NOISE = dict(noise_read=0.004, noise_shot=0.0005)


def pictures():
    """(name, camera, shot, lambdas, scene seed) of every standard picture."""
    return [
        ("basic", CAMERA_A, Shot(), (-2.0, 0.5, 3.0), 11),
        ("noisy", CAMERA_B, Shot(noise_seed=3, **NOISE), (-4.0, -1.0, 1.5, 4.5), 12),
        ("wide16le", Camera(serial="TC0000000003", width=480, height=320, bits=16, endian="little",
                            phase="gr", rotation=-0.0021, scale=(1.0, 1.004), hot_pixels=6, camera_seed=9),
         Shot(), (-1.5, 2.0), 13),
        ("tall16be", Camera(serial="TC0000000004", width=240, height=360, bits=16, endian="big", phase="b",
                            notation="indices", mla_offset_um=(0.0, 0.0, 25.0), rotation=0.0,
                            camera_seed=10),
         Shot(iso=793), (-3.0, 1.0, 5.0), 14),
    ] + [
        (f"phase-{phase}-{notation}", Camera(serial="TC0000000005", width=96, height=64, phase=phase,
                                             notation=notation),
         Shot(), (-1.0, 2.0), 15)
        for phase in ("r", "gr", "gb", "b") for notation in ("upper-left", "indices")
    ]


def write_standard_set(out: str) -> dict:
    pictures_dir = os.path.join(out, "pictures")
    calibration_dir = os.path.join(out, "calibration")
    listed = []
    for name, camera, shot, lambdas, seed in pictures():
        scene = Scene.layered(lambdas, seed, Lattice.of(camera).pitch_w)
        d = write_picture(os.path.join(pictures_dir, name), camera, shot, scene)
        listed.append({"name": name, "stem": "pictures/" + name, "serial": camera.serial,
                       "width": camera.width, "height": camera.height, "bits": camera.bits,
                       "endian": camera.endian, "phase": camera.phase, "notation": camera.notation,
                       "lambdas": d["scene"]["lambdas"], "hotPixels": camera.hot_pixels,
                       "displacement": camera.displacement,
                       "noise": bool(shot.noise_read or shot.noise_shot)})
    write_calibration(calibration_dir, CAMERA_A, MODULATION_SHOTS, dark="hot")
    write_calibration(calibration_dir, CAMERA_B,
                      [Shot(zoom_step=s.zoom_step, focus_step=s.focus_step, exposure=s.exposure,
                            noise_seed=20 + k, **NOISE) for k, s in enumerate(MODULATION_SHOTS)],
                      dark="plain", dark_shot=Shot(noise_seed=30, **NOISE))
    index = {"pictures": listed,
             "calibration": {"base": "calibration", "serials": [CAMERA_A.serial, CAMERA_B.serial],
                             "picturesWithCalibration": ["basic", "noisy"]}}
    with open(os.path.join(out, "index.json"), "w") as f:
        f.write(json.dumps(index, indent=1) + "\n")
    return index
