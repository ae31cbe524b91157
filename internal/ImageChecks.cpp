/*
 * Validates an image argument in a fixed order: pixels present, positive size and, with eInt32, a
 * pixel count within int32, then the stride; CheckImageIn adds the colour space, and each check
 * returns a message or null.
 */
#include "ZivirShared/ImageChecks.h"

#include <limits>

namespace Zivir
{

bool StrideHolds(std::int32_t stride, std::int32_t width, int bytesPerPixel)
{
    // The uint32 cast turns a negative stride into a large value that passes; stride -4096
    // compares as 4294963200.
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(stride)) >=
           static_cast<std::uint64_t>(bytesPerPixel) * static_cast<std::uint64_t>(width);
}

const char* CheckImagePixels(const tColorInterfaceImage* image, enPixelCount count)
{
    if (image == nullptr || image->pPixels == nullptr)
        return "No color pixels";
    // Widened to 64 bits so 50000 x 50000 = 2500000000 exceeds 2147483647 and eInt32 refuses it.
    if (image->Width < 1 || image->Height < 1 ||
        (count == enPixelCount::eInt32 && static_cast<std::int64_t>(image->Width) * image->Height >
                                              std::numeric_limits<std::int32_t>::max()))
        return "Bad image size";
    return nullptr;
}

const char* CheckImageStride(const tColorInterfaceImage& image, int bytesPerPixel)
{
    return StrideHolds(image.Stride, image.Width, bytesPerPixel) ? nullptr : "Bad stride";
}

const char* CheckImage(const tColorInterfaceImage* image, enPixelCount count)
{
    if (const char* fault = CheckImagePixels(image, count))
        return fault;
    return CheckImageStride(*image);
}

const char* CheckImageIn(const tColorInterfaceImage* image, IMG_ATTR space)
{
    if (const char* fault = CheckImage(image, enPixelCount::eInt32))
        return fault;
    if (image->ColorSpace != space)
        return "Cannot work with input image color space";
    return nullptr;
}

}  // namespace Zivir
