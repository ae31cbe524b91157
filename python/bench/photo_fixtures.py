"""Real-photograph fixtures for measuring thresholds: a picture, its ground
truth and the rectangles a user would draw on it.

tests/python/photos/photos.json names, per fixture, the picture (in
data/), the truth (a grey PNG: 0 background, 1..N the classes in the
order of "classes", 255 not scored), one teaching rectangle per class and
reject rectangles on background, all as x, y, w, h in picture pixels. The
truths are made by tools/make_photo_truths.py.

    from photo_fixtures import load, names, score
    fixture = load("coffee")
    ids = ...                     # an (H, W) map of class numbers 1..N, 0 none
    figures = score(fixture, ids) # recall, false accept, per class recall
"""

from __future__ import annotations

import json
import pathlib
from dataclasses import dataclass
from typing import Dict, List, Tuple

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[2]
INDEX = ROOT / "tests" / "python" / "photos" / "photos.json"

Rect = Tuple[int, int, int, int]


@dataclass
class Fixture:
    name: str
    rgba: np.ndarray          # (H, W, 4) uint8, alpha 255
    truth: np.ndarray         # (H, W) uint8
    classes: List[str]        # class k + 1 is classes[k]
    teach: Dict[str, Rect]    # one rectangle per class
    reject: List[Rect]        # background rectangles

    def pixels(self, image: np.ndarray, rect: Rect) -> np.ndarray:
        """The (N, C) pixels of image inside a rectangle."""
        x, y, w, h = rect
        return np.asarray(image)[y:y + h, x:x + w].reshape(-1, np.asarray(image).shape[-1])


def _read_png(path: pathlib.Path) -> np.ndarray:
    import zivir
    return zivir.read_picture(str(path))


def names() -> List[str]:
    return list(json.loads(INDEX.read_text()))


def load(name: str) -> Fixture:
    entry = json.loads(INDEX.read_text())[name]
    rgba = np.ascontiguousarray(_read_png(ROOT / entry["picture"]))
    truth = _read_png(ROOT / entry["truth"])[:, :, 0].copy()
    return Fixture(name, rgba, truth, entry["classes"],
                   {k: tuple(v) for k, v in entry["teach"].items()},
                   [tuple(r) for r in entry["reject"]])


def score(fixture: Fixture, ids: np.ndarray) -> dict:
    """Recall (class pixels given their own class), false accept
    (background pixels given any class) and each class's recall; ids holds
    class numbers 1..N (0: none) in the truth's numbering."""
    truth = fixture.truth
    target = (truth >= 1) & (truth <= len(fixture.classes))
    background = truth == 0
    hit = target & (ids == truth)
    per_class = {name: float(hit[truth == k].mean()) if (truth == k).any() else float("nan")
                 for k, name in enumerate(fixture.classes, 1)}
    return {"recall": float(hit.sum() / target.sum()),
            "false_accept": float((background & (ids != 0)).sum() / background.sum()),
            "per_class": per_class}
