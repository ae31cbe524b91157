/*
 * Draws the app's report pictures into cairo RGB24 image surfaces and copies each result back into
 * an RGBA picture with ToImage. Coloured pixels (heat values, pasted pictures, the colour bar) are
 * written straight into surface memory through CPixels, between a flush and a mark-dirty, while
 * text, swatches and ticks go through a cairo context. Surfaces and contexts are owned by
 * unique_ptr with cairo deleters, so a throw part-way still releases them. WriteNpy writes the raw
 * distance values for numpy instead of a picture.
 */
#include "Drawing.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "AppError.h"

namespace colorclass
{

namespace
{

// Deleter for tSurface, so a surface is destroyed on every exit path, including the CAppError
// thrown by NewSurface.
struct tSurfaceRelease
{
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct tContextRelease
{
    void operator()(cairo_t* context) const { cairo_destroy(context); }
};
using tSurface = std::unique_ptr<cairo_surface_t, tSurfaceRelease>;
using tContext = std::unique_ptr<cairo_t, tContextRelease>;

// cairo hands back an error surface instead of null when it cannot make one, so success is known
// only from its status.
tSurface NewSurface(std::int32_t width, std::int32_t height)
{
    tSurface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        throw CAppError("cannot draw a " + std::to_string(width) + "x" + std::to_string(height) +
                        " picture");
    return surface;
}

// Writes straight into an image surface's pixels (flushed before, marked
// dirty after). RGB24 keeps each pixel in a 32-bit word: blue in the lowest
// byte.
class CPixels
{
public:
    // The stride can be larger than 4 × width, so rows are addressed by the stride and never by
    // the width.
    explicit CPixels(cairo_surface_t* surface)
        : m_Data(cairo_image_surface_get_data(surface)),
          m_Stride(cairo_image_surface_get_stride(surface))
    {
    }

    void Put(std::int32_t x, std::int32_t y, const tRgb& color) const
    {
        // Red goes in bits 16–23, green in 8–15 and blue in 0–7. Writing a native 32-bit word
        // keeps that order on any byte order, which matches how cairo stores RGB24.
        const std::uint32_t word = (std::uint32_t{color[0]} << 16) |
                                   (std::uint32_t{color[1]} << 8) | std::uint32_t{color[2]};
        std::memcpy(
            m_Data + static_cast<std::ptrdiff_t>(y) * m_Stride + 4 * static_cast<std::ptrdiff_t>(x),
            &word, sizeof word);
    }

private:
    unsigned char* m_Data;
    int m_Stride;
};

// Converts back to RGBA. Alpha is always set to 255, because RGB24 keeps no alpha.
tRgbaImage ToImage(cairo_surface_t* surface)
{
    // Flushing makes cairo's pending drawing, such as text and strokes, reach memory before the
    // bytes are read.
    cairo_surface_flush(surface);
    const std::int32_t width = cairo_image_surface_get_width(surface);
    const std::int32_t height = cairo_image_surface_get_height(surface);
    tRgbaImage image(width, height);
    for (std::int32_t y = 0; y < height; ++y)
    {
        const unsigned char* row =
            cairo_image_surface_get_data(surface) +
            static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(surface);
        for (std::int32_t x = 0; x < width; ++x)
        {
            std::uint32_t word;
            std::memcpy(&word, row + 4 * static_cast<std::ptrdiff_t>(x), sizeof word);
            std::uint8_t* out = image.At(x, y);
            out[0] = static_cast<std::uint8_t>(word >> 16);
            out[1] = static_cast<std::uint8_t>(word >> 8);
            out[2] = static_cast<std::uint8_t>(word);
            out[3] = 255;
        }
    }
    return image;
}

// Dark blue, teal, green, yellow, red: readable in print and by most
// colour-blind viewers, and dark at zero so that "on target" recedes.
tRgb HeatColor(float value, float scaleMax)
{
    // NaN marks pixels that were left out, and they get a neutral grey.
    if (std::isnan(value))
        return {128, 128, 128};
    static const float kStops[5][3] = {
        {20, 30, 110}, {20, 140, 150}, {60, 190, 80}, {240, 220, 50}, {210, 40, 30}};
    // t runs from 0 to 4 across the four gaps between stops. A scaleMax of 0 or less gives t = 4,
    // so everything is drawn red. For example, value = 0.6 × scaleMax gives t = 2.4, i = 2 and f =
    // 0.4, which blends green into yellow as (132, 202, 68).
    const float t = std::clamp(scaleMax > 0.0f ? value / scaleMax : 1.0f, 0.0f, 1.0f) * 4.0f;
    // Capping i at 3 keeps i + 1 inside the table when t is exactly 4; that case gives f = 1,
    // which is the last stop.
    const int i = std::min(static_cast<int>(t), 3);
    const float f = t - static_cast<float>(i);
    tRgb color;
    for (int c = 0; c < 3; ++c)
        color[static_cast<std::size_t>(c)] =
            static_cast<std::uint8_t>(kStops[i][c] + (kStops[i + 1][c] - kStops[i][c]) * f + 0.5f);
    return color;
}

void SetText(cairo_t* context, double size)
{
    cairo_select_font_face(context, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                           CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(context, size);
}

// A surface of the picture's width and the given height, white, with the
// picture at its top.
tSurface SurfaceOf(const tRgbaImage& picture, std::int32_t height)
{
    // The inner scope destroys the context before the pixels are written directly.
    tSurface surface = NewSurface(picture.Width, height);
    {
        const tContext context(cairo_create(surface.get()));
        cairo_set_source_rgb(context.get(), 1, 1, 1);
        cairo_paint(context.get());
    }
    cairo_surface_flush(surface.get());
    const CPixels pixels(surface.get());
    for (std::int32_t y = 0; y < picture.Height; ++y)
    {
        for (std::int32_t x = 0; x < picture.Width; ++x)
        {
            const std::uint8_t* p = picture.At(x, y);
            pixels.Put(x, y, {p[0], p[1], p[2]});
        }
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

}  // namespace

tRgbaImage DrawHeatMap(const std::vector<float>& values, std::int32_t width, std::int32_t height,
                       float scaleMax, const std::string& units)
{
    constexpr std::int32_t kBar = 120;  // colour bar and labels
    // The surface is at least 160 high, so the colour bar keeps a usable length even under a short
    // picture. The 120 extra columns hold the bar, ticks and labels.
    const tSurface surface = NewSurface(width + kBar, std::max(height, 160));
    const tContext context(cairo_create(surface.get()));
    cairo_set_source_rgb(context.get(), 1, 1, 1);
    cairo_paint(context.get());
    // The white paint must reach memory before the direct writes, or it could later land over
    // them.
    cairo_surface_flush(surface.get());
    const CPixels pixels(surface.get());
    for (std::int32_t y = 0; y < height; ++y)
    {
        for (std::int32_t x = 0; x < width; ++x)
            pixels.Put(x, y, HeatColor(values[static_cast<std::size_t>(y) * width + x], scaleMax));
    }
    const std::int32_t barTop = 24;
    // For a picture 100 high the surface is 160 high, and the bar runs from y 24 to y 136.
    const std::int32_t barBottom = std::max(height, 160) - 24;
    for (std::int32_t y = barTop; y <= barBottom; ++y)
    {
        const float value =
            scaleMax * static_cast<float>(barBottom - y) / static_cast<float>(barBottom - barTop);
        for (std::int32_t x = width + 12; x < width + 32; ++x)
            pixels.Put(x, y, HeatColor(value, scaleMax));
    }
    // The pixels written directly must be marked dirty before cairo draws text on this surface.
    cairo_surface_mark_dirty(surface.get());

    cairo_set_source_rgb(context.get(), 0, 0, 0);
    SetText(context.get(), 12);
    for (int tick = 0; tick <= 4; ++tick)
    {
        const double y = barBottom - (barBottom - barTop) * tick / 4.0;
        char label[32];
        // Ticks sit at quarters of scaleMax. The top one reads "+", because larger values are
        // clamped to the same red.
        std::snprintf(label, sizeof label, tick == 4 ? "%.3g+" : "%.3g",
                      static_cast<double>(scaleMax) * tick / 4.0);
        cairo_move_to(context.get(), width + 36, y + 4);
        cairo_show_text(context.get(), label);
        cairo_move_to(context.get(), width + 32, y);
        cairo_line_to(context.get(), width + 35, y);
    }
    cairo_set_line_width(context.get(), 1);
    // A single stroke draws all five tick marks collected in the path.
    cairo_stroke(context.get());
    cairo_move_to(context.get(), width + 8, 16);
    cairo_show_text(context.get(), units.c_str());
    return ToImage(surface.get());
}

tRgbaImage AddLegend(const tRgbaImage& picture,
                     const std::vector<std::pair<std::string, tRgb>>& entries)
{
    constexpr std::int32_t kRow = 22;
    constexpr std::int32_t kColumn = 170;
    // Entries fill rows of 170-pixel columns. For a 500-wide picture, perRow is 2, and 5 entries
    // need 3 rows, so 3 × 22 + 8 = 74 rows are added below. With no entries only the 8-pixel
    // margin is added.
    const std::int32_t perRow = std::max(1, picture.Width / kColumn);
    const auto rows = static_cast<std::int32_t>((entries.size() + perRow - 1) / perRow);
    const tSurface surface = SurfaceOf(picture, picture.Height + rows * kRow + 8);
    const tContext context(cairo_create(surface.get()));
    SetText(context.get(), 13);
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        const double x = 8 + kColumn * static_cast<double>(static_cast<std::int32_t>(i) % perRow);
        const double y =
            picture.Height + 6 + kRow * static_cast<double>(static_cast<std::int32_t>(i) / perRow);
        const tRgb& color = entries[i].second;
        cairo_rectangle(context.get(), x, y + 3, 14, 14);
        cairo_set_source_rgb(context.get(), color[0] / 255.0, color[1] / 255.0, color[2] / 255.0);
        // fill_preserve keeps the square's path, so the black outline is stroked around the same
        // swatch.
        cairo_fill_preserve(context.get());
        cairo_set_source_rgb(context.get(), 0, 0, 0);
        cairo_set_line_width(context.get(), 1);
        cairo_stroke(context.get());
        // The name's baseline is 15 below the row top, level with the bottom of the swatch.
        cairo_move_to(context.get(), x + 20, y + 15);
        cairo_show_text(context.get(), entries[i].first.c_str());
    }
    return ToImage(surface.get());
}

tRgbaImage DrawNumberedBoxes(const tRgbaImage& picture, const std::vector<tNumberedBox>& boxes)
{
    // The rings are drawn on a copy, so the caller's picture is left unchanged.
    tRgbaImage framed = picture;
    for (const tNumberedBox& box : boxes)
    {
        DrawFrame(framed, box.X, box.Y, box.Width, box.Height, tRgb{255, 255, 255});
        DrawFrame(framed, box.X - 1, box.Y - 1, box.Width + 2, box.Height + 2, tRgb{0, 0, 0});
    }
    const tSurface surface = SurfaceOf(framed, framed.Height);
    // release owns the context, and context is only borrowed from it.
    const tContext release(cairo_create(surface.get()));
    cairo_t* context = release.get();
    SetText(context, 10);
    for (const tNumberedBox& box : boxes)
    {
        const std::string number = std::to_string(box.Number);
        cairo_text_extents_t extents;
        cairo_text_extents(context, number.c_str(), &extents);
        // Above the box's rings where there is room, else inside its top.
        constexpr double kHeight = 11;
        const double x =
            std::clamp(box.X - 2.0, 0.0, std::max(0.0, picture.Width - extents.x_advance - 2.0));
        // 13 rows are needed above the box. For example, a box at Y = 5 has no room, so its label
        // sits at y 5, inside its top.
        const double y = box.Y - 2.0 - kHeight >= 0.0 ? box.Y - 2.0 - kHeight : box.Y;
        cairo_rectangle(context, x, y, extents.x_advance + 2, kHeight);
        cairo_set_source_rgb(context, 1, 1, 1);
        cairo_fill(context);
        cairo_move_to(context, x + 1, y + kHeight - 2);
        cairo_set_source_rgb(context, 0, 0, 0);
        cairo_show_text(context, number.c_str());
    }
    return ToImage(surface.get());
}

void WriteNpy(const std::string& path, const std::vector<float>& values, std::int32_t width,
              std::int32_t height)
{
    // fortran_order False with shape (height, width) matches the row-major order in which values
    // are indexed.
    std::string header = "{'descr': '<f4', 'fortran_order': False, 'shape': (" +
                         std::to_string(height) + ", " + std::to_string(width) + "), }";
    // Magic, version and header length take 10 bytes; the header ends in a
    // newline at a multiple of 64.
    header.append(63 - (10 + header.size()) % 64, ' ');
    header += '\n';
    std::ofstream out(path, std::ios::binary);
    // The header length is stored as two little-endian bytes, as numpy's version 1.0 format uses.
    const unsigned char length[2] = {static_cast<unsigned char>(header.size() & 0xFF),
                                     static_cast<unsigned char>(header.size() >> 8)};
    out.write("\x93NUMPY\x01\x00", 8);
    out.write(reinterpret_cast<const char*>(length), 2);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    out.write(reinterpret_cast<const char*>(values.data()),
              static_cast<std::streamsize>(values.size() * sizeof(float)));
    // The stream's failure state is sticky, so a path that could not be opened, or any failed
    // write, is caught by this one test.
    if (!out)
        throw CAppError("cannot write " + path);
}

void DrawMarkedRect(tRgbaImage& image, std::int32_t x, std::int32_t y, std::int32_t width,
                    std::int32_t height, const tRgb& color)
{
    // The three rings grow outward one pixel each: the colour, then white, then black.
    DrawFrame(image, x, y, width, height, color);
    DrawFrame(image, x - 1, y - 1, width + 2, height + 2, tRgb{255, 255, 255});
    DrawFrame(image, x - 2, y - 2, width + 4, height + 4, tRgb{0, 0, 0});
}

}  // namespace colorclass
