#!/usr/bin/python3
"""Box classifier against the nearest-neighbour colour model on the
photograph fixtures: recall, false accept and classification speed.

Rows per fixture, all in CIELab from the same rectangles (one per class,
bench_thresholds.teach): the box with its default rule (3 x std dev, at
least 4), the box tuned by the threshold policy against the reject areas,
and zivir.ColorModel (k nearest neighbours, the reject areas as
counter-examples, or with `--background-class` as a class of their own
that scores as no class) compiled into an 8-bit table. Mpixel/s: the fastest of
repeated C++ calls on a 2048 x 2048 tiling of the picture on `--threads`
threads; the box counts the conversion to Lab that its pictures need, the
model's table reads the RGB picture as it is.

    PYTHONPATH=build/default/python /usr/bin/python3 python/bench/bench_models.py
"""

from __future__ import annotations

import argparse
import pathlib
import sys
import time

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import bench_thresholds  # noqa: E402
import photo_fixtures  # noqa: E402
import zivir  # noqa: E402


def tiled(rgba: np.ndarray, side: int = 2048) -> np.ndarray:
    reps = (-(-side // rgba.shape[0]), -(-side // rgba.shape[1]), 1)
    return np.ascontiguousarray(np.tile(rgba, reps)[:side, :side])


def convert_seconds(rgba: np.ndarray, repeats: int) -> float:
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        zivir.convert(rgba, "lab")
        best = min(best, time.perf_counter() - start)
    return best


def model_of(fixture: photo_fixtures.Fixture, k: int, votes: int, gate,
             background_class: bool = False) -> zivir.ColorModel:
    """The model of a fixture's rectangles; with background_class the reject
    areas teach class N + 1 (the background) instead of counter-examples."""
    model = zivir.ColorModel("lab", k=k, votes=votes, gate=gate)
    for cls, name in enumerate(fixture.classes, 1):
        model.teach_pixels(fixture.pixels(fixture.rgba, fixture.teach[name]), cls)
    background = len(fixture.classes) + 1 if background_class else 0
    for rect in fixture.reject:
        model.teach_pixels(fixture.pixels(fixture.rgba, rect), background)
    return model


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--fixtures", nargs="*", default=photo_fixtures.names())
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--k", type=int, default=5)
    parser.add_argument("--votes", type=int, default=3)
    parser.add_argument("--gate", type=float, default=None)
    parser.add_argument("--background-class", action="store_true",
                        help="teach the reject areas as a background class, not counter-examples")
    args = parser.parse_args(argv)
    print(f"{'fixture':10s} {'method':22s} {'recall':>7s} {'false acc.':>10s} {'Mpixel/s':>9s}")
    for name in args.fixtures:
        fixture = photo_fixtures.load(name)
        big = tiled(fixture.rgba)
        pixels = big.shape[0] * big.shape[1]
        to_lab = convert_seconds(big, args.repeats)
        big_lab = zivir.convert(big, "lab")
        for label, method, reject in (("box, default rule", bench_thresholds.sigma, False),
                                      ("box, tuned (policy)", bench_thresholds.policy, True)):
            taught = bench_thresholds.teach(fixture, "lab", 0)
            ids = method(taught, reject)
            table = taught.clf.compile()
            seconds = to_lab + table._time_native(big_lab, args.threads, args.repeats)
            s = photo_fixtures.score(fixture, ids)
            print(f"{name:10s} {label:22s} {s['recall'] * 100:6.1f}% "
                  f"{s['false_accept'] * 100:9.2f}% {pixels / seconds / 1e6:9.0f}")
        model = model_of(fixture, args.k, args.votes, args.gate, args.background_class)
        start = time.perf_counter()
        table = model.compile(threads=2)
        compile_ms = (time.perf_counter() - start) * 1e3
        ids = table.classify(fixture.rgba)
        ids = np.where(ids > len(fixture.classes), 0, ids)  # the background class is no class
        seconds = table._time_native(big, args.threads, args.repeats)
        s = photo_fixtures.score(fixture, ids)
        label = f"knn k {args.k} votes {args.votes}" + (" bg" if args.background_class else "")
        print(f"{name:10s} {label:22s} {s['recall'] * 100:6.1f}% "
              f"{s['false_accept'] * 100:9.2f}% {pixels / seconds / 1e6:9.0f}"
              f"   (compile {compile_ms:.0f} ms, {model.color_count} colours)")


if __name__ == "__main__":
    main()
