"""zivir.dask objects: each block's objects found where the block is, merged
across the seams on the client, equal to zivir.objects on the whole map, in
process, on two worker processes and from the command line."""

import csv
import subprocess
import sys

import numpy as np
import pytest

import zivir
import zivir.dask
from needs import import_or_missing

dask = import_or_missing("dask", "python3-dask")
da = import_or_missing("dask.array", "python3-dask")

COLOURS = np.array([(0, 0, 0), (200, 40, 35), (40, 170, 70), (45, 70, 200)], np.int64)


@pytest.fixture(scope="module")
def straddling():
    """A 100 x 120 picture whose objects straddle the corners of 32 x 32
    blocks (rings around a corner, a ring in a ring, a staircase of pixels
    touching at their corners across two corners, blobs), with noise; and a
    classifier taught the three colours."""
    rng = np.random.default_rng(5)
    labels = rng.integers(0, 4, (10, 12)).repeat(10, axis=0).repeat(10, axis=1)
    labels[rng.random(labels.shape) < 0.03] = 0
    labels[24:41, 24:41] = 1
    labels[28:37, 28:37] = 0
    labels[31:34, 31:34] = 2  # an island of another class in the hole
    labels[56:72, 56:72] = 3
    labels[59:69, 59:69] = 0
    labels[62:66, 62:66] = 3  # a ring in the ring
    for k in range(60):
        labels[20 + k, 5 + k] = 2  # through the corners (32, 17) .. (64, 49)
    noisy = COLOURS[labels] + rng.normal(0.0, 3.0, labels.shape + (3,))
    image = np.clip(np.rint(noisy), 0, 255).astype(np.uint8)
    clf = zivir.Classifier(components="rgb", bits=8)
    for colour in COLOURS[1:]:
        sample = np.clip(np.rint(colour + rng.normal(0.0, 3.0, (400, 3))), 0, 255)
        clf.teach_pixels(sample.astype(np.uint8), clf.add_class())
    clf.set_thresholds_from_sigma(4.0, 4.0)
    return image, clf


def assert_same_objects(got, expected):
    assert got.dtype == expected.dtype
    assert got.shape == expected.shape
    for field in expected.dtype.names:
        np.testing.assert_array_equal(got[field], expected[field], err_msg=field)


@pytest.mark.parametrize("connectivity", [8, 4])
@pytest.mark.parametrize("chunks", [(32, 32), (25, 40), ((7, 25, 32, 36), (60, 1, 59))])
def test_objects_over_blocks_are_those_of_the_whole_map(straddling, connectivity, chunks):
    image, clf = straddling
    ids = clf.classify(image)
    array = da.from_array(image, chunks=tuple(chunks) + (3,))
    with dask.config.set(scheduler="threads"):
        got = zivir.dask.objects(array, clf, connectivity=connectivity)
        assert_same_objects(got, zivir.objects(ids, image, connectivity=connectivity))
        # The map alone: no mean colours; a least area, raster order.
        got = zivir.dask.map_objects(da.from_array(ids, chunks=chunks), connectivity=connectivity,
                                     min_area=20, sort="raster")
        assert_same_objects(got, zivir.objects(ids, connectivity=connectivity, min_area=20,
                                               sort="raster"))
    assert got.shape[0] > 10


def test_two_worker_processes_merge_as_in_process(straddling):
    distributed = import_or_missing("distributed", "python3-distributed")
    image, clf = straddling
    array = da.from_array(image, chunks=(32, 32, 3))
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster):
        for connectivity in (8, 4):
            got = zivir.dask.objects(array, clf.compile(), connectivity=connectivity)
            assert_same_objects(got, zivir.objects(clf.classify(image), image,
                                                   connectivity=connectivity))


def test_a_map_of_too_many_objects_is_refused(straddling):
    noise = np.random.default_rng(1).integers(0, 3, (64, 64)).astype(np.uint8)
    with pytest.raises(zivir.Error, match="more than 100 objects"):
        zivir.dask.map_objects(da.from_array(noise, chunks=16), max_objects=100)
    for options, text in [({"connectivity": 6}, "connectivity must be 4 or 8"),
                          ({"min_area": -1}, "min_area must be a whole number"),
                          ({"sort": "size"}, 'sort must be "class" or "raster"')]:
        with pytest.raises(ValueError, match=text):
            zivir.dask.map_objects(da.from_array(noise, chunks=16), **options)


def test_command_line_writes_colorclasss_objects_csv(tmp_path, straddling):
    tifffile = import_or_missing("tifffile", "python3-tifffile")
    zarr = import_or_missing("zarr", "python3-zarr")
    image, clf = straddling
    clf.names = {1: "red", 2: "green", 3: "blue"}
    tifffile.imwrite(tmp_path / "p.tif", image, tile=(32, 32))
    (tmp_path / "clf.bin").write_bytes(clf.save())
    command = [sys.executable, "-m", "zivir.dask", str(tmp_path / "p.tif"), "--load",
               str(tmp_path / "clf.bin"), "--out", str(tmp_path / "map.zarr"), "--workers", "2",
               "--chunk", "32", "--no-progress", "--objects", str(tmp_path / "objects.csv"),
               "--connectivity", "4", "--min-area", "3"]
    run = subprocess.run(command, capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    ids = zarr.open(str(tmp_path / "map.zarr"), mode="r")[:]
    expected = zivir.objects(ids, image, connectivity=4, min_area=3)
    with open(tmp_path / "objects.csv", newline="") as file:
        rows = list(csv.reader(file))
    assert rows[0] == ["class"] + list(expected.dtype.names)
    assert len(rows) == expected.shape[0] + 1
    names = {1: "red", 2: "green", 3: "blue"}
    for row, obj in zip(rows[1:], expected):
        assert row[0] == names[int(obj["class_id"])]
        assert [float(v) for v in row[1:]] == [float(obj[f]) for f in expected.dtype.names]
    assert f"Objects: {expected.shape[0]} in " in run.stdout

    # Refused before any work: an existing CSV, a selection without --objects.
    again = subprocess.run(command + ["--out", str(tmp_path / "m3.zarr")], capture_output=True,
                           text=True, timeout=300)
    assert again.returncode == 1
    assert again.stderr.strip().splitlines() == [
        f"zivir.dask: error: '{tmp_path / 'objects.csv'}' exists; remove it or add --overwrite"]
    assert not (tmp_path / "m3.zarr").exists()
    bare = subprocess.run(command[:-6] + ["--min-area", "3", "--out", str(tmp_path / "m2.zarr")],
                          capture_output=True, text=True, timeout=300)
    assert bare.returncode == 2
    assert "--connectivity and --min-area select objects: add --objects" in bare.stderr
    assert not (tmp_path / "m2.zarr").exists()
