"""Command line: python3 -m testcamera {picture,calibration,standard} ...

Every field of Camera and Shot is an option of its own (--width, --rotation, --mla-offset-um
X,Y,Z, --wb-gains R,GR,GB,B, --defects X:Y,X:Y, --zoom-step ...); see --help.
"""

import argparse
import json
import os
import shutil
import sys
import typing
from dataclasses import fields

from .camera import Camera, Shot, SpecError
from .geometry import Lattice
from .output import write_calibration, write_picture
from .render import DARK, MODULATION, PICTURE
from .scene import Scene, parse_shape
from .standard import write_standard_set


def parse_bool(text):
    lowered = text.lower()
    if lowered in ("1", "true", "yes", "on"):
        return True
    if lowered in ("0", "false", "no", "off"):
        return False
    raise argparse.ArgumentTypeError(f"not a truth value: {text!r}")


def value_parser(annotation):
    """A parser of option text for a record field's type."""
    origin = typing.get_origin(annotation)
    args = typing.get_args(annotation)
    if annotation is bool:
        return parse_bool
    if annotation in (int, float, str):
        return annotation
    if origin is typing.Union and type(None) in args:
        return value_parser(next(a for a in args if a is not type(None)))
    if origin is tuple and args and typing.get_origin(args[0]) is tuple:
        def points(text):
            if not text:
                return ()
            return tuple(tuple(int(v) for v in p.split(":")) for p in text.split(","))
        return points
    if origin is tuple:
        item = args[0]
        count = None if (len(args) == 2 and args[1] is Ellipsis) else len(args)

        def items(text):
            values = tuple(item(v) for v in text.split(","))
            if count is not None and len(values) != count:
                raise argparse.ArgumentTypeError(f"{count} comma-separated values expected")
            return values
        return items
    raise TypeError(f"no option parser for {annotation!r}")


def add_record_options(parser, record_type, group_title):
    group = parser.add_argument_group(group_title)
    hints = typing.get_type_hints(record_type)
    for f in fields(record_type):
        group.add_argument("--" + f.name.replace("_", "-"), dest=f.name, type=value_parser(hints[f.name]),
                           default=None, help=f"default {f.default!r}")


def record_from(args, record_type, **overrides):
    given = {f.name: getattr(args, f.name) for f in fields(record_type) if getattr(args, f.name) is not None}
    given.update(overrides)
    return record_type(**given)


def parse_plane(text):
    """LAMBDA or LAMBDA:SHAPE, the shape as parse_shape reads it."""
    head, _, shape = text.partition(":")
    return float(head), (parse_shape(shape) if shape else None)


def parse_modulation(text):
    """ZOOM:FOCUS:EXPOSURE, optionally :FALLOFF (the frame's own lens falloff)."""
    parts = text.split(":")
    if len(parts) not in (3, 4):
        raise argparse.ArgumentTypeError("a modulation frame is ZOOM:FOCUS:EXPOSURE[:FALLOFF]")
    falloff = float(parts[3]) if len(parts) == 4 else -1.0
    return int(parts[0]), int(parts[1]), float(parts[2]), falloff


def parse_set(text):
    """PATH=JSON, the value as JSON text (a bare word counts as a string)."""
    path, sep, value = text.partition("=")
    if not sep or not path:
        raise argparse.ArgumentTypeError("a member to set is PATH=VALUE")
    try:
        return path, json.loads(value)
    except ValueError:
        return path, value


def add_edit_options(parser):
    parser.add_argument("--drop", action="append", default=[], metavar="PATH",
                        help="remove a metadata member, path separated by / "
                             "(frame/privateMetadata/camera/serialNumber); repeatable")
    parser.add_argument("--set", action="append", type=parse_set, default=[], metavar="PATH=JSON",
                        help="set a metadata member (frame/metadata/image/width=\"wide\"); repeatable")


def build_parser():
    parser = argparse.ArgumentParser(prog="testcamera", description="Synthetic light-field camera.")
    sub = parser.add_subparsers(dest="command", required=True)

    pic = sub.add_parser("picture", help="one raw picture with its metadata and ground truth")
    pic.add_argument("stem", help="output path without extension; STEM.raw, STEM.json, ... are written")
    pic.add_argument("--lambdas", type=lambda t: [float(v) for v in t.split(",")],
                     help="plane depths, comma-separated, in the default layout (default -2,0.5,3)")
    pic.add_argument("--plane", action="append", type=parse_plane, default=[],
                     help="a plane LAMBDA[:full|disc:cx,cy,r|rect:x0,y0,x1,y1] (repeatable; use "
                          "--plane=-2:disc:0.5,0.5,0.2 for a negative lambda); replaces --lambdas")
    pic.add_argument("--seed", type=int, default=1, help="seed of the scene's textures")
    pic.add_argument("--level", type=float, default=1.0, help="exposure scale of the signal")
    pic.add_argument("--frame", choices=(PICTURE, MODULATION, DARK), default=PICTURE,
                     help="what the sensor sees: the scene, a white field at --level (a flat-field "
                          "frame as a picture of its own) or nothing")
    pic.add_argument("--no-truth", action="store_true", help="skip the ground-truth rasters")
    pic.add_argument("--lightfield", action="store_true",
                     help="also write STEM.lightfield.f32, the standardized four-channel light field")
    add_edit_options(pic)
    add_record_options(pic, Camera, "camera")
    add_record_options(pic, Shot, "exposure")

    cal = sub.add_parser("calibration", help="a camera's calibration folder tree")
    cal.add_argument("base", help="base folder; the tree goes to BASE/SERIAL")
    cal.add_argument("--modulation", action="append", type=parse_modulation, default=[],
                     help="a modulation frame ZOOM:FOCUS:EXPOSURE[:FALLOFF] (repeatable)")
    cal.add_argument("--modulation-level", type=float, default=0.8, help="white-field signal at disk centres")
    cal.add_argument("--dark", choices=("hot", "plain", "none"), default="hot")
    cal.add_argument("--subfolder", default="T1", help="folder below SERIAL holding the frames ('' for none)")
    cal.add_argument("--names", type=lambda t: t.split(","), help="raw file names, comma-separated")
    add_edit_options(cal)
    add_record_options(cal, Camera, "camera")
    add_record_options(cal, Shot, "exposure (common to every frame; zoom, focus and exposure per frame)")

    std = sub.add_parser("standard", help="the standard set of the test fixture")
    std.add_argument("out", help="output folder")
    return parser


def run_picture(args):
    camera = record_from(args, Camera)
    shot = record_from(args, Shot)
    pitch = Lattice.of(camera, shot.frame_exit_pupil_mm).pitch_w
    if args.plane:
        lambdas = [p[0] for p in args.plane]
        shapes = [p[1] for p in args.plane]
        if all(s is None for s in shapes):
            shapes = None
        elif any(s is None for s in shapes):
            raise SpecError("give a shape to every --plane or to none")
    else:
        lambdas = args.lambdas or [-2.0, 0.5, 3.0]
        shapes = None
    scene = Scene.layered(lambdas, args.seed, pitch, shapes)
    write_picture(args.stem, camera, shot, scene, args.level, truth=not args.no_truth, drops=args.drop,
                  sets=args.set, kind=args.frame, lightfield=args.lightfield)


def run_calibration(args):
    camera = record_from(args, Camera)
    frames = args.modulation or [(830, 410, 1.0 / 60.0, -1.0)]
    shots = [record_from(args, Shot, zoom_step=z, focus_step=f, exposure=e, noise_seed=(args.noise_seed or 1) + k,
                         **({"frame_lens_falloff": falloff} if falloff >= 0.0 else {}))
             for k, (z, f, e, falloff) in enumerate(frames)]
    write_calibration(args.base, camera, shots, args.modulation_level,
                      None if args.dark == "none" else args.dark, record_from(args, Shot),
                      args.subfolder, args.names, args.drop, args.set)


def run_standard(args):
    out = args.out
    # Start from an empty set so that nothing stale survives; only a folder holding our own index.
    if os.path.exists(os.path.join(out, "index.json")):
        for name in ("pictures", "calibration"):
            shutil.rmtree(os.path.join(out, name), ignore_errors=True)
    os.makedirs(out, exist_ok=True)
    index = write_standard_set(out)
    print(f"testcamera: {len(index['pictures'])} pictures and "
          f"{len(index['calibration']['serials'])} calibration trees in {out}")


def main(argv=None):
    args = build_parser().parse_args(argv)
    try:
        {"picture": run_picture, "calibration": run_calibration, "standard": run_standard}[args.command](args)
    except (SpecError, OSError) as e:
        print(f"testcamera: {e}", file=sys.stderr)
        return 2
    return 0
