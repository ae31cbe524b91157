// The checks of an image argument that the companion libraries share with
// the classifier's Classify (image), in its order and with its messages, so
// a host hears the same refusal from every operation that takes an image.
// (The classifier keeps its own copy: it links nothing it does not export.)
#ifndef ZIVIR_SHARED_IMAGECHECKS_H
#define ZIVIR_SHARED_IMAGECHECKS_H

#include <cstdint>

#include "ZivirEvavaveredIvedor/ColorClassifier.h"

namespace Zivir
{

// Whether a row stride holds width pixels of bytesPerPixel bytes. Compared in
// 64 bits so that bytesPerPixel x width cannot wrap; a negative stride passes
// as a large unsigned value and walks the rows upward.
bool StrideHolds(std::int32_t stride, std::int32_t width, int bytesPerPixel = 4);

enum class enPixelCount
{
    eInt32,     // width x height must fit the classifier's 32-bit signed counts
    eUnbounded  // per-pixel work that counts nothing
};

// The first two checks: null when image has pixels and a size of at least
// 1 x 1 (and, with eInt32, at most 2^31 - 1 pixels); else "No color pixels"
// or "Bad image size". An operation that checks more of the image than the
// classifier does (its pixel layout) checks it between these and the stride.
const char* CheckImagePixels(const tColorInterfaceImage* image, enPixelCount count);

// The last: null when the stride holds the rows of an image whose pixels
// CheckImagePixels accepted, each of bytesPerPixel bytes; else "Bad stride".
const char* CheckImageStride(const tColorInterfaceImage& image, int bytesPerPixel = 4);

// CheckImagePixels, then CheckImageStride for 4-byte pixels.
const char* CheckImage(const tColorInterfaceImage* image, enPixelCount count);

// CheckImage with eInt32, then "Cannot work with input image color space"
// when the image is not in space.
const char* CheckImageIn(const tColorInterfaceImage* image, IMG_ATTR space);

}  // namespace Zivir

#endif
