// Pictures with text, drawn with cairo: the heat map of a distance map with
// its colour bar and scale, and a legend that names each class beside its
// colour.
#ifndef COLORCLASS_DRAWING_H
#define COLORCLASS_DRAWING_H

#include <string>
#include <utility>
#include <vector>

#include "Pictures.h"
#include "Render.h"

namespace colorclass
{

// The values as colours from dark blue (0) through green and yellow to red
// (scaleMax and above); NaN (pixels left out) in grey. A colour bar on the
// right gives the scale, in units.
tRgbaImage DrawHeatMap(const std::vector<float>& values, std::int32_t width, std::int32_t height,
                       float scaleMax, const std::string& units);

// Marks a rectangle (given by its inside) so that it shows on any picture:
// one-pixel rings in `color`, then white, then black, just outside it and
// clipped to the image. On a white area the black ring stands out, on a dark
// one the white ring.
void DrawMarkedRect(tRgbaImage& image, std::int32_t x, std::int32_t y, std::int32_t width,
                    std::int32_t height, const tRgb& color);

// A box to frame (given by its inside) and the number written at it.
struct tNumberedBox
{
    std::int32_t X = 0;
    std::int32_t Y = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::size_t Number = 0;
};

// The picture with each box framed in one-pixel rings (white inside black,
// just outside it, so that it shows on any colour) and its number in a small
// white label at its top left corner.
tRgbaImage DrawNumberedBoxes(const tRgbaImage& picture, const std::vector<tNumberedBox>& boxes);

// The picture with a strip below it: one swatch and name per entry.
tRgbaImage AddLegend(const tRgbaImage& picture,
                     const std::vector<std::pair<std::string, tRgb>>& entries);

// Raw float32 values as a numpy .npy file of shape (height, width).
void WriteNpy(const std::string& path, const std::vector<float>& values, std::int32_t width,
              std::int32_t height);

}  // namespace colorclass

#endif
