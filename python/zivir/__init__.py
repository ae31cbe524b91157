"""Colour classification on numpy arrays.

A :class:`Classifier` is taught colour classes by example, gives each class a
tolerance box per channel, and classifies pixels into the nearest taught
colour whose box holds them. :meth:`Classifier.compile` makes a
:class:`ColorTable` that classifies whole frames at memory speed on every
core; :mod:`zivir.dask` scales either out over a Dask array.
"""

from ._core import (
    Classifier,
    ColorTable,
    Error,
    Learned,
    SampleStatistics,
    TeachingPeriod,
)

__all__ = [
    "Classifier",
    "ColorTable",
    "Error",
    "Learned",
    "SampleStatistics",
    "TeachingPeriod",
]
