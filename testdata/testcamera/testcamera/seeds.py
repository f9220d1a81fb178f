"""Named random streams: each purpose draws from its own stream of one seed, so adding a feature
that draws numbers leaves every other stream, and the bytes it feeds, unchanged."""

import zlib

import numpy as np


def generator(seed: int, purpose: str, *index: int) -> np.random.Generator:
    key = [int(seed) & 0xFFFFFFFF, zlib.crc32(purpose.encode("utf-8"))]
    key.extend(int(k) & 0xFFFFFFFF for k in index)
    return np.random.Generator(np.random.PCG64(np.random.SeedSequence(key)))
