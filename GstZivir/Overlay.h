// Blends each classified pixel's class colour onto the frame (the overlay
// mode), in place.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ZivirGst
{
// Where red, green and blue lie in a pixel of the frame.
struct tPixelBytes
{
    int BytesPerPixel = 4;
    int Red = 0;
    int Green = 1;
    int Blue = 2;
};

// Blends colors[id] onto every pixel whose map ID is not 0: new = old +
// alpha256 x (colour - old) / 256, alpha256 in 0..256. Rows of pixels and
// map start at the given strides.
void BlendClassColors(std::uint8_t* pixels, int stride, const tPixelBytes& bytes, int width,
                      int height, const std::uint8_t* map, int mapStride,
                      const std::array<std::array<std::uint8_t, 3>, 256>& colors, int alpha256);
}  // namespace ZivirGst
