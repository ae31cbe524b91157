"""Pictures the workbench opens: PNG always, JPEG when Pillow is installed
(Debian's python3-pil)."""

from __future__ import annotations

import io
from dataclasses import dataclass
from functools import cached_property

import numpy as np

from .png import MAX_PIXELS, MAX_SIDE, PngError, is_png, read_png, write_png

JPEG_SIGNATURE = b"\xff\xd8\xff"


class PictureError(ValueError):
    """A file that is not a picture the workbench reads, or too large."""


def jpeg_supported() -> bool:
    try:
        import PIL.Image  # noqa: F401
    except ImportError:
        return False
    return True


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


def _read_jpeg(data: bytes, max_side: int, max_pixels: int) -> np.ndarray:
    try:
        from PIL import Image
    except ImportError:
        raise PictureError("JPEG pictures need Pillow (Debian: python3-pil); PNG works without") \
            from None
    try:
        with Image.open(io.BytesIO(data), formats=["JPEG"]) as image:
            width, height = image.size
            if not (1 <= width <= max_side and 1 <= height <= max_side) or \
                    width * height > max_pixels:
                raise PictureError(f"the picture is {width}x{height} pixels; at most "
                                   f"{max_side} per side and {max_pixels} in total")
            # As libjpeg decodes them, not turned by EXIF: rectangles keep the
            # file's own coordinates.
            if image.mode not in ("L", "RGB"):
                raise PictureError(f"{image.mode} JPEG pictures are not supported")
            rgb = image.convert("RGB")
    except PictureError:
        raise
    except Exception as error:  # Pillow raises many kinds for damaged files
        raise PictureError(f"cannot decode the JPEG picture: {error}") from None
    pixels = np.empty((rgb.height, rgb.width, 4), np.uint8)
    pixels[:, :, :3] = np.asarray(rgb)
    pixels[:, :, 3] = 255
    return pixels


def decode(data: bytes, name: str, max_side: int = MAX_SIDE,
           max_pixels: int = MAX_PIXELS) -> Picture:
    """A PNG or JPEG file's contents as a Picture; raises PictureError."""
    if is_png(data):
        try:
            return Picture(read_png(data, max_side, max_pixels), "png", name)
        except PngError as error:
            raise PictureError(f"cannot read the PNG picture: {error}") from None
    if data.startswith(JPEG_SIGNATURE):
        return Picture(_read_jpeg(data, max_side, max_pixels), "jpeg", name)
    raise PictureError("not a PNG or JPEG picture")
