// Reading JPEG files through libjpeg(-turbo).
#ifndef ZIVIR_PICTURE_JPEGIO_H
#define ZIVIR_PICTURE_JPEGIO_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "PngIo.h"

namespace Zivir::Picture
{

// Decodes a JPEG file read into memory (gray, YCbCr or RGB; 8-bit samples)
// into RGBA with alpha 255. A file libjpeg only warns about (cut off, corrupt
// entropy data) is refused like one it cannot read: it would decode to
// filler. Throws CPictureError with a one-line message; path is for messages.
tRgbaImage DecodeJpeg(std::span<const std::uint8_t> bytes, const std::string& path);

}  // namespace Zivir::Picture

#endif
