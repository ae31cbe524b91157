"""Classifying Dask arrays block by block.

The classifier (or its compiled table) travels to the workers pickled: the
library's saved stream with the alpha thresholds it has no place for, so
every worker classifies as the original does; a table is compiled once per
worker process.
"""

from __future__ import annotations

import os
import reprlib
from typing import Optional, Union

import numpy as np

from ._core import Classifier, ColorModel, ColorTable, Error


def _classify_block(block: np.ndarray, classifier: Union[Classifier, ColorTable],
                    threads: int, order: str = "rgb") -> np.ndarray:
    if isinstance(classifier, ColorTable):
        return classifier.classify(block, threads=threads, order=order)
    return classifier.classify(block, order=order)


_ORDERS = ("rgb", "bgr", "rgba", "bgra")


def _prepare(array, classifier, threads, compile, order="rgb"):
    import dask.array as da

    # Checked here, not in every block when the graph runs.
    if not isinstance(order, str) or order not in _ORDERS:
        raise ValueError(f'order must be "rgb" or "bgr" ("rgba", "bgra" alike), not {reprlib.repr(order)}')

    if not isinstance(array, da.Array):
        raise TypeError("array must be a dask.array.Array")
    if array.dtype != np.uint8:
        raise TypeError(f"array must have dtype uint8, not {array.dtype}")
    if array.ndim != 3 or array.shape[2] not in (3, 4):
        raise ValueError(f"array must have shape (H, W, 3) or (H, W, 4), not {array.shape}")
    if not isinstance(classifier, (Classifier, ColorTable)):
        raise TypeError("classifier must be a zivir.Classifier or zivir.ColorTable")
    if threads is None or threads < 0:
        raise ValueError("threads must be 0 or more")
    if isinstance(classifier, Classifier) and compile:
        try:
            classifier = classifier.compile()
        except Error:
            pass  # too large for a table: the classifier classifies each block
    if len(array.chunks[2]) != 1:
        array = array.rechunk({2: -1})
    return array, classifier


def _count_block(block: np.ndarray, classifier: Union[Classifier, ColorTable],
                 threads: int, order: str = "rgb") -> np.ndarray:
    if isinstance(classifier, ColorTable):
        # The counts alone: no map is made only to be thrown away.
        counts = classifier.count(block, threads=threads, order=order)
    else:
        counts = np.bincount(classifier.classify(block, order=order).ravel(), minlength=256)
    return counts.astype(np.uint64).reshape(1, 1, 256)


def counts(array, classifier: Union[Classifier, ColorTable], *,
           threads: Optional[int] = 1, compile: bool = True, order: str = "rgb"):
    """The number of pixels of each class ID (0 to 255) in a Dask array of
    shape (H, W, 3|4), as a Dask array of 256 uint64: the maps are counted
    where they are made and never gathered. Arguments as for
    :func:`classify`."""
    array, classifier = _prepare(array, classifier, threads, compile, order)
    per_block = array.map_blocks(_count_block, classifier, threads, order, dtype=np.uint64,
                                 chunks=(1, 1, 256))
    return per_block.sum(axis=(0, 1), dtype=np.uint64)


def classify(array, classifier: Union[Classifier, ColorTable], *,
             threads: Optional[int] = 1, compile: bool = True, order: str = "rgb"):
    """Maps a Dask array of shape (H, W, 3|4), dtype uint8, to a Dask array of
    class IDs of shape (H, W), dtype uint8.

    Blocks may be chunked in rows and columns; the channel axis is brought
    into one chunk. A :class:`Classifier` is compiled into a
    :class:`ColorTable` first when ``compile`` is true and it fits in one;
    ``threads`` is the table's threads per block (1 suits one block per
    worker thread; 0 is the host's worker-thread setting). ``order="bgr"``
    reads blocks whose channels 0 and 2 are swapped in memory (as OpenCV
    holds pictures): the map is that of the RGB array they stand for.
    """
    array, classifier = _prepare(array, classifier, threads, compile, order)
    return array.map_blocks(_classify_block, classifier, threads, order, drop_axis=2,
                            dtype=np.uint8)


# --- Objects over blocks -------------------------------------------------------

# The most objects all blocks together may hold (an object cut by seams
# counts once per block), some 200 bytes each on the client: a map of noise
# would otherwise fill the client's memory with parts.
MAX_BLOCK_OBJECTS = 1 << 22


def _block_part(ids: np.ndarray, picture: Optional[np.ndarray], origin: tuple,
                connectivity: int):
    from .tiled_objects import find_block_part

    return find_block_part(ids, origin, connectivity, picture)


def _check_object_options(connectivity, min_area, sort, max_objects) -> None:
    if isinstance(connectivity, bool) or connectivity not in (4, 8):
        raise ValueError(f"connectivity must be 4 or 8, not {reprlib.repr(connectivity)}")
    if isinstance(min_area, bool) or not isinstance(min_area, (int, np.integer)) or min_area < 0:
        raise ValueError(f"min_area must be a whole number 0 or more, not {reprlib.repr(min_area)}")
    if sort not in ("class", "raster"):
        raise ValueError(f'sort must be "class" or "raster", not {reprlib.repr(sort)}')
    if isinstance(max_objects, bool) or not isinstance(max_objects, int) or max_objects < 1:
        raise ValueError(f"max_objects must be 1 or more, not {reprlib.repr(max_objects)}")


def _compute_parts(tasks: dict, max_objects: int) -> dict:
    """The parts of the tasks (block key -> Dask delayed), computed a few
    batches of blocks at a time on the current scheduler, so that the count
    of objects is checked against ``max_objects`` as they come in."""
    import dask

    parts = {}
    held = 0
    keys = list(tasks)
    batch = 4 * (os.cpu_count() or 1)
    for start in range(0, len(keys), batch):
        some = keys[start:start + batch]
        for key, part in zip(some, dask.compute(*[tasks[key] for key in some])):
            parts[key] = part
            held += part.count
        if held > max_objects:
            raise Error(f"the blocks hold more than {max_objects} objects (max_objects): a map "
                        "this fragmented is no object list")
    return parts


def map_objects(map, picture=None, *, connectivity: int = 8, min_area: int = 1,
                sort: str = "class", max_objects: int = MAX_BLOCK_OBJECTS) -> np.ndarray:
    """The objects of a Dask array of class IDs (H, W) uint8, as
    :func:`zivir.objects` finds them on the whole map: each block's objects
    are found where the block is, and only their sums and the blocks' edge
    rows and columns come back, to be joined across the seams here
    (:mod:`zivir.tiled_objects`). ``picture``, a Dask array (H, W, 3|4)
    uint8 of the same picture (RGB or RGBA), gives the mean colours.

    Returns a numpy structured array, objects of at least ``min_area``
    pixels, ``sort`` "class" (by class, then first pixel) or "raster".
    Refused with :class:`zivir.Error` once the blocks hold more than
    ``max_objects`` objects."""
    import dask
    import dask.array as da

    from .tiled_objects import merge_parts

    _check_object_options(connectivity, min_area, sort, max_objects)
    if not isinstance(map, da.Array) or map.dtype != np.uint8 or map.ndim != 2:
        raise TypeError("map must be a dask.array.Array of shape (H, W), dtype uint8")
    if picture is not None:
        if not isinstance(picture, da.Array) or picture.dtype != np.uint8 or \
                picture.ndim != 3 or picture.shape[:2] != map.shape or picture.shape[2] not in (3, 4):
            raise ValueError(f"picture must be a uint8 dask array of shape {map.shape + (3,)} "
                             "or (..., 4)")
        picture = picture.rechunk(map.chunks + (-1,))
    ids_blocks = map.to_delayed()
    pixel_blocks = picture.to_delayed()[:, :, 0] if picture is not None else None
    starts = [np.cumsum((0,) + chunks) for chunks in map.chunks]
    part = dask.delayed(_block_part, pure=True)
    tasks = {(by, bx): part(ids_blocks[by, bx],
                            None if pixel_blocks is None else pixel_blocks[by, bx],
                            (int(starts[0][by]), int(starts[1][bx])), connectivity)
             for by in range(len(map.chunks[0])) for bx in range(len(map.chunks[1]))}
    parts = _compute_parts(tasks, max_objects)
    return merge_parts(parts, map.chunks, connectivity=connectivity, min_area=min_area,
                       sort=sort)


def objects(array, classifier: Union[Classifier, ColorTable], *, connectivity: int = 8,
            min_area: int = 1, sort: str = "class", threads: Optional[int] = 1,
            compile: bool = True, max_objects: int = MAX_BLOCK_OBJECTS) -> np.ndarray:
    """The objects of every class in a Dask array of shape (H, W, 3|4)
    uint8 (RGB or RGBA), classified block by block as :func:`classify`
    does, with their mean colours: :func:`map_objects` of the map."""
    ids = classify(array, classifier, threads=threads, compile=compile)
    return map_objects(ids, array, connectivity=connectivity, min_area=min_area, sort=sort,
                       max_objects=max_objects)


# From a picture on disk to a map on disk (zivir.pipeline); also the command
# line: python3 -m zivir.dask SOURCE --load FILE --out MAP.zarr
from .pipeline import (PipelineError, Result, classify_file, local_cluster,  # noqa: E402
                       map_compressor, max_local_workers)


def _load_classifier(path: str):
    limit = 64 << 20  # a saved classifier is a few KiB; refuse anything huge
    try:
        if not os.path.isfile(path):  # a FIFO or a device would block the read
            raise PipelineError(f"cannot read '{path}': not a regular file")
        size = os.path.getsize(path)
        if size > limit:
            raise PipelineError(f"'{path}' is {size} bytes, not a saved classifier")
        with open(path, "rb") as f:
            data = f.read(limit + 1)
    except OSError as error:
        raise PipelineError(f"cannot read '{path}': {error.strerror}") from None
    try:
        if data.startswith(_model_file_magic()):
            return ColorModel.load(data)
        return Classifier.load(data)
    except Error as error:
        raise PipelineError(f"cannot load '{path}': {error}") from None


def _model_file_magic() -> bytes:
    """The first bytes of every model file (the file frame's magic), taken
    from an empty model's file: a model file is known by its content."""
    return ColorModel().save()[:8]


class _Stopped(BaseException):
    """SIGTERM or SIGINT during a run of the command line: raised where the
    main thread is, so the run removes its partial map on the way out."""

    def __init__(self, signum: int):
        super().__init__(signum)
        self.signum = signum


def _stop_on_signals() -> None:
    import signal

    def stop(signum, frame):
        # One stop is enough: a second signal must not cut the clean-up short.
        for each in (signal.SIGTERM, signal.SIGINT):
            signal.signal(each, signal.SIG_IGN)
        raise _Stopped(signum)

    for each in (signal.SIGTERM, signal.SIGINT):
        signal.signal(each, stop)


def _leave_signals_to_the_client() -> None:
    import signal

    for each in (signal.SIGTERM, signal.SIGINT):
        signal.signal(each, signal.SIG_IGN)


def _write_objects(args, result):
    """--objects: the objects of the map just written, into the CSV."""
    from .pipeline_objects import objects_of_map_file, write_objects_csv

    found = objects_of_map_file(result.out, args.source, connectivity=args.connectivity or 8,
                                min_area=1 if args.min_area is None else args.min_area)
    write_objects_csv(args.objects, found, result.names)
    return found


def main(argv=None) -> int:
    import argparse
    import signal
    import sys

    parser = argparse.ArgumentParser(
        prog="python3 -m zivir.dask",
        description="Classify a tiled or striped TIFF, or a Zarr array, block by block on a "
                    "Dask cluster into a Zarr map, and print the pixel count and share of "
                    "every class.")
    parser.add_argument("source", help="TIFF file or Zarr array of (H, W, 3|4) uint8 pixels")
    parser.add_argument("--load", required=True, metavar="FILE",
                        help="saved classifier or colour model file (colorclass --save, "
                             "Classifier.save, ColorModel.save)")
    parser.add_argument("--out", required=True, metavar="MAP.zarr",
                        help="Zarr array of class IDs to write (written under a temporary "
                             "name, renamed when complete)")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--workers", type=int, metavar="N",
                       help="worker processes of a local cluster (default: one per core)")
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="attach to a running distributed scheduler, e.g. tcp://127.0.0.1:8786")
    parser.add_argument("--chunk", type=int, metavar="N",
                        help="block side in pixels (default: whole source tiles near 4096)")
    parser.add_argument("--overwrite", action="store_true",
                        help="replace an existing --out (and --objects)")
    parser.add_argument("--objects", metavar="OBJECTS.csv",
                        help="also find the objects of every class (connected regions of one "
                             "class) and write one row per object, as colorclass's objects.csv")
    parser.add_argument("--connectivity", type=int, choices=(4, 8),
                        help="--objects: 8 (default) joins pixels touching at a corner, 4 only "
                             "at a side")
    parser.add_argument("--min-area", type=int, metavar="N",
                        help="--objects: list only objects of at least N pixels (default 1)")
    parser.add_argument("--no-progress", action="store_true", help="no progress bar")
    args = parser.parse_args(argv)
    most = max_local_workers()
    if args.workers is not None and not 1 <= args.workers <= most:
        parser.error(f"--workers must be 1..{most} (4 per core on this machine)")
    if args.objects is None and (args.connectivity is not None or args.min_area is not None):
        parser.error("--connectivity and --min-area select objects: add --objects")
    if args.min_area is not None and args.min_area < 0:
        parser.error(f"--min-area must be 0 or more, not {args.min_area}")

    import distributed

    _stop_on_signals()
    found = None
    try:
        if os.path.lexists(args.out) and not args.overwrite:  # before a cluster starts
            raise PipelineError(f"'{args.out}' exists; remove it or add --overwrite")
        if args.objects is not None:
            from .pipeline_objects import check_csv_path

            check_csv_path(args.objects, args.overwrite)
        classifier = _load_classifier(args.load)
        if args.scheduler:
            cluster = None
            client = distributed.Client(args.scheduler, timeout="10s")
        else:
            workers = args.workers or os.cpu_count() or 1
            cluster = local_cluster(workers)
            client = distributed.Client(cluster)
            # Ctrl-C in a terminal signals the whole process group: the
            # workers leave it to this process, which stops the run and then
            # closes them (a worker stopped mid-task is restarted, with
            # tracebacks).
            client.run(_leave_signals_to_the_client)
        try:
            result = classify_file(args.source, classifier, args.out, chunk=args.chunk,
                                   client=client, progress=not args.no_progress,
                                   overwrite=args.overwrite)
            if args.objects is not None:
                found = _write_objects(args, result)
        finally:
            client.close()
            if cluster is not None:
                cluster.close()
    except (PipelineError, Error, ValueError, OSError) as error:
        print(f"zivir.dask: error: {error}", file=sys.stderr)
        return 1
    except _Stopped as stopped:
        name = signal.Signals(stopped.signum).name
        end_of_bar = "" if args.no_progress else "\n"
        print(f"{end_of_bar}zivir.dask: stopped by {name}; the run's partial map is removed",
              file=sys.stderr)
        return 128 + stopped.signum
    print(f"{args.source}: {result.shape[1]} x {result.shape[0]} pixels, {result.blocks} blocks "
          f"of {result.chunks[1]} x {result.chunks[0]}")
    print(result.table())
    print(f"Map: {result.out}")
    if found is not None:
        print(f"Objects: {found.shape[0]} in {args.objects}")
    print(f"Time: {result.seconds:.2f} s, {result.gpixel_per_second:.3f} Gpixel/s in "
          f"{result.tasks} tasks (the workers loaded the table in {result.setup_seconds:.2f} s "
          "before)")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
