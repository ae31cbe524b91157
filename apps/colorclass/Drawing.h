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

// The picture with a strip below it: one swatch and name per entry.
tRgbaImage AddLegend(const tRgbaImage& picture,
                     const std::vector<std::pair<std::string, tRgb>>& entries);

// Raw float32 values as a numpy .npy file of shape (height, width).
void WriteNpy(const std::string& path, const std::vector<float>& values, std::int32_t width,
              std::int32_t height);

}  // namespace colorclass

#endif
