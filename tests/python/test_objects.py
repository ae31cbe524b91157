"""zivir.objects: the objects of each class of a map, against an independent
labelling (scipy); and colorclass's objects.csv, which lists the same."""

import csv
import os
import subprocess

import numpy as np
import pytest

import zivir
from object_reference import reference_objects


def _maps():
    rng = np.random.default_rng(9)
    blobs = np.kron(rng.integers(0, 5, (8, 10)), np.ones((5, 5), np.int64)).astype(np.uint8)
    blobs[rng.random(blobs.shape) < 0.1] = 0
    ring = np.zeros((9, 9), np.uint8)
    ring[1:8, 1:8] = 3
    ring[3:6, 3:6] = 0
    ring[4, 4] = 3
    return {"noise": rng.integers(0, 4, (31, 27)).astype(np.uint8), "blobs": blobs,
            "ring with an island": ring, "a row": rng.integers(0, 3, (1, 50)).astype(np.uint8),
            "a column": rng.integers(0, 3, (50, 1)).astype(np.uint8),
            "255 classes": rng.integers(0, 256, (40, 40)).astype(np.uint8)}


@pytest.mark.parametrize("connectivity", [8, 4])
@pytest.mark.parametrize("name, ids", list(_maps().items()))
def test_objects_and_labels_are_an_independent_labellings(name, ids, connectivity):
    picture = np.random.default_rng(2).integers(0, 256, ids.shape + (3,), dtype=np.uint8)
    found, labels = zivir.objects(ids, picture, connectivity=connectivity, labels=True)
    expected, expected_labels = reference_objects(ids, connectivity, picture)
    assert found.shape == expected.shape
    for field in found.dtype.names:
        np.testing.assert_array_equal(found[field], expected[field], err_msg=field)
    np.testing.assert_array_equal(labels, expected_labels)
    # A least area and the raster order select and reorder the same objects.
    big = zivir.objects(ids, connectivity=connectivity, min_area=3, order="raster")
    first = {k: i for i, k in reversed(list(enumerate(expected_labels.ravel())))}
    kept = [i for i in np.argsort([first[k + 1] for k in range(len(expected))], kind="stable")
            if expected["area"][i] >= 3]
    np.testing.assert_array_equal(big["area"], expected["area"][kept])
    np.testing.assert_array_equal(big["left"], expected["left"][kept])


@pytest.mark.parametrize("arguments, error, text", [
    ((np.zeros((4, 4), np.int32),), TypeError, "map must be a numpy array of shape"),
    ((np.zeros((4, 4, 1), np.uint8),), TypeError, "map must be a numpy array of shape"),
    ((np.zeros((4, 4), np.uint8), np.zeros((4, 5, 3), np.uint8)), ValueError,
     "picture must have the map's height and width"),
])
def test_wrong_arguments_are_refused(arguments, error, text):
    with pytest.raises(error, match=text):
        zivir.objects(*arguments)


@pytest.mark.parametrize("options, text", [
    ({"connectivity": 6}, "connectivity must be 4 or 8"),
    ({"connectivity": True}, "connectivity must be 4 or 8"),
    ({"min_area": -1}, "min_area must be a whole number 0 or more"),
    ({"order": "area"}, 'order must be "class" or "raster"'),
    ({"threads": -1}, "threads must be 0 or more"),
])
def test_wrong_options_are_refused(options, text):
    with pytest.raises(ValueError, match=text):
        zivir.objects(np.zeros((4, 4), np.uint8), **options)


def test_colorclass_objects_csv_lists_zivir_objects(tmp_path, scene):
    """colorclass --objects on the scene, against zivir.objects on the map it
    wrote and the picture it read: the same rows, number for number."""
    colorclass = os.environ["ZIVIR_COLORCLASS"]
    (tmp_path / "clf.bin").write_bytes(scene["stream"])
    from PIL import Image

    Image.fromarray(scene["image"]).save(tmp_path / "scene.png")
    # From the map, and from the table's one pass.
    for connectivity, table in (("8", "off"), ("4", "on")):
        out = tmp_path / connectivity
        subprocess.run([colorclass, str(tmp_path / "scene.png"), "--load",
                        str(tmp_path / "clf.bin"), "--out", str(out), "--objects",
                        "--connectivity", connectivity, "--min-area", "2", "--table", table],
                       check=True, capture_output=True)
        source = "table" if table == "on" else "map"
        assert f"objects_source {source}\n" in (out / "summary.txt").read_text()
        ids = np.asarray(Image.open(out / "map-ids.png"))
        picture = np.asarray(Image.open(tmp_path / "scene.png").convert("RGBA"))
        expected = zivir.objects(ids, picture, connectivity=int(connectivity), min_area=2)
        names = zivir.Classifier.load(scene["stream"]).names
        with open(out / "objects.csv", newline="") as file:
            rows = list(csv.reader(file))
        assert rows[0] == ["class"] + list(expected.dtype.names)
        assert len(rows) == expected.shape[0] + 1 > 5
        for row, obj in zip(rows[1:], expected):
            assert row[0] == names[int(obj["class_id"])]
            assert [float(v) for v in row[1:]] == [float(obj[f]) for f in expected.dtype.names]
