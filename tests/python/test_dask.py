"""zivir.dask: block by block, the same map as the whole image."""

import numpy as np
import pytest

import zivir
import zivir.dask
from needs import import_or_missing

da = import_or_missing("dask.array", "python3-dask")


@pytest.fixture
def mosaic(taught):
    clf, image = taught
    tiles = np.tile(image, (3, 2, 1))
    return clf, tiles, da.from_array(tiles, chunks=(37, 41, 2))


@pytest.mark.parametrize("use_table", [False, True])
def test_threaded_scheduler_gives_the_whole_image_map(mosaic, use_table):
    clf, tiles, array = mosaic
    target = clf.compile() if use_table else clf
    ids = zivir.dask.classify(array, target, threads=1)
    assert ids.shape == tiles.shape[:2] and ids.dtype == np.uint8
    np.testing.assert_array_equal(ids.compute(scheduler="threads"), clf.classify(tiles))


@pytest.mark.parametrize("use_table", [False, True])
def test_counts_are_those_of_the_whole_image_map(mosaic, use_table):
    clf, tiles, array = mosaic
    counts = zivir.dask.counts(array, clf, compile=use_table).compute(scheduler="threads")
    assert counts.shape == (256,) and counts.dtype == np.uint64
    np.testing.assert_array_equal(counts, np.bincount(clf.classify(tiles).ravel(), minlength=256))


def test_counts_of_a_table_make_no_map(mosaic, monkeypatch):
    clf, tiles, array = mosaic

    def no_map(*args, **kwargs):
        raise AssertionError("a map was made to be counted")

    table = clf.compile()
    monkeypatch.setattr(zivir.ColorTable, "classify", no_map)
    counts = zivir.dask.counts(array, table).compute(scheduler="threads")
    np.testing.assert_array_equal(counts, np.bincount(clf.classify(tiles).ravel(), minlength=256))


def test_two_worker_processes_give_the_whole_image_map(mosaic, taught_rgba):
    """Classifiers and tables reach the workers pickled: the maps there are
    those of the originals, alpha thresholds (which the library's stream
    leaves out) included."""
    distributed = import_or_missing("distributed", "python3-distributed")
    clf, tiles, array = mosaic
    clf4, image4 = taught_rgba
    tiles4 = np.tile(image4, (2, 3, 1))
    array4 = da.from_array(tiles4, chunks=(20, 30, 4))
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        ids = zivir.dask.classify(array, clf).compute()
        counts = zivir.dask.counts(array, clf.compile()).compute()
        ids4 = [zivir.dask.classify(array4, clf4, compile=use_table).compute()
                for use_table in (False, True)]
        assert len(client.scheduler_info()["workers"]) == 2
    np.testing.assert_array_equal(counts, np.bincount(ids.ravel(), minlength=256))
    np.testing.assert_array_equal(ids, clf.classify(tiles))
    want4 = clf4.classify(tiles4)
    assert (want4 != 0).mean() > 0.6
    for got in ids4:
        np.testing.assert_array_equal(got, want4)


@pytest.mark.parametrize("use_table", [False, True])
def test_bgr_blocks_give_the_map_and_counts_of_the_rgb_array(mosaic, use_table):
    clf, tiles, _ = mosaic
    bgr = da.from_array(np.ascontiguousarray(tiles[:, :, ::-1]), chunks=(37, 41, 3))
    want = clf.classify(tiles)
    ids = zivir.dask.classify(bgr, clf, compile=use_table, order="bgr")
    np.testing.assert_array_equal(ids.compute(scheduler="threads"), want)
    counts = zivir.dask.counts(bgr, clf, compile=use_table, order="bgr")
    np.testing.assert_array_equal(counts.compute(scheduler="threads"),
                                  np.bincount(want.ravel(), minlength=256))


def test_a_wrong_order_is_refused_before_the_graph_runs(mosaic):
    clf, _, array = mosaic
    for call in (zivir.dask.classify, zivir.dask.counts):
        with pytest.raises(ValueError, match="order must be \"rgb\" or \"bgr\".*not 'grb'$"):
            call(array, clf, order="grb")


@pytest.mark.parametrize("bad, error", [
    (lambda a: a.astype(np.float32), TypeError),
    (lambda a: a[:, :, :2], ValueError),
    (lambda a: a.compute(), TypeError)])
def test_bad_arrays(mosaic, bad, error):
    clf, _, array = mosaic
    with pytest.raises(error):
        zivir.dask.classify(bad(array), clf)
