#!/usr/bin/env python3
"""Checks a log bundle with three tar readers.

Usage: log_bundle_check.py ARCHIVE MANIFEST
MANIFEST holds one line per expected member, in order: the member name, a
tab, and the file whose bytes it must hold. Python's tarfile, GNU tar and
bsdtar must each list exactly these members with these sizes; tarfile and
GNU tar must give back the same bytes; the archive must end in two zero
blocks. Prints what differs and exits 1, or exits 0.
"""

import os
import subprocess
import sys
import tarfile


def fail(message):
    print(message)
    sys.exit(1)


def listed(command, archive):
    # "-rw-r--r-- 0/0  SIZE DATE TIME NAME": the size is the third field and
    # the name everything after the sixth (names may hold blanks).
    out = subprocess.run(command + [archive], check=True, capture_output=True).stdout.decode("utf-8", "replace")
    rows = []
    for line in out.splitlines():
        fields = line.split(None, 5)
        if command[0] == "bsdtar":
            fields = line.split(None, 8)
            rows.append((fields[8], int(fields[4])))
        else:
            rows.append((fields[5], int(fields[2])))
    return rows


def main():
    archive, manifest = sys.argv[1], sys.argv[2]
    expected = []
    with open(manifest, encoding="utf-8") as f:
        for line in f.read().splitlines():
            name, source = line.split("\t")
            with open(source, "rb") as s:
                expected.append((name, s.read()))
    want = [(name, len(data)) for name, data in expected]

    with tarfile.open(archive, "r:") as tar:
        members = tar.getmembers()
        got = [(m.name, m.size) for m in members]
        if got != want:
            fail(f"tarfile lists {got}, want {want}")
        for member, (_, data) in zip(members, expected):
            if not member.isreg() or tar.extractfile(member).read() != data:
                fail(f"tarfile: bytes of {member.name} differ")

    for command in (["tar", "-tvf"], ["bsdtar", "-tvf"]):
        got = listed(command, archive)
        if got != want:
            fail(f"{command[0]} lists {got}, want {want}")
    for name, data in expected:
        out = subprocess.run(["tar", "-xOf", archive, name], check=True, capture_output=True).stdout
        if out != data:
            fail(f"GNU tar: bytes of {name} differ")

    size = os.path.getsize(archive)
    with open(archive, "rb") as f:
        f.seek(size - 1024)
        if size % 512 != 0 or f.read() != bytes(1024):
            fail("the archive does not end in two zero blocks")


if __name__ == "__main__":
    main()
