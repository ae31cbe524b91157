"""Colour classification on numpy arrays.

A :class:`Classifier` is taught colour classes by example, gives each class a
tolerance box per channel, and classifies pixels into the nearest taught
colour whose box holds them. :meth:`Classifier.compile` makes a
:class:`ColorTable` that classifies whole frames at memory speed on every
core; :mod:`zivir.dask` scales either out over a Dask array. A
:class:`ColorModel` (k nearest neighbours, taught from pixels and
counter-examples) compiles into the same :class:`ColorTable`.
"""

import functools as _functools
import os as _os
import reprlib as _reprlib

try:
    import numpy as _np

    from ._core import (
        Classifier,
        ColorDistance,
        ColorModel,
        ColorTable,
        Distances,
        Error,
        Learned,
        SampleStatistics,
        SpaceChannels,
        TeachingPeriod,
        TiffBlockReader,
        Policy,
        Tuning,
        choose_hue_shift,
        code_paths,
        fit_advice,
        objects,
        _convert,
        read_picture,
        select_code_path,
        space_channels,
    )
except ImportError as _error:
    # Most often another python3 came first on PATH: say which one to use.
    try:
        from ._built_for import wrong_interpreter as _wrong_interpreter
    except ImportError:
        raise _error from None
    _message = _wrong_interpreter(_error)
    if _message is None:
        raise
    raise ImportError(_message) from _error

from . import _files
from .visuals import compare, display_colors, overlay

# Colour space values: images from convert() carry theirs.
RGB, LAB, HSV, CHROMA = 1, 2, 3, 4
_SPACES = {"rgb": RGB, "lab": LAB, "hsv": HSV, "chroma": CHROMA}


class ColorImage(_np.ndarray):
    """A uint8 image of 4-byte pixels in a colour space: a numpy array with a
    ``color_space`` attribute (1 rgb, 2 lab, 3 hsv, 4 chroma), which slices
    and views keep. Classifiers refuse images of another space."""

    def __new__(cls, array, color_space):
        image = _np.asarray(array).view(cls)
        image.color_space = color_space
        return image

    def __array_finalize__(self, obj):
        self.color_space = getattr(obj, "color_space", None)

    def __reduce__(self):
        base = super().__reduce__()
        return base[0], base[1], (base[2], self.color_space)

    def __setstate__(self, state):
        array_state, self.color_space = state
        super().__setstate__(array_state)


def convert(image, space, hue_shift=0, order="rgb"):
    """An (H, W, 3|4) uint8 RGB(A) picture in another colour space, as a
    :class:`ColorImage` of shape (H, W, 4) (alpha kept, 255 for three
    channels). ``order="bgr"`` reads a picture whose channels 0 and 2 are
    swapped in memory (as OpenCV holds them); the result is in the space's
    own channel order either way.

    space: "lab" (CIELab, D65: L* x 2.55, a* + 128, b* + 128; Euclidean
    distances are Delta E*ab), "hsv" (hue in 256 steps, red 0, turned by
    ``hue_shift`` steps so that a class straddling red can sit mid-range;
    saturation; value), "chroma" (255 r/(r+g+b), 255 g/(r+g+b), (r+g+b)/3;
    black is (85, 85, 0)) or "rgb".
    """
    code = _SPACES.get(space) if isinstance(space, str) else None
    if getattr(image, "color_space", None) not in (None, RGB):
        raise ValueError("convert takes RGB pictures, not an image already converted")
    if code is None:
        raise ValueError(f'space must be one of {sorted(_SPACES)}, not {_reprlib.repr(space)}')
    shift = int(hue_shift)
    # HSV carries its hue shift in its colour space value, as the library's
    # converted images do: a classifier taught with one shift refuses another.
    value = HSV + 16 * (shift % 256) if code == HSV else code
    return ColorImage(_convert(image, code, shift, order), value)


# Channel names of each space, for the reprs; the values are the channels'
# levels (0..255) that thresholds apply to.
_CHANNELS = {RGB: "RGBA", LAB: ("L*", "a*", "b*", "A"), HSV: "HSVA", CHROMA: "rgsA"}


def _space_of(value):
    """(code, text) of a colour space value: HSV carries its hue shift."""
    if value in _CHANNELS:
        return value, {RGB: "rgb", LAB: "lab", HSV: "hsv", CHROMA: "chroma"}[value]
    if value > 4 and value % 16 == 3 and value // 16 < 256:
        return HSV, f"hsv, hue shift {value // 16}"
    return None, f"colour space {value}"


def _rounded(values):
    return "(" + ", ".join(f"{v:.1f}" for v in values) + ")"


def _describe(classifier, kind, extra=""):
    code, space = _space_of(classifier.color_space)
    channels = [_CHANNELS.get(code, "0123")[c] for c in range(4) if classifier.selector >> c & 1]
    names = getattr(classifier, "names", None) or {}
    lines = [f"<zivir.{kind}: {space}, channels {' '.join(channels)}, {classifier.bits} bits"
             f"{extra}, {len(classifier.classes)} classes>"]
    for id in classifier.classes:
        learned = classifier.learned(id)
        name = f" {names[id]!r}" if id in names else ""
        lines.append(f"  {id}{name}: {learned.count} px, mean {_rounded(learned.mean)}, "
                     f"threshold {_rounded(classifier.threshold(id))}")
    return "\n".join(lines)


def _classifier_repr(self):
    return _describe(self, "Classifier")


def _describe_model(model, kind, extra=""):
    gate = "no gate" if model.gate is None else f"gate {model.gate:g}"
    space = f"hsv, hue shift {model.hue_shift}" if model.hue_shift else model.space
    per_class = model._colors_per_class()
    names = model.names
    lines = [f"<zivir.{kind}: {space}, k {model.k}, votes {model.votes}, {gate}{extra}, "
             f"{len(model.classes)} classes>"]
    for id in model.classes:
        lines.append(f"  {id} {names[id]!r}: {per_class[id]} colours")
    if per_class[0]:
        lines.append(f"  counter-examples: {per_class[0]} colours")
    return "\n".join(lines)


def _model_repr(self):
    return _describe_model(self, "ColorModel")


def _table_repr(self):
    state = self.__getstate__()
    extra = f", {self.entries / 2**20:.1f} MiB, {self.code_path}"
    if isinstance(state, dict) and "model" in state:
        return _describe_model(ColorModel.load(state["model"]), "ColorTable",
                               f", {self.bits} bits{extra}")
    compiled_from = Classifier.__new__(Classifier)
    compiled_from.__setstate__(state)
    return _describe(compiled_from, "ColorTable", extra)


def _record_repr(self):
    return (f"{type(self).__name__}(count={self.count}, mean={_rounded(self.mean)}, "
            f"variance={_rounded(self.variance)})")


Classifier.__repr__ = _classifier_repr
ColorTable.__repr__ = _table_repr
ColorModel.__repr__ = _model_repr
Learned.__repr__ = SampleStatistics.__repr__ = _record_repr


def _described(core_function) -> str:
    """A binding's description without pybind11's signature line."""
    return (core_function.__doc__ or "").partition("\n\n")[2]


def _loading_from_paths(core_load):
    """load(data) that also takes a file's path (str or os.PathLike)."""
    @_functools.wraps(core_load)
    def load(data):
        if isinstance(data, (str, _os.PathLike)):
            data = _files.read_regular(data)
        return core_load(data)
    load.__doc__ = "load(data_or_path)\n\n" + _described(core_load) + \
        "\nGiven a path (str or os.PathLike), reads that regular file (OSError when it cannot)."
    return staticmethod(load)


def _saving_to_paths(core_save):
    """save(path=None, ...): the bytes, or, given a path, written beside it
    and renamed into place (a failed save keeps the old file)."""
    @_functools.wraps(core_save)
    def save(self, path=None, **options):
        data = core_save(self, **options)
        if path is None:
            return data
        _files.replace(path, data)
        return None
    save.__doc__ = "save(path=None, **options)\n\n" + _described(core_save) + \
        "\nGiven a path, writes the file there instead of returning it: beside it first, " \
        "then renamed over the old file, which a failed save keeps (OSError)."
    return save


for _saved in (Classifier, ColorModel):
    _saved.load = _loading_from_paths(_saved.load)
    _saved.save = _saving_to_paths(_saved.save)


__all__ = [
    "CHROMA",
    "Classifier",
    "ColorDistance",
    "ColorImage",
    "ColorModel",
    "ColorTable",
    "Distances",
    "Error",
    "HSV",
    "LAB",
    "Learned",
    "RGB",
    "SampleStatistics",
    "SpaceChannels",
    "TeachingPeriod",
    "TiffBlockReader",
    "Policy",
    "Tuning",
    "choose_hue_shift",
    "code_paths",
    "compare",
    "display_colors",
    "fit_advice",
    "overlay",
    "convert",
    "objects",
    "read_picture",
    "select_code_path",
    "space_channels",
]
