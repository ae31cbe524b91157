"""Fixtures of the zivir tests: a small taught classifier, and the example
host's built-in scene with the map its classifier writes."""

import os
import struct
import subprocess
import zlib

import numpy as np
import pytest

import zivir


def read_png(path):
    """The pixels of an 8-bit, non-interlaced grey, RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, color, _, _, interlace = header
    assert depth == 8 and interlace == 0, path
    channels = {0: 1, 2: 3, 6: 4}[color]
    raw = np.frombuffer(zlib.decompress(idat), np.uint8).reshape(height, 1 + width * channels)
    rows = np.zeros((height, width * channels), np.int32)
    for y in range(height):
        kind, line = raw[y, 0], raw[y, 1:].astype(np.int32)
        up = rows[y - 1] if y else np.zeros_like(line)
        if kind == 0:
            rows[y] = line
        elif kind == 2:
            rows[y] = (line + up) & 255
        else:
            out = np.zeros_like(line)
            for x in range(line.size):
                left = out[x - channels] if x >= channels else 0
                corner = up[x - channels] if x >= channels else 0
                if kind == 1:
                    pred = left
                elif kind == 3:
                    pred = (left + up[x]) // 2
                else:
                    p = left + up[x] - corner
                    pa, pb, pc = abs(p - left), abs(p - up[x]), abs(p - corner)
                    pred = left if pa <= pb and pa <= pc else (up[x] if pb <= pc else corner)
                out[x] = (line[x] + pred) & 255
            rows[y] = out
    pixels = rows.astype(np.uint8).reshape(height, width, channels)
    return pixels[:, :, 0] if channels == 1 else pixels


@pytest.fixture(scope="session")
def scene(tmp_path_factory):
    """The built-in scene, the classifier colorclass taught on it (saved) and
    the map colorclass wrote with it."""
    colorclass = os.environ.get("ZIVIR_COLORCLASS")
    if not colorclass:
        pytest.skip("ZIVIR_COLORCLASS names no colorclass program")
    out = tmp_path_factory.mktemp("scene")
    subprocess.run([colorclass, "--out", str(out), "--save", str(out / "clf.bin"), "--no-table"],
                   check=True, capture_output=True)
    return {
        "image": read_png(out / "scene.png"),
        "map": read_png(out / "map-ids.png"),
        "stream": (out / "clf.bin").read_bytes(),
    }


def noisy_patch(rng, color, shape, sigma=4.0):
    patch = np.asarray(color, np.float64) + rng.normal(0.0, sigma, shape + (len(color),))
    return np.clip(np.rint(patch), 0, 255).astype(np.uint8)


@pytest.fixture
def taught():
    """Three classes taught from noisy patches, thresholds from 3 sigma; and
    an image with all three and some colours of no class."""
    rng = np.random.default_rng(7)
    colors = [(200, 30, 30), (30, 180, 60), (40, 60, 210)]
    clf = zivir.Classifier(components="rgb", bits=8)
    for color in colors:
        clf.teach(noisy_patch(rng, color, (20, 20)), clf.add_class())
    clf.set_thresholds_from_sigma(3.0, 4.0)
    image = np.concatenate([noisy_patch(rng, c, (30, 50)) for c in colors + [(128, 128, 128)]])
    return clf, image


@pytest.fixture
def taught_rgba():
    """Two classes of one colour told apart by alpha alone (6 bits, so that
    a table fits), and an image of both and of neither."""
    rng = np.random.default_rng(11)
    clf = zivir.Classifier(components="rgba", bits=6)
    patches = [noisy_patch(rng, (90, 140, 200, alpha), (16, 16)) for alpha in (220, 60)]
    for patch in patches:
        clf.teach(patch, clf.add_class())
    clf.set_thresholds_from_sigma(3.0, 4.0)
    image = np.concatenate(patches + [noisy_patch(rng, (90, 140, 200, 140), (16, 16))])
    return clf, image
