"""colorclass's objects.csv against zivir.objects on the map colorclass
wrote and the picture it read: the same rows, number for number, whether
the map's objects were listed from the map or by the table as it
classified."""

import csv
import os
import subprocess

import numpy as np
import pytest
from PIL import Image

import zivir


@pytest.mark.parametrize("connectivity, table", [("8", "off"), ("4", "on")])
def test_colorclass_objects_csv_lists_zivir_objects(tmp_path, scene, connectivity, table):
    colorclass = os.environ["ZIVIR_COLORCLASS"]
    (tmp_path / "clf.bin").write_bytes(scene["stream"])
    Image.fromarray(scene["image"]).save(tmp_path / "scene.png")
    out = tmp_path / "out"
    subprocess.run([colorclass, str(tmp_path / "scene.png"), "--load", str(tmp_path / "clf.bin"),
                    "--out", str(out), "--objects", "--connectivity", connectivity,
                    "--min-area", "2", "--table", table], check=True, capture_output=True)
    source = "table" if table == "on" else "map"
    assert f"objects_source {source}\n" in (out / "summary.txt").read_text()
    ids = np.asarray(Image.open(out / "map-ids.png"))
    picture = np.asarray(Image.open(tmp_path / "scene.png").convert("RGBA"))
    expected = zivir.objects(ids, picture, connectivity=int(connectivity), min_area=2)
    names = zivir.Classifier.load(scene["stream"]).names
    with open(out / "objects.csv", newline="") as file:
        rows = list(csv.reader(file))
    assert rows[0] == ["class"] + list(expected.dtype.names)
    assert len(rows) == expected.shape[0] + 1 > 5
    for row, obj in zip(rows[1:], expected):
        assert row[0] == names[int(obj["class_id"])]
        assert [float(v) for v in row[1:]] == [float(obj[f]) for f in expected.dtype.names]
