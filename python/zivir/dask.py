"""Classifying Dask arrays block by block.

The classifier (or its compiled table) travels to the workers pickled, as the
library's saved stream; a table is compiled once per worker process.
"""

from __future__ import annotations

from typing import Optional, Union

import numpy as np

from ._core import Classifier, ColorTable, Error


def _classify_block(block: np.ndarray, classifier: Union[Classifier, ColorTable],
                    threads: int) -> np.ndarray:
    if isinstance(classifier, ColorTable):
        return classifier.classify(block, threads=threads)
    return classifier.classify(block)


def _prepare(array, classifier, threads, compile):
    import dask.array as da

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
                 threads: int) -> np.ndarray:
    if isinstance(classifier, ColorTable):
        # The counts alone: no map is made only to be thrown away.
        counts = classifier.count(block, threads=threads)
    else:
        counts = np.bincount(classifier.classify(block).ravel(), minlength=256)
    return counts.astype(np.uint64).reshape(1, 1, 256)


def counts(array, classifier: Union[Classifier, ColorTable], *,
           threads: Optional[int] = 1, compile: bool = True):
    """The number of pixels of each class ID (0 to 255) in a Dask array of
    shape (H, W, 3|4), as a Dask array of 256 uint64: the maps are counted
    where they are made and never gathered. Arguments as for
    :func:`classify`."""
    array, classifier = _prepare(array, classifier, threads, compile)
    per_block = array.map_blocks(_count_block, classifier, threads, dtype=np.uint64,
                                 chunks=(1, 1, 256))
    return per_block.sum(axis=(0, 1), dtype=np.uint64)


def classify(array, classifier: Union[Classifier, ColorTable], *,
             threads: Optional[int] = 1, compile: bool = True):
    """Maps a Dask array of shape (H, W, 3|4), dtype uint8, to a Dask array of
    class IDs of shape (H, W), dtype uint8.

    Blocks may be chunked in rows and columns; the channel axis is brought
    into one chunk. A :class:`Classifier` is compiled into a
    :class:`ColorTable` first when ``compile`` is true and it fits in one;
    ``threads`` is the table's threads per block (1 suits one block per
    worker thread; 0 is the host's worker-thread setting).
    """
    array, classifier = _prepare(array, classifier, threads, compile)
    return array.map_blocks(_classify_block, classifier, threads, drop_axis=2, dtype=np.uint8)
