"""Type stubs of the extension module zivir._core."""

import os
from typing import (
    Any,
    ContextManager,
    Dict,
    Iterable,
    List,
    Literal,
    NamedTuple,
    Optional,
    overload,
    Sequence,
    Tuple,
    Union,
)

import numpy as np
import numpy.typing as npt

_Image = npt.NDArray[np.uint8]
_Order = Literal["rgb", "bgr", "rgba", "bgra"]
_Mask = Optional[Union[npt.NDArray[np.uint8], npt.NDArray[np.bool_]]]
# A file's path: save(path) writes the file, load(path) reads it.
_Path = Union[str, "os.PathLike[str]"]

class Error(RuntimeError):
    """A failure reported by the classifier library, with its message."""

class Learned(NamedTuple):
    count: int
    mean: Tuple[float, ...]
    variance: Tuple[float, ...]

class SampleStatistics(NamedTuple):
    count: int
    mean: Tuple[float, ...]
    variance: Tuple[float, ...]

class Distances(NamedTuple):
    distance: npt.NDArray[np.float32]
    margin: npt.NDArray[np.float32]
    nearest: npt.NDArray[np.uint8]

class Tuning(NamedTuple):
    id: int
    k: float
    thresholds: Tuple[float, ...]
    own_accepted: float
    counter_examples: int
    counter_accepted: int
    floor: Tuple[float, ...]

class Policy(NamedTuple):
    id: int
    thresholds: Tuple[float, ...]
    box: Tuple[float, ...]
    spread: Tuple[float, ...]
    own_accepted: float
    counter_examples: int
    counter_accepted: int
    floor: Tuple[float, ...]

def read_picture(
    source: Union[str, "os.PathLike[str]", bytes, bytearray, memoryview]
) -> npt.NDArray[np.uint8]: ...
class TiffBlockReader:
    def __init__(self, path: Union[str, "os.PathLike[str]"]) -> None: ...
    @property
    def shape(self) -> Tuple[int, int, int]: ...
    @property
    def chunks(self) -> Tuple[int, int, int]: ...
    @property
    def dtype(self) -> np.dtype: ...
    @property
    def tiled(self) -> bool: ...
    @property
    def compressed(self) -> bool: ...
    def __getitem__(self, key: Tuple[slice, slice]) -> npt.NDArray[np.uint8]: ...
    def read_into(self, out: npt.NDArray[np.uint8], top: int, left: int) -> None: ...
    def classify_into(
        self, table: ColorTable, out: npt.NDArray[np.uint8], top: int, left: int
    ) -> npt.NDArray[np.uint64]: ...

def _convert(
    image: _Image, space: int, hue_shift: int = 0, order: _Order = "rgb"
) -> npt.NDArray[np.uint8]: ...
class SpaceChannels(NamedTuple):
    space: str
    names: Tuple[str, str, str, str]
    scale: Tuple[float, float, float, float]
    offset: Tuple[float, float, float, float]

def space_channels(space: Union[str, int]) -> SpaceChannels: ...
def choose_hue_shift(taught: Dict[int, npt.NDArray[np.uint8]]) -> int: ...
def fit_advice(own_accepted: float, picture_share: float, taught_share: float = 0.0,
               beyond_floors: float = 1.0) -> str: ...
def is_plain_class_name(name: str) -> bool: ...
def code_paths() -> List[Tuple[str, bool]]: ...
def objects(
    map: npt.NDArray[np.uint8],
    image: Optional[_Image] = None,
    *,
    connectivity: int = 8,
    sort: Literal["class", "raster"] = "class",
    min_area: int = 1,
    max_area: Optional[int] = None,
    classes: Optional[Iterable[int]] = None,
    border: bool = True,
    mean_color: bool = True,
    max_objects: Optional[int] = None,
    max_runs: int = 4194304,
    labels: bool = False,
    counts: bool = False,
    threads: int = 0,
) -> Union[npt.NDArray[np.void], Tuple[Any, ...]]: ...
def select_code_path(name: Optional[str]) -> None: ...

PLAIN_CLASS_NAME_PATTERN: str

class ColorDistance:
    @property
    def color_space(self) -> int: ...
    def measure(self, image: _Image, mask: _Mask = None, threads: int = 0) -> Distances: ...

class TeachingPeriod:
    def __enter__(self) -> "Classifier": ...
    def __exit__(self, *args: Any) -> bool: ...

class ColorModel:
    def __init__(
        self,
        space: str = "lab",
        k: int = 5,
        votes: int = 3,
        gate: Optional[float] = None,
        hue_shift: int = 0,
    ) -> None: ...
    def set_neighbours(self, k: int, votes: int, gate: Optional[float] = None) -> None: ...
    def teach(self, image: _Image, id: int, mask: _Mask = None, order: _Order = "rgb") -> None: ...
    def teach_pixels(self, pixels: npt.ArrayLike, id: int) -> None: ...
    def teach_labels(self, image: _Image, labels: npt.ArrayLike) -> None: ...
    def clear(self) -> None: ...
    def set_name(self, id: int, name: str) -> None: ...
    def name(self, id: int) -> str: ...
    @property
    def names(self) -> Dict[int, str]: ...
    @names.setter
    def names(self, names: Dict[int, str]) -> None: ...
    @property
    def colors(self) -> Dict[int, Tuple[int, int, int]]: ...
    @colors.setter
    def colors(self, colors: Dict[int, Tuple[int, int, int]]) -> None: ...
    @property
    def classes(self) -> List[int]: ...
    def _colors_per_class(self) -> npt.NDArray[np.uint64]: ...
    def classify_colors(self, pixels: npt.ArrayLike) -> npt.NDArray[np.uint8]: ...
    def compile(self, bits: int = 8, threads: int = 0) -> ColorTable: ...
    @overload
    def save(self) -> bytes: ...
    @overload
    def save(self, path: _Path) -> None: ...
    @staticmethod
    def load(data: Union[bytes, _Path]) -> ColorModel: ...
    @staticmethod
    def is_model_file(data: bytes) -> bool: ...
    @property
    def k(self) -> int: ...
    @property
    def votes(self) -> int: ...
    @property
    def gate(self) -> Optional[float]: ...
    @property
    def space(self) -> str: ...
    @property
    def hue_shift(self) -> int: ...
    @property
    def color_count(self) -> int: ...
    @property
    def highest_class(self) -> int: ...

class ColorTable:
    code_path: str
    @property
    def entries(self) -> int: ...
    @property
    def bits(self) -> int: ...
    @property
    def selector(self) -> int: ...
    @property
    def color_space(self) -> int: ...
    def classify(
        self,
        image: _Image,
        mask: _Mask = None,
        threads: int = 0,
        counts: bool = False,
        out: Optional[npt.NDArray[np.uint8]] = None,
        order: _Order = "rgb",
    ) -> Union[npt.NDArray[np.uint8], Tuple[npt.NDArray[np.uint8], npt.NDArray[np.uint32]]]: ...
    def count(
        self,
        image: _Image,
        mask: _Mask = None,
        threads: int = 0,
        order: _Order = "rgb",
    ) -> npt.NDArray[np.uint32]: ...
    def objects(
        self,
        image: _Image,
        mask: _Mask = None,
        order: _Order = "rgb",
        *,
        connectivity: int = 8,
        sort: Literal["class", "raster"] = "class",
        min_area: int = 1,
        max_area: Optional[int] = None,
        classes: Optional[Iterable[int]] = None,
        border: bool = True,
        mean_color: bool = True,
        max_objects: Optional[int] = None,
        max_runs: int = 4194304,
        labels: bool = False,
        counts: bool = False,
        threads: int = 0,
    ) -> Union[npt.NDArray[np.void], Tuple[Any, ...]]: ...
    def _time_native(self, image: _Image, threads: int = 1, repeats: int = 10) -> float: ...

class Classifier:
    def __init__(
        self,
        components: Union[str, int] = "rgb",
        bits: int = 8,
        color_space: Union[str, int] = 1,
        method: int = 0,
    ) -> None: ...
    def add_class(
        self, name: Optional[str] = None, color: Optional[Tuple[int, int, int]] = None
    ) -> int: ...
    def remove_class(self, id: int) -> None: ...
    @property
    def classes(self) -> List[int]: ...
    def teach(self, image: _Image, id: int, mask: _Mask = None, order: _Order = "rgb") -> None: ...
    def teach_pixels(self, pixels: npt.NDArray[np.uint8], id: int) -> None: ...
    def teaching(self) -> ContextManager["Classifier"]: ...
    @property
    def is_teaching(self) -> bool: ...
    def set_threshold(self, id: int, values: Sequence[float]) -> None: ...
    def threshold(self, id: int) -> List[float]: ...
    def set_thresholds_from_sigma(self, k: float = 3.0, minimum: float = 4.0) -> None: ...
    def set_alpha_thresholds_from_sigma(self, k: float = 3.0, minimum: float = 4.0) -> None: ...
    def learned(self, id: int) -> Learned: ...
    def classify(
        self,
        image: _Image,
        mask: _Mask = None,
        out: Optional[npt.NDArray[np.uint8]] = None,
        order: _Order = "rgb",
    ) -> npt.NDArray[np.uint8]: ...
    def overall_class(self, image: _Image, mask: _Mask = None) -> int: ...
    def sample_statistics(self, image: _Image, mask: _Mask = None) -> SampleStatistics: ...
    @overload
    def save(self, *, stream: bool = False) -> bytes: ...
    @overload
    def save(self, path: _Path, *, stream: bool = False) -> None: ...
    @property
    def names(self) -> Dict[int, str]: ...
    @names.setter
    def names(self, names: Dict[int, str]) -> None: ...
    @property
    def colors(self) -> Dict[int, Tuple[int, int, int]]: ...
    @colors.setter
    def colors(self, colors: Dict[int, Tuple[int, int, int]]) -> None: ...
    @property
    def hue_shift(self) -> int: ...
    @staticmethod
    def load(data: Union[bytes, bytearray, memoryview, _Path]) -> "Classifier": ...
    def compile(self) -> ColorTable: ...
    def compile_distance(self) -> ColorDistance: ...
    def share_beyond_floors(self, id: int, pixels: npt.NDArray[np.uint8]) -> float: ...
    def set_thresholds_auto(
        self,
        taught: Optional[Dict[int, npt.NDArray[np.uint8]]] = None,
        reject: Optional[npt.NDArray[np.uint8]] = None,
        k: float = 3.0,
        floor: Optional[Sequence[float]] = None,
        neighbour_share: float = 0.5,
        max_share: float = 0.0,
        others: bool = False,
        neighbour_reach: float = -1.0,
    ) -> List[Policy]: ...
    def tune_thresholds(
        self,
        taught: Dict[int, npt.NDArray[np.uint8]],
        reject: Optional[npt.NDArray[np.uint8]] = None,
        max_share: float = 0.0,
        k_max: float = 6.0,
        minimum: float = 4.0,
        others: bool = True,
    ) -> List[Tuning]: ...
    @property
    def components(self) -> str: ...
    @property
    def selector(self) -> int: ...
    @property
    def bits(self) -> int: ...
    @property
    def color_space(self) -> int: ...
    @property
    def method(self) -> int: ...
