"""The objects of a map cut into blocks: what each block gives, and the merge
of the blocks' parts across their seams into the objects of the whole map,
feature for feature those :func:`zivir.objects` finds on the map in one
piece.

A block's part holds, per object of the block alone (labelled as if the
block were the whole frame), exact integer sums: area, sums of x, y, x², xy,
y² (block coordinates), of each channel, the box, the first pixel, the
perimeter and the Euler number (1 - holes); and the block's edge rows and
columns with their labels and class IDs. The client joins the objects that
touch across a seam with a union-find and corrects what the cut changed:

* perimeter: a pixel side on a seam with the same class on both sides was
  counted by both blocks as an edge to the outside: 2 less per such pair;
* Euler number, 8-connected objects (pixels as closed squares, whose union
  has Euler number vertices - edges + squares): a seam edge with the object
  on both sides was counted by both blocks (one more), a lattice point on a
  seam by every block whose pixels of the object touch it (one less per
  extra block);
* Euler number, 4-connected objects (pixels as points, joined by an edge
  when they share a side, and 2 x 2 squares of the object as faces): each
  pixel pair across a seam is an edge no block counted (one less), each
  2 x 2 square across a seam a face no block counted (one more);
* moments and centroid from the summed integer sums, rounded once as the
  library rounds them.

Sums across blocks are Python integers: exact however large the picture.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Dict, Optional, Sequence, Tuple

import numpy as np

# The fields of an object list, in the order zivir.objects gives them.
FIELDS = ("class_id", "area", "left", "top", "width", "height", "centroid_x", "centroid_y",
          "mu20", "mu11", "mu02", "perimeter", "holes", "touches_border",
          "mean_c0", "mean_c1", "mean_c2", "mean_c3")

# Integers below this are exact in a double.
EXACT_IN_DOUBLES = 1 << 53


@dataclass
class BlockPart:
    """One block's objects and edges (see the module's description)."""

    origin: Tuple[int, int]  # (row, column) of the block's first pixel in the map
    shape: Tuple[int, int]  # (rows, columns)
    class_id: np.ndarray  # uint8, per object of the block
    area: np.ndarray  # int64
    first: np.ndarray  # int64: row * block width + column of its first pixel
    top: np.ndarray  # int64, block rows and columns
    bottom: np.ndarray
    left: np.ndarray
    right: np.ndarray
    sum_x: np.ndarray  # int64 sums over the object's pixels, block coordinates
    sum_y: np.ndarray
    sum_xx: np.ndarray
    sum_xy: np.ndarray
    sum_yy: np.ndarray
    colors: Optional[np.ndarray]  # int64 (objects, 4): channel sums; None without a picture
    perimeter: np.ndarray  # int64, the block as the frame
    euler: np.ndarray  # int64, 1 - holes
    # Edge rows and columns: labels (object number + 1, 0 for none) and IDs.
    top_labels: np.ndarray
    bottom_labels: np.ndarray
    left_labels: np.ndarray
    right_labels: np.ndarray
    top_ids: np.ndarray
    bottom_ids: np.ndarray
    left_ids: np.ndarray
    right_ids: np.ndarray

    @property
    def count(self) -> int:
        return int(self.area.shape[0])


def _squares_up_to(m: np.ndarray) -> np.ndarray:
    """The sum of k² for k = 0..m (0 for m < 0), int64."""
    m = np.maximum(m, -1)
    return m * (m + 1) * (2 * m + 1) // 6


def block_part(ids: np.ndarray, labels: np.ndarray, found: np.ndarray,
               origin: Tuple[int, int], picture: Optional[np.ndarray] = None) -> BlockPart:
    """The part of one block: ``ids`` its map (rows, columns) uint8,
    ``found`` the objects the library found with the block as the whole
    frame (every object listed) and ``labels`` their label image (label k
    is found[k - 1]); ``origin`` the block's place in the map, ``picture``
    its pixels (rows, columns, 3|4) uint8, RGB(A), for the colour sums."""
    h, w = ids.shape
    count = int(found.shape[0])
    flat = labels.reshape(-1)
    # Runs: maximal stretches of one label in a row, in raster order.
    starts_mask = np.empty(flat.shape[0], bool)
    starts_mask[0] = True
    np.not_equal(flat[1:], flat[:-1], out=starts_mask[1:])
    starts_mask[::w] = True
    starts = np.flatnonzero(starts_mask)
    ends = np.append(starts[1:], flat.shape[0])
    run_label = flat[starts].astype(np.int64)
    kept = run_label != 0
    run_colors = []
    if picture is not None:
        pixels = picture.reshape(-1, picture.shape[2])
        run_colors = [np.add.reduceat(pixels[:, c], starts, dtype=np.int64)[kept]
                      for c in range(picture.shape[2])]
    starts, ends, run_label = starts[kept], ends[kept], run_label[kept] - 1
    y = starts // w
    x0 = starts % w
    n = ends - starts
    x1 = x0 + n  # one past the run's last column
    sum_x = n * (x0 + x1 - 1) // 2
    # Per-object sums: in doubles where no sum can reach EXACT_IN_DOUBLES
    # (then exact), else in 64-bit integers, slower.
    exact_in_doubles = h * w * max(h, w, 255) ** 2 < EXACT_IN_DOUBLES

    def per_object(values):
        if exact_in_doubles:
            return np.bincount(run_label, weights=values, minlength=count).astype(np.int64)
        out = np.zeros(count, np.int64)
        np.add.at(out, run_label, values)
        return out

    area = np.asarray(found["area"], np.int64)
    colors = None
    if picture is not None:
        colors = np.empty((count, 4), np.int64)
        for c in range(4):
            colors[:, c] = per_object(run_colors[c]) if c < len(run_colors) else 255 * area
    # Runs are in raster order: an object's first run is where its label
    # first shows.
    first_run = np.zeros(count, np.int64)
    seen, first_index = np.unique(run_label, return_index=True)
    first_run[seen] = first_index
    first = starts[first_run] if starts.size else np.zeros(count, np.int64)
    left = np.asarray(found["left"], np.int64)
    top = np.asarray(found["top"], np.int64)
    return BlockPart(
        origin=(int(origin[0]), int(origin[1])), shape=(h, w),
        class_id=np.asarray(found["class_id"], np.uint8), area=area, first=first,
        top=top, bottom=top + found["height"] - 1, left=left, right=left + found["width"] - 1,
        sum_x=per_object(sum_x), sum_y=per_object(n * y),
        sum_xx=per_object(_squares_up_to(x1 - 1) - _squares_up_to(x0 - 1)),
        sum_xy=per_object(sum_x * y), sum_yy=per_object(n * y * y),
        colors=colors, perimeter=np.asarray(found["perimeter"], np.int64),
        euler=1 - np.asarray(found["holes"], np.int64),
        top_labels=labels[0].copy(), bottom_labels=labels[-1].copy(),
        left_labels=labels[:, 0].copy(), right_labels=labels[:, -1].copy(),
        top_ids=ids[0].copy(), bottom_ids=ids[-1].copy(),
        left_ids=ids[:, 0].copy(), right_ids=ids[:, -1].copy())


def find_block_part(ids: np.ndarray, origin: Tuple[int, int], connectivity: int,
                    picture: Optional[np.ndarray] = None) -> BlockPart:
    """The part of one block of a map: its objects found by the library
    (:func:`zivir.objects`, every object, the block as the frame), then
    measured by :func:`block_part`."""
    from . import objects

    # One thread: a block is one task among many.
    found, labels = objects(ids, connectivity=connectivity, labels=True, threads=1)
    return block_part(ids, labels, found, origin, picture)


def library_dtype() -> np.dtype:
    """The dtype of the library's object lists."""
    from . import objects

    return objects(np.zeros((1, 1), np.uint8)).dtype


def _components(count: int, a: np.ndarray, b: np.ndarray) -> np.ndarray:
    """The smallest member of each element's component, the pairs (a, b)
    joining elements: hooks and pointer jumps until every pair agrees."""
    root = np.arange(count, dtype=np.int64)
    while a.size:
        ra, rb = root[a], root[b]
        if np.array_equal(ra, rb):
            break
        low = np.minimum(ra, rb)
        np.minimum.at(root, ra, low)
        np.minimum.at(root, rb, low)
        while True:
            jumped = root[root]
            if np.array_equal(jumped, root):
                break
            root = jumped
    return root


def _strip(parts: Dict[Tuple[int, int], BlockPart], offsets: Dict[Tuple[int, int], int],
           keys: Sequence[Tuple[int, int]], side: str):
    """One side of a seam along the whole map: per pixel of the edges
    ``side`` of the blocks ``keys`` in order, its object's number among all
    blocks' objects (-1 for none), its class ID and its block's number."""
    numbers, classes, blocks = [], [], []
    for key in keys:
        part = parts[key]
        labels = getattr(part, side + "_labels").astype(np.int64)
        numbers.append(np.where(labels > 0, labels - 1 + offsets[key], -1))
        classes.append(getattr(part, side + "_ids"))
        blocks.append(np.full(labels.shape[0], key[0] * (1 << 32) + key[1], np.int64))
    return np.concatenate(numbers), np.concatenate(classes), np.concatenate(blocks)


def _seam_corrections(parts, offsets, chunks, total, connectivity):
    """The joins across the seams and what the cut changed: per object
    number, the smallest number of its merged object, and the perimeter and
    Euler number to add to each merged object (at that number)."""
    grid = (len(chunks[0]), len(chunks[1]))
    row_seams = np.cumsum(chunks[0])[:-1]
    seams = []  # (one side, the other, the rows where row seams cross it)
    for by in range(1, grid[0]):
        seams.append((_strip(parts, offsets, [(by - 1, bx) for bx in range(grid[1])], "bottom"),
                      _strip(parts, offsets, [(by, bx) for bx in range(grid[1])], "top"), None))
    for bx in range(1, grid[1]):
        seams.append((_strip(parts, offsets, [(by, bx - 1) for by in range(grid[0])], "right"),
                      _strip(parts, offsets, [(by, bx) for by in range(grid[0])], "left"),
                      row_seams))
    joins_a, joins_b, across = [], [], []
    for (na, ca, _), (nb, cb, _), _ in seams:
        # Pixels sharing a side across the seam, of one class: one object.
        same = (ca == cb) & (na >= 0)
        across.append(na[same])
        joins_a.append(na[same])
        joins_b.append(nb[same])
        if connectivity == 8:
            for sa, sb in ((slice(None, -1), slice(1, None)), (slice(1, None), slice(None, -1))):
                diagonal = (ca[sa] == cb[sb]) & (na[sa] >= 0)
                joins_a.append(na[sa][diagonal])
                joins_b.append(nb[sb][diagonal])
    empty = np.zeros(0, np.int64)
    root = _components(total, np.concatenate(joins_a or [empty]),
                       np.concatenate(joins_b or [empty]))

    perimeter = np.zeros(total, np.int64)
    euler = np.zeros(total, np.int64)
    pairs = root[np.concatenate(across or [empty])]
    np.add.at(perimeter, pairs, -2)
    # 8: a seam edge both blocks counted; 4: an edge neither did.
    np.add.at(euler, pairs, 1 if connectivity == 8 else -1)
    for (na, _, ba), (nb, _, bb), rows_between in seams:
        ra = np.where(na >= 0, root[np.maximum(na, 0)], -1)
        rb = np.where(nb >= 0, root[np.maximum(nb, 0)], -1)
        length = ra.shape[0]
        if connectivity == 4:
            # Faces no block counted: 2 x 2 squares of one object across the
            # seam (on a column seam, those across a row seam were counted
            # with the row seam).
            square = (ra[:-1] >= 0) & (ra[:-1] == ra[1:]) & (ra[:-1] == rb[:-1]) & \
                (ra[:-1] == rb[1:])
            if rows_between is not None:
                square &= ~np.isin(np.arange(1, length), rows_between)
            np.add.at(euler, ra[:-1][square], 1)
            continue
        # Lattice points on the seam line: point k lies between pixels k - 1
        # and k of each side. Every block whose pixels of an object touch
        # the point counted it once; it is one point.
        point = np.arange(length + 1)
        touching = []
        for roots, blocks in ((ra, ba), (rb, bb)):
            for shift in (-1, 0):
                at = point + shift
                inside = (at >= 0) & (at < length)
                touching.append(np.stack([point[inside], roots[at[inside]],
                                          blocks[at[inside]]], axis=1))
        touching = np.concatenate(touching)
        touching = touching[touching[:, 1] >= 0]
        if rows_between is not None:
            # Points where a row seam crosses were taken with the row seam.
            touching = touching[~np.isin(touching[:, 0], rows_between)]
        distinct = np.unique(touching, axis=0)
        point_roots, blocks_at = np.unique(distinct[:, :2], axis=0, return_counts=True)
        np.add.at(euler, point_roots[:, 1], -(blocks_at - 1))
    return root, perimeter, euler


def merge_parts(parts: Dict[Tuple[int, int], BlockPart],
                chunks: Tuple[Sequence[int], Sequence[int]], *, connectivity: int = 8,
                min_area: int = 1, sort: str = "class",
                dtype: Optional[np.dtype] = None) -> np.ndarray:
    """The objects of the whole map from the parts of its blocks, keyed by
    (block row, block column); ``chunks`` gives the blocks' rows and columns
    as Dask does, ``((rows of block row 0, ...), (columns of block column 0,
    ...))``. A structured array of ``dtype`` (the library's by default; the
    fields of :data:`FIELDS` it has): the objects of at least ``min_area`` pixels in the order of the
    class IDs, then of the first pixel (``sort="class"``), or of the first
    pixel (``"raster"``). The mean colour is 0 unless every part has its
    colour sums."""
    if connectivity not in (4, 8):
        raise ValueError(f"connectivity must be 4 or 8, not {connectivity!r}")
    if sort not in ("class", "raster"):
        raise ValueError(f'sort must be "class" or "raster", not {sort!r}')
    chunks = (tuple(int(n) for n in chunks[0]), tuple(int(n) for n in chunks[1]))
    height, width = sum(chunks[0]), sum(chunks[1])
    starts = (np.cumsum((0,) + chunks[0]), np.cumsum((0,) + chunks[1]))
    expected = {(by, bx): ((int(starts[0][by]), int(starts[1][bx])), (rows, columns))
                for by, rows in enumerate(chunks[0]) for bx, columns in enumerate(chunks[1])}
    if {key: (part.origin, part.shape) for key, part in parts.items()} != expected:
        raise ValueError(f"parts must be the {len(chunks[0])} x {len(chunks[1])} blocks of "
                         "the chunks given")
    offsets: Dict[Tuple[int, int], int] = {}
    total = 0
    for key in sorted(parts):
        offsets[key] = total
        total += parts[key].count
    root, perimeter_fix, euler_fix = _seam_corrections(parts, offsets, chunks, total,
                                                       connectivity)

    # Each merged object at its smallest number's position; sums of
    # coordinates and colours in Python integers.
    roots = np.unique(root)
    merged = roots.shape[0]
    position = np.zeros(total, np.int64)
    position[roots] = np.arange(merged)
    position = position[root]
    area = np.zeros(merged, np.int64)
    sums = {name: np.zeros(merged, object) for name in ("x", "y", "xx", "xy", "yy")}
    colors = np.zeros((merged, 4), object)
    colored = True
    top = np.full(merged, height, np.int64)
    bottom = np.full(merged, -1, np.int64)
    left = np.full(merged, width, np.int64)
    right = np.full(merged, -1, np.int64)
    first = np.full(merged, height * width, np.int64)
    perimeter = perimeter_fix[roots].copy()
    euler = euler_fix[roots].copy()
    class_id = np.zeros(merged, np.uint8)
    for key in sorted(parts):
        part = parts[key]
        if part.count == 0:
            continue
        y0, x0 = part.origin
        where = position[offsets[key]:offsets[key] + part.count]
        n = part.area.astype(object)
        sx, sy = part.sum_x.astype(object), part.sum_y.astype(object)
        np.add.at(area, where, part.area)
        np.add.at(sums["x"], where, n * x0 + sx)
        np.add.at(sums["y"], where, n * y0 + sy)
        np.add.at(sums["xx"], where, n * (x0 * x0) + 2 * x0 * sx + part.sum_xx.astype(object))
        np.add.at(sums["xy"], where,
                  n * (x0 * y0) + x0 * sy + y0 * sx + part.sum_xy.astype(object))
        np.add.at(sums["yy"], where, n * (y0 * y0) + 2 * y0 * sy + part.sum_yy.astype(object))
        if part.colors is None:
            colored = False
        else:
            np.add.at(colors, where, part.colors.astype(object))
        np.minimum.at(top, where, part.top + y0)
        np.maximum.at(bottom, where, part.bottom + y0)
        np.minimum.at(left, where, part.left + x0)
        np.maximum.at(right, where, part.right + x0)
        np.minimum.at(first, where,
                      (part.first // part.shape[1] + y0) * width + part.first % part.shape[1] + x0)
        np.add.at(perimeter, where, part.perimeter)
        np.add.at(euler, where, part.euler)
        class_id[where] = part.class_id

    keep = np.flatnonzero(area >= min_area)
    key = first[keep] if sort == "raster" else \
        class_id[keep].astype(np.int64) * (height * width) + first[keep]
    keep = keep[np.argsort(key, kind="stable")]
    n = [int(a) for a in area[keep]]

    def ratios(numerators):
        return [float(s) / float(a) for s, a in zip(numerators, n)]

    def central(ab, a, b):
        # As the library rounds: the exact numerator, one division.
        return ratios([sab * count - sa * sb for sab, sa, sb, count in
                       zip(sums[ab][keep], sums[a][keep], sums[b][keep], n)])

    values = {
        "class_id": class_id[keep], "area": area[keep], "left": left[keep], "top": top[keep],
        "width": right[keep] - left[keep] + 1, "height": bottom[keep] - top[keep] + 1,
        "centroid_x": ratios(sums["x"][keep]), "centroid_y": ratios(sums["y"][keep]),
        "mu20": central("xx", "x", "x"), "mu11": central("xy", "x", "y"),
        "mu02": central("yy", "y", "y"), "perimeter": perimeter[keep], "holes": 1 - euler[keep],
        "touches_border": (left[keep] == 0) | (top[keep] == 0) | (right[keep] == width - 1) |
        (bottom[keep] == height - 1),
    }
    for c in range(4):
        values[f"mean_c{c}"] = ratios(colors[keep, c]) if colored else 0.0
    out = np.zeros(keep.shape[0], library_dtype() if dtype is None else dtype)
    for name in FIELDS:
        if name in out.dtype.names:
            out[name] = values[name]
    return out
