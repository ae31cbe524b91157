// Reading TIFF files through libtiff.
#ifndef ZIVIR_PICTURE_TIFFIO_H
#define ZIVIR_PICTURE_TIFFIO_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "PngIo.h"

namespace Zivir::Picture
{

// Decodes the first image of a TIFF file read into memory into RGBA.
//
// Gray and RGB with 8 or 16 bits per sample, an optional alpha sample
// (extra sample 0, unassociated or associated), in strips or tiles,
// interleaved or in planes, any compression libtiff reads: read sample by
// sample, 16-bit samples as round(v / 257), associated alpha divided out.
// Any other layout (palette, bilevel, 2 or 4 bits, YCbCr, CMYK, ...) goes
// through libtiff's RGBA interface. Rows come in the order they are stored;
// the Orientation tag is not applied (nor is a JPEG's EXIF orientation).
// Throws CPictureError with a one-line message; path is for messages.
tRgbaImage DecodeTiff(std::span<const std::uint8_t> bytes, const std::string& path);

}  // namespace Zivir::Picture

#endif
