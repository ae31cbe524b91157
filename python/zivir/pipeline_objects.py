"""The objects of a map the pipeline wrote (a Zarr array of class IDs) and
of its source picture: each block's objects found on a worker from the
block of the map and of the picture it reads there, merged across the
seams on the client (zivir.tiled_objects); and their CSV, the columns of
colorclass's objects.csv."""

from __future__ import annotations

import csv
import os
from typing import Dict, Optional

import numpy as np

from ._core import Error
from .pipeline import PipelineError, _open_source, _stamp


def _part_of_block(map_path: str, source: str, stamp: tuple, origin: tuple, end: tuple,
                   connectivity: int):
    import zarr

    from .tiled_objects import find_block_part

    (y0, x0), (y1, x1) = origin, end
    where = f"block at rows {y0}..{y1 - 1}, columns {x0}..{x1 - 1}"
    try:
        ids = np.ascontiguousarray(zarr.open(map_path, mode="r")[y0:y1, x0:x1])
    except Exception as error:
        raise PipelineError(f"cannot read {where} of '{map_path}': {error}") from None
    try:
        pixels = np.ascontiguousarray(_open_source(source, stamp)[y0:y1, x0:x1])
    except Exception as error:
        raise PipelineError(f"cannot read {where} of '{source}': {error}") from None
    return find_block_part(ids, origin, connectivity, pixels)


def objects_of_map_file(map_path: str, source: str, *, connectivity: int = 8,
                        min_area: int = 1, max_objects: Optional[int] = None) -> np.ndarray:
    """The objects of the Zarr map ``map_path`` of ``source`` (the picture it
    was classified from, read for the mean colours), a block per chunk of
    the map, on the current Dask scheduler (a ``distributed.Client`` when one
    is active): a structured array as :func:`zivir.objects` gives."""
    import dask
    import zarr

    from .dask import MAX_BLOCK_OBJECTS, _check_object_options, _compute_parts
    from .tiled_objects import merge_parts

    limit = MAX_BLOCK_OBJECTS if max_objects is None else max_objects
    _check_object_options(connectivity, min_area, "class", limit)
    target = zarr.open(map_path, mode="r")
    height, width = target.shape
    rows, columns = target.chunks
    chunks = (tuple(min(rows, height - y) for y in range(0, height, rows)),
              tuple(min(columns, width - x) for x in range(0, width, columns)))
    stamp = _stamp(source)
    part = dask.delayed(_part_of_block, pure=True)
    tasks = {(by, bx): part(map_path, source, stamp, (by * rows, bx * columns),
                            (min(height, (by + 1) * rows), min(width, (bx + 1) * columns)),
                            connectivity)
             for by in range(len(chunks[0])) for bx in range(len(chunks[1]))}
    parts = _compute_parts(tasks, limit)
    return merge_parts(parts, chunks, connectivity=connectivity, min_area=min_area)


def objects_csv_columns(objects: np.ndarray) -> list:
    """The CSV's columns: ``class`` (the name), then the objects' fields,
    the mean colour's channels as ``mean_c0`` .. ``mean_c3``."""
    columns = ["class"]
    for name in objects.dtype.names:
        shape = objects.dtype[name].shape
        columns += [f"{name}_{c}" for c in range(shape[0])] if shape else [name]
    return columns


def write_objects_csv(path: str, objects: np.ndarray, names: Dict[int, str]) -> None:
    """One row per object: its class's name (``class-ID`` when it has none),
    then its fields; booleans as 1 and 0, numbers in the shortest text that
    reads back to the same value."""
    def text(value):
        if isinstance(value, (bool, np.bool_)):
            return "1" if value else "0"
        return repr(value.item() if isinstance(value, np.generic) else value)

    try:
        with open(path, "w", newline="", encoding="utf-8") as file:
            writer = csv.writer(file, lineterminator="\n")
            writer.writerow(objects_csv_columns(objects))
            for row in objects:
                name = names.get(int(row["class_id"]), f"class-{int(row['class_id'])}")
                # A spreadsheet runs a cell starting so as a formula.
                cells = ["'" + name if name[:1] in ("=", "+", "-", "@", "\t", "\r") else name]
                for name in objects.dtype.names:
                    value = row[name]
                    cells += [text(v) for v in value] if np.ndim(value) else [text(value)]
                writer.writerow(cells)
    except OSError as error:
        raise Error(f"cannot write '{path}': {error.strerror}") from None


def check_csv_path(path: str, overwrite: bool) -> None:
    """Refuses, before any work, a CSV that exists (unless ``overwrite``) or
    whose folder does not."""
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        raise PipelineError(f"cannot write '{path}': no folder '{folder}'")
    if os.path.isdir(path):
        raise PipelineError(f"cannot write '{path}': a folder")
    if os.path.exists(path) and not overwrite:
        raise PipelineError(f"'{path}' exists; remove it or add --overwrite")
