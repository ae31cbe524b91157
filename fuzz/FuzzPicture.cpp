// The picture readers over arbitrary bytes, through DecodePicture, the entry
// zivir.read_picture and colorclass use: every input ends in pixels of the
// size it declares or in a one-line CPictureError, within the limits.
// libFuzzer's memory limits (fuzz/run_fuzz.sh) catch an allocation beyond
// them. A TIFF also goes through the block reader, from a file in memory:
// its corners read and visited give the same pixels, and the pixels the
// whole-picture decoder gives.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "PictureIo.h"

namespace
{

using namespace Zivir::Picture;

void CheckOneLine(const CPictureError& error)
{
    const std::string message = error.what();
    ZIVIR_FUZZ_CHECK(!message.empty() && message.find('\n') == std::string::npos);
}

// A rectangle of at most 64 x 64 pixels at (top, left), read and visited.
void ReadCorner(CTiffBlockReader& reader, std::uint32_t top, std::uint32_t left,
                const std::optional<tRgbaImage>& whole)
{
    const auto& layout = reader.Layout();
    const std::uint32_t rows = std::min(64u, layout.Height - top);
    const std::uint32_t columns = std::min(64u, layout.Width - left);
    const std::size_t rowBytes = std::size_t{columns} * layout.Samples;
    std::vector<std::uint8_t> read(rows * rowBytes);
    reader.Read(top, left, rows, columns, read);
    std::vector<std::uint8_t> visited(read.size());
    reader.Visit(
        top, left, rows, columns,
        [&](const CTiffBlockReader::tTilePixels& part)
        {
            ZIVIR_FUZZ_CHECK(part.Top + part.Rows <= rows && part.Left + part.Columns <= columns);
            for (std::uint32_t row = 0; row < part.Rows; ++row)
            {
                std::memcpy(
                    &visited[(part.Top + row) * rowBytes + std::size_t{part.Left} * layout.Samples],
                    part.Pixels + row * part.Stride, std::size_t{part.Columns} * layout.Samples);
            }
        });
    ZIVIR_FUZZ_CHECK(visited == read);
    // The decoder's RGBA equals the samples of RGB files (a fourth sample
    // may be premultiplied alpha, which the decoder divides out).
    if (whole && layout.Samples == 3)
    {
        for (std::uint32_t row = 0; row < rows; ++row)
        {
            for (std::uint32_t column = 0; column < columns; ++column)
            {
                const std::uint8_t* pixel = whole->At(static_cast<std::int32_t>(left + column),
                                                      static_cast<std::int32_t>(top + row));
                ZIVIR_FUZZ_CHECK(std::memcmp(pixel, &read[row * rowBytes + column * 3], 3) == 0);
            }
        }
    }
}

void ReadByBlocks(const std::uint8_t* data, std::size_t size,
                  const std::optional<tRgbaImage>& whole)
{
    const int fd = ::memfd_create("zivir-fuzz-tiff", MFD_CLOEXEC);
    if (fd < 0)
    {
        return;
    }
    if (::write(fd, data, size) == static_cast<ssize_t>(size))
    {
        try
        {
            CTiffBlockReader reader("/proc/self/fd/" + std::to_string(fd));
            const auto& layout = reader.Layout();
            ReadCorner(reader, 0, 0, whole);
            ReadCorner(reader, layout.Height - std::min(64u, layout.Height),
                       layout.Width - std::min(64u, layout.Width), whole);
        }
        catch (const CPictureError& error)
        {
            CheckOneLine(error);
        }
    }
    ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::optional<tRgbaImage> whole;
    try
    {
        const tRgbaImage image = DecodePicture(std::span(data, size), "input");
        ZIVIR_FUZZ_CHECK(image.Width >= 1 && image.Width <= kMaxImageSide);
        ZIVIR_FUZZ_CHECK(image.Height >= 1 && image.Height <= kMaxImageSide);
        ZIVIR_FUZZ_CHECK(static_cast<std::int64_t>(image.Width) * image.Height <= kMaxImagePixels);
        ZIVIR_FUZZ_CHECK(image.Pixels.size() == image.PixelCount() * 4);
        whole = image;
    }
    catch (const CPictureError& error)
    {
        CheckOneLine(error);
    }
    if (DetectPictureFormat(data, size) == enPictureFormat::eTiff)
    {
        ReadByBlocks(data, size, whole);
    }
    return 0;
}
