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
