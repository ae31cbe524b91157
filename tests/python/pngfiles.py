"""PNG files of every kind for the reader's tests: any colour type, bit depth,
row filter, Adam7 interlacing, palettes, tRNS and extra chunks."""

import struct
import zlib

import numpy as np

ADAM7 = ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
         (0, 1, 1, 2))
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def _row_bytes(samples, depth):
    """One row of samples (w, channels) as packed big-endian bytes."""
    flat = samples.reshape(-1).astype(np.uint32)
    if depth == 16:
        return flat.astype(">u2").tobytes()
    if depth == 8:
        return flat.astype(np.uint8).tobytes()
    bits = ((flat[:, None] >> np.arange(depth - 1, -1, -1)) & 1).astype(np.uint8).reshape(-1)
    return np.packbits(bits).tobytes()


def _filter(rows, bpp, kinds):
    """Filters rows (h, n) of bytes with the given filter type per row."""
    out = []
    prev = np.zeros(rows.shape[1], np.int32)
    for row, kind in zip(rows.astype(np.int32), kinds):
        left = np.concatenate([np.zeros(bpp, np.int32), row[:-bpp]])
        corner = np.concatenate([np.zeros(bpp, np.int32), prev[:-bpp]])
        if kind == 0:
            pred = np.zeros_like(row)
        elif kind == 1:
            pred = left
        elif kind == 2:
            pred = prev
        elif kind == 3:
            pred = (left + prev) // 2
        else:
            pa, pb, pc = abs(prev - corner), abs(left - corner), abs(left + prev - 2 * corner)
            pred = np.where((pa <= pb) & (pa <= pc), left, np.where(pb <= pc, prev, corner))
        out.append(bytes([kind]) + ((row - pred) & 255).astype(np.uint8).tobytes())
        prev = row
    return b"".join(out)


def encode(samples, color, depth, filters=(0, 1, 2, 3, 4), interlace=False, palette=None,
           trns=None, extra=b""):
    """A PNG of samples (h, w, channels) at the given depth; row filters are
    taken in turn from filters."""
    height, width, channels = samples.shape
    assert channels == CHANNELS[color]
    bpp = max(1, channels * depth // 8)
    data, turn = b"", 0
    for x0, y0, dx, dy in (ADAM7 if interlace else ((0, 0, 1, 1),)):
        part = samples[y0::dy, x0::dx]
        if part.size == 0:
            continue
        rows = np.array([np.frombuffer(_row_bytes(r, depth), np.uint8) for r in part])
        kinds = [filters[(turn + i) % len(filters)] for i in range(len(rows))]
        turn += len(rows)
        data += _filter(rows, bpp, kinds)
    body = chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, color, 0, 0, int(interlace)))
    body += extra
    if palette is not None:
        body += chunk(b"PLTE", np.asarray(palette, np.uint8).tobytes())
    if trns is not None:
        body += chunk(b"tRNS", trns)
    # Split over two IDAT chunks, as encoders may.
    packed = zlib.compress(data, 9)
    half = len(packed) // 2
    body += chunk(b"IDAT", packed[:half]) + chunk(b"IDAT", packed[half:])
    return b"\x89PNG\r\n\x1a\n" + body + chunk(b"IEND", b"")


def expected_rgba(samples, color, depth, palette=None, trns=None):
    """The 8-bit RGBA pixels libpng's simplified reader gives for the samples."""
    samples = samples.astype(np.int64)
    height, width, _ = samples.shape
    rgba = np.full((height, width, 4), 255, np.int64)
    if color == 3:
        table = np.zeros((256, 4), np.int64)
        table[:, 3] = 255
        table[:len(palette), :3] = palette
        if trns is not None:
            table[:len(trns), 3] = list(trns)
        return table[samples[:, :, 0]].astype(np.uint8)
    if depth == 16:
        scaled = np.floor(samples * 255 / 65535 + 0.5).astype(np.int64)
    else:
        scaled = samples * 255 // ((1 << depth) - 1)
    colors = 1 if color in (0, 4) else 3
    rgba[:, :, :3] = scaled[:, :, :colors]
    if color in (4, 6):
        rgba[:, :, 3] = scaled[:, :, colors]
    elif trns is not None:
        key = struct.unpack(f">{colors}H", trns)
        rgba[np.all(samples[:, :, :colors] == key, axis=2), 3] = 0
    return rgba.astype(np.uint8)
