#!/usr/bin/env python3
"""Classifies a large mosaic on a local Dask cluster, with 1 and 2 worker
processes, and prints the class shares and the throughput.

The mosaic (20,480 x 20,480 pixels by default, 1.2 GiB as RGB) is never
held whole: each block is made where it is classified, from a noisy tile of
coloured patches shifted per block.

    PYTHONPATH=build/default/python python3 python/examples/dask_mosaic.py
"""

import argparse
import functools
import time

import numpy as np

import zivir
import zivir.dask

PALETTE = [(205, 40, 35), (40, 170, 70), (45, 70, 200), (225, 200, 40), (120, 120, 120),
           (30, 30, 30)]
TILE = 1024


@functools.lru_cache(maxsize=1)
def base_tile():
    """Patches of the palette's colours with sensor noise; made once per worker."""
    rng = np.random.default_rng(2026)
    labels = np.zeros((TILE, TILE), np.int64)
    for _ in range(60):
        y, x = rng.integers(0, TILE, 2)
        h, w = rng.integers(20, 200, 2)
        labels[y:y + h, x:x + w] = rng.integers(0, len(PALETTE))
    tile = np.asarray(PALETTE, np.float64)[labels] + rng.normal(0.0, 5.0, (TILE, TILE, 3))
    return np.clip(np.rint(tile), 0, 255).astype(np.uint8)


def make_block(block_info=None):
    (y0, y1), (x0, x1), _ = block_info[None]["array-location"]
    tile = base_tile()
    rows = (np.arange(y0, y1) * 7 + x0) % TILE
    cols = (np.arange(x0, x1) * 3 + y0) % TILE
    return tile[rows][:, cols]


def teach():
    clf = zivir.Classifier(components="rgb", bits=8)
    rng = np.random.default_rng(1)
    for color in PALETTE[:-1]:  # the darkest patches stay unclassified
        sample = np.asarray(color) + rng.normal(0.0, 5.0, (4000, 3))
        clf.teach_pixels(np.clip(np.rint(sample), 0, 255).astype(np.uint8), clf.add_class())
    clf.set_thresholds_from_sigma(3.0, 4.0)
    return clf


def main():
    import dask.array as da
    import distributed

    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", type=int, default=20480, help="mosaic side in pixels")
    parser.add_argument("--chunk", type=int, default=2048, help="block side in pixels")
    args = parser.parse_args()

    clf = teach()
    table = clf.compile()
    shape = (args.size, args.size, 3)
    mosaic = da.map_blocks(make_block, dtype=np.uint8, chunks=da.core.normalize_chunks(
        (args.chunk, args.chunk, 3), shape))
    ids = zivir.dask.classify(mosaic, table, threads=1)
    counts = da.bincount(ids.ravel(), minlength=256)
    pixels = args.size * args.size
    print(f"Mosaic {args.size} x {args.size} ({pixels / 1e6:.0f} Mpixel), blocks of "
          f"{args.chunk} x {args.chunk}, table code path {zivir.ColorTable.code_path}")

    rates = {}
    for workers in (1, 2):
        with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                      dashboard_address=None) as cluster, \
                distributed.Client(cluster):
            counts.compute()  # warm up: workers start, import, compile once
            start = time.perf_counter()
            result = counts.compute()
            seconds = time.perf_counter() - start
        rates[workers] = pixels / seconds / 1e9
        print(f"{workers} worker process{'es' if workers > 1 else ''}: {seconds:.2f} s, "
              f"{rates[workers]:.2f} Gpixel/s")
    print(f"2 workers / 1 worker: {rates[2] / rates[1]:.2f}")
    print("Shares:")
    for id in [0] + clf.classes:
        name = "unclassified" if id == 0 else f"class {id} {PALETTE[id - 1]}"
        print(f"  {name:28s} {100.0 * result[id] / pixels:6.2f} %")


if __name__ == "__main__":
    main()
