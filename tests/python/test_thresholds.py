"""The default threshold policy on real photographs (the fixtures of
python/bench/photo_fixtures.py, one teaching rectangle per class), its
narrowing by reject areas, the hue shift chosen for HSV, and the policy a
classifier taught and never given thresholds classifies by."""

import json
import os
import pathlib
import pickle
import struct
import subprocess
import sys

import numpy as np
import pytest

import zivir

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "python" / "bench"))
import bench_thresholds  # noqa: E402
import photo_fixtures  # noqa: E402
from conftest import read_png  # noqa: E402


@pytest.fixture(scope="module")
def fixtures():
    return {name: photo_fixtures.load(name) for name in photo_fixtures.names()}


def figures(fixture, space, method="policy", reject=False):
    run, shift = bench_thresholds.METHODS[method]
    taught = bench_thresholds.teach(fixture, space, shift)
    return photo_fixtures.score(fixture, run(taught, reject))


# Measured: Lab 91.2 % at 0.38 %, RGB 85.0 % at 0.32 %, HSV 90.6 % at 0.21 %
# (before boxes reached towards their neighbours only as far as their own
# spread, Lab took 0.55 % and HSV 88.9 % at 1.84 %; with a fixed RGB floor of
# 32 levels, RGB found 78.5 % at 1.74 %); the explicit rule max(3 sigma, 4)
# finds 8-15 % there.
@pytest.mark.parametrize("space, recall, false_accept",
                         [("lab", 0.90, 0.005), ("rgb", 0.85, 0.005), ("hsv", 0.90, 0.005)])
def test_policy_finds_the_shaded_sides_of_saturated_colours(fixtures, space, recall,
                                                            false_accept):
    policy = figures(fixtures["astronaut"], space)
    sigma = figures(fixtures["astronaut"], space, "sigma")
    assert policy["recall"] >= recall
    assert policy["false_accept"] <= false_accept
    assert policy["recall"] >= sigma["recall"] + 0.5


# Measured in Lab on the coffee cup (wood of the saucer's colour all around):
# 68.2 % at 33.9 % without reject areas, 54.2 % at 3.4 % with two on wood; on
# the cat (fur of its irises' and nose's hues): 83.2 % at 54.0 %, 75.7 % at
# 0.59 % with two on fur.
@pytest.mark.parametrize("name", ["coffee", "chelsea"])
def test_reject_areas_on_background_trade_little_recall_for_most_false_accepts(fixtures, name):
    without = figures(fixtures[name], "lab")
    with_reject = figures(fixtures[name], "lab", reject=True)
    assert with_reject["false_accept"] <= 0.05
    assert with_reject["false_accept"] <= without["false_accept"] / 5
    assert with_reject["recall"] >= 0.5
    assert (with_reject["recall"] - with_reject["false_accept"]
            >= without["recall"] - without["false_accept"])


# On the astronaut the Lab and HSV boxes take none of the two reject areas'
# pixels (RGB's suit box takes some, and narrows).
@pytest.mark.parametrize("space", ["lab", "hsv"])
def test_reject_areas_the_boxes_leave_change_nothing(fixtures, space):
    fixture = fixtures["astronaut"]
    plain = bench_thresholds.teach(fixture, space)
    plain.clf.set_thresholds_auto(plain.pixels)
    rejected = bench_thresholds.teach(fixture, space)
    results = rejected.clf.set_thresholds_auto(rejected.pixels, reject=rejected.rejected)
    for r in results:
        assert r.counter_examples == 0 and r.thresholds == r.box
        assert plain.clf.threshold(r.id) == rejected.clf.threshold(r.id)


def test_policy_without_pixels_takes_the_learned_spread():
    clf = zivir.Classifier(components="rgb")
    red, green = clf.add_class(), clf.add_class()
    clf.teach_pixels(np.array([[200, 30, 30], [202, 32, 28]], np.uint8), red)
    clf.teach_pixels(np.array([[30, 200, 30]], np.uint8), green)
    results = clf.set_thresholds_auto(floor=[10, 10, 10], neighbour_share=0.25,
                                      neighbour_reach=float("inf"))
    by_id = {r.id: r for r in results}
    assert set(by_id) == {red, green}
    # A quarter of the distance between the means (201, 31, 29) and (30, 200, 30).
    assert by_id[red].thresholds == pytest.approx((42.75, 42.25, 10.0), abs=0.01)
    assert by_id[red].floor == (10.0, 10.0, 10.0)
    assert clf.threshold(red) == pytest.approx(by_id[red].thresholds)
    # RGB's own floor: a fifth of the length of the class's mean colour.
    own = {r.id: r.floor for r in clf.set_thresholds_auto()}
    assert own[red] == pytest.approx([np.hypot(201, np.hypot(31, 29)) / 5] * 3)
    assert own[green] == pytest.approx([np.hypot(30, np.hypot(200, 30)) / 5] * 3)
    with pytest.raises(ValueError):
        clf.set_thresholds_auto(floor=[1, 2])


def test_hue_shift_keeps_a_red_class_off_the_wrap():
    # Red on both sides of hue 0, and a blue class.
    reds = np.array([[255, 0, 30], [255, 30, 0], [250, 10, 10], [240, 0, 20]], np.uint8)
    blues = np.array([[20, 40, 250]], np.uint8)
    shift = zivir.choose_hue_shift({1: reds, 2: blues})
    hues = lambda s: np.asarray(zivir.convert(reds[None], "hsv", s))[0, :, 0].astype(int)
    assert np.ptp(hues(0)) > 200          # straddles: 0..255 within one class
    assert np.ptp(hues(shift)) < 20       # one run
    assert 32 < hues(shift).min() and hues(shift).max() < 224
    # The shift travels with the colour space value: a classifier taught with
    # it refuses pictures converted without it.
    image = zivir.convert(reds[None], "hsv", shift)
    clf = zivir.Classifier(components="rgb", color_space=image.color_space)
    clf.teach(image, clf.add_class())
    clf.set_thresholds_auto()
    assert (clf.classify(image) == 1).all()
    assert clf.hue_shift == shift
    with pytest.raises(zivir.Error):
        clf.classify(zivir.convert(reds[None], "hsv", 0))
    # Saved, the file says HSV and the shift in its own field; loaded or
    # unpickled, the classifier classifies as before: the reds on both sides
    # of the wrap, neither the blue nor grey.
    data = clf.save()
    assert struct.unpack_from("<ii", data, 20) == (zivir.HSV, shift)
    grey = np.full((1, 3), 128, np.uint8)
    picture = zivir.convert(np.concatenate([reds, blues, grey])[None], "hsv", shift)
    expected = clf.classify(picture)
    assert list(expected[0]) == [1, 1, 1, 1, 0, 0]
    for copy in (zivir.Classifier.load(data), pickle.loads(pickle.dumps(clf))):
        assert copy.color_space == image.color_space and copy.hue_shift == shift
        np.testing.assert_array_equal(copy.classify(picture), expected)


def test_fit_advice_says_what_to_do():
    assert zivir.fit_advice(1.0, 0.1) == ""
    assert "rectangle" in zivir.fit_advice(0.1, 0.1)
    assert "reject" in zivir.fit_advice(1.0, 0.7)
    # A class taught from most of the picture may take most of it, and so
    # may one whose pixels lie within its floors.
    assert zivir.fit_advice(1.0, 0.7, taught_share=0.5) == ""
    assert zivir.fit_advice(1.0, 0.7, beyond_floors=0.05) == ""
    assert "reject" in zivir.fit_advice(1.0, 0.7, beyond_floors=0.1)


def teach_rectangles(fixture, space, hue_shift=0):
    """A classifier taught one rectangle per class of a fixture, with no
    teaching period or threshold call of its own, and the picture in its
    space."""
    image = fixture.rgba if space == "rgb" else zivir.convert(fixture.rgba, space, hue_shift)
    clf = zivir.Classifier(components="rgb", color_space=getattr(image, "color_space", zivir.RGB))
    for name in fixture.classes:
        x, y, w, h = fixture.teach[name]
        clf.teach(image[y:y + h, x:x + w], clf.add_class(name))
    return clf, image


# colorclass applies the default policy when no rule is given; a classifier
# taught in Python and classified with no threshold call gives its map (it
# took no pixel at all before).
@pytest.mark.parametrize("space", ["rgb", "lab", "hsv"])
def test_taught_and_never_tuned_classifies_as_colorclass_defaults(fixtures, space, tmp_path):
    colorclass = os.environ.get("ZIVIR_COLORCLASS")
    if not colorclass:
        pytest.skip("ZIVIR_COLORCLASS names no colorclass program")
    fixture = fixtures["candies"]
    picture = photo_fixtures.ROOT / json.loads(photo_fixtures.INDEX.read_text())["candies"]["picture"]
    shift = zivir.choose_hue_shift({k: fixture.pixels(fixture.rgba, fixture.teach[n])
                                    for k, n in enumerate(fixture.classes, 1)})
    command = [colorclass, str(picture), "--out", str(tmp_path), "--no-table", "--space", space]
    if space == "hsv":
        command += ["--hue-shift", str(shift)]
    for name in fixture.classes:
        command += ["--teach", ",".join(map(str, fixture.teach[name])) + ":" + name]
    subprocess.run(command, check=True, capture_output=True)
    expected = read_png(tmp_path / "map-ids.png")

    clf, image = teach_rectangles(fixture, space, shift if space == "hsv" else 0)
    ids = clf.classify(image)
    np.testing.assert_array_equal(ids, expected)
    assert photo_fixtures.score(fixture, ids)["recall"] > 0.7
    # set_thresholds_auto() without arguments: the same boxes.
    boxes = {i: clf.threshold(i) for i in clf.classes}
    clf.set_thresholds_auto()
    assert {i: clf.threshold(i) for i in clf.classes} == boxes


def test_default_policy_follows_teaching_until_thresholds_are_given(fixtures):
    fixture = fixtures["candies"]
    clf, image = teach_rectangles(fixture, "lab")
    # Pickled in the middle of a teaching period, the copy keeps what the
    # policy reads: both close their periods with the same boxes.
    assert clf.is_teaching
    copy = pickle.loads(pickle.dumps(clf))
    np.testing.assert_array_equal(copy.classify(image), clf.classify(image))
    assert {i: copy.threshold(i) for i in copy.classes} == {i: clf.threshold(i)
                                                           for i in clf.classes}
    # More teaching: the boxes follow it.
    red = 1
    before = clf.threshold(red)
    x, y, w, h = fixture.teach["green"]
    clf.teach(image[y:y + h, x:x + w], red)
    clf.classify(image)
    assert clf.threshold(red) != before
    # Given thresholds stay what they were given, through further teaching.
    clf.set_threshold(red, [5, 6, 7])
    clf.teach(image[y:y + h, x:x + w], red)
    clf.classify(image)
    assert clf.threshold(red) == [5, 6, 7]
    # A loaded classifier's thresholds are given.
    loaded = zivir.Classifier.load(clf.save())
    loaded.teach(image[y:y + h, x:x + w], red)
    loaded.classify(image)
    assert loaded.threshold(red) == [5, 6, 7]


# The white table taught as a class from one rectangle takes four fifths of
# the picture, all of it of its own colour: no warning. Alone, with a box
# that reaches over the sweets, it takes them too and is warned of.
@pytest.mark.parametrize("space", ["rgb", "lab", "hsv"])
def test_fit_warning_spares_a_right_background_and_catches_a_wide_one(fixtures, space, tmp_path):
    fixture = fixtures["candies"]
    clf, image = teach_rectangles(fixture, space)
    x, y, w, h = fixture.reject[0]
    table = clf.add_class("table")
    clf.teach(image[y:y + h, x:x + w], table)
    pixels = np.asarray(image)

    def advice():
        ids = clf.classify(image)
        share = float((ids == table).mean())
        own = float((ids[y:y + h, x:x + w] == table).mean())
        beyond = clf.share_beyond_floors(table, pixels[ids == table])
        return share, zivir.fit_advice(own, share, w * h / ids.size, beyond)

    right_share, right = advice()
    assert right_share > 0.6 and right == ""
    # Judged by the shares alone, as before, it was warned of.
    assert "reject" in zivir.fit_advice(1.0, right_share, w * h / pixels[..., 0].size)
    for sweet in range(1, table):
        clf.remove_class(sweet)
    clf.set_threshold(table, [255] * 3)
    share, wide = advice()
    assert share > right_share and "reject" in wide

    colorclass = os.environ.get("ZIVIR_COLORCLASS")
    if not colorclass:
        return
    picture = photo_fixtures.ROOT / json.loads(photo_fixtures.INDEX.read_text())["candies"]["picture"]
    command = [colorclass, str(picture), "--out", str(tmp_path), "--space", space,
               "--teach", f"{x},{y},{w},{h}:table"]
    for name in fixture.classes:
        command += ["--teach", ",".join(map(str, fixture.teach[name])) + ":" + name]
    run = subprocess.run(command, check=True, capture_output=True, text=True)
    assert "Warning: class" not in run.stdout
