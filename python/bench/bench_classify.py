#!/usr/bin/env python3
"""The Python bindings' cost: zivir's ColorTable.classify on a 3840 x 2160
frame against the same C++ call timed inside the extension (no Python in
the timing), one thread, fastest of many runs each.

    build/default/bin/zivir-python python/bench/bench_classify.py
"""

import time

import numpy as np

import zivir


def scene(colors, width=3840, height=2160, seed=5):
    rng = np.random.default_rng(seed)
    palette = rng.integers(0, 256, (colors, 3))
    labels = rng.integers(0, colors, (height // 60 + 1, width // 60 + 1)).repeat(60, 0).repeat(60, 1)
    frame = palette[labels[:height, :width]] + rng.normal(0.0, 4.0, (height, width, 3))
    rgb = np.clip(np.rint(frame), 0, 255).astype(np.uint8)
    rgba = np.concatenate([rgb, np.full((height, width, 1), 255, np.uint8)], axis=2)
    clf = zivir.Classifier("rgb", bits=8)
    for color in palette:
        sample = color + rng.normal(0.0, 4.0, (2000, 3))
        clf.teach_pixels(np.clip(np.rint(sample), 0, 255).astype(np.uint8), clf.add_class())
    clf.set_thresholds_from_sigma(2.7, 1.0)
    return clf, rgba


def best(call, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    print(f"code path {zivir.ColorTable.code_path}")
    print(f"{'colours':>8} {'C++ ms':>8} {'Python ms':>10} {'ratio':>6} {'new array ms':>13}")
    for colors in (4, 16, 255):
        clf, frame = scene(colors)
        table = clf.compile()
        out = np.empty(frame.shape[:2], np.uint8)
        for _ in range(3):  # warm caches and pages
            table.classify(frame, threads=1, out=out)
        native = table._time_native(frame, threads=1, repeats=30)
        python = best(lambda: table.classify(frame, threads=1, out=out), 30)
        fresh = best(lambda: table.classify(frame, threads=1), 30)
        print(f"{colors:8d} {native * 1e3:8.3f} {python * 1e3:10.3f} {python / native:6.3f} "
              f"{fresh * 1e3:13.3f}")


if __name__ == "__main__":
    main()
