// The picture readers over arbitrary bytes, through DecodePicture, the entry
// zivir.read_picture and colorclass use: every input ends in pixels of the
// size it declares or in a one-line CPictureError, within the limits.
// libFuzzer's memory limits (fuzz/run_fuzz.sh) catch an allocation beyond
// them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <span>

#include "PictureIo.h"

namespace
{

#define FUZZ_CHECK(condition)                                                            \
    do                                                                                   \
    {                                                                                    \
        if (!(condition))                                                                \
        {                                                                                \
            std::fprintf(stderr, "FuzzPicture: check failed at line %d: %s\n", __LINE__, \
                         #condition);                                                    \
            std::abort();                                                                \
        }                                                                                \
    } while (false)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Zivir::Picture;
    try
    {
        const tRgbaImage image = DecodePicture(std::span(data, size), "input");
        FUZZ_CHECK(image.Width >= 1 && image.Width <= kMaxImageSide);
        FUZZ_CHECK(image.Height >= 1 && image.Height <= kMaxImageSide);
        FUZZ_CHECK(static_cast<std::int64_t>(image.Width) * image.Height <= kMaxImagePixels);
        FUZZ_CHECK(image.Pixels.size() == image.PixelCount() * 4);
    }
    catch (const CPictureError& error)
    {
        const std::string message = error.what();
        FUZZ_CHECK(!message.empty() && message.find('\n') == std::string::npos);
    }
    return 0;
}
