"""zivir.dask from disk to disk: a TIFF (tiles or strips) or Zarr source to a
Zarr map, block by block, equal to the in-process table."""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

import numpy as np
import pytest

import zivir
import zivir.dask
import pngfiles
from needs import import_or_missing, missing

tifffile = import_or_missing("tifffile", "python3-tifffile")
zarr = import_or_missing("zarr", "python3-zarr")


@pytest.fixture(scope="module")
def picture():
    """A 600 x 500 RGB picture: coloured patches with noise, and a classifier
    taught two of the colours."""
    rng = np.random.default_rng(22)
    colours = np.array([(200, 40, 35), (40, 170, 70), (45, 70, 200), (90, 90, 90)], np.int64)
    labels = rng.integers(0, len(colours), (12, 10)).repeat(50, axis=0).repeat(50, axis=1)
    noisy = colours[labels] + rng.normal(0.0, 6.0, labels.shape + (3,))
    image = np.clip(np.rint(noisy), 0, 255).astype(np.uint8)
    clf = zivir.Classifier(components="rgb", bits=8)
    for colour in colours[:2]:
        sample = np.clip(np.rint(colour + rng.normal(0.0, 6.0, (500, 3))), 0, 255)
        clf.teach_pixels(sample.astype(np.uint8), clf.add_class())
    clf.set_thresholds_from_sigma(3.0, 4.0)
    return image, clf


def write_source(kind, image, path):
    if kind == "tiles":
        tifffile.imwrite(path, image, tile=(128, 128))
    elif kind == "strips":
        tifffile.imwrite(path, image, rowsperstrip=48)
    else:
        zarr.save_array(path, image, chunks=(160, 160, 3))
    return path


@pytest.mark.parametrize("kind, name", [("tiles", "p.tif"), ("strips", "p.tif"),
                                        ("zarr", "p.zarr")])
@pytest.mark.parametrize("chunk", [None, 100, 256])  # 256 divides neither side
def test_map_and_counts_equal_the_table_in_process(tmp_path, picture, kind, name, chunk):
    image, clf = picture
    source = write_source(kind, image, str(tmp_path / name))
    result = zivir.dask.classify_file(source, clf, str(tmp_path / "map.zarr"), chunk=chunk)
    written = zarr.open(str(tmp_path / "map.zarr"), mode="r")
    expected = clf.compile().classify(image)
    assert written.shape == image.shape[:2] and written.dtype == np.uint8
    if chunk is not None:
        assert written.chunks == (chunk, chunk)
    np.testing.assert_array_equal(written[:], expected)
    np.testing.assert_array_equal(result.counts, np.bincount(expected.ravel(), minlength=256))
    assert result.pixels == image.shape[0] * image.shape[1]
    assert set(result.shares()) == set(np.unique(expected))
    assert [p for p in os.listdir(tmp_path) if "partial" in p] == []


def test_progress_goes_to_stderr(tmp_path, picture, capsys):
    image, clf = picture
    source = write_source("tiles", image, str(tmp_path / "p.tif"))
    zivir.dask.classify_file(source, clf, str(tmp_path / "map.zarr"), progress=True)
    captured = capsys.readouterr()
    assert captured.out == "" and "100% Completed" in captured.err


def test_default_blocks_are_whole_source_tiles(tmp_path, picture):
    image, clf = picture
    source = write_source("tiles", image, str(tmp_path / "p.tif"))
    result = zivir.dask.classify_file(source, clf, str(tmp_path / "map.zarr"))
    assert result.chunks[0] % 128 == 0 and result.chunks[1] % 128 == 0


def test_a_damaged_tile_names_its_block_and_leaves_no_map(tmp_path, picture):
    image, clf = picture
    good = str(tmp_path / "good.tif")
    tifffile.imwrite(good, image, tile=(128, 128), compression="zlib")
    with tifffile.TiffFile(good) as tif:
        page = tif.pages[0]
        offset, size = page.dataoffsets[7], page.databytecounts[7]  # row 1, column 3
    data = bytearray(open(good, "rb").read())
    data[offset:offset + size] = bytes(size)
    bad = tmp_path / "bad.tif"
    bad.write_bytes(bytes(data))
    out = tmp_path / "map.zarr"
    with pytest.raises(zivir.dask.PipelineError, match=r"block \(1, 3\) at rows 128\.\.255"):
        zivir.dask.classify_file(str(bad), clf, str(out), chunk=128)
    assert sorted(os.listdir(tmp_path)) == ["bad.tif", "good.tif"]
    # A file cut short inside the tiles fails the same way.
    cut = tmp_path / "cut.tif"
    cut.write_bytes(bytes(data[:offset + 10]))
    with pytest.raises(zivir.dask.PipelineError, match="cannot read block"):
        zivir.dask.classify_file(str(cut), clf, str(out), chunk=128)
    assert not out.exists()


def test_an_offset_beyond_the_file_end_is_refused_in_one_line(tmp_path, picture):
    image, clf = picture
    source = tmp_path / "p.tif"
    tifffile.imwrite(source, image, tile=(128, 128))
    with tifffile.TiffFile(source) as tif:
        tag = tif.pages[0].tags["TileOffsets"]
        assert tag.dtype == 4  # LONG
        at = tag.valueoffset + 4 * 7  # tile 7: row 1, column 3
    data = bytearray(source.read_bytes())
    data[at:at + 4] = (0xFFFFFF00).to_bytes(4, "little")
    source.write_bytes(bytes(data))
    with pytest.raises(zivir.dask.PipelineError) as error:
        zivir.dask.classify_file(str(source), clf, str(tmp_path / "map.zarr"), chunk=128)
    message = str(error.value)
    assert "block (1, 3) at rows 128..255" in message
    assert "tile 7 (rows 128..255, columns 384..499)" in message
    assert "beyond the file's end" in message and "\n" not in message
    assert sorted(os.listdir(tmp_path)) == ["p.tif"]


@pytest.mark.parametrize("layout", [dict(photometric="rgb", planarconfig="separate"),
                                    dict(photometric="minisblack")])
def test_layouts_the_block_reader_refuses_are_read_by_tifffile(tmp_path, picture, layout):
    image, clf = picture
    source = str(tmp_path / "p.tif")
    tifffile.imwrite(source, image, tile=(128, 128), **layout)
    with pytest.raises(zivir.Error, match="by blocks"):
        zivir.TiffBlockReader(source)
    zivir.dask.classify_file(source, clf, str(tmp_path / "map.zarr"), chunk=200)
    np.testing.assert_array_equal(zarr.open(str(tmp_path / "map.zarr"), mode="r")[:],
                                  clf.compile().classify(image))


@pytest.mark.parametrize("layout", [dict(tile=(128, 128)), dict(rowsperstrip=48),
                                    dict(tile=(64, 128), compression="zlib"),
                                    dict(rowsperstrip=7, compression="zlib")])
@pytest.mark.parametrize("channels", [3, 4])
def test_block_reader_reads_the_pixels_of_the_picture(tmp_path, picture, layout, channels):
    image = picture[0]
    if channels == 4:
        alpha = np.arange(image.shape[0] * image.shape[1], dtype=np.uint8)
        image = np.dstack([image, alpha.reshape(image.shape[:2])])
    path = tmp_path / "p.tif"
    tifffile.imwrite(path, image, photometric="rgb", **layout)
    reader = zivir.TiffBlockReader(path)
    assert reader.shape == image.shape and reader.dtype == np.uint8
    assert reader.tiled == ("tile" in layout)
    assert reader.compressed == ("compression" in layout)
    tile = layout.get("tile", (layout.get("rowsperstrip"), image.shape[1]))
    assert reader.chunks == (*tile, channels)
    # The whole picture, tile-aligned and unaligned rectangles, edge tiles,
    # one pixel, negative bounds.
    for rows, columns in [(slice(None), slice(None)), (slice(128, 256), slice(384, 500)),
                          (slice(37, 301), slice(111, 389)), (slice(599, 600), slice(0, 1)),
                          (slice(-10, None), slice(-3, None)), (slice(5, 5), slice(0, 9))]:
        np.testing.assert_array_equal(reader[rows, columns], image[rows, columns])
    out = np.zeros((100, 90, channels), np.uint8)
    reader.read_into(out, 450, 410)
    np.testing.assert_array_equal(out, image[450:550, 410:500])
    # Classified tile by tile into rows of a larger map, nothing written
    # outside them.
    table = picture[1].compile()
    canvas = np.full((300, 400), 77, np.uint8)
    counts = reader.classify_into(table, canvas[10:210, 20:331], 400, 189)
    expected = table.classify(image[400:600, 189:500])
    np.testing.assert_array_equal(canvas[10:210, 20:331], expected)
    np.testing.assert_array_equal(counts, np.bincount(expected.ravel(), minlength=256))
    canvas[10:210, 20:331] = 77
    assert (canvas == 77).all()


@pytest.mark.parametrize("blocks, block_pixels, workers", [
    (100, 4096 * 4096, 1), (100, 4096 * 4096, 2), (100, 4096 * 4096, 3), (30, 100 * 100, 2),
    (3, 4096 * 4096, 4), (1, 10, 2), (0, 10, 2), (10 ** 6, 64 * 64, 3), (7, 1 << 30, 2)])
def test_tasks_take_every_block_once_in_runs_the_workers_share_evenly(blocks, block_pixels,
                                                                       workers):
    from zivir import pipeline

    runs = pipeline._task_runs(blocks, block_pixels, workers)
    lengths = np.diff(runs)
    assert runs[0] == 0 and runs[-1] == blocks
    assert lengths.min() >= (1 if blocks else 0) and lengths.max() - lengths.min() <= 1
    # No run beyond the task's pixels (but for a block larger alone), and
    # every worker has as many tasks as the others unless each block is a
    # task of its own.
    assert lengths.max() <= max(1, pipeline.TASK_PIXELS // block_pixels)
    assert len(lengths) % workers == 0 or len(lengths) == max(1, blocks)


def test_local_cluster_runs_of_blocks_and_a_damaged_one(tmp_path, picture, monkeypatch):
    """Two worker processes, tasks of several blocks each: the map and counts
    of the table in process, and a damaged tile in the middle of a run
    still names its block and leaves no map."""
    distributed = import_or_missing("distributed", "python3-distributed")
    from zivir import pipeline

    image, clf = picture
    source = write_source("tiles", image, str(tmp_path / "p.tif"))
    tifffile.imwrite(tmp_path / "good.tif", image, tile=(128, 128), compression="zlib")
    with tifffile.TiffFile(tmp_path / "good.tif") as tif:
        offset, size = tif.pages[0].dataoffsets[7], tif.pages[0].databytecounts[7]
    data = bytearray((tmp_path / "good.tif").read_bytes())
    data[offset:offset + size] = bytes(size)
    (tmp_path / "bad.tif").write_bytes(bytes(data))
    monkeypatch.setattr(pipeline, "TASK_PIXELS", 3 * 128 * 128)  # runs of about 3 blocks
    # A cluster started with Dask's defaults in this process leaves this set
    # in its environment.
    monkeypatch.delenv("MALLOC_TRIM_THRESHOLD_", raising=False)
    with zivir.dask.local_cluster(2) as cluster, distributed.Client(cluster) as client:
        settings = client.run(lambda: (__import__("dask").config.get(
            "distributed.worker.profile.enabled"), os.environ.get("MALLOC_TRIM_THRESHOLD_")))
        assert set(settings.values()) == {(False, None)}
        result = zivir.dask.classify_file(source, clf, str(tmp_path / "map.zarr"), chunk=128,
                                          client=client)
        with pytest.raises(zivir.dask.PipelineError, match=r"block \(1, 3\) at rows 128\.\.255"):
            zivir.dask.classify_file(str(tmp_path / "bad.tif"), clf, str(tmp_path / "bad.zarr"),
                                     chunk=128, client=client)
    expected = clf.compile().classify(image)
    np.testing.assert_array_equal(zarr.open(str(tmp_path / "map.zarr"), mode="r")[:], expected)
    np.testing.assert_array_equal(result.counts, np.bincount(expected.ravel(), minlength=256))
    assert result.blocks == 20 and result.tasks == 8  # 20 blocks in runs of 2 or 3
    assert 0 < result.task_cpu_seconds < 60
    assert sorted(p for p in os.listdir(tmp_path) if "zarr" in p) == ["map.zarr"]


@pytest.mark.parametrize("on_cluster", [False, True])
def test_a_second_run_with_other_chunks_writes_its_own_map(tmp_path, picture, on_cluster):
    """The second run's blocks go to a map of its own chunks, never through
    the first run's map that a worker still has open."""
    image, clf = picture
    source = write_source("tiles", image, str(tmp_path / "p.tif"))
    out = str(tmp_path / "map.zarr")
    expected = clf.compile().classify(image)

    def two_runs(client):
        for chunk in (256, 512):
            zivir.dask.classify_file(source, clf, out, chunk=chunk, overwrite=True,
                                     client=client)
            written = zarr.open(out, mode="r")
            assert written.chunks == (chunk, chunk)
            np.testing.assert_array_equal(written[:], expected)

    if on_cluster:
        distributed = import_or_missing("distributed", "python3-distributed")
        with zivir.dask.local_cluster(2) as cluster, distributed.Client(cluster) as client:
            two_runs(client)
    else:
        two_runs(None)
    assert sorted(os.listdir(tmp_path)) == ["map.zarr", "p.tif"]


def test_a_source_replaced_by_another_of_the_same_size_and_time_is_read_anew(tmp_path, picture):
    """Workers keep sources open from run to run: a picture put in the
    source's place (a copy keeping the time, as cp -p or rsync do) is the
    new picture, not the one they have open."""
    image, clf = picture
    source = tmp_path / "p.tif"
    write_source("tiles", image, str(tmp_path / "first.tif"))
    write_source("tiles", image[::-1].copy(), str(tmp_path / "second.tif"))
    first = (tmp_path / "first.tif").stat()
    os.utime(tmp_path / "second.tif", ns=(first.st_atime_ns, first.st_mtime_ns))
    table = clf.compile()
    for name, expected in (("first.tif", image), ("second.tif", image[::-1])):
        os.replace(tmp_path / name, source)
        zivir.dask.classify_file(str(source), clf, str(tmp_path / "map.zarr"), overwrite=True)
        np.testing.assert_array_equal(zarr.open(str(tmp_path / "map.zarr"), mode="r")[:],
                                      table.classify(expected))


def test_a_stopped_worker_is_reported_as_silent(tmp_path, picture, monkeypatch):
    distributed = import_or_missing("distributed", "python3-distributed")
    from zivir import pipeline

    image, clf = picture
    source = write_source("tiles", image, str(tmp_path / "p.tif"))
    monkeypatch.setattr(pipeline, "WORKER_ANSWER_SECONDS", 2.0)
    with zivir.dask.local_cluster(2) as cluster, distributed.Client(cluster) as client:
        address, pid = next(iter(client.run(os.getpid).items()))
        os.kill(pid, signal.SIGSTOP)
        try:
            started = time.monotonic()
            with pytest.raises(zivir.dask.PipelineError) as error:
                zivir.dask.classify_file(source, clf, str(tmp_path / "map.zarr"), client=client)
            assert time.monotonic() - started < 30
        finally:
            os.kill(pid, signal.SIGCONT)
    assert str(error.value) == (f"worker {address} gave no answer within 2 s "
                                "(stopped or overloaded?)")
    assert sorted(os.listdir(tmp_path)) == ["p.tif"]


def test_local_cluster_takes_no_fixed_port(picture):
    """Two clusters at once (two runs, or another user's) never meet on a
    port: the second one warned on stderr, which the command line keeps for
    its one line."""
    import_or_missing("distributed", "python3-distributed")
    import warnings

    with socket.socket() as held, warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            held.bind(("127.0.0.1", 8787))  # Dask's default port
            held.listen()
        except OSError:
            pass  # taken already
        with zivir.dask.local_cluster(1) as cluster:
            from distributed.comm.utils import get_tcp_server_addresses

            bound = get_tcp_server_addresses(cluster.scheduler.http_server)
    assert [host for host, _ in bound] == ["127.0.0.1"] and 8787 not in [p for _, p in bound]
    assert [str(w.message) for w in caught if "8787" in str(w.message)] == []


def test_block_reader_refuses_wrong_calls(tmp_path, picture):
    path = tmp_path / "p.tif"
    tifffile.imwrite(path, picture[0], tile=(128, 128))
    reader = zivir.TiffBlockReader(path)
    with pytest.raises(ValueError, match="step must be 1"):
        reader[::2, :]
    with pytest.raises(TypeError, match="slices"):
        reader[3]
    for out in [np.zeros((4, 4, 4), np.uint8), np.zeros((4, 4, 3), np.int16),
                np.zeros((4, 8, 3), np.uint8)[:, ::2]]:
        with pytest.raises(TypeError, match="C-contiguous uint8 array of shape"):
            reader.read_into(out, 0, 0)
    with pytest.raises(zivir.Error, match="the picture is 500 x 600"):
        reader.read_into(np.zeros((10, 10, 3), np.uint8), 595, 0)
    with pytest.raises(zivir.Error, match="cannot open"):
        zivir.TiffBlockReader(tmp_path / "none.tif")
    table = picture[1].compile()
    for out in [np.zeros((4, 4), np.int16), np.zeros((4, 8), np.uint8)[:, ::2],
                np.zeros((4, 4, 1), np.uint8), np.zeros((4, 4), np.uint8)[::-1]]:
        with pytest.raises(TypeError, match="writable \\(rows, columns\\) uint8 array"):
            reader.classify_into(table, out, 0, 0)
    with pytest.raises(zivir.Error, match="the picture is 500 x 600"):
        reader.classify_into(table, np.zeros((10, 10), np.uint8), 0, 495)
    lab = zivir.Classifier(components="rgb", bits=8, color_space="lab")
    lab.teach_pixels(np.full((10, 3), 100, np.uint8), lab.add_class())
    lab.set_thresholds_from_sigma(3.0, 4.0)
    with pytest.raises(ValueError, match="colour space 2"):
        reader.classify_into(lab.compile(), np.zeros((4, 4), np.uint8), 0, 0)


@pytest.mark.parametrize("make, message", [
    (lambda p: p.write_bytes(b"not a picture at all"), "cannot read"),
    (lambda p: tifffile.imwrite(p, np.zeros((8, 8), np.uint16)), "uint16 array of shape"),
    (lambda p: tifffile.imwrite(p, np.zeros((8, 8, 2), np.uint8)), "of shape"),
])
def test_sources_it_cannot_classify_are_refused_before_any_work(tmp_path, picture, make,
                                                                message):
    _, clf = picture
    source = tmp_path / "source.tif"
    make(source)
    with pytest.raises(zivir.dask.PipelineError, match=message):
        zivir.dask.classify_file(str(source), clf, str(tmp_path / "map.zarr"))
    assert not (tmp_path / "map.zarr").exists()


@pytest.mark.parametrize("side, chunk, message", [
    (1 << 40, None, "makes 72057594037927936 blocks of 4096 x 4096; at most 4194304"),
    (3000, 1, "makes 9000000 blocks of 1 x 1; at most 4194304: a larger chunk"),
])
def test_sources_and_chunks_of_more_blocks_than_files_are_refused_at_once(
        tmp_path, picture, side, chunk, message):
    # A header of a few hundred bytes may declare any size: refused before
    # a task list, a map or a worker is made.
    _, clf = picture
    source = str(tmp_path / "declared.zarr")
    zarr.open(source, mode="w", shape=(side, side, 3), chunks=(4096, 4096, 3), dtype=np.uint8)
    with pytest.raises(zivir.dask.PipelineError, match=message):
        zivir.dask.classify_file(source, clf, str(tmp_path / "map.zarr"), chunk=chunk)
    assert sorted(os.listdir(tmp_path)) == ["declared.zarr"]


def zarr_header(path, shape, chunks, compressor=None):
    """A Zarr array of which only the header (.zarray) exists, a few hundred
    bytes that may declare anything."""
    os.mkdir(path)
    with open(os.path.join(path, ".zarray"), "w") as f:
        json.dump({"zarr_format": 2, "shape": shape, "chunks": chunks, "dtype": "|u1",
                   "compressor": compressor, "fill_value": 0, "filters": None,
                   "order": "C"}, f)


def tiff_header(path, side, tiled=False, planes="contig"):
    """A small zlib TIFF whose header declares side x side RGB pixels in one
    strip or tile as large: the tags of a 16 x 16 picture rewritten."""
    layout = dict(tile=(16, 16)) if tiled else dict(rowsperstrip=16)
    tifffile.imwrite(path, np.zeros((16, 16, 3), np.uint8), photometric="rgb",
                     compression="zlib", planarconfig=planes, **layout)
    data = bytearray(open(path, "rb").read())
    with tifffile.TiffFile(path) as tif:
        for tag in tif.pages[0].tags:
            if tag.name in ("ImageWidth", "ImageLength", "RowsPerStrip", "TileWidth",
                            "TileLength"):
                size = {3: 2, 4: 4}[tag.dtype]
                data[tag.valueoffset:tag.valueoffset + size] = side.to_bytes(size, "little")
    open(path, "wb").write(bytes(data))


@pytest.mark.parametrize("name, make, message", [
    ("big.zarr", lambda p: zarr_header(p, [16384, 16384, 3], [16384, 16384, 3],
                                       {"id": "zlib", "level": 1}),
     r"chunks \(strips or tiles\) of shape \(16384, 16384, 3\), 805306368 bytes decoded; "
     r"the pipeline decodes at most 268435456 bytes at once"),
    ("strip.tif", lambda p: tiff_header(p, 16384), r"\(16384, 16384, 3\), 805306368 bytes"),
    ("tile.tif", lambda p: tiff_header(p, 16384, tiled=True),
     r"\(16384, 16384, 3\), 805306368 bytes"),
    ("planes.tif", lambda p: tiff_header(p, 32768, planes="separate"),
     r"\(32768, 32768\), 1073741824 bytes"),
    ("pixels.zarr", lambda p: zarr_header(p, [2048, 2048, 3], [1, 1, 3]),
     r"chunks of shape \(1, 1, 3\), 4194304 of them; the pipeline reads at most 1048576 "
     r"for a picture of 2048 x 2048"),
    ("small.zarr", lambda p: zarr_header(p, [1024, 1024, 3], [1, 1, 3]),
     r"a block of 4096 x 4096 pixels would read 1048576 of them; at most 65536: a "
     r"smaller chunk$"),
    ("negative.zarr", lambda p: zarr_header(p, [-5, 64, 3], [16, 16, 3]),
     r"shape \(-5, 64, 3\)"),
    ("empty-chunks.zarr", lambda p: zarr_header(p, [64, 64, 3], [0, 16, 3]),
     r"declares chunks of shape \(0, 16, 3\)"),
])
def test_headers_that_declare_huge_chunks_or_too_many_are_refused_before_any_read(
        tmp_path, picture, name, make, message):
    """The decode bombs and million-chunk sources, on every reading path
    (Zarr, the TIFF block reader, tifffile for the layouts it refuses): a
    header of a few hundred bytes is refused in one line before a task is
    made, whatever it declares."""
    _, clf = picture
    source = str(tmp_path / name)
    make(source)
    for chunk in (None, 16):
        with pytest.raises(zivir.dask.PipelineError, match=message) as error:
            zivir.dask.classify_file(source, clf, str(tmp_path / "map.zarr"), chunk=chunk)
        assert "\n" not in str(error.value)
        if name == "small.zarr":  # blocks of a few chunks are the remedy
            break
    assert sorted(os.listdir(tmp_path)) == [name]


def test_a_fifo_is_refused_without_blocking(tmp_path, picture):
    _, clf = picture
    fifo = tmp_path / "source.tif"
    os.mkfifo(fifo)  # no writer: opening it would block for ever
    with pytest.raises(zivir.dask.PipelineError, match="not a regular file"):
        zivir.dask.classify_file(str(fifo), clf, str(tmp_path / "map.zarr"))
    run = subprocess.run([sys.executable, "-m", "zivir.dask", str(tmp_path / "x.tif"), "--load",
                          str(fifo), "--out", str(tmp_path / "m.zarr")],
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 1 and "not a regular file" in run.stderr, run.stderr


def test_an_existing_output_is_kept_unless_overwrite(tmp_path, picture):
    image, clf = picture
    source = write_source("tiles", image, str(tmp_path / "p.tif"))
    out = tmp_path / "map.zarr"
    out.mkdir()
    (out / "keep").write_text("mine")
    with pytest.raises(zivir.dask.PipelineError,
                       match="exists; remove it or pass overwrite=True$"):
        zivir.dask.classify_file(source, clf, str(out))
    assert (out / "keep").read_text() == "mine"
    zivir.dask.classify_file(source, clf, str(out), overwrite=True)
    np.testing.assert_array_equal(zarr.open(str(out), mode="r")[:],
                                  clf.compile().classify(image))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_command_line_on_a_scheduler_started_separately(tmp_path, picture):
    """dask-scheduler and two dask-worker processes on 127.0.0.1, as a user
    starts them; the command attaches with --scheduler."""
    if shutil.which("dask-scheduler") is None or shutil.which("dask-worker") is None:
        missing("dask-scheduler/dask-worker are not installed (Debian: python3-distributed)")
    image, clf = picture
    source = write_source("tiles", image, str(tmp_path / "p.tif"))
    (tmp_path / "clf.bin").write_bytes(clf.save())
    address = f"tcp://127.0.0.1:{free_port()}"
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(os.path.abspath(p) for p in
                                        env.get("PYTHONPATH", "").split(os.pathsep) if p)
    quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, cwd=tmp_path)
    scheduler = subprocess.Popen(["dask-scheduler", "--host", "127.0.0.1", "--port",
                                  address.rsplit(":", 1)[1], "--no-dashboard"], **quiet)
    workers = []
    try:
        workers = [subprocess.Popen(["dask-worker", address, "--nthreads", "1",
                                     "--no-dashboard", "--host", "127.0.0.1"], **quiet)
                   for _ in range(2)]
        import distributed

        with distributed.Client(address, timeout="30s") as client:
            client.wait_for_workers(2, timeout=60)
        run = subprocess.run(
            [sys.executable, "-m", "zivir.dask", source, "--load", str(tmp_path / "clf.bin"),
             "--out", str(tmp_path / "map.zarr"), "--scheduler", address, "--chunk", "200",
             "--no-progress"], capture_output=True, text=True, env=env, timeout=120)
    finally:
        for process in workers + [scheduler]:
            process.terminate()
        for process in workers + [scheduler]:
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()
    assert run.returncode == 0, run.stderr
    expected = clf.compile().classify(image)
    np.testing.assert_array_equal(zarr.open(str(tmp_path / "map.zarr"), mode="r")[:], expected)
    counts = np.bincount(expected.ravel(), minlength=256)
    for id in np.flatnonzero(counts):
        assert f" {counts[id]:15d} " in run.stdout, run.stdout
    assert "Gpixel/s" in run.stdout


def test_worker_counts_that_would_exhaust_the_machine_are_refused(tmp_path, picture):
    most = zivir.dask.max_local_workers()
    for workers in (0, most + 1, 10 ** 6, 2.0, True):
        with pytest.raises(ValueError, match=f"workers must be 1..{most}"):
            zivir.dask.local_cluster(workers)
    _, clf = picture
    (tmp_path / "clf.bin").write_bytes(clf.save())
    source = write_source("tiles", picture[0], str(tmp_path / "p.tif"))
    run = subprocess.run([sys.executable, "-m", "zivir.dask", source, "--load",
                          str(tmp_path / "clf.bin"), "--out", str(tmp_path / "m.zarr"),
                          "--workers", str(most + 1)], capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == 2
    assert f"--workers must be 1..{most}" in run.stderr.strip().splitlines()[-1], run.stderr
    assert not (tmp_path / "m.zarr").exists()


def test_command_line_errors_are_one_line(tmp_path, picture):
    _, clf = picture
    (tmp_path / "clf.bin").write_bytes(b"garbage")
    source = write_source("tiles", picture[0], str(tmp_path / "p.tif"))
    run = subprocess.run([sys.executable, "-m", "zivir.dask", source, "--load",
                          str(tmp_path / "clf.bin"), "--out", str(tmp_path / "m.zarr"),
                          "--workers", "1"], capture_output=True, text=True, timeout=120)
    assert run.returncode == 1
    lines = run.stderr.strip().splitlines()
    assert len(lines) == 1 and lines[0].startswith("zivir.dask: error: cannot load"), run.stderr
    assert not (tmp_path / "m.zarr").exists()


@pytest.fixture(scope="module")
def long_run(tmp_path_factory, picture):
    """The command line of a run of some seconds: a 4096 x 4096 picture in
    blocks of 16 x 16 on one worker."""
    folder = tmp_path_factory.mktemp("long")
    rng = np.random.default_rng(5)
    source = str(folder / "big.tif")
    tifffile.imwrite(source, rng.integers(0, 256, (4096, 4096, 3), np.uint8), tile=(64, 64))
    (folder / "clf.bin").write_bytes(picture[1].save())
    return [sys.executable, "-m", "zivir.dask", source, "--load", str(folder / "clf.bin"),
            "--workers", "1", "--chunk", "16", "--no-progress", "--out"]


def start_and_signal(command, folder, signum, whole_group):
    """Runs the command until its partial map is there, sends it the signal
    (to its process group as a terminal's Ctrl-C does, or to it alone), and
    returns its exit status and stderr."""
    # The workers' own folders (left behind by SIGKILL) away from other tests.
    env = dict(os.environ, DASK_TEMPORARY_DIRECTORY=str(folder.parent / "dask-space"))
    run = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                           start_new_session=True, env=env)
    try:
        ends = time.monotonic() + 120
        while not any(".partial-" in name for name in os.listdir(folder)):
            assert run.poll() is None and time.monotonic() < ends, run.stderr.read()
            time.sleep(0.02)
        time.sleep(0.3)  # blocks are being written
        if whole_group:
            os.killpg(run.pid, signum)
        else:
            run.send_signal(signum)
        _, stderr = run.communicate(timeout=120)
    finally:
        if run.poll() is None:
            os.killpg(run.pid, signal.SIGKILL)
    return run.returncode, stderr


@pytest.mark.parametrize("signum, whole_group", [(signal.SIGTERM, False),
                                                 (signal.SIGINT, True),
                                                 (signal.SIGTERM, True)])
def test_a_run_stopped_by_a_signal_leaves_nothing_and_says_so_in_one_line(
        tmp_path, long_run, signum, whole_group):
    status, stderr = start_and_signal(long_run + [str(tmp_path / "map.zarr")], tmp_path,
                                      signum, whole_group)
    assert status == 128 + signum
    assert stderr.strip().splitlines() == [
        f"zivir.dask: stopped by {signal.Signals(signum).name}; "
        "the run's partial map is removed"], stderr
    assert os.listdir(tmp_path) == []


def test_a_later_run_removes_the_partial_maps_of_killed_runs_only(tmp_path, long_run, picture):
    out = tmp_path / "map.zarr"
    status, _ = start_and_signal(long_run + [str(out)], tmp_path, signal.SIGKILL, True)
    assert status == -signal.SIGKILL
    [killed] = os.listdir(tmp_path)
    host, pid = killed.rsplit("-", 3)[1:3]
    # A live run's map (this process's, under another run's name) and
    # another machine's are not this run's to remove.
    live = tmp_path / f".map.zarr.partial-{host}-{os.getpid()}-{'0' * 12}"
    elsewhere = tmp_path / f".map.zarr.partial-other.host-{pid}-{'1' * 12}"
    live.mkdir()
    elsewhere.mkdir()
    image, clf = picture
    source = write_source("tiles", image, str(tmp_path / "p.tif"))
    zivir.dask.classify_file(source, clf, str(out))
    assert sorted(os.listdir(tmp_path)) == sorted([live.name, elsewhere.name, "map.zarr",
                                                   "p.tif"])


@pytest.mark.parametrize("source, out, overwrite, message", [
    ("p.tif", "/proc/map.zarr", False, "cannot write the map '/proc/map.zarr': "),
    ("p.tif", "p.tif", True, "the map 'p.tif' would replace the source 'p.tif'"),
    ("pictures/p.tif", "pictures", True,
     "the map 'pictures' would replace a folder holding the source 'pictures/p.tif'"),
    ("p.zarr", "p.zarr/map.zarr", False,
     "the map 'p.zarr/map.zarr' would lie inside the source 'p.zarr'"),
    ("p.png", "map.zarr", False, "cannot read 'p.png': neither a TIFF file nor a Zarr array"),
    ("p.tif", "old.zarr", False, "'old.zarr' exists; remove it or add --overwrite"),
])
def test_command_line_refuses_outputs_it_cannot_or_must_not_write_in_one_line(
        tmp_path, picture, source, out, overwrite, message):
    image, clf = picture
    (tmp_path / "clf.bin").write_bytes(clf.save())
    (tmp_path / "pictures").mkdir()
    (tmp_path / "old.zarr").mkdir()
    write_source("tiles", image, str(tmp_path / "pictures" / "p.tif"))
    write_source("tiles", image, str(tmp_path / "p.tif"))
    write_source("zarr", image, str(tmp_path / "p.zarr"))
    (tmp_path / "p.png").write_bytes(pngfiles.encode(image, color=2, depth=8))
    before = {p: p.read_bytes() for p in tmp_path.rglob("*") if p.is_file()}
    run = subprocess.run([sys.executable, "-m", "zivir.dask", source, "--load", "clf.bin",
                          "--out", out, "--workers", "1", "--no-progress"]
                         + ["--overwrite"] * overwrite,
                         capture_output=True, text=True, cwd=tmp_path, timeout=120)
    assert run.returncode == 1
    lines = run.stderr.strip().splitlines()
    assert len(lines) == 1 and lines[0].startswith(f"zivir.dask: error: {message}"), run.stderr
    assert {p: p.read_bytes() for p in tmp_path.rglob("*") if p.is_file()} == before


@pytest.fixture(scope="module")
def model(picture):
    """A colour model taught the picture's first two colours and named."""
    rng = np.random.default_rng(23)
    model = zivir.ColorModel("lab", k=3, votes=2, gate=12.0)
    for id, colour in enumerate([(200, 40, 35), (40, 170, 70)], start=1):
        sample = np.clip(np.rint(np.array(colour) + rng.normal(0.0, 6.0, (500, 3))), 0, 255)
        model.teach_pixels(sample.astype(np.uint8), id)
    model.set_name(1, "first")
    return model


@pytest.mark.parametrize("given", ["model", "table"])
def test_a_colour_model_or_its_table_classifies_files_as_it_does_in_process(
        tmp_path, picture, model, given):
    image = picture[0]
    source = write_source("strips", image, str(tmp_path / "p.tif"))
    result = zivir.dask.classify_file(source, model if given == "model" else model.compile(),
                                      str(tmp_path / "map.zarr"), chunk=128)
    expected = model.compile().classify(image)
    assert len(np.unique(expected)) == 3  # both classes and unclassified pixels
    np.testing.assert_array_equal(zarr.open(str(tmp_path / "map.zarr"), mode="r")[:], expected)
    np.testing.assert_array_equal(result.counts, np.bincount(expected.ravel(), minlength=256))
    if given == "model":
        assert result.names[1] == "first"


def test_command_line_loads_a_model_file_by_its_content(tmp_path, picture, model):
    """A model file named like anything, on a two-worker cluster, the
    progress on stderr and the results alone on stdout; a damaged one
    refused in one line."""
    image = picture[0]
    source = write_source("tiles", image, str(tmp_path / "p.tif"))
    (tmp_path / "model.clf").write_bytes(model.save())
    command = [sys.executable, "-m", "zivir.dask", source, "--load", str(tmp_path / "model.clf"),
               "--out", str(tmp_path / "map.zarr"), "--workers", "2", "--chunk", "128"]
    run = subprocess.run(command, capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    expected = model.compile().classify(image)
    np.testing.assert_array_equal(zarr.open(str(tmp_path / "map.zarr"), mode="r")[:], expected)
    assert run.stdout.startswith(f"{source}: 500 x 600 pixels, 20 blocks"), run.stdout
    assert f"  1  first                {np.count_nonzero(expected == 1):15d}" in run.stdout
    assert "tasks" in run.stderr and "#" in run.stderr and "\r" not in run.stdout

    damaged = bytearray(model.save())
    damaged[-1] ^= 0xFF
    (tmp_path / "model.clf").write_bytes(bytes(damaged))
    run = subprocess.run(command[:-4] + ["--out", str(tmp_path / "other.zarr"), "--workers", "1"],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 1
    assert run.stderr.splitlines() == [f"zivir.dask: error: cannot load '{tmp_path}/model.clf': "
                                       "Colour model file damaged (checksum mismatch)"]
