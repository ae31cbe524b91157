// The picture readers over arbitrary bytes, through DecodePicture, the entry
// zivir.read_picture and colorclass use: every input ends in pixels of the
// size it declares or in a one-line CPictureError, within the limits.
// libFuzzer's memory limits (fuzz/run_fuzz.sh) catch an allocation beyond
// them.
#include <cstdint>
#include <span>
#include <string>

#include "FuzzSupport.h"
#include "PictureIo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Zivir::Picture;
    try
    {
        const tRgbaImage image = DecodePicture(std::span(data, size), "input");
        ZIVIR_FUZZ_CHECK(image.Width >= 1 && image.Width <= kMaxImageSide);
        ZIVIR_FUZZ_CHECK(image.Height >= 1 && image.Height <= kMaxImageSide);
        ZIVIR_FUZZ_CHECK(static_cast<std::int64_t>(image.Width) * image.Height <= kMaxImagePixels);
        ZIVIR_FUZZ_CHECK(image.Pixels.size() == image.PixelCount() * 4);
    }
    catch (const CPictureError& error)
    {
        const std::string message = error.what();
        ZIVIR_FUZZ_CHECK(!message.empty() && message.find('\n') == std::string::npos);
    }
    return 0;
}
