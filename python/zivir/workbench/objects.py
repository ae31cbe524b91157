"""The objects of the workbench's map: a count per class beside its pixels,
and on request the boxes of the objects for the page to draw over the map
(colorclass --objects: 8-connected regions of one class)."""

from __future__ import annotations

import numpy as np

from .. import objects

# The most boxes an answer carries: the page draws them all, and a map of
# noise has one object every few pixels.
MAX_BOXES = 20000


def add_objects(result: dict, rows: list, ids: np.ndarray, boxes: bool) -> None:
    """Adds each class row's ``objects`` count and, with ``boxes``, the
    answer's ``boxes`` ([id, left, top, width, height] by class, then first
    pixel; at most MAX_BOXES of them) and ``objects`` (how many there are)."""
    found = objects(ids, threads=0)
    counts = np.bincount(found["class_id"], minlength=256)
    for row in rows:
        row["objects"] = int(counts[row["id"]])
    if boxes:
        kept = found[:MAX_BOXES]
        result["boxes"] = np.stack([kept["class_id"], kept["left"], kept["top"], kept["width"],
                                    kept["height"]], axis=1).astype(int).tolist()
        result["objects"] = int(found.shape[0])
