#!/usr/bin/env python3
"""The welcome tutorial's picture as the build made it: a container the
independent reader accepts, holding the tutorial scene's raw frame and a
master document, a still image that decodes at the player's size, and a
scene whose depths under the refocus demo's two clicks differ clearly.

    tutorial_picture_test.py PICTURE_LFP SCENE_STEM STILL_JPG LFP_READER_DIR
"""

import json
import os
import subprocess
import sys
import unittest

import numpy as np

PICTURE, SCENE, STILL, READER = sys.argv[1:5]
sys.path.insert(0, READER)
import lfp  # noqa: E402

# The refocus demo clicks at (250, 195) and (350, 230) of the 580 x 580 player.
PLAYER = 580
CLICKS = [(250, 195), (350, 230)]


class TutorialPicture(unittest.TestCase):
    def test_theContainerHoldsTheScenesRawFrame(self):
        parsed = lfp.read(PICTURE)
        for chunk in parsed["chunks"]:
            self.assertTrue(chunk["idBytesValid"])
            self.assertTrue(chunk["paddingZero"])
        with open(SCENE + ".raw", "rb") as f:
            raw = f.read()
        payloads = [c["payload"] for c in parsed["chunks"] if c["kind"] == "content"]
        self.assertIn(raw, payloads)
        master = parsed["master"]
        self.assertIsNotNone(master)
        frame = master["picture"]["frameArray"][0]["frame"]
        with open(SCENE + ".json") as f:
            scene = json.load(f)
        self.assertEqual(scene["frame"]["metadata"]["image"]["width"], 1080)
        # The frame's references point at chunks of the file.
        ids = {c["id"] for c in parsed["chunks"]}
        for key in ("metadataRef", "imageRef"):
            self.assertIn(frame[key], ids, key)

    def test_theStillImageDecodesAtThePlayersSize(self):
        out = subprocess.run(["djpeg", "-pnm", STILL], check=True, capture_output=True).stdout
        header = out.split(b"\n", 3)
        self.assertEqual(header[0], b"P6")
        self.assertEqual(header[1].split(), [b"580", b"580"])

    def test_theDemoClicksLieOnPlanesAtDifferentDepths(self):
        with open(SCENE + ".truth.json") as f:
            truth = json.load(f)
        width, height = truth["camera"]["width"], truth["camera"]["height"]
        depth = np.fromfile(SCENE + ".lambda.f32", dtype="<f4").reshape(height, width)
        lambdas = []
        for x, y in CLICKS:
            px, py = int(x / PLAYER * width), int(y / PLAYER * height)
            # The whole neighbourhood of a click lies on one plane.
            around = np.unique(depth[py - 20:py + 21, px - 20:px + 21])
            self.assertEqual(len(around), 1, (x, y, around))
            lambdas.append(float(around[0]))
        self.assertGreaterEqual(abs(lambdas[0] - lambdas[1]), 1.0, lambdas)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
