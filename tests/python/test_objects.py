"""Objects per class: zivir.objects against scipy's and skimage's labelling
one class at a time (features recomputed with numpy), ColorTable.objects
against labelling its own map, and the refusals."""

import numpy as np
import pytest

import zivir
from needs import import_or_missing

ndimage = import_or_missing("scipy.ndimage", "python3-scipy")
measure = import_or_missing("skimage.measure", "python3-skimage")

EIGHT = np.ones((3, 3), bool)
FOUR = ndimage.generate_binary_structure(2, 1)


def blobs(rng, shape, classes, count):
    """Discs and boxes of a few classes painted over each other."""
    ids = np.zeros(shape, np.uint8)
    yy, xx = np.mgrid[: shape[0], : shape[1]]
    for _ in range(count):
        cy, cx = rng.integers(0, shape[0]), rng.integers(0, shape[1])
        r = rng.integers(1, max(2, min(shape) // 4))
        inside = (yy - cy) ** 2 + (xx - cx) ** 2 <= r * r
        if rng.random() < 0.5:
            inside = (abs(yy - cy) <= r) & (abs(xx - cx) <= r)
        ids[inside] = rng.integers(0, classes + 1)
    return ids


def maps():
    rng = np.random.default_rng(5)
    yield "noise of 3", rng.integers(0, 4, (37, 53), dtype=np.uint8)
    yield "noise of 255", rng.integers(0, 256, (40, 40), dtype=np.uint8)
    yield "blobs", blobs(rng, (90, 120), 4, 60)
    yield "row", rng.integers(0, 3, (1, 200), dtype=np.uint8)
    yield "column", rng.integers(0, 3, (200, 1), dtype=np.uint8)
    diagonal = np.zeros((40, 40), np.uint8)
    diagonal[np.arange(40), np.arange(40)] = 1
    diagonal[np.arange(39), np.arange(39)[::-1]] = 2
    yield "diagonals", diagonal


def reference(ids, image, connectivity):
    """Per class, scipy's components in its order (first pixel in raster
    order), each measured with numpy: the rows zivir.objects must give."""
    rows = []
    labels = np.zeros(ids.shape, np.uint32)
    for k in range(1, 256):
        mask = ids == k
        if not mask.any():
            continue
        components, count = ndimage.label(mask, EIGHT if connectivity == 8 else FOUR)
        for n in range(1, count + 1):
            obj = components == n
            ys, xs = np.nonzero(obj)
            padded = np.pad(obj, 1)
            edges = int((padded[1:, :] != padded[:-1, :]).sum() + (padded[:, 1:] != padded[:, :-1]).sum())
            outside, holes = ndimage.label(~padded, FOUR if connectivity == 8 else EIGHT)
            rows.append({
                "class_id": k, "area": obj.sum(), "left": xs.min(), "top": ys.min(),
                "width": xs.max() - xs.min() + 1, "height": ys.max() - ys.min() + 1,
                "centroid_x": xs.mean(), "centroid_y": ys.mean(),
                "mu20": ((xs - xs.mean()) ** 2).sum(), "mu02": ((ys - ys.mean()) ** 2).sum(),
                "mu11": ((xs - xs.mean()) * (ys - ys.mean())).sum(),
                "perimeter": edges, "holes": holes - 1,
                "mean_c0": image[..., 0][obj].mean(), "mean_c3": image[..., 3][obj].mean(),
            })
            labels[obj] = len(rows)
    return rows, labels


@pytest.mark.parametrize("connectivity", [8, 4])
@pytest.mark.parametrize("name,ids", list(maps()))
def test_objects_equal_scipys_labelling_class_by_class(name, ids, connectivity):
    rng = np.random.default_rng(len(name))
    image = rng.integers(0, 256, ids.shape + (4,), dtype=np.uint8)
    expected, expected_labels = reference(ids, image, connectivity)
    for threads in (1, 2, 0):
        objects, labels = zivir.objects(ids, image, connectivity=connectivity, labels=True,
                                        threads=threads)
        assert len(objects) == len(expected), name
        assert np.array_equal(labels, expected_labels)
        for row, want in zip(objects, expected):
            for field, value in want.items():
                assert row[field] == pytest.approx(value, rel=1e-9, abs=1e-9), (name, field)


def test_moments_and_holes_agree_with_skimage():
    ids = blobs(np.random.default_rng(9), (120, 150), 3, 80)
    objects = zivir.objects(ids, sort="raster")
    found = []
    for k in range(1, 4):
        for region in measure.regionprops(measure.label(ids == k, connectivity=2)):
            found.append((region.coords[0][0], region.coords[0][1], k, region))
    found.sort(key=lambda entry: (entry[0], entry[1]))
    assert len(objects) == len(found)
    for row, (_, _, k, region) in zip(objects, found):
        mu = region.moments_central  # rows first: mu[2, 0] is along y
        assert row["class_id"] == k
        assert row["area"] == region.area
        assert row["mu02"] == pytest.approx(mu[2, 0], rel=1e-9, abs=1e-6)
        assert row["mu20"] == pytest.approx(mu[0, 2], rel=1e-9, abs=1e-6)
        assert row["mu11"] == pytest.approx(mu[1, 1], rel=1e-9, abs=1e-6)
        assert row["holes"] == 1 - region.euler_number


def test_selection_and_counts():
    ids = blobs(np.random.default_rng(3), (80, 100), 3, 50)
    every = zivir.objects(ids)
    objects, counts = zivir.objects(ids, min_area=20, max_area=500, classes=[1, 3], border=False,
                                    max_objects=4, counts=True)
    chosen = every[(every["area"] >= 20) & (every["area"] <= 500) & ~every["touches_border"]
                   & np.isin(every["class_id"], [1, 3])]
    assert np.array_equal(objects, chosen[:4])
    assert counts["selected"].sum() == len(chosen)
    assert counts["truncated"] == (len(chosen) > 4)
    assert counts["found"][1] == (every["class_id"] == 1).sum()
    assert counts["found"][2] == 0  # not labelled


def test_table_objects_equal_labelling_its_own_map(taught):
    clf, three = taught
    table = clf.compile()
    three = np.ascontiguousarray(np.tile(three, (3, 2, 1)))
    image = np.dstack([three, np.full(three.shape[:2], 255, np.uint8)])
    expected, expected_labels = zivir.objects(table.classify(image), image, labels=True)
    assert len(expected) >= 3
    for threads in (1, 2, 0):
        objects, labels = table.objects(image, labels=True, threads=threads)
        assert np.array_equal(objects, expected)
        assert np.array_equal(labels, expected_labels)
    bgr = np.ascontiguousarray(image[..., [2, 1, 0, 3]])
    assert np.array_equal(table.objects(bgr, order="bgr"), expected)
    # Three-byte pixels in place: alpha reads 255.
    assert np.array_equal(table.objects(three), expected)
    mask = np.ones(three.shape[:2], np.uint8)
    mask[::7] = 0
    assert np.array_equal(table.objects(three, mask, mean_color=False),
                          zivir.objects(table.classify(three, mask), mean_color=False))


def test_round_trip_to_pandas():
    pandas = import_or_missing("pandas", "python3-pandas")
    objects = zivir.objects(np.array([[1, 1, 0], [0, 2, 2]], np.uint8), connectivity=4)
    frame = pandas.DataFrame(objects)
    assert list(frame["class_id"]) == [1, 2]
    assert list(frame["area"]) == [2, 2]
    assert "perimeter" in frame.columns and "holes" in frame.columns


def test_refusals_are_one_line_errors():
    ids = np.zeros((4, 4), np.uint8)
    with pytest.raises(ValueError, match="connectivity must be 4 or 8"):
        zivir.objects(ids, connectivity=6)
    with pytest.raises(ValueError, match="sort must be"):
        zivir.objects(ids, sort="area")
    with pytest.raises(TypeError, match="dtype uint8"):
        zivir.objects(ids.astype(np.int32))
    with pytest.raises(TypeError, match="unexpected keyword argument 'min_size'"):
        zivir.objects(ids, min_size=3)
    with pytest.raises(ValueError, match="max_runs must be"):
        zivir.objects(ids, max_runs=0)
    with pytest.raises(ValueError, match="image must have the map's"):
        zivir.objects(ids, np.zeros((4, 5, 4), np.uint8))
    # Every pixel a run: 2^24 runs, over the default bound, refused.
    board = (np.indices((4096, 4096)).sum(axis=0) % 2 + 1).astype(np.uint8)
    with pytest.raises(zivir.Error, match="Too many runs"):
        zivir.objects(board)
    small = board[:10, :10]
    with pytest.raises(zivir.Error, match="Too many runs"):
        zivir.objects(small, max_runs=99)
    assert len(zivir.objects(small, max_runs=100, connectivity=4)) == 100
