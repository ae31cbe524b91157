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

// The picture with a strip below it: one swatch and name per entry.
tRgbaImage AddLegend(const tRgbaImage& picture,
                     const std::vector<std::pair<std::string, tRgb>>& entries);

// Raw float32 values as a numpy .npy file of shape (height, width).
void WriteNpy(const std::string& path, const std::vector<float>& values, std::int32_t width,
              std::int32_t height);

}  // namespace colorclass

#endif
