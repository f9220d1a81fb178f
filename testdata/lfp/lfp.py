#!/usr/bin/env python3
"""A reader and writer of light-field picture containers, written from the byte
layout alone (struct, hashlib, json), to check the C++ container against.

File header, 16 bytes: magic 89 4C 46 50 0D 0A 1A 0A, version (u32 big-endian,
1), reserved (u32, 0). Chunks follow back to back from offset 16: magic
(8 bytes: 89 4C 46 4D 0D 0A 1A 0A master, 89 4C 46 43 0D 0A 1A 0A content),
payload length (u64 big-endian), id (80 bytes: "sha1-", 40 lower-case hex
digits of the payload's SHA-1, 35 zero bytes), the payload, zero padding to
the next multiple of 16 of the length. At most one master chunk (JSON text).

  lfp.py describe FILE     prints the file's structure as JSON
  lfp.py fixtures FOLDER   writes the test fixtures into FOLDER
  lfp.py frame FILE        prints the first frame of a picture as JSON: the master and, for
                           each of the frame's "metadataRef", "privateMetadataRef" and
                           "imageRef", the chunk it names (length, SHA-1, its JSON when the
                           payload is a JSON text), null for a reference naming no chunk
  lfp.py picture RAW METADATA OUT [--starred]
                           writes a picture in the current layout from a raw
                           image and the camera's metadata text (the test
                           camera's STEM.raw and STEM.master.json)
"""

import hashlib
import json
import struct
import sys

FILE_MAGIC = b"\x89LFP\r\n\x1a\n"
MASTER_MAGIC = b"\x89LFM\r\n\x1a\n"
CONTENT_MAGIC = b"\x89LFC\r\n\x1a\n"


def chunk_id(payload):
    """The 80-byte id of a payload."""
    return (b"sha1-" + hashlib.sha1(payload).hexdigest().encode("ascii")).ljust(80, b"\0")


def id_text(raw_id):
    return raw_id.split(b"\0", 1)[0].decode("latin-1")


def padding(length):
    return -length % 16


def build(chunks, pad_last=True):
    """File bytes from (kind, payload[, id]) tuples, kind "master" or "content".
    pad_last=False leaves the last chunk without its padding."""
    out = bytearray(FILE_MAGIC + struct.pack(">II", 1, 0))
    for index, chunk in enumerate(chunks):
        kind, payload = chunk[0], chunk[1]
        raw_id = chunk[2] if len(chunk) > 2 else chunk_id(payload)
        magic = MASTER_MAGIC if kind == "master" else CONTENT_MAGIC
        out += magic + struct.pack(">Q", len(payload)) + raw_id + payload
        if pad_last or index + 1 < len(chunks):
            out += b"\0" * padding(len(payload))
    return bytes(out)


def write(path, chunks, pad_last=True):
    with open(path, "wb") as f:
        f.write(build(chunks, pad_last))


def read(path):
    """The file's structure; raises ValueError for any fault of the layout."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 16 or data[:8] != FILE_MAGIC:
        raise ValueError("bad header")
    version, reserved = struct.unpack(">II", data[8:16])
    if version != 1 or reserved != 0:
        raise ValueError("bad version")
    chunks = []
    offset = 16
    while offset < len(data):
        if len(data) - offset < 96:
            raise ValueError("truncated chunk header")
        magic = data[offset:offset + 8]
        (length,) = struct.unpack(">Q", data[offset + 8:offset + 16])
        raw_id = data[offset + 16:offset + 96]
        if magic not in (MASTER_MAGIC, CONTENT_MAGIC):
            raise ValueError("bad chunk magic")
        start = offset + 96
        if length > len(data) - start:
            raise ValueError("truncated chunk")
        payload = data[start:start + length]
        pad = data[start + length:start + length + padding(length)]
        chunks.append({
            "kind": "master" if magic == MASTER_MAGIC else "content",
            "offset": offset,
            "length": length,
            "id": id_text(raw_id),
            "idBytesValid": raw_id == chunk_id(payload),
            "sha1": hashlib.sha1(payload).hexdigest(),
            "paddingPresent": len(pad) == padding(length),
            "paddingZero": pad == b"\0" * len(pad),
            "payload": payload,
        })
        offset = start + length + padding(length)
    masters = [c for c in chunks if c["kind"] == "master"]
    if len(masters) > 1:
        raise ValueError("multiple master chunks")
    master = json.loads(masters[0]["payload"].decode("utf-8")) if masters else None
    return {"length": len(data), "chunks": chunks, "master": master}


def describe(path):
    try:
        parsed = read(path)
    except ValueError as e:
        return {"error": str(e)}
    for c in parsed["chunks"]:
        del c["payload"]
    return parsed


def frame(path):
    """The first frame's chunks, found through the master's references."""
    parsed = read(path)
    by_id = {c["id"]: c for c in parsed["chunks"] if c["kind"] == "content"}
    master = parsed["master"]
    result = {"master": master}
    try:
        references = master["picture"]["frameArray"][0]["frame"]
    except (KeyError, IndexError, TypeError):
        references = {}
    for name in ("metadataRef", "privateMetadataRef", "imageRef"):
        chunk = by_id.get(references.get(name)) if isinstance(references, dict) else None
        if chunk is None:
            result[name] = None
            continue
        try:
            document = json.loads(chunk["payload"].decode("utf-8"))
        except ValueError:
            document = None
        result[name] = {"length": chunk["length"], "sha1": chunk["sha1"], "json": document}
    return result


# Fixtures: small files that the container, library and camera tests load.
# Every byte comes from here; regenerate with `lfp.py fixtures testdata/lfp`.

def frame_metadata():
    return {
        "image": {"width": 3280, "height": 3280, "orientation": 6},
        "devices": {
            "clock": {"zuluTime": "2012-06-01T10:20:30.000Z"},
            "sensor": {"iso": 400, "pixelPitch": 0.0000014},
            "lens": {"fNumber": 2.0, "focalLength": 0.0064},
            "shutter": {"frameExposureDuration": 0.004},
        },
        "modes": {"creative": "tap", "exposureDurationMode": "manual", "isoMode": "auto",
                  "ndFilterSpec": True, "overscan": 1.25},
    }


def raw_image(size):
    return bytes((i * 7 + 3) % 256 for i in range(size))


def current_picture():
    """A picture in the current layout: image, metadata and private metadata
    chunks, stars and view parameters in the view array."""
    image = raw_image(1000)
    metadata = json.dumps(frame_metadata(), separators=(",", ":")).encode()
    private = json.dumps({"camera": {"serialNumber": "A123"}}, separators=(",", ":")).encode()
    master = {
        "version": {"major": 1, "minor": 0, "provisionalDate": "2012-09-01"},
        "picture": {
            "frameArray": [{"frame": {"metadataRef": id_text(chunk_id(metadata)),
                                      "privateMetadataRef": id_text(chunk_id(private)),
                                      "imageRef": id_text(chunk_id(image))}}],
            "viewArray": [
                {"type": "com.kelvo.stars", "vendorContent": {"starred": True}},
                {"type": "com.kelvo.parameters", "vendorContent": {"eventArray": [{
                    "zuluTime": "2012-06-01T10:20:30.250000",
                    "viewPitchRatio": {"x": 1.5, "y": 2.5},
                    "viewRefocusLambda": 3.25,
                    "viewRefocusDof": "normal",
                    "viewParallaxCoord": {"x": 0.125, "y": -0.25},
                    "viewParallaxLambda": 1.5,
                    "viewParallaxOverscan": 1.05,
                    "viewStereoBaselineLength": 0.2,
                    "viewStereoBaselineAngle": 0,
                    "viewOrientation": 1,
                    "viewFilterEffect": "sepia"}]}},
            ],
            "accelerationArray": [],
        },
    }
    text = json.dumps(master, indent=2).encode()
    return [("content", image), ("content", metadata), ("content", private), ("master", text)]


def provisional_picture():
    """A picture in the provisional layout: the camera's older metadata text
    stored as it came."""
    image = raw_image(600)
    metadata = b'{"image": {"orientation": 8}, "camera": {"model": "F01"}}\n'
    master = {
        "version": {"major": 1, "minor": 0, "provisionalDate": "2011-04-29"},
        "thumbnailArray": [],
        "picture": {
            "derivationArray": [hashlib.sha1(image).hexdigest()],
            "accelerationArray": [],
            "frameArray": [{"frame": {"imageRef": id_text(chunk_id(image)),
                                      "metadataRef": id_text(chunk_id(metadata))},
                            "parameters": {"vendorContent": {}}, "accelerationArray": []}],
        },
    }
    return [("master", json.dumps(master).encode()), ("content", metadata), ("content", image)]


def camera_picture(raw, metadata, starred=False):
    """A picture in the current layout from the camera's files: the first
    frame's metadata and private metadata move into chunks of their own,
    referenced from the frame like the image; a stars view entry when
    starred."""
    master = json.loads(metadata)["master"]
    master["version"] = {"major": 1, "minor": 0, "provisionalDate": "2012-09-01"}
    frame = master["picture"]["frameArray"][0]
    chunks = [("content", raw)]
    references = {"imageRef": id_text(chunk_id(raw))}
    for name in ("metadata", "privateMetadata"):
        payload = json.dumps(frame["frame"].get(name, {}), separators=(",", ":")).encode()
        references[name + "Ref"] = id_text(chunk_id(payload))
        chunks.append(("content", payload))
    frame["frame"] = references
    if starred:
        master["picture"]["viewArray"] = [{"type": "com.kelvo.stars", "vendorContent": {"starred": True}}]
    return [("master", json.dumps(master).encode())] + chunks


def fixtures():
    """File name to bytes."""
    repeated = chunk_id(b"first")
    return {
        "header_only.lfp": build([]),
        # The last payload (13 bytes) ends the file without its padding.
        "unpadded_last.lfp": build([("master", b'{"a": 1}'), ("content", b"x" * 40), ("content", b"thirteen byte")],
                                   pad_last=False),
        # Master chunk between two content chunks.
        "master_not_first.lfp": build([("content", b"before"), ("master", b'{"picture": {}}'),
                                       ("content", b"after the master")]),
        # Two chunks stored under one id: the later payload wins.
        "repeated_ids.lfp": build([("content", b"first", repeated), ("content", b"second payload", repeated),
                                   ("content", b"")]),
        "current_picture.lfp": build(current_picture()),
        "provisional_picture.lfp": build(provisional_picture()),
    }


def main(argv):
    if len(argv) == 3 and argv[1] == "describe":
        print(json.dumps(describe(argv[2])))
        return 0
    if len(argv) == 3 and argv[1] == "frame":
        try:
            print(json.dumps(frame(argv[2])))
        except ValueError as e:
            print(json.dumps({"error": str(e)}))
        return 0
    if len(argv) == 3 and argv[1] == "fixtures":
        for name, data in fixtures().items():
            with open(f"{argv[2]}/{name}", "wb") as f:
                f.write(data)
        return 0
    if len(argv) in (5, 6) and argv[1] == "picture" and argv[5:] in ([], ["--starred"]):
        with open(argv[2], "rb") as raw, open(argv[3], "rb") as metadata:
            write(argv[4], camera_picture(raw.read(), metadata.read(), starred=len(argv) == 6))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
