"""Files: a picture with its ground truth, and a camera's calibration folder tree.

A picture STEM becomes STEM.raw (the sensor buffer), STEM.json (frame-layout metadata),
STEM.master.json (the same frame wrapped in "master.picture.frameArray"), STEM.128 (the
camera's 128 x 128 preview) and the ground truth
STEM.truth.json with the rasters it names (STEM.codes.u16, STEM.disks.f64, STEM.lambda.f32,
STEM.aif.f32, STEM.edges.u8, STEM.cells.i32 and, with a displacement, STEM.displacement.f32). Rasters are little-endian, rows top
to bottom, channels interleaved; truth.json gives each one's size and layout.

The calibration tree is the file-based supplier's: BASE/SERIAL/ModulationPicture.txt lists the
modulation frames' raw files relative to the serial folder ("\\" separating folders); each
NAME.RAW has its metadata NAME.TXT beside it. The dark frame and HOTPIXEL.BIN (u32 N, N u16 x,
N u16 y, little-endian) lie in the same folder, outside the index, as the camera keeps them. The
truth (BASE/SERIAL.truth.json, the frames' codes under BASE/SERIAL.truth/) stays outside the tree.
"""

import json
import os
import struct
from dataclasses import asdict
from typing import Optional, Sequence

import numpy as np

from . import metadata as md
from .camera import Camera, Shot, check
from .geometry import Displacement, Lattice
from .render import DARK, MODULATION, PICTURE, Frame, HotPixels, centre_view, render
from .scene import Scene

INDEX_FILE = "ModulationPicture.txt"
HOT_PIXEL_FILE = "HOTPIXEL.BIN"


def expand16(level: int, bits: int) -> int:
    """A level at `bits` bits on the 16-bit scale, by bit replication."""
    return ((level << (16 - bits)) | (level >> (2 * bits - 16))) & 0xFFFF


def write_bytes(path: str, data: bytes) -> None:
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def write_text(path: str, text: str) -> None:
    write_bytes(path, text.encode("utf-8"))


def hot_pixel_bytes(hot: HotPixels) -> bytes:
    n = len(hot.x)
    return (struct.pack("<I", n) + np.asarray(hot.x, dtype="<u2").tobytes()
            + np.asarray(hot.y, dtype="<u2").tobytes())


def lattice_truth(frame: Frame) -> dict:
    lat = frame.lattice
    return {"diskPitch": [lat.pitch_w, lat.pitch_h], "originDisk": list(lat.origin),
            "xDiskStep": list(lat.x_step), "yDiskStep": list(lat.y_step), "rotation": lat.rotation,
            "exitPupilMm": lat.formula_args[-1]}


def codes_truth(path: str) -> dict:
    return {"file": path, "type": "uint16", "channels": 1,
            "meaning": "the sensor codes before packing, relative to the truth file"}


def hot_truth(hot: HotPixels) -> dict:
    return {"x": hot.x.tolist(), "y": hot.y.tolist(), "amount": hot.amount.tolist()}


def frame_description(frame: Frame, raw_name: str, metadata_name: str) -> dict:
    cam = frame.camera
    return {"raw": raw_name, "metadata": metadata_name, "kind": frame.kind, "width": cam.width,
            "height": cam.height, "bits": cam.bits, "endian": cam.endian, "black": cam.black_code,
            "white": cam.white_code, "black16": expand16(cam.black_code, cam.bits),
            "white16": expand16(cam.white_code, cam.bits), "phase": cam.phase,
            "notation": cam.notation, "mosaicOffset": list(cam.phase_offset),
            "zoomStep": frame.shot.zoom_step, "focusStep": frame.shot.focus_step,
            "exposure": frame.shot.exposure, "lensFalloff": frame.shot.frame_lens_falloff}


PREVIEW_SIZE = 128


def preview_bytes(frame: Frame) -> bytes:
    """The camera's preview of a frame: 128 x 128 pixels as YUYV 4:2:2 (rows of 256 bytes, each pair
    of pixels Y0 U Y1 V), 32,768 bytes. Preview pixel (i, j) shows the Bayer quad around the sensor
    pixel at its centre, white balance undone, in BT.601 video range (Y 16 to 235)."""
    cam = frame.camera
    h, w = frame.codes.shape
    signal = np.clip((frame.codes.astype(np.float64) - cam.black_code) / (cam.white_code - cam.black_code), 0.0, 1.0)
    ox, oy = cam.phase_offset

    def quad_start(centres, offset, size):
        start = centres - (centres + offset) % 2
        return np.clip(start, 0, size - 2)

    ys = quad_start((np.arange(PREVIEW_SIZE) * 2 + 1) * h // (2 * PREVIEW_SIZE), oy, h)
    xs = quad_start((np.arange(PREVIEW_SIZE) * 2 + 1) * w // (2 * PREVIEW_SIZE), ox, w)
    gains = dict(zip(("r", "gr", "gb", "b"), cam.wb_gains))
    channels = {}
    for name, (px, py) in (("r", (0, 0)), ("gr", (1, 0)), ("gb", (0, 1)), ("b", (1, 1))):
        # The pixel of the quad at that pattern position.
        dy = (py - (ys + oy)) % 2
        dx = (px - (xs + ox)) % 2
        channels[name] = signal[(ys + dy)[:, None], (xs + dx)[None, :]] * gains[name]
    r = np.clip(channels["r"], 0.0, 1.0)
    g = np.clip((channels["gr"] + channels["gb"]) / 2.0, 0.0, 1.0)
    b = np.clip(channels["b"], 0.0, 1.0)
    y = 16.0 + 219.0 * (0.299 * r + 0.587 * g + 0.114 * b)
    u = 128.0 + 224.0 * (-0.168736 * r - 0.331264 * g + 0.5 * b)
    v = 128.0 + 224.0 * (0.5 * r - 0.418688 * g - 0.081312 * b)
    out = np.empty((PREVIEW_SIZE, PREVIEW_SIZE * 2), dtype=np.uint8)
    out[:, 0::2] = np.clip(np.rint(y), 0, 255)
    out[:, 1::4] = np.clip(np.rint((u[:, 0::2] + u[:, 1::2]) / 2.0), 0, 255)
    out[:, 3::4] = np.clip(np.rint((v[:, 0::2] + v[:, 1::2]) / 2.0), 0, 255)
    return out.tobytes()


def write_frame(frame: Frame, raw_path: str, metadata_path: str, document: dict,
                master_path: Optional[str] = None) -> None:
    from .rawfile import pack
    write_bytes(raw_path, pack(frame.codes, frame.camera.bits, frame.camera.endian))
    write_text(metadata_path, md.dumps(document))
    if master_path:
        write_text(master_path, md.dumps(md.wrap(document)))


def write_picture(stem: str, camera: Camera, shot: Shot, scene: Scene, level: float = 1.0,
                  truth: bool = True, drops=(), sets=(), kind: str = PICTURE,
                  lightfield: bool = False) -> dict:
    """Renders and writes one picture; returns its description (what STEM.truth.json holds).
    drops and sets edit the metadata (see metadata.edit). kind MODULATION or DARK writes that frame
    in the picture's files instead of the scene (the centre-view rasters still show the scene).
    lightfield also writes STEM.lightfield.f32, the standardized four-channel light field."""
    frame = render(camera, shot, kind, scene, level, with_edges=truth, with_lightfield=lightfield)
    base = os.path.basename(stem)
    document = md.edit(md.frame_metadata(camera, shot), drops, sets)
    write_frame(frame, stem + ".raw", stem + ".json", document, stem + ".master.json")
    write_bytes(stem + ".128", preview_bytes(frame))
    description = {
        "picture": {**frame_description(frame, base + ".raw", base + ".json"),
                    "master": base + ".master.json", "preview": base + ".128"},
        "frame": kind, "camera": asdict(camera), "shot": asdict(shot), "level": level,
        "lattice": lattice_truth(frame),
        "scene": {"lambdas": [p.lambda_ for p in scene.planes], "planes": scene.describe(),
                  "rule": "a pixel at offset d from its disk centre c sees the scene at c - lambda d "
                          "(sensor pixels); the smallest lambda is in front"},
        "hotPixels": hot_truth(frame.hot),
    }
    write_bytes(stem + ".codes.u16", frame.codes.astype("<u2").tobytes())
    description["codes"] = codes_truth(base + ".codes.u16")
    description.update(write_disks(stem, frame))
    if truth:
        description.update(write_rasters(stem, frame, scene))
    if frame.lightfield is not None:
        write_bytes(stem + ".lightfield.f32", frame.lightfield.astype("<f4").tobytes())
        description["lightfield"] = {
            "file": base + ".lightfield.f32", "type": "float32", "channels": 4,
            "meaning": "the standardized light field: the scene colour each pixel's ray sees (no "
                       "vignetting, white balance or mosaic), weight 1 inside the vignette radius"}
    write_text(stem + ".truth.json", json.dumps(description, indent=1) + "\n")
    return description


def write_disks(stem: str, frame: Frame) -> dict:
    """The disk table and the displacement field's description (cheap: always written)."""
    base = os.path.basename(stem)
    ii, jj, x, y = frame.lattice.disks_inside()
    dx, dy = frame.displacement.at(x, y)
    table = np.stack([ii, jj, x, y, dx, dy], axis=1).astype("<f8")
    write_bytes(stem + ".disks.f64", table.tobytes())
    return {
        "disks": {"file": base + ".disks.f64", "type": "float64", "count": int(len(ii)),
                  "columns": ["i", "j", "x", "y", "dx", "dy"],
                  "meaning": "disks whose undisplaced centre (x, y) lies on the sensor, row-major; "
                             "(dx, dy) is the displacement, so the disk's image is centred at "
                             "(x + dx, y + dy)"},
        "displacement": frame.displacement.describe(),
    }


def write_rasters(stem: str, frame: Frame, scene: Scene) -> dict:
    """The centre view, the edge pixels and the displacement raster (full-size: large)."""
    cam = frame.camera
    base = os.path.basename(stem)
    lam, rgb = centre_view(scene, cam.width, cam.height)
    write_bytes(stem + ".lambda.f32", lam.astype("<f4").tobytes())
    write_bytes(stem + ".aif.f32", rgb.astype("<f4").tobytes())
    write_bytes(stem + ".edges.u8", frame.edge.astype(np.uint8).tobytes())
    write_bytes(stem + ".cells.i32", frame.cells.astype("<i4").tobytes())
    truth = {
        "centreView": {
            "width": cam.width, "height": cam.height,
            "lambdaMap": {"file": base + ".lambda.f32", "type": "float32", "channels": 1},
            "allInFocus": {"file": base + ".aif.f32", "type": "float32", "channels": 3,
                           "order": "r,g,b", "colours": "linear scene colours, before the "
                                                        "white-balance division"},
            "sampling": "pixel (x, y) is the scene at sensor position (x + 0.5, y + 0.5) seen "
                        "through the disk centres (offset 0)",
        },
        "edgePixels": {"file": base + ".edges.u8", "type": "uint8", "channels": 1,
                       "tolerancePitches": 1e-4, "count": int(frame.edge.sum()),
                       "meaning": "1 where the pixel centre lies within the tolerance of the edge "
                                  "between its disk's cell and a neighbour's"},
        "diskIndex": {"file": base + ".cells.i32", "type": "int32", "channels": 2, "order": "i,j",
                      "meaning": "the indices of the disk each pixel centre belongs to (its nearest "
                                 "displaced centre)"},
    }
    if cam.displacement:
        px, py = np.meshgrid(np.arange(cam.width) + 0.5, np.arange(cam.height) + 0.5)
        fx, fy = frame.displacement.at(px, py)
        write_bytes(stem + ".displacement.f32", np.stack([fx, fy], axis=2).astype("<f4").tobytes())
        truth["displacementRaster"] = {
            "file": base + ".displacement.f32", "type": "float32", "channels": 2,
            "meaning": "the displacement field (dx, dy) at every pixel centre, pixels"}
    return truth


def write_codes(base: str, serial: str, raw_name: str, frame: Frame) -> str:
    """A calibration frame's codes under BASE/SERIAL.truth/, outside the camera's own tree; returns
    the path relative to BASE (where SERIAL.truth.json lies)."""
    relative = serial + ".truth/" + raw_name + ".codes.u16"
    write_bytes(os.path.join(base, relative), frame.codes.astype("<u2").tobytes())
    return relative


def plain_folder_name(name: str) -> bool:
    return name not in ("", ".", "..") and not any(c in name for c in "/\\\0")


def modulation_name(index: int) -> str:
    return f"MOD_{index:04d}.RAW"


def write_calibration(base: str, camera: Camera, frames: Sequence[Shot], level: float = 0.8,
                      dark: Optional[str] = "hot", dark_shot: Optional[Shot] = None,
                      subfolder: str = "T1", names: Optional[Sequence[str]] = None, drops=(),
                      sets=()) -> dict:
    """The calibration tree of one camera below `base`. frames are the modulation frames' settings
    (zoom, focus, exposure, ...); dark is "hot" (the camera's hot dark frame), "plain" (tagged as a
    dark and as a modulation frame) or None. names (raw file names, default MOD_0000.RAW, ...)
    must end in .raw or .RAW; drops and sets edit every frame's metadata (see metadata.edit).
    Returns the description written to BASE/SERIAL.truth.json."""
    check(plain_folder_name(camera.serial),
          "the serial names a folder: not empty, '.' or '..', no slash, backslash or zero byte")
    check(subfolder == "" or plain_folder_name(subfolder), "the subfolder is one plain folder name")
    names = list(names) if names is not None else [modulation_name(k) for k in range(len(frames))]
    check(len(names) == len(frames), "one name per modulation frame")
    folder = os.path.join(base, camera.serial, subfolder) if subfolder else os.path.join(base, camera.serial)
    prefix = subfolder + "\\" if subfolder else ""
    entries, described = [], []
    for shot, name in zip(frames, names):
        check(name.endswith((".raw", ".RAW")) and "/" not in name and "\\" not in name,
              f"{name!r}: a modulation file name ends in .raw or .RAW")
        frame = render(camera, shot, MODULATION, level=level)
        meta_name = name[:-4] + (".txt" if name.endswith(".raw") else ".TXT")
        write_frame(frame, os.path.join(folder, name), os.path.join(folder, meta_name),
                    md.edit(md.frame_metadata(camera, shot, modulation=True), drops, sets))
        entries.append(prefix + name)
        codes = write_codes(base, camera.serial, name, frame)
        described.append({**frame_description(frame, prefix + name, prefix + meta_name), "level": level,
                          "lattice": lattice_truth(frame), "codes": codes_truth(codes)})
    index = {"picture": {"frameArray": entries}, "removable": {"serial": camera.serial}}
    write_text(os.path.join(base, camera.serial, INDEX_FILE), json.dumps(index, indent=2) + "\n")
    description = {"serial": camera.serial, "index": INDEX_FILE, "modulationFrames": described,
                   "camera": asdict(camera),
                   "displacement": Displacement.of(camera, Lattice.of(camera)).describe()}
    if dark is not None:
        check(dark in ("hot", "plain"), "dark is hot, plain or absent")
        shot = dark_shot or Shot()
        frame = render(camera, shot, DARK)
        write_frame(frame, os.path.join(folder, "DARK_0000.RAW"), os.path.join(folder, "DARK_0000.TXT"),
                    md.edit(md.frame_metadata(camera, shot, dark=True, modulation=(dark == "plain")),
                            drops, sets))
        codes = write_codes(base, camera.serial, "DARK_0000.RAW", frame)
        description["darkFrame"] = {**frame_description(frame, prefix + "DARK_0000.RAW",
                                                        prefix + "DARK_0000.TXT"),
                                    "hot": dark == "hot", "codes": codes_truth(codes)}
    hot = HotPixels.of(camera)
    write_bytes(os.path.join(folder, HOT_PIXEL_FILE), hot_pixel_bytes(hot))
    description["hotPixels"] = {"file": prefix + HOT_PIXEL_FILE,
                                **hot_truth(hot)}
    write_text(os.path.join(base, camera.serial + ".truth.json"), json.dumps(description, indent=1) + "\n")
    return description
