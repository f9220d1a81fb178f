"""Raw sensor buffers as the camera stores them: rows back to back, no padding.

12 bits (whatever the endianness says): two samples in three bytes, the first sample in the high bits of the first byte
(b0 = p0 >> 4, b1 = (p0 & 0xF) << 4 | p1 >> 8, b2 = p1 & 0xFF); 16 bits: either byte order.
"""

import numpy as np

from .camera import check


def pack(codes: np.ndarray, bits: int, endian: str) -> bytes:
    """The buffer of a height x width array of codes (each below 2^bits)."""
    codes = np.asarray(codes)
    check(codes.ndim == 2, "codes must be a two-dimensional array")
    check(int(codes.max(initial=0)) < (1 << bits), "a code does not fit the bit depth")
    if bits == 16:
        return codes.astype(">u2" if endian == "big" else "<u2").tobytes()
    check(bits == 12, "only 12-bit packed and 16-bit buffers exist")
    # One packing exists for 12 bits; a camera that says "little" for it describes a picture the
    # engine must refuse, which error tests want.
    check(codes.shape[1] % 2 == 0, "12-bit packing needs an even width")
    p0 = codes[:, 0::2].astype(np.uint16)
    p1 = codes[:, 1::2].astype(np.uint16)
    out = np.empty(p0.shape + (3,), dtype=np.uint8)
    out[..., 0] = p0 >> 4
    out[..., 1] = ((p0 & 0xF) << 4) | (p1 >> 8)
    out[..., 2] = p1 & 0xFF
    return out.tobytes()


def row_bytes(width: int, bits: int) -> int:
    return width * 3 // 2 if bits == 12 else width * 2
