"""Picture metadata in the camera's frame layout.

The document holds "frame.metadata" (what the camera measured and set), "frame.privateMetadata"
(the serial number), "frame.lightfield" and, beside "frame", the vendor tags under
"parameters.vendorContent" in the group "com.kelvo.tags". `wrap` puts that whole object as the
first element of "master.picture.frameArray", as a picture file's master document holds it.
Lengths are stored in metres.
"""

import json

from .camera import Camera, Shot, check

TAG_GROUP = "com.kelvo.tags"
UM = 1e-6
MM = 1e-3


def levels(value: int) -> dict:
    return {"r": value, "gr": value, "gb": value, "b": value}


def frame_metadata(camera: Camera, shot: Shot, dark: bool = False, modulation: bool = False) -> dict:
    """The metadata object of one frame. A dark frame without the modulation tag is what the camera
    calls a hot dark frame; pass both flags for an ordinary dark frame."""
    ox, oy, oz = camera.mla_offset_um
    r, gr, gb, b = camera.wb_gains
    mosaic = {"tile": "r,gr:gb,b", "upperLeftPixel": camera.phase}
    raw = {"pixelFormat": {"endian": camera.endian}}
    if camera.notation == "indices":
        mosaic = {"tile": "r,g;g,b"}
        x, y = camera.phase_offset
        raw["mosaic"] = {"firstPixelMosaicIndex": {"x": x, "y": y}}
    left, top, right, bottom = camera.margins
    raw["margins"] = {"left": left, "top": top, "right": right, "bottom": bottom}
    exit_pupil = shot.frame_exit_pupil_mm if shot.frame_exit_pupil_mm > 0.0 else camera.exit_pupil_mm
    image = {
        "width": camera.width,
        "height": camera.height,
        "orientation": 1,
        "representation": "rawPacked",
        "modulationExposureBias": shot.modulation_exposure_bias,
        "limitExposureBias": shot.limit_exposure_bias,
        "rawDetails": {
            "pixelPacking": {"bitsPerPixel": camera.bits, "endianness": camera.endian},
            "pixelFormat": {"rightShift": 0, "black": levels(camera.black_code),
                            "white": levels(camera.white_code)},
            "mosaic": mosaic,
        },
        "raw": raw,
        "color": {
            "ccmRgbToSrgbArray": list(camera.ccm),
            "whiteBalanceGain": {"r": r, "gr": gr, "gb": gb, "b": b},
        },
    }
    ar, agr, agb, ab = camera.analog_gains
    devices = {
        "lens": {
            "exitPupilOffset": {"z": exit_pupil * MM},
            "focalLength": shot.focal_length_mm * MM,
            "fNumber": shot.f_number,
            "entranceFNumber": shot.f_number,
            "zoomStep": shot.zoom_step,
            "focusStep": shot.focus_step,
            "infinityLambda": shot.infinity_lambda,
        },
        "sensor": {
            "pixelPitch": camera.pixel_pitch_um * UM,
            "iso": shot.iso,
            "analogGain": {"r": ar, "gr": agr, "gb": agb, "b": ab},
        },
        "shutter": {"frameExposureDuration": shot.exposure},
        "mla": {
            "tiling": camera.tiling,
            "lensPitch": camera.lens_pitch_um * UM,
            "scaleFactor": {"x": camera.scale[0], "y": camera.scale[1]},
            "sensorOffset": {"x": ox * UM, "y": oy * UM, "z": oz * UM},
            "rotation": camera.rotation,
            "defectArray": [{"x": x, "y": y} for x, y in camera.defects],
        },
        "clock": {"zuluTime": shot.zulu_time},
    }
    return {
        "frame": {
            "metadata": {
                "camera": {"make": camera.make, "model": camera.model, "firmware": camera.firmware},
                "image": image,
                "devices": devices,
                "modes": {"isoMode": shot.iso_mode, "exposureDurationMode": shot.exposure_mode,
                          "macro": shot.macro},
            },
            "privateMetadata": {"camera": {"serialNumber": camera.serial}},
            "lightfield": {"sensor": {"demodulated": False}},
        },
        "parameters": {"vendorContent": {TAG_GROUP: {"darkFrame": dark, "modulationFrame": modulation}}},
    }


def wrap(frame: dict) -> dict:
    return {"master": {"picture": {"frameArray": [frame]}}}


def dumps(document: dict) -> str:
    return json.dumps(document, indent=2) + "\n"


def edit(document: dict, drops=(), sets=()) -> dict:
    """The document with members removed (drops: paths) and set (sets: (path, value) pairs); a path
    names nested members separated by "/" (member names may hold dots). For metadata that lacks or
    mistypes a key on purpose."""
    for path in drops:
        *parents, last = path.split("/")
        node = document
        for name in parents:
            node = node.get(name) if isinstance(node, dict) else None
        check(isinstance(node, dict) and last in node, f"no member {path!r} to drop")
        del node[last]
    for path, value in sets:
        *parents, last = path.split("/")
        node = document
        for name in parents:
            check(isinstance(node, dict), f"{path!r} runs through a value that is not an object")
            node = node.setdefault(name, {})
        check(isinstance(node, dict), f"{path!r} runs through a value that is not an object")
        node[last] = value
    return document
