"""zivir.ColorModel: teaching, the compiled table against the model's own
answer, files and pickles, and the table on a Dask array."""

import pickle

import numpy as np
import pytest

import zivir
import zivir.dask
from needs import import_or_missing


def _taught(space="lab", **parameters):
    rng = np.random.default_rng(3)
    model = zivir.ColorModel(space, **parameters)
    for cls, centre in ((1, (200, 60, 40)), (2, (60, 180, 70)), (0, (120, 120, 120))):
        pixels = np.clip(rng.normal(centre, 12.0, (400, 3)), 0, 255).astype(np.uint8)
        model.teach_pixels(pixels, cls)
    return model


@pytest.mark.parametrize("space, parameters", [
    ("lab", {}),
    ("rgb", {"k": 1, "votes": 1}),
    ("hsv", {"k": 7, "votes": 4, "gate": 20.0, "hue_shift": 128}),
])
def test_table_gives_the_model_s_answer(space, parameters):
    model = _taught(space, **parameters)
    rng = np.random.default_rng(5)
    image = rng.integers(0, 256, (60, 70, 3), dtype=np.uint8)
    table = model.compile()
    assert table.bits == 8 and table.color_space == zivir.RGB
    expected = model.classify_colors(image.reshape(-1, 3)).reshape(60, 70)
    np.testing.assert_array_equal(table.classify(image), expected)
    assert set(np.unique(expected)) >= {0, 1, 2}
    # Six bits: the model at the middle of each entry's colours.
    middle = (image & 0xFC) | 2
    expected6 = model.classify_colors(middle.reshape(-1, 3)).reshape(60, 70)
    np.testing.assert_array_equal(model.compile(bits=6).classify(image), expected6)


def test_teach_images_masks_and_labels():
    model = zivir.ColorModel("rgb", k=1, votes=1)
    image = np.zeros((2, 3, 3), np.uint8)
    image[0, 0] = (10, 20, 30)
    image[1, 2] = (200, 100, 50)
    mask = np.zeros((2, 3), np.uint8)
    mask[0, 0] = 1
    model.teach(image, 4, mask=mask)
    assert model.color_count == 1 and model.highest_class == 4
    labels = np.zeros((2, 3), np.uint8)
    labels[1, 2] = 9
    model.teach_labels(image, labels)
    assert model.color_count == 2 and model.highest_class == 9
    assert list(model.classify_colors(np.array([[11, 20, 30], [199, 100, 50]], np.uint8))) == [4, 9]
    with pytest.raises(zivir.Error, match="Class ID must be 0..255"):
        model.teach_pixels(np.zeros((1, 3), np.uint8), 256)
    with pytest.raises(ValueError):
        model.teach_labels(image, labels[:1])


def test_files_and_pickles_round_trip_and_damage_is_refused():
    model = _taught(k=7, votes=5, gate=15.5)
    model.set_name(1, "peel")
    data = model.save()
    loaded = zivir.ColorModel.load(data)
    assert (loaded.k, loaded.votes, loaded.gate, loaded.space, loaded.name(1)) == (
        7, 5, 15.5, "lab", "peel")
    assert loaded.save() == data
    assert pickle.loads(pickle.dumps(model)).save() == data

    image = np.random.default_rng(9).integers(0, 256, (40, 50, 3), dtype=np.uint8)
    table = model.compile(bits=7)
    again = pickle.loads(pickle.dumps(table))
    assert again.bits == 7
    np.testing.assert_array_equal(again.classify(image), table.classify(image))

    damaged = bytearray(data)
    damaged[len(damaged) // 2] ^= 0x10
    with pytest.raises(zivir.Error, match="checksum"):
        zivir.ColorModel.load(bytes(damaged))
    with pytest.raises(zivir.Error, match="Not a colour model file"):
        zivir.ColorModel.load(b"ZIVIRCLF" + data[8:])
    with pytest.raises(zivir.Error):
        zivir.ColorModel.load(data[:-3])


def test_bad_parameters():
    with pytest.raises(ValueError, match="space must be one of"):
        zivir.ColorModel("xyz")
    with pytest.raises(zivir.Error, match="Vote threshold must be 1..k"):
        zivir.ColorModel(k=3, votes=4)
    with pytest.raises(zivir.Error, match="Distance gate must be above 0"):
        zivir.ColorModel(gate=0.0)
    with pytest.raises(ValueError, match="hsv space only"):
        zivir.ColorModel("lab", hue_shift=3)


def test_dask_takes_the_model_s_table():
    da = import_or_missing("dask.array", "python3-dask")
    table = _taught().compile()
    image = np.random.default_rng(11).integers(0, 256, (90, 80, 3), dtype=np.uint8)
    travelled = pickle.loads(pickle.dumps(table))  # as it reaches a worker
    ids = zivir.dask.classify(da.from_array(image, chunks=(31, 29, 3)), travelled, threads=1)
    np.testing.assert_array_equal(ids.compute(scheduler="threads"), table.classify(image))


def test_colorclass_and_python_give_the_same_model_and_map(tmp_path):
    """colorclass teaches a model from the scene's label image with a reject
    rectangle; Python, taught the same, saves the same file and draws the
    same map."""
    import os
    import subprocess

    from conftest import read_png

    colorclass = os.environ.get("ZIVIR_COLORCLASS")
    if not colorclass:
        pytest.skip("ZIVIR_COLORCLASS names no colorclass program")
    subprocess.run([colorclass, "--out", str(tmp_path / "scene"), "--no-table"], check=True,
                   capture_output=True)
    image = read_png(tmp_path / "scene" / "scene.png")[:, :, :3]
    labels_rgb = read_png(tmp_path / "scene" / "scene-labels.png")[:, :, :3]
    out = tmp_path / "model"
    run = subprocess.run(
        [colorclass, str(tmp_path / "scene" / "scene.png"), "--model", "knn", "--k", "7",
         "--votes", "4", "--gate", "12", "--bits", "6",
         "--labels", str(tmp_path / "scene" / "scene-labels.png"),
         "--reject", "0,0,8,8", "--out", str(out), "--save", str(tmp_path / "model.zkn")],
        check=True, capture_output=True, text=True)
    assert "Compile model (k 7, votes 4, lab" in run.stdout and " ms, 256 KiB" in run.stdout

    # Label classes in the order their colours first appear, black unlabelled.
    keys = (labels_rgb.astype(np.uint32) @ np.array([1 << 16, 1 << 8, 1], np.uint32))
    firsts = {}
    for key in keys.ravel():
        if key != 0 and key not in firsts:
            firsts[key] = len(firsts) + 1
    labels = np.zeros(keys.shape, np.uint8)
    for key, cls in firsts.items():
        labels[keys == key] = cls
    model = zivir.ColorModel("lab", k=7, votes=4, gate=12.0)
    model.teach_labels(image, labels)
    model.teach(image[0:8, 0:8], 0)
    saved = zivir.ColorModel.load((tmp_path / "model.zkn").read_bytes())
    assert saved.color_count == model.color_count and saved.gate == 12.0
    for cls in range(1, model.highest_class + 1):
        model.set_name(cls, saved.name(cls))
    assert model.save() == (tmp_path / "model.zkn").read_bytes()
    np.testing.assert_array_equal(model.compile(bits=6).classify(image),
                                  read_png(out / "map-ids.png"))

    # The saved model, loaded by colorclass, draws the map again.
    again = tmp_path / "again"
    subprocess.run([colorclass, str(tmp_path / "scene" / "scene.png"), "--load",
                    str(tmp_path / "model.zkn"), "--bits", "6", "--out", str(again)],
                   check=True, capture_output=True)
    np.testing.assert_array_equal(read_png(again / "map-ids.png"), read_png(out / "map-ids.png"))


def _noise(rng, shape):
    return rng.integers(0, 256, shape + (3,), dtype=np.uint8)


def test_a_table_and_its_pickle_are_one_model_while_threads_teach():
    """Compiles while two threads keep teaching: each table's pickle (what
    zivir.dask ships to workers) is the model the table was compiled from."""
    import threading

    model = _taught()
    image = _noise(np.random.default_rng(21), (256, 256))
    done = threading.Event()

    # Colours from a small palette, each taught to any class: the model
    # keeps changing but stays quick to compile.
    palette = _noise(np.random.default_rng(22), (1024,))

    def teach(seed):
        rng = np.random.default_rng(seed)
        while not done.is_set():
            model.teach(palette[rng.integers(0, 1024, (4, 4))], int(rng.integers(0, 4)))

    teachers = [threading.Thread(target=teach, args=(seed,)) for seed in (1, 2)]
    for thread in teachers:
        thread.start()
    try:
        for _ in range(12):
            table = model.compile(bits=6)
            again = pickle.loads(pickle.dumps(table))
            np.testing.assert_array_equal(again.classify(image), table.classify(image))
    finally:
        done.set()
        for thread in teachers:
            thread.join()
    assert model.color_count > _taught().color_count  # the teachers did teach meanwhile


def _long_teach(model):
    # 4 million pixels of 2^18 colours: the model's lock is held for a while.
    codes = np.random.default_rng(4).integers(0, 1 << 18, (2048, 2048), dtype=np.uint32)
    model.teach(np.stack([codes & 255, codes >> 8 & 255, codes >> 16], axis=-1).astype(np.uint8), 3)


def test_a_thread_waiting_for_the_model_lets_python_run():
    """While one thread holds the model (a long teach), another reads
    model.k: the reader waits for the model without the GIL, so a
    pure-Python thread keeps counting while the reader is inside."""
    import threading

    model = _taught()
    holding, done = threading.Event(), threading.Event()
    reads = []
    # The counter counts only while the reader is inside model.k: nothing
    # between setting the flag and the read lets another thread run, so
    # with the GIL held in there the count stays 0.
    flags = {"inside": False}
    counted = [0]

    def holder():
        holding.set()
        _long_teach(model)
        done.set()

    def counter():
        while not done.is_set():
            if flags["inside"]:
                counted[0] += 1

    def reader():
        holding.wait()
        while not done.is_set():
            flags["inside"] = True
            k = model.k
            flags["inside"] = False
            reads.append(k)

    threads = [threading.Thread(target=f) for f in (holder, counter, reader)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert reads and set(reads) == {5}
    assert counted[0] > 0


@pytest.mark.parametrize("call, error, message", [
    # Thread counts the machine cannot start end the interpreter: refused.
    (lambda m: m.compile(threads=1000), ValueError, "threads must be 0..256, not 1000"),
    (lambda m: m.compile(threads=100_000), ValueError, "threads must be 0..256"),
    (lambda m: m.compile(threads=2**31 - 1), ValueError, "threads must be 0..256"),
    (lambda m: m.compile(threads=2**70), ValueError, "threads must be 0..256"),
    (lambda m: m.compile(threads=-1), ValueError, "threads must be 0..256"),
    (lambda m: m.compile(bits=9), zivir.Error, "Bit resolution must be 1..8"),
    # Wrong types: one line naming the argument and the type it takes.
    (lambda m: zivir.ColorModel(gate="3"), TypeError, "gate must be a number, not str"),
    (lambda m: zivir.ColorModel(k="5"), TypeError, "k must be an int, not str"),
    (lambda m: zivir.ColorModel(votes=2.0), TypeError, "votes must be an int, not float"),
    (lambda m: zivir.ColorModel("hsv", hue_shift=None), TypeError,
     "hue_shift must be an int, not NoneType"),
    (lambda m: m.set_neighbours(5, 3, gate=[1.0]), TypeError, "gate must be a number, not list"),
    (lambda m: m.compile(threads=2.0), TypeError, "threads must be an int, not float"),
    (lambda m: m.compile(bits="8"), TypeError, "bits must be an int, not str"),
    (lambda m: m.teach_pixels(np.zeros((1, 3), np.uint8), "1"), TypeError,
     "id must be an int, not str"),
    (lambda m: m.teach_pixels(np.zeros((1, 3), np.uint8), True), TypeError,
     "id must be an int, not bool"),
])
def test_wrong_arguments_are_refused_in_one_line(call, error, message):
    model = _taught()
    with pytest.raises(error, match=message) as raised:
        call(model)
    assert "\n" not in str(raised.value)


def test_compile_takes_a_thread_count_up_to_its_bound():
    model = _taught()
    image = _noise(np.random.default_rng(8), (64, 64))
    expected = model.compile(bits=6, threads=1).classify(image)
    for threads in (0, 3, 256):
        np.testing.assert_array_equal(model.compile(bits=6, threads=threads).classify(image),
                                      expected)


def test_teach_takes_bgr_and_three_byte_pictures_as_the_rgb_picture():
    rng = np.random.default_rng(12)
    rgb = _noise(rng, (300, 300))  # 90,000 pixels: more than one band
    mask = rng.integers(0, 2, (300, 300), dtype=np.uint8)
    expected = zivir.ColorModel("rgb")
    expected.teach(rgb, 2, mask=mask)
    for picture, order in ((np.ascontiguousarray(rgb[:, :, ::-1]), "bgr"),
                           (np.dstack([rgb[:, :, ::-1], np.full((300, 300), 9, np.uint8)]), "bgra"),
                           (rgb[:, ::-1][:, ::-1], "rgb")):
        model = zivir.ColorModel("rgb")
        model.teach(picture, 2, mask=mask, order=order)
        assert model.save() == expected.save()
    with pytest.raises(ValueError, match="order must be"):
        expected.teach(rgb, 2, order="grb")
    # All or nothing: a class out of range changes nothing.
    before = expected.save()
    with pytest.raises(zivir.Error, match="Class ID must be 0..255"):
        expected.teach(rgb, 300)
    assert expected.save() == before


def test_names_and_colors_are_set_as_a_classifier_s():
    model = _taught()
    assert model.classes == [1, 2]
    assert model.names == {1: "class-1", 2: "class-2"}
    model.names = {1: "peel"}
    model.colors = {1: (250, 120, 0), 7: (0, 0, 255)}
    assert model.names == {1: "peel", 2: "class-2"} and model.name(1) == "peel"
    assert model.colors == {1: (250, 120, 0), 7: (0, 0, 255)}
    again = pickle.loads(pickle.dumps(model))
    assert (again.names, again.colors, again.save()) == (model.names, model.colors, model.save())
    assert zivir.ColorModel.load(model.save()).names == model.names
    for given, error, message in [
        ({2: "peel"}, ValueError, "classes 1 and 2 would both be named 'peel'"),
        ({1: 5}, TypeError, "a class name is a str"),
        ({0: "none"}, ValueError, "class ID must be 1..255"),
        ({"1": "x"}, TypeError, "class ID must be an int"),
    ]:
        with pytest.raises(error, match=message):
            model.names = given
    with pytest.raises(ValueError, match="a colour is 3 integers"):
        model.colors = {1: (0, 0, 256)}
    assert model.names == {1: "peel", 2: "class-2"}  # refusals change nothing


def test_reprs_say_what_the_model_is():
    model = _taught(k=7, votes=4, gate=12.5)
    model.names = {2: "leaf"}
    text = repr(model)
    assert text.startswith("<zivir.ColorModel: lab, k 7, votes 4, gate 12.5, 2 classes>")
    assert "  2 'leaf': " in text and "counter-examples: " in text
    table = repr(model.compile(bits=6))
    assert table.startswith("<zivir.ColorTable: lab, k 7, votes 4, gate 12.5, 6 bits, ")
    assert "  1 'class-1': " in table
    assert repr(zivir.ColorModel("hsv", hue_shift=9)).startswith(
        "<zivir.ColorModel: hsv, hue shift 9, k 5, votes 3, no gate, 0 classes>")


def test_an_empty_model_is_refused_at_compile():
    model = zivir.ColorModel()
    with pytest.raises(zivir.Error, match="no taught colours") as raised:
        model.compile()
    assert "\n" not in str(raised.value)
    model.teach_pixels(np.zeros((1, 3), np.uint8), 1)
    model.clear()
    with pytest.raises(zivir.Error, match="no taught colours"):
        model.compile()
