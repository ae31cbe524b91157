/*
 * Blends class colours into an interleaved frame in place. Row by row, the frame and the class map
 * are walked side by side, and each non-zero ID's colour is mixed into the red, green and blue
 * bytes with Mix, leaving any other byte untouched.
 */
#include "Overlay.h"

namespace ZivirGst
{
namespace
{
std::uint8_t Mix(std::uint8_t old, std::uint8_t color, int alpha256)
{
    // The difference is computed as an int, so it can be negative. For example, old 200, colour
    // 100 and alpha 128 gives 200 - 50 = 150. An alpha of 256 gives the colour exactly and 0 keeps
    // the old value.
    return static_cast<std::uint8_t>(old + ((color - old) * alpha256) / 256);
}
}  // namespace

void BlendClassColors(std::uint8_t* pixels, int stride, const tPixelBytes& bytes, int width,
                      int height, const std::uint8_t* map, int mapStride,
                      const std::array<std::array<std::uint8_t, 3>, 256>& colors, int alpha256)
{
    for (int y = 0; y < height; ++y)
    {
        // Widening before the multiply keeps y times stride from overflowing int on tall frames.
        std::uint8_t* pixel = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        const std::uint8_t* ids = map + static_cast<std::ptrdiff_t>(y) * mapStride;
        for (int x = 0; x < width; ++x, pixel += bytes.BytesPerPixel)
        {
            const std::uint8_t id = ids[x];
            // ID 0 marks unclassified pixels, which stay as they are.
            if (id == 0)
                continue;
            pixel[bytes.Red] = Mix(pixel[bytes.Red], colors[id][0], alpha256);
            pixel[bytes.Green] = Mix(pixel[bytes.Green], colors[id][1], alpha256);
            pixel[bytes.Blue] = Mix(pixel[bytes.Blue], colors[id][2], alpha256);
        }
    }
}
}  // namespace ZivirGst
