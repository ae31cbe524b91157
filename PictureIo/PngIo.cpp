#include "PngIo.h"

#include <png.h>

#include <cerrno>
#include <cstring>

#include "PictureError.h"
#include "PictureFile.h"

namespace Zivir::Picture
{

tRgbaImage::tRgbaImage(std::int32_t width, std::int32_t height)
    : Width(width), Height(height), Pixels(static_cast<std::size_t>(width) * height * 4, 0)
{
}

namespace
{

void WriteImage(const std::string& path, png_image& image, const void* buffer,
                std::int32_t rowStride)
{
    // The simplified writer opens the file itself; it leaves errno set when
    // that fails, which gives the better message.
    errno = 0;
    if (png_image_write_to_file(&image, path.c_str(), 0, buffer, rowStride, nullptr) == 0)
    {
        const std::string reason = errno != 0 ? std::strerror(errno) : image.message;
        png_image_free(&image);
        throw CPictureError("cannot write '" + path + "': " + reason);
    }
}

std::uint32_t BigEndian32(const std::uint8_t* bytes)
{
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

// Bytes of filtered image data (a filter byte per row) a PNG of this header
// decompresses to; 0 for a header libpng will refuse anyway.
std::uint64_t FilteredImageBytes(const std::uint8_t* header)
{
    const std::uint32_t width = BigEndian32(header);
    const std::uint32_t height = BigEndian32(header + 4);
    const unsigned depth = header[8];
    unsigned channels = 0;
    switch (header[9])
    {
        case 0:
        case 3:
            channels = 1;
            break;
        case 2:
            channels = 3;
            break;
        case 4:
            channels = 2;
            break;
        case 6:
            channels = 4;
            break;
        default:
            return 0;
    }
    const std::uint64_t bitsPerPixel = std::uint64_t{depth} * channels;
    const auto passBytes = [&](std::uint64_t columns, std::uint64_t rows)
    { return columns == 0 ? 0 : rows * (1 + (columns * bitsPerPixel + 7) / 8); };
    if (header[12] == 0)
    {
        return passBytes(width, height);
    }
    std::uint64_t total = 0;
    for (int pass = 0; pass < 7; ++pass)
    {
        total += passBytes(PNG_PASS_COLS(std::uint64_t{width}, pass),
                           PNG_PASS_ROWS(std::uint64_t{height}, pass));
    }
    return total;
}

// libpng allocates what a chunk claims before it reads the chunk, and
// nothing stops a 57-byte file from claiming 2 GiB. The file is in memory:
// every chunk up to IEND is checked against the bytes there first. The image
// data must also be able to hold the picture (deflate packs at most 1032
// bytes into one), so that a few bytes cannot make us allocate the pixels
// of the largest picture accepted.
void CheckPngChunks(std::span<const std::uint8_t> bytes, const std::string& path)
{
    constexpr std::uint64_t kMaxDeflateRatio = 1032;
    std::uint64_t imageBytes = 0;
    std::uint64_t compressedBytes = 0;
    for (std::size_t at = 8; at + 8 <= bytes.size();)
    {
        const std::uint32_t length = BigEndian32(&bytes[at]);
        const std::string kind(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
        const std::size_t after = bytes.size() - at - 8;
        if (length > after || after - length < 4)
        {
            throw CPictureError("cannot decode '" + path + "': its " + OneLine(kind) +
                                " chunk at byte " + std::to_string(at) + " claims " +
                                std::to_string(length) + " bytes, the file holds " +
                                std::to_string(after < 4 ? 0 : after - 4) + " more");
        }
        if (at == 8 && kind == "IHDR" && length == 13)
        {
            imageBytes = FilteredImageBytes(&bytes[at + 8]);
        }
        else if (kind == "IDAT")
        {
            compressedBytes += length;
        }
        else if (kind == "IEND")
        {
            break;
        }
        at += std::size_t{12} + length;
    }
    if (imageBytes > kMaxDeflateRatio * (compressedBytes + 1))
    {
        // A picture beyond the limits is refused as such.
        CheckPictureSize(path, BigEndian32(&bytes[16]), BigEndian32(&bytes[20]));
        throw CPictureError("cannot decode '" + path + "': its " + std::to_string(compressedBytes) +
                            " bytes of image data cannot hold its " +
                            std::to_string(BigEndian32(&bytes[16])) + "x" +
                            std::to_string(BigEndian32(&bytes[20])) + " pixels");
    }
}

}  // namespace

tRgbaImage ReadPng(const std::string& path)
{
    const tPictureFile picture = ReadPictureFile(path);
    if (picture.Format != enPictureFormat::ePng)
    {
        throw CPictureError("'" + path + "' is not a PNG file");
    }
    return DecodePng(picture.Bytes, path);
}

tRgbaImage DecodePng(std::span<const std::uint8_t> bytes, const std::string& path)
{
    if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0)
    {
        throw CPictureError("'" + path + "' is not a PNG file");
    }
    CheckPngChunks(bytes, path);

    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0)
    {
        throw CPictureError("cannot decode '" + path + "': " + OneLine(image.message));
    }
    try
    {
        CheckPictureSize(path, image.width, image.height);
    }
    catch (...)
    {
        png_image_free(&image);
        throw;
    }
    image.format = PNG_FORMAT_RGBA;
    // 16-bit samples as sRGB, not linear light: libpng then rounds v / 257.
    image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;

    tRgbaImage result(static_cast<std::int32_t>(image.width),
                      static_cast<std::int32_t>(image.height));
    if (png_image_finish_read(&image, nullptr, result.Pixels.data(), 0, nullptr) == 0)
    {
        // finish_read has released the decoder already.
        throw CPictureError("cannot decode '" + path + "': " + OneLine(image.message));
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
    WriteImage(path, image, bytes.data(), width);
}

}  // namespace Zivir::Picture
