"""zivir.tiled_objects: the objects of a map cut into blocks, merged across
the seams, are those of the whole map, every feature exactly; checked
against an independent labelling of the whole map (scipy), the blocks
labelled the same way."""

import numpy as np
import pytest

from object_reference import reference_objects
from zivir import tiled_objects


def _cut(ids, chunks):
    """The starts of the blocks' rows and columns of chunks as Dask gives
    them, and the slices of each block."""
    rows, columns = (np.cumsum((0,) + tuple(c)) for c in chunks)
    for by in range(len(chunks[0])):
        for bx in range(len(chunks[1])):
            yield (by, bx), (int(rows[by]), int(columns[bx])), \
                (slice(rows[by], rows[by + 1]), slice(columns[bx], columns[bx + 1]))


def _merged(ids, picture, chunks, connectivity, **options):
    parts = {}
    for key, origin, where in _cut(ids, chunks):
        found, labels = reference_objects(ids[where], connectivity)
        parts[key] = tiled_objects.block_part(ids[where], labels, found, origin,
                                              None if picture is None else picture[where])
    return tiled_objects.merge_parts(parts, chunks, connectivity=connectivity, **options)


def _even(size, side):
    return tuple(min(side, size - start) for start in range(0, size, side))


def _rings_across_corners():
    """Square rings, a spiral and a staircase drawn over the corners of 6 x 6
    blocks: holes, perimeters and diagonal joins that only the seams see."""
    ids = np.zeros((30, 30), np.uint8)
    ids[2:11, 2:11] = 1
    ids[4:9, 4:9] = 0
    ids[6, 6] = 2  # an island in the hole, of another class
    ids[13:24, 13:24] = 3
    ids[15:22, 15:22] = 0
    ids[17:20, 17:20] = 3  # a ring around a ring
    ids[18, 18] = 0
    for k in range(25):  # a staircase of corner-touching pixels over the seams
        ids[k, (k + 24) % 30] = 4
    spiral = [(25, 1), (25, 10), (29, 10), (29, 1), (27, 1), (27, 7)]
    for (y0, x0), (y1, x1) in zip(spiral, spiral[1:]):
        ids[min(y0, y1):max(y0, y1) + 1, min(x0, x1):max(x0, x1) + 1] = 5
    return ids


def _maps():
    rng = np.random.default_rng(20)
    blobs = np.kron(rng.integers(0, 4, (9, 11)), np.ones((4, 4), np.int64)).astype(np.uint8)
    blobs[rng.random(blobs.shape) < 0.08] = 0
    return {
        "rings across corners": _rings_across_corners(),
        "noise of 3 classes": rng.integers(0, 4, (23, 31)).astype(np.uint8),
        "half full": (rng.random((29, 17)) < 0.55).astype(np.uint8),
        "blobs": blobs,
        "one class": np.full((13, 9), 7, np.uint8),
        "a row": rng.integers(0, 3, (1, 40)).astype(np.uint8),
        "a column": rng.integers(0, 3, (40, 1)).astype(np.uint8),
    }


MAPS = _maps()


@pytest.mark.parametrize("connectivity", [8, 4])
@pytest.mark.parametrize("name", list(MAPS))
def test_merged_blocks_give_the_objects_of_the_whole_map(name, connectivity):
    ids = MAPS[name]
    rng = np.random.default_rng(len(name))
    picture = rng.integers(0, 256, ids.shape + (4,), dtype=np.uint8)
    whole, _ = reference_objects(ids, connectivity, picture)
    height, width = ids.shape
    chunkings = [
        (_even(height, 6), _even(width, 6)),
        (_even(height, 1), _even(width, 5)),  # every row a seam
        (_even(height, 4), _even(width, 1)),  # every column a seam
        ((height,), (width,)),  # one block
    ]
    if height > 10 and width > 10:
        chunkings.append(((3, 1, height - 7, 3), (width - 9, 2, 7)))  # uneven
    for chunks in chunkings:
        merged = _merged(ids, picture, chunks, connectivity)
        assert merged.dtype == whole.dtype
        assert merged.shape == whole.shape, chunks
        for field in tiled_objects.FIELDS:
            np.testing.assert_array_equal(merged[field], whole[field], err_msg=f"{field}, {chunks}")


@pytest.mark.parametrize("connectivity", [8, 4])
def test_sums_of_blocks_too_large_for_doubles_are_taken_in_integers(monkeypatch, connectivity):
    """Blocks whose sums could pass 2**53 add them in 64-bit integers: the
    same objects (here every block is taken as such)."""
    monkeypatch.setattr(tiled_objects, "EXACT_IN_DOUBLES", 0)
    ids = MAPS["rings across corners"]
    picture = np.random.default_rng(4).integers(0, 256, ids.shape + (3,), dtype=np.uint8)
    whole, _ = reference_objects(ids, connectivity, picture)
    merged = _merged(ids, picture, (_even(30, 6), _even(30, 7)), connectivity)
    for field in tiled_objects.FIELDS:
        np.testing.assert_array_equal(merged[field], whole[field], err_msg=field)


def test_least_area_raster_order_and_no_picture():
    ids = MAPS["blobs"]
    chunks = (_even(ids.shape[0], 5), _even(ids.shape[1], 7))
    whole, labels = reference_objects(ids, 8)
    merged = _merged(ids, None, chunks, 8, min_area=5, sort="raster")
    # By first pixel, whatever the class; the small ones left out.
    values, first = np.unique(labels.ravel(), return_index=True)
    first_of = dict(zip(values.tolist(), first.tolist()))
    expected = whole[sorted(np.flatnonzero(whole["area"] >= 5), key=lambda i: first_of[i + 1])]
    assert 0 < merged.shape[0] < whole.shape[0]
    assert merged.shape == expected.shape
    for field in tiled_objects.FIELDS:
        np.testing.assert_array_equal(merged[field], expected[field], err_msg=field)


def test_parts_of_other_blocks_are_refused():
    ids = MAPS["blobs"]
    chunks = (_even(ids.shape[0], 6), _even(ids.shape[1], 6))
    found, labels = reference_objects(ids[:6, :6], 8)
    part = tiled_objects.block_part(ids[:6, :6], labels, found, (0, 0))
    with pytest.raises(ValueError, match="parts must be the 6 x 8 blocks"):
        tiled_objects.merge_parts({(0, 0): part}, chunks)
    with pytest.raises(ValueError, match="connectivity must be 4 or 8"):
        tiled_objects.merge_parts({(0, 0): part}, ((6,), (6,)), connectivity=6)
