"""The workbench's work budget: a request whose estimated work is over its
budget is refused with 413 and its figure before any work starts, and heavy
requests within it take one worker of the pool at most, so a small request
is answered while they run."""

import base64
import concurrent.futures
import threading
import time

import numpy as np
import pytest

import zivir
from workbench_support import call, serving
from zivir.workbench import teach, work
from zivir.workbench.picture import decode, write_png

SIDE = 512


@pytest.fixture(scope="module")
def picture():
    rng = np.random.default_rng(4)
    return decode(write_png(rng.integers(0, 256, (SIDE, SIDE, 3), dtype=np.uint8)), "noise.png")


def _spots(count, name=None):
    return [{"x": (i * 8) % SIDE, "y": (i * 8) // SIDE * 8, "w": 4, "h": 4,
             "class": name or f"c{i}"} for i in range(count)]


WHOLE = [{"x": 0, "y": 0, "w": SIDE, "h": SIDE}]

# (what, request, status, words of the answer)
REQUESTS = [
    ("255 classes tuned against the whole picture",
     {"rectangles": _spots(255), "reject": WHOLE}, 413,
     f"tuning 255 classes against {SIDE * SIDE + 255 * 16} counter-example pixels weighs "
     f"{255 * (SIDE * SIDE + 255 * 16)} (classes x pixels); at most {work.MAX_TUNING_WORK}"),
    ("4 classes tuned against a reject area", {"rectangles": _spots(4), "reject": WHOLE}, 200, ""),
    ("a model of k 5", {"rectangles": _spots(2), "model": "knn"}, 200, ""),
]


@pytest.mark.parametrize("what, body, status, words", REQUESTS, ids=[r[0] for r in REQUESTS])
def test_requests_over_their_budget_are_refused_by_estimate(picture, what, body, status, words):
    with serving(picture) as url:
        for path in ("/api/classify", "/api/save"):
            got, answer, _ = call(url, "POST", path, {**body, "map": False}
                                  if path == "/api/classify" else body)
            assert got == status, (path, answer if status != 200 or got != 200 else "")
            if words:
                assert words in answer["error"], answer


def test_heavy_requests_take_one_worker_and_small_ones_are_answered(picture, monkeypatch):
    """Two heavy requests held in their work (a model each): one runs, the
    other waits for the heavy turn without a worker, and a small request
    takes the other worker and is answered meanwhile."""
    release = threading.Event()
    answer = teach.answer

    def held(image, request, *args):
        if request.model == "knn":
            release.wait(60)
        return answer(image, request, *args)

    monkeypatch.setattr(teach, "answer", held)
    heavy = {"rectangles": _spots(2), "model": "knn", "map": False}
    small = {"rectangles": _spots(2), "map": False}
    model = zivir.ColorModel("rgb")
    model.teach_pixels(np.array([[200, 30, 30]], np.uint8), 1)
    saved_model = {"classifier": base64.b64encode(model.save()).decode(), "map": False}
    assert work.estimate(teach.parse_request(heavy, SIDE, SIDE)).heavy
    assert work.estimate(teach.parse_request(saved_model, SIDE, SIDE)).heavy
    assert not work.estimate(teach.parse_request(small, SIDE, SIDE)).heavy
    with serving(picture, with_server=True) as (url, server):
        workbench = server.RequestHandlerClass.workbench
        with concurrent.futures.ThreadPoolExecutor(2) as callers:
            try:
                running = [callers.submit(call, url, "POST", "/api/classify", heavy)
                           for _ in range(2)]
                deadline = time.monotonic() + 30
                while (workbench.heavy_running, workbench.heavy_waiting) != (1, 1) and \
                        time.monotonic() < deadline:
                    time.sleep(0.01)
                assert (workbench.heavy_running, workbench.heavy_waiting) == (1, 1)
                assert call(url, "POST", "/api/classify", small)[0] == 200
                assert (workbench.heavy_running, workbench.heavy_waiting) == (1, 1)
                assert not any(f.done() for f in running)
            finally:
                release.set()
            assert [f.result(timeout=60)[0] for f in running] == [200, 200]
