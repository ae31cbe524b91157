/*
 * Decodes a whole TIFF already held in memory into an 8-bit RGBA image. CTiffReader gives libtiff
 * client procedures over a tTiffSource that reads, seeks and maps the caller's bytes in place and
 * refuses writes, opens them with options that collect libtiff's first error into that source,
 * then reads and checks the layout before anything sized from it is allocated. Gray or RGB with 8
 * or 16 unsigned bits per sample is read strip by strip or tile by tile and copied sample by
 * sample; every other layout goes through libtiff's RGBA reader. Each failure becomes a
 * CPictureError naming the path, with libtiff's message preferred to the reader's own.
 */
#include "TiffIo.h"

#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>

#include "PictureError.h"
#include "PictureFile.h"
#include "TiffHandlers.h"

namespace Zivir::Picture
{

namespace
{

// No strip or tile buffer beyond this, whatever the file declares: it holds
// the largest picture accepted (100 million 16-bit RGBA pixels) in one strip.
constexpr std::uint64_t kMaxBlockBytes = std::uint64_t{1} << 30;

// Tiles may overhang the picture, but not by much: a tile may hold four
// times the picture's bytes, or 16 MiB for small pictures.
constexpr std::uint64_t kMinBlockLimit = std::uint64_t{16} << 20;

// More samples per pixel than any layout read needs.
constexpr std::uint16_t kMaxSamplesPerPixel = 16;

// The file in memory as libtiff's client procedures see it, and the first
// error libtiff reported about it.
struct tTiffSource
{
    // Borrowed from the span given to DecodeTiff; TiffMap hands this pointer to libtiff, so the
    // bytes must outlive m_Tiff.
    const std::uint8_t* Data = nullptr;
    std::uint64_t Size = 0;
    std::uint64_t Position = 0;
    // Written by the collecting error handler through the pointer passed in Open; Fail prefers it
    // to its own fallback text.
    std::string Error;
};

tTiffSource& SourceOf(thandle_t handle) { return *static_cast<tTiffSource*>(handle); }

// Copies no more than is left, so a block declared past the end reads short instead of beyond the
// bytes: with Size 100 and Position 90, a request for 20 copies 10 and returns 10.
tmsize_t TiffRead(thandle_t handle, void* buffer, tmsize_t size)
{
    tTiffSource& source = SourceOf(handle);
    if (size <= 0 || source.Position >= source.Size)
    {
        return 0;
    }
    const std::uint64_t count =
        std::min(static_cast<std::uint64_t>(size), source.Size - source.Position);
    std::memcpy(buffer, source.Data + source.Position, count);
    source.Position += count;
    return static_cast<tmsize_t>(count);
}

// The file is opened "r", so any write is refused with -1.
tmsize_t TiffWrite(thandle_t, void*, tmsize_t) { return -1; }

// SEEK_SET counts from 0. Position may land past Size; TiffRead then returns 0. A step back of 10
// from 50 arrives as 2^64 - 10, and 50 + (2^64 - 10) wraps to 40.
toff_t TiffSeek(thandle_t handle, toff_t offset, int whence)
{
    tTiffSource& source = SourceOf(handle);
    const std::uint64_t base =
        whence == SEEK_CUR ? source.Position : (whence == SEEK_END ? source.Size : 0);
    // toff_t is unsigned: a step back arrives wrapped, and wraps back here.
    source.Position = base + offset;
    return source.Position;
}

// Nothing to release: the bytes belong to the caller.
int TiffClose(thandle_t) { return 0; }

toff_t TiffSize(thandle_t handle) { return SourceOf(handle).Size; }

// The file is in memory already: libtiff reads it in place, read-only.
int TiffMap(thandle_t handle, void** base, toff_t* size)
{
    tTiffSource& source = SourceOf(handle);
    *base = const_cast<std::uint8_t*>(source.Data);
    *size = source.Size;
    // Returning 1 tells libtiff the mapping exists, so it may read the bytes directly.
    return 1;
}

// The mapping is the caller's memory, so nothing is unmapped.
void TiffUnmap(thandle_t, void*, toff_t) {}

// The layout fields that decide how a picture is read.
struct tTiffLayout
{
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    // Start values for fields read with TIFFGetFieldDefaulted, which replaces them with the file's
    // value or libtiff's default.
    std::uint16_t BitsPerSample = 1;
    std::uint16_t SamplesPerPixel = 1;
    std::uint16_t SampleFormat = SAMPLEFORMAT_UINT;
    std::uint16_t Planar = PLANARCONFIG_CONTIG;
    // PHOTOMETRIC_MINISWHITE is 0, so this value alone would look like min-is-white gray;
    // HasPhotometric tells whether the tag was really present.
    std::uint16_t Photometric = 0;
    bool HasPhotometric = false;
    int ColorChannels = 0;  // 1 gray, 3 RGB; 0: not read sample by sample
    bool HasAlpha = false;  // extra sample 0 is alpha
    bool AssociatedAlpha = false;
    bool Tiled = false;
    std::uint32_t BlockWidth = 0;  // of a tile, or the picture's for strips
    std::uint32_t BlockHeight = 0;
    // From TIFFTileSize64 or TIFFStripSize64, and checked against a limit in ReadLayout before
    // ReadSamples allocates it.
    std::uint64_t BlockBytes = 0;  // one decoded strip or tile
};

class CTiffReader
{
public:
    CTiffReader(std::span<const std::uint8_t> bytes, const std::string& path) : m_Path(path)
    {
        m_Source.Data = bytes.data();
        m_Source.Size = bytes.size();
    }

    // Open, ReadLayout, then the image sized from the checked layout; the order matters because
    // each step needs the handle or layout of the one before.
    tRgbaImage Read()
    {
        Open();
        const tTiffLayout layout = ReadLayout();
        tRgbaImage image(static_cast<std::int32_t>(layout.Width),
                         static_cast<std::int32_t>(layout.Height));
        if (layout.ColorChannels != 0)
        {
            ReadSamples(layout, image);
        }
        else
        {
            ReadThroughRgba(layout, image);
        }
        return image;
    }

private:
    // Returns rather than throws, so callers write throw Fail(...) and the throw stays visible at
    // each call site.
    CPictureError Fail(const std::string& fallback) const
    {
        return CPictureError("cannot decode '" + m_Path +
                             "': " + OneLine(m_Source.Error.empty() ? fallback : m_Source.Error));
    }

    void Open()
    {
        // Caps each single libtiff allocation at kMaxBlockBytes and sends its errors into
        // m_Source.Error, where Fail finds them.
        const tTiffOptions options = CollectingTiffOptions(&m_Source.Error, kMaxBlockBytes);
        m_Tiff.reset(TIFFClientOpenExt(m_Path.c_str(), "r", &m_Source, TiffRead, TiffWrite,
                                       TiffSeek, TiffClose, TiffSize, TiffMap, TiffUnmap,
                                       options.get()));
        if (!m_Tiff)
        {
            throw Fail("not a readable TIFF file");
        }
    }

    tTiffLayout ReadLayout() const
    {
        TIFF* tiff = m_Tiff.get();
        tTiffLayout layout;
        if (TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.Width) != 1 ||
            TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.Height) != 1)
        {
            throw Fail("no image size");
        }
        // Checked before any buffer or image is sized from the width and height.
        CheckPictureSize(m_Path, layout.Width, layout.Height);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &layout.BitsPerSample);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &layout.SamplesPerPixel);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &layout.SampleFormat);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &layout.Planar);
        layout.HasPhotometric = TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &layout.Photometric) == 1;
        // Zero samples per pixel, or more than the cap, is refused before the extra samples or
        // block sizes are read.
        if (layout.SamplesPerPixel < 1 || layout.SamplesPerPixel > kMaxSamplesPerPixel)
        {
            throw CPictureError(
                "cannot decode '" + m_Path + "': " + std::to_string(layout.SamplesPerPixel) +
                " samples per pixel; at most " + std::to_string(kMaxSamplesPerPixel));
        }
        std::uint16_t extraCount = 0;
        const std::uint16_t* extraTypes = nullptr;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);

        // Gray and RGB in whole bytes are read sample by sample.
        const bool gray = layout.Photometric == PHOTOMETRIC_MINISBLACK ||
                          layout.Photometric == PHOTOMETRIC_MINISWHITE;
        const int colorChannels = gray ? 1 : (layout.Photometric == PHOTOMETRIC_RGB ? 3 : 0);
        // Requiring HasPhotometric keeps a file without the tag from being taken as min-is-white
        // gray; files failing any condition keep ColorChannels 0 and go through ReadThroughRgba.
        if (layout.HasPhotometric && colorChannels != 0 &&
            (layout.BitsPerSample == 8 || layout.BitsPerSample == 16) &&
            layout.SampleFormat == SAMPLEFORMAT_UINT && layout.SamplesPerPixel >= colorChannels)
        {
            layout.ColorChannels = colorChannels;
            // Only the first extra sample can be alpha: an RGBA file whose first extra sample is
            // EXTRASAMPLE_UNASSALPHA gets HasAlpha true and AssociatedAlpha false; any other type
            // leaves the fourth sample unused.
            if (layout.SamplesPerPixel > colorChannels && extraCount > 0 && extraTypes != nullptr)
            {
                layout.HasAlpha = extraTypes[0] == EXTRASAMPLE_ASSOCALPHA ||
                                  extraTypes[0] == EXTRASAMPLE_UNASSALPHA;
                layout.AssociatedAlpha = extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
            }
        }

        // Strip and tile buffers are checked here, before any is allocated.
        layout.Tiled = TIFFIsTiled(tiff) != 0;
        if (layout.Tiled)
        {
            if (TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &layout.BlockWidth) != 1 ||
                TIFFGetField(tiff, TIFFTAG_TILELENGTH, &layout.BlockHeight) != 1)
            {
                throw Fail("no tile size");
            }
            layout.BlockBytes = TIFFTileSize64(tiff);
        }
        else
        {
            std::uint32_t rowsPerStrip = 0;
            TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
            layout.BlockWidth = layout.Width;
            // The rows-per-strip default can exceed the height, so one strip is clamped to the
            // picture's rows.
            layout.BlockHeight = std::min(rowsPerStrip, layout.Height);
            layout.BlockBytes = TIFFStripSize64(tiff);
        }
        // A 1000x1000 8-bit RGB picture has 3,000,000 bytes; four times that is 12,000,000, below
        // 16 MiB, so the limit is 16 MiB. A 10000x10000 16-bit RGBA one has 800,000,000 bytes, and
        // four times that is capped at 1 GiB.
        const std::uint64_t pictureBytes = std::uint64_t{layout.Width} * layout.Height *
                                           layout.SamplesPerPixel *
                                           ((layout.BitsPerSample + 7u) / 8u);
        const std::uint64_t limit =
            std::min(kMaxBlockBytes, std::max(kMinBlockLimit, 4 * pictureBytes));
        // Zero sizes are refused here also because ReadSamples steps y0 and x0 by the block size
        // and would never finish.
        if (layout.BlockWidth == 0 || layout.BlockHeight == 0 || layout.BlockBytes == 0)
        {
            throw Fail(layout.Tiled ? "bad tile size" : "bad strip size");
        }
        if (layout.BlockBytes > limit)
        {
            throw CPictureError("cannot decode '" + m_Path + "': " +
                                (layout.Tiled ? "tiles of " + std::to_string(layout.BlockWidth) +
                                                    "x" + std::to_string(layout.BlockHeight)
                                              : std::string("strips")) +
                                " would take " + std::to_string(layout.BlockBytes) +
                                " bytes each, too many for a " + std::to_string(layout.Width) +
                                "x" + std::to_string(layout.Height) + " picture");
        }
        return layout;
    }

    // With separate planes each block holds one sample of each pixel and the blocks are walked
    // once per plane; with contiguous samples there is one plane and each pixel's samples sit
    // together.
    void ReadSamples(const tTiffLayout& layout, tRgbaImage& image) const
    {
        TIFF* tiff = m_Tiff.get();
        const bool separate = layout.Planar == PLANARCONFIG_SEPARATE;
        const std::uint32_t planes = separate ? layout.SamplesPerPixel : 1;
        const std::uint32_t samplesInBlock = separate ? 1 : layout.SamplesPerPixel;
        const std::size_t sampleBytes = layout.BitsPerSample / 8u;
        const std::size_t pixelBytes = samplesInBlock * sampleBytes;
        // Rows in a decoded block are a whole block wide even where the tile overhangs the
        // picture's edge.
        const std::size_t blockStride = layout.BlockWidth * pixelBytes;
        // Colour channels plus alpha; samples after these are skipped, and planes holding them are
        // never decoded.
        const std::uint32_t usedSamples =
            static_cast<std::uint32_t>(layout.ColorChannels) + (layout.HasAlpha ? 1u : 0u);
        const bool gray = layout.ColorChannels == 1;
        const bool minIsWhite = layout.Photometric == PHOTOMETRIC_MINISWHITE;
        // The loops below write to[3] only from an alpha sample, so without one every pixel is
        // made opaque first.
        if (!layout.HasAlpha)
        {
            for (std::size_t i = 0; i < image.PixelCount(); ++i)
            {
                image.Pixels[i * 4 + 3] = 255;
            }
        }

        // Left uninitialised: its pages are touched only as far as libtiff
        // decodes into them, and only bytes it decoded are read.
        const auto blockBytes = static_cast<std::size_t>(layout.BlockBytes);
        const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[blockBytes]);
        for (std::uint32_t plane = 0; plane < planes && plane < usedSamples; ++plane)
        {
            for (std::uint32_t y0 = 0; y0 < layout.Height; y0 += layout.BlockHeight)
            {
                for (std::uint32_t x0 = 0; x0 < layout.Width; x0 += layout.BlockWidth)
                {
                    const auto sample = static_cast<std::uint16_t>(plane);
                    const std::uint32_t index = layout.Tiled
                                                    ? TIFFComputeTile(tiff, x0, y0, 0, sample)
                                                    : TIFFComputeStrip(tiff, y0, sample);
                    const tmsize_t got =
                        layout.Tiled ? TIFFReadEncodedTile(tiff, index, block.get(),
                                                           static_cast<tmsize_t>(blockBytes))
                                     : TIFFReadEncodedStrip(tiff, index, block.get(),
                                                            static_cast<tmsize_t>(blockBytes));
                    const char* kind = layout.Tiled ? "tile " : "strip ";
                    if (got < 0)
                    {
                        throw Fail(std::string("cannot read ") + kind + std::to_string(index));
                    }
                    // Edge blocks are clipped to the picture: with Width 1000, BlockWidth 256 and
                    // x0 768, columns is 232.
                    const std::uint32_t rows = std::min(layout.BlockHeight, layout.Height - y0);
                    const std::uint32_t columns = std::min(layout.BlockWidth, layout.Width - x0);
                    // The last row needs only its used columns: 3 rows of a 256-wide 8-bit RGB
                    // tile with 232 columns need 2 * 768 + 232 * 3 = 2232 bytes.
                    const std::size_t needed = (rows - 1) * blockStride + columns * pixelBytes;
                    if (static_cast<std::size_t>(got) < needed)
                    {
                        throw CPictureError("cannot decode '" + m_Path + "': " + kind +
                                            std::to_string(index) + " holds " +
                                            std::to_string(got) + " bytes, its pixels need " +
                                            std::to_string(needed));
                    }
                    for (std::uint32_t row = 0; row < rows; ++row)
                    {
                        const std::uint8_t* from = block.get() + row * blockStride;
                        std::uint8_t* to = image.At(static_cast<std::int32_t>(x0),
                                                    static_cast<std::int32_t>(y0 + row));
                        for (std::uint32_t column = 0; column < columns; ++column)
                        {
                            for (std::uint32_t s = 0; s < samplesInBlock; ++s)
                            {
                                // With separate planes there is one sample per block, and the
                                // plane number is the channel.
                                const std::uint32_t channel = separate ? plane : s;
                                if (channel >= usedSamples)
                                {
                                    continue;
                                }
                                // The 8-bit value; a 16-bit sample is re-read below from offset 2
                                // * s and reduced by SampleTo8Bits.
                                std::uint8_t value = from[s];
                                if (sampleBytes == 2)
                                {
                                    std::uint16_t wide = 0;  // in host order: libtiff swaps
                                    std::memcpy(&wide, from + 2 * s, 2);
                                    value = SampleTo8Bits(wide);
                                }
                                // The sample just after the colour channels is alpha: index 1 for
                                // gray, 3 for RGB.
                                if (channel == static_cast<std::uint32_t>(layout.ColorChannels))
                                {
                                    to[3] = value;
                                }
                                else if (gray)
                                {
                                    // Min-is-white stores 0 as white, so the level is inverted
                                    // before it fills all three colours.
                                    const auto level =
                                        static_cast<std::uint8_t>(minIsWhite ? 255 - value : value);
                                    to[0] = to[1] = to[2] = level;
                                }
                                else
                                {
                                    to[channel] = value;
                                }
                            }
                            from += pixelBytes;
                            to += 4;
                        }
                    }
                }
            }
        }
        // Run after all planes are read, so every pixel's alpha is in place before colours are
        // divided by it.
        if (layout.AssociatedAlpha)
        {
            Unpremultiply(image);
        }
    }

    // Colours stored multiplied by alpha, back to the colours themselves.
    static void Unpremultiply(tRgbaImage& image)
    {
        for (std::size_t i = 0; i < image.PixelCount(); ++i)
        {
            std::uint8_t* pixel = &image.Pixels[i * 4];
            const unsigned alpha = pixel[3];
            // Alpha 0 leaves the colours as stored; alpha 255 would divide back to the same
            // values.
            if (alpha == 0 || alpha == 255)
            {
                continue;
            }
            for (int c = 0; c < 3; ++c)
            {
                // Rounded division: colour 64 under alpha 128 gives (16320 + 64) / 128 = 128. A
                // stored colour above its alpha would exceed 255, so the result is clamped.
                const unsigned color = (pixel[c] * 255u + alpha / 2) / alpha;
                pixel[c] = static_cast<std::uint8_t>(std::min(color, 255u));
            }
        }
    }

    void ReadThroughRgba(const tTiffLayout& layout, tRgbaImage& image) const
    {
        TIFF* tiff = m_Tiff.get();
        char message[1024] = {};
        // libtiff writes into message why it cannot render this layout as RGBA, and that becomes
        // the one-line error.
        if (TIFFRGBAImageOK(tiff, message) != 1)
        {
            throw CPictureError("cannot decode '" + m_Path + "': " + OneLine(message));
        }
        // Asking for the file's own orientation keeps the stored row order.
        std::uint16_t orientation = ORIENTATION_TOPLEFT;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
        // Each pixel is a 32-bit A,B,G,R word, which is R,G,B,A in memory on a
        // little-endian machine: libtiff writes straight into the image.
        auto* raster = reinterpret_cast<std::uint32_t*>(image.Pixels.data());
        // The image was sized Width by Height from the same layout, so the raster holds exactly
        // Width * Height words; the final 1 stops at the first error instead of leaving rows
        // unread.
        if (TIFFReadRGBAImageOriented(tiff, layout.Width, layout.Height, raster, orientation, 1) !=
            1)
        {
            throw Fail("cannot read the pixels");
        }
        // On a big-endian machine each word's bytes are A,B,G,R in memory, so reversing each group
        // of four gives R,G,B,A.
        if constexpr (std::endian::native == std::endian::big)
        {
            for (std::size_t i = 0; i < image.PixelCount(); ++i)
            {
                std::reverse(image.Pixels.begin() + static_cast<std::ptrdiff_t>(i * 4),
                             image.Pixels.begin() + static_cast<std::ptrdiff_t>(i * 4 + 4));
            }
        }
    }

    std::string m_Path;
    tTiffSource m_Source;
    // Declared after m_Source, so it is destroyed first: TIFFClose runs while the bytes and the
    // error string it points at still exist.
    tTiffHandle m_Tiff;
};

}  // namespace

// A fresh reader per call, so its source, error text and handle belong to this decode alone and
// are released when it returns or throws.
tRgbaImage DecodeTiff(std::span<const std::uint8_t> bytes, const std::string& path)
{
    CTiffReader reader(bytes, path);
    return reader.Read();
}

}  // namespace Zivir::Picture
