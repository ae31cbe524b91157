"""The workbench's classification, as colorclass does it.

Rectangles with the same name form one class; classes get IDs in order of
first appearance and are taught from their rectangles' pixels in one
teaching period; thresholds are max(sigma x learned std dev, minimum). A
saved classifier instead keeps its own thresholds unless a rule is asked
for, as ``colorclass --load`` does.
"""

from __future__ import annotations

import base64
import binascii
import math
import re
import shlex
import time
from dataclasses import dataclass, field
from typing import List, Optional

import numpy as np

from .._core import Classifier, Error
from .png import write_png

# colorclass's rules for names and settings.
NAME_PATTERN = re.compile(r"[A-Za-z0-9._-]{1,40}")
SIGMA_RANGE = (0.0, 100.0)  # greater than the first
MINIMUM_RANGE = (0.0, 255.0)
DEFAULT_SIGMA = 3.0
DEFAULT_MINIMUM = 4.0
MAX_CLASSES = 255
MAX_RECTANGLES = 4096

REQUEST_FIELDS = {"rectangles", "sigma", "minimum", "classifier", "classifier_file", "picture",
                  "map"}
RECTANGLE_FIELDS = {"x", "y", "w", "h", "class"}


class RequestError(ValueError):
    """A request the workbench refuses; status is the HTTP status to answer."""

    def __init__(self, message: str, status: int = 400):
        super().__init__(message)
        self.status = status


@dataclass
class Rectangle:
    x: int
    y: int
    w: int
    h: int
    name: Optional[str]

    def option(self) -> str:
        text = f"{self.x},{self.y},{self.w},{self.h}"
        return text if self.name is None else f"{text}:{self.name}"


@dataclass
class Request:
    rectangles: List[Rectangle] = field(default_factory=list)
    sigma: Optional[float] = None
    minimum: Optional[float] = None
    classifier: Optional[bytes] = None
    classifier_file: Optional[str] = None
    picture: Optional[int] = None
    map: bool = True

    @property
    def rule_given(self) -> bool:
        return self.sigma is not None or self.minimum is not None


def _integer(value, what):
    if isinstance(value, bool) or not isinstance(value, int):
        raise RequestError(f"{what} must be an integer")
    return value


def _number(value, what, low, high, low_open=False):
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value):
        raise RequestError(f"{what} must be a number")
    if value < low or value > high or (low_open and value == low):
        bound = f"greater than {low:g}" if low_open else f"at least {low:g}"
        raise RequestError(f"{what} must be {bound} and at most {high:g}, not {value:g}")
    return float(value)


def parse_request(body, width: int, height: int) -> Request:
    """Checks a classify request (decoded JSON) against a picture of
    width x height pixels."""
    if not isinstance(body, dict):
        raise RequestError("the request must be a JSON object")
    unknown = sorted(set(body) - REQUEST_FIELDS)
    if unknown:
        raise RequestError(f"unknown field '{unknown[0]}'; known: {', '.join(sorted(REQUEST_FIELDS))}")
    request = Request()
    rectangles = body.get("rectangles", [])
    if not isinstance(rectangles, list):
        raise RequestError("rectangles must be a list")
    if len(rectangles) > MAX_RECTANGLES:
        raise RequestError(f"at most {MAX_RECTANGLES} rectangles")
    for i, item in enumerate(rectangles, 1):
        what = f"rectangle {i}"
        if not isinstance(item, dict):
            raise RequestError(f"{what} must be an object with x, y, w, h and class")
        unknown = sorted(set(item) - RECTANGLE_FIELDS)
        if unknown:
            raise RequestError(f"{what}: unknown field '{unknown[0]}'")
        missing = [k for k in ("x", "y", "w", "h") if k not in item]
        if missing:
            raise RequestError(f"{what}: missing '{missing[0]}'")
        x, y = _integer(item["x"], f"{what}: x"), _integer(item["y"], f"{what}: y")
        w, h = _integer(item["w"], f"{what}: w"), _integer(item["h"], f"{what}: h")
        if w < 1 or h < 1:
            raise RequestError(f"{what}: w and h must be at least 1")
        if x < 0 or y < 0 or x + w > width or y + h > height:
            raise RequestError(f"{what} ({x},{y},{w},{h}) reaches outside the "
                               f"{width}x{height} picture")
        name = item.get("class")
        if name is not None and (not isinstance(name, str) or not NAME_PATTERN.fullmatch(name)):
            raise RequestError(f"{what}: a class name has 1 to 40 letters, digits, '-', '_' "
                               "or '.'")
        request.rectangles.append(Rectangle(x, y, w, h, name))
    if body.get("sigma") is not None:
        request.sigma = _number(body["sigma"], "sigma", *SIGMA_RANGE, low_open=True)
    if body.get("minimum") is not None:
        request.minimum = _number(body["minimum"], "minimum", *MINIMUM_RANGE)
    if body.get("classifier") is not None:
        if request.rectangles:
            raise RequestError("give either rectangles or a saved classifier, not both")
        try:
            request.classifier = base64.b64decode(body["classifier"], validate=True)
        except (TypeError, ValueError, binascii.Error):
            raise RequestError("classifier must be the saved classifier in base64") from None
    name = body.get("classifier_file")
    if name is not None:
        if not isinstance(name, str) or not 0 < len(name) <= 255 or not name.isprintable():
            raise RequestError("classifier_file must be a file name of 1 to 255 characters")
        request.classifier_file = name
    if body.get("picture") is not None:
        request.picture = _integer(body["picture"], "picture")
    if "map" in body:
        if not isinstance(body["map"], bool):
            raise RequestError("map must be true or false")
        request.map = body["map"]
    return request


def class_names(rectangles: List[Rectangle]):
    """The class names in order of first appearance, and each rectangle's
    class number (0-based): a rectangle without a name is a class of its
    own, called rect-N after its place, as in colorclass."""
    names, index, of_rect = [], {}, []
    for i, rect in enumerate(rectangles, 1):
        if rect.name is not None and rect.name in index:
            of_rect.append(index[rect.name])
            continue
        if len(names) == MAX_CLASSES:
            raise RequestError(f"more than {MAX_CLASSES} classes")
        name = rect.name or f"rect-{i}"
        index[name] = len(names)
        names.append(name)
        of_rect.append(index[name])
    return names, of_rect


def _sigma_threshold(variance, k, minimum):
    return max(k * math.sqrt(variance) if variance > 0 else 0.0, minimum)


def build_classifier(image: np.ndarray, request: Request):
    """The classifier the request describes and its (ID, name) classes."""
    sigma = DEFAULT_SIGMA if request.sigma is None else request.sigma
    minimum = DEFAULT_MINIMUM if request.minimum is None else request.minimum
    if request.classifier is not None:
        try:
            clf = Classifier.load(request.classifier)
        except Error as error:
            raise RequestError(f"not a saved classifier: {error}") from None
        classes = [(i, f"class-{i}") for i in clf.classes]
        if request.rule_given:
            clf.set_thresholds_from_sigma(sigma, minimum)
        elif "a" in clf.components:
            # The stream holds no alpha thresholds: alpha takes the rule.
            for i, _ in classes:
                values = clf.threshold(i)
                variance = clf.learned(i).variance[-1]
                values[-1] = _sigma_threshold(variance, sigma, minimum)
                clf.set_threshold(i, values)
        return clf, classes
    names, of_rect = class_names(request.rectangles)
    clf = Classifier(components="rgb", bits=8)
    ids = [clf.add_class() for _ in names]
    if request.rectangles:
        with clf.teaching():
            for rect, k in zip(request.rectangles, of_rect):
                clf.teach(image[rect.y:rect.y + rect.h, rect.x:rect.x + rect.w], ids[k])
        clf.set_thresholds_from_sigma(sigma, minimum)
    return clf, list(zip(ids, names))


def classify(clf: Classifier, image: np.ndarray):
    """The ID map and the pixels per ID (256 counts)."""
    if not clf.classes:
        ids = np.zeros(image.shape[:2], np.uint8)
        counts = np.zeros(256, np.int64)
        counts[0] = ids.size
        return ids, counts
    try:
        ids, counts = clf.compile().classify(image, threads=0, counts=True)
    except Error:
        # Too large for a table (four channels above 6 bits).
        ids = clf.classify(image)
        counts = np.bincount(ids.ravel(), minlength=256)
    return ids, counts


def _number_text(value: float) -> str:
    return str(int(value)) if value == int(value) else repr(value)


def command(picture: str, request: Request) -> str:
    """The colorclass command line that gives the same map."""
    words = ["colorclass", picture]
    if request.classifier is not None:
        words += ["--load", request.classifier_file or "classifier.bin"]
        if not request.rule_given:
            return " ".join(shlex.quote(w) for w in words)
    for rect in request.rectangles:
        words += ["--teach", rect.option()]
    sigma = DEFAULT_SIGMA if request.sigma is None else request.sigma
    minimum = DEFAULT_MINIMUM if request.minimum is None else request.minimum
    words += ["--sigma", _number_text(sigma), "--min-threshold", _number_text(minimum)]
    return " ".join(shlex.quote(w) for w in words)


def answer(image: np.ndarray, request: Request, picture_word: str) -> dict:
    """The classify endpoint's answer: classes with their pixels, the
    unclassified pixels, the ID map as a grey PNG in base64."""
    start = time.perf_counter()
    clf, classes = build_classifier(image, request)
    ids, counts = classify(clf, image)
    total = ids.size
    rows = []
    for i, name in classes:
        learned = clf.learned(i)
        rows.append({
            "id": i,
            "name": name,
            "pixels": int(counts[i]),
            "share": int(counts[i]) / total,
            "taught": learned.count,
            "mean": [round(v, 3) for v in learned.mean],
            "std": [round(math.sqrt(max(v, 0.0)), 3) for v in learned.variance],
            "threshold": [round(v, 3) for v in clf.threshold(i)],
        })
    result = {
        "classes": rows,
        "unclassified": int(counts[0]),
        "unclassified_share": int(counts[0]) / total,
        "components": clf.components,
        "width": int(ids.shape[1]),
        "height": int(ids.shape[0]),
        "command": command(picture_word, request),
    }
    if request.map:
        result["map_png"] = base64.b64encode(write_png(ids, level=1)).decode("ascii")
    result["ms"] = round((time.perf_counter() - start) * 1e3, 2)
    return result


def saved(image: np.ndarray, request: Request) -> bytes:
    """The saved stream of the classifier the request describes."""
    clf, classes = build_classifier(image, request)
    if not classes:
        raise RequestError("no classes to save: teach a rectangle first")
    return clf.save()
