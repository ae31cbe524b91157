"""zivir.workbench: its API against the Python API and colorclass, the
pictures it opens, its refusals, its command line, and the page in a real
browser (headless Chromium through Selenium)."""

import base64
import concurrent.futures
import io
import json
import os
import re
import shlex
import socket
import struct
import subprocess
import sys
import threading
import time
import tracemalloc
import zlib

import numpy as np
import pytest

import zivir
from zivir import read_picture
from zivir.workbench import decode
from zivir.workbench.picture import write_png

import pngfiles
from workbench_support import (
    Page,
    call,
    classify,
    colorclass_path,
    import_or_missing,
    map_of,
    missing,
    painted,
    points_with_id,
    reference,
    rects_in_labels,
    run_colorclass,
    run_command,
    serving,
    start_chromium,
)

RECT = 12  # side of the teaching rectangles


# --- fixtures ---------------------------------------------------------------------


@pytest.fixture(scope="session")
def scene_files(tmp_path_factory):
    """colorclass's built-in scene and its labels as PNG files."""
    if not colorclass_path():
        pytest.skip("ZIVIR_COLORCLASS names no colorclass program")
    out = tmp_path_factory.mktemp("workbench-scene")
    subprocess.run([colorclass_path(), "--out", str(out), "--no-table", "--repeat", "1"],
                   check=True, capture_output=True)
    return out / "scene.png", out / "scene-labels.png"


@pytest.fixture(scope="session")
def scene(scene_files):
    return decode(scene_files[0].read_bytes(), str(scene_files[0]))


@pytest.fixture(scope="session")
def spots(scene_files):
    """Per class of the scene's labels, rectangles (x, y, w, h) wholly in it."""
    found = rects_in_labels(read_picture(scene_files[1]), RECT, 4)
    return [[(x, y, RECT, RECT) for x, y in found[key]] for key in sorted(found)]


@pytest.fixture(scope="module")
def server(scene):
    with serving(scene) as url:
        yield url


def body_of(rects, **settings):
    items = []
    for x, y, w, h, name in rects:
        item = {"x": x, "y": y, "w": w, "h": h}
        if name is not None:
            item["class"] = name
        items.append(item)
    return {"rectangles": items, **settings}


def colorclass_names(rects):
    """Names as colorclass gives them: an unnamed rectangle is rect-N."""
    return [(x, y, w, h, name or f"rect-{i}") for i, (x, y, w, h, name) in enumerate(rects, 1)]


# --- the API against the Python API and colorclass ------------------------------------

# Rectangles from the label spots: (class of the labels, spot, name).
RECT_CASES = [
    ("one class", [(0, 0, "a")], 3.0, 4.0),
    ("same name, one class", [(1, 0, "red"), (2, 0, "green"), (1, 1, "red"), (1, 2, "red")], 3.0, 4.0),
    ("unnamed rectangles", [(0, 0, None), (3, 0, "blue"), (4, 0, None)], 3.0, 4.0),
    ("every class, tight", [(k, j, f"c{k}") for k in range(5) for j in range(2)], 1.5, 2.0),
    ("every class, loose", [(k, j, f"c{k}") for j in range(2) for k in range(5)], 7.25, 0.0),
    ("high floor", [(2, 0, "g"), (4, 1, "y")], 0.5, 40.0),
]


def _rects(spots, picks):
    return [(*spots[k][j], name) for k, j, name in picks]


def _check_against_python_and_colorclass(answer, image, rects, sigma, minimum, out, **qc):
    """The answer's map and figures are the Python API's (qc: space, reject
    rectangles, share and policy as reference takes them), and its command
    gives colorclass the same pixels per class."""
    clf, ids, expected = reference(image, colorclass_names(rects), sigma, minimum, **qc)
    np.testing.assert_array_equal(map_of(answer), expected)
    counts = np.bincount(expected.ravel(), minlength=256)
    assert [(c["id"], c["name"]) for c in answer["classes"]] == [(i, n) for n, i in ids.items()]
    for row in answer["classes"]:
        assert row["pixels"] == counts[row["id"]]
        assert row["share"] == pytest.approx(counts[row["id"]] / expected.size)
        assert row["taught"] == clf.learned(row["id"]).count
    assert answer["unclassified"] == counts[0]
    found = zivir.objects(expected)
    objects = np.bincount(found["class_id"], minlength=256)
    assert [row["objects"] for row in answer["classes"]] == [objects[i] for i in ids.values()]
    if "boxes" in answer:
        assert answer["objects"] == len(found)
        assert answer["boxes"] == [[int(o[f]) for f in ("class_id", "left", "top", "width",
                                                       "height")] for o in found]
    summary = run_command(answer["command"], out)
    assert summary["classes"] == {c["id"]: (c["name"], c["taught"]) for c in answer["classes"]}
    got = {i: n for i, n in summary["pixels"].items() if n}
    assert got == {i: int(n) for i, n in enumerate(counts) if n}


@pytest.mark.parametrize("what, picks, sigma, minimum", RECT_CASES, ids=[c[0] for c in RECT_CASES])
def test_classify_gives_the_python_apis_and_colorclasss_map(server, scene, spots, tmp_path, what,
                                                           picks, sigma, minimum):
    rects = _rects(spots, picks)
    answer = classify(server, body_of(rects, sigma=sigma, minimum=minimum, objects=True))
    _check_against_python_and_colorclass(answer, scene.pixels, rects, sigma, minimum, tmp_path)


SHAPE_CASES = [
    ("one pixel", lambda s: [(s[1][0][0], s[1][0][1], 1, 1, "dot")]),
    ("overlapping classes", lambda s: [(*s[0][0], "a"), (s[0][0][0] + 6, s[0][0][1] + 6, RECT, RECT, "b")]),
    ("whole picture", lambda s: [(0, 0, 640, 400, "all")]),
    ("edge strips", lambda s: [(0, 0, 640, 1, "top"), (639, 0, 1, 400, "right")]),
]


@pytest.mark.parametrize("what, make", SHAPE_CASES, ids=[c[0] for c in SHAPE_CASES])
def test_classify_any_rectangle_inside_the_picture(server, scene, spots, tmp_path, what, make):
    assert (scene.width, scene.height) == (640, 400)
    rects = make(spots)
    answer = classify(server, body_of(rects))
    _check_against_python_and_colorclass(answer, scene.pixels, rects, None, None, tmp_path,
                                         policy=True)


def _rejects(spots, picks):
    return [spots[k][j] for k, j in picks]


# Colour spaces and thresholds tuned against reject rectangles: (what,
# space, taught picks, reject picks, reject share, sigma).
QC_CASES = [
    ("lab", "lab", [(0, 0, "a"), (2, 1, "b"), (3, 0, "c")], [], None, 3.0),
    ("hsv", "hsv", [(1, 0, "red"), (4, 0, "yellow")], [], None, 2.0),
    ("chroma", "chroma", [(k, 0, f"c{k}") for k in range(5)], [], None, 3.0),
    ("rgb, rejects", "rgb", [(0, 0, "a"), (2, 0, "b")], [(1, 0), (3, 1), (4, 2)], None, 8.0),
    ("lab, rejects", "lab", [(0, 0, "a"), (0, 1, "a"), (2, 0, "b")], [(1, 0), (4, 0)], None, 10.0),
    ("hsv, rejects and share", "hsv", [(1, 0, "r"), (3, 0, "b")], [(2, 0), (2, 1)], 0.1, 12.0),
    ("chroma, rejects, k up to 6", "chroma", [(k, 1, f"c{k}") for k in range(4)], [(4, 0)], None, None),
    ("only other classes", "lab", [(0, 0, "a"), (2, 0, "b")], [(2, 0)], 0.0, 20.0),
]


@pytest.mark.parametrize("what, space, picks, reject, share, sigma", QC_CASES,
                         ids=[c[0] for c in QC_CASES])
def test_spaces_and_rejects_classify_as_the_python_api_and_colorclass(server, scene, spots, tmp_path,
                                                                     what, space, picks, reject,
                                                                     share, sigma):
    rects, boxes = _rects(spots, picks), _rejects(spots, reject)
    body = body_of(rects, space=space, minimum=4.0,
                   reject=[dict(zip("xywh", b)) for b in boxes])
    if sigma is not None:
        body["sigma"] = sigma
    if share is not None:
        body["reject_share"] = share
    answer = classify(server, body)
    assert answer["space"] == space
    assert answer["units"] == ("ΔE*ab" if space == "lab" else "levels")
    # The hover labels the channels as colorclass's tables do.
    described = zivir.space_channels(space)
    assert answer["channels"] == {"names": list(described.names[:3]),
                                  "scale": list(described.scale[:3]),
                                  "offset": list(described.offset[:3])}
    command = answer["command"]
    assert ("--space " + space in command) == (space != "rgb")
    assert ("--auto-thresholds" in command) == bool(boxes)
    assert command.count("--reject ") == len(boxes)
    assert ("--reject-share" in command) == (share is not None)
    if boxes:
        assert all(0.0 <= c["tuning"]["k"] <= (sigma or 6.0) for c in answer["classes"])
        if share is None:
            assert all(c["tuning"]["counter_accepted"] == 0 for c in answer["classes"]
                       if c["tuning"]["k"] > 0)
    else:
        assert all("tuning" not in c for c in answer["classes"])
    _check_against_python_and_colorclass(answer, scene.pixels, rects, sigma, 4.0, tmp_path,
                                          space=space, reject=boxes, share=share)


def test_rejects_keep_the_hard_light_scenes_stains_out_as_colorclass(tmp_path):
    """The counter-example run of docs/color-qc.md, in Lab: the page's
    tuning and colorclass's give the same pixels per class."""
    if not colorclass_path():
        pytest.skip("ZIVIR_COLORCLASS names no colorclass program")
    subprocess.run([colorclass_path(), "--scene", "shadows", "--out", str(tmp_path), "--no-table",
                    "--repeat", "1"], check=True, capture_output=True)
    path = tmp_path / "scene.png"
    picture = decode(path.read_bytes(), str(path))
    rects = [(10, 10, 40, 20, "belt"), (600, 370, 20, 20, "belt"), (80, 80, 60, 40, "green-board"),
             (290, 70, 20, 20, "red-cap"), (185, 210, 12, 10, "blue-part")]
    stains = [(240, 280, 40, 16), (415, 245, 10, 10), (36, 186, 8, 8)]
    body = body_of(rects, sigma=8, space="lab", reject=[dict(zip("xywh", b)) for b in stains])
    with serving(picture) as url:
        tuned = classify(url, body)
        plain = classify(url, {**body, "reject": []})
    _check_against_python_and_colorclass(tuned, picture.pixels, rects, 8.0, 4.0, tmp_path / "a",
                                         space="lab", reject=stains)
    # Tuned, the boxes leave the stains' pixels out; with k = 8 for all they do not.
    for answer, taken in ((tuned, False), (plain, True)):
        ids = map_of(answer)
        assert any((ids[y:y + h, x:x + w] != 0).any() for x, y, w, h in stains) == taken
    assert [c["tuning"]["counter_accepted"] for c in tuned["classes"]] == [0, 0, 0, 0]


def test_default_settings_are_colorclasss(server, scene, spots, tmp_path):
    """Without sigma and minimum the default policy sets the boxes, as
    colorclass does without --sigma and --min-threshold; either asks for the
    sigma rule (the other at colorclass's default)."""
    rects = _rects(spots, [(0, 0, "a"), (2, 1, "b")])
    answer = classify(server, body_of(rects))
    assert answer["thresholds"] == "policy" and "--sigma" not in answer["command"]
    assert all(len(c["policy"]["box"]) == 3 and len(c["policy"]["floor"]) == 3
               for c in answer["classes"])
    _check_against_python_and_colorclass(answer, scene.pixels, rects, None, None, tmp_path,
                                         policy=True)
    for given, sigma, minimum in (({"sigma": 3}, 3.0, 4.0), ({"minimum": 4}, 3.0, 4.0)):
        answer = classify(server, body_of(rects, **given))
        assert answer["thresholds"] == "sigma" and "policy" not in answer["classes"][0]
        assert answer["command"].endswith(f"--sigma {sigma:g} --min-threshold {minimum:g}")
        _check_against_python_and_colorclass(answer, scene.pixels, rects, sigma, minimum,
                                             tmp_path / str(len(given)))


# The default policy in each space, alone and narrowed against reject
# rectangles: (what, space, taught picks, reject picks, reject share).
POLICY_CASES = [
    ("rgb", "rgb", [(0, 0, "a"), (2, 1, "b"), (3, 0, "c")], [], None),
    ("lab, rejects", "lab", [(0, 0, "a"), (0, 1, "a"), (2, 0, "b")], [(1, 0), (4, 0)], None),
    ("hsv", "hsv", [(1, 0, "red"), (3, 0, "blue"), (4, 0, "yellow")], [], None),
    ("hsv, rejects and share", "hsv", [(1, 0, "r"), (3, 0, "b")], [(2, 0), (2, 1)], 0.1),
    ("chroma", "chroma", [(k, 0, f"c{k}") for k in range(5)], [], None),
]


@pytest.mark.parametrize("what, space, picks, reject, share", POLICY_CASES,
                         ids=[c[0] for c in POLICY_CASES])
def test_policy_classifies_as_the_python_api_and_colorclass(server, scene, spots, tmp_path, what,
                                                           space, picks, reject, share):
    rects, boxes = _rects(spots, picks), _rejects(spots, reject)
    body = body_of(rects, space=space, reject=[dict(zip("xywh", b)) for b in boxes])
    if share is not None:
        body["reject_share"] = share
    answer = classify(server, body)
    command = answer["command"]
    assert answer["thresholds"] == "policy" and "--sigma" not in command
    assert ("--auto-thresholds" in command) == bool(boxes)
    # Narrowed per channel: no single k.
    assert all(("tuning" in c) == bool(boxes) and "k" not in c.get("tuning", {})
               for c in answer["classes"])
    _check_against_python_and_colorclass(answer, scene.pixels, rects, None, None, tmp_path,
                                         space=space, reject=boxes, share=share, policy=True)
    if space == "hsv":
        # The hue shift colorclass chooses from the taught colours, said on
        # the line; colorclass left to choose it gives the same map.
        shift = zivir.choose_hue_shift({k: scene.pixels[y:y + h, x:x + w].reshape(-1, 4)
                                        for k, (x, y, w, h, _) in enumerate(rects, 1)})
        assert answer["hue_shift"] == shift != 0 and f"--hue-shift {shift} " in command
        chosen = run_command(command.replace(f"--hue-shift {shift} ", ""), tmp_path / "chosen")
        assert chosen == run_command(command, tmp_path / "said")
    else:
        assert answer["hue_shift"] == 0 and "--hue-shift" not in command


def _colorclass_warnings(command, out):
    words = shlex.split(command)
    run = subprocess.run([colorclass_path(), *words[1:], "--out", str(out), "--repeat", "1"],
                         check=True, capture_output=True, text=True)
    return [line for line in run.stdout.splitlines() if line.startswith("Warning: class")]


# A box that keeps almost none of its taught pixels (a rule far too tight),
# and one that takes most of the picture (taught from the belt, the boxes
# wide): the page says what colorclass says.
FIT_CASES = [
    ("too narrow", [(0, 0, "a"), (2, 0, "b")], {"sigma": 0.05, "minimum": 0}, {"a", "b"}),
    ("too wide", [(0, 0, "belt")], {"sigma": 40, "minimum": 200}, {"belt"}),
    ("fits", [(0, 0, "a"), (1, 0, "b")], {}, set()),
]


@pytest.mark.parametrize("what, picks, settings, warned", FIT_CASES, ids=[c[0] for c in FIT_CASES])
def test_fit_warnings_are_colorclasss(server, spots, tmp_path, what, picks, settings, warned):
    if not colorclass_path():
        pytest.skip("ZIVIR_COLORCLASS names no colorclass program")
    answer = classify(server, body_of(_rects(spots, picks), **settings))
    assert {c["name"] for c in answer["classes"] if "fit" in c} == warned
    assert answer["warnings"] == _colorclass_warnings(answer["command"], tmp_path)
    for row in answer["classes"]:
        if "fit" in row:
            line = next(w for w in answer["warnings"] if f"({row['name']})" in w)
            assert line.endswith(": " + row["fit"])


def test_no_rectangles_leave_every_pixel_unclassified(server, scene):
    answer = classify(server, {"rectangles": []})
    assert answer["classes"] == [] and answer["unclassified"] == scene.width * scene.height
    assert not map_of(answer).any()


def test_map_can_be_left_out(server, spots):
    body = body_of(_rects(spots, [(0, 0, "a")]))
    full, bare = classify(server, body), classify(server, {**body, "map": False})
    assert "map_png" not in bare
    assert bare["classes"] == full["classes"] and bare["unclassified"] == full["unclassified"]


def test_saved_classifier_loads_in_python_and_in_colorclass(server, scene, scene_files, spots, tmp_path):
    body = body_of(_rects(spots, [(k, 0, f"c{k}") for k in range(5)]), sigma=2.5, minimum=3.0)
    answer = classify(server, body)
    status, stream, headers = call(server, "POST", "/api/save", body)
    assert status == 200 and headers["Content-Type"] == "application/octet-stream"
    clf = zivir.Classifier.load(stream)
    np.testing.assert_array_equal(clf.classify(scene.pixels), map_of(answer))
    (tmp_path / "clf.bin").write_bytes(stream)
    summary = run_colorclass([str(scene_files[0]), "--load", str(tmp_path / "clf.bin")], tmp_path)
    assert {i: n for i, n in summary["pixels"].items() if n} == \
        {**{c["id"]: c["pixels"] for c in answer["classes"] if c["pixels"]},
         **({0: answer["unclassified"]} if answer["unclassified"] else {})}


LOAD_CASES = [
    ("rgb, saved thresholds", ["--components", "rgb"], {}),
    ("rgb, new k", ["--components", "rgb"], {"sigma": 1.75}),
    ("rgb, new minimum", ["--components", "rgb"], {"minimum": 12.0}),
    ("rgba, alpha by the rule", ["--components", "rgba"], {}),
    ("6-bit gb", ["--components", "gb", "--bits", "6"], {}),
    ("rgba above 6 bits: no table", ["--components", "rgba", "--sigma", "2"], {"sigma": 4.0}),
]


@pytest.mark.parametrize("what, options, rule", LOAD_CASES, ids=[c[0] for c in LOAD_CASES])
def test_loaded_classifier_classifies_as_colorclass_load(server, scene, scene_files, spots, tmp_path,
                                                         what, options, rule):
    teach = [w for k in range(5) for w in ("--teach", "%d,%d,%d,%d:c%d" % (*spots[k][1], k))]
    saved = tmp_path / "saved.bin"
    run_colorclass([str(scene_files[0]), *teach, *options, "--save", str(saved)], tmp_path / "a")
    answer = classify(server, {"classifier": base64.b64encode(saved.read_bytes()).decode(),
                               "classifier_file": str(saved), **rule})
    # The names saved by colorclass.
    assert [c["name"] for c in answer["classes"]] == [f"c{k}" for k in range(5)]
    assert f"--load {saved}" in answer["command"]
    summary = run_command(answer["command"], tmp_path / "b")
    assert {i: n for i, n in summary["pixels"].items() if n} == \
        {**{c["id"]: c["pixels"] for c in answer["classes"] if c["pixels"]},
         **({0: answer["unclassified"]} if answer["unclassified"] else {})}
    assert sum(c["pixels"] for c in answer["classes"]) > 0


@pytest.mark.parametrize("space, rule", [("lab", {}), ("hsv", {"sigma": 2.0}), ("chroma", {"space": "chroma"})],
                         ids=["lab, saved thresholds", "hsv, new k", "chroma, space named"])
def test_saved_classifier_brings_its_space(server, scene, scene_files, spots, tmp_path, space, rule):
    rects = _rects(spots, [(0, 0, "a"), (1, 0, "b"), (3, 1, "c")])
    body = body_of(rects, space=space, sigma=4.0, reject=[dict(zip("xywh", spots[2][0]))])
    status, stream, _ = call(server, "POST", "/api/save", body)
    assert status == 200
    saved = zivir.Classifier.load(stream)
    assert zivir.space_channels(saved.color_space).space == space
    taught = classify(server, body)
    # HSV's chosen hue shift is the file's own field.
    assert saved.hue_shift == taught["hue_shift"] and (space != "hsv") == (saved.hue_shift == 0)
    assert struct.unpack_from("<ii", stream, 20) == ({"lab": 2, "hsv": 3, "chroma": 4}[space],
                                                     saved.hue_shift)
    (tmp_path / "clf.bin").write_bytes(stream)
    answer = classify(server, {"classifier": base64.b64encode(stream).decode(),
                               "classifier_file": str(tmp_path / "clf.bin"), **rule})
    assert answer["space"] == space and "--space" not in answer["command"]
    if not rule.get("sigma"):
        # The tuned thresholds travel in the stream.
        assert [c["pixels"] for c in answer["classes"]] == [c["pixels"] for c in taught["classes"]]
        assert [c["threshold"] for c in answer["classes"]] == [c["threshold"] for c in taught["classes"]]
    summary = run_command(answer["command"], tmp_path / "out")
    assert {i: n for i, n in summary["pixels"].items() if n} == \
        {**{c["id"]: c["pixels"] for c in answer["classes"] if c["pixels"]},
         **({0: answer["unclassified"]} if answer["unclassified"] else {})}


def test_saved_names_and_colours_come_back(server, spots, tmp_path):
    rects = _rects(spots, [(0, 0, "wood"), (1, 0, "saucer"), (0, 1, "wood")])
    colors = {"wood": "#123456", "saucer": "#abcdef", "not-taught": "#000000"}
    status, data, _ = call(server, "POST", "/api/save", body_of(rects, colors=colors))
    assert status == 200
    saved = zivir.Classifier.load(data)
    assert saved.names == {1: "wood", 2: "saucer"}
    assert saved.colors == {1: (0x12, 0x34, 0x56), 2: (0xab, 0xcd, 0xef)}
    (tmp_path / "clf.bin").write_bytes(data)
    answer = classify(server, {"classifier": base64.b64encode(data).decode(),
                               "classifier_file": str(tmp_path / "clf.bin")})
    assert [(c["name"], c["color"]) for c in answer["classes"]] == \
        [("wood", "#123456"), ("saucer", "#abcdef")]
    # colorclass shows the page's names too.
    summary = run_command(answer["command"], tmp_path / "out")
    assert [name for name, _ in summary["classes"].values()] == ["wood", "saucer"]
    # A bare stream loads as before: class-ID, and the page picks the colours.
    bare = classify(server, {"classifier": base64.b64encode(saved.save(stream=True)).decode()})
    assert [(c["name"], "color" in c) for c in bare["classes"]] == \
        [("class-1", False), ("class-2", False)]


@pytest.mark.parametrize("colors, text", [
    ([], "colors must be an object"),
    ({"a": "red"}, "is no colour '#rrggbb'"),
    ({"a": "#12345g"}, "is no colour"),
    ({"": "#123456"}, "is no class name"),
    ({"a\n": "#123456"}, "is no class name"),
    ({f"c{i}": "#123456" for i in range(256)}, "at most 255"),
])
def test_colors_are_checked(server, spots, colors, text):
    status, answer, _ = call(server, "POST", "/api/classify",
                             body_of(_rects(spots, [(0, 0, "a")]), colors=colors))
    assert status == 400 and text in answer["error"], answer


def _distance_maps(url, body, size):
    status, data, headers = call(url, "POST", "/api/distance", body)
    assert status == 200 and headers["Content-Type"] == "application/octet-stream", data
    width, height = size
    n = width * height
    assert len(data) == 8 * n
    distance = np.frombuffer(data, "<f4", n).reshape(height, width)
    nearest = np.frombuffer(data, np.uint8, n, 4 * n).reshape(height, width)
    channels = np.frombuffer(data, np.uint8, 3 * n, 5 * n).reshape(height, width, 3)
    return headers["X-Space"], distance, nearest, channels


@pytest.mark.parametrize("space, reject", [("rgb", False), ("lab", False), ("lab", True),
                                           ("hsv", True), ("chroma", False)],
                         ids=["rgb", "lab", "lab, rejects", "hsv, rejects", "chroma"])
def test_distances_are_the_python_apis(server, scene, spots, space, reject):
    rects = _rects(spots, [(0, 0, "a"), (2, 0, "b"), (4, 1, "c")])
    boxes = _rejects(spots, [(1, 0), (3, 0)]) if reject else []
    body = body_of(rects, space=space, sigma=5.0, reject=[dict(zip("xywh", b)) for b in boxes])
    got_space, distance, nearest, channels = _distance_maps(server, body, (scene.width, scene.height))
    assert got_space == space
    clf, _, ids = reference(scene.pixels, rects, 5.0, 4.0, space=space, reject=boxes)
    working = scene.pixels if space == "rgb" else zivir.convert(scene.pixels, space, clf.hue_shift)
    maps = clf.compile_distance().measure(working)
    np.testing.assert_array_equal(distance, maps.distance)
    np.testing.assert_array_equal(nearest, maps.nearest)
    np.testing.assert_array_equal(channels, np.asarray(working)[:, :, :3])
    # Classified pixels: to their own class; the rest to the nearest mean.
    assert (nearest[ids != 0] == ids[ids != 0]).all() and (nearest != 0).all()
    mean = np.array(clf.learned(2).mean)
    y, x = np.argwhere(ids == 2)[0]
    value = working[y, x, :3].astype(np.float64) - mean
    if space == "lab":
        value[0] *= 100 / 255  # L* in ΔE*ab
    assert distance[y, x] == pytest.approx(np.sqrt((value ** 2).sum()), rel=1e-4)


def test_distances_without_classes_are_nan(server, scene):
    _, distance, nearest, channels = _distance_maps(server, {"space": "lab"}, (scene.width, scene.height))
    assert np.isnan(distance).all() and not nearest.any()
    np.testing.assert_array_equal(channels, np.asarray(zivir.convert(scene.pixels, "lab"))[:, :, :3])


# --- refusals --------------------------------------------------------------------------

TOO_MANY = [{"x": i % 600, "y": i // 600, "w": 1, "h": 1, "class": f"c{i}"} for i in range(256)]
ONE = [{"x": 1, "y": 1, "w": 2, "h": 2, "class": "a"}]
REJECT = [{"x": 20, "y": 20, "w": 3, "h": 3}]


def _saved_lab_classifier():
    clf = zivir.Classifier(components="rgb", color_space="lab")
    clf.teach_pixels(np.array([[120, 128, 128], [130, 120, 140]], np.uint8), clf.add_class())
    clf.set_thresholds_from_sigma(3.0, 4.0)
    return base64.b64encode(clf.save()).decode()


LAB_STREAM = _saved_lab_classifier()

BAD_REQUESTS = [
    # what, method, path, body, headers, status, text
    ("bad JSON", "POST", "/api/classify", b'{"rectangles": [', None, 400, "bad JSON"),
    ("NaN", "POST", "/api/classify", b'{"sigma": NaN}', None, 400, "NaN"),
    ("not UTF-8", "POST", "/api/classify", b'{"\xff": 1}', None, 400, "bad JSON"),
    ("not an object", "POST", "/api/classify", [], None, 400, "JSON object"),
    ("deep nesting", "POST", "/api/classify", b"[" * 100000 + b"]" * 100000, None, 400, "bad JSON"),
    ("unknown field", "POST", "/api/classify", {"rectangles": [], "colour": 1}, None, 400,
     "unknown field 'colour'"),
    ("unknown rectangle field", "POST", "/api/classify",
     {"rectangles": [{"x": 1, "y": 1, "w": 2, "h": 2, "klass": "a"}]}, None, 400, "unknown field 'klass'"),
    ("rectangle past the right", "POST", "/api/classify",
     {"rectangles": [{"x": 630, "y": 1, "w": 11, "h": 2, "class": "a"}]}, None, 400, "outside the 640x400"),
    ("rectangle past the bottom", "POST", "/api/classify",
     {"rectangles": [{"x": 0, "y": 399, "w": 1, "h": 2}]}, None, 400, "outside"),
    ("negative x", "POST", "/api/classify",
     {"rectangles": [{"x": -1, "y": 1, "w": 2, "h": 2}]}, None, 400, "outside"),
    ("empty rectangle", "POST", "/api/classify",
     {"rectangles": [{"x": 1, "y": 1, "w": 0, "h": 2}]}, None, 400, "at least 1"),
    ("missing h", "POST", "/api/classify", {"rectangles": [{"x": 1, "y": 1, "w": 2}]}, None, 400,
     "missing 'h'"),
    ("x as text", "POST", "/api/classify", {"rectangles": [{"x": "1", "y": 1, "w": 2, "h": 2}]}, None,
     400, "integer"),
    ("x as fraction", "POST", "/api/classify", {"rectangles": [{"x": 1.5, "y": 1, "w": 2, "h": 2}]},
     None, 400, "integer"),
    ("x as true", "POST", "/api/classify", {"rectangles": [{"x": True, "y": 1, "w": 2, "h": 2}]},
     None, 400, "integer"),
    ("rectangles not a list", "POST", "/api/classify", {"rectangles": {}}, None, 400, "list"),
    ("name with a space", "POST", "/api/classify",
     {"rectangles": [{"x": 1, "y": 1, "w": 2, "h": 2, "class": "a b"}]}, None, 400, "class name"),
    ("name too long", "POST", "/api/classify",
     {"rectangles": [{"x": 1, "y": 1, "w": 2, "h": 2, "class": "a" * 41}]}, None, 400, "class name"),
    ("256 classes", "POST", "/api/classify", {"rectangles": TOO_MANY}, None, 400, "more than 255"),
    ("sigma 0", "POST", "/api/classify", {"sigma": 0}, None, 400, "greater than 0"),
    ("sigma above 100", "POST", "/api/classify", {"sigma": 100.5}, None, 400, "at most 100"),
    ("sigma as text", "POST", "/api/classify", {"sigma": "3"}, None, 400, "number"),
    ("negative minimum", "POST", "/api/classify", {"minimum": -1}, None, 400, "at least 0"),
    ("minimum above 255", "POST", "/api/classify", {"minimum": 256}, None, 400, "at most 255"),
    ("classifier and rectangles", "POST", "/api/classify",
     {"classifier": "AAAA", "rectangles": [{"x": 1, "y": 1, "w": 2, "h": 2}]}, None, 400, "not both"),
    ("classifier not base64", "POST", "/api/classify", {"classifier": "!!"}, None, 400, "base64"),
    ("classifier damaged", "POST", "/api/classify", {"classifier": base64.b64encode(b"x" * 64).decode()},
     None, 400, "not a saved classifier"),
    ("stale picture", "POST", "/api/classify", {"picture": 99}, None, 409, "changed"),
    ("unknown space", "POST", "/api/classify", {"rectangles": ONE, "space": "xyz"}, None, 400,
     "space must be one of rgb, lab, hsv, chroma, not 'xyz'"),
    ("space in capitals", "POST", "/api/classify", {"space": "LAB"}, None, 400, "space must be one of"),
    ("space as a number", "POST", "/api/classify", {"space": 2}, None, 400, "space must be one of"),
    ("space as a list", "POST", "/api/classify", {"space": ["lab"]}, None, 400, "space must be one of"),
    ("loaded classifier of another space", "POST", "/api/classify",
     {"classifier": LAB_STREAM, "space": "hsv"}, None, 400, "classifies in the lab space"),
    ("reject not a list", "POST", "/api/classify", {"rectangles": ONE, "reject": {"x": 1}}, None,
     400, "reject must be a list"),
    ("reject with a class", "POST", "/api/classify",
     {"rectangles": ONE, "reject": [{**REJECT[0], "class": "a"}]}, None, 400,
     "reject rectangle 1: unknown field 'class'"),
    ("reject outside", "POST", "/api/classify",
     {"rectangles": ONE, "reject": [{"x": 600, "y": 390, "w": 41, "h": 5}]}, None, 400,
     "reject rectangle 1 (600,390,41,5) reaches outside the 640x400"),
    ("reject empty", "POST", "/api/classify", {"reject": [{"x": 1, "y": 1, "w": 2, "h": 0}]}, None,
     400, "at least 1"),
    ("reject missing y", "POST", "/api/classify", {"reject": [{"x": 1, "w": 2, "h": 2}]}, None, 400,
     "missing 'y'"),
    ("reject w as text", "POST", "/api/classify", {"reject": [{**REJECT[0], "w": "3"}]}, None, 400,
     "w must be an integer"),
    ("too many rejects", "POST", "/api/classify", {"reject": REJECT * 4097}, None, 400,
     "at most 4096 reject"),
    ("reject share above 1", "POST", "/api/classify",
     {"rectangles": ONE, "reject": REJECT, "reject_share": 1.5}, None, 400, "at most 1"),
    ("negative reject share", "POST", "/api/classify",
     {"rectangles": ONE, "reject": REJECT, "reject_share": -0.1}, None, 400, "at least 0"),
    ("reject share as text", "POST", "/api/classify",
     {"rectangles": ONE, "reject": REJECT, "reject_share": "0.1"}, None, 400, "number"),
    ("reject share without rejects", "POST", "/api/classify", {"rectangles": ONE, "reject_share": 0.1},
     None, 400, "reject_share acts through reject rectangles"),
    ("rejects with a loaded classifier", "POST", "/api/classify",
     {"classifier": LAB_STREAM, "reject": REJECT}, None, 400, "not with a saved classifier"),
    ("objects not a flag", "POST", "/api/classify", {"rectangles": ONE, "objects": "yes"}, None,
     400, "objects must be true or false"),
    ("distance, unknown field", "POST", "/api/distance", {"rectangles": ONE, "colour": 1}, None, 400,
     "unknown field 'colour'"),
    ("distance, unknown space", "POST", "/api/distance", {"space": "xyz"}, None, 400, "space must be"),
    ("distance as GET", "GET", "/api/distance", None, None, 405, "POST is"),
    ("distance tile outside", "POST", "/api/distance", {"tile": {"x": 630, "y": 0, "w": 11, "h": 1}},
     None, 400, "tile (630,0,11,1) reaches outside"),
    ("tile on classify", "POST", "/api/classify", {"rectangles": ONE, "tile": REJECT[0]}, None, 400,
     "tile picks the pixels /api/distance answers for; /api/classify answers for the whole "
     "picture: drop it"),
    ("tile on save", "POST", "/api/save", {"rectangles": ONE, "tile": REJECT[0]}, None, 400,
     "/api/save answers for the whole picture"),
    ("distance tile with a class", "POST", "/api/distance",
     {"tile": {"x": 1, "y": 1, "w": 1, "h": 1, "class": "a"}}, None, 400, "tile: unknown field"),
    ("form post", "POST", "/api/classify", b"rectangles=1", {"Content-Type": "text/plain"}, 415,
     "application/json"),
    ("body over 1 MiB", "POST", "/api/classify", b" " * ((1 << 20) + 1), None, 413, "at most 1048576"),
    ("claimed 10 GiB", "POST", "/api/classify", b"{}", {"Content-Length": str(10 << 30)}, 413, "at most"),
    ("bad Content-Length", "POST", "/api/classify", b"{}", {"Content-Length": "x"}, 400, "Content-Length"),
    ("signed Content-Length", "POST", "/api/classify", b"{}", {"Content-Length": "+2"}, 400,
     "Content-Length"),
    ("Content-Length with _", "POST", "/api/classify", b"{}", {"Content-Length": "0_2"}, 400,
     "Content-Length"),
    ("GET with a body", "GET", "/api/state", b"{}", {"Content-Length": "2"}, 400, "no body"),
    ("save without classes", "POST", "/api/save", {"rectangles": []}, None, 400, "no classes"),
    ("picture not a picture", "POST", "/api/picture", b"hello", {"X-File-Name": "a/b.png"}, 400,
     "'b.png' is not a PNG file, nor a JPEG or TIFF file"),
    ("picture over 64 MiB", "POST", "/api/picture", bytes((64 << 20) + 1), None, 413, "at most"),
    ("picture too large", "POST", "/api/picture",
     b"\x89PNG\r\n\x1a\n" + pngfiles.chunk(b"IHDR", struct.pack(">IIBBBBB", 20000, 10000, 8, 2, 0, 0, 0))
     + pngfiles.chunk(b"IDAT", zlib.compress(b"")) + pngfiles.chunk(b"IEND", b""), None, 400,
     "20000x10000 pixels; pictures are read up to"),
    ("unknown path", "GET", "/api/nothing", None, None, 404, "no such page"),
    ("server source", "GET", "/server.py", None, None, 404, "no such page"),
    ("up and out", "GET", "/../../../../etc/passwd", None, None, 404, "no such page"),
    ("up from static", "GET", "/static/../server.py", None, None, 404, "no such page"),
    ("encoded dots", "GET", "/%2e%2e/%2e%2e/etc/passwd", None, None, 404, "no such page"),
    ("past a file", "GET", "/workbench.js/../teach.py", None, None, 404, "no such page"),
    ("absolute file", "GET", "//etc/passwd", None, None, 404, "no such page"),
    ("a picture by name", "GET", "/picture.png/../../scene.png", None, None, 404, "no such page"),
    ("POST to a page", "POST", "/", {}, None, 405, "GET, HEAD is"),
    ("classify as GET", "GET", "/api/classify", None, None, 405, "POST is"),
    ("save as HEAD", "HEAD", "/api/save", None, None, 405, None),
    ("PUT", "PUT", "/api/classify", {}, None, 405, "PUT"),
    ("DELETE", "DELETE", "/", None, None, 405, "DELETE"),
    ("foreign Host", "GET", "/api/state", None, {"Host": "evil.example:80"}, 403, "Host"),
    ("foreign Origin", "POST", "/api/classify", {}, {"Origin": "http://evil.example"}, 403,
     "evil.example"),
]


@pytest.mark.parametrize("what, method, path, body, headers, status, text", BAD_REQUESTS,
                         ids=[b[0] for b in BAD_REQUESTS])
def test_bad_requests_get_a_4xx_with_a_message(server, what, method, path, body, headers, status, text):
    got, answer, response_headers = call(server, method, path, body, headers)
    assert got == status, answer
    assert response_headers["Content-Type"].startswith("application/json")
    if status == 405:
        assert response_headers["Allow"] in ("POST", "GET, HEAD")
    if method != "HEAD":
        assert answer["status"] == status and text in answer["error"], answer["error"]
    assert call(server, "GET", "/api/state")[0] == 200


RAW_REQUESTS = [
    ("no request line", b"\r\n\r\n", None),
    ("garbage", b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03" + bytes(64), 400),
    ("bad version", b"GET / HTTP/9.9\r\nHost: x\r\n\r\n", 505),
    ("line too long", b"GET /" + b"a" * 70000 + b" HTTP/1.1\r\n\r\n", 414),
    ("POST without length", b"POST /api/classify HTTP/1.1\r\nHost: HOST\r\n"
                            b"Content-Type: application/json\r\n\r\n", 411),
    ("chunked", b"POST /api/classify HTTP/1.1\r\nHost: HOST\r\nContent-Type: application/json\r\n"
                b"Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 411),
    ("body cut short", b"POST /api/classify HTTP/1.1\r\nHost: HOST\r\n"
                       b"Content-Type: application/json\r\nContent-Length: 10\r\n\r\n{}", 400),
    ("no Host", b"GET /api/state HTTP/1.1\r\n\r\n", 400),
    ("two Hosts", b"GET /api/state HTTP/1.1\r\nHost: HOST\r\nHost: evil.example\r\n\r\n", 400),
    ("the same Host twice", b"GET /api/state HTTP/1.1\r\nHost: HOST\r\nHost: HOST\r\n\r\n", 400),
    ("two lengths", b"POST /api/classify HTTP/1.1\r\nHost: HOST\r\nContent-Type: application/json\r\n"
                    b"Content-Length: 2\r\nContent-Length: 12\r\n\r\n{}", 400),
    ("other encoding", b"POST /api/classify HTTP/1.1\r\nHost: HOST\r\nContent-Type: application/json\r\n"
                       b"Content-Length: 2\r\nTransfer-Encoding: gzip\r\n\r\n{}", 411),
    ("GET with a body", b"GET /api/state HTTP/1.1\r\nHost: HOST\r\nContent-Length: 18\r\n\r\n"
                        b"GET /x HTTP/1.1\r\n\r\n", 400),
]


@pytest.mark.parametrize("what, data, status", RAW_REQUESTS, ids=[r[0] for r in RAW_REQUESTS])
def test_malformed_http_is_refused_and_the_server_keeps_serving(server, what, data, status):
    host, port = server.split("//")[1].rstrip("/").split(":")
    with socket.create_connection((host, int(port)), timeout=10) as s:
        s.sendall(data.replace(b"HOST", f"{host}:{port}".encode()))
        s.shutdown(socket.SHUT_WR)
        reply = b""
        while chunk := s.recv(65536):
            reply += chunk
    if status is None:
        assert reply == b""
    else:
        assert reply.startswith(b"HTTP/1.") and int(reply.split()[1]) == status, reply[:200]
    assert call(server, "GET", "/api/state")[0] == 200


def test_rectangles_are_bounded_by_their_area_not_their_count(server, scene):
    whole = {"x": 0, "y": 0, "w": 640, "h": 400}
    body = {"rectangles": [{**whole, "class": "a"}], "reject": [whole] * 4096}
    assert len(json.dumps(body)) > 150_000
    status, answer, _ = call(server, "POST", "/api/classify", body)
    assert status == 413 and f"cover {4097 * 640 * 400} pixels" in answer["error"], answer
    # As many small ones, within the bound, are taken: the map is the Python API's.
    rects = [(300, 200, 20, 20, "a")]
    boxes = [(x, y, 5, 4) for x in range(0, 640, 10) for y in range(0, 400, 6)][:4096]
    assert len(boxes) == 4096
    answer = classify(server, body_of(rects, sigma=8, reject=[dict(zip("xywh", b)) for b in boxes]))
    _, _, expected = reference(scene.pixels, rects, 8.0, 4.0, reject=boxes)
    np.testing.assert_array_equal(map_of(answer), expected)


def test_gathered_pixels_are_copied_once(scene):
    from zivir.workbench import teach

    boxes = [teach.Rectangle(x, y, 40, 40, None) for x in range(0, 600, 8) for y in range(0, 360, 8)]
    gathered = 4 * sum(b.area for b in boxes)
    tracemalloc.start()
    try:
        pixels = teach._pixels_of(scene.pixels, boxes)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert peak < 1.2 * gathered
    np.testing.assert_array_equal(pixels[1600:3200].reshape(40, 40, 4), scene.pixels[8:48, 0:40])


class _Refusing(zivir.Classifier):
    """A classifier whose library refuses one step, as it does when a limit
    is reached."""

    refuse = ((), None)  # the steps refused, the error

    def _step(self, name, call, *args, **kwargs):
        if name in self.refuse[0]:
            raise self.refuse[1]
        return call(*args, **kwargs)


for _name in ("teach", "tune_thresholds", "set_thresholds_from_sigma", "set_thresholds_auto",
              "compile", "classify", "compile_distance", "save"):
    setattr(_Refusing, _name, lambda self, *a, _n=_name, **k: self._step(
        _n, getattr(zivir.Classifier, _n), self, *a, **k))


LIBRARY_REFUSALS = [
    # steps, endpoint, settings (reject rectangles, rule), the refusal, words of the answer
    ("teach", "/api/classify", {}, zivir.Error("Color ID would exceed 4294967295 taught pixels"),
     "cannot teach the rectangles: Color ID would exceed"),
    ("tune_thresholds", "/api/classify", {"reject": REJECT, "sigma": 3},
     ValueError("too many pixels in one call: 600000000"),
     "cannot tune the thresholds: too many pixels"),
    ("set_thresholds_from_sigma", "/api/save", {"sigma": 3}, zivir.Error("Bad threshold"),
     "cannot set the thresholds: Bad threshold"),
    ("set_thresholds_auto", "/api/classify", {"reject": REJECT},
     zivir.Error("Too many pixels for the threshold policy (at most 2^28)"),
     "cannot set the thresholds: Too many pixels"),
    # The table refuses first, then the classifier itself.
    (("compile", "classify"), "/api/classify", {}, zivir.Error("No color pixels"),
     "cannot classify the picture: No color pixels"),
    ("compile_distance", "/api/distance", {}, zivir.Error("Out of memory"),
     "cannot measure distances: Out of memory"),
    ("save", "/api/save", {}, zivir.Error("Cannot save"), "cannot save the classifier: Cannot save"),
]


@pytest.mark.parametrize("steps, path, settings, error, text", LIBRARY_REFUSALS,
                         ids=[str(r[0]) for r in LIBRARY_REFUSALS])
def test_library_refusals_are_answered_with_their_message(server, monkeypatch, steps, path,
                                                         settings, error, text):
    from zivir.workbench import teach

    monkeypatch.setattr(_Refusing, "refuse", ((steps,) if isinstance(steps, str) else steps, error))
    monkeypatch.setattr(teach, "Classifier", _Refusing)
    status, answer, _ = call(server, "POST", path, {"rectangles": ONE, **settings})
    assert status == 422 and text in answer["error"], answer
    monkeypatch.undo()
    assert call(server, "POST", path, {"rectangles": ONE})[0] == 200


def test_a_burst_of_requests_is_answered_in_full(server, spots):
    """50 clients at once, each with a classification: the listen queue
    holds them and the pool works through them, none is reset."""
    body = json.dumps(body_of(_rects(spots, [(0, 0, "a"), (2, 0, "b")]))).encode()
    host, port = server.split("//")[1].rstrip("/").split(":")
    start = threading.Barrier(50)

    def one(_):
        start.wait()
        try:
            return call(server, "POST", "/api/classify", body)[0]
        except OSError as error:
            return repr(error)

    with concurrent.futures.ThreadPoolExecutor(50) as pool:
        statuses = list(pool.map(one, range(50)))
    assert statuses == [200] * 50


def test_work_waits_in_a_bounded_pool(scene, monkeypatch):
    """Heavy work runs on the pool's threads; past the waiting room a
    request is answered 503 at once and the pool keeps serving."""
    from zivir.workbench import Workbench, server as workbench_server

    monkeypatch.setattr(workbench_server, "MAX_WAITING", 1)
    workbench = Workbench(scene)
    release, names = threading.Event(), set()

    def hold():
        names.add(threading.current_thread().name)
        release.wait(30)

    try:
        with concurrent.futures.ThreadPoolExecutor(workbench_server.WORKERS + 1) as callers:
            held = [callers.submit(workbench.work, hold) for _ in range(workbench_server.WORKERS + 1)]
            deadline = time.monotonic() + 30
            # Every worker busy and the one waiting place taken.
            while (len(names) < workbench_server.WORKERS or workbench._slots._value) and \
                    time.monotonic() < deadline:
                time.sleep(0.01)
            with pytest.raises(workbench_server.Refusal) as refused:
                workbench.work(len, "x")
            assert refused.value.status == 503
            release.set()
            for future in held:
                future.result(timeout=30)
        assert names and all(n.startswith("zivir-workbench") for n in names)
        assert workbench.work(len, "xyz") == 3
    finally:
        release.set()
        workbench.close()


HOST_CASES = [
    # where the server listens, the address called, the Host header, answered
    ("127.0.0.2", "127.0.0.2", "127.0.0.2:{port}", True),
    ("127.0.0.2", "127.0.0.2", "evil.example:{port}", False),
    ("127.0.0.2", "127.0.0.2", "localhost:{port}", False),  # localhost is 127.0.0.1
    ("127.0.0.2", "127.0.0.2", "127.0.0.1:{port}", False),
    ("127.0.0.2", "127.0.0.2", "127.0.0.2:1", False),
    ("127.0.0.2", "127.0.0.2", "127.0.0.2", False),  # port 80
    ("0.0.0.0", "127.0.0.1", "127.0.0.1:{port}", True),
    ("0.0.0.0", "127.0.0.1", "localhost:{port}", True),
    ("0.0.0.0", "127.0.0.1", "LOCALHOST.:{port}", True),
    ("0.0.0.0", "127.0.0.1", "127.0.0.2:{port}", False),
    ("0.0.0.0", "127.0.0.1", "evil.example:{port}", False),
    ("0.0.0.0", "127.0.0.1", "{hostname}:{port}", True),
    ("0.0.0.0", "127.0.0.1", "evil.example:{port}@127.0.0.1", False),
    ("::1", "[::1]", "[::1]:{port}", True),
    ("::1", "[::1]", "localhost:{port}", True),
    ("::1", "[::1]", "evil.example:{port}", False),
    ("::1", "[::1]", "[::2]:{port}", False),
]


@pytest.mark.parametrize("bound, called, host, answered", HOST_CASES,
                         ids=[f"{c[0]}, {c[2]}" for c in HOST_CASES])
def test_host_is_checked_on_every_address(scene, bound, called, host, answered):
    if ":" in bound and not socket.has_ipv6:
        pytest.skip("no IPv6 here")
    with serving(scene, host=bound) as url:
        port = int(url.rstrip("/").rsplit(":", 1)[1])
        url = f"http://{called}:{port}/"
        host = host.format(port=port, hostname=socket.gethostname())
        status, answer, _ = call(url, "GET", "/api/state", headers={"Host": host})
        assert status == (200 if answered else 403), answer
        # A page that renamed itself gets nothing saved either.
        status, answer, _ = call(url, "POST", "/api/save", {"rectangles": ONE},
                                 {"Host": host, "Origin": f"http://{host}"})
        assert status == (200 if answered else 403), answer


def test_loopback_names_are_accepted_as_host(server):
    port = server.rstrip("/").rsplit(":", 1)[1]
    for host in (f"127.0.0.1:{port}", f"localhost:{port}"):
        assert call(server, "GET", "/api/state", headers={"Host": host})[0] == 200
    status, _, _ = call(server, "POST", "/api/classify", {}, {"Origin": f"http://127.0.0.1:{port}"})
    assert status == 200


def test_pages_and_picture_are_served(server, scene):
    for path, kind in [("/", "text/html"), ("/workbench.js", "text/javascript"),
                       ("/workbench.css", "text/css")]:
        status, body, headers = call(server, "GET", path, raw=True)
        assert status == 200 and headers["Content-Type"].startswith(kind) and body
        assert "default-src 'self'" in headers["Content-Security-Policy"]
    status, body, headers = call(server, "GET", "/picture.png", raw=True)
    assert status == 200 and headers["Content-Type"] == "image/png"
    np.testing.assert_array_equal(read_picture(body), scene.pixels)
    status, state, _ = call(server, "GET", "/api/state")
    assert (state["width"], state["height"], state["format"]) == (640, 400, "png")


def test_class_name_rule_is_the_librarys_served_to_the_page(server):
    # The page builds its check from the pattern the server hands it; the
    # server checks with the library. Both must take the same names.
    status, state, _ = call(server, "GET", "/api/state")
    assert status == 200 and state["class_name"] == zivir._core.PLAIN_CLASS_NAME_PATTERN
    pattern = re.compile(state["class_name"])
    names = ["", "a" * 40, "a" * 41, "a b", "class-1", "x.y_z", "\u00e9t\u00e9", "a\nb"]
    names += [chr(c) for c in range(1, 256)]
    for name in names:
        assert bool(pattern.fullmatch(name)) == zivir._core.is_plain_class_name(name), repr(name)


# --- pictures dropped onto the page ---------------------------------------------------------


def _jpeg(pixels):
    Image = import_or_missing("PIL.Image", "python3-pil")
    out = io.BytesIO()
    Image.fromarray(pixels).save(out, "JPEG", quality=90)
    return out.getvalue()


def test_dropped_png_replaces_the_picture(scene):
    small = np.ascontiguousarray(scene.pixels[100:300, 200:520, :3])
    with serving(scene) as url:
        status, state, _ = call(url, "POST", "/api/picture", write_png(small),
                                {"X-File-Name": "../../secret dir/part.png"})
        assert status == 200 and (state["width"], state["height"]) == (320, 200)
        assert state["name"] == "part.png" and state["picture"] == 2
        # Rectangles are checked against the new picture's size.
        status, answer, _ = call(url, "POST", "/api/classify",
                                 {"rectangles": [{"x": 319, "y": 0, "w": 2, "h": 1}]})
        assert status == 400 and "320x200" in answer["error"]
        assert call(url, "POST", "/api/classify", {"picture": 1})[0] == 409
        rects = [(10, 10, 8, 8, "a"), (300, 180, 5, 5, "b")]
        answer = classify(url, {**body_of(rects), "picture": 2})
        assert answer["command"].startswith("colorclass part.png --teach ")
        _, _, expected = reference(small, rects, policy=True)
        np.testing.assert_array_equal(map_of(answer), expected)
        status, body, _ = call(url, "GET", "/picture.png", raw=True)
        np.testing.assert_array_equal(read_picture(body)[:, :, :3], small)


def _tiff(pixels, **options):
    tifffile = import_or_missing("tifffile", "python3-tifffile")
    out = io.BytesIO()
    tifffile.imwrite(out, pixels, **options)
    return out.getvalue()


def _png(samples, color, depth, interlace=False):
    return pngfiles.encode(samples, color, depth, filters=(4, 1, 3), interlace=interlace)


# Files of each format and kind, made from the scene's RGB (int64).
PICTURE_KINDS = [
    ("JPEG", "jpeg", lambda rgb: _jpeg(rgb.astype(np.uint8))),
    ("TIFF, 16-bit RGB in tiles", "tiff",
     lambda rgb: _tiff((rgb * 257 + 100).astype(np.uint16), tile=(64, 64), photometric="rgb")),
    ("TIFF, RGBA in planes", "tiff",
     lambda rgb: _tiff(np.moveaxis(np.dstack([rgb, 255 - rgb[:, :, :1]]).astype(np.uint8), 2, 0),
                       planarconfig="separate", photometric="rgb", extrasamples=["unassalpha"])),
    ("PNG, grey 16-bit", "png", lambda rgb: _png(rgb[:, :, 1:2] * 256 + 90, 0, 16)),
    ("PNG, RGBA", "png", lambda rgb: _png(np.dstack([rgb, 255 - rgb[:, :, 0]]), 6, 8)),
    ("PNG, interlaced RGB", "png", lambda rgb: _png(rgb, 2, 8, interlace=True)),
]


@pytest.mark.parametrize("what, kind, make", PICTURE_KINDS, ids=[k[0] for k in PICTURE_KINDS])
def test_dropped_pictures_classify_as_colorclass_reads_them(scene, tmp_path, what, kind, make):
    data = make(scene.pixels[:, :, :3].astype(np.int64))
    path = tmp_path / f"picture.{kind}"
    path.write_bytes(data)
    rects = [(30, 40, 10, 10, "a"), (400, 300, 12, 8, "b"), (200, 150, 6, 6, "c")]
    with serving(scene) as url:
        status, state, _ = call(url, "POST", "/api/picture", data, {"X-File-Name": path.name})
        assert status == 200 and state["format"] == kind, state
        status, body, _ = call(url, "GET", "/picture.png", raw=True)
        np.testing.assert_array_equal(read_picture(body)[:, :, :3], read_picture(path)[:, :, :3])
        answer = classify(url, body_of(rects))
    if not colorclass_path():
        return
    summary = run_colorclass([str(path), *shlex.split(answer["command"])[2:]], tmp_path / "out")
    assert {i: n for i, n in summary["pixels"].items() if n} == \
        {**{c["id"]: c["pixels"] for c in answer["classes"] if c["pixels"]},
         **({0: answer["unclassified"]} if answer["unclassified"] else {})}


@pytest.mark.parametrize("what, make, text", [
    ("GIF", lambda: b"GIF89a" + bytes(30), "'drop.gif' is not a PNG file, nor a JPEG or TIFF file"),
    ("damaged JPEG", lambda: b"\xff\xd8\xff\xe0" + bytes(100), "cannot decode 'drop.gif'"),
    ("CMYK JPEG", lambda: _cmyk_jpeg(), "cannot decode 'drop.gif'"),
], ids=["GIF", "damaged JPEG", "CMYK JPEG"])
def test_bad_dropped_pictures_leave_the_picture_alone(scene, what, make, text):
    with serving(scene) as url:
        status, answer, _ = call(url, "POST", "/api/picture", make(), {"X-File-Name": "drop.gif"})
        assert status == 400 and text in answer["error"], answer
        status, state, _ = call(url, "GET", "/api/state")
        assert state["picture"] == 1 and (state["width"], state["height"]) == (640, 400)


def _cmyk_jpeg():
    Image = import_or_missing("PIL.Image", "python3-pil")
    out = io.BytesIO()
    Image.new("CMYK", (8, 8), (10, 20, 30, 40)).save(out, "JPEG")
    return out.getvalue()


@pytest.mark.parametrize("shape", [(5, 7), (5, 7, 3), (5, 7, 4)], ids=["grey", "rgb", "rgba"])
def test_written_pngs_read_back(shape):
    pixels = np.random.default_rng(1).integers(0, 256, shape).astype(np.uint8)
    back = read_picture(write_png(pixels))
    if len(shape) == 2:
        np.testing.assert_array_equal(back[:, :, :3], np.repeat(pixels[:, :, None], 3, axis=2))
    else:
        np.testing.assert_array_equal(back[:, :, :shape[2]], pixels)


# --- the command line ------------------------------------------------------------------------


def _start(args):
    env = {**os.environ, "PYTHONUNBUFFERED": "1"}
    return subprocess.Popen([sys.executable, "-m", "zivir.workbench", *args], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, env=env)


def test_command_line_serves_on_loopback(scene_files, spots, tmp_path):
    rects = [(*spots[0][0], "a")]
    with serving(decode(scene_files[0].read_bytes(), str(scene_files[0]))) as url:
        stream = call(url, "POST", "/api/save", body_of(rects))[1]
    (tmp_path / "clf.bin").write_bytes(stream)
    process = _start([str(scene_files[0]), "--port", "0", "--load", str(tmp_path / "clf.bin")])
    try:
        line = process.stdout.readline()
        match = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
        assert match, line
        url = match.group(0)
        status, state, _ = call(url, "GET", "/api/state")
        assert status == 200 and base64.b64decode(state["classifier"]) == stream
        assert state["classifier_file"] == str(tmp_path / "clf.bin")
        answer = classify(url, {"classifier": state["classifier"]})
        assert [c["name"] for c in answer["classes"]] == ["a"]
        assert answer["command"].endswith(f"--load {state['classifier_file']}")
    finally:
        process.terminate()
        process.wait(timeout=10)


@pytest.mark.parametrize("host, warned", [("127.0.0.2", False), ("0.0.0.0", True)])
def test_command_line_warns_only_when_other_machines_can_reach_it(scene_files, host, warned):
    process = _start([str(scene_files[0]), "--port", "0", "--host", host])
    try:
        line = process.stdout.readline()
        assert re.search(rf"http://{re.escape(host)}:\d+/", line), line
    finally:
        process.terminate()
        _, err = process.communicate(timeout=10)
    assert ("other machines can reach it" in err) == warned, err


@pytest.mark.parametrize("what, args, text", [
    ("no such picture", ["/nonexistent/picture.png"], "No such file"),
    ("not a picture", ["{self}"], "is not a PNG file, nor a JPEG or TIFF file"),
    ("a folder", ["{folder}"], "zivir.workbench: error: "),
    ("damaged classifier", ["{scene}", "--load", "{self}"], "not a saved classifier"),
    ("bad port", ["{scene}", "--port", "70000"], "--port"),
], ids=["no such picture", "not a picture", "a folder", "damaged classifier", "bad port"])
def test_command_line_errors(scene_files, what, args, text):
    args = [a.format(self=__file__, scene=scene_files[0], folder=scene_files[0].parent) for a in args]
    process = _start(args)
    out, err = process.communicate(timeout=30)
    assert process.returncode in (1, 2) and text in err, err


# --- the page in headless Chromium --------------------------------------------------------------


@pytest.fixture(scope="module")
def chromium(tmp_path_factory):
    import_or_missing("selenium", "python3-selenium")
    downloads = tmp_path_factory.mktemp("downloads")
    driver = start_chromium(tmp_path_factory.mktemp("profile"), downloads)
    if driver is None:
        missing("Chromium or chromedriver is not installed (Debian: chromium chromium-driver)")
    driver.downloads = downloads
    yield driver
    driver.quit()


@pytest.fixture
def page(chromium, scene):
    with serving(scene) as url:
        yield Page(chromium, url, (scene.width, scene.height))
    errors = [e for e in chromium.get_log("browser") if e["level"] == "SEVERE"]
    assert not errors, errors


def _expect(page, image, rects, sigma=None, minimum=None, **qc):
    """Checks the page's map and shares against the Python API's for the
    rectangles (qc: space, reject rectangles and share as reference takes
    them; without sigma and minimum the default policy); returns the
    expected map."""
    policy = sigma is None and minimum is None
    _, ids, expected = reference(image, rects, sigma, minimum, policy=policy, **qc)
    counts = np.bincount(expected.ravel(), minlength=256)
    classes = page.classes()
    objects = np.bincount(zivir.objects(expected)["class_id"], minlength=256)
    for name, i in ids.items():
        assert classes[name]["id"] == i and classes[name]["pixels"] == counts[i], name
        assert classes[name]["objects"] == objects[i], name
        # The share to two decimals (JavaScript rounds halves up, Python to even).
        share = float(re.search(r"([0-9.]+) %", classes[name]["text"]).group(1))
        assert share == pytest.approx(100 * counts[i] / expected.size, abs=0.0051), name
    assert page.unclassified() == counts[0]
    colors = {c["id"]: c["color"] for c in classes.values() if c["id"]}
    np.testing.assert_array_equal(page.overlay(), painted(expected, colors))
    return expected


def test_page_first_view_shows_the_photo_and_asks_for_a_rectangle(page, scene, spots):
    from selenium.webdriver.support.ui import Select

    driver = page.driver
    prompt = page.element("prompt")
    assert prompt.is_displayed() and "Drag a rectangle" in prompt.text
    style = Select(page.element("unclassified-style"))
    assert style.first_selected_option.get_attribute("value") == "clear"
    assert not page.overlay()[:, :, 3].any()  # nothing over the photo

    a, stain = spots[0][0], spots[2][0]
    page.drag(a[:2], (a[0] + 9, a[1] + 9))
    assert not prompt.is_displayed()
    _expect(page, scene.pixels, page.rectangles())
    before = page.updates()
    page.retype(page.class_name_field(0), "green-board-in-hard-light")
    page.wait_for_update(before)
    page.element("mode-reject").click()
    page.drag(stain[:2], (stain[0] + 9, stain[1] + 9))
    expected = _expect(page, scene.pixels, page.rectangles(), reject=page.rejects())
    colors = {c["id"]: c["color"] for c in page.classes().values()}
    style.select_by_value("checker")
    np.testing.assert_array_equal(page.overlay(), painted(expected, colors, checkered=True))
    assert page.element("unclassified-swatch").get_attribute("class") == "swatch checker"

    # Narrowed by the policy, as the class says, it keeps its whole name,
    # and the figures are not cut either.
    (row,) = page.classes().values()
    assert " · narrowed" in row["text"]
    cut = driver.execute_script(
        "return [...document.querySelectorAll('#classes li input[type=text], #classes li .stats')]"
        ".filter((e) => e.scrollWidth > e.clientWidth).map((e) => e.value || e.textContent);")
    assert cut == []
    # The hover text of an unclassified pixel (its nearest class named) stays in the panel.
    x, y = points_with_id(expected, 0, np.random.default_rng(3), 1)[0]
    page.hover(x, y, distance=True)
    assert "green-board-in-hard-light's mean" in page.element("hover").text
    assert driver.execute_script(
        "const h = document.getElementById('hover'), panel = h.closest('aside');"
        "return h.scrollWidth <= h.clientWidth && "
        "h.getBoundingClientRect().right <= panel.getBoundingClientRect().right;")


def test_page_teaches_dragged_rectangles_as_the_python_api(page, scene, spots, tmp_path):
    image = scene.pixels
    a, b = spots[1][0], spots[3][2]
    page.drag((a[0], a[1]), (a[0] + 9, a[1] + 9))
    page.click("add-class")
    page.drag((b[0] + 10, b[1] + 11), (b[0] + 1, b[1]))  # up and left
    rects = page.rectangles()
    assert [r[4] for r in rects] == ["class-1", "class-2"]
    for (x, y, w, h, _), (x0, y0, x1, y1) in zip(rects, [(a[0], a[1], a[0] + 9, a[1] + 9),
                                                         (b[0] + 1, b[1], b[0] + 10, b[1] + 11)]):
        # Within a pixel of where the pointer went (screen points are whole).
        assert abs(x - x0) <= 1 and abs(y - y0) <= 1
        assert abs(x + w - 1 - x1) <= 1 and abs(y + h - 1 - y1) <= 1
    expected = _expect(page, image, rects)

    # The objects' boxes over the map, on request.
    assert page.boxes() == []
    before = page.click("show-boxes")
    page.wait_for_update(before)
    found = zivir.objects(expected)
    assert page.boxes() == [(int(o["left"]), int(o["top"]), int(o["width"]), int(o["height"]))
                            for o in found]
    page.element("show-boxes").click()
    assert page.boxes() == []

    # On hover: the pixel's values and its class.
    rng = np.random.default_rng(5)
    names = {0: "unclassified", 1: "class-1", 2: "class-2"}
    for wanted in (0, 1, 2):
        for x, y in points_with_id(expected, wanted, rng, 2):
            shown = page.hover(x, y)
            assert (int(shown["x"]), int(shown["y"])) == (x, y)
            assert shown["rgb"] == ",".join(str(v) for v in image[y, x, :3])
            assert shown["class"] == names[wanted]

    # The settings: the sigma rule's only once it is picked.
    assert page.element("sigma").get_attribute("disabled") is not None
    assert "--sigma" not in page.element("command").get_attribute("value")
    page.choose("rule", "sigma")
    page.set_setting("sigma", 1.5)
    page.set_setting("minimum", 9)
    _expect(page, image, rects, 1.5, 9.0)

    # The command line gives colorclass the same counts.
    command = page.element("command").get_attribute("value")
    summary = run_command(command, tmp_path)
    classes = page.classes()
    assert {i: n for i, n in summary["pixels"].items() if n} == {
        **{c["id"]: c["pixels"] for c in classes.values() if c["pixels"]},
        **({0: page.unclassified()} if page.unclassified() else {})}
    page.driver.execute_cdp_cmd("Browser.grantPermissions", {
        "origin": page.url.rstrip("/"), "permissions": ["clipboardReadWrite", "clipboardSanitizedWrite"]})
    page.element("copy").click()
    copied = page.driver.execute_async_script(
        "navigator.clipboard.readText().then(arguments[0], (e) => arguments[0]('failed: ' + e));")
    assert copied == command

    # Removing the first rectangle leaves class-2 alone, now ID 1.
    before = page.updates()
    page.driver.find_element("css selector", "#rects li .remove").click()
    page.wait_for_update(before)
    assert [r[4] for r in page.rectangles()] == ["class-2"]
    _expect(page, image, page.rectangles(), 1.5, 9.0)


def test_page_shows_colorclasss_fit_warnings(page, scene, spots):
    """A box that keeps almost none of its taught pixels: the page says so
    in the API's (colorclass's) words and marks the class."""
    a = spots[0][0]
    page.drag(a[:2], (a[0] + 9, a[1] + 9))
    warnings = page.element("warnings")
    assert not warnings.is_displayed()
    page.choose("rule", "sigma")
    page.set_setting("minimum", 0)
    page.set_setting("sigma", 0.1)
    body = body_of(page.rectangles(), sigma=0.1, minimum=0, map=False)
    answer = classify(page.url, body)
    assert warnings.is_displayed() and answer["warnings"]
    assert warnings.text.splitlines() == answer["warnings"]
    fits = page.driver.execute_script(
        "return [...document.querySelectorAll('#classes li')].map((li) => li.dataset.fit || '');")
    assert fits == [answer["classes"][0]["fit"]]


def test_page_renames_recolours_and_removes_classes(page, scene, spots):
    a, b = spots[0][0], spots[2][0]
    page.drag((a[0], a[1]), (a[0] + 8, a[1] + 8))
    page.click("add-class")
    page.drag((b[0], b[1]), (b[0] + 8, b[1] + 8))
    before = page.updates()
    page.retype(page.class_name_field(0), "belt")
    page.wait_for_update(before)
    assert "--teach %d,%d,9,9:belt" % a[:2] in page.element("command").get_attribute("value")
    # Invalid names are refused and the old one kept: a space, another
    # class's name, nothing.
    for bad in ("no good", "class-2", ""):
        field = page.class_name_field(0)
        page.retype(field, bad)
        assert f'"{bad}" cannot name a class' in page.element("message").text, bad
        assert field.get_attribute("value") == "belt", bad
    assert [r[4] for r in page.rectangles()] == ["belt", "class-2"]
    # A new colour repaints the map without asking the server.
    before = page.updates()
    page.driver.execute_script(
        "const c = document.querySelector('#classes li input[type=color]');"
        "c.value = '#123456'; c.dispatchEvent(new Event('input'));")
    assert page.classes()["belt"]["color"] == (0x12, 0x34, 0x56) and page.updates() == before
    _expect(page, scene.pixels, page.rectangles())
    before = page.updates()
    page.driver.find_elements("css selector", "#classes li .remove")[0].click()
    page.wait_for_update(before)
    assert list(page.classes()) == ["class-2"] and [r[4] for r in page.rectangles()] == ["class-2"]
    _expect(page, scene.pixels, page.rectangles())


def test_page_saves_the_classifier_and_loads_it_back(page, scene, spots, tmp_path):
    for k, spot in [(0, spots[0][1]), (1, spots[1][1]), (2, spots[4][1])]:
        if k:
            page.click("add-class")
        page.drag(spot[:2], (spot[0] + 7, spot[1] + 7))
    # Names and a colour of the user's own travel with the saved classifier;
    # the third class keeps the name the page gave it.
    for index, name in [(0, "wood"), (1, "saucer")]:
        before = page.updates()
        page.retype(page.class_name_field(index), name)
        page.wait_for_update(before)
    page.driver.execute_script(
        "const c = document.querySelectorAll('#classes li input[type=color]')[1];"
        "c.value = '#a0522d'; c.dispatchEvent(new Event('input'));")
    taught = page.classes()
    assert list(taught) == ["wood", "saucer", "class-3"]
    assert taught["saucer"]["color"] == (0xa0, 0x52, 0x2d)
    expected = _expect(page, scene.pixels, page.rectangles())
    downloads = page.driver.downloads
    for old in downloads.iterdir():
        old.unlink()
    page.element("save").click()
    saved = downloads / "classifier.bin"
    deadline = time.monotonic() + 30
    while not saved.exists() and time.monotonic() < deadline:
        time.sleep(0.1)
    stream = saved.read_bytes()
    clf = zivir.Classifier.load(stream)
    np.testing.assert_array_equal(clf.classify(scene.pixels), expected)
    assert clf.names == {1: "wood", 2: "saucer", 3: "class-3"}

    # Loaded into a fresh page that has never seen these names: the class
    # list shows the saved names and colours, not class-1, class-2, ...
    page = Page(page.driver, page.url, (page.width, page.height))
    assert "wood" not in page.classes()
    before = page.updates()
    page.element("load-classifier").send_keys(str(saved))
    page.wait_for_update(before)
    assert page.element("loaded-banner").is_displayed()
    loaded = page.classes()
    assert list(loaded) == ["wood", "saucer", "class-3"]
    assert {n: (c["id"], c["color"]) for n, c in loaded.items()} == \
        {n: (c["id"], c["color"]) for n, c in taught.items()}
    colors = {c["id"]: c["color"] for c in loaded.values()}
    np.testing.assert_array_equal(page.overlay(), painted(expected, colors))
    command = page.element("command").get_attribute("value")
    assert command.endswith("--load classifier.bin")
    # Dragging now teaches nothing: the loaded classifier stays.
    spot = spots[3][0]
    actions = page.pointer()
    a, b = page.screen_of(*spot[:2]), page.screen_of(spot[0] + 5, spot[1] + 5)
    actions.pointer_action.move_to_location(*a).pointer_down().move_to_location(*b).pointer_up()
    actions.perform()
    assert page.rectangles() == [] and "Teach anew" in page.element("message").text
    # New thresholds for the loaded classifier, as colorclass --load --sigma.
    page.driver.find_element("id", "use-saved").click()
    page.set_setting("sigma", 2)
    (tmp_path / "classifier.bin").write_bytes(stream)
    command = page.element("command").get_attribute("value")
    assert "--load classifier.bin --sigma 2 --min-threshold 4" in command
    summary = run_colorclass([str(scene.name), "--load", str(tmp_path / "classifier.bin"),
                              "--sigma", "2"], tmp_path / "out")
    assert {n: summary["pixels"].get(c["id"], 0) for n, c in page.classes().items()} == \
        {n: c["pixels"] for n, c in page.classes().items()}
    page.click("teach-anew")
    assert not page.element("loaded-banner").is_displayed()


def _within_a_pixel(got, wanted):
    """A dragged rectangle lies within a pixel of where the pointer went
    (screen points are whole)."""
    (x, y, w, h), (x0, y0, x1, y1) = got, wanted
    return abs(x - x0) <= 1 and abs(y - y0) <= 1 and abs(x + w - 1 - x1) <= 1 and abs(y + h - 1 - y1) <= 1


def test_page_classifies_in_lab_against_a_reject_area_as_the_python_api(page, scene, spots, tmp_path):
    image = scene.pixels
    page.choose("space", "lab")
    a, b, stain = spots[0][0], spots[2][0], spots[4][0]
    page.drag((a[0], a[1]), (a[0] + 11, a[1] + 11))
    page.click("add-class")
    page.drag((b[0], b[1]), (b[0] + 11, b[1] + 11))
    page.choose("rule", "sigma")
    page.set_setting("sigma", 9)
    rects = page.rectangles()
    plain = _expect(page, image, rects, 9.0, 4.0, space="lab")
    assert all("· k" not in c["text"] for c in page.classes().values())
    assert "--space lab" in page.element("command").get_attribute("value")

    # Reject mode: the drag marks a counter-example, drawn apart from the classes.
    page.element("mode-reject").click()
    page.drag((stain[0], stain[1]), (stain[0] + 9, stain[1] + 9))
    assert page.rectangles() == rects
    (box,) = page.rejects()
    assert _within_a_pixel(box, (stain[0], stain[1], stain[0] + 9, stain[1] + 9))
    marks = page.driver.execute_script(
        "return [...document.querySelectorAll('#marks g.reject rect.over')].map((r) =>"
        " [r.getAttribute('x'), r.getAttribute('y'), r.getAttribute('width'), r.getAttribute('height'),"
        "  getComputedStyle(r).strokeDasharray]);")
    assert [tuple(map(int, m[:4])) for m in marks] == [box] and marks[0][4] not in ("", "none")
    assert page.element("sigma-label").text == "k·σ up to"
    expected = _expect(page, image, rects, 9.0, 4.0, space="lab", reject=[box])
    assert (expected != plain).any()  # the reject area changed the map
    ks = page.driver.execute_script(
        "return Object.fromEntries([...document.querySelectorAll('#classes li')]"
        ".map((li) => [li.dataset.name, Number(li.dataset.k)]));")
    for name, row in page.classes().items():
        assert 0 <= ks[name] <= 9 and f"k {ks[name]:.2f}" in row["text"], (name, ks, row)
    command = page.element("command").get_attribute("value")
    assert "--space lab" in command and "--auto-thresholds" in command
    assert "--reject %d,%d,%d,%d" % box in command and "--reject-share" not in command
    page.set_setting("reject-share", 0.05)
    command = page.element("command").get_attribute("value")
    assert command.endswith("--reject-share 0.05")
    expected = _expect(page, image, rects, 9.0, 4.0, space="lab", reject=[box], share=0.05)
    summary = run_command(command, tmp_path)
    assert {i: n for i, n in summary["pixels"].items() if n} == \
        {i: int(n) for i, n in enumerate(np.bincount(expected.ravel(), minlength=256)) if n}

    # On hover: the Lab values, the class and the distance in ΔE*ab.
    clf, _, _ = reference(image, rects, 9.0, 4.0, space="lab", reject=[box], share=0.05)
    lab = zivir.convert(image, "lab")
    maps = clf.compile_distance().measure(lab)
    names = {0: "unclassified", 1: "class-1", 2: "class-2"}
    rng = np.random.default_rng(7)
    for wanted in (0, 1, 2):
        for x, y in points_with_id(expected, wanted, rng, 2):
            shown = page.hover(x, y, distance=True)
            assert (int(shown["x"]), int(shown["y"])) == (x, y) and shown["class"] == names[wanted]
            assert shown["values"] == ",".join(str(v) for v in lab[y, x, :3])
            assert float(shown["distance"]) == pytest.approx(float(maps.distance[y, x]), rel=1e-6)
            assert shown["nearest"] == names[int(maps.nearest[y, x])]
    text = page.element("hover").text
    assert "ΔE*ab" in text and "L* " in text
    # Each hover asked for the small tile around the pointer, not the picture.
    sizes = page.driver.execute_script(
        "return performance.getEntriesByType('resource').filter((e) => e.name.endsWith('api/distance'))"
        ".map((e) => e.decodedBodySize);")
    assert sizes and max(sizes) <= 8 * 32 * 32, sizes

    # Removing the reject area gives the plain Lab map back.
    before = page.updates()
    page.driver.find_element("css selector", "#rects li[data-reject] .remove").click()
    page.wait_for_update(before)
    assert page.rejects() == [] and page.element("sigma-label").text == "k·σ"
    _expect(page, image, rects, 9.0, 4.0, space="lab")
    assert "--auto-thresholds" not in page.element("command").get_attribute("value")


def test_page_zooms_and_drags_in_picture_pixels(page, scene, spots):
    zoom = page.driver.execute_script("return state.zoom;")
    page.element("zoom-in").click()
    assert page.driver.execute_script("return state.zoom;") == pytest.approx(2 * zoom)
    spot = spots[0][3]
    start = page.screen_of(*spot[:2])
    page.drag(start, (start[0] + 40, start[1] + 30), screen=True)
    (x, y, w, h, _), = page.rectangles()
    assert abs(w - 40 / (2 * zoom)) <= 1.5 and abs(h - 30 / (2 * zoom)) <= 1.5
    assert abs(x - spot[0]) <= 1 and abs(y - spot[1]) <= 1
    _expect(page, scene.pixels, page.rectangles())
    page.element("zoom-fit").click()
    assert page.driver.execute_script("return state.zoom;") == pytest.approx(
        min((page.driver.execute_script("return document.getElementById('viewport').clientWidth;") - 20)
            / scene.width,
            (page.driver.execute_script("return document.getElementById('viewport').clientHeight;") - 20)
            / scene.height))


def test_page_opens_another_picture(page, scene, tmp_path):
    part = np.ascontiguousarray(scene.pixels[50:250, 100:400, :3])
    (tmp_path / "part.png").write_bytes(write_png(part))
    before = page.updates()
    page.element("open-picture").send_keys(str(tmp_path / "part.png"))
    page.wait_for_update(before)
    assert "part.png — 300 × 200" in page.element("picture-name").text
    page.width, page.height = 300, 200
    page.drag((20, 20), (30, 28))
    _expect(page, part, page.rectangles())


def test_page_redraws_a_megapixel_map(chromium, scene, spots):
    """The map of a megapixel picture follows the k slider; how long the
    redraw takes is printed (pytest -s), not asserted."""
    big = np.ascontiguousarray(np.repeat(np.repeat(scene.pixels, 2, axis=0), 2, axis=1))
    picture = decode(write_png(big), "big.png")
    assert picture.width * picture.height >= 1_000_000
    with serving(picture) as url:
        page = Page(chromium, url, (picture.width, picture.height))
        a, b = spots[1][0], spots[0][0]
        page.drag((2 * a[0], 2 * a[1]), (2 * a[0] + 15, 2 * a[1] + 15))
        page.click("add-class")
        page.drag((2 * b[0], 2 * b[1]), (2 * b[0] + 15, 2 * b[1] + 15))
        page.choose("rule", "sigma")
        times = []
        for k in (2.0, 2.5, 3.0, 3.5, 4.0, 4.5):
            before = page.updates()
            page.driver.execute_script(
                "const r = document.getElementById('sigma-range');"
                "r.value = arguments[0]; r.dispatchEvent(new Event('input'));", k)
            page.wait_for_update(before)
            times.append(float(page.element("timing").get_attribute("data-total-ms")))
            _expect(page, big, page.rectangles(), k, 4.0)
        print(f"\nworkbench redraw of a {picture.width}x{picture.height} map after a k change: "
              f"fastest {min(times):.0f} ms, slowest {max(times):.0f} ms of {len(times)}")


# --- the knn model --------------------------------------------------------------------


@pytest.mark.parametrize("settings", [
    {"model": "knn"},
    {"model": "knn", "space": "rgb", "k": 3, "votes": 2, "gate": 30},
], ids=["defaults", "rgb with a gate"])
def test_knn_model_map_is_the_python_model_s_and_the_copied_command_s(server, scene, spots,
                                                                      tmp_path, settings):
    rects = _rects(spots, [(0, 0, "a"), (2, 0, "b"), (2, 1, "b"), (3, 0, None)])
    reject = [spots[4][0]]
    body = body_of(rects, **settings)
    body["reject"] = [{"x": x, "y": y, "w": w, "h": h} for x, y, w, h in reject]
    answer = classify(server, body)
    assert answer["model"] == "knn" and "--model knn" in answer["command"]

    model = zivir.ColorModel(settings.get("space", "lab"), k=settings.get("k", 5),
                             votes=settings.get("votes", 3), gate=settings.get("gate"))
    ids = {}
    for x, y, w, h, name in rects:
        name = name or f"rect-{rects.index((x, y, w, h, name)) + 1}"
        model.teach(scene.pixels[y:y + h, x:x + w], ids.setdefault(name, len(ids) + 1))
    for x, y, w, h in reject:
        model.teach(scene.pixels[y:y + h, x:x + w], 0)
    expected = model.compile().classify(scene.pixels)
    np.testing.assert_array_equal(map_of(answer), expected)
    assert [(c["id"], c["name"]) for c in answer["classes"]] == [(i, n) for n, i in ids.items()]

    run_command(answer["command"], tmp_path)
    np.testing.assert_array_equal(read_picture(tmp_path / "map-ids.png")[:, :, 0], expected)


@pytest.mark.parametrize("body, message", [
    ({"model": "tree"}, "model must be one of box, knn"),
    ({"k": 3}, 'k sets the knn model: add "model": "knn"'),
    ({"model": "knn", "k": 3, "votes": 4}, "votes must be at least 1 and at most 3"),
    ({"model": "knn", "sigma": 2.0}, "sigma, minimum and reject_share set the boxes"),
    ({"model": "knn", "gate": 0}, "gate must be at least"),
])
def test_knn_model_settings_are_checked(server, body, message):
    status, answer, _ = call(server, "POST", "/api/classify", {"rectangles": [], **body})
    assert status == 400 and message in answer["error"]


def _downloaded(page, name):
    path = page.driver.downloads / name
    deadline = time.monotonic() + 30
    while not path.exists() and time.monotonic() < deadline:
        time.sleep(0.1)
    return path


def test_page_in_model_mode_keeps_every_rectangle_and_saves_the_model_it_shows(page, scene,
                                                                              spots):
    """Nearest neighbours: pointing at the map between rectangles keeps the
    page working (the next rectangle is taught), Save writes the model on
    the screen as a model file, and that file loads back as that model."""
    page.choose("model", "knn")
    page.drag(spots[0][0][:2], (spots[0][0][0] + 9, spots[0][0][1] + 9))
    for x, y, *_ in (spots[k][0] for k in (1, 3, 4)):  # pointer moves over the first map
        shown = page.hover(x, y)
        assert shown["class"] in ("class-1", "unclassified")
    page.click("add-class")
    page.drag(spots[2][0][:2], (spots[2][0][0] + 9, spots[2][0][1] + 9))
    rects = page.rectangles()
    assert [r[4] for r in rects] == ["class-1", "class-2"]

    model = zivir.ColorModel("lab")
    for x, y, w, h, name in rects:
        model.teach(scene.pixels[y:y + h, x:x + w], int(name[-1]))
    expected = model.compile().classify(scene.pixels)
    classes = page.classes()
    colors = {c["id"]: c["color"] for c in classes.values()}
    np.testing.assert_array_equal(page.overlay(), painted(expected, colors))

    for old in page.driver.downloads.iterdir():
        old.unlink()
    page.element("save").click()
    saved = _downloaded(page, "model.zkn")
    loaded = zivir.ColorModel.load(saved.read_bytes())
    assert loaded.names == {1: "class-1", 2: "class-2"} and (loaded.k, loaded.votes) == (5, 3)
    np.testing.assert_array_equal(loaded.compile().classify(scene.pixels), expected)

    # Loaded into a fresh page: the model's classes and map, no distances.
    page = Page(page.driver, page.url, (page.width, page.height))
    before = page.updates()
    page.element("load-classifier").send_keys(str(saved))
    page.wait_for_update(before)
    assert list(page.classes()) == ["class-1", "class-2"]
    colors = {c["id"]: c["color"] for c in page.classes().values()}
    np.testing.assert_array_equal(page.overlay(), painted(expected, colors))
    assert page.hover(*spots[0][0][:2])["class"] == "class-1"
    assert page.element("command").get_attribute("value").endswith("--load model.zkn")


def test_model_files_load_on_the_command_line_and_save_as_they_are(scene, scene_files, server,
                                                                   spots, tmp_path):
    rects = _rects(spots, [(0, 0, "a"), (2, 0, "b")])
    body = body_of(rects, model="knn")
    status, data, _ = call(server, "POST", "/api/save", body)
    assert status == 200 and zivir.ColorModel.is_model_file(data)
    saved = zivir.ColorModel.load(data)
    assert saved.names == {1: "a", 2: "b"}
    np.testing.assert_array_equal(saved.compile().classify(scene.pixels),
                                  map_of(classify(server, body)))
    # A saved model is answered as the model it is, and saved again unchanged.
    encoded = base64.b64encode(data).decode("ascii")
    answer = classify(server, {"classifier": encoded})
    assert answer["model"] == "knn" and [c["name"] for c in answer["classes"]] == ["a", "b"]
    np.testing.assert_array_equal(map_of(answer), saved.compile().classify(scene.pixels))
    assert call(server, "POST", "/api/save", {"classifier": encoded})[1] == data
    status, refused, _ = call(server, "POST", "/api/distance", {"classifier": encoded})
    assert status == 400 and "a knn model has none" in refused["error"]

    path = tmp_path / "model.zkn"
    path.write_bytes(data)
    process = _start([str(scene_files[0]), "--port", "0", "--load", str(path)])
    try:
        url = re.search(r"http://\S+/", process.stdout.readline()).group(0)
        status, state, _ = call(url, "GET", "/api/state")
        assert status == 200 and base64.b64decode(state["classifier"]) == data
        answer = classify(url, {"classifier": state["classifier"]})
        assert [c["name"] for c in answer["classes"]] == ["a", "b"]
        assert answer["command"].endswith(f"--load {path}")
    finally:
        process.terminate()
        process.wait(timeout=10)


def test_a_file_that_is_no_classifier_is_refused_once_on_the_command_line(scene_files):
    process = _start([str(scene_files[0]), "--load", __file__])
    _, err = process.communicate(timeout=30)
    assert process.returncode == 1 and err.count("not a saved classifier") == 1, err
