#!/usr/bin/python3
"""Takes the README's picture of the workbench: the page in headless Chromium
on colorclass's built-in scene, in Lab, with two classes taught by dragging a
rectangle each (the belt and the red caps) and a reject area on the yellow
part, saved as a PNG.

    build/default/bin/zivir-python tools/workbench_screenshot.py \\
        build/default/bin/colorclass docs/workbench.png

Needs chromium, chromium-driver and python3-selenium (as the workbench's
browser tests do), whose helpers it drives the page with.
"""

import argparse
import io
import pathlib
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "python"))

from workbench_support import Page, rects_in_labels, serving, start_chromium  # noqa: E402
from zivir import read_picture  # noqa: E402
from zivir.workbench import read  # noqa: E402

# The scene's label colours of the two classes shown, and their colours in
# the map.
CLASSES = [("belt", (96, 96, 96), "#4363d8"), ("red-cap", (255, 0, 0), "#e6194b")]
SIDE = 14  # of each teaching rectangle, in picture pixels
REJECT = (255, 220, 0)  # the yellow part's label colour: a reject area there


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("colorclass", help="the colorclass program (for its built-in scene)")
    parser.add_argument("out", help="the PNG to write")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as scratch:
        scratch = pathlib.Path(scratch)
        subprocess.run([args.colorclass, "--out", str(scratch), "--no-table", "--repeat", "1"],
                       check=True, capture_output=True)
        picture = read(str(scratch / "scene.png"))
        picture.name = "scene.png"  # as the command line on the page shows it
        labels = read_picture(scratch / "scene-labels.png")
        spots = rects_in_labels(labels, SIDE, 1)
        driver = start_chromium(scratch / "profile", scratch / "downloads")
        if driver is None:
            sys.exit("workbench_screenshot: chromium and chromedriver are needed")
        try:
            with serving(picture) as url:
                page = Page(driver, url, (picture.width, picture.height))
                page.choose("space", "lab")
                for i, (name, (r, g, b), shown) in enumerate(CLASSES):
                    if (r << 16 | g << 8 | b) not in spots:
                        sys.exit(f"workbench_screenshot: no {name} label {(r, g, b)} in the scene")
                    x, y = spots[r << 16 | g << 8 | b][0]
                    if i:
                        page.click("add-class")
                    page.drag((x, y), (x + SIDE - 1, y + SIDE - 1))
                    before = page.updates()
                    page.retype(page.class_name_field(i), name)
                    page.wait_for_update(before)
                    driver.execute_script(
                        "const c = document.querySelectorAll('#classes li input[type=color]')"
                        "[arguments[0]]; c.value = arguments[1]; c.dispatchEvent(new Event('input'));",
                        i, shown)
                page.element("mode-reject").click()
                rx, ry = spots[REJECT[0] << 16 | REJECT[1] << 8 | REJECT[2]][0]
                # The default threshold policy narrows the boxes against it.
                page.drag((rx, ry), (rx + SIDE - 1, ry + SIDE - 1))
                page.element("mode-teach").click()
                # The pointer on the last rectangle: the pixel panel shows its
                # values and its distance to the class.
                page.hover(x + SIDE // 2, y + SIDE // 2, distance=True)
                shot = driver.get_screenshot_as_png()
        finally:
            driver.quit()
    # 256 colours keep the file small; without Pillow, as Chromium wrote it.
    try:
        from PIL import Image
    except ImportError:
        pathlib.Path(args.out).write_bytes(shot)
    else:
        Image.open(io.BytesIO(shot)).convert("RGB").quantize(256).save(args.out, optimize=True)
    print(f"wrote {args.out}")


if __name__ == "__main__":
    main()
