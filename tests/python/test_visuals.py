"""The map over the picture (overlay), the picture beside its map with a
legend (compare) and the automatic display colours."""

import numpy as np
import pytest

import zivir


def scene():
    """A 24 x 32 picture: grey, a red square (class 1) and a blue bar
    (class 2), with the map that says so."""
    picture = np.full((24, 32, 3), 120, np.uint8)
    ids = np.zeros((24, 32), np.uint8)
    picture[4:12, 4:12] = (230, 25, 75)  # the first automatic candidate
    ids[4:12, 4:12] = 1
    picture[16:20, 8:28] = (0, 130, 200)
    ids[16:20, 8:28] = 2
    return picture, ids


def distance(a, b):
    return float(np.linalg.norm(np.subtract(a, b, dtype=float)))


def test_automatic_colors_differ_from_each_other_and_from_the_class():
    picture, ids = scene()
    colors = zivir.display_colors(picture, ids)
    assert sorted(colors) == [1, 2]
    assert distance(colors[1], colors[2]) > 100
    for i in colors:
        own = picture[ids == i].mean(axis=0)
        assert distance(colors[i], own) > 100, (i, colors[i], own)


def test_given_colors_are_kept_and_the_others_avoid_them():
    picture, ids = scene()
    colors = zivir.display_colors(picture, ids, {1: (255, 255, 0)})
    assert colors[1] == (255, 255, 0)
    assert distance(colors[2], (255, 255, 0)) > 100


def test_overlay_outline_draws_borders_and_keeps_the_inside():
    picture, ids = scene()
    out = zivir.overlay(picture, ids, colors={1: (255, 255, 0), 2: (0, 255, 0)})
    assert out.shape == (24, 32, 3) and out.dtype == np.uint8
    assert tuple(out[4, 6]) == (255, 255, 0)  # the square's top border
    assert tuple(out[8, 8]) == tuple(picture[8, 8])  # its inside
    assert tuple(out[0, 0]) == tuple(picture[0, 0])  # unclassified
    assert tuple(out[16, 20]) == (0, 255, 0)


def test_overlay_fill_blends_with_alpha_and_takes_rgba():
    picture, ids = scene()
    rgba = np.dstack([picture, np.full(ids.shape, 255, np.uint8)])
    out = zivir.overlay(rgba, ids, colors={1: (0, 0, 0), 2: (0, 0, 0)}, mode="fill", alpha=0.25)
    assert out.shape == (24, 32, 3)
    assert tuple(out[8, 8]) == tuple(np.round(np.array(picture[8, 8]) * 0.75).astype(np.uint8))
    assert tuple(out[0, 0]) == (120, 120, 120)


def test_first_overlay_without_colors_is_visible_on_the_class():
    picture, ids = scene()
    out = zivir.overlay(picture, ids, mode="fill", alpha=1.0)
    assert distance(out[8, 8], picture[8, 8]) > 100
    assert distance(out[18, 20], picture[18, 20]) > 100


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda p, i: zivir.overlay(p, i, mode="dots"), "mode must be"),
        (lambda p, i: zivir.overlay(p, i, alpha=1.5), "alpha must be"),
        (lambda p, i: zivir.overlay(p, i[:-1]), "ids must be"),
        (lambda p, i: zivir.overlay(p.astype(np.float32), i), "picture must be"),
        (lambda p, i: zivir.compare(p[..., 0], i), "picture must be"),
    ],
)
def test_bad_arguments_are_refused(call, message):
    picture, ids = scene()
    with pytest.raises(ValueError, match=message):
        call(picture, ids)


def test_compare_shows_picture_map_and_a_legend_with_names():
    picture, ids = scene()
    named = zivir.compare(picture, ids, names={1: "red square", 2: "blue bar"})
    assert named.dtype == np.uint8 and named.ndim == 3 and named.shape[2] == 3
    assert named.shape[1] == 2 * 32 + 8 and named.shape[0] > 24
    assert (named[:24, :32] == picture).all()
    colors = zivir.display_colors(picture, ids)
    assert tuple(named[8, 32 + 8 + 8]) == colors[1]  # the map's square
    legend = named[24:]
    assert (legend != 255).any(axis=2).sum() > 100  # swatches and text
    renamed = zivir.compare(picture, ids, names={1: "x", 2: "y"})
    assert renamed.shape == named.shape
    # Only the text differs: the names are drawn in the legend.
    assert (renamed[:24] == named[:24]).all() and (renamed[24:] != named[24:]).any()
