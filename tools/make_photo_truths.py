#!/usr/bin/python3
"""Writes the photograph fixtures of the threshold measurements: each
sample photograph (scikit-image's and OpenCV's) halved (2 x 2 means) into data/, and its
ground truth into tests/python/photos/ as a grey PNG (0 background, 1..N
the classes in the order of photos.json, 255 not scored).

A class's truth is the outline drawn around its objects (polygons and
ellipses in the full-size photograph's coordinates) intersected with a
colour rule that keeps only the object's own colour (HSV, hue in degrees):
a highlight on a red saucer or a white strap on an orange suit is not
scored. Everything within EDGE pixels of an outline's edge (inside and
out) is not scored, nor is the inside of an outline that the colour rule
leaves out; the background is what lies outside every outline.

Run from the project root, with Debian's python3-skimage and opencv-doc
installed (the sources): /usr/bin/python3 tools/make_photo_truths.py
"""

import json
import pathlib

import numpy as np
from scipy import ndimage
from skimage import color, draw, io

# Debian's copies of the sources: python3-skimage and opencv-doc.
SKIMAGE = pathlib.Path("/usr/lib/python3/dist-packages/skimage/data")
OPENCV = pathlib.Path("/usr/share/doc/opencv-doc/examples/data")
ROOT = pathlib.Path(__file__).resolve().parent.parent
EDGE = 3  # in full-size pixels

# Per photograph: per class, outlines (("poly", [(x, y), ...]) or
# ("ellipse", cx, cy, rx, ry)), outlines cut out of them, and the colour
# rule: hue ranges in degrees, saturation and value ranges in 0..1.
PHOTOS = {
    "coffee": {
        "source": SKIMAGE / "coffee.png",
        "classes": {
            "ceramic": {
                "outline": [("ellipse", 278, 232, 196, 152),
                            ("poly", [(180, 150), (290, 205), (402, 150), (398, 230),
                                      (360, 262), (300, 285), (240, 290), (195, 300),
                                      (190, 250)])],
                "cut": [("poly", [(318, 240), (350, 232), (372, 205), (385, 180), (392, 150),
                                  (420, 70), (426, 80), (400, 200), (405, 270), (390, 312),
                                  (360, 328), (332, 318), (322, 290)]),
                        ("ellipse", 290, 120, 118, 90)],
                "hue": [(0, 25), (340, 360)], "sat": (0.45, 1.0), "val": (0.12, 1.0),
            },
            "crema": {
                "outline": [("ellipse", 288, 146, 80, 44)],
                "hue": [(10, 40)], "sat": (0.3, 1.0), "val": (0.3, 1.0),
            },
            "cup": {
                "outline": [("ellipse", 290, 118, 114, 92)],
                "cut": [("ellipse", 288, 146, 86, 50)],
                "hue": [(0, 360)], "sat": (0.0, 0.4), "val": (0.45, 1.0),
            },
        },
    },
    "astronaut": {
        "source": SKIMAGE / "astronaut.png",
        "classes": {
            "suit": {
                "outline": [("poly", [(22, 512), (24, 330), (45, 268), (112, 205),
                                      (140, 215), (200, 270), (250, 280), (300, 262),
                                      (320, 235), (340, 245), (352, 280), (364, 342),
                                      (330, 352), (305, 365), (285, 400), (275, 440),
                                      (270, 512)])],
                "hue": [(0, 30)], "sat": (0.5, 1.0), "val": (0.25, 1.0),
            },
            "flag-red": {
                "outline": [("poly", [(0, 80), (40, 128), (62, 128), (95, 215), (45, 268),
                                      (22, 330), (20, 512), (0, 512)])],
                "hue": [(0, 10), (335, 360)], "sat": (0.35, 1.0), "val": (0.2, 1.0),
            },
            "flag-blue": {
                "outline": [("poly", [(0, 0), (48, 0), (62, 128), (40, 128), (0, 80)])],
                "hue": [(190, 270)], "sat": (0.25, 1.0), "val": (0.1, 1.0),
            },
        },
    },
    "chelsea": {
        "source": SKIMAGE / "chelsea.png",
        "classes": {
            # Both eyes: the lit and the shaded side of the iris, without the
            # pupil, its highlights and the brown rim (hue below 36, the fur's).
            "iris": {
                "outline": [("ellipse", 172, 116, 33, 27), ("ellipse", 319, 139, 22, 23)],
                "hue": [(36, 100)], "sat": (0.3, 1.0), "val": (0.15, 1.0),
            },
            # The nose leather, without the nostril's shadow; the fur around
            # has its hue but not its saturation.
            "nose": {
                "outline": [("poly", [(242, 232), (262, 228), (292, 230), (285, 240), (272, 250),
                                      (262, 262), (255, 258), (252, 245), (244, 238)])],
                "hue": [(5, 25)], "sat": (0.6, 1.0), "val": (0.2, 1.0),
            },
        },
    },
    # Sweets on a white table: each outline a little wider than its sweet,
    # the colour rule leaves out the highlights and the table's shadow.
    "candies": {
        "source": OPENCV / "smarties.png",
        "classes": {
            "red": {
                "outline": [("ellipse", 289, 214, 29, 29), ("ellipse", 34, 229, 29, 29),
                            ("ellipse", 98, 259, 29, 29), ("ellipse", 220, 306, 30, 30)],
                "hue": [(0, 12), (340, 360)], "sat": (0.5, 1.0), "val": (0.25, 1.0),
            },
            "orange": {
                "outline": [("ellipse", 205, 211, 29, 30), ("ellipse", 135, 328, 29, 29)],
                "hue": [(0, 40)], "sat": (0.5, 1.0), "val": (0.3, 1.0),
            },
            "green": {
                "outline": [("ellipse", 269, 118, 29, 29), ("ellipse", 386, 171, 29, 29),
                            ("ellipse", 13, 354, 28, 28)],
                "hue": [(90, 170)], "sat": (0.4, 1.0), "val": (0.25, 1.0),
            },
            "blue": {
                "outline": [("ellipse", 377, 82, 29, 29), ("ellipse", 348, 238, 29, 29),
                            ("ellipse", 294, 321, 30, 30)],
                "hue": [(195, 290)], "sat": (0.4, 1.0), "val": (0.2, 1.0),
            },
            "brown": {
                "outline": [("ellipse", 151, 272, 29, 29), ("ellipse", 78, 363, 28, 28)],
                "hue": [(0, 30), (290, 360)], "sat": (0.25, 1.0), "val": (0.06, 0.6),
            },
        },
    },
    # Fruit on a blue cloth before a red cabbage: the orange's flesh (its
    # yellow rind and white pith left out), a lime, a lemon's flesh, a
    # banana and a kiwi's flesh; the cabbage and the cloth are background.
    "fruits": {
        "source": OPENCV / "fruits.jpg",
        "classes": {
            "orange": {
                "outline": [("poly", [(78, 250), (85, 195), (110, 135), (150, 85), (225, 40),
                                      (258, 36), (268, 85), (282, 140), (302, 190), (322, 260),
                                      (342, 320), (346, 390), (336, 462), (300, 480), (220, 480),
                                      (160, 460), (130, 420), (110, 370), (88, 310)]),
                            ("poly", [(0, 0), (118, 0), (142, 40), (150, 75), (120, 98),
                                      (60, 104), (0, 100)])],
                "hue": [(15, 38)], "sat": (0.45, 1.0), "val": (0.2, 1.0),
            },
            "lime": {
                "outline": [("ellipse", 424, 207, 96, 94)],
                "cut": [("ellipse", 425, 365, 111, 131)],
                "hue": [(60, 110)], "sat": (0.4, 1.0), "val": (0.1, 1.0),
            },
            "lemon": {
                "outline": [("ellipse", 425, 365, 108, 128),
                            ("poly", [(470, 252), (512, 244), (512, 300), (480, 292)])],
                "hue": [(38, 65)], "sat": (0.3, 1.0), "val": (0.3, 1.0),
            },
            "banana": {
                "outline": [("poly", [(0, 102), (60, 106), (122, 100), (150, 104), (120, 150),
                                      (95, 200), (80, 250), (76, 290), (40, 285), (0, 292)])],
                "cut": [("poly", [(78, 250), (85, 195), (110, 135), (160, 95), (230, 50),
                                  (260, 45), (300, 300), (100, 400)])],
                "hue": [(35, 60)], "sat": (0.35, 1.0), "val": (0.35, 1.0),
            },
            "kiwi": {
                "outline": [("ellipse", 45, 382, 86, 118)],
                "hue": [(50, 100)], "sat": (0.2, 1.0), "val": (0.2, 1.0),
            },
        },
    },
}


def shape_mask(shape, size):
    mask = np.zeros(size, bool)
    if shape[0] == "ellipse":
        _, cx, cy, rx, ry = shape
        rr, cc = draw.ellipse(cy, cx, ry, rx, shape=size)
    else:
        points = np.array(shape[1], float)
        rr, cc = draw.polygon(points[:, 1], points[:, 0], shape=size)
    mask[rr, cc] = True
    return mask


def colour_rule(rgb, rule):
    hsv = color.rgb2hsv(rgb)
    hue = hsv[..., 0] * 360.0
    ok = np.zeros(rgb.shape[:2], bool)
    for low, high in rule["hue"]:
        ok |= (hue >= low) & (hue <= high)
    ok &= (hsv[..., 1] >= rule["sat"][0]) & (hsv[..., 1] <= rule["sat"][1])
    ok &= (hsv[..., 2] >= rule["val"][0]) & (hsv[..., 2] <= rule["val"][1])
    return ok


def truth(rgb, classes):
    size = rgb.shape[:2]
    labels = np.zeros(size, np.uint8)
    unscored = np.zeros(size, bool)
    outlines = np.zeros(size, bool)
    for number, rule in enumerate(classes.values(), 1):
        inside = np.zeros(size, bool)
        for shape in rule["outline"]:
            inside |= shape_mask(shape, size)
        outlines |= inside
        for shape in rule.get("cut", []):
            inside &= ~shape_mask(shape, size)
        edge = inside ^ ndimage.binary_erosion(inside, iterations=EDGE)
        keep = inside & ~edge & colour_rule(rgb, rule)
        unscored |= edge | (outlines & ~keep)
        labels[keep & (labels == 0)] = number
    # A band outside each outline is not background either.
    unscored |= ndimage.binary_dilation(outlines, iterations=EDGE) & ~outlines
    labels[unscored & (labels == 0)] = 255
    return labels


def halve(rgb, labels):
    h, w = (labels.shape[0] // 2) * 2, (labels.shape[1] // 2) * 2
    blocks = rgb[:h, :w].astype(np.float64).reshape(h // 2, 2, w // 2, 2, 3)
    small = np.rint(blocks.mean(axis=(1, 3))).astype(np.uint8)
    quads = labels[:h, :w].reshape(h // 2, 2, w // 2, 2)
    first = quads[:, 0, :, 0]
    same = (quads == first[:, None, :, None]).all(axis=(1, 3))
    return small, np.where(same, first, 255).astype(np.uint8)


def main():
    out = ROOT / "tests" / "python" / "photos"
    out.mkdir(parents=True, exist_ok=True)
    for name, photo in PHOTOS.items():
        rgb = io.imread(photo["source"])[..., :3]
        small, labels = halve(rgb, truth(rgb, photo["classes"]))
        io.imsave(ROOT / "data" / f"{name}-half.png", small, check_contrast=False)
        io.imsave(out / f"{name}-truth.png", labels, check_contrast=False)
        counts = {n: int((labels == i).sum()) for i, n in enumerate(photo["classes"], 1)}
        print(name, small.shape, counts, "background", int((labels == 0).sum()),
              "unscored", int((labels == 255).sum()))


if __name__ == "__main__":
    main()
