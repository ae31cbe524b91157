// Pictures of a classification result.
#ifndef COLORCLASS_RENDER_H
#define COLORCLASS_RENDER_H

#include <array>
#include <cstdint>
#include <vector>

#include "Options.h"
#include "Pictures.h"

namespace colorclass
{

using tRgb = std::array<std::uint8_t, 3>;

// The membership map in false colour: ID i drawn in colors[i] (the class's
// learned mean colour); ID 0, and any ID without a colour, as black or as a
// dark checkerboard.
tRgbaImage RenderMap(const std::vector<std::uint8_t>& map, std::int32_t width, std::int32_t height,
                     const std::vector<tRgb>& colors, enUnclassifiedStyle unclassified);

// The white columns between the input and the map of RenderSideBySide.
constexpr std::int32_t kSideBySideGap = 8;

// The input (alpha dropped) and the map side by side, with a white gap.
tRgbaImage RenderSideBySide(const tRgbaImage& input, const tRgbaImage& map);

// Outlines a rectangle (given by its inside) with a one-pixel frame in
// `color` just outside it, clipped to the image.
void DrawFrame(tRgbaImage& image, std::int32_t x, std::int32_t y, std::int32_t width,
               std::int32_t height, const tRgb& color);

}  // namespace colorclass

#endif
