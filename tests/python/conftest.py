"""Fixtures of the zivir tests: a small taught classifier, and the example
host's built-in scene with the map its classifier writes."""

import os
import subprocess

import numpy as np
import pytest
from PIL import Image

import zivir


def read_png(path):
    """The pixels of a PNG as stored: (H, W) for grey, (H, W, 3) or (H, W, 4)
    for colour. Read with Pillow, a reader independent of the package's own."""
    with Image.open(path) as picture:
        return np.asarray(picture).copy()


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
