/*
 * Draws pictures of a result on tRgbaImage, four bytes per pixel reached through At(x, y): the
 * false-colour map, the input and the map side by side, and one-pixel frames. RenderMap and
 * RenderSideBySide build new images whose pixels all end up opaque; DrawFrame paints into an
 * existing image and writes only the RGB bytes, leaving alpha as it was.
 */
#include "Render.h"

#include <algorithm>
#include <cstring>

namespace colorclass
{

tRgbaImage RenderMap(const std::vector<std::uint8_t>& map, std::int32_t width, std::int32_t height,
                     const std::vector<tRgb>& colors, enUnclassifiedStyle unclassified)
{
    constexpr int kCheckerSize = 8;
    tRgbaImage image(width, height);
    for (std::int32_t y = 0; y < height; ++y)
    {
        for (std::int32_t x = 0; x < width; ++x)
        {
            // The map is row-major with width entries per row, and must hold at least width times
            // height IDs.
            const std::uint8_t id = map[static_cast<std::size_t>(y) * width + x];
            std::uint8_t* pixel = image.At(x, y);
            // An ID at or past the end of colors is drawn as unclassified, like ID 0.
            if (id != 0 && id < colors.size())
            {
                std::memcpy(pixel, colors[id].data(), 3);
            }
            else if (unclassified == enUnclassifiedStyle::eChecker)
            {
                // Squares of 8 pixels alternate: at x 10, y 3 the sum 1 + 0 is odd, so the pixel
                // is light (72).
                const bool light = ((x / kCheckerSize) + (y / kCheckerSize)) % 2 != 0;
                std::memset(pixel, light ? 72 : 36, 3);
            }
            // Alpha is set to opaque for every pixel, whatever the branch above.
            pixel[3] = 255;
        }
    }
    return image;
}

tRgbaImage RenderSideBySide(const tRgbaImage& input, const tRgbaImage& map)
{
    // The taller picture sets the height; the rows below the shorter one stay white.
    const std::int32_t height = std::max(input.Height, map.Height);
    tRgbaImage image(input.Width + kSideBySideGap + map.Width, height);
    // White everywhere, alpha included, so the gap and any unfilled rows are opaque white.
    std::fill(image.Pixels.begin(), image.Pixels.end(), std::uint8_t{255});
    for (std::int32_t y = 0; y < input.Height; ++y)
    {
        // Copies the input row, alpha included; the loop below then overwrites that alpha with
        // opaque.
        std::memcpy(image.At(0, y), input.At(0, y), static_cast<std::size_t>(input.Width) * 4);
        for (std::int32_t x = 0; x < input.Width; ++x)
        {
            image.At(x, y)[3] = 255;
        }
    }
    for (std::int32_t y = 0; y < map.Height; ++y)
    {
        // The map starts after the input width plus the gap.
        std::memcpy(image.At(input.Width + kSideBySideGap, y), map.At(0, y),
                    static_cast<std::size_t>(map.Width) * 4);
    }
    return image;
}

void DrawFrame(tRgbaImage& image, std::int32_t x, std::int32_t y, std::int32_t width,
               std::int32_t height, const tRgb& color)
{
    auto plot = [&](std::int64_t px, std::int64_t py)
    {
        if (px >= 0 && py >= 0 && px < image.Width && py < image.Height)
        {
            std::memcpy(image.At(static_cast<std::int32_t>(px), static_cast<std::int32_t>(py)),
                        color.data(), 3);
        }
    };
    // 64-bit so x - 1 and x + width cannot overflow. Example: x 10, y 5, width 4, height 3 give
    // frame columns 9..14 and rows 4..8.
    const std::int64_t left = std::int64_t{x} - 1;
    const std::int64_t top = std::int64_t{y} - 1;
    const std::int64_t right = std::int64_t{x} + width;
    const std::int64_t bottom = std::int64_t{y} + height;
    // Top and bottom rows, then the side columns; the corners are plotted twice, which changes
    // nothing.
    for (std::int64_t px = left; px <= right; ++px)
    {
        plot(px, top);
        plot(px, bottom);
    }
    for (std::int64_t py = top; py <= bottom; ++py)
    {
        plot(left, py);
        plot(right, py);
    }
}

}  // namespace colorclass
