// Reading and writing PNG files through libpng's simplified API.
//
// Images in memory are 8-bit RGBA, 4 bytes per pixel in the order red,
// green, blue, alpha: the classifier's channel 0 is red, 1 green, 2 blue,
// 3 alpha. Gray, palette, 16-bit and alpha-less files are converted on
// reading (16-bit data is taken as sRGB-encoded; opaque files get alpha 255).
#ifndef ZIVIR_PICTURE_PNGIO_H
#define ZIVIR_PICTURE_PNGIO_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Zivir::Picture
{

struct tRgbaImage
{
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::vector<std::uint8_t> Pixels;  // Width * Height * 4 bytes, rows top to bottom
    // The classifier's colour space value of the pixels: 1 for RGB(A) as
    // read; a converted image carries the value of its space.
    std::int32_t ColorSpace = 1;

    tRgbaImage() = default;
    tRgbaImage(std::int32_t width, std::int32_t height);

    std::uint8_t* At(std::int32_t x, std::int32_t y)
    {
        return Pixels.data() + (static_cast<std::size_t>(y) * Width + x) * 4;
    }
    const std::uint8_t* At(std::int32_t x, std::int32_t y) const
    {
        return Pixels.data() + (static_cast<std::size_t>(y) * Width + x) * 4;
    }
    std::size_t PixelCount() const { return static_cast<std::size_t>(Width) * Height; }
};

// Largest image accepted, per side and in total; keeps every size well inside
// the 32-bit arithmetic of the classifier's image descriptors.
constexpr std::int32_t kMaxImageSide = 32768;
constexpr std::int64_t kMaxImagePixels = 100'000'000;

// Reads a PNG file; throws CPictureError with a one-line message on failure.
// ReadPicture (PictureFile.h) takes JPEG and TIFF files too.
tRgbaImage ReadPng(const std::string& path);

// Decodes a PNG file read into memory; path is for messages.
tRgbaImage DecodePng(std::span<const std::uint8_t> bytes, const std::string& path);

// Writes an RGBA image as a PNG; with keepAlpha false the alpha channel is
// dropped (RGB file). Throws CPictureError on failure.
void WritePng(const std::string& path, const tRgbaImage& image, bool keepAlpha);

// Writes one byte per pixel as an 8-bit gray PNG.
void WriteGrayPng(const std::string& path, const std::vector<std::uint8_t>& bytes,
                  std::int32_t width, std::int32_t height);

}  // namespace Zivir::Picture

#endif
