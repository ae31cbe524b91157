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
import pytest

import zivir
from needs import import_or_missing, in_ci, missing  # noqa: F401 (the tests' too)
from zivir.workbench import Workbench, make_server, url_of


@contextlib.contextmanager
def serving(picture, classifier=None, classifier_file=None, host="127.0.0.1", limits=None,
            with_server=False):
    """A workbench server on a free port, serving from a thread; yields its
    URL (with with_server, the URL and the server)."""
    workbench = Workbench(picture, classifier, classifier_file)
    server = make_server(workbench, host, 0, **({"limits": limits} if limits else {}))
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield (url_of(server), server) if with_server else url_of(server)
    finally:
        server.shutdown()
        server.server_close()
        thread.join()
        workbench.close()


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
        if not raw and data and kind.startswith("application/json"):
            data = json.loads(data)
        return response.status, data, dict(response.getheaders())
    finally:
        connection.close()


def classify(url, body):
    status, answer, _ = call(url, "POST", "/api/classify", body)
    assert status == 200, answer
    return answer


def map_of(answer):
    return zivir.read_picture(base64.b64decode(answer["map_png"]))[:, :, 0]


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


def reference(image, rects, sigma=3.0, minimum=4.0, space="rgb", reject=(), share=None,
              policy=False):
    """The Python API's classifier for rectangles (x, y, w, h, name): one
    class per name in order of first appearance, taught in the colour
    space (HSV turned by the hue shift chosen from the taught colours).
    policy: thresholds by the default policy (with reject rectangles
    narrowed against them and the other classes' taught pixels); else
    max(sigma x std dev, minimum), or with reject rectangles (x, y, w, h)
    tuned against them and the other classes' taught pixels, k up to sigma
    (6 when None); both as colorclass --auto-thresholds does. Returns the
    classifier, {name: ID} and the map."""
    names = list(dict.fromkeys(name for *_, name in rects))

    def pixels(picture, boxes):
        plain = np.asarray(picture)
        return np.concatenate([plain[y:y + h, x:x + w, :4].reshape(-1, plain.shape[2])
                               for x, y, w, h in boxes])

    def boxes_of(name):
        return [r[:4] for r in rects if r[4] == name]

    shift = 0
    if space == "hsv":
        shift = zivir.choose_hue_shift({k: pixels(image, boxes_of(n)) for k, n in enumerate(names, 1)})
    working = image if space == "rgb" else zivir.convert(image, space, shift)
    clf = zivir.Classifier(components="rgb", bits=8,
                           color_space=getattr(working, "color_space", zivir.RGB))
    ids = {name: clf.add_class() for name in names}
    with clf.teaching():
        for x, y, w, h, name in rects:
            clf.teach(working[y:y + h, x:x + w], ids[name])
    taught = {i: pixels(working, boxes_of(name)) for name, i in ids.items()}
    if policy:
        clf.set_thresholds_auto(taught, reject=pixels(working, reject) if reject else None,
                                max_share=share or 0.0, others=bool(reject))
    elif reject:
        clf.tune_thresholds(taught, reject=pixels(working, reject), max_share=share or 0.0,
                            k_max=6.0 if sigma is None else sigma, minimum=minimum)
    else:
        clf.set_thresholds_from_sigma(sigma, minimum)
    return clf, ids, clf.classify(working)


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


# --- the page in headless Chromium ---------------------------------------------

CHROMIUM_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--no-first-run", "--window-size=1400,900"]
CHECKER = ((40, 40, 40), (200, 200, 200))  # the page's unclassified squares
CHECKER_SIZE = 4


def start_chromium(profile, downloads):
    """A Selenium driver of headless Chromium with a fresh profile, saving
    downloads into downloads; None when Chromium or its driver is missing."""
    import shutil

    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    driver = shutil.which("chromedriver")
    if not browser or not driver:
        return None
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = browser
    for flag in CHROMIUM_FLAGS + [f"--user-data-dir={profile}"]:
        options.add_argument(flag)
    options.add_experimental_option("prefs", {"download.default_directory": str(downloads),
                                              "download.prompt_for_download": False})
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    chrome = webdriver.Chrome(service=Service(driver), options=options)
    chrome.execute_cdp_cmd("Browser.setDownloadBehavior",
                           {"behavior": "allow", "downloadPath": str(downloads)})
    return chrome


class Page:
    """The workbench page open in the driver, with the actions of its user."""

    def __init__(self, driver, url, picture_size):
        from selenium.webdriver.support.ui import WebDriverWait

        self.driver, self.url = driver, url
        self.width, self.height = picture_size
        self.wait = WebDriverWait(driver, 30)
        driver.get(url)
        self.wait_for_update(0)

    def element(self, id_):
        from selenium.webdriver.common.by import By

        return self.driver.find_element(By.ID, id_)

    def updates(self):
        return int(self.element("timing").get_attribute("data-updates") or 0)

    def wait_for_update(self, before):
        """Until a map newer than update number before is drawn and nothing
        is on its way."""
        def done(driver):
            return self.updates() > before and driver.execute_script(
                "return !document.body.dataset.busy")
        try:
            self.wait.until(done)
        except Exception:
            raise AssertionError(f"no map update; page says: {self.element('message').text!r}")

    def screen_of(self, x, y):
        """Where picture pixel (x, y)'s centre is on the screen."""
        left, top, width, height = self.driver.execute_script(
            "const b = document.getElementById('picture').getBoundingClientRect();"
            "return [b.left, b.top, b.width, b.height];")
        return (round(left + (x + 0.5) * width / self.width),
                round(top + (y + 0.5) * height / self.height))

    def pointer(self):
        from selenium.webdriver.common.actions.action_builder import ActionBuilder

        return ActionBuilder(self.driver)

    def drag(self, start, end, screen=False):
        """Drags from picture pixel start to end (or screen points)."""
        a = start if screen else self.screen_of(*start)
        b = end if screen else self.screen_of(*end)
        before = self.updates()
        actions = self.pointer()
        actions.pointer_action.move_to_location(*a).pointer_down()
        actions.pointer_action.move_to_location((a[0] + b[0]) // 2, (a[1] + b[1]) // 2)
        actions.pointer_action.move_to_location(*b).pointer_up()
        actions.perform()
        self.wait_for_update(before)

    def hover(self, x, y, distance=False):
        """What the page shows for the pixel pointed at; with distance,
        waits for its distance to arrive too."""
        actions = self.pointer()
        actions.pointer_action.move_to_location(*self.screen_of(x, y))
        actions.perform()
        hover = self.element("hover")
        if distance:
            self.wait.until(lambda _: hover.get_attribute("data-distance") is not None)
        return {k: hover.get_attribute(f"data-{k}")
                for k in ("x", "y", "rgb", "class", "values", "distance", "nearest")}

    def click(self, id_):
        before = self.updates()
        self.element(id_).click()
        return before

    def rectangles(self):
        """The page's teaching rectangles as (x, y, w, h, class name)."""
        return [(*map(int, r.split(",")), c) for r, c in self.driver.execute_script(
            "return [...document.querySelectorAll('#rects li:not([data-reject])')]"
            ".map((li) => [li.dataset.rect, li.dataset.class]);")]

    def rejects(self):
        """The page's reject rectangles as (x, y, w, h)."""
        return [tuple(map(int, r.split(","))) for r in self.driver.execute_script(
            "return [...document.querySelectorAll('#rects li[data-reject]')]"
            ".map((li) => li.dataset.rect);")]

    def choose(self, id_, value):
        """Picks an option of a select and waits for the new map."""
        from selenium.webdriver.support.ui import Select

        before = self.updates()
        Select(self.element(id_)).select_by_value(value)
        self.wait_for_update(before)

    def classes(self):
        """The page's classes: name -> {id, pixels, objects, color, text}."""
        rows = self.driver.execute_script(
            "return [...document.querySelectorAll('#classes li')].map((li) => ({name: li.dataset.name,"
            " id: li.dataset.id, pixels: li.dataset.pixels, objects: li.dataset.objects,"
            " color: li.dataset.color, text: li.querySelector('.stats').textContent}));")
        return {r["name"]: {"id": int(r["id"]) if r["id"] else None,
                            "pixels": int(r["pixels"]) if r["pixels"] else None,
                            "objects": int(r["objects"]) if r["objects"] else None,
                            "color": tuple(int(r["color"][i:i + 2], 16) for i in (1, 3, 5)),
                            "text": r["text"]} for r in rows}

    def boxes(self):
        """The objects' boxes drawn over the map, (x, y, w, h) in picture pixels."""
        return [tuple(int(float(v)) for v in box) for box in self.driver.execute_script(
            "return [...document.querySelectorAll('#marks g.objects rect.over')].map((r) =>"
            " ['x', 'y', 'width', 'height'].map((a) => r.getAttribute(a)));")]

    def unclassified(self):
        return int(self.element("unclassified").get_attribute("data-pixels"))

    def overlay(self):
        """The map as the page drew it, RGBA."""
        url = self.driver.execute_script("return document.getElementById('overlay').toDataURL();")
        return zivir.read_picture(base64.b64decode(url.split(",", 1)[1]))

    @staticmethod
    def retype(field, text):
        """Selects a field's text and types over it, then Enter, as a user
        does (WebDriver's clear() would leave the field, committing it empty)."""
        from selenium.webdriver.common.keys import Keys

        field.send_keys(Keys.CONTROL, "a")
        field.send_keys(Keys.DELETE, str(text) + "\n")

    def set_setting(self, id_, value):
        """Types a value into a number field and waits for the new map."""
        before = self.updates()
        self.retype(self.element(id_), value)
        self.wait_for_update(before)

    def class_name_field(self, index):
        """The name field of the index-th class (the list is redrawn on
        every change: found anew each time)."""
        return self.driver.find_elements("css selector", "#classes li input[type=text]")[index]


def painted(ids, colors, checkered=False):
    """The overlay the page must draw (RGBA): each ID in its class colour,
    unclassified pixels not drawn (the page's first setting) or
    checkered."""
    height, width = ids.shape
    lut = np.zeros((256, 4), np.uint8)
    for i, color in colors.items():
        lut[i] = (*color, 255)
    out = lut[ids]
    if checkered:
        y, x = np.mgrid[0:height, 0:width]
        odd = ((x // CHECKER_SIZE + y // CHECKER_SIZE) & 1).astype(bool)
        out[(ids == 0) & ~odd] = (*CHECKER[0], 255)
        out[(ids == 0) & odd] = (*CHECKER[1], 255)
    return out
