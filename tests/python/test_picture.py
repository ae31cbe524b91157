"""zivir.read_picture: PNG, JPEG and TIFF files read by the picture library
(the pixels colorclass reads), from a path or from bytes, with one-line
errors and without holding the GIL."""

import io
import struct
import sys
import threading

import numpy as np
import pytest

import pngfiles
import zivir
from needs import import_or_missing

PNG_FORMATS = [(color, depth, interlace) for color, depths in
               [(0, (1, 2, 4, 8, 16)), (2, (8, 16)), (3, (1, 2, 4, 8)), (4, (8, 16)), (6, (8, 16))]
               for depth in depths for interlace in (False, True)
               if not (depth == 16 and interlace)]


@pytest.mark.parametrize("color, depth, interlace", PNG_FORMATS,
                         ids=[f"type{c}-{d}bit{'-adam7' if i else ''}" for c, d, i in PNG_FORMATS])
def test_pngs_read_as_libpngs_rgba(color, depth, interlace):
    rng = np.random.default_rng(color * 100 + depth)
    height, width = 23, 37  # odd sizes leave some Adam7 passes short
    palette = trns = None
    if color == 3:
        palette = rng.integers(0, 256, ((1 << depth) - 1, 3))
        samples = rng.integers(0, 1 << depth, (height, width, 1))
        trns = bytes(rng.integers(0, 256, len(palette) // 2 + 1).tolist())
    else:
        samples = rng.integers(0, 1 << depth, (height, width, pngfiles.CHANNELS[color]))
        if color in (0, 2):
            samples[3, 4] = samples[10, 11]
            trns = struct.pack(f">{samples.shape[2]}H", *samples[10, 11].tolist())
    data = pngfiles.encode(samples, color, depth, (0, 1, 2, 3, 4), interlace, palette, trns)
    rgba = zivir.read_picture(data)
    assert rgba.dtype == np.uint8 and rgba.shape == (height, width, 4)
    np.testing.assert_array_equal(rgba, pngfiles.expected_rgba(samples, color, depth, palette,
                                                                trns))


def test_a_path_a_pathlike_and_the_bytes_read_alike(tmp_path):
    samples = np.random.default_rng(1).integers(0, 256, (9, 13, 4))
    data = pngfiles.encode(samples, 6, 8)
    path = tmp_path / "picture.png"
    path.write_bytes(data)
    expected = samples.astype(np.uint8)
    for source in (str(path), path, data, bytearray(data), memoryview(data),
                   np.frombuffer(data, np.uint8)):
        rgba = zivir.read_picture(source)
        np.testing.assert_array_equal(rgba, expected, err_msg=type(source).__name__)
        assert rgba.flags.c_contiguous and rgba.flags.writeable


@pytest.mark.parametrize("planar", ["contig", "separate"])
@pytest.mark.parametrize("tile", [None, (16, 16)], ids=["strips", "tiles"])
@pytest.mark.parametrize("dtype", [np.uint8, np.uint16])
def test_tiffs_read_sample_by_sample(dtype, tile, planar):
    tifffile = import_or_missing("tifffile", "python3-tifffile")
    samples = np.random.default_rng(2).integers(0, np.iinfo(dtype).max + 1, (21, 35, 4)).astype(dtype)
    out = io.BytesIO()
    stored = np.moveaxis(samples, 2, 0) if planar == "separate" else samples
    tifffile.imwrite(out, stored, photometric="rgb", extrasamples=["unassalpha"], tile=tile,
                     planarconfig=planar, compression="zlib")
    expected = samples if dtype == np.uint8 else np.floor(samples / 257 + 0.5)
    np.testing.assert_array_equal(zivir.read_picture(out.getvalue()), expected.astype(np.uint8))


@pytest.mark.parametrize("progressive", [False, True], ids=["baseline", "progressive"])
@pytest.mark.parametrize("mode", ["RGB", "L"])
def test_jpegs_read_as_libjpeg_decodes_them(mode, progressive):
    image_module = import_or_missing("PIL.Image", "python3-pil")
    rng = np.random.default_rng(3)
    pixels = np.clip(rng.normal(128, 40, (29, 41, 3)), 0, 255).astype(np.uint8)
    image = image_module.fromarray(pixels).convert(mode)
    out = io.BytesIO()
    image.save(out, "JPEG", quality=90, progressive=progressive)
    expected = np.asarray(image_module.open(io.BytesIO(out.getvalue())).convert("RGBA"))
    np.testing.assert_array_equal(zivir.read_picture(out.getvalue()), expected)


def _refused(tmp_path):
    good = pngfiles.encode(np.zeros((4, 4, 3), np.int64), 2, 8)
    idat = good.index(b"IDAT") - 4
    return [
        ("empty", b"", "not a PNG file, nor a JPEG or TIFF file"),
        ("no picture", b"GIF89a" + good[6:], "not a PNG file, nor a JPEG or TIFF file"),
        ("cut short", good[:idat + 10], "cannot decode '<bytes>'"),
        ("too wide", good[:8] + pngfiles.chunk(
            b"IHDR", struct.pack(">IIBBBBB", 40000, 1, 8, 2, 0, 0, 0)) + good[33:],
         "is 40000x1 pixels; pictures are read up to 32768 per side"),
        ("text chunk claiming 2 GiB", good[:33] + struct.pack(">I", 0x7FFFFFFF) + b"tEXt"
         + b"Comment\0xxxxxxxx", "its tEXt chunk at byte 33 claims 2147483647 bytes"),
        ("JPEG cut short", b"\xff\xd8\xff\xe0\x00\x10JFIF\x00", "cannot decode '<bytes>'"),
        ("TIFF without a directory", b"II*\x00\x08\x00\x00\x00", "cannot decode '<bytes>'"),
        ("missing file", str(tmp_path / "none.png"), "cannot open '.*none.png': No such file"),
        ("folder", str(tmp_path), "it is a directory"),
    ]


def test_refused_pictures_raise_one_line_errors(tmp_path):
    for what, source, text in _refused(tmp_path):
        with pytest.raises(zivir.Error, match=text) as raised:
            zivir.read_picture(source)
        assert "\n" not in str(raised.value), what


def test_bytes_are_bounded_like_a_file():
    # 1 GiB and a byte of zeros: mapped lazily, refused before it is read.
    data = np.zeros((1 << 30) + 1, np.uint8)
    with pytest.raises(zivir.Error, match="'<bytes>' is larger than 1024 MiB"):
        zivir.read_picture(data)


@pytest.mark.parametrize("source", [3, None, 1.5, ["a.png"]])
def test_other_arguments_are_type_errors(source):
    with pytest.raises(TypeError, match="give a path"):
        zivir.read_picture(source)


def test_decoding_leaves_the_gil_to_other_threads():
    # A large picture that takes a while to decode; another thread counts
    # while it does. With a long switch interval this thread keeps the GIL
    # until the call lets it go: holding it, the call would let the other
    # thread count nothing.
    samples = np.random.default_rng(4).integers(0, 256, (1500, 1500, 3))
    out = io.BytesIO()
    import_or_missing("PIL.Image", "python3-pil").fromarray(samples.astype(np.uint8)).save(out, "PNG")
    data = out.getvalue()
    started, done, counts = threading.Event(), threading.Event(), []

    def count():
        started.set()
        while not done.is_set():
            counts.append(1)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(0.5)
    try:
        counter = threading.Thread(target=count)
        counter.start()
        started.wait()
        before = len(counts)
        zivir.read_picture(data)
        during = len(counts) - before
        done.set()
        counter.join()
    finally:
        sys.setswitchinterval(interval)
    assert during > 0
