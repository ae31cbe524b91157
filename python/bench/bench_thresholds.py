#!/usr/bin/python3
"""Recall and false accept of threshold rules on the photograph fixtures.

One teaching rectangle per class, as a user draws it; with "reject" the
fixture's reject rectangles (background) are given too. Recall: class pixels
given their own class; false accept: background pixels given any class
(photo_fixtures.score). Rows: fixture x colour space x method x reject.

    PYTHONPATH=build/default/python /usr/bin/python3 python/bench/bench_thresholds.py
    ... bench_thresholds.py --fixtures coffee --spaces lab --methods policy

A method is a function (taught: Taught, reject: bool) -> (H, W) map of
class numbers; add one to METHODS to compare it in the same table. Rules
tried and not taken: --methods reach2 collide2 collide3.
"""

from __future__ import annotations

import argparse
import pathlib
import sys
from dataclasses import dataclass
from typing import Callable, Dict, List, Optional

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import photo_fixtures  # noqa: E402
import zivir  # noqa: E402


@dataclass
class Taught:
    """A classifier taught one rectangle per class of a fixture, in a space."""

    fixture: photo_fixtures.Fixture
    space: str
    image: np.ndarray                 # the picture in the space (a zivir.ColorImage)
    clf: zivir.Classifier             # class k + 1 is fixture.classes[k]
    pixels: Dict[int, np.ndarray]     # taught pixels per class ID, (N, 4)
    rejected: np.ndarray              # the reject rectangles' pixels, (N, 4)


def teach(fixture: photo_fixtures.Fixture, space: str, hue_shift: Optional[int] = None) -> Taught:
    """Teaches one class per rectangle; for HSV, hue_shift None picks it
    from the taught colours (zivir.choose_hue_shift)."""
    if space == "hsv" and hue_shift is None:
        hue_shift = zivir.choose_hue_shift(
            {k: fixture.pixels(fixture.rgba, fixture.teach[n])
             for k, n in enumerate(fixture.classes, 1)})
    image = fixture.rgba if space == "rgb" else zivir.convert(fixture.rgba, space, hue_shift or 0)
    clf = zivir.Classifier(components="rgb", bits=8,
                           color_space=getattr(image, "color_space", zivir.RGB))
    ids = [clf.add_class() for _ in fixture.classes]
    with clf.teaching():
        for i, name in zip(ids, fixture.classes):
            x, y, w, h = fixture.teach[name]
            clf.teach(image[y:y + h, x:x + w], i)
    pixels = {i: np.asarray(fixture.pixels(image, fixture.teach[n])) for i, n in
              zip(ids, fixture.classes)}
    rejected = np.concatenate([np.asarray(fixture.pixels(image, r)) for r in fixture.reject])
    return Taught(fixture, space, image, clf, pixels, rejected)


def policy(t: Taught, reject: bool):
    """The default policy (Classifier.set_thresholds_auto)."""
    t.clf.set_thresholds_auto(t.pixels, reject=t.rejected if reject else None, others=reject)
    return t.clf.classify(t.image)


def sigma(t: Taught, reject: bool):
    """The explicit rule, max(3 x std dev, 4); with reject areas, k up to 6 as
    the counter-examples allow (colorclass --auto-thresholds before the
    policy)."""
    if reject:
        t.clf.tune_thresholds(t.pixels, reject=t.rejected)
    else:
        t.clf.set_thresholds_from_sigma(3.0, 4.0)
    return t.clf.classify(t.image)


def _widened(t: Taught, reach: float, colliding: bool):
    """Rules tried for shaded sides and not taken (docs/thresholds.md): the
    policy's box, then each channel widened towards half the distance to a
    neighbour, up to reach x the class's floor. The neighbour is the nearest
    class (colliding False), or per channel the nearest class whose policy
    box meets this one's on every other channel (colliding True: a class
    far off in hue does not hold back lightness). Reject areas are not used."""
    results = t.clf.set_thresholds_auto(t.pixels)
    means = {r.id: np.array(t.clf.learned(r.id).mean) for r in results}
    boxes = {r.id: np.array(r.box, float) for r in results}
    for r in results:
        k = r.id
        box = boxes[k].copy()
        for c in range(len(box)):
            others = [j for j in means if j != k]
            if colliding:
                others = [j for j in others
                          if all(abs(means[k][o] - means[j][o]) <= boxes[k][o] + boxes[j][o]
                                 for o in range(len(box)) if o != c)]
                gap = min((abs(means[k][c] - means[j][c]) for j in others), default=np.inf)
            else:
                nearest = min(others, key=lambda j: float(np.sum((means[k] - means[j]) ** 2)))
                gap = abs(means[k][c] - means[nearest][c])
            box[c] = max(box[c], min(0.5 * gap, reach * r.floor[c]))
        t.clf.set_threshold(k, list(box))
    return t.clf.classify(t.image)


# name -> (method, hue shift for HSV: None = chosen, 0 = none)
METHODS: Dict[str, tuple] = {
    "policy": (policy, None),
    "sigma": (sigma, 0),
    "reach2": (lambda t, reject: _widened(t, 2.0, False), None),
    "collide2": (lambda t, reject: _widened(t, 2.0, True), None),
    "collide3": (lambda t, reject: _widened(t, 3.0, True), None),
}
DEFAULT_METHODS = ["policy", "sigma"]


def rows(fixtures: List[str], spaces: List[str], methods: List[str]):
    for name in fixtures:
        fixture = photo_fixtures.load(name)
        for space in spaces:
            for method in methods:
                run, shift = METHODS[method]
                for reject in (False, True):
                    ids = run(teach(fixture, space, shift), reject)
                    yield name, space, method, reject, photo_fixtures.score(fixture, ids)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--fixtures", nargs="*", default=photo_fixtures.names())
    parser.add_argument("--spaces", nargs="*", default=["lab", "rgb", "hsv"])
    parser.add_argument("--methods", nargs="*", default=DEFAULT_METHODS, choices=list(METHODS))
    args = parser.parse_args(argv)
    print(f"{'fixture':10s} {'space':5s} {'method':8s} {'reject':6s} {'recall':>7s} "
          f"{'false acc.':>10s}  per class recall")
    for name, space, method, reject, s in rows(args.fixtures, args.spaces, args.methods):
        per_class = " ".join(f"{k} {v * 100:.1f}" for k, v in s["per_class"].items())
        print(f"{name:10s} {space:5s} {method:8s} {'yes' if reject else 'no':6s} "
              f"{s['recall'] * 100:6.1f}% {s['false_accept'] * 100:9.2f}%  {per_class}")


if __name__ == "__main__":
    main()
