"""The workbench's classification, as colorclass does it.

Rectangles with the same name form one class; classes get IDs in order of
first appearance and are taught from their rectangles' pixels in one
teaching period, in the colour space asked for (``colorclass --space``; HSV
turned by the hue shift chosen from the taught colours, so that no class
straddles red's wrap). Thresholds follow the default policy
(``Classifier.set_thresholds_auto``, colorclass's default) unless sigma or
minimum asks for max(sigma x learned std dev, minimum). With reject
rectangles the policy's boxes narrow until the rule gives none of the
counter-examples (the reject rectangles' pixels and the other classes'
taught pixels) a wrong class; under the sigma rule each class gets the
largest k up to sigma whose box takes none; both as ``colorclass
--auto-thresholds`` does. A saved classifier keeps its own space, and its
own thresholds unless a rule is asked for, as ``colorclass --load`` does.
Classes whose box takes under a quarter of their taught pixels, or half the
picture, get colorclass's one-line warning. With ``"model": "knn"`` the
classes are a learned colour model instead (``colorclass --model knn``):
the k nearest taught colours vote, reject rectangles teach counter-examples,
and the model is compiled into an 8-bit table that classifies the RGB
picture.
"""

from __future__ import annotations

import base64
import binascii
import math
import re
import shlex
import time
from contextlib import contextmanager
from dataclasses import dataclass, field
from typing import List, Optional

import numpy as np

from .. import choose_hue_shift, fit_advice, space_channels
from .. import convert as _convert
from .._core import PLAIN_CLASS_NAME_PATTERN, Classifier, ColorModel, Error, is_plain_class_name
from .objects import add_objects
from .picture import write_png

# colorclass's rules for names (the library's, served to the page) and settings.
NAME_PATTERN = PLAIN_CLASS_NAME_PATTERN
COLOR_PATTERN = re.compile(r"#[0-9a-fA-F]{6}")
SIGMA_RANGE = (0.0, 100.0)  # greater than the first
MINIMUM_RANGE = (0.0, 255.0)
DEFAULT_SIGMA = 3.0
DEFAULT_MINIMUM = 4.0
# colorclass --auto-thresholds: k up to --sigma, 6 when not given.
DEFAULT_K_MAX = 6.0
SHARE_RANGE = (0.0, 1.0)
# Colour spaces by name, with colorclass's values (zivir.RGB, ...).
SPACES = {"rgb": 1, "lab": 2, "hsv": 3, "chroma": 4}
MAX_CLASSES = 255
MAX_RECTANGLES = 4096
# Pixels under all rectangles together (teaching and reject, overlaps
# counted each time): teaching and tuning cost this much work, and tuning
# gathers them into memory (4 bytes each).
MAX_AREA = 1 << 26
# Distances are answered for at most this many pixels at once.
MAX_DISTANCE_PIXELS = 1 << 22

REQUEST_FIELDS = {"rectangles", "sigma", "minimum", "classifier", "classifier_file", "picture",
                  "map", "space", "reject", "reject_share", "tile", "model", "k", "votes", "gate",
                  "colors", "objects"}
# colorclass --model knn: its defaults and ranges.
MODELS = ("box", "knn")
DEFAULT_NEIGHBOURS = 5
DEFAULT_VOTES = 3
GATE_RANGE = (0.001, 1000.0)
RECTANGLE_FIELDS = {"x", "y", "w", "h", "class"}
REJECT_FIELDS = {"x", "y", "w", "h"}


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

    @property
    def area(self) -> int:
        return self.w * self.h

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
    space: Optional[str] = None
    reject: List[Rectangle] = field(default_factory=list)
    reject_share: Optional[float] = None
    # The part of the picture distances are asked for (None: all of it).
    tile: Optional[Rectangle] = None
    # "knn": a learned colour model in place of the boxes.
    model: str = "box"
    k: int = DEFAULT_NEIGHBOURS
    votes: int = DEFAULT_VOTES
    gate: Optional[float] = None
    colors: dict = field(default_factory=dict)  # class name -> (r, g, b), saved with the classes
    objects: bool = False  # the boxes of the objects too

    @property
    def rule_given(self) -> bool:
        """The sigma rule asked for; else the default policy (colorclass
        without --sigma and --min-threshold)."""
        return self.sigma is not None or self.minimum is not None

    @property
    def tuned(self) -> bool:
        """Thresholds tuned against counter-examples (colorclass --auto-thresholds)."""
        return bool(self.reject)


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


def _rectangle(item, what, fields, width, height) -> Rectangle:
    if not isinstance(item, dict):
        raise RequestError(f"{what} must be an object with {', '.join(sorted(fields))}")
    unknown = sorted(set(item) - fields)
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
    if name is not None and (not isinstance(name, str) or not name.isascii() or
                             not is_plain_class_name(name)):
        raise RequestError(f"{what}: a class name has 1 to 40 letters, digits, '-', '_' "
                           "or '.'")
    return Rectangle(x, y, w, h, name)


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
        request.rectangles.append(_rectangle(item, f"rectangle {i}", RECTANGLE_FIELDS, width, height))
    reject = body.get("reject", [])
    if not isinstance(reject, list):
        raise RequestError("reject must be a list of rectangles")
    if len(reject) > MAX_RECTANGLES:
        raise RequestError(f"at most {MAX_RECTANGLES} reject rectangles")
    for i, item in enumerate(reject, 1):
        request.reject.append(_rectangle(item, f"reject rectangle {i}", REJECT_FIELDS, width, height))
    area = sum(r.area for r in request.rectangles) + sum(r.area for r in request.reject)
    if area > MAX_AREA:
        raise RequestError(f"the rectangles cover {area} pixels in all (overlaps counted each "
                           f"time); at most {MAX_AREA} are taken", 413)
    if body.get("tile") is not None:
        request.tile = _rectangle(body["tile"], "tile", REJECT_FIELDS, width, height)
    if body.get("sigma") is not None:
        request.sigma = _number(body["sigma"], "sigma", *SIGMA_RANGE, low_open=True)
    if body.get("minimum") is not None:
        request.minimum = _number(body["minimum"], "minimum", *MINIMUM_RANGE)
    if body.get("reject_share") is not None:
        if not request.reject:
            raise RequestError("reject_share acts through reject rectangles; give some or drop it")
        request.reject_share = _number(body["reject_share"], "reject_share", *SHARE_RANGE)
    if body.get("space") is not None:
        if not isinstance(body["space"], str) or body["space"] not in SPACES:
            raise RequestError(f"space must be one of {', '.join(SPACES)}, not "
                               f"{json_text(body['space'])}")
        request.space = body["space"]
    if body.get("classifier") is not None:
        if request.rectangles:
            raise RequestError("give either rectangles or a saved classifier, not both")
        if request.reject:
            raise RequestError("reject rectangles tune thresholds from taught rectangles: "
                               "not with a saved classifier")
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
    colors = body.get("colors", {})
    if not isinstance(colors, dict) or len(colors) > MAX_CLASSES:
        raise RequestError(f"colors must be an object of at most {MAX_CLASSES} class names")
    for name, color in colors.items():
        if not 0 < len(name.encode("utf-8")) <= 64 or not name.isprintable():
            raise RequestError(f"colors: {json_text(name)} is no class name")
        if not isinstance(color, str) or not COLOR_PATTERN.fullmatch(color):
            raise RequestError(f"colors: {json_text(color)} for {json_text(name)} is no "
                               "colour '#rrggbb'")
        request.colors[name] = tuple(int(color[i:i + 2], 16) for i in (1, 3, 5))
    for flag in ("map", "objects"):
        if flag in body:
            if not isinstance(body[flag], bool):
                raise RequestError(f"{flag} must be true or false")
            setattr(request, flag, body[flag])
    _parse_model(body, request)
    return request


def _parse_model(body, request: Request) -> None:
    """The model fields: "model" box (default) or knn, and knn's k, votes
    and gate."""
    model = body.get("model")
    if model is not None and model not in MODELS:
        raise RequestError(f"model must be one of {', '.join(MODELS)}, not {json_text(model)}")
    request.model = model or "box"
    given = [name for name in ("k", "votes", "gate") if body.get(name) is not None]
    if request.model != "knn":
        if given:
            raise RequestError(f"{given[0]} sets the knn model: add \"model\": \"knn\"")
        return
    if request.classifier is not None:
        raise RequestError("a saved classifier is a box classifier: not with model knn")
    if request.sigma is not None or request.minimum is not None or request.reject_share is not None:
        raise RequestError("sigma, minimum and reject_share set the boxes: not with model knn")
    if body.get("k") is not None:
        request.k = int(_number(_integer(body["k"], "k"), "k", 1, 64))
    if body.get("votes") is not None:
        request.votes = int(_number(_integer(body["votes"], "votes"), "votes", 1, request.k))
    if request.votes > request.k:
        raise RequestError(f"votes must be at most k ({request.k})")
    if body.get("gate") is not None:
        request.gate = _number(body["gate"], "gate", *GATE_RANGE)


def json_text(value) -> str:
    """A short rendering of a refused value for messages."""
    text = repr(value)
    return text if len(text) <= 40 else text[:37] + "..."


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


@contextmanager
def refusals(what: str):
    """The library's refusals (and the bindings' checks of sizes) as
    requests refused, with the library's message."""
    try:
        yield
    except RequestError:
        raise
    except (Error, ValueError, OverflowError) as error:
        raise RequestError(f"{what}: {error}", 422) from None


def to_space(image: np.ndarray, space: str, hue_shift: int = 0) -> np.ndarray:
    """The RGBA picture as a classifier of that colour space (a name of
    SPACES; HSV turned by hue_shift) takes it."""
    if space == "rgb":
        return image
    with refusals("cannot convert the picture"):
        return _convert(image, space, hue_shift)


def space_name(clf: Classifier) -> str:
    """The name of a classifier's colour space ("hsv" whatever its hue shift)."""
    return space_channels(clf.color_space).space


@dataclass
class Built:
    """A classifier the request describes, its (ID, name) classes, the
    picture in its colour space and, with reject rectangles, the tuning."""

    clf: Classifier
    classes: list
    working: np.ndarray
    tuning: Optional[list] = None
    # The default policy's result per class (Classifier.set_thresholds_auto).
    policy: Optional[list] = None
    _distance: Optional[object] = field(default=None, repr=False)

    @property
    def space(self) -> str:
        return space_name(self.clf)

    def distance(self):
        """The classifier's distance measurer, made once (a cached Built
        serves many requests)."""
        if self._distance is None:
            with refusals("cannot measure distances"):
                self._distance = self.clf.compile_distance()
        return self._distance


def _pixels_of(working: np.ndarray, rects: List[Rectangle]) -> np.ndarray:
    """The rectangles' pixels, row by row and one rectangle after another,
    as colorclass collects them: (N, 4), each pixel copied once."""
    plain = np.asarray(working)
    out = np.empty((sum(r.area for r in rects), plain.shape[2]), np.uint8)
    pos = 0
    for r in rects:
        out[pos:pos + r.area].reshape(r.h, r.w, -1)[...] = plain[r.y:r.y + r.h, r.x:r.x + r.w]
        pos += r.area
    return out


def _set_colors(clf: Classifier, classes, request: Request):
    """The page's colours of the classes, saved with them."""
    given = {i: request.colors[name] for i, name in classes if name in request.colors}
    if given:
        clf.colors = given


def _loaded(image: np.ndarray, request: Request, converted) -> Built:
    """A saved classifier, with the thresholds the request asks for."""
    sigma = DEFAULT_SIGMA if request.sigma is None else request.sigma
    minimum = DEFAULT_MINIMUM if request.minimum is None else request.minimum
    try:
        clf = Classifier.load(request.classifier)
    except (Error, ValueError) as error:
        # The library's message says what the bytes are not.
        text = str(error)
        raise RequestError(text if text.startswith(("not a saved classifier", "damaged "))
                           else f"not a saved classifier: {text}") from None
    space = space_name(clf)
    if space not in SPACES:
        raise RequestError(f"not a saved classifier: colour space {clf.color_space}")
    if request.space is not None and request.space != space:
        raise RequestError(f"space {request.space}: the saved classifier classifies in the "
                           f"{space} space (drop space)")
    # A classifier file brings its names; a bare stream's are class-ID.
    classes = sorted(clf.names.items())
    _set_colors(clf, classes, request)
    with refusals("cannot set the thresholds"):
        if request.rule_given:
            clf.set_thresholds_from_sigma(sigma, minimum)
        elif "a" in clf.components:
            # The stream holds no alpha thresholds: alpha takes the rule.
            clf.set_alpha_thresholds_from_sigma(sigma, minimum)
    return Built(clf, classes, converted(image, space, clf.hue_shift))


def hue_shift(image: np.ndarray, request: Request) -> int:
    """The HSV hue shift colorclass chooses for the request's classes: the
    one that keeps every class's taught hues off the wrap (0 for the other
    spaces and without rectangles)."""
    if request.space != "hsv" or not request.rectangles:
        return 0
    names, of_rect = class_names(request.rectangles)
    with refusals("cannot choose the hue shift"):
        return choose_hue_shift({k + 1: _pixels_of(image, [r for r, j in zip(request.rectangles,
                                                                              of_rect) if j == k])
                                 for k in range(len(names))})


def build(image: np.ndarray, request: Request, converted=to_space) -> Built:
    """The classifier the request describes. converted(image, space,
    hue_shift) gives the picture in a colour space (a cache may stand in for
    to_space)."""
    if request.classifier is not None:
        return _loaded(image, request, converted)
    sigma = DEFAULT_SIGMA if request.sigma is None else request.sigma
    minimum = DEFAULT_MINIMUM if request.minimum is None else request.minimum
    space = request.space or "rgb"
    working = converted(image, space, hue_shift(image, request))
    names, of_rect = class_names(request.rectangles)
    clf = Classifier(components="rgb", bits=8,
                     color_space=getattr(working, "color_space", SPACES[space]))
    ids = [clf.add_class(name=name) for name in names]
    _set_colors(clf, list(zip(ids, names)), request)
    built = Built(clf, list(zip(ids, names)), working)
    if not request.rectangles:
        return built
    with refusals("cannot teach the rectangles"), clf.teaching():
        for rect, k in zip(request.rectangles, of_rect):
            clf.teach(working[rect.y:rect.y + rect.h, rect.x:rect.x + rect.w], ids[k])
    taught = {i: _pixels_of(working, [r for r, k in zip(request.rectangles, of_rect)
                                      if ids[k] == i]) for i in ids}
    reject = _pixels_of(working, request.reject) if request.reject else None
    if not request.rule_given:
        with refusals("cannot set the thresholds"):
            built.policy = clf.set_thresholds_auto(taught, reject=reject,
                                                   max_share=request.reject_share or 0.0,
                                                   others=request.tuned)
        if request.tuned:
            built.tuning = built.policy
    elif request.tuned:
        k_max = DEFAULT_K_MAX if request.sigma is None else request.sigma
        with refusals("cannot tune the thresholds"):
            built.tuning = clf.tune_thresholds(taught, reject=reject,
                                               max_share=request.reject_share or 0.0,
                                               k_max=k_max, minimum=minimum, others=True)
    else:
        with refusals("cannot set the thresholds"):
            clf.set_thresholds_from_sigma(sigma, minimum)
    return built


def build_classifier(image: np.ndarray, request: Request):
    """The classifier the request describes and its (ID, name) classes."""
    built = build(image, request)
    return built.clf, built.classes


def classify(clf: Classifier, image: np.ndarray):
    """The ID map and the pixels per ID (256 counts); image in the
    classifier's colour space."""
    if not clf.classes:
        ids = np.zeros(image.shape[:2], np.uint8)
        counts = np.zeros(256, np.int64)
        counts[0] = ids.size
        return ids, counts
    with refusals("cannot classify the picture"):
        try:
            ids, counts = clf.compile().classify(image, threads=0, counts=True)
        except Error:
            # Too large for a table (four channels above 6 bits).
            ids = clf.classify(image)
            counts = np.bincount(ids.ravel(), minlength=256)
    return ids, counts


def units(built: Built) -> str:
    """The unit of distances in the classifier's space."""
    return "ΔE*ab" if built.space == "lab" else "levels"


def channels(built: Built) -> dict:
    """How the space's channels 0..2 read (zivir.space_channels, as
    colorclass's tables): names, and byte v reads v * scale + offset."""
    described = space_channels(built.clf.color_space)
    return {"names": list(described.names[:3]), "scale": list(described.scale[:3]),
            "offset": list(described.offset[:3])}


def _number_text(value: float) -> str:
    return str(int(value)) if value == int(value) else repr(value)


def command(picture: str, request: Request, shift: Optional[int] = None) -> str:
    """The colorclass command line that gives the same map; shift: the HSV
    hue shift the page chose (said with --hue-shift)."""
    words = ["colorclass", picture]
    if request.model == "knn" and request.classifier is None:
        words += ["--model", "knn", "--space", request.space or "lab",
                  "--k", str(request.k), "--votes", str(request.votes)]
        if request.gate is not None:
            words += ["--gate", _number_text(request.gate)]
        for rect in request.rectangles:
            words += ["--teach", rect.option()]
        for rect in request.reject:
            words += ["--reject", rect.option()]
        return " ".join(shlex.quote(w) for w in words)
    if request.classifier is not None:
        words += ["--load", request.classifier_file or "classifier.bin"]
        if not request.rule_given:
            return " ".join(shlex.quote(w) for w in words)
    elif request.space not in (None, "rgb"):
        words += ["--space", request.space]
        if request.space == "hsv" and shift is not None:
            # colorclass would choose the same; said, the line stands alone.
            words += ["--hue-shift", str(shift)]
    for rect in request.rectangles:
        words += ["--teach", rect.option()]
    tuned = request.tuned and request.classifier is None
    if request.rule_given:
        default_sigma = DEFAULT_K_MAX if tuned else DEFAULT_SIGMA
        sigma = default_sigma if request.sigma is None else request.sigma
        minimum = DEFAULT_MINIMUM if request.minimum is None else request.minimum
        words += ["--sigma", _number_text(sigma), "--min-threshold", _number_text(minimum)]
    if tuned:
        words.append("--auto-thresholds")
        for rect in request.reject:
            words += ["--reject", rect.option()]
        if request.reject_share is not None:
            words += ["--reject-share", _number_text(request.reject_share)]
    return " ".join(shlex.quote(w) for w in words)


def build_model(image: np.ndarray, request: Request):
    """The knn model the request describes, taught from the RGB picture (it
    converts colours itself), or the saved model it gives, and its (ID,
    name) classes."""
    if request.classifier is not None:
        return _loaded_model(request)
    names, of_rect = class_names(request.rectangles)
    with refusals("cannot teach the model"):
        model = ColorModel(request.space or "lab", k=request.k, votes=request.votes,
                           gate=request.gate)
        rgb = np.asarray(image)
        for rect, k in zip(request.rectangles, of_rect):
            model.teach(rgb[rect.y:rect.y + rect.h, rect.x:rect.x + rect.w], k + 1)
        for rect in request.reject:
            model.teach(rgb[rect.y:rect.y + rect.h, rect.x:rect.x + rect.w], 0)
        model.names = dict(enumerate(names, 1))
    return model, list(zip(range(1, len(names) + 1), names))


def _loaded_model(request: Request):
    """A saved model (a model file given as the classifier) and its classes."""
    if request.rule_given:
        raise RequestError("sigma and minimum set a box classifier's thresholds: a saved "
                           "model has none (keep its saved rule)")
    if request.space is not None:
        raise RequestError(f"space {request.space}: a saved model classifies in its own space "
                           "(drop space)")
    try:
        model = ColorModel.load(request.classifier)
    except (Error, ValueError) as error:
        raise RequestError(f"not a saved model: {error}") from None
    return model, sorted(model.names.items())


def is_model(request: Request) -> bool:
    """Whether the request is answered by a knn model: asked for, or a saved
    model file given as the classifier."""
    return request.model == "knn" or (request.classifier is not None and
                                      ColorModel.is_model_file(request.classifier))


def _model_answer(image: np.ndarray, request: Request, picture_word: str, start: float) -> dict:
    model, classes = build_model(image, request)
    if model.color_count == 0:
        # Nothing taught yet: every pixel unclassified.
        ids = np.zeros(image.shape[:2], np.uint8)
        counts = np.bincount(ids.ravel(), minlength=256)
    else:
        with refusals("cannot classify the picture"):
            ids, counts = model.compile().classify(image, threads=0, counts=True)
    total = ids.size
    colors = {name: request.colors[name] for _, name in classes if name in request.colors}
    rows = [{"id": i, "name": name, "pixels": int(counts[i]), "share": int(counts[i]) / total}
            for i, name in classes]
    for row in rows:
        if row["name"] in colors:
            row["color"] = "#%02x%02x%02x" % colors[row["name"]]
    described = space_channels(model.space)
    result = {
        "classes": rows,
        "unclassified": int(counts[0]),
        "unclassified_share": int(counts[0]) / total,
        "model": "knn",
        "taught_colors": model.color_count,
        "space": model.space,
        "units": "ΔE*ab" if model.space == "lab" else "levels",
        "channels": {"names": list(described.names[:3]), "scale": list(described.scale[:3]),
                     "offset": list(described.offset[:3])},
        "k": model.k,
        "votes": model.votes,
        "gate": model.gate,
        "width": int(ids.shape[1]),
        "height": int(ids.shape[0]),
        "command": command(picture_word, request),
    }
    with refusals("cannot list the objects"):
        add_objects(result, rows, ids, request.objects)
    if request.map:
        result["map_png"] = base64.b64encode(write_png(ids, level=1)).decode("ascii")
    result["ms"] = round((time.perf_counter() - start) * 1e3, 2)
    return result


def answer(image: np.ndarray, request: Request, picture_word: str, converted=to_space) -> dict:
    """The classify endpoint's answer: classes with their pixels and
    objects, the unclassified pixels, the ID map as a grey PNG in base64,
    the objects' boxes when asked for."""
    start = time.perf_counter()
    if is_model(request):
        return _model_answer(image, request, picture_word, start)
    built = build(image, request, converted)
    clf = built.clf
    ids, counts = classify(clf, built.working)
    total = ids.size
    tuned = {t.id: t for t in built.tuning or []}
    policy = {p.id: p for p in built.policy or []}
    fits = fit_warnings(ids, counts, built.classes, request,
                        lambda i: clf.share_beyond_floors(i, np.asarray(built.working)[ids == i]))
    colors = clf.colors
    rows = []
    for i, name in built.classes:
        learned = clf.learned(i)
        row = {
            "id": i,
            "name": name,
            "pixels": int(counts[i]),
            "share": int(counts[i]) / total,
            "taught": learned.count,
            "mean": [round(v, 3) for v in learned.mean],
            "std": [round(math.sqrt(max(v, 0.0)), 3) for v in learned.variance],
            "threshold": [round(v, 3) for v in clf.threshold(i)],
        }
        if i in colors:
            row["color"] = "#%02x%02x%02x" % colors[i]
        if i in policy:
            row["policy"] = {"box": [round(v, 3) for v in policy[i].box],
                             "spread": [round(v, 3) for v in policy[i].spread],
                             "floor": [round(v, 3) for v in policy[i].floor]}
        if i in tuned:
            t = tuned[i]
            # The policy narrows per channel: it has no single k.
            row["tuning"] = {"own_accepted": t.own_accepted,
                             "counter_examples": t.counter_examples,
                             "counter_accepted": t.counter_accepted}
            if hasattr(t, "k"):
                row["tuning"]["k"] = round(t.k, 4)
        if i in fits:
            row["fit"] = fits[i][0]
        rows.append(row)
    result = {
        "classes": rows,
        "unclassified": int(counts[0]),
        "unclassified_share": int(counts[0]) / total,
        "components": clf.components,
        "space": built.space,
        "units": units(built),
        "channels": channels(built),
        "width": int(ids.shape[1]),
        "height": int(ids.shape[0]),
        # How the thresholds were set: the default policy, the sigma rule, or
        # as a loaded classifier was saved.
        "thresholds": ("sigma" if request.rule_given
                       else "saved" if request.classifier is not None else "policy"),
        "hue_shift": clf.hue_shift,
        "warnings": [line for _, line in fits.values()],
        "command": command(picture_word, request,
                           clf.hue_shift if request.classifier is None else None),
    }
    with refusals("cannot list the objects"):
        add_objects(result, rows, ids, request.objects)
    if request.map:
        result["map_png"] = base64.b64encode(write_png(ids, level=1)).decode("ascii")
    result["ms"] = round((time.perf_counter() - start) * 1e3, 2)
    return result


def fit_warnings(ids: np.ndarray, counts: np.ndarray, classes, request: Request,
                 beyond_floors=None) -> dict:
    """{class ID: (advice, colorclass's warning line)} for each class whose
    box takes under a quarter of its taught pixels (the rectangles' pixels,
    an overlap counted each time, as colorclass counts them) or half of the
    picture far beyond what it was taught from. beyond_floors(class ID): the
    share of what the class takes beyond its floors (asked, as colorclass
    asks, only of a class that takes half the picture; None: 1)."""
    names, of_rect = class_names(request.rectangles) if request.classifier is None else ([], [])
    taught, kept = {}, {}
    for rect, k in zip(request.rectangles, of_rect):
        i = [i for i, name in classes if name == names[k]][0]
        taught[i] = taught.get(i, 0) + rect.area
        kept[i] = kept.get(i, 0) + int((ids[rect.y:rect.y + rect.h, rect.x:rect.x + rect.w]
                                        == i).sum())
    total = ids.size
    out = {}
    for i, name in classes:
        own = kept[i] / taught[i] if taught.get(i) else 1.0
        share = int(counts[i]) / total
        advice = fit_advice(own, share, taught.get(i, 0) / total)
        if advice and beyond_floors is not None and own >= 0.25:
            # Half the picture may be a background of the class's own colour.
            advice = fit_advice(own, share, taught.get(i, 0) / total, beyond_floors(i))
        if advice:
            out[i] = (advice, f"Warning: class {i} ({name}) takes {own * 100:.1f} % of its taught "
                              f"pixels and {share * 100:.1f} % of the picture: {advice}")
    return out


def distances(image: np.ndarray, request: Request, converted=to_space, make=None):
    """The distance endpoint's answer for the request's tile (the whole
    picture when it names none): the classifier's space and units, the
    tile, and per pixel, row by row, the distance to its class's mean
    (float32, little-endian; for an unclassified pixel to the nearest
    mean), then the nearest class (its own for a classified pixel; one
    byte), then the pixel's three channels in the space (three bytes).
    make() may give the built classifier instead (a cache)."""
    if is_model(request):
        raise RequestError("distances are to a box classifier's class means: a knn model "
                           "has none")
    height, width = image.shape[:2]
    tile = request.tile or Rectangle(0, 0, width, height, None)
    if tile.area > MAX_DISTANCE_PIXELS:
        raise RequestError(f"distances of {tile.area} pixels at once; ask for a tile of at most "
                           f"{MAX_DISTANCE_PIXELS}", 413)
    built = make() if make is not None else build(image, request, converted)
    part = built.working[tile.y:tile.y + tile.h, tile.x:tile.x + tile.w]
    if built.clf.classes:
        with refusals("cannot measure distances"):
            maps = built.distance().measure(part, threads=0)
        distance = maps.distance.astype("<f4", copy=False)
        nearest = maps.nearest
    else:
        distance = np.full((tile.h, tile.w), np.nan, "<f4")
        nearest = np.zeros((tile.h, tile.w), np.uint8)
    body = b"".join([np.ascontiguousarray(distance).tobytes(),
                     np.ascontiguousarray(nearest).tobytes(),
                     np.ascontiguousarray(part[:, :, :3]).tobytes()])
    return built.space, units(built), tile, body


def saved(image: np.ndarray, request: Request, converted=to_space) -> bytes:
    """The file of what the request describes: a knn model's model file
    (with the class names), else the classifier file of the classifier (the
    saved stream with the class names and the page's colours)."""
    if is_model(request):
        model, classes = build_model(image, request)
        if not classes:
            raise RequestError("no classes to save: teach a rectangle first")
        return model.save()
    built = build(image, request, converted)
    if not built.classes:
        raise RequestError("no classes to save: teach a rectangle first")
    with refusals("cannot save the classifier"):
        return built.clf.save()


def check_saved(data: bytes, picture: np.ndarray) -> None:
    """Refuses (RequestError, one line) a file --load gives that is neither a
    classifier nor a model file the workbench can use on the picture."""
    request = Request(classifier=data)
    if is_model(request):
        build_model(picture, request)
    else:
        build_classifier(picture, request)
