#!/usr/bin/env python3
"""Classifies a gigapixel mosaic from disk to disk on a local Dask cluster,
with 1 and 2 worker processes, and prints the class shares and the rates.

The mosaic (40,960 x 40,960 pixels by default, 4.7 GiB as RGB) is written as
a tiled TIFF tile by tile, never held whole: each tile is a window, shifted
per tile, into one noisy picture of coloured patches. zivir.dask then reads
it block by block on the workers and writes the map as a Zarr array.

    build/default/bin/zivir-python python/examples/dask_mosaic.py --folder /tmp/mosaic

With --stages it also prints the CPU time of each stage of one block: what a
worker spends reading, classifying and writing. With --figure PNG it draws
the mosaic and its map (every 64th pixel, read block by block), the shares
and the rates (matplotlib, Debian's python3-matplotlib).
"""

import argparse
import os
import time

import numpy as np

import zivir
import zivir.dask

PALETTE = [(205, 40, 35), (40, 170, 70), (45, 70, 200), (225, 200, 40), (120, 120, 120),
           (30, 30, 30)]
NAMES = ["red", "green", "blue", "yellow", "grey"]
BASE = 4096
TILE = 512


def base_picture():
    """Patches of the palette's colours with sensor noise."""
    rng = np.random.default_rng(2026)
    labels = np.zeros((BASE, BASE), np.int64)
    for _ in range(240):
        y, x = rng.integers(0, BASE, 2)
        h, w = rng.integers(40, 400, 2)
        labels[y:y + h, x:x + w] = rng.integers(0, len(PALETTE))
    noisy = np.asarray(PALETTE, np.float32)[labels] + rng.normal(0.0, 5.0, (BASE, BASE, 3))
    return np.clip(np.rint(noisy), 0, 255).astype(np.uint8)


def write_mosaic(path, size):
    """A size x size RGB tiled TIFF, written one tile at a time."""
    import tifffile

    base = base_picture()

    def tiles():
        for y in range(0, size, TILE):
            for x in range(0, size, TILE):
                dy = (y * 7 + x) % (BASE - TILE + 1)
                dx = (x * 3 + y) % (BASE - TILE + 1)
                yield base[dy:dy + TILE, dx:dx + TILE]

    tifffile.imwrite(path, tiles(), shape=(size, size, 3), dtype=np.uint8, tile=(TILE, TILE),
                     photometric="rgb", bigtiff=size * size * 3 > 3 << 30)


def teach():
    clf = zivir.Classifier(components="rgb", bits=8)
    rng = np.random.default_rng(1)
    for color in PALETTE[:-1]:  # the darkest patches stay unclassified
        sample = np.asarray(color) + rng.normal(0.0, 5.0, (4000, 3))
        clf.teach_pixels(np.clip(np.rint(sample), 0, 255).astype(np.uint8), clf.add_class())
    clf.set_thresholds_from_sigma(3.0, 4.0)
    return clf


def stages(source, table, folder, count=16):
    """CPU time of each stage per 4096 x 4096 block, in a thread of its own
    as a Dask worker runs it (Blosc then compresses on that thread alone)."""
    import shutil
    import threading

    import tifffile
    import zarr

    reader = zivir.TiffBlockReader(source)
    store = zarr.open(tifffile.imread(source, aszarr=True), mode="r")
    path = os.path.join(folder, "stages.zarr")
    out = zarr.open(path, mode="w", shape=reader.shape[:2], chunks=(BASE, BASE), dtype=np.uint8,
                    compressor=zivir.dask.map_compressor())
    pixels = np.empty((BASE, BASE, reader.shape[2]), np.uint8)
    ids = np.empty((BASE, BASE), np.uint8)
    across = reader.shape[1] // BASE
    work = {
        "read, tifffile's Zarr store": lambda y, x: store[y:y + BASE, x:x + BASE],
        "read, block reader": lambda y, x: reader.read_into(pixels, y, x),
        "classify with counts, block in memory":
            lambda y, x: table.classify(pixels, threads=1, counts=True, out=ids),
        "classify without counts (the peer)": lambda y, x: table.classify(pixels, threads=1,
                                                                          out=ids),
        "read + classify tile by tile": lambda y, x: reader.classify_into(table, ids, y, x),
        "write the map (LZ4, file)": lambda y, x: out.__setitem__(
            (slice(y, y + BASE), slice(x, x + BASE)), ids),
    }
    # Other standard codecs on the same maps, compressing only.
    from numcodecs import Blosc, Zstd

    codecs = {
        "Blosc LZ4, 256 KiB blocks (the map's)": zivir.dask.map_compressor(),
        "Blosc LZ4, its own 64 KiB blocks": Blosc("lz4", 1, Blosc.NOSHUFFLE),
        "Blosc LZ4, bit shuffle": Blosc("lz4", 1, Blosc.BITSHUFFLE),
        "Blosc BloscLZ": Blosc("blosclz", 1, Blosc.NOSHUFFLE),
        "Blosc Zstd, level 1": Blosc("zstd", 1, Blosc.NOSHUFFLE),
        "Zstd (numcodecs), level 1": Zstd(1),
    }
    sizes = {name: [] for name in codecs}
    for name, codec in codecs.items():
        work[name] = lambda y, x, name=name, codec=codec: sizes[name].append(len(codec.encode(ids)))
    seconds = {name: [] for name in work}

    def run():
        for block in range(min(count, across * (reader.shape[0] // BASE))):
            y, x = block // across * BASE, block % across * BASE
            for name, call in work.items():
                start = time.thread_time()
                call(y, x)
                seconds[name].append(time.thread_time() - start)

    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
    shutil.rmtree(path)
    median = {name: float(np.median(values)) * 1e3 for name, values in seconds.items()}
    print(f"CPU time per {BASE} x {BASE} block (median of {len(seconds['read, block reader'])}):")
    for name, ms in median.items():
        ratio = f"  {ids.nbytes / np.mean(sizes[name]):4.1f}:1" if name in sizes else ""
        print(f"  {name:40s} {ms:6.1f} ms{ratio}")
    worker = median["read + classify tile by tile"] + median["write the map (LZ4, file)"]
    print(f"  a worker's block, Dask's part aside:     {worker:6.1f} ms: 2 workers on 2 free "
          f"cores reach at most {2 * median['classify without counts (the peer)'] / worker:.2f} "
          "x the in-memory table thread")


def main():
    import distributed

    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", type=int, default=40960, help="mosaic side in pixels")
    parser.add_argument("--folder", default=".", help="where the TIFF and the maps go")
    parser.add_argument("--chunk", type=int, default=None,
                        help="block side in pixels (default: whole tiles near 4096)")
    parser.add_argument("--stages", action="store_true",
                        help="also print the CPU time of each stage per block")
    parser.add_argument("--figure", metavar="PNG",
                        help="also draw the mosaic, its map, the shares and the rates")
    args = parser.parse_args()
    if args.size < TILE or args.size % TILE:
        parser.error(f"--size must be a multiple of {TILE}")

    os.makedirs(args.folder, exist_ok=True)
    # Refused before the runs, not after them.
    if args.figure and not os.access(os.path.dirname(os.path.abspath(args.figure)), os.W_OK):
        parser.error(f"--figure: cannot write into the folder of '{args.figure}'")
    source = os.path.join(args.folder, f"mosaic-{args.size}.tif")
    if not os.path.exists(source):
        start = time.perf_counter()
        write_mosaic(source, args.size)
        print(f"Wrote {source} ({os.path.getsize(source) / 2**30:.1f} GiB) in "
              f"{time.perf_counter() - start:.1f} s")

    clf = teach()
    table = clf.compile()
    names = {0: "unclassified", **{id: name for id, name in zip(clf.classes, NAMES)}}
    # The peer: one in-process table thread over one block held in memory.
    block = base_picture()
    best = min(_timed(lambda: table.classify(block, threads=1)) for _ in range(5))
    in_memory = block.shape[0] * block.shape[1] / best / 1e9
    # The same in CPU time: on a machine shared with other work, the rates
    # per CPU-second tell what free cores would give.
    best_cpu = min(_timed(lambda: table.classify(block, threads=1), time.thread_time)
                   for _ in range(5))
    in_memory_cpu = block.shape[0] * block.shape[1] / best_cpu / 1e9
    print(f"Table, 1 thread, a {BASE} x {BASE} block in memory: {in_memory:.2f} Gpixel/s, "
          f"{in_memory_cpu:.2f} Gpixel per CPU-second (code path {zivir.ColorTable.code_path})")

    rates, per_cpu = {}, {}
    for workers in (1, 2):
        with zivir.dask.local_cluster(workers) as cluster, \
                distributed.Client(cluster) as client:
            # The CPU counted from here on is the run's: the modules that
            # read and write are imported first, here and in the workers.
            _imports(), client.run(_imports)
            before, here = client.run(_cpu_seconds), _cpu_seconds()
            result = zivir.dask.classify_file(
                source, table, os.path.join(args.folder, f"map-{workers}.zarr"),
                chunk=args.chunk, client=client, overwrite=True, names=names)
            after, here = client.run(_cpu_seconds), _cpu_seconds() - here
        cpu = sum(after[worker] - before[worker] for worker in after)
        rates[workers] = result.gpixel_per_second
        per_cpu[workers] = result.pixels / cpu / 1e9
        print(f"{workers} worker process{'es' if workers > 1 else ''}: {result.seconds:.2f} s, "
              f"{rates[workers]:.2f} Gpixel/s = {rates[workers] / in_memory:.2f} x the "
              f"in-memory table thread ({result.blocks} blocks of {result.chunks[1]} x "
              f"{result.chunks[0]} in {result.tasks} tasks); the workers' CPU: {cpu:.2f} s, "
              f"{result.pixels / cpu / 1e9:.2f} Gpixel per CPU-second = "
              f"{result.pixels / cpu / 1e9 / in_memory_cpu:.2f} x the table thread's; "
              f"Dask's part: {1e3 * (cpu - result.task_cpu_seconds) / result.blocks:.1f} ms "
              f"a block in the workers beside their tasks' "
              f"{1e3 * result.task_cpu_seconds / result.blocks:.1f} ms, "
              f"{1e3 * here / result.blocks:.1f} ms in this process (client and scheduler)")
    # On a busy machine the second worker may find no free core; the rate
    # per CPU-second says whether two workers lose anything to each other.
    print(f"2 workers / 1 worker: {rates[2] / rates[1]:.2f} in wall-clock rate, "
          f"{per_cpu[2] / per_cpu[1]:.2f} in Gpixel per CPU-second of the workers")
    print(result.table())
    if args.stages:
        stages(source, table, args.folder)
    if args.figure:
        figure(args.figure, source, result, {w: rates[w] / in_memory for w in rates})


def thumbnails(source, map_path, side=640):
    """Every n-th pixel of the mosaic and of its map, n = size // side, read
    block by block: neither is ever held whole."""
    import zarr

    reader = zivir.TiffBlockReader(source)
    ids = zarr.open(map_path, mode="r")
    size = reader.shape[0]
    # A power of two up to a tile's side divides the blocks and the mosaic,
    # so the blocks' samples fall on one grid.
    step = min(TILE, 1 << max(0, (size // side).bit_length() - 1))
    picture = np.empty((size // step, size // step, 3), np.uint8)
    labels = np.empty((size // step, size // step), np.uint8)
    for y in range(0, size, BASE):
        for x in range(0, size, BASE):
            h, w = min(BASE, size - y), min(BASE, size - x)
            at = np.s_[y // step:(y + h) // step, x // step:(x + w) // step]
            picture[at] = reader[y:y + h, x:x + w][::step, ::step][:, :, :3]
            labels[at] = ids[y:y + h:step, x:x + w:step]
    return picture, labels, step


def figure(path, source, result, ratios):
    """The mosaic, its map in the classes' colours, the shares, and the
    rates of 1 and 2 workers against the in-memory table thread."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    picture, labels, step = thumbnails(source, result.out)
    colours = np.full((256, 3), 255, np.uint8)  # unclassified: white
    for id in range(1, len(NAMES) + 1):
        colours[id] = PALETTE[id - 1]
    shares = result.shares()
    size = result.shape[0]
    # A detail at full resolution: a corner of the tile at the middle.
    y = x = size // 2 // TILE * TILE
    detail = zivir.TiffBlockReader(source)[y:y + 384, x:x + 384][:, :, :3]
    import zarr

    detail_ids = zarr.open(result.out, mode="r")[y:y + 384, x:x + 384]
    fig = plt.figure(figsize=(13, 9), dpi=100, layout="constrained")
    grid = fig.add_gridspec(2, 3, width_ratios=[1, 1, 0.8])
    for row, column, image, title in [
            (0, 0, picture, f"the mosaic, {size:,} x {size:,} pixels (every {step}th)"),
            (0, 1, colours[labels], "its map, written by the workers as Zarr"),
            (1, 0, detail, f"384 x 384 pixels at ({y:,}, {x:,}), every pixel"),
            (1, 1, colours[detail_ids], "the same pixels of the map")]:
        axis = fig.add_subplot(grid[row, column])
        axis.imshow(image, interpolation="nearest")
        axis.set_title(title, fontsize=10)
        axis.set_xticks([]), axis.set_yticks([])
    bars = fig.add_subplot(grid[:, 2])
    ids = sorted(shares)
    names = [result.names.get(id, f"class-{id}") for id in ids]
    bars.barh(names, [shares[id] * 100 for id in ids],
              color=[colours[id] / 255 for id in ids], edgecolor="black", linewidth=0.6)
    for row, id in enumerate(ids):
        bars.text(shares[id] * 100 + 1, row, f"{shares[id] * 100:.2f} %", va="center",
                  fontsize=9)
    bars.invert_yaxis()
    bars.set_xlim(0, 100)
    bars.set_xlabel("share of the pixels (%)")
    bars.set_title("\n".join(f"{w} worker{'s' if w > 1 else ''}: {ratios[w]:.2f} x the "
                             "in-memory table thread" for w in sorted(ratios)), fontsize=10)
    fig.savefig(path)
    plt.close(fig)
    print(f"Figure: {path}")


def _timed(call, clock=time.perf_counter):
    start = clock()
    call()
    return clock() - start


def _imports():
    import dask.array  # noqa: F401
    import numcodecs  # noqa: F401
    import zarr  # noqa: F401


def _cpu_seconds():
    """User and system time of this process, all threads (run on each worker)."""
    return sum(os.times()[:2])


if __name__ == "__main__":
    main()
