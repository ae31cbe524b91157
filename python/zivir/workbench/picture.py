"""Pictures the workbench opens, read by the picture library colorclass
reads them with (zivir.read_picture: PNG, JPEG and TIFF, its limits and
one-line errors), so both classify the same pixels; and the PNG files the
page is sent."""

from __future__ import annotations

import os
import struct
import zlib
from dataclasses import dataclass
from functools import cached_property

import numpy as np

from .. import read_picture
from .._core import Error

# The formats by their first bytes: only to name them on the page.
SIGNATURES = [(b"\x89PNG\r\n\x1a\n", "png"), (b"\xff\xd8\xff", "jpeg"), (b"II*\0", "tiff"),
              (b"MM\0*", "tiff"), (b"II+\0", "tiff"), (b"MM\0+", "tiff")]


class PictureError(ValueError):
    """A file that is not a picture the workbench reads, or too large."""


@dataclass
class Picture:
    """Decoded pixels (H, W, 4) RGBA, the format read, and the word that
    names the file in colorclass command lines."""

    pixels: np.ndarray
    format: str
    name: str

    @cached_property
    def has_alpha(self) -> bool:
        return bool((self.pixels[:, :, 3] != 255).any())

    @property
    def width(self) -> int:
        return int(self.pixels.shape[1])

    @property
    def height(self) -> int:
        return int(self.pixels.shape[0])

    def display_png(self) -> bytes:
        """The colour channels as a plain PNG for the page: no colour chunks,
        no alpha, so the browser shows (and reports) the values classified."""
        return write_png(np.ascontiguousarray(self.pixels[:, :, :3]), level=1)


def _format(head: bytes) -> str:
    return next((name for signature, name in SIGNATURES if head.startswith(signature)), "")


def decode(data: bytes, name: str) -> Picture:
    """A PNG, JPEG or TIFF file's contents as a Picture; raises PictureError
    with the picture library's message, the file named."""
    try:
        pixels = read_picture(data)
    except Error as error:
        raise PictureError(str(error).replace("<bytes>", os.path.basename(name))) from None
    return Picture(pixels, _format(bytes(data[:8])), name)


def read(path: str) -> Picture:
    """A picture file as a Picture named by its absolute path (so that
    copied command lines work from any folder); raises PictureError."""
    try:
        pixels = read_picture(path)
        head = _head_of(path)
    except (Error, OSError) as error:
        raise PictureError(str(error)) from None
    return Picture(pixels, _format(head), os.path.abspath(path))


def _head_of(path: str) -> bytes:
    """The first bytes of a picture already read; a FIFO's writer may have
    left, so it is opened without blocking (and tells no format)."""
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC | os.O_NOCTTY)
    try:
        return os.read(fd, 8)
    except BlockingIOError:
        return b""
    finally:
        os.close(fd)


def _chunk(kind: bytes, body: bytes) -> bytes:
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def write_png(pixels: np.ndarray, level: int = 6) -> bytes:
    """An (H, W) grey or (H, W, 3|4) RGB/RGBA uint8 array as a PNG file
    (rows unfiltered: maps of IDs compress well without)."""
    pixels = np.asarray(pixels)
    if pixels.dtype != np.uint8 or pixels.ndim not in (2, 3) or \
            (pixels.ndim == 3 and pixels.shape[2] not in (3, 4)):
        raise ValueError("write_png takes (H, W), (H, W, 3) or (H, W, 4) uint8 arrays")
    height, width = pixels.shape[:2]
    channels = 1 if pixels.ndim == 2 else pixels.shape[2]
    rows = np.zeros((height, 1 + width * channels), np.uint8)
    rows[:, 1:] = pixels.reshape(height, width * channels)
    color = {1: 0, 3: 2, 4: 6}[channels]
    return (b"\x89PNG\r\n\x1a\n"
            + _chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, color, 0, 0, 0))
            + _chunk(b"IDAT", zlib.compress(rows.tobytes(), level)) + _chunk(b"IEND", b""))
