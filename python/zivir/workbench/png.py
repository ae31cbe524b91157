"""PNG pictures in numpy arrays.

:func:`read_png` gives the 8-bit RGBA pixels the example host ``colorclass``
reads through libpng's simplified API (every colour type and bit depth,
palettes, ``tRNS``, Adam7; 16-bit samples rounded to 8 bits), so that the
workbench classifies the very pixels ``colorclass`` does. :func:`write_png`
writes 8-bit grey, RGB and RGBA.
"""

from __future__ import annotations

import math
import struct
import zlib

import numpy as np

SIGNATURE = b"\x89PNG\r\n\x1a\n"

# colorclass's limits.
MAX_SIDE = 32768
MAX_PIXELS = 100_000_000

_CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
_DEPTHS = {0: (1, 2, 4, 8, 16), 2: (8, 16), 3: (1, 2, 4, 8), 4: (8, 16), 6: (8, 16)}
_ADAM7 = ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
          (0, 1, 1, 2))

# Bytes of the skewed work array of one band of Average/Paeth rows.
_BAND_BYTES = 1 << 25


class PngError(ValueError):
    """A file that is not a PNG, is damaged, or is too large."""


def is_png(data: bytes) -> bool:
    return data[:8] == SIGNATURE


def png_size(data: bytes):
    """(width, height) from the header, without decoding."""
    if not is_png(data) or len(data) < 24 or data[12:16] != b"IHDR":
        raise PngError("not a PNG file")
    return struct.unpack(">II", data[16:24])


def _chunks(data):
    pos = 8
    while True:
        if pos + 12 > len(data):
            raise PngError("the file ends before its IEND chunk")
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        end = pos + 12 + length
        if length > 0x7FFFFFFF or end > len(data):
            raise PngError("the file ends inside a chunk")
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[end - 4:end])
        if zlib.crc32(kind + body) != crc:
            # libpng drops ancillary chunks with a bad CRC and fails on others.
            if kind[0] & 0x20 == 0:
                raise PngError(f"bad CRC in the {kind.decode('latin-1')} chunk")
        else:
            yield kind, body
        if kind == b"IEND":
            return
        pos = end


def _unfilter_band(data, kinds, prev, bpp):
    """Rows with any filters, on anti-diagonals: pixel i of row j depends
    only on pixels of step i + j - 1 and i + j - 2, so one numpy step does a
    whole diagonal. data: (k, n) filtered bytes; prev: the row above."""
    k, n = data.shape
    p = n // bpp
    steps = p + k
    filt = np.zeros((steps, k, bpp), np.int16)
    for j in range(k):
        filt[j:j + p, j] = data[j].reshape(p, bpp)
    # recon[t + 2, j + 1] is pixel t - j of row j; column 0 is the row above.
    recon = np.zeros((steps + 2, k + 1, bpp), np.int16)
    recon[1:p + 1, 0] = prev.reshape(p, bpp)
    kinds = kinds.astype(np.intp)[:, None]
    for t in range(steps - 1):
        lo, hi = max(0, t - p + 1), min(k, t + 1)
        left = recon[t + 1, lo + 1:hi + 1]
        up = recon[t + 1, lo:hi]
        corner = recon[t, lo:hi]
        pa = np.abs(up - corner)
        pb = np.abs(left - corner)
        pc = np.abs(left + up - 2 * corner)
        paeth = np.where((pa <= pb) & (pa <= pc), left, np.where(pb <= pc, up, corner))
        pred = np.choose(kinds[lo:hi], (0, left, up, (left + up) >> 1, paeth))
        recon[t + 2, lo + 1:hi + 1] = (filt[t, lo:hi] + pred) & 255
    out = np.empty((k, n), np.uint8)
    for j in range(k):
        out[j] = recon[j + 2:j + 2 + p, j + 1].reshape(n)
    return out


def _unfilter(raw, height, rowbytes, bpp):
    rows = raw.reshape(height, rowbytes + 1)
    kinds, data = rows[:, 0], rows[:, 1:]
    if kinds.max(initial=0) > 4:
        raise PngError("unknown row filter")
    out = np.empty((height, rowbytes), np.uint8)
    prev = np.zeros(rowbytes, np.uint8)
    if kinds.max(initial=0) <= 2:
        # None, Sub and Up: row by row.
        for y in range(height):
            line = data[y]
            if kinds[y] == 1:
                line = np.add.accumulate(line.reshape(-1, bpp), axis=0, dtype=np.uint8).reshape(-1)
            elif kinds[y] == 2:
                line = line + prev
            out[y] = prev = line
        return out
    # Bands of rows whose two (pixels + rows) x rows x bpp int16 arrays fit.
    unit = 4 * bpp
    band = max(1, min(_BAND_BYTES // (unit * (rowbytes // bpp + 1)),
                      math.isqrt(_BAND_BYTES // unit)))
    for y in range(0, height, band):
        out[y:y + band] = _unfilter_band(data[y:y + band], kinds[y:y + band], prev, bpp)
        prev = out[min(height, y + band) - 1]
    return out


def _samples(rows, width, channels, depth):
    """Row bytes to samples (h, width, channels), uint16 for 16 bits."""
    height = rows.shape[0]
    if depth == 8:
        return rows.reshape(height, width, channels)
    if depth == 16:
        return rows.view(">u2").astype(np.uint16).reshape(height, width, channels)
    bits = np.unpackbits(rows, axis=1).reshape(height, -1, depth)
    weights = (1 << np.arange(depth - 1, -1, -1)).astype(np.uint8)
    values = (bits * weights).sum(axis=2, dtype=np.uint8)
    return values[:, :width].reshape(height, width, 1)


def _gamma_table(file_gamma, depth):
    """libpng's 8-bit table from the file's gamma to sRGB (its
    png_gamma_8bit_correct), or None when it leaves the values alone: up to
    8 bits, when the file's gamma or its inverse is within 5 % of sRGB's."""
    exponent = math.floor(1e15 / file_gamma / 220000 + 0.5)
    near = [95000 <= (file_gamma * 11 + 2) // 5 <= 105000, 95000 <= exponent <= 105000]
    if all(near) or (depth <= 8 and any(near)):
        return None
    if depth == 16:
        # It corrects 16-bit samples in steps of its own; refused rather
        # than classified on other pixels than colorclass's.
        raise PngError("16-bit PNGs with a gamma other than sRGB's are not supported: "
                       "save the picture with 8 bits per channel")
    table = [0] + [int(math.floor(255 * math.pow(v / 255.0, exponent * 1e-5) + 0.5))
                   for v in range(1, 255)] + [255]
    return np.array(table, np.uint8)


def _to_rgba(samples, color, depth, palette, trns, gamma):
    height, width = samples.shape[:2]
    if color == 3:
        table = np.zeros((256, 4), np.uint8)
        table[:, 3] = 255
        table[:len(palette), :3] = palette if gamma is None else gamma[palette]
        if trns is not None:
            table[:len(trns), 3] = np.frombuffer(trns, np.uint8)
        return table[samples[:, :, 0]]
    if depth == 16:
        # libpng's png_set_scale_16: the nearest 8-bit value.
        values = ((samples.astype(np.uint32) * 255 + 32895) >> 16).astype(np.uint8)
    elif depth < 8:
        values = samples * np.uint8(255 // ((1 << depth) - 1))
    else:
        values = samples
    colors = 1 if color in (0, 4) else 3
    rgba = np.empty((height, width, 4), np.uint8)
    rgba[:, :, :3] = values[:, :, :colors] if gamma is None else gamma[values[:, :, :colors]]
    if color in (4, 6):
        rgba[:, :, 3] = values[:, :, colors]
    else:
        rgba[:, :, 3] = 255
        if trns is not None:
            key = np.array(struct.unpack(f">{colors}H", trns), np.uint32)
            rgba[np.all(samples[:, :, :colors] == key, axis=2), 3] = 0
    return rgba


def read_png(data: bytes, max_side: int = MAX_SIDE, max_pixels: int = MAX_PIXELS) -> np.ndarray:
    """The pixels of a PNG file as an (H, W, 4) uint8 RGBA array."""
    if not is_png(data):
        raise PngError("not a PNG file")
    header, palette, trns, idat = None, None, None, []
    file_gamma, srgb = None, False
    for kind, body in _chunks(data):
        if header is None:
            if kind != b"IHDR" or len(body) != 13:
                raise PngError("the file does not start with its IHDR chunk")
            header = struct.unpack(">IIBBBBB", body)
            width, height, depth, color, compression, filtering, interlace = header
            if color not in _DEPTHS or depth not in _DEPTHS[color]:
                raise PngError(f"colour type {color} with {depth} bits is not PNG")
            if compression or filtering or interlace > 1:
                raise PngError("unknown compression, filter or interlace method")
            if not (1 <= width <= max_side and 1 <= height <= max_side) or \
                    width * height > max_pixels:
                raise PngError(f"the picture is {width}x{height} pixels; at most {max_side} "
                               f"per side and {max_pixels} in total")
        elif kind == b"PLTE":
            if len(body) % 3 or not 3 <= len(body) <= 768:
                raise PngError("bad palette")
            palette = np.frombuffer(body, np.uint8).reshape(-1, 3)
        elif kind == b"tRNS":
            trns = body
        elif kind == b"gAMA" and len(body) == 4:
            file_gamma = struct.unpack(">I", body)[0]
        elif kind == b"sRGB":
            srgb = True
        elif kind == b"IDAT":
            idat.append(body)
        elif kind[0] & 0x20 == 0 and kind != b"IEND":
            raise PngError(f"unknown critical chunk {kind.decode('latin-1')}")
    if color == 3 and palette is None:
        raise PngError("a palette picture without its palette")
    if not idat:
        raise PngError("no image data")
    # A tRNS libpng finds invalid it ignores.
    if trns is not None and not (
            (color == 3 and palette is not None and 0 < len(trns) <= len(palette))
            or (color == 0 and len(trns) == 2) or (color == 2 and len(trns) == 6)):
        trns = None
    # An sRGB chunk overrides gAMA; libpng ignores gammas outside its range.
    gamma = None
    if not srgb and file_gamma is not None and 16 <= file_gamma <= 625000000:
        gamma = _gamma_table(file_gamma, depth)
    if depth == 16 and interlace:
        # colorclass's libpng (1.6.39) mixes up the rows of these.
        raise PngError("interlaced 16-bit PNGs are not supported: save the picture without "
                       "interlacing or with 8 bits per channel")

    channels = _CHANNELS[color]
    bpp = max(1, channels * depth // 8)
    passes = _ADAM7 if interlace else ((0, 0, 1, 1),)
    sizes = []
    for x0, y0, dx, dy in passes:
        w, h = (width - x0 + dx - 1) // dx, (height - y0 + dy - 1) // dy
        sizes.append((w, h, (w * channels * depth + 7) // 8) if w and h else (0, 0, 0))
    expected = sum(h * (rowbytes + 1) for _, h, rowbytes in sizes)
    try:
        # Never inflates more than the header promises.
        raw = zlib.decompressobj().decompress(b"".join(idat), expected)
    except zlib.error as error:
        raise PngError(f"damaged image data ({error})") from None
    if len(raw) < expected:
        raise PngError("the image data ends early")
    raw = np.frombuffer(raw, np.uint8)

    samples = np.empty((height, width, channels), np.uint16 if depth == 16 else np.uint8)
    pos = 0
    for (x0, y0, dx, dy), (w, h, rowbytes) in zip(passes, sizes):
        if not w:
            continue
        size = h * (rowbytes + 1)
        rows = _unfilter(raw[pos:pos + size], h, rowbytes, bpp)
        samples[y0::dy, x0::dx] = _samples(rows, w, channels, depth)
        pos += size
    return _to_rgba(samples, color, depth, palette, trns, gamma)


def _chunk(kind: bytes, body: bytes) -> bytes:
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def write_png(pixels: np.ndarray, level: int = 6) -> bytes:
    """An (H, W) grey or (H, W, 3|4) RGB/RGBA uint8 array as a PNG file
    (rows unfiltered: maps of IDs compress well without)."""
    pixels = np.asarray(pixels)
    if pixels.dtype != np.uint8 or pixels.ndim not in (2, 3) or \
            (pixels.ndim == 3 and pixels.shape[2] not in (1, 3, 4)):
        raise ValueError("write_png takes (H, W), (H, W, 3) or (H, W, 4) uint8 arrays")
    height, width = pixels.shape[:2]
    channels = 1 if pixels.ndim == 2 else pixels.shape[2]
    rows = np.zeros((height, 1 + width * channels), np.uint8)
    rows[:, 1:] = pixels.reshape(height, width * channels)
    color = {1: 0, 3: 2, 4: 6}[channels]
    return (SIGNATURE + _chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, color, 0, 0, 0))
            + _chunk(b"IDAT", zlib.compress(rows.tobytes(), level)) + _chunk(b"IEND", b""))
