"""The classifier on numpy arrays: its maps against the C++ host's, layouts
of arrays, persistence, and errors."""

import pickle
import re
import struct
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import zivir


def test_map_equals_the_example_hosts_on_its_scene(scene):
    clf = zivir.Classifier.load(scene["stream"])
    ids = clf.classify(scene["image"])
    assert ids.dtype == np.uint8 and ids.shape == scene["map"].shape
    np.testing.assert_array_equal(ids, scene["map"])
    assert len(np.unique(ids)) >= 4
    np.testing.assert_array_equal(clf.compile().classify(scene["image"], threads=2), scene["map"])


@pytest.mark.parametrize("layout", ["rgba", "bottom-up", "column slice", "transposed", "channel-last copy",
                                    "unpickled"])
def test_any_layout_gives_the_map_of_a_contiguous_copy(taught, layout):
    clf, rgb = taught
    alpha = np.full(rgb.shape[:2] + (1,), 77, np.uint8)
    rgba = np.concatenate([rgb, alpha], axis=2)
    views = {
        "rgba": (rgba, lambda ids: ids),
        "bottom-up": (rgba[::-1], lambda ids: ids[::-1]),
        "column slice": (rgba[:, 5:45], lambda ids: ids[:, 5:45]),
        "transposed": (rgba.transpose(1, 0, 2), lambda ids: ids.T),
        "channel-last copy": (np.asfortranarray(rgb), lambda ids: ids),
        # A Dask worker's block arrives unpickled, with a dtype object of its own.
        "unpickled": (pickle.loads(pickle.dumps(rgba)), lambda ids: ids),
    }
    view, expected = views[layout]
    want = expected(clf.classify(np.ascontiguousarray(rgba)))
    np.testing.assert_array_equal(clf.classify(view), want)
    np.testing.assert_array_equal(clf.compile().classify(view), want)


def test_three_channels_read_as_opaque(taught):
    clf4 = zivir.Classifier(components="rgba", bits=8)
    rng = np.random.default_rng(3)
    patch = np.concatenate([rng.integers(100, 110, (8, 8, 3), np.uint8),
                            np.full((8, 8, 1), 255, np.uint8)], axis=2)
    clf4.teach(patch, clf4.add_class())
    clf4.set_thresholds_from_sigma(3.0, 4.0)
    assert clf4.learned(1).mean[3] == 255.0
    assert (clf4.classify(patch[:, :, :3]) == 1).all()


def test_mask_leaves_pixels_out(taught):
    clf, image = taught
    mask = np.zeros(image.shape[:2], bool)
    mask[::3, ::2] = True
    ids = clf.classify(image, mask=mask)
    assert (ids[~mask] == 0).all()
    np.testing.assert_array_equal(ids[mask], clf.classify(image)[mask])
    np.testing.assert_array_equal(clf.compile().classify(image, mask=mask.view(np.uint8)), ids)
    stats = clf.sample_statistics(image, mask=mask)
    assert stats.count == mask.sum()
    np.testing.assert_allclose(stats.mean, image[mask].mean(axis=0), rtol=1e-6)


def test_overall_class_and_sample_statistics(taught):
    clf, image = taught
    red = image[:30]
    assert clf.overall_class(red) == 1
    stats = clf.sample_statistics(red)
    assert stats.count == red.shape[0] * red.shape[1]
    np.testing.assert_allclose(stats.mean, red.reshape(-1, 3).mean(axis=0), rtol=1e-6)
    np.testing.assert_allclose(stats.variance, red.reshape(-1, 3).var(axis=0), rtol=1e-4)
    # Rows read upward give the same sample.
    assert clf.sample_statistics(red[::-1]).count == stats.count


def test_teaching_periods_open_and_close_by_themselves():
    clf = zivir.Classifier("rg", bits=8)
    red = clf.add_class()
    clf.teach_pixels(np.array([[10, 20, 0], [12, 22, 0]], np.uint8), red)
    assert clf.is_teaching
    clf.set_threshold(red, [1.0, 1.0])
    assert not clf.is_teaching
    with clf.teaching() as same:
        assert same is clf and clf.is_teaching
        clf.teach_pixels(np.array([[14, 24, 9, 9]], np.uint8), red)
    assert not clf.is_teaching
    learned = clf.learned(red)
    assert learned.count == 3
    assert learned.mean == pytest.approx((12.0, 22.0))
    assert learned.variance == pytest.approx((8 / 3, 8 / 3))
    assert clf.threshold(red) == pytest.approx([1.0, 1.0])


def test_sigma_rule_is_the_example_hosts(taught):
    clf, _ = taught
    for id in clf.classes:
        learned = clf.learned(id)
        want = [max(3.0 * np.sqrt(np.float32(v)), 4.0) for v in learned.variance]
        assert clf.threshold(id) == pytest.approx(want, rel=1e-6)


def test_save_load_and_pickle_keep_everything(taught):
    clf, image = taught
    data = clf.save()
    assert isinstance(data, bytes)
    for copy in (zivir.Classifier.load(data), zivir.Classifier.load(bytearray(data)),
                 pickle.loads(pickle.dumps(clf))):
        assert copy.save() == data
        assert copy.classes == clf.classes and copy.components == "rgb" and copy.bits == 8
        np.testing.assert_array_equal(copy.classify(image), clf.classify(image))
    table = pickle.loads(pickle.dumps(clf.compile()))
    np.testing.assert_array_equal(table.classify(image), clf.classify(image))


def test_alpha_thresholds_after_load_come_from_the_rule(taught_rgba):
    clf, _ = taught_rgba
    loaded = zivir.Classifier.load(clf.save())
    first = loaded.classes[0]
    loaded.set_threshold(first, [7.0, 8.0, 9.0, 0.0])
    loaded.set_alpha_thresholds_from_sigma(2.5, 4.0)
    for id in loaded.classes:
        saved = [7.0, 8.0, 9.0] if id == first else clf.threshold(id)[:3]
        variance = loaded.learned(id).variance[-1]
        alpha = max(2.5 * np.sqrt(np.float32(variance)), 4.0) if variance > 0 else 4.0
        assert loaded.threshold(id) == pytest.approx(saved + [alpha], rel=1e-6), id


def test_names_colours_and_hue_shift_travel_with_the_classifier(taught):
    clf, image = taught
    red, green, blue = clf.classes
    assert clf.names == {red: f"class-{red}", green: f"class-{green}", blue: f"class-{blue}"}
    assert clf.colors == {} and clf.hue_shift == 0
    clf.names = {red: "wood", green: "saucer"}
    clf.names = {blue: "blue rim ü"}
    clf.colors = {red: (120, 80, 40)}
    data = clf.save()
    assert data[:8] == b"ZIVIRCLF" and data.endswith(clf.save(stream=True))
    for copy in (zivir.Classifier.load(data), pickle.loads(pickle.dumps(clf))):
        assert copy.names == {red: "wood", green: "saucer", blue: "blue rim ü"}
        assert copy.colors[red] == (120, 80, 40) and copy.hue_shift == 0
        np.testing.assert_array_equal(copy.classify(image), clf.classify(image))
    # The library's bare stream holds no names: it loads as before.
    bare = zivir.Classifier.load(clf.save(stream=True))
    assert bare.names == {red: f"class-{red}", green: f"class-{green}", blue: f"class-{blue}"}
    assert bare.colors == {} and bare.hue_shift == 0
    np.testing.assert_array_equal(bare.classify(image), clf.classify(image))

    refused = [
        (lambda: setattr(clf, "names", {green: "wood"}), ValueError, "would both be named 'wood'"),
        (lambda: setattr(clf, "names", {red: ""}), ValueError, "has 0 bytes"),
        (lambda: setattr(clf, "names", {red: "a\tb"}), ValueError, "control character"),
        (lambda: setattr(clf, "names", {red: "x" * 65}), ValueError, "give 1 to 64"),
        (lambda: setattr(clf, "names", {9: "nine"}), ValueError, "class ID 9 is not in use"),
        (lambda: setattr(clf, "names", {red: 5}), TypeError, "a class name is a str"),
        (lambda: setattr(clf, "colors", {red: "red"}), TypeError, "3 integers"),
        (lambda: setattr(clf, "colors", {red: (0, 0, 256)}), ValueError, "3 integers"),
        # The shift belongs to the colour space the classifier was made for.
        (lambda: setattr(clf, "hue_shift", 128), AttributeError, ""),
        (lambda: clf.add_class(name="saucer"), ValueError, "already named 'saucer'"),
    ]
    for call, error, text in refused:
        with pytest.raises(error, match=re.escape(text)):
            call()
    assert clf.names[red] == "wood" and clf.colors == {red: (120, 80, 40)} and clf.hue_shift == 0

    rim = clf.add_class(name="rim", color=(1, 2, 3))
    assert clf.names[rim] == "rim" and clf.colors[rim] == (1, 2, 3)
    clf.remove_class(rim)
    again = clf.add_class()
    assert again == rim and clf.names[again] == f"class-{again}" and again not in clf.colors


def test_pickles_keep_the_alpha_thresholds_the_stream_leaves_out(taught_rgba):
    clf, image = taught_rgba
    want = clf.classify(image)
    assert (want[:16] == 1).mean() > 0.9 and (want[16:32] == 2).mean() > 0.9
    assert (want[32:] == 0).all()
    # The library's stream alone has no place for them.
    assert zivir.Classifier.load(clf.save()).threshold(1)[3] == 0.0
    copy = pickle.loads(pickle.dumps(clf))
    assert [copy.threshold(i) for i in (1, 2)] == [clf.threshold(i) for i in (1, 2)]
    table = clf.compile()
    for other in (copy, table, pickle.loads(pickle.dumps(table)), copy.compile()):
        np.testing.assert_array_equal(other.classify(image), want)
    # A table compiled once per process is told apart by its alpha thresholds too.
    narrow = pickle.loads(pickle.dumps(clf))
    narrow.set_threshold(1, clf.threshold(1)[:3] + [0.5])
    np.testing.assert_array_equal(pickle.loads(pickle.dumps(narrow.compile())).classify(image),
                                  narrow.classify(image))
    assert not np.array_equal(narrow.classify(image), want)


def test_a_pickle_taken_while_teaching_keeps_the_period_open(taught_rgba):
    clf, image = taught_rgba
    clf.teach(image[:16], 1)
    copy = pickle.loads(pickle.dumps(clf))
    assert clf.is_teaching and copy.is_teaching
    assert copy.save() == clf.save()
    np.testing.assert_array_equal(copy.classify(image), clf.classify(image))
    assert copy.threshold(1) == clf.threshold(1)


def test_pickled_states_are_checked(taught_rgba):
    clf, _ = taught_rgba
    state = clf.__getstate__()
    legacy = zivir.Classifier.__new__(zivir.Classifier)
    legacy.__setstate__((state["stream"],))  # pickles of the stream alone still load
    assert legacy.save() == clf.save()
    rgb = zivir.Classifier("rgb")
    rgb.teach_pixels(np.zeros((1, 3), np.uint8), rgb.add_class())
    for bad in ({"alpha": []}, dict(state, alpha=[(9, 1.0)]),
                dict(rgb.__getstate__(), alpha=[(1, 1.0)]), [state["stream"]]):
        with pytest.raises(ValueError, match="not a pickled Classifier"):
            zivir.Classifier.__new__(zivir.Classifier).__setstate__(bad)


def test_maps_go_into_out_when_given(taught):
    clf, image = taught
    want = clf.classify(image)
    table = clf.compile()
    canvas = np.full((image.shape[0], image.shape[1] + 7), 99, np.uint8)
    for classify in (clf.classify, table.classify):
        out = canvas[:, 2:2 + image.shape[1]]
        assert classify(image, out=out) is out
        np.testing.assert_array_equal(out, want)
        assert (canvas[:, :2] == 99).all() and (canvas[:, 2 + image.shape[1]:] == 99).all()
        canvas[:] = 99
    for bad, error in [(np.zeros((2, 2), np.uint8), ValueError),
                       (np.zeros(want.shape, np.int32), TypeError),
                       (np.zeros(want.shape, np.uint8)[::-1], ValueError),
                       (np.zeros(want.shape[::-1], np.uint8).T, ValueError)]:
        with pytest.raises(error):
            clf.classify(image, out=bad)


def test_table_counts_pixels_per_class(taught):
    clf, image = taught
    ids, counts = clf.compile().classify(image, counts=True)
    assert counts.dtype == np.uint32 and counts.shape == (256,)
    np.testing.assert_array_equal(counts, np.bincount(ids.ravel(), minlength=256))


@pytest.mark.parametrize("order", ["rgb", "bgr"])
@pytest.mark.parametrize("channels", [3, 4])
@pytest.mark.parametrize("layout", ["packed", "bottom-up", "column slice"])
def test_table_reads_three_byte_and_bgr_pixels_as_the_rgba_they_stand_for(
        taught, order, channels, layout):
    clf, rgb = taught
    rgba = np.concatenate([rgb, np.full(rgb.shape[:2] + (1,), 255, np.uint8)], axis=2)
    want = clf.classify(rgba)
    pixels = rgba[:, :, :channels]
    if order == "bgr":
        pixels = np.ascontiguousarray(pixels[:, :, [2, 1, 0, 3][:channels]])
    views = {
        "packed": (pixels, lambda ids: ids),
        "bottom-up": (pixels[::-1], lambda ids: ids[::-1]),
        "column slice": (pixels[:, 5:45], lambda ids: ids[:, 5:45]),
    }
    view, expected = views[layout]
    table = clf.compile()
    ids, counts = table.classify(view, order=order, counts=True)
    np.testing.assert_array_equal(ids, expected(want))
    np.testing.assert_array_equal(counts, np.bincount(ids.ravel(), minlength=256))
    np.testing.assert_array_equal(table.count(view, order=order, threads=2), counts)


def _as_held(rgb, order):
    """The array a caller holds for an RGB(A) array in the given channel
    order: BGR swaps channels 0 and 2 in memory, alpha stays last."""
    if order.startswith("bgr"):
        return np.ascontiguousarray(rgb[:, :, [2, 1, 0, 3][:rgb.shape[2]]])
    return rgb


def _opaque(rgb):
    """An (H, W, 3|4) array as the (H, W, 4) array it stands for."""
    if rgb.shape[2] == 4:
        return np.ascontiguousarray(rgb)
    return np.concatenate([rgb, np.full(rgb.shape[:2] + (1,), 255, np.uint8)], axis=2)


# Repeats of the fixture's image: within one band, over several bands of
# whole rows, and rows wider than a band (each read in pieces).
BAND_SIZES = {"one band": (1, 1), "bands of rows": (5, 3), "rows wider than a band": (1, 1400)}


# Packed pixels (rows in any order), and pixels a channel plane apart.
ARRAY_LAYOUTS = {"packed": lambda a: a, "bottom-up slice": lambda a: a[::-1, 3:],
                 "column-major": np.asfortranarray}


@pytest.mark.parametrize("order", ["rgb", "bgr", "bgra"])
@pytest.mark.parametrize("channels", [3, 4])
@pytest.mark.parametrize("size", list(BAND_SIZES))
@pytest.mark.parametrize("layout", list(ARRAY_LAYOUTS))
def test_bgr_and_three_byte_arrays_teach_classify_and_convert_as_the_rgba_they_stand_for(
        request, order, channels, size, layout):
    # Four channels with a classifier that reads alpha: alpha must stay put.
    clf, image = request.getfixturevalue("taught" if channels == 3 else "taught_rgba")
    rows = image[::16] if size == "rows wider than a band" else image  # every colour, few rows
    rgb = np.tile(rows[:, :, :channels], BAND_SIZES[size] + (1,))
    mask = np.random.default_rng(5).integers(0, 2, rgb.shape[:2]).astype(bool)
    view = ARRAY_LAYOUTS[layout]
    held, rgba, mask = view(_as_held(rgb, order)), view(_opaque(rgb)), view(mask)

    want = clf.classify(rgba, mask=mask)
    assert 0 < np.count_nonzero(want) < mask.sum()
    np.testing.assert_array_equal(clf.classify(held, mask=mask, order=order), want)
    out = np.full(want.shape, 99, np.uint8)
    clf.classify(held, mask=mask, out=out, order=order)
    np.testing.assert_array_equal(out, want)

    rgba_taught, held_taught = (zivir.Classifier(clf.components, bits=clf.bits) for _ in range(2))
    rgba_taught.teach(rgba, rgba_taught.add_class(), mask=mask)
    held_taught.teach(held, held_taught.add_class(), mask=mask, order=order)
    assert held_taught.learned(1) == rgba_taught.learned(1)
    assert held_taught.save() == rgba_taught.save()

    np.testing.assert_array_equal(zivir.convert(held, "lab", order=order),
                                  zivir.convert(rgba, "lab"))
    np.testing.assert_array_equal(zivir.convert(held, "hsv", hue_shift=40, order=order),
                                  zivir.convert(rgba, "hsv", hue_shift=40))


@pytest.mark.parametrize("selected", [np.s_[-1:, -1:], np.s_[:1, :1], np.s_[0:0]],
                         ids=["last pixel only", "first pixel only", "none"])
def test_teaching_in_bands_keeps_the_librarys_answer_for_a_sparse_mask(selected):
    """The bands the mask leaves empty are passed over: a class is taught
    from a mask that selects a pixel of one band only, and refused (as the
    whole image would be) when the mask selects none."""
    rgb = np.random.default_rng(9).integers(0, 256, (300, 400, 3), np.uint8)
    mask = np.zeros(rgb.shape[:2], bool)
    mask[selected] = True
    answers = []
    for image, order in [(_opaque(rgb), "rgb"), (_as_held(rgb, "bgr"), "bgr")]:
        clf = zivir.Classifier("rgb")
        clf.add_class()
        try:
            clf.teach(image, 1, mask=mask, order=order)
            answers.append(clf.save())
        except zivir.Error as error:
            answers.append(str(error))
            assert not clf.is_teaching and clf.learned(1).count == 0
    assert answers[0] == answers[1]
    assert isinstance(answers[0], bytes) == mask.any()


def test_a_band_that_fails_leaves_the_classifier_as_it_was():
    """A class two bands short of 2^32 pixels: the first band fits, the
    second does not. The library refuses the whole image as one call; taught
    band by band, the call is refused the same and nothing is kept."""
    clf = zivir.Classifier("rgb")
    clf.add_class()
    clf.teach(np.full((1, 12345, 3), 100, np.uint8), 1)
    stream = clf.save(stream=True)
    count = struct.pack("<I", 12345)
    assert stream.count(count) == 1  # the class's pixel count in the saved stream
    nearly_full = stream.replace(count, struct.pack("<I", 2**32 - 1 - 65536 - 100))
    rgb = np.full((300, 400, 3), 90, np.uint8)
    for image, order in [(_opaque(rgb), "rgb"), (rgb, "rgb"), (_as_held(rgb, "bgr"), "bgr")]:
        loaded = zivir.Classifier.load(nearly_full)
        with pytest.raises(zivir.Error, match="^Color ID would exceed 4294967295 taught pixels$"):
            loaded.teach(image, 1, order=order)
        assert loaded.save(stream=True) == nearly_full and not loaded.is_teaching


# A subprocess: its peak memory over one call, measured from what it holds
# just before the call, against the bytes of the image the call reads.
_PEAK_SCRIPT = r"""
import sys
import numpy as np
import zivir

def status(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith(field))

def growth(call):
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # the peak starts again from what the process holds now
    before = status("VmRSS:")
    call()
    return status("VmHWM:") - before

what, channels = sys.argv[1], int(sys.argv[2])
clf = zivir.Classifier("rgb")
clf.teach(np.full((4, 4, 3), 100, np.uint8), clf.add_class())
clf.set_thresholds_from_sigma(3.0, 4.0)
table = clf.compile()
image = np.full((3000, 3000, channels), 100, np.uint8)
out = np.full(image.shape[:2], 7, np.uint8)
calls = {
    "table": lambda: table.classify(image, out=out),
    "table bgr": lambda: table.classify(image, out=out, order="bgr"),
    "table count bgr": lambda: table.count(image, order="bgr"),
    "classifier": lambda: clf.classify(image, out=out),
    "classifier bgr": lambda: clf.classify(image, out=out, order="bgr"),
    "teach bgr": lambda: clf.teach(image, 1, order="bgr"),
    "convert bgr": lambda: zivir.convert(image, "lab", order="bgr"),
}
print(growth(lambda: image.copy()), growth(calls[what]), image.nbytes, int((out == 1).all()))
"""


@pytest.mark.parametrize("what, channels", [
    ("table", 3), ("table bgr", 3), ("table bgr", 4), ("table count bgr", 3),
    ("classifier", 3), ("classifier bgr", 4), ("teach bgr", 3), ("convert bgr", 3)])
def test_three_byte_and_bgr_pixels_are_read_without_a_copy_of_the_image(what, channels):
    """A 27 to 36 MB image: a copy of it (or its widening to four bytes) would
    raise the peak by as much; bands and the table's own reading cost little.
    convert's result is the one array it makes."""
    result = subprocess.run([sys.executable, "-c", _PEAK_SCRIPT, what, str(channels)],
                            capture_output=True, text=True, check=True)
    copy, growth, nbytes, classified = map(int, result.stdout.split())
    assert copy >= 0.9 * nbytes  # the measure sees a copy when one is made
    made = 4 * nbytes // channels if what.startswith("convert") else 0
    assert growth - made < nbytes // 4, (growth, made, nbytes)
    if what.startswith(("table bgr", "classifier")):
        assert classified


def test_table_count_is_the_histogram_of_the_map(taught):
    clf, image = taught
    table = clf.compile()
    mask = np.random.default_rng(3).integers(0, 2, image.shape[:2], np.uint8)
    ids = table.classify(image, mask=mask)
    counts = table.count(image, mask=mask)
    assert counts.dtype == np.uint32 and counts.shape == (256,)
    np.testing.assert_array_equal(counts, np.bincount(ids.ravel(), minlength=256))
    for bad, error in [({"order": "rbg"}, ValueError), ({"order": 1}, ValueError),
                       ({"threads": -1}, ValueError)]:
        with pytest.raises(error):
            table.count(image, **bad)
        with pytest.raises(error):
            table.classify(image, **bad)


def test_long_calls_release_the_gil(taught):
    """Another Python thread runs while the library classifies: if the GIL
    were held, no step of the counting loop could fall inside a call. The
    long switch interval keeps the interpreter from handing the GIL over
    between bytecodes, so only a release inside the call lets the loop run."""
    clf, _ = taught
    table = clf.compile()
    big = np.random.default_rng(1).integers(0, 255, (4000, 4000, 4), np.uint8)
    for classify in (clf.classify, lambda image: table.classify(image, threads=1)):
        calls = []
        steps = []

        def worker():
            for _ in range(3):
                start = time.perf_counter()
                classify(big)
                calls.append((start, time.perf_counter()))

        thread = threading.Thread(target=worker)
        interval = sys.getswitchinterval()
        sys.setswitchinterval(100.0)
        try:
            thread.start()
            while thread.is_alive():
                steps.append(time.perf_counter())
                time.sleep(0)  # hands the GIL to the worker when it waits
            thread.join()
        finally:
            sys.setswitchinterval(interval)
        inside = [t for t in steps if any(start < t < end for start, end in calls)]
        assert len(inside) > 10


def test_threads_share_one_classifier_and_one_table(taught):
    clf, image = taught
    table = clf.compile()
    want = clf.classify(image)
    results = []

    def work():
        for _ in range(20):
            results.append(np.array_equal(clf.classify(image), want))
            results.append(np.array_equal(table.classify(image, threads=2), want))

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(results) == 160 and all(results)


BAD_CALLS = [
    ("float image", lambda c: c.classify(np.zeros((4, 4, 3), np.float32)), TypeError,
     "not float32 (values 0..1: (image * 255).round().astype(np.uint8)"),
    ("16-bit image", lambda c: c.teach(np.zeros((4, 4, 3), np.uint16), 1), TypeError,
     "(image >> 8).astype(np.uint8)"),
    ("list image", lambda c: c.classify([[1, 2, 3]]), TypeError, "numpy array"),
    ("two channels", lambda c: c.classify(np.zeros((4, 4, 2), np.uint8)), ValueError, "shape"),
    ("flat image", lambda c: c.classify(np.zeros((4, 12), np.uint8)), ValueError, "shape"),
    ("empty image", lambda c: c.classify(np.zeros((0, 4, 3), np.uint8)), ValueError, "empty"),
    ("mask shape", lambda c: c.classify(np.zeros((4, 4, 3), np.uint8), np.ones((4, 5), bool)),
     ValueError, "mask"),
    ("mask dtype", lambda c: c.classify(np.zeros((4, 4, 3), np.uint8), np.ones((4, 4))),
     TypeError, "mask"),
    ("class 0", lambda c: c.teach(np.zeros((2, 2, 3), np.uint8), 0), ValueError, "1..255"),
    ("class 256", lambda c: c.learned(256), ValueError, "1..255"),
    ("unused class", lambda c: c.set_threshold(9, [1, 1, 1]), ValueError, "not in use"),
    ("threshold count", lambda c: c.set_threshold(1, [1, 1]), ValueError, "3 values"),
    ("pixels shape", lambda c: c.teach_pixels(np.zeros((3,), np.uint8), 1), ValueError, "(N, 3)"),
    ("negative sigma", lambda c: c.set_thresholds_from_sigma(-1.0), ValueError, "k must"),
    ("table threads", lambda c: c.compile().classify(np.zeros((2, 2, 3), np.uint8), threads=-1),
     ValueError, "threads"),
    ("order", lambda c: c.classify(np.zeros((2, 2, 3), np.uint8), order="rbg"), ValueError,
     'order must be "rgb" or "bgr" ("rgba", "bgra" alike), not \'rbg\''),
    ("teach order", lambda c: c.teach(np.zeros((2, 2, 3), np.uint8), 1, order="BGR"), ValueError,
     "not 'BGR'"),
    ("convert order", lambda c: zivir.convert(np.zeros((2, 2, 3), np.uint8), "lab", order=None),
     ValueError, "not None"),
    # A wrong argument of any size is quoted short.
    ("huge order", lambda c: c.classify(np.zeros((2, 2, 3), np.uint8), order="b" * 10**6),
     ValueError, "not 'bbbbbbbbbbbb...bbbbbbbbbbbbb'"),
    ("huge space", lambda c: zivir.convert(np.zeros((2, 2, 3), np.uint8), "x" * 10**6),
     ValueError, "not 'xxxxxxxxxxxx...xxxxxxxxxxxxx'"),
    ("damaged stream", lambda c: zivir.Classifier.load(c.save(stream=True)[:100]), zivir.Error,
     "Buffer too small"),
    ("cut file", lambda c: zivir.Classifier.load(c.save()[:100]), zivir.Error,
     "damaged classifier file: it announces"),
]


@pytest.mark.parametrize("what, call, error, text", BAD_CALLS, ids=[b[0] for b in BAD_CALLS])
def test_bad_calls_raise_clearly_and_change_nothing(taught, what, call, error, text):
    clf, image = taught
    before = clf.save()
    with pytest.raises(error, match=None) as raised:
        call(clf)
    assert text in str(raised.value) and "\n" not in str(raised.value), str(raised.value)
    assert clf.save() == before


@pytest.mark.parametrize("args, error", [
    (dict(components="rgbx"), ValueError), (dict(components=16), ValueError),
    (dict(components=1.5), TypeError), (dict(bits=0), ValueError), (dict(bits=9), ValueError),
    (dict(color_space=0), ValueError), (dict(method=-1), ValueError)])
def test_bad_parameters(args, error):
    with pytest.raises(error):
        zivir.Classifier(**args)


@pytest.mark.parametrize("components, selector", [("rgb", 7), ("rgba", 15), ("ga", 10), ("b", 4)])
def test_components_name_a_set_of_channels_in_channel_order(components, selector):
    assert zivir.Classifier(components).selector == selector
    assert zivir.Classifier(components).components == components


@pytest.mark.parametrize("components, text", [
    ("bgr", 'order "rgba" (channel 0 is always red), not "bgr"; for arrays in BGR order give '
            'order="bgr"'),
    ("ar", 'order "rgba"'), ("rgbr", "each channel once"), ("rgbx", 'letters from "rgba"')])
def test_components_that_read_as_an_order_or_repeat_a_channel_are_refused(components, text):
    with pytest.raises(ValueError) as raised:
        zivir.Classifier(components)
    assert text in str(raised.value)


def test_library_errors_carry_its_message_and_the_next_step():
    clf = zivir.Classifier("rgb")
    red = clf.add_class()
    with pytest.raises(zivir.Error, match=r"^Classifier is not ready to run: no class has taught "
                                          r"pixels yet: add_class\(\) and teach\(\) first$"):
        clf.classify(np.zeros((2, 2, 3), np.uint8))
    with pytest.raises(zivir.Error, match="^No pixels in training set: the mask leaves every pixel"):
        clf.teach(np.zeros((2, 2, 3), np.uint8), red, mask=np.zeros((2, 2), bool))
    with pytest.raises(zivir.Error, match="Saved name size does not match"):
        zivir.Classifier.load(b"\0" * 400)
    wide = zivir.Classifier("rgba", bits=8)
    wide.teach_pixels(np.zeros((1, 4), np.uint8), wide.add_class())
    with pytest.raises(zivir.Error, match="2\\^24 entries.*: make the classifier with bits=6"):
        wide.compile()
    assert issubclass(zivir.Error, RuntimeError)


def test_failed_teach_leaves_no_period_open():
    clf = zivir.Classifier("rgb")
    red = clf.add_class()
    with pytest.raises(TypeError):
        clf.teach(np.zeros((2, 2, 3), np.int16), red)
    assert not clf.is_teaching and clf.learned(red).count == 0


def test_four_channels_above_six_bits_have_no_table():
    clf = zivir.Classifier("rgba", bits=8)
    clf.teach_pixels(np.zeros((1, 4), np.uint8), clf.add_class())
    with pytest.raises(zivir.Error, match="2\\^24"):
        clf.compile()


def test_reprs_say_what_they_are(taught):
    clf, _ = taught
    text = repr(clf)
    assert text.startswith("<zivir.Classifier: rgb, channels R G B, 8 bits, 3 classes>\n")
    learned = clf.learned(1)
    mean = ", ".join(f"{v:.1f}" for v in learned.mean)
    assert f"\n  1 'class-1': 400 px, mean ({mean}), threshold (" in text
    assert repr(learned).startswith(f"Learned(count=400, mean=({mean}), variance=(")
    table = repr(clf.compile())
    assert table.startswith("<zivir.ColorTable: rgb, channels R G B, 8 bits, 16.0 MiB, ")
    assert table.splitlines()[1:] == text.splitlines()[1:]
    named = zivir.Classifier("ga", bits=5, color_space="lab")
    assert repr(named) == "<zivir.Classifier: lab, channels a* A, 5 bits, 0 classes>"
    named.add_class(name="wood")
    assert repr(named).endswith("\n  1 'wood': 0 px, mean (nan, nan), threshold (0.0, 0.0)")
