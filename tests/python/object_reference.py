"""Objects of a map found independently of the library: each class labelled
by scipy.ndimage, every feature recomputed from the object's own pixels."""

import numpy as np

from needs import import_or_missing

ndimage = import_or_missing("scipy.ndimage", "python3-scipy")

EIGHT = np.ones((3, 3), bool)
FOUR = ndimage.generate_binary_structure(2, 1)


def reference_objects(ids, connectivity=8, picture=None):
    """(objects, labels): the objects of every class of ``ids`` in the
    order of the class IDs, then of the first pixel in raster order, as a
    structured array of zivir.objects's dtype, and the label image (object
    number + 1 per pixel)."""
    from zivir.tiled_objects import library_dtype

    height, width = ids.shape
    found = []
    for cls in np.unique(ids):
        if cls == 0:
            continue
        regions, count = ndimage.label(ids == cls, EIGHT if connectivity == 8 else FOUR)
        for k in range(1, count + 1):
            mask = regions == k
            found.append((int(cls), int(np.flatnonzero(mask.ravel())[0]), mask))
    found.sort(key=lambda item: (item[0], item[1]))
    objects = np.zeros(len(found), library_dtype())
    labels = np.zeros(ids.shape, np.uint32)
    for index, (cls, _, mask) in enumerate(found):
        labels[mask] = index + 1
        ys, xs = np.nonzero(mask)
        area = len(xs)
        sx, sy = sum(int(x) for x in xs), sum(int(y) for y in ys)
        sxx = sum(int(x) * int(x) for x in xs)
        sxy = sum(int(x) * int(y) for x, y in zip(xs, ys))
        syy = sum(int(y) * int(y) for y in ys)
        padded = np.pad(mask, 1)
        # Pixel sides whose neighbour is not the object's.
        perimeter = sum(int(np.count_nonzero(padded[1:-1, 1:-1] & ~np.roll(padded, shift, axis)
                                             [1:-1, 1:-1]))
                        for axis in (0, 1) for shift in (1, -1))
        # Other pixels not joined to the outside, by the other connectivity.
        top, bottom, left, right = ys.min(), ys.max(), xs.min(), xs.max()
        box = np.pad(mask[top:bottom + 1, left:right + 1], 1)
        _, background = ndimage.label(~box, FOUR if connectivity == 8 else EIGHT)
        row = {
            "class_id": cls, "area": area, "left": left, "top": top,
            "width": right - left + 1, "height": bottom - top + 1,
            "centroid_x": float(sx) / area, "centroid_y": float(sy) / area,
            "mu20": float(sxx * area - sx * sx) / area,
            "mu11": float(sxy * area - sx * sy) / area,
            "mu02": float(syy * area - sy * sy) / area,
            "perimeter": perimeter, "holes": background - 1,
            "touches_border": bool(left == 0 or top == 0 or right == width - 1 or
                                   bottom == height - 1),
        }
        if picture is not None:
            for c in range(4):
                total = (sum(int(v) for v in picture[..., c][mask]) if c < picture.shape[2]
                         else 255 * area)
                row[f"mean_c{c}"] = float(total) / area
        for name, value in row.items():
            if name in objects.dtype.names:
                objects[index][name] = value
    return objects, labels
