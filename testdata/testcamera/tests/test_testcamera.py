"""Self-check of the synthetic camera: what the engine's tests rely on it for."""

import json
import math
import os
import struct
import subprocess
import sys
import tempfile
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, ROOT)

import testcamera as tc  # noqa: E402
from testcamera.output import INDEX_FILE  # noqa: E402


def unpack_reference(data: bytes, width: int, height: int, bits: int, endian: str):
    """Byte by byte, straight from the layout: rows back to back, two 12-bit samples per three
    bytes with the first in the high bits, or 16-bit samples in the given byte order."""
    out = [[0] * width for _ in range(height)]
    pos = 0
    for y in range(height):
        if bits == 12:
            for x in range(0, width, 2):
                b0, b1, b2 = data[pos], data[pos + 1], data[pos + 2]
                out[y][x] = (b0 << 4) | (b1 >> 4)
                out[y][x + 1] = ((b1 & 0x0F) << 8) | b2
                pos += 3
        else:
            fmt = ">H" if endian == "big" else "<H"
            for x in range(width):
                out[y][x] = struct.unpack_from(fmt, data, pos)[0]
                pos += 2
    assert pos <= len(data)
    return np.array(out, dtype=np.int64)


def mosaic_offset(frame_metadata: dict):
    """Pattern position of sensor pixel (0, 0), read as the engine reads the frame layout."""
    m = frame_metadata["frame"]["metadata"]["image"]
    tile = m["rawDetails"]["mosaic"]["tile"]
    if tile == "r,gr:gb,b":
        return {"r": (0, 0), "gr": (1, 0), "gb": (0, 1), "b": (1, 1)}[m["rawDetails"]["mosaic"]["upperLeftPixel"]]
    assert tile == "r,g;g,b"
    index = m["raw"]["mosaic"]["firstPixelMosaicIndex"]
    return index["x"], index["y"]


def run_cli(*args):
    return subprocess.run([sys.executable, os.path.join(ROOT, "generate.py"), *args],
                          capture_output=True, text=True)


def read_files(folder):
    result = {}
    for dirpath, _, names in os.walk(folder):
        for n in names:
            with open(os.path.join(dirpath, n), "rb") as f:
                result[os.path.relpath(os.path.join(dirpath, n), folder)] = f.read()
    return result


class PackingTest(unittest.TestCase):
    def test_buffers_unpack_to_the_codes_in_every_format(self):
        rng = np.random.default_rng(5)
        for bits, endian in ((12, "big"), (16, "little"), (16, "big")):
            with self.subTest(bits=bits, endian=endian):
                codes = rng.integers(0, 1 << bits, size=(3, 8))
                codes[0, :4] = (0, (1 << bits) - 1, 0xABC, 0xDEF)
                data = tc.pack(codes, bits, endian)
                self.assertEqual(len(data), 3 * 8 * (3 if bits == 12 else 4) // 2)
                np.testing.assert_array_equal(unpack_reference(data, 8, 3, bits, endian), codes)
        self.assertEqual(tc.pack(np.array([[0xABC, 0xDEF]]), 12, "big"), bytes([0xAB, 0xCD, 0xEF]))

    def test_written_pictures_hold_their_codes(self):
        with tempfile.TemporaryDirectory() as d:
            for bits, endian, w, h in ((12, "big", 64, 40), (16, "little", 50, 34), (16, "big", 34, 50)):
                with self.subTest(bits=bits, endian=endian):
                    cam = tc.Camera(width=w, height=h, bits=bits, endian=endian, hot_pixels=3)
                    scene = tc.Scene.layered([-1.0, 2.0], 1, tc.Lattice.of(cam).pitch_w)
                    stem = os.path.join(d, f"p{bits}{endian}")
                    tc.write_picture(stem, cam, tc.Shot(noise_read=0.01), scene)
                    frame = tc.render(cam, tc.Shot(noise_read=0.01), tc.PICTURE, scene)
                    with open(stem + ".raw", "rb") as f:
                        data = f.read()
                    self.assertEqual(len(data), h * w * bits // 8)
                    np.testing.assert_array_equal(unpack_reference(data, w, h, bits, endian), frame.codes)
                    with open(stem + ".truth.json") as f:
                        codes_file = json.load(f)["codes"]["file"]
                    codes = np.fromfile(os.path.join(d, codes_file), dtype="<u2").reshape(h, w)
                    np.testing.assert_array_equal(codes, frame.codes)
                    self.assertLessEqual(int(frame.codes.max()), (1 << bits) - 1)


    def test_a_picture_may_hold_a_white_field_frame(self):
        with tempfile.TemporaryDirectory() as d:
            stem = os.path.join(d, "flat")
            result = run_cli("picture", stem, "--width", "64", "--height", "40", "--frame", "modulation",
                             "--level", "0.7", "--phase", "gb", "--displacement", "0.5")
            self.assertEqual(result.returncode, 0, result.stderr)
            cam = tc.Camera(width=64, height=40, phase="gb", displacement=0.5)
            scene = tc.Scene.layered([-2.0, 0.5, 3.0], 1, tc.Lattice.of(cam).pitch_w)
            want = tc.render(cam, tc.Shot(), tc.MODULATION, scene, 0.7).codes
            with open(stem + ".raw", "rb") as f:
                np.testing.assert_array_equal(unpack_reference(f.read(), 64, 40, 12, "big"), want)
            with open(stem + ".truth.json") as f:
                self.assertEqual(json.load(f)["frame"], "modulation")


class PreviewTest(unittest.TestCase):
    def test_the_preview_is_yuyv_of_the_quads_at_its_pixel_centres(self):
        with tempfile.TemporaryDirectory() as d:
            for kind in ("dark", "picture"):
                stem = os.path.join(d, kind)
                r = run_cli("picture", stem, "--width", "96", "--height", "64", "--frame", kind, "--phase", "gb",
                            "--no-truth")
                self.assertEqual(r.returncode, 0, r.stderr)
            previews = {}
            for kind in ("dark", "picture"):
                with open(os.path.join(d, kind + ".128"), "rb") as f:
                    data = np.frombuffer(f.read(), dtype=np.uint8)
                self.assertEqual(data.size, 32768)
                previews[kind] = data.reshape(128, 256)
            dark = previews["dark"]
            np.testing.assert_array_equal(dark[:, 0::2], 16)
            np.testing.assert_array_equal(dark[:, 1::2], 128)
            # Preview pixel (0, 0) shows sensor pixel (0, 0)'s quad: gb at (0, 0), b (1, 0), r (0, 1), gr (1, 1).
            cam = tc.Camera(width=96, height=64, phase="gb")
            scene = tc.Scene.layered([-2.0, 0.5, 3.0], 1, tc.Lattice.of(cam).pitch_w)
            codes = tc.render(cam, tc.Shot(), tc.PICTURE, scene).codes.astype(float)
            s = np.clip((codes - cam.black_code) / (cam.white_code - cam.black_code), 0, 1)
            gr, b, r, gb = s[1, 1] * 1.0, s[0, 1] * 1.55, s[1, 0] * 1.9, s[0, 0] * 1.0
            g = (gr + gb) / 2
            want = 16 + 219 * (0.299 * min(r, 1) + 0.587 * min(g, 1) + 0.114 * min(b, 1))
            self.assertEqual(previews["picture"][0, 0], round(want))


class DeterminismTest(unittest.TestCase):
    def test_same_arguments_same_bytes_and_seeds_matter(self):
        args = ["--width", "96", "--height", "64", "--hot-pixels", "4", "--noise-read", "0.01",
                "--displacement", "0.4", "--lambdas=-2,1,3"]
        with tempfile.TemporaryDirectory() as d:
            for run, extra in (("a", []), ("b", []), ("seed", ["--seed", "2"]), ("noise", ["--noise-seed", "9"])):
                r = run_cli("picture", os.path.join(d, run, "pic"), *args, *extra)
                self.assertEqual(r.returncode, 0, r.stderr)
            a, b = read_files(os.path.join(d, "a")), read_files(os.path.join(d, "b"))
            self.assertEqual(a, b)
            seed, noise = read_files(os.path.join(d, "seed")), read_files(os.path.join(d, "noise"))
            self.assertNotEqual(seed["pic.raw"], a["pic.raw"])
            self.assertNotEqual(seed["pic.aif.f32"], a["pic.aif.f32"])
            self.assertNotEqual(noise["pic.raw"], a["pic.raw"])
            self.assertEqual(noise["pic.aif.f32"], a["pic.aif.f32"])
            self.assertEqual(seed["pic.json"], a["pic.json"])


class LatticeTest(unittest.TestCase):
    def test_disk_centres_of_the_worked_examples(self):
        # Values evaluated in single precision; double precision lies within 5e-4 pixel of them.
        base = dict(width=3280, height=3280, pixel_pitch_um=1.4, lens_pitch_um=14.0, scale=(1.0, 1.0),
                    exit_pupil_mm=1000.0)
        cases = [((0.0, 0.0, 25.0), 0.0, (0, 0), (4.95902, 3.17086)),
                 ((0.0, 0.0, 25.0), 0.0, (1, 0), (14.95927, 3.17086)),
                 ((0.0, 0.0, 25.0), 0.0, (0, 1), (9.95914, 11.83134)),
                 ((5.0, -3.0, 25.0), 0.002, (0, 0), (1.80715, -2.25888))]
        for offset, rotation, (i, j), want in cases:
            with self.subTest(offset=offset, disk=(i, j)):
                x, y = tc.disk_center(i, j, offset_um=offset, rotation=rotation, **base)
                self.assertAlmostEqual(x, want[0], delta=5e-4)
                self.assertAlmostEqual(y, want[1], delta=5e-4)
        pw, ph = tc.disk_pitch(14.0, (0.0, 0.0, 25.0), (1.0, 1.0), 1000.0, 1.4)
        self.assertAlmostEqual(pw, 10.00025, delta=1e-5)

    def test_centres_follow_the_lattice_steps(self):
        cam = tc.Camera(width=200, height=150, rotation=0.003, scale=(1.0, 1.004), mla_offset_um=(3.0, -2.0, 25.0))
        lat = tc.Lattice.of(cam)
        for i, j in ((3, 4), (-2, 7), (0, -1)):
            x, y = lat.center(i, j)
            self.assertAlmostEqual(x, lat.origin[0] + i * lat.x_step[0] + j * lat.y_step[0], places=9)
            self.assertAlmostEqual(y, lat.origin[1] + i * lat.x_step[1] + j * lat.y_step[1], places=9)
        # Disk (0, 0) lies in the first lattice cell at the sensor's corner.
        u, v = lat.vector_to_pitch_units(*lat.origin)
        self.assertTrue(0 <= u < 1.0 and -0.1 < v < math.sqrt(3) / 2)

    def test_every_pixel_belongs_to_its_nearest_displaced_disk(self):
        cam = tc.Camera(width=90, height=70, rotation=-0.004, scale=(1.0, 1.01), displacement=1.0)
        lat = tc.Lattice.of(cam)
        disks = tc.DiskTable(lat, tc.Displacement.of(cam, lat))
        y, x = np.mgrid[0:cam.height, 0:cam.width] + 0.5
        u, v = lat.to_pitch_units(x, y)
        i, j, cu, cv, edge = disks.nearest(u, v)
        # Brute force over every disk, in disk-pitch units.
        d2 = (u[..., None] - disks.u.ravel()) ** 2 + (v[..., None] - disks.v.ravel()) ** 2
        ranked = np.argsort(d2, axis=-1)[..., :2]
        order = np.take_along_axis(d2, ranked, axis=-1)
        jj, ii = np.unravel_index(ranked[..., 0], disks.u.shape)
        clear = order[..., 1] - order[..., 0] > 1e-9
        np.testing.assert_array_equal(i[clear], ii[clear] + disks.i0)
        np.testing.assert_array_equal(j[clear], jj[clear] + disks.j0)
        # Near a cell edge the reported distance is the distance to that edge.
        cu_, cv_ = disks.u.ravel()[ranked], disks.v.ravel()[ranked]
        gap = np.hypot(cu_[..., 1] - cu_[..., 0], cv_[..., 1] - cv_[..., 0])
        brute_edge = (order[..., 1] - order[..., 0]) / (2.0 * gap)
        near = brute_edge < 0.05
        np.testing.assert_allclose(edge[near], brute_edge[near], rtol=1e-9, atol=1e-12)
        self.assertTrue((edge[~near] > 0.02).all())
        # The picture's disk-index raster holds the same answer for every pixel.
        frame = tc.render(cam, tc.Shot(), tc.MODULATION, with_edges=True)
        np.testing.assert_array_equal(frame.cells[..., 0], i)
        np.testing.assert_array_equal(frame.cells[..., 1], j)
        # The disk centres reported as ground truth are the lattice's plus the field.
        ci, cj, cx, cy = lat.disks_inside()
        dx, dy = tc.Displacement.of(cam, lat).at(cx, cy)
        np.testing.assert_allclose(disks.x[cj - disks.j0, ci - disks.i0], cx + dx)
        self.assertLessEqual(np.abs(dx).max(), 1.0)
        self.assertGreater(np.abs(dy).max(), 0.3)


class PictureTest(unittest.TestCase):
    def test_a_plane_at_lambda_minus_one_images_itself(self):
        # Refocusing maps a pixel at offset d from its disk centre c to c - lambda d: at lambda -1
        # onto its own position, so the picture over the white field is the scene at every pixel.
        for phase in ("r", "gb"):
            cam = tc.Camera(width=120, height=90, phase=phase, wb_gains=(2.0, 1.0, 1.1, 1.6), lens_falloff=0.2)
            scene = tc.Scene.layered([-1.0], 3, tc.Lattice.of(cam).pitch_w)
            pic = tc.render(cam, tc.Shot(), tc.PICTURE, scene, level=1.0)
            white = tc.render(cam, tc.Shot(), tc.MODULATION, level=1.0)
            _, aif = tc.centre_view(scene, cam.width, cam.height)
            b, w = cam.black_code, cam.white_code
            sp = (pic.codes - b) / (w - b)
            sw = (white.codes - b) / (w - b)
            lit = sw > 0.25
            ox, oy = cam.phase_offset
            y, x = np.mgrid[0:cam.height, 0:cam.width]
            channel = np.array([0, 1, 1, 2])[((x + ox) & 1) + 2 * ((y + oy) & 1)]
            want = np.take_along_axis(aif, channel[..., None], axis=2)[..., 0]
            self.assertGreater(lit.mean(), 0.25)
            np.testing.assert_allclose((sp / np.where(lit, sw, 1))[lit], want[lit], atol=3e-3)

    def test_white_fields_show_the_mosaic_the_metadata_names(self):
        gains = (2.0, 1.0, 1.25, 4.0)  # r, gr, gb, b: tells the four pattern positions apart
        for phase in tc.PHASE_OFFSETS:
            for notation in ("upper-left", "indices"):
                with self.subTest(phase=phase, notation=notation):
                    cam = tc.Camera(width=64, height=48, phase=phase, notation=notation, wb_gains=gains)
                    frame = tc.render(cam, tc.Shot(), tc.MODULATION, level=0.9)
                    ox, oy = mosaic_offset(tc.frame_metadata(cam, tc.Shot(), modulation=True))
                    signal = (frame.codes - cam.black_code) / (cam.white_code - cam.black_code)
                    y, x = np.mgrid[0:48, 0:64]
                    position = ((x + ox) % 2) + 2 * ((y + oy) % 2)
                    # Per pattern position, the brightest pixel (near a disk centre) reads 0.9 / gain.
                    for p, gain in enumerate(gains):
                        self.assertAlmostEqual(signal[position == p].max(), 0.9 / gain, delta=0.03)

    def test_hot_pixels_read_high_away_from_the_edges(self):
        cam = tc.Camera(width=64, height=48, hot_pixels=30, camera_seed=4)
        dark = tc.render(cam, tc.Shot(), tc.DARK)
        hot = tc.HotPixels.of(cam)
        self.assertEqual(len(set(zip(hot.x.tolist(), hot.y.tolist()))), 30)
        self.assertTrue(((hot.x >= 3) & (hot.x < 61) & (hot.y >= 3) & (hot.y < 45)).all())
        threshold = 3 * tc.expand16(cam.black_code, 12)
        dark16 = (dark.codes.astype(np.int64) << 4) | (dark.codes >> 8)
        self.assertTrue((dark16[hot.y, hot.x] > threshold).all())
        dark16[hot.y, hot.x] = 0
        self.assertTrue((dark16 <= threshold).all())

    def test_metadata_has_every_key_the_engine_reads(self):
        cam = tc.Camera()
        doc = tc.frame_metadata(cam, tc.Shot())
        keys = {
            "frame.metadata.image.representation": str, "frame.metadata.image.raw.pixelFormat.endian": str,
            "frame.metadata.devices.lens.exitPupilOffset.z": float,
            "frame.metadata.devices.lens.focalLength": float, "frame.metadata.devices.lens.fNumber": float,
            "frame.metadata.devices.lens.zoomStep": int, "frame.metadata.devices.lens.focusStep": int,
            "frame.metadata.devices.shutter.frameExposureDuration": float,
            "frame.metadata.devices.sensor.analogGain.gr": float, "frame.metadata.image.orientation": int,
            "frame.metadata.camera.model": str, "frame.metadata.camera.make": str,
            "frame.metadata.camera.firmware": str, "frame.privateMetadata.camera.serialNumber": str,
            "frame.metadata.devices.sensor.iso": int,
            "frame.metadata.image.rawDetails.pixelPacking.bitsPerPixel": int,
            "frame.metadata.image.rawDetails.pixelPacking.endianness": str,
            "frame.metadata.image.rawDetails.pixelFormat.black.gb": int,
            "frame.metadata.image.rawDetails.pixelFormat.white.gb": int,
            "frame.metadata.image.rawDetails.pixelFormat.rightShift": int,
            "frame.metadata.image.color.ccmRgbToSrgbArray": list,
            "frame.metadata.image.color.whiteBalanceGain.gb": float,
            "frame.metadata.image.rawDetails.mosaic.tile": str,
            "frame.metadata.devices.mla.tiling": str, "frame.metadata.devices.mla.lensPitch": float,
            "frame.metadata.devices.mla.scaleFactor.y": float, "frame.metadata.devices.mla.sensorOffset.z": float,
            "frame.metadata.devices.mla.rotation": float, "frame.metadata.devices.sensor.pixelPitch": float,
            "frame.metadata.image.width": int, "frame.metadata.image.height": int,
            "parameters.vendorContent.com\0kelvo\0tags.darkFrame": bool,
        }
        for path, kind in keys.items():
            node = doc
            for part in path.split("."):
                node = node[part.replace("\0", ".")]
            self.assertIsInstance(node, kind, path)
        self.assertEqual(doc["frame"]["metadata"]["camera"]["model"], "M3Q")
        self.assertLessEqual(doc["frame"]["metadata"]["devices"]["sensor"]["iso"], 793)
        self.assertEqual(tc.wrap(doc)["master"]["picture"]["frameArray"][0], doc)

    def test_metadata_edits_reach_members_whose_names_hold_dots(self):
        doc = tc.edit(tc.frame_metadata(tc.Camera(), tc.Shot()),
                      drops=["frame/privateMetadata/camera/serialNumber"],
                      sets=[("parameters/vendorContent/com.kelvo.tags/darkFrame", True),
                            ("frame/metadata/image/width", "wide")])
        self.assertNotIn("serialNumber", doc["frame"]["privateMetadata"]["camera"])
        self.assertIs(doc["parameters"]["vendorContent"]["com.kelvo.tags"]["darkFrame"], True)
        self.assertEqual(doc["frame"]["metadata"]["image"]["width"], "wide")
        with self.assertRaises(tc.SpecError):
            tc.edit(doc, drops=["frame/privateMetadata/camera/serialNumber"])


class CalibrationTest(unittest.TestCase):
    def test_the_supplier_tree_resolves_and_matches_its_truth(self):
        cam = tc.Camera(width=64, height=48, hot_pixels=5, serial="SN1")
        shots = [tc.Shot(zoom_step=z, focus_step=f, exposure=e) for z, f, e in ((1, 2, 0.01), (3, 4, 0.02))]
        with tempfile.TemporaryDirectory() as base:
            truth = tc.write_calibration(base, cam, shots, dark="hot")
            with open(os.path.join(base, "SN1", INDEX_FILE)) as f:
                index = json.load(f)
            self.assertEqual(index["removable"]["serial"], "SN1")
            self.assertEqual(index["picture"]["frameArray"], ["T1\\MOD_0000.RAW", "T1\\MOD_0001.RAW"])
            for entry, shot, frame in zip(index["picture"]["frameArray"], shots, truth["modulationFrames"]):
                raw = os.path.join(base, "SN1", *entry.split("\\"))
                with open(raw, "rb") as f:
                    codes = unpack_reference(f.read(), 64, 48, 12, "big")
                np.testing.assert_array_equal(
                    codes, np.fromfile(os.path.join(base, frame["codes"]["file"]), dtype="<u2").reshape(48, 64))
                with open(raw[:-4] + ".TXT") as f:
                    meta = json.load(f)
                tags = meta["parameters"]["vendorContent"]["com.kelvo.tags"]
                self.assertEqual((tags["modulationFrame"], tags["darkFrame"]), (True, False))
                self.assertEqual(meta["frame"]["metadata"]["devices"]["lens"]["zoomStep"], shot.zoom_step)
            with open(os.path.join(base, "SN1", "T1", "DARK_0000.TXT")) as f:
                tags = json.load(f)["parameters"]["vendorContent"]["com.kelvo.tags"]
            self.assertEqual((tags["modulationFrame"], tags["darkFrame"]), (False, True))
            with open(os.path.join(base, "SN1", "T1", "HOTPIXEL.BIN"), "rb") as f:
                data = f.read()
            n = struct.unpack_from("<I", data)[0]
            self.assertEqual(len(data), 4 + 4 * n)
            self.assertEqual(list(struct.unpack_from(f"<{n}H", data, 4)), truth["hotPixels"]["x"])
            self.assertEqual(list(struct.unpack_from(f"<{n}H", data, 4 + 2 * n)), truth["hotPixels"]["y"])
            self.assertEqual(n, 5)

    def test_a_frame_may_darken_the_corners_by_its_own_falloff(self):
        cam = tc.Camera(width=64, height=48, lens_falloff=0.0)
        flat = tc.render(cam, tc.Shot(), tc.MODULATION, level=0.8).codes.astype(float)
        dark = tc.render(cam, tc.Shot(frame_lens_falloff=0.5), tc.MODULATION, level=0.8).codes.astype(float)
        black = 168
        lit = flat > black + 200
        ratio = (dark[lit] - black) / (flat[lit] - black)
        # At most the full falloff in the corners, none at the centre.
        self.assertGreater(ratio.min(), 0.45)
        self.assertLess(ratio.min(), 0.7)
        self.assertGreater(ratio.max(), 0.98)
        with tempfile.TemporaryDirectory() as d:
            result = run_cli("calibration", d, "--width", "64", "--height", "48", "--modulation", "1:2:0.01:0.25",
                             "--modulation", "3:4:0.02")
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(os.path.join(d, "TC0000000001.truth.json")) as f:
                frames = json.load(f)["modulationFrames"]
            self.assertEqual([fr["lensFalloff"] for fr in frames], [0.25, -1.0])

    def test_refused_requests_name_the_reason(self):
        with tempfile.TemporaryDirectory() as d:
            cases = [(["picture", os.path.join(d, "p"), "--width", "33"], "even width"),
                     (["calibration", d, "--serial", "a/b"], "serial"),
                     (["calibration", d, "--serial", ".."], "serial"),
                     (["picture", os.path.join(d, "p"), "--displacement", "5"], "displacement")]
            for args, text in cases:
                with self.subTest(args=args):
                    r = run_cli(*args)
                    self.assertEqual(r.returncode, 2)
                    self.assertIn(text, r.stderr)
            self.assertEqual(os.listdir(d), [])


if __name__ == "__main__":
    unittest.main()
