"""Helpers of the workbench tests: a server in this process, HTTP calls that
return the status and the decoded answer, colorclass runs and the classes
the tests teach."""

import base64
import contextlib
import http.client
import json
import os
import shlex
import subprocess
import threading
import urllib.parse

import numpy as np

import zivir
from zivir.workbench import Workbench, make_server, url_of
from zivir.workbench.png import read_png


@contextlib.contextmanager
def serving(picture, classifier=None, classifier_file=None, host="127.0.0.1"):
    """A workbench server on a free port, serving from a thread."""
    workbench = Workbench(picture, classifier, classifier_file)
    server = make_server(workbench, host, 0)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield url_of(server)
    finally:
        server.shutdown()
        server.server_close()
        thread.join()


def call(url, method, path, body=None, headers=None, raw=False):
    """(status, answer, headers): answer is the decoded JSON, or the bytes
    for other kinds (or with raw)."""
    parts = urllib.parse.urlsplit(url)
    connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=30)
    try:
        headers = dict(headers or {})
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
        if body is not None and not path.startswith("/api/picture"):
            headers.setdefault("Content-Type", "application/json")
        connection.request(method, path, body=body, headers=headers)
        response = connection.getresponse()
        data = response.read()
        kind = response.getheader("Content-Type", "")
        if not raw and kind.startswith("application/json"):
            data = json.loads(data)
        return response.status, data, dict(response.getheaders())
    finally:
        connection.close()


def classify(url, body):
    status, answer, _ = call(url, "POST", "/api/classify", body)
    assert status == 200, answer
    return answer


def map_of(answer):
    return read_png(base64.b64decode(answer["map_png"]))[:, :, 0]


def colorclass_path():
    return os.environ.get("ZIVIR_COLORCLASS")


def run_colorclass(args, out):
    """colorclass's summary: {"classes": {id: (name, taught)}, "pixels": {id: n}}."""
    subprocess.run([colorclass_path(), *args, "--out", str(out), "--repeat", "1"], check=True,
                   capture_output=True)
    summary = {"classes": {}, "pixels": {}}
    for line in (out / "summary.txt").read_text().splitlines():
        words = line.split()
        if words[0] == "class":
            summary["classes"][int(words[1])] = (words[4], int(words[2]))
        elif words[0] == "pixels":
            summary["pixels"][int(words[1])] = int(words[2])
    return summary


def run_command(command, out):
    """Runs the colorclass command line the workbench gave."""
    words = shlex.split(command)
    assert words[0] == "colorclass", command
    return run_colorclass(words[1:], out)


def reference(image, rects, sigma=3.0, minimum=4.0):
    """The Python API's classifier for rectangles (x, y, w, h, name): one
    class per name in order of first appearance. Returns the classifier,
    {name: ID} and the map."""
    clf = zivir.Classifier(components="rgb", bits=8)
    ids = {}
    for *_, name in rects:
        if name not in ids:
            ids[name] = clf.add_class()
    with clf.teaching():
        for x, y, w, h, name in rects:
            clf.teach(image[y:y + h, x:x + w], ids[name])
    clf.set_thresholds_from_sigma(sigma, minimum)
    return clf, ids, clf.classify(image)


def rects_in_labels(labels, size, count, seed=0):
    """Per label colour (not black), count rectangles of size x size pixels
    wholly inside its region, spread over it: {colour: [(x, y)...]}."""
    rng = np.random.default_rng(seed)
    height, width = labels.shape[:2]
    key = labels[:, :, 0].astype(np.int64) << 16 | labels[:, :, 1].astype(np.int64) << 8 | labels[:, :, 2]
    found = {}
    for colour in np.unique(key):
        if colour == 0:
            continue
        inside = (key == colour).astype(np.int64)
        # Summed area: windows holding only this colour.
        area = np.pad(inside.cumsum(0).cumsum(1), ((1, 0), (1, 0)))
        sums = area[size:, size:] - area[:-size, size:] - area[size:, :-size] + area[:-size, :-size]
        ys, xs = np.nonzero(sums == size * size)
        if len(ys):
            pick = rng.choice(len(ys), size=min(count, len(ys)), replace=False)
            found[int(colour)] = [(int(xs[i]), int(ys[i])) for i in pick]
    return found


def points_with_id(ids, wanted, rng, count):
    ys, xs = np.nonzero(ids == wanted)
    pick = rng.choice(len(ys), size=min(count, len(ys)), replace=False)
    return [(int(xs[i]), int(ys[i])) for i in pick]
