#!/usr/bin/env python3
"""Classifies a large mosaic on a local Dask cluster, with 1 and 2 worker
processes, and prints the class shares and the throughput.

The mosaic (20,480 x 20,480 pixels by default, 1.6 GiB as RGBA) is never
held whole: each block is a window, shifted per block, into one noisy tile
of coloured patches that each worker makes once, so that making a block
costs next to nothing beside classifying it.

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
TILE = 4096


@functools.lru_cache(maxsize=1)
def base_tile():
    """Patches of the palette's colours with sensor noise, alpha 255; made
    once per worker."""
    rng = np.random.default_rng(2026)
    labels = np.zeros((TILE, TILE), np.int64)
    for _ in range(240):
        y, x = rng.integers(0, TILE, 2)
        h, w = rng.integers(40, 400, 2)
        labels[y:y + h, x:x + w] = rng.integers(0, len(PALETTE))
    tile = np.empty((TILE, TILE, 4), np.uint8)
    noisy = np.asarray(PALETTE, np.float32)[labels] + rng.normal(0.0, 5.0, (TILE, TILE, 3))
    tile[:, :, :3] = np.clip(np.rint(noisy), 0, 255)
    tile[:, :, 3] = 255
    return tile


def make_block(block_info=None):
    (y0, y1), (x0, x1), _ = block_info[None]["array-location"]
    tile = base_tile()
    dy = (y0 * 7 + x0) % (TILE - (y1 - y0) + 1)
    dx = (x0 * 3 + y0) % (TILE - (x1 - x0) + 1)
    return tile[dy:dy + y1 - y0, dx:dx + x1 - x0]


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
    # Blocks of 64 MiB: each task classifies for several milliseconds, so that
    # Dask's own cost per task stays small beside it.
    parser.add_argument("--chunk", type=int, default=4096, help="block side in pixels")
    args = parser.parse_args()

    clf = teach()
    table = clf.compile()
    if not 0 < args.chunk <= TILE:
        parser.error(f"--chunk must be 1..{TILE}")
    chunks = da.core.normalize_chunks((args.chunk, args.chunk, 4), (args.size, args.size, 4))

    def class_counts(run):
        # A graph of its own per run (its own keys): nothing is reused from
        # an earlier run. Classified and counted where each block lies; only
        # the counts travel.
        mosaic = da.map_blocks(make_block, dtype=np.uint8, chunks=chunks, name=f"mosaic-{run}")
        return zivir.dask.counts(mosaic, table, threads=1)

    pixels = args.size * args.size
    print(f"Mosaic {args.size} x {args.size} ({pixels / 1e6:.0f} Mpixel), blocks of "
          f"{args.chunk} x {args.chunk}, table code path {zivir.ColorTable.code_path}")

    rates = {}
    for workers in (1, 2):
        with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                      dashboard_address=None) as cluster, \
                distributed.Client(cluster):
            class_counts(f"warm-up-{workers}").compute()  # import, compile, make the tile
            timed = class_counts(f"timed-{workers}")
            start = time.perf_counter()
            result = timed.compute()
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
