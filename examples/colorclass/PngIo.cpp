/*
 * Reads and writes PNG files through libpng's simplified png_image API, holding pictures as
 * tRgbaImage buffers of four bytes per pixel, row after row with no padding. ReadPng loads the
 * whole file into memory, checks the signature and the size limits, then decodes to 8-bit RGBA
 * straight into the result's buffer. WritePng and WriteGrayPng each fill a zeroed png_image header
 * and pass their buffer to a shared writer. Every failure becomes a CAppError whose message names
 * the path.
 */
#include "PngIo.h"

#include <png.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "AppError.h"

namespace colorclass
{

// The product is taken in size_t after widening width, so large sides cannot overflow int; a
// 640x400 image gets 1,024,000 zeroed bytes.
tRgbaImage::tRgbaImage(std::int32_t width, std::int32_t height)
    : Width(width), Height(height), Pixels(static_cast<std::size_t>(width) * height * 4, 0)
{
}

namespace
{

std::vector<std::uint8_t> ReadWholeFile(const std::string& path)
{
    std::error_code error;
    // The error_code overload keeps a failed status check from throwing; a missing path then falls
    // through to the open below, whose errno message is more useful.
    if (std::filesystem::is_directory(path, error))
    {
        throw CAppError("cannot read '" + path + "': it is a directory");
    }
    std::ifstream file(path, std::ios::binary);
    if (!file)
    {
        throw CAppError("cannot open '" + path + "': " + std::strerror(errno));
    }
    // The extra parentheses make this a vector built from the iterator range rather than a
    // function declaration.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                    std::istreambuf_iterator<char>());
    // Only bad() marks a read error, because reaching end of file is the normal way the range copy
    // stops.
    if (file.bad())
    {
        throw CAppError("cannot read '" + path + "'");
    }
    return bytes;
}

void WriteImage(const std::string& path, png_image& image, const void* buffer,
                std::int32_t rowStride)
{
    // The simplified writer opens the file itself; it leaves errno set when
    // that fails, which gives the better message.
    errno = 0;
    if (png_image_write_to_file(&image, path.c_str(), 0, buffer, rowStride, nullptr) == 0)
    {
        // When libpng failed without touching errno, for example while encoding, its own message
        // is used instead.
        const std::string reason = errno != 0 ? std::strerror(errno) : image.message;
        // The header is released before throwing so libpng's internal state does not leak.
        png_image_free(&image);
        throw CAppError("cannot write '" + path + "': " + reason);
    }
}

}  // namespace

tRgbaImage ReadPng(const std::string& path)
{
    const std::vector<std::uint8_t> bytes = ReadWholeFile(path);
    // Inputs shorter than the 8-byte signature are rejected first, so png_sig_cmp never reads past
    // the buffer.
    if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0)
    {
        throw CAppError("'" + path + "' is not a PNG file");
    }

    png_image image;
    // The simplified API expects a zeroed structure with only version set before begin_read.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0)
    {
        throw CAppError("cannot decode '" + path + "': " + image.message);
    }
    // The limits are checked before any pixel buffer is allocated; the product is taken in 64 bits
    // so width times height cannot wrap.
    if (image.width < 1 || image.height < 1 || image.width > kMaxImageSide ||
        image.height > kMaxImageSide ||
        static_cast<std::int64_t>(image.width) * image.height > kMaxImagePixels)
    {
        const std::string size = std::to_string(image.width) + "x" + std::to_string(image.height);
        png_image_free(&image);
        throw CAppError("'" + path + "' is " + size + " pixels; colorclass takes at most " +
                        std::to_string(kMaxImageSide) + " per side and " +
                        std::to_string(kMaxImagePixels) + " in total");
    }
    // Whatever the file holds (grey, palette, 16-bit), it is converted on decode to the four-byte
    // layout tRgbaImage expects.
    image.format = PNG_FORMAT_RGBA;
    image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;

    tRgbaImage result(static_cast<std::int32_t>(image.width),
                      static_cast<std::int32_t>(image.height));
    // A row stride of 0 lets libpng use the minimal stride for width and format, which matches the
    // tightly packed Pixels buffer.
    if (png_image_finish_read(&image, nullptr, result.Pixels.data(), 0, nullptr) == 0)
    {
        // finish_read has released the decoder already.
        throw CAppError("cannot decode '" + path + "': " + image.message);
    }
    return result;
}

void WritePng(const std::string& path, const tRgbaImage& rgba, bool keepAlpha)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(rgba.Width);
    image.height = static_cast<png_uint_32>(rgba.Height);
    if (keepAlpha)
    {
        image.format = PNG_FORMAT_RGBA;
        WriteImage(path, image, rgba.Pixels.data(), rgba.Width * 4);
        return;
    }
    // The alpha byte is dropped by copying only the first three bytes of each four-byte pixel into
    // a packed RGB buffer.
    std::vector<std::uint8_t> rgb(rgba.PixelCount() * 3);
    for (std::size_t i = 0; i < rgba.PixelCount(); ++i)
    {
        std::memcpy(&rgb[i * 3], &rgba.Pixels[i * 4], 3);
    }
    image.format = PNG_FORMAT_RGB;
    WriteImage(path, image, rgb.data(), rgba.Width * 3);
}

void WriteGrayPng(const std::string& path, const std::vector<std::uint8_t>& bytes,
                  std::int32_t width, std::int32_t height)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_GRAY;
    // One byte per grey pixel, so the row stride equals the width.
    WriteImage(path, image, bytes.data(), width);
}

}  // namespace colorclass
