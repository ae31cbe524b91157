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
