"""Pictures of a membership map: the map over the picture, and the picture
beside its map with a legend. Both return (H, W, 3) uint8 arrays that a
caller saves (``PIL.Image.fromarray(a).save("map.png")``) or shows.

A class with no display colour gets one chosen here: far from the other
classes' colours and from the class's own mean colour in the picture, so
that a class drawn over its own pixels stays visible.
"""

import numpy as _np

# Candidates for automatic display colours: hues at several lightnesses
# (no black or white, which read as background or as the map's
# unclassified grey); the farthest from what is taken wins.
_CANDIDATES = _np.array(
    [
        (230, 25, 75), (60, 180, 75), (255, 225, 25), (0, 130, 200),
        (245, 130, 48), (145, 30, 180), (70, 240, 240), (240, 50, 230),
        (210, 245, 60), (250, 190, 212), (0, 128, 128), (220, 190, 255),
        (170, 110, 40), (255, 250, 200), (128, 0, 0), (170, 255, 195),
        (128, 128, 0), (255, 215, 180), (0, 0, 128),
    ],
    dtype=_np.float64,
)
_MODES = ("outline", "fill")
_LEGEND_ROW = 18  # pixels per legend row
_UNCLASSIFIED = (64, 64, 64)  # the map's colour for ID 0


def _check(picture, ids):
    """The picture as (H, W, 3) uint8 RGB and ids as (H, W) uint8."""
    picture = _np.asarray(picture)
    ids = _np.asarray(ids)
    if picture.dtype != _np.uint8 or picture.ndim != 3 or picture.shape[2] not in (3, 4):
        raise ValueError(
            f"picture must be an (H, W, 3|4) uint8 array, not {picture.dtype} {picture.shape}"
        )
    if ids.dtype != _np.uint8 or ids.shape != picture.shape[:2]:
        raise ValueError(
            f"ids must be an {picture.shape[:2]} uint8 map of the picture, "
            f"not {ids.dtype} {ids.shape}"
        )
    return picture[..., :3], ids


def display_colors(picture, ids, colors=None):
    """A display colour for every class ID in ``ids`` (0 excepted): the one
    ``colors`` (a dict ID -> (r, g, b), e.g. ``clf.colors``) gives, else an
    automatic one, as far as possible from the other classes' colours and
    from the class's mean colour in ``picture``. Returns a dict ID ->
    (r, g, b)."""
    picture, ids = _check(picture, ids)
    colors = dict(colors or {})
    present = [int(i) for i in _np.unique(ids) if i != 0]
    chosen = {i: tuple(int(c) for c in colors[i]) for i in present if i in colors}
    taken = [_np.array(c, dtype=_np.float64) for c in chosen.values()]
    for i in present:
        if i in chosen:
            continue
        own = picture[ids == i].mean(axis=0)
        # The class's own colour counts as much as all the others together.
        avoid = _np.array(taken + [own], dtype=_np.float64)
        distance = _np.linalg.norm(_CANDIDATES[:, None, :] - avoid[None, :, :], axis=2)
        nearest = distance.min(axis=1)
        best = _CANDIDATES[int(_np.argmax(nearest))]
        chosen[i] = tuple(int(c) for c in best)
        taken.append(best)
    return chosen


def _color_image(ids, colors, background):
    """An (H, W, 3) uint8 image of ids painted with colors, 0 in background."""
    lookup = _np.zeros((256, 3), dtype=_np.uint8)
    lookup[:] = background
    for i, color in colors.items():
        lookup[i] = color
    return lookup[ids]


def _edges(ids):
    """Where a classified pixel touches another ID (4-neighbourhood)."""
    edge = _np.zeros(ids.shape, dtype=bool)
    differs_down = ids[1:, :] != ids[:-1, :]
    differs_right = ids[:, 1:] != ids[:, :-1]
    edge[1:, :] |= differs_down
    edge[:-1, :] |= differs_down
    edge[:, 1:] |= differs_right
    edge[:, :-1] |= differs_right
    return edge & (ids != 0)


def overlay(picture, ids, colors=None, mode="outline", alpha=None):
    """The membership map ``ids`` ((H, W) uint8, 0 = unclassified) drawn over
    ``picture`` ((H, W, 3|4) uint8 RGB(A)) as an (H, W, 3) uint8 array.

    ``mode="outline"`` draws each class region's border, leaving the picture
    visible inside; ``"fill"`` tints every classified pixel. ``alpha`` (0..1)
    is the drawing's opacity: 1.0 for outlines and 0.5 for fills unless
    given. ``colors`` as for :func:`display_colors`."""
    picture, ids = _check(picture, ids)
    if mode not in _MODES:
        raise ValueError(f"mode must be 'outline' or 'fill', not {mode!r}")
    if alpha is None:
        alpha = 1.0 if mode == "outline" else 0.5
    alpha = float(alpha)
    if not 0.0 <= alpha <= 1.0:
        raise ValueError(f"alpha must be from 0 to 1, not {alpha}")
    painted = _color_image(ids, display_colors(picture, ids, colors), (0, 0, 0))
    where = _edges(ids) if mode == "outline" else ids != 0
    out = picture.copy()
    blend = picture[where] * (1.0 - alpha) + painted[where] * alpha
    out[where] = _np.round(blend).astype(_np.uint8)
    return out


def compare(picture, ids, names=None, colors=None):
    """The picture and its membership map side by side, with a legend below
    (each class's colour, ID, name and share of the pixels, then the
    unclassified share), as an (H + legend, 2 W + 8, 3) uint8 array.

    ``names`` is a dict ID -> name (e.g. ``clf.names``); a class without
    one is shown as ``class-<id>``. ``colors`` as for
    :func:`display_colors`."""
    from PIL import Image, ImageDraw, ImageFont

    picture, ids = _check(picture, ids)
    names = dict(names or {})
    shown = display_colors(picture, ids, colors)
    height, width = ids.shape
    gap = 8
    rows = len(shown) + 1
    canvas = Image.new("RGB", (2 * width + gap, height + rows * _LEGEND_ROW + 8), "white")
    canvas.paste(Image.fromarray(_np.ascontiguousarray(picture)), (0, 0))
    canvas.paste(Image.fromarray(_color_image(ids, shown, _UNCLASSIFIED)), (width + gap, 0))
    draw = ImageDraw.Draw(canvas)
    font = ImageFont.load_default()
    total = ids.size
    entries = [(i, shown[i], names.get(i, f"class-{i}")) for i in sorted(shown)]
    entries.append((0, _UNCLASSIFIED, "unclassified"))
    for row, (i, color, name) in enumerate(entries):
        top = height + 4 + row * _LEGEND_ROW
        draw.rectangle([4, top + 2, 16, top + 14], fill=tuple(color), outline="black")
        share = 100.0 * int(_np.count_nonzero(ids == i)) / total
        label = f"{i} {name}" if i else name
        draw.text((22, top + 2), f"{label}  {share:.1f} %", fill="black", font=font)
    return _np.asarray(canvas)
