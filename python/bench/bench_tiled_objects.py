#!/usr/bin/python3
"""The objects of a map found block by block and merged across the seams
(zivir.dask.map_objects), against zivir.objects on the whole map in one
call (the peer), in the same run on the same map: the median time of each
over the repeats, and their ratio. The map is a scene of blobs of 16
classes with speckles of no class; blocks of --block pixels a side, on
Dask's threaded scheduler with one thread, so the ratio is the merge's cost
and the blocks' own labelling, not parallelism.

    PYTHONPATH=build/default/python /usr/bin/python3 python/bench/bench_tiled_objects.py
"""

from __future__ import annotations

import argparse
import statistics
import time

import dask
import dask.array as da
import numpy as np

import zivir
import zivir.dask


def scene(side: int, seed: int = 1) -> np.ndarray:
    rng = np.random.default_rng(seed)
    cells = rng.integers(1, 17, (side // 16, side // 16)).astype(np.uint8)
    ids = np.kron(cells, np.ones((16, 16), np.uint8))
    ids[rng.random(ids.shape) < 0.02] = 0
    return ids


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--side", type=int, default=4096, help="map side in pixels")
    parser.add_argument("--block", type=int, default=1024, help="block side in pixels")
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    ids = scene(args.side)
    array = da.from_array(ids, chunks=args.block)
    whole_times, tiled_times = [], []
    with dask.config.set(scheduler="synchronous"):
        for _ in range(args.repeats):
            start = time.perf_counter()
            whole = zivir.objects(ids, threads=1)
            whole_times.append(time.perf_counter() - start)
            start = time.perf_counter()
            tiled = zivir.dask.map_objects(array)
            tiled_times.append(time.perf_counter() - start)
    assert all(np.array_equal(whole[f], tiled[f]) for f in whole.dtype.names)
    blocks = len(array.chunks[0]) * len(array.chunks[1])
    w, t = statistics.median(whole_times), statistics.median(tiled_times)
    print(f"{args.side} x {args.side} map, {whole.shape[0]} objects; {blocks} blocks of "
          f"{args.block} x {args.block}; median of {args.repeats}")
    print(f"zivir.objects, whole map, 1 thread:         {w * 1e3:9.1f} ms")
    print(f"zivir.dask.map_objects, blocks merged:      {t * 1e3:9.1f} ms  = {t / w:.2f} x the whole map")


if __name__ == "__main__":
    main()
