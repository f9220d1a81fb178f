"""Reads a calibration bitmap blob with nothing but its byte layout, for the codec's tests.

    python3 bitmap_blob.py BLOB OUTDIR

prints one JSON object: every header and parameter field by name, whether the reserved ranges are
zero, the first 12 packed table values (most significant bit first), and per residual stream its
length and the size that djpeg decodes it to (the streams are written to OUTDIR/phaseN.jpg).
"""

import json
import os
import struct
import subprocess
import sys

FIELDS = [  # (offset, name, format)
    (0, "magic", "<I"), (4, "version", "<I"), (8, "total", "<I"), (12, "parameterBlock", "<i"),
    (16, "guard", "<i"), (20, "sensorStep", "<f"), (24, "sensorPerUnit", "<f"), (28, "sensorMinimum", "<f"),
    (32, "sensorSpan", "<f"), (36, "sensorOffset", "<f"), (40, "sensorCount", "<i"),
    (44, "diskStep", "<f"), (48, "diskPerUnit", "<f"), (52, "diskMinimum", "<f"), (56, "diskSpan", "<f"),
    (60, "diskOffset", "<f"), (64, "diskCount", "<i"), (68, "bits", "<i"), (72, "residualOffset", "<f"),
    (76, "residualScale", "<f"), (80, "columnInterleave", "<B"), (81, "rowInterleave", "<B"),
    (84, "columnGroups", "<i"), (88, "rowGroups", "<i"), (92, "fNumber", "<f"), (96, "originX", "<f"),
    (100, "originY", "<f"), (104, "pitchWidth", "<f"), (108, "pitchHeight", "<f"), (112, "xStepX", "<f"),
    (116, "xStepY", "<f"), (120, "yStepX", "<f"), (124, "yStepY", "<f"), (128, "rotation", "<f"),
    (132, "width", "<i"), (136, "height", "<i"), (140, "patternX", "<i"), (144, "patternY", "<i"),
    (148, "bitShift", "<i"), (524, "tableWidth", "<i"), (528, "tableHeight", "<i"), (532, "packed", "<i"),
]


def djpeg_size(path):
    out = subprocess.run(["djpeg", "-pnm", path], capture_output=True, check=True).stdout
    # P5 or P6 header: magic, width, height, maxval separated by whitespace.
    parts = out.split(maxsplit=4)
    return [int(parts[1]), int(parts[2])]


def main():
    blob_path, out_dir = sys.argv[1], sys.argv[2]
    with open(blob_path, "rb") as f:
        blob = f.read()
    r = {name: struct.unpack_from(fmt, blob, off)[0] for off, name, fmt in FIELDS}
    r["size"] = len(blob)
    r["reservedZero"] = blob[82:84] == b"\0\0" and blob[152:524] == b"\0" * 372
    bits = r["bits"]
    value, have, values, at = 0, 0, [], 536
    while len(values) < 12:
        value = (value << 8) | blob[at]
        at += 1
        have += 8
        while have >= bits and len(values) < 12:
            have -= bits
            values.append((value >> have) & ((1 << bits) - 1))
    r["firstValues"] = values
    at = 536 + r["packed"]
    streams = []
    for phase in range(4):
        (length,) = struct.unpack_from("<I", blob, at)
        at += 4
        path = os.path.join(out_dir, f"phase{phase}.jpg")
        with open(path, "wb") as f:
            f.write(blob[at:at + length])
        at += length
        streams.append({"length": length, "decoded": djpeg_size(path)})
    r["streams"] = streams
    r["end"] = at
    print(json.dumps(r))


if __name__ == "__main__":
    main()
