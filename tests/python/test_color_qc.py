"""Colour quality control on numpy arrays: colour spaces, distance maps and
thresholds tuned against counter-examples."""

import pickle

import numpy as np
import pytest

import zivir


@pytest.mark.parametrize("rgb, lab", [
    ((255, 0, 0), (53.24, 80.09, 67.20)), ((0, 0, 255), (32.30, 79.19, -107.86)),
    ((255, 255, 255), (100.0, 0.0, 0.0)), ((0, 0, 0), (0.0, 0.0, 0.0))])
def test_lab_bytes_of_known_colours(rgb, lab):
    image = np.array([[rgb]], np.uint8)
    converted = zivir.convert(image, "lab")
    assert converted.shape == (1, 1, 4) and converted.color_space == zivir.LAB
    want = [lab[0] * 2.55, lab[1] + 128, lab[2] + 128]
    np.testing.assert_allclose(converted[0, 0, :3], np.clip(want, 0, 255), atol=1.0)
    assert converted[0, 0, 3] == 255


@pytest.mark.parametrize("space, names, white", [
    ("rgb", ("R", "G", "B", "A"), (255, 255, 255)),
    ("lab", ("L*", "a*", "b*", "A"), (100, 0, 0)),
    ("hsv", ("H", "S", "V", "A"), (0, 0, 255)),
    (zivir.HSV + 16 * 128, ("H", "S", "V", "A"), None),  # a hue shift keeps the names
    ("chroma", ("r", "g", "s", "A"), (85, 85, 255)),
])
def test_space_channels_name_and_scale_each_space(space, names, white):
    described = zivir.space_channels(space)
    assert described.names == names
    if white is not None:
        # White, converted, read in the space's own units.
        pixel = np.asarray(zivir.convert(np.full((1, 1, 3), 255, np.uint8), space))[0, 0]
        own = [pixel[c] * described.scale[c] + described.offset[c] for c in range(3)]
        assert own == pytest.approx(white, abs=0.5)
    with pytest.raises(ValueError):
        zivir.space_channels("cmyk")


def test_hsv_turns_red_to_the_middle_and_chroma_ignores_light():
    image = np.array([[[255, 0, 10], [255, 10, 0]]], np.uint8)
    hue = zivir.convert(image, "hsv")[0, :, 0]
    assert list(hue) == [254, 2]  # red straddles the wrap
    assert list(zivir.convert(image, "hsv", hue_shift=128)[0, :, 0]) == [126, 130]
    bright = np.array([[[120, 60, 30, 7]]], np.uint8)
    dim = bright // 2
    a, b = zivir.convert(bright, "chroma"), zivir.convert(dim, "chroma")
    assert a[0, 0, 3] == 7
    np.testing.assert_allclose(a[0, 0, :2], b[0, 0, :2], atol=1)


def test_a_classifier_of_one_space_refuses_images_of_another():
    rng = np.random.default_rng(2)
    picture = rng.integers(0, 256, (6, 7, 3), np.uint8)
    lab = zivir.convert(picture, "lab")
    clf = zivir.Classifier("rgb", color_space="lab")
    clf.teach(lab, clf.add_class())
    clf.set_thresholds_from_sigma(3.0, 4.0)
    assert clf.classify(lab[1:4]).shape == (3, 7)  # slices keep their space
    with pytest.raises(zivir.Error, match="Cannot work with input image color space"):
        clf.classify(picture)
    with pytest.raises(zivir.Error, match="Cannot work with input image color space"):
        clf.compile().classify(zivir.convert(picture, "hsv"))
    rgb = zivir.Classifier("rgb")
    rgb.teach(picture, rgb.add_class())
    with pytest.raises(zivir.Error, match="Cannot work with input image color space"):
        rgb.classify(lab)
    assert pickle.loads(pickle.dumps(lab)).color_space == zivir.LAB
    with pytest.raises(ValueError):
        zivir.convert(lab, "hsv")
    with pytest.raises(ValueError):
        zivir.convert(picture, "xyz")


def test_space_refusals_name_both_spaces_and_the_conversion():
    picture = np.random.default_rng(4).integers(0, 256, (6, 7, 3), np.uint8)
    shifted = zivir.convert(picture, "hsv", hue_shift=128)
    lab_image = zivir.convert(picture, "lab")
    hsv = zivir.Classifier("rgb", color_space=shifted.color_space)
    hsv.teach(shifted, hsv.add_class())
    lab = zivir.Classifier("rgb", color_space="lab")
    lab.add_class()
    rgb = zivir.Classifier("rgb")
    rgb.teach(picture, rgb.add_class())
    convert_hsv = 'give it zivir.convert(picture, "hsv", hue_shift=128) of the RGB picture'
    cases = [
        # A plain array is an RGB picture to a classifier of HSV at any hue shift.
        (lambda: hsv.classify(picture), "Cannot work with input image color space: the "
         "classifier works in HSV with hue shift 128 and the image is in RGB; " + convert_hsv),
        (lambda: hsv.classify(zivir.convert(picture, "hsv")), "and the image is in HSV; "),
        (lambda: lab.teach(picture, 1), "Classifier and input image color spaces are not the "
         'same: the classifier works in Lab and the image is in RGB; give it '
         'zivir.convert(picture, "lab")'),
        (lambda: rgb.classify(lab_image), "the classifier works in RGB and the image is in Lab; "
         "give it the RGB picture itself, or a classifier made with color_space=image.color_space"),
        (lambda: hsv.compile_distance().measure(lab_image), "the image is in Lab; " + convert_hsv),
        (lambda: hsv.compile().classify(picture), "Cannot work with input image color space: the "
         "table works in HSV with hue shift 128 and the image is in RGB; " + convert_hsv),
        (lambda: hsv.compile().count(lab_image, order="bgr"), "the table works in HSV with hue "
         "shift 128 and the image is in Lab; " + convert_hsv),
        (lambda: rgb.compile().classify(lab_image), "the table works in RGB and the image is in "
         "Lab; give it the RGB picture itself"),
    ]
    for call, text in cases:
        with pytest.raises(zivir.Error) as raised:
            call()
        assert text in str(raised.value)


def test_distances_against_numpy(taught):
    clf, image = taught
    maps = clf.compile_distance().measure(image, threads=2)
    ids = clf.classify(image)
    nearest = maps.nearest
    classified = ids != 0
    np.testing.assert_array_equal(nearest[classified], ids[classified])
    means = {i: np.array(clf.learned(i).mean) for i in clf.classes}
    thresholds = {i: np.array(clf.threshold(i)) for i in clf.classes}
    pixels = image.astype(np.float64)
    for y, x in zip(*np.nonzero(np.ones(ids.shape, bool))):
        c = int(nearest[y, x])
        d = pixels[y, x] - means[c]
        assert maps.distance[y, x] == pytest.approx(np.sqrt((d * d).sum()), rel=1e-4, abs=1e-3)
        assert maps.margin[y, x] == pytest.approx((np.abs(d) / thresholds[c]).max(), rel=1e-4)
        if not classified[y, x]:
            others = [np.sqrt(((pixels[y, x] - m) ** 2).sum()) for m in means.values()]
            assert maps.distance[y, x] == pytest.approx(min(others), rel=1e-4, abs=1e-3)
    assert (maps.margin[classified] <= 1.0 + 1e-6).all()
    mask = np.zeros(ids.shape, bool)
    mask[::2] = True
    masked = clf.compile_distance().measure(image, mask=mask)
    assert np.isnan(masked.distance[~mask]).all() and (masked.nearest[~mask] == 0).all()


def test_tuned_boxes_take_in_no_rejected_pixel(taught):
    clf, image = taught
    taught_pixels = {i: image[(i - 1) * 30:(i - 1) * 30 + 10].reshape(-1, 3) for i in clf.classes}
    # Pixels 10 away from each mean on every channel: inside a 3-sigma box.
    signs = np.array([[a, b, c] for a in (-1, 1) for b in (-1, 1) for c in (-1, 1)])
    reject = np.concatenate([np.clip(np.rint(np.array(clf.learned(i).mean) + 10 * signs), 0, 255)
                             for i in clf.classes]).astype(np.uint8)
    assert (clf.classify(reject.reshape(1, -1, 3)) != 0).any()  # the boxes take some in now
    results = clf.tune_thresholds(taught_pixels, reject=reject, max_share=0.0)
    assert [r.id for r in results] == list(taught_pixels)
    for r in results:
        assert 0.0 < r.k <= 6.0 and r.counter_accepted == 0
        assert 0.0 < r.own_accepted <= 1.0
        assert clf.threshold(r.id) == pytest.approx(list(r.thresholds))
    assert (clf.classify(reject.reshape(1, -1, 3)) == 0).all()
    # With a share allowed, boxes may only grow.
    wider = clf.tune_thresholds(taught_pixels, reject=reject, max_share=0.5)
    assert all(w.k >= r.k for w, r in zip(wider, results))
    with pytest.raises(ValueError):
        clf.tune_thresholds({99: reject})


def test_every_code_path_gives_the_same_maps_and_pixels(taught):
    clf, image = taught
    paths = zivir.code_paths()
    names = [name for name, _ in paths]
    runs = [name for name, runs in paths if runs]
    assert runs[0] == names[0] and len(set(names)) == len(names)
    results = {}
    try:
        for name in runs:
            zivir.select_code_path(name)
            table = clf.compile()
            assert table.code_path == name
            maps = clf.compile_distance().measure(image)
            results[name] = (table.classify(image), maps.distance, maps.margin, maps.nearest,
                             zivir.convert(image, "lab"), zivir.convert(image, "hsv"))
        for name in runs[1:]:
            for got, want in zip(results[name], results[runs[0]]):
                np.testing.assert_array_equal(got, want, err_msg=name)
        with pytest.raises(zivir.Error, match="this build knows " + ", ".join(names)):
            zivir.select_code_path("avx1024")
        for name in set(names) - set(runs):
            with pytest.raises(zivir.Error, match="This processor lacks that code path"):
                zivir.select_code_path(name)
    finally:
        zivir.select_code_path(None)
