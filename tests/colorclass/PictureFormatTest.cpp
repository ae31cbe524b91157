// Picture files: TIFF layouts read to the same pixels as the PNG of the same
// picture, JPEG close to it, formats told by content, and damaged or hostile
// files refused with one line. The fixtures are written here with libtiff,
// libpng and libjpeg.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "AppError.h"
#include "Pictures.h"
#include "Scene.h"
#include "TestSupport.h"

namespace
{

using namespace colorclass_test;
using colorclass::tRgbaImage;

// Samples of a picture as a file stores them: Channels per pixel,
// interleaved, Bits 8 or 16.
struct tSamples
{
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    int Channels = 0;
    int Bits = 8;
    // Values is row-major with the Channels samples of a pixel side by side, so it holds Width *
    // Height * Channels entries; 8-bit pictures keep each byte in the low half of a uint16_t.
    std::vector<std::uint16_t> Values;

    // Index of sample c of pixel (x, y) is (y * Width + x) * Channels + c, with no bounds check;
    // e.g. Width 256, Channels 3, pixel (2, 1), c = 1 gives (256 + 2) * 3 + 1 = 775.
    std::uint16_t At(std::uint32_t x, std::uint32_t y, int c) const
    {
        return Values[(static_cast<std::size_t>(y) * Width + x) *
                          static_cast<std::size_t>(Channels) +
                      static_cast<std::size_t>(c)];
    }
};

// 256 x 256 pixels holding every 16-bit value once per channel, each channel
// in another order: the rounding boundaries 257k + 128 and 257k + 129 are
// all there.
tSamples EverySixteenBitValue(int channels)
{
    // One pixel per v in ascending order, so pixel (x, y) carries v = y * 256 + x.
    tSamples samples{256, 256, channels, 16, {}};
    for (std::uint32_t v = 0; v < 65536; ++v)
    {
        // Channel 0 ascends and channel 1 descends. Channels 2 and 3 multiply by the odd numbers
        // 7919 and 3 modulo 65536, which maps 0..65535 onto itself, so every channel still holds
        // each value exactly once. Only four orders exist, so channels is at most 4.
        const std::uint32_t orders[4] = {v, 65535 - v, (v * 7919u) & 0xffff,
                                         (v * 3u + 12345u) & 0xffff};
        for (int c = 0; c < channels; ++c)
        {
            samples.Values.push_back(static_cast<std::uint16_t>(orders[c]));
        }
    }
    return samples;
}

// A 200 x 150 part of the built-in scene in 8 bits; a fourth channel gets a
// pattern of its own (the scene is opaque).
tSamples EightBitScene(int channels)
{
    // The window starts at (180, 60), so it covers scene columns 180..379 and rows 60..209.
    const tRgbaImage scene = colorclass::GenerateScene().Image;
    tSamples samples{200, 150, channels, 8, {}};
    for (std::uint32_t y = 0; y < samples.Height; ++y)
    {
        for (std::uint32_t x = 0; x < samples.Width; ++x)
        {
            const std::uint8_t* pixel =
                scene.At(static_cast<std::int32_t>(x + 180), static_cast<std::int32_t>(y + 60));
            // A varying alpha that does not follow the scene, e.g. x = 10, y = 5 gives (70 + 15) &
            // 0xff = 85.
            const std::uint16_t alpha = static_cast<std::uint16_t>((x * 7 + y * 3) & 0xff);
            const std::uint16_t values[4] = {pixel[0], pixel[1], pixel[2], alpha};
            // Gray pictures take the green sample; with two channels the second one is the alpha
            // pattern.
            if (channels <= 2)
            {
                samples.Values.push_back(values[1]);
                if (channels == 2)
                {
                    samples.Values.push_back(alpha);
                }
                continue;
            }
            // Three channels copy R, G and B; four add the alpha pattern after them.
            samples.Values.insert(samples.Values.end(), values, values + channels);
        }
    }
    return samples;
}

// The documented rule for 16-bit samples, written out independently.
std::uint8_t To8Bits(std::uint16_t value, int bits)
{
    // 16-bit values divide by 257 and round, and 8-bit values pass through unchanged. Around the
    // boundaries: 257k + 128 gives k + 0.498 and rounds to k, while 257k + 129 gives k + 0.502 and
    // rounds to k + 1.
    return static_cast<std::uint8_t>(bits == 16 ? std::lround(value / 257.0) : value);
}

// The RGBA picture the samples stand for: gray to R = G = B, the sample after
// the colour (if alpha) to A, 255 otherwise.
tRgbaImage ExpectedPicture(const tSamples& samples, bool hasAlpha, bool minIsWhite = false)
{
    tRgbaImage image(static_cast<std::int32_t>(samples.Width),
                     static_cast<std::int32_t>(samples.Height));
    // Three or more channels mean colour plus extras; one or two mean gray, optionally with alpha.
    const int colors = samples.Channels >= 3 ? 3 : 1;
    for (std::uint32_t y = 0; y < samples.Height; ++y)
    {
        for (std::uint32_t x = 0; x < samples.Width; ++x)
        {
            std::uint8_t* pixel =
                image.At(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
            for (int c = 0; c < 3; ++c)
            {
                const std::uint8_t value =
                    To8Bits(samples.At(x, y, colors == 3 ? c : 0), samples.Bits);
                // Inversion comes after the reduction to 8 bits, e.g. 16-bit 65535 gives 255 and
                // then 0.
                pixel[c] = minIsWhite ? static_cast<std::uint8_t>(255 - value) : value;
            }
            // Alpha is the sample right after the colour: index 3 for RGBA (a fifth sample is
            // ignored) and index 1 for gray with alpha.
            pixel[3] = hasAlpha ? To8Bits(samples.At(x, y, colors), samples.Bits) : 255;
        }
    }
    return image;
}

// How WriteTiff stores a tSamples. The defaults give a little-endian, contiguous, uncompressed RGB
// file in strips of 7 rows whose first extra sample is unassociated alpha.
struct tTiffLayout
{
    std::uint16_t Photometric = PHOTOMETRIC_RGB;
    std::uint16_t ExtraType = EXTRASAMPLE_UNASSALPHA;  // of the first extra sample
    bool Tiled = false;
    // Used only when Tiled is set. The sizes in this file are all multiples of 16, as TIFF asks of
    // tiles.
    std::uint32_t TileWidth = 48;
    std::uint32_t TileHeight = 48;
    // Used only when Tiled is not set; the last strip takes whatever rows remain.
    std::uint32_t RowsPerStrip = 7;
    bool Separate = false;
    bool BigEndian = false;
    std::uint16_t Compression = COMPRESSION_NONE;
    std::uint16_t Predictor = PREDICTOR_NONE;
};

void WriteTiff(const fs::path& path, const tSamples& samples, const tTiffLayout& layout)
{
    // The libtiff mode letters 'b' and 'l' choose big- or little-endian byte order for the file.
    TIFF* tiff = TIFFOpen(path.c_str(), layout.BigEndian ? "wb" : "wl");
    ASSERT_NE(tiff, nullptr) << path;
    // Any photometric other than RGB is treated as one colour sample: min-is-black, min-is-white
    // or palette.
    const int colors = layout.Photometric == PHOTOMETRIC_RGB ? 3 : 1;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, samples.Width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, samples.Height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(samples.Bits));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(samples.Channels));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.Photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG,
                 layout.Separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.Compression);
    if (layout.Predictor != PREDICTOR_NONE)
    {
        TIFFSetField(tiff, TIFFTAG_PREDICTOR, layout.Predictor);
    }
    // Every sample beyond the colour must be declared as extra. Only the first takes
    // layout.ExtraType; the rest are unspecified, e.g. five RGB channels give {ExtraType,
    // UNSPECIFIED}.
    if (samples.Channels > colors)
    {
        std::vector<std::uint16_t> types(static_cast<std::size_t>(samples.Channels - colors),
                                         EXTRASAMPLE_UNSPECIFIED);
        types[0] = layout.ExtraType;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(types.size()),
                     types.data());
    }
    if (layout.Tiled)
    {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, layout.TileWidth);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, layout.TileHeight);
    }
    else
    {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, layout.RowsPerStrip);
    }
    // With separate planes each channel is written in its own pass of blocks, one sample per
    // pixel; contiguous layouts take one pass with all samples interleaved.
    const int planes = layout.Separate ? samples.Channels : 1;
    const int perPixel = layout.Separate ? 1 : samples.Channels;
    // Bits is 8 or 16 here, so a sample takes 1 or 2 bytes.
    const std::size_t bytes = static_cast<std::size_t>(samples.Bits / 8);
    // A strip spans the full width, so for strips the x0 loop below runs once per strip.
    const std::uint32_t blockWidth = layout.Tiled ? layout.TileWidth : samples.Width;
    const std::uint32_t blockHeight = layout.Tiled ? layout.TileHeight : layout.RowsPerStrip;
    for (int plane = 0; plane < planes; ++plane)
    {
        for (std::uint32_t y0 = 0; y0 < samples.Height; y0 += blockHeight)
        {
            for (std::uint32_t x0 = 0; x0 < samples.Width; x0 += blockWidth)
            {
                // Tiles are whole, padded with zeros; the last strip is short.
                const std::uint32_t rows =
                    layout.Tiled ? blockHeight : std::min(blockHeight, samples.Height - y0);
                // e.g. an 8-bit RGBA tile of 48 x 32 takes 48 * 32 * 4 = 6144 bytes. For 150 rows
                // in strips of 7, the last strip starts at row 147 and holds 3 rows.
                std::vector<std::uint8_t> block(static_cast<std::size_t>(blockWidth) * rows *
                                                static_cast<std::size_t>(perPixel) * bytes);
                // Copying stops at the picture's edge; tile cells beyond it keep the zeros from
                // the vector's construction.
                for (std::uint32_t r = 0; r < rows && y0 + r < samples.Height; ++r)
                {
                    for (std::uint32_t c = 0; c < blockWidth && x0 + c < samples.Width; ++c)
                    {
                        for (int s = 0; s < perPixel; ++s)
                        {
                            const std::uint16_t value =
                                samples.At(x0 + c, y0 + r, layout.Separate ? plane : s);
                            // Byte offset of sample s of block pixel (c, r), laid out like
                            // tSamples::At but within the block and scaled by the sample size.
                            std::uint8_t* to =
                                &block[((static_cast<std::size_t>(r) * blockWidth + c) *
                                            static_cast<std::size_t>(perPixel) +
                                        static_cast<std::size_t>(s)) *
                                       bytes];
                            if (bytes == 1)
                            {
                                *to = static_cast<std::uint8_t>(value);
                            }
                            else
                            {
                                std::memcpy(to, &value, 2);  // host order: libtiff swaps
                            }
                        }
                    }
                }
                // The plane index doubles as the sample number that selects a separate plane's
                // blocks; contiguous files always pass 0.
                const auto sample = static_cast<std::uint16_t>(plane);
                // TIFFComputeTile and TIFFComputeStrip turn the block's pixel origin into its
                // index. For example, a 200-wide picture in 48 x 32 tiles has 5 tiles per row, so
                // the tile at (96, 32) is 1 * 5 + 2 = 7.
                const tmsize_t written =
                    layout.Tiled
                        ? TIFFWriteEncodedTile(tiff, TIFFComputeTile(tiff, x0, y0, 0, sample),
                                               block.data(), static_cast<tmsize_t>(block.size()))
                        : TIFFWriteEncodedStrip(tiff, TIFFComputeStrip(tiff, y0, sample),
                                                block.data(), static_cast<tmsize_t>(block.size()));
                // A negative count means libtiff refused the block. The ASSERT returns only from
                // WriteTiff, so the calling test goes on and fails later when reading.
                ASSERT_GE(written, 0) << path;
            }
        }
    }
    // Closing the file writes its directory, so the file is complete only after this call.
    TIFFClose(tiff);
}

// A 16-bit PNG of the samples, through libpng's own writer.
void WritePng16(const fs::path& path, const tSamples& samples)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    // Indexed by channel count; entry 0 is never used.
    const int types[5] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                          PNG_COLOR_TYPE_RGBA};
    png_set_IHDR(png, info, samples.Width, samples.Height, 16, types[samples.Channels],
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(samples.Width) *
                                  static_cast<std::size_t>(samples.Channels) * 2);
    for (std::uint32_t y = 0; y < samples.Height; ++y)
    {
        for (std::uint32_t x = 0; x < samples.Width; ++x)
        {
            for (int c = 0; c < samples.Channels; ++c)
            {
                const std::uint16_t value = samples.At(x, y, c);
                const std::size_t at =
                    (static_cast<std::size_t>(x) * static_cast<std::size_t>(samples.Channels) +
                     static_cast<std::size_t>(c)) *
                    2;
                // PNG stores 16-bit samples big-endian, so the high byte goes first whatever the
                // host order is.
                row[at] = static_cast<std::uint8_t>(value >> 8);
                row[at + 1] = static_cast<std::uint8_t>(value & 0xff);
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// An RGB or gray JPEG of the picture (alpha dropped), 4:4:4.
void WriteJpeg(const fs::path& path, const tRgbaImage& image, int quality, bool gray)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(image.Width);
    info.image_height = static_cast<JDIMENSION>(image.Height);
    info.input_components = gray ? 1 : 3;
    info.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
    // jpeg_set_defaults reads in_color_space, so both fields above must be set before this call.
    jpeg_set_defaults(&info);
    // TRUE limits the quantisation tables to baseline values.
    jpeg_set_quality(&info, quality, TRUE);
    // The defaults subsample chroma; factor 1 on every component keeps full resolution (4:4:4),
    // and this has to come after jpeg_set_defaults.
    for (int c = 0; c < info.num_components; ++c)
    {
        info.comp_info[c].h_samp_factor = 1;
        info.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&info, TRUE);
    // Sized for three components; a gray row uses only its first Width bytes.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(image.Width) * 3);
    while (info.next_scanline < info.image_height)
    {
        // next_scanline advances with each jpeg_write_scanlines, so this loop visits every row
        // once, top to bottom.
        const std::uint8_t* from = image.At(0, static_cast<std::int32_t>(info.next_scanline));
        for (std::int32_t x = 0; x < image.Width; ++x)
        {
            for (int c = 0; c < info.input_components; ++c)
            {
                row[static_cast<std::size_t>(x * info.input_components + c)] =
                    from[x * 4 + (gray ? 1 : c)];
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
}

// Where the pixels of two pictures first differ, for the failure message.
std::string FirstDifference(const tRgbaImage& got, const tRgbaImage& expected)
{
    // Sizes are checked first; pixels are compared only when both sizes match.
    if (got.Width != expected.Width || got.Height != expected.Height)
    {
        return "size " + std::to_string(got.Width) + "x" + std::to_string(got.Height) +
               ", expected " + std::to_string(expected.Width) + "x" +
               std::to_string(expected.Height);
    }
    // Pixels holds 4 bytes per pixel. For example, at width 200 the byte index 809 is pixel 202,
    // i.e. (2, 1), channel 1.
    for (std::size_t i = 0; i < got.Pixels.size(); ++i)
    {
        if (got.Pixels[i] != expected.Pixels[i])
        {
            const std::size_t pixel = i / 4;
            return "pixel (" + std::to_string(pixel % static_cast<std::size_t>(got.Width)) + ", " +
                   std::to_string(pixel / static_cast<std::size_t>(got.Width)) + ") channel " +
                   std::to_string(i % 4) + ": " + std::to_string(got.Pixels[i]) + ", expected " +
                   std::to_string(expected.Pixels[i]);
        }
    }
    // An empty string means the pictures are equal; the tests compare against "".
    return "";
}

TEST(PictureFormats, SixteenBitsRoundLikeLibpng)
{
    // The rule in the reader equals round(v / 257) for every value, and the
    // test's own version of it agrees with libpng on a 16-bit PNG.
    for (std::uint32_t v = 0; v < 65536; ++v)
    {
        // Checks the reader's public rounding function against To8Bits for all 65536 inputs before
        // any file is involved.
        ASSERT_EQ(colorclass::SampleTo8Bits(static_cast<std::uint16_t>(v)),
                  To8Bits(static_cast<std::uint16_t>(v), 16))
            << v;
    }
    const fs::path dir = WorkDir();
    // Channel counts 2 and 4 carry alpha, which is what channels % 2 == 0 selects.
    for (const int channels : {1, 2, 3, 4})
    {
        SCOPED_TRACE(channels);
        const tSamples samples = EverySixteenBitValue(channels);
        // Each pass writes the same file name, replacing the previous picture.
        WritePng16(dir / "every.png", samples);
        const tRgbaImage read = colorclass::ReadPicture((dir / "every.png").string());
        const tRgbaImage expected = ExpectedPicture(samples, channels % 2 == 0);
        EXPECT_EQ(FirstDifference(read, expected), "");
    }
}

// One TIFF fixture: its label for SCOPED_TRACE, the samples, how they are stored, and whether the
// last sample is read as alpha.
struct tTiffCase
{
    const char* What;
    tSamples Samples;
    tTiffLayout Layout;
    bool HasAlpha;
};

// Each layout reads to the pixels of the 8-bit PNG of the same picture, and
// a 16-bit one also to those of the 16-bit PNG of the same samples.
TEST(PictureFormats, TiffLayoutsReadLikeThePngOfThePicture)
{
    const auto strips = [](std::uint16_t photometric, std::uint32_t rows)
    {
        tTiffLayout layout;
        layout.Photometric = photometric;
        layout.RowsPerStrip = rows;
        return layout;
    };
    const auto tiles = [](std::uint16_t photometric, std::uint32_t width, std::uint32_t height)
    {
        tTiffLayout layout;
        layout.Photometric = photometric;
        layout.Tiled = true;
        layout.TileWidth = width;
        layout.TileHeight = height;
        return layout;
    };
    // Tile and strip sizes are chosen not to divide the picture. 200 x 150 in 48 x 32 tiles
    // overhangs by 8 columns and 22 rows. 256 rows in strips of 5 leave a last strip of 1 row, and
    // strips of 9 leave 4.
    std::vector<tTiffCase> cases = {
        {"8-bit RGB, strips of 7 rows", EightBitScene(3), strips(PHOTOMETRIC_RGB, 7), false},
        {"8-bit RGB, one strip", EightBitScene(3), strips(PHOTOMETRIC_RGB, 150), false},
        {"8-bit RGBA, tiles overhanging both edges", EightBitScene(4),
         tiles(PHOTOMETRIC_RGB, 48, 32), true},
        {"8-bit gray, strips", EightBitScene(1), strips(PHOTOMETRIC_MINISBLACK, 16), false},
        {"8-bit gray and alpha, tiles", EightBitScene(2), tiles(PHOTOMETRIC_MINISBLACK, 64, 64),
         true},
        {"16-bit RGB, strips", EverySixteenBitValue(3), strips(PHOTOMETRIC_RGB, 5), false},
        {"16-bit RGBA, tiles", EverySixteenBitValue(4), tiles(PHOTOMETRIC_RGB, 48, 48), true},
        {"16-bit gray, strips", EverySixteenBitValue(1), strips(PHOTOMETRIC_MINISBLACK, 9), false},
        {"16-bit gray and alpha, tiles", EverySixteenBitValue(2),
         tiles(PHOTOMETRIC_MINISBLACK, 16, 80), true},
    };
    // The same pictures in other byte orders, planes and compressions.
    tTiffCase bigEndian = {"16-bit RGB, big-endian, LZW with predictor", EverySixteenBitValue(3),
                           strips(PHOTOMETRIC_RGB, 32), false};
    // These cases start from a plain layout and change one aspect at a time beyond what the
    // lambdas set.
    bigEndian.Layout.BigEndian = true;
    bigEndian.Layout.Compression = COMPRESSION_LZW;
    bigEndian.Layout.Predictor = PREDICTOR_HORIZONTAL;
    tTiffCase planes = {"16-bit RGBA, tiles in planes, big-endian, deflate",
                        EverySixteenBitValue(4), tiles(PHOTOMETRIC_RGB, 32, 48), true};
    planes.Layout.Separate = true;
    planes.Layout.BigEndian = true;
    planes.Layout.Compression = COMPRESSION_ADOBE_DEFLATE;
    tTiffCase stripPlanes = {"8-bit RGB, strips in planes, PackBits", EightBitScene(3),
                             strips(PHOTOMETRIC_RGB, 11), false};
    stripPlanes.Layout.Separate = true;
    stripPlanes.Layout.Compression = COMPRESSION_PACKBITS;
    cases.insert(cases.end(), {bigEndian, planes, stripPlanes});

    const fs::path dir = WorkDir();
    for (const tTiffCase& tiffCase : cases)
    {
        SCOPED_TRACE(tiffCase.What);
        // Every case reuses the same file names, each overwritten before it is read.
        const fs::path tiff = dir / "picture.tif";
        WriteTiff(tiff, tiffCase.Samples, tiffCase.Layout);
        const tRgbaImage expected = ExpectedPicture(tiffCase.Samples, tiffCase.HasAlpha);
        // The reference is the expected picture after a round trip through the project's own PNG
        // writer and reader, not the in-memory image.
        colorclass::WritePng((dir / "picture.png").string(), expected, true);
        const tRgbaImage png = colorclass::ReadPng((dir / "picture.png").string());
        const tRgbaImage read = colorclass::ReadPicture(tiff.string());
        EXPECT_EQ(FirstDifference(read, png), "");
        // 16-bit cases are also compared with the 16-bit PNG read through ReadPicture, so the TIFF
        // and PNG paths must reduce 16 bits identically.
        if (tiffCase.Samples.Bits == 16)
        {
            WritePng16(dir / "picture16.png", tiffCase.Samples);
            EXPECT_EQ(
                FirstDifference(read, colorclass::ReadPicture((dir / "picture16.png").string())),
                "");
        }
    }
}

// Samples beyond those read, and what an extra sample means.
TEST(PictureFormats, TiffExtraSamplesAndWhiteIsZero)
{
    const fs::path dir = WorkDir();
    struct tCase
    {
        const char* What;
        tSamples Samples;
        tTiffLayout Layout;
        bool HasAlpha;
        bool MinIsWhite;
    };
    // Default RGB strips whose fourth sample has no stated meaning; the expected picture is
    // opaque.
    tTiffLayout unspecified;
    unspecified.ExtraType = EXTRASAMPLE_UNSPECIFIED;
    tTiffLayout white;
    white.Photometric = PHOTOMETRIC_MINISWHITE;
    // Five channels, RGBA plus one more, built from the four-channel samples. The extra sample is
    // i, the pixel's offset into four.Values, cut to 16 bits: pixel 1 gives 4, and pixel 16384
    // gives 65536, which wraps to 0.
    tSamples five = EverySixteenBitValue(4);
    five.Channels = 5;
    five.Values.clear();
    const tSamples four = EverySixteenBitValue(4);
    for (std::size_t i = 0; i < four.Values.size(); i += 4)
    {
        five.Values.insert(five.Values.end(), four.Values.begin() + static_cast<std::ptrdiff_t>(i),
                           four.Values.begin() + static_cast<std::ptrdiff_t>(i + 4));
        five.Values.push_back(static_cast<std::uint16_t>(i));
    }
    // The last two cases read min-is-white gray, so the expected values are inverted after
    // reduction to 8 bits.
    const std::vector<tCase> cases = {
        {"extra sample of no stated meaning: opaque", EightBitScene(4), unspecified, false, false},
        {"alpha and one more sample", five, tTiffLayout{}, true, false},
        {"0 is white", EightBitScene(1), white, false, true},
        {"0 is white, 16 bits", EverySixteenBitValue(1), white, false, true},
    };
    for (const tCase& extraCase : cases)
    {
        SCOPED_TRACE(extraCase.What);
        WriteTiff(dir / "extra.tif", extraCase.Samples, extraCase.Layout);
        const tRgbaImage expected =
            ExpectedPicture(extraCase.Samples, extraCase.HasAlpha, extraCase.MinIsWhite);
        EXPECT_EQ(FirstDifference(colorclass::ReadPicture((dir / "extra.tif").string()), expected),
                  "");
    }
}

// Associated alpha: colours stored multiplied by alpha come back divided.
TEST(PictureFormats, TiffAssociatedAlphaIsDividedOut)
{
    struct tCase
    {
        std::uint16_t Stored;
        std::uint16_t Alpha;
    };
    // Pairs of stored colour and alpha. They include alpha 0, colours that divide to a half, and
    // small alphas where rounding decides the result.
    const std::vector<tCase> cases = {{0, 0}, {0, 255}, {200, 255}, {64, 128}, {1, 3},
                                      {2, 3}, {3, 3},   {100, 200}, {127, 254}};
    // One row of 8-bit RGBA with one pixel per case, all three colour samples equal to Stored.
    tSamples samples{static_cast<std::uint32_t>(cases.size()), 1, 4, 8, {}};
    for (const tCase& alphaCase : cases)
    {
        samples.Values.insert(samples.Values.end(), {alphaCase.Stored, alphaCase.Stored,
                                                     alphaCase.Stored, alphaCase.Alpha});
    }
    tTiffLayout layout;
    layout.ExtraType = EXTRASAMPLE_ASSOCALPHA;
    const fs::path dir = WorkDir();
    WriteTiff(dir / "associated.tif", samples, layout);
    const tRgbaImage read = colorclass::ReadPicture((dir / "associated.tif").string());
    ASSERT_EQ(read.Width, static_cast<std::int32_t>(cases.size()));
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        const tCase& alphaCase = cases[i];
        // Expected colour is Stored * 255 / Alpha, rounded and capped at 255, and 0 where alpha is
        // 0. For example, {64, 128} gives 127.5 → 128, {1, 3} gives 85, {2, 3} gives 170, and {3,
        // 3} gives 255.
        const long color =
            alphaCase.Alpha == 0
                ? 0
                : std::min(255l, std::lround(alphaCase.Stored * 255.0 / alphaCase.Alpha));
        for (int c = 0; c < 3; ++c)
        {
            EXPECT_EQ(read.Pixels[i * 4 + static_cast<std::size_t>(c)], color)
                << alphaCase.Stored << " at alpha " << alphaCase.Alpha;
        }
        // Alpha itself comes back unchanged.
        EXPECT_EQ(read.Pixels[i * 4 + 3], alphaCase.Alpha);
    }
}

// Layouts read through libtiff's RGBA interface: a palette and a bilevel
// picture.
TEST(PictureFormats, TiffPaletteAndBilevel)
{
    const fs::path dir = WorkDir();
    const tRgbaImage scene = colorclass::GenerateScene().Image;
    constexpr std::uint32_t kWidth = 37;
    constexpr std::uint32_t kHeight = 23;

    // Palette: 8-bit indices into 256 colours of the scene.
    std::vector<std::uint16_t> maps[3];
    // Shared by both pictures below; each one overwrites every pixel before it is compared.
    tRgbaImage expected(kWidth, kHeight);
    for (int i = 0; i < 256; ++i)
    {
        // Palette entry i is the scene pixel at (2i, 100 + i / 2), so x runs 0..510 and y runs
        // 100..227.
        const std::uint8_t* color = scene.At(i * 2, 100 + i / 2);
        for (int c = 0; c < 3; ++c)
        {
            // Colormap entries are 16-bit. Multiplying by 257 makes the high byte the original
            // value, e.g. 200 * 257 = 51400, and 51400 >> 8 = 200.
            maps[c].push_back(static_cast<std::uint16_t>(color[c] * 257));
        }
    }
    {
        TIFF* tiff = TIFFOpen((dir / "palette.tif").c_str(), "w");
        ASSERT_NE(tiff, nullptr);
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kWidth);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kHeight);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
        TIFFSetField(tiff, TIFFTAG_COLORMAP, maps[0].data(), maps[1].data(), maps[2].data());
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 4);
        std::vector<std::uint8_t> row(kWidth);
        for (std::uint32_t y = 0; y < kHeight; ++y)
        {
            for (std::uint32_t x = 0; x < kWidth; ++x)
            {
                // Index pattern; its values wrap at 256 and so reach all of the palette's range.
                row[x] = static_cast<std::uint8_t>((x * 31 + y * 17) & 0xff);
                std::uint8_t* pixel =
                    expected.At(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
                for (int c = 0; c < 3; ++c)
                {
                    pixel[c] = static_cast<std::uint8_t>(maps[c][row[x]] >> 8);
                }
                pixel[3] = 255;
            }
            // TIFFWriteScanline returns 1 on success; rows are written in order, one strip of 4
            // rows after another.
            ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), y, 0), 1);
        }
        TIFFClose(tiff);
    }
    EXPECT_EQ(FirstDifference(colorclass::ReadPicture((dir / "palette.tif").string()), expected),
              "");

    // Bilevel: one bit per pixel, 1 is white.
    {
        TIFF* tiff = TIFFOpen((dir / "bilevel.tif").c_str(), "w");
        ASSERT_NE(tiff, nullptr);
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kWidth);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kHeight);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        // Min-is-black, so a set bit reads as white.
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, kHeight);
        // One bit per pixel, rows padded to whole bytes: (37 + 7) / 8 = 5 bytes.
        std::vector<std::uint8_t> row((kWidth + 7) / 8);
        for (std::uint32_t y = 0; y < kHeight; ++y)
        {
            std::fill(row.begin(), row.end(), std::uint8_t{0});
            for (std::uint32_t x = 0; x < kWidth; ++x)
            {
                // Bands three columns wide that alternate from row to row.
                const bool white = ((x / 3) + y) % 2 == 0;
                // Bits fill each byte from the most significant end, e.g. x = 9 sets 0x40 in byte
                // 1.
                row[x / 8] =
                    static_cast<std::uint8_t>(row[x / 8] | (white ? 0x80u >> (x % 8) : 0u));
                std::uint8_t* pixel =
                    expected.At(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
                std::memset(pixel, white ? 255 : 0, 3);
                pixel[3] = 255;
            }
            ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), y, 0), 1);
        }
        TIFFClose(tiff);
    }
    EXPECT_EQ(FirstDifference(colorclass::ReadPicture((dir / "bilevel.tif").string()), expected),
              "");
}

// JPEG is lossy: a smooth picture comes back close to the original, in the
// right channels and rows; gray as R = G = B; always opaque.
TEST(PictureFormats, JpegReadsCloseToTheOriginal)
{
    const fs::path dir = WorkDir();
    // A smooth gradient, because JPEG loss stays small on it: red follows x, green follows y + 50,
    // and blue falls with (x + y) / 2.
    tRgbaImage original(200, 150);
    for (std::int32_t y = 0; y < original.Height; ++y)
    {
        for (std::int32_t x = 0; x < original.Width; ++x)
        {
            std::uint8_t* pixel = original.At(x, y);
            pixel[0] = static_cast<std::uint8_t>(x);
            pixel[1] = static_cast<std::uint8_t>(y + 50);
            pixel[2] = static_cast<std::uint8_t>(255 - (x + y) / 2);
            pixel[3] = 255;
        }
    }
    for (const bool gray : {false, true})
    {
        SCOPED_TRACE(gray ? "gray" : "colour");
        WriteJpeg(dir / "scene.jpg", original, 95, gray);
        const tRgbaImage read = colorclass::ReadPicture((dir / "scene.jpg").string());
        ASSERT_EQ(read.Width, original.Width);
        ASSERT_EQ(read.Height, original.Height);
        double error = 0.0;
        for (std::size_t i = 0; i < read.PixelCount(); ++i)
        {
            const std::uint8_t* pixel = &read.Pixels[i * 4];
            EXPECT_EQ(pixel[3], 255);
            if (gray)
            {
                // Gray must come back with three identical colour channels.
                ASSERT_TRUE(pixel[0] == pixel[1] && pixel[1] == pixel[2]) << i;
            }
            for (int c = 0; c < 3; ++c)
            {
                // For gray the reference is green, the channel WriteJpeg stored.
                const int reference =
                    original.Pixels[i * 4 + static_cast<std::size_t>(gray ? 1 : c)];
                error += std::abs(pixel[c] - reference);
            }
        }
        // Quality 95 without chroma subsampling: gradients come back within
        // a level or so; a swapped channel or row would be off by tens.
        EXPECT_LT(error / static_cast<double>(read.PixelCount() * 3), 1.5);
    }
}

// The format comes from the first bytes, whatever the name says; and the
// same picture in each format classifies the same (JPEG: nearly, as its
// loss blurs the scene's sensor noise).
TEST(PictureFormats, TiffAndJpegClassifyLikeThePng)
{
    const fs::path dir = WorkDir();
    const tRgbaImage scene = colorclass::GenerateScene().Image;
    // 16-bit samples that round to the scene's bytes: v * 257 plus an offset
    // of up to +-128 in a pattern.
    tSamples sixteen{640, 400, 3, 16, {}};
    tSamples eight{640, 400, 3, 8, {}};
    // The loop assumes the scene is 640 x 400, the size given to both tSamples above.
    for (std::size_t i = 0; i < scene.PixelCount(); ++i)
    {
        for (int c = 0; c < 3; ++c)
        {
            const int value = scene.Pixels[i * 4 + static_cast<std::size_t>(c)];
            // Offset is in -128..128, and 128 / 257 = 0.498, so v * 257 + offset still rounds to
            // v. The clamp matters only at the ends, e.g. 255 * 257 + 128 = 65663 becomes 65535.
            const int offset =
                static_cast<int>((i * 37 + static_cast<std::size_t>(c) * 11) % 257) - 128;
            sixteen.Values.push_back(
                static_cast<std::uint16_t>(std::clamp(value * 257 + offset, 0, 65535)));
            eight.Values.push_back(static_cast<std::uint16_t>(value));
        }
    }
    colorclass::WritePng((dir / "scene.png").string(), scene, false);
    tTiffLayout tiled;
    tiled.Tiled = true;
    tiled.TileWidth = 96;
    tiled.TileHeight = 80;
    tiled.Compression = COMPRESSION_LZW;
    // Default layout: little-endian strips of 7 rows, uncompressed, 16 bits.
    WriteTiff(dir / "scene16.tiff", sixteen, tTiffLayout{});
    // 8-bit LZW tiles; 640 / 96 leaves a partial tile column, while 400 is exactly 5 tiles of 80.
    WriteTiff(dir / "tiled.tif", eight, tiled);
    WriteJpeg(dir / "scene.jpg", scene, 100, false);
    // Misleading names: a TIFF called .png, a JPEG called .tif.
    fs::copy_file(dir / "tiled.tif", dir / "tiff-named.png");
    fs::copy_file(dir / "scene.jpg", dir / "jpeg-named.tif");

    // Three taught regions, the same for every run, so results can only differ through the decoded
    // pixels.
    const std::vector<std::string> teach = {"--teach", "10,10,40,20:belt",
                                            "--teach", "80,80,60,40:board",
                                            "--teach", "290,70,20,20:cap"};
    // Runs the program on one file, with its output folder named after the file, and returns the
    // class ids from that run's map-ids.png.
    auto classify = [&](const std::string& file)
    {
        std::vector<std::string> args = {(dir / file).string(), "--out",
                                         (dir / file).string() + "-out", "--repeat", "1"};
        args.insert(args.end(), teach.begin(), teach.end());
        const tRun run = RunColorClass(args, dir);
        EXPECT_EQ(run.ExitCode, 0) << file << ": " << run.Err;
        return ReadIds(dir / (file + "-out") / "map-ids.png");
    };
    // The PNG's classification is the reference for every other file.
    const std::vector<int> png = classify("scene.png");
    ASSERT_EQ(png.size(), scene.PixelCount());
    // Lossless copies, including the TIFF named .png, must match pixel for pixel.
    for (const char* file : {"scene16.tiff", "tiled.tif", "tiff-named.png"})
    {
        EXPECT_EQ(classify(file), png) << file;
    }
    for (const char* file : {"scene.jpg", "jpeg-named.tif"})
    {
        const std::vector<int> jpeg = classify(file);
        ASSERT_EQ(jpeg.size(), png.size()) << file;
        std::size_t same = 0;
        for (std::size_t i = 0; i < png.size(); ++i)
        {
            same += jpeg[i] == png[i] ? 1 : 0;
        }
        // JPEG needs only more than 95% of pixels to get the same class as the PNG.
        EXPECT_GT(static_cast<double>(same) / static_cast<double>(png.size()), 0.95) << file;
    }
}

// --- Damaged and hostile files ----------------------------------------------

// Sets a PNG's IHDR width and height and fixes its CRC.
std::string WithPngSize(std::string png, std::uint32_t width, std::uint32_t height)
{
    // PNG layout: an 8-byte signature, the IHDR length, "IHDR" at offset 12, then big-endian width
    // at 16 and height at 20. The CRC at 29 covers the type and the 13 data bytes, i.e. 17 bytes
    // from offset 12.
    for (int i = 0; i < 4; ++i)
    {
        png[16 + static_cast<std::size_t>(i)] = static_cast<char>(width >> (24 - 8 * i));
        png[20 + static_cast<std::size_t>(i)] = static_cast<char>(height >> (24 - 8 * i));
    }
    const auto crc =
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17));
    for (int i = 0; i < 4; ++i)
    {
        png[29 + static_cast<std::size_t>(i)] = static_cast<char>(crc >> (24 - 8 * i));
    }
    return png;
}

// Sets a baseline JPEG's frame size (SOF0).
std::string WithJpegSize(std::string jpeg, std::uint16_t width, std::uint16_t height)
{
    // The first FF C0 marker is taken as the baseline frame header. After the marker come length
    // (2 bytes) and precision (1), so height sits at +5 and width at +7, both big-endian.
    const std::size_t sof = jpeg.find("\xff\xc0");
    EXPECT_NE(sof, std::string::npos);
    jpeg[sof + 5] = static_cast<char>(height >> 8);
    jpeg[sof + 6] = static_cast<char>(height & 0xff);
    jpeg[sof + 7] = static_cast<char>(width >> 8);
    jpeg[sof + 8] = static_cast<char>(width & 0xff);
    return jpeg;
}

// A little-endian TIFF header and one IFD of (tag, type, value) entries, all
// values inline; `data` follows the IFD and StripOffsets (273) may point at
// it as offset kDataAt.
std::string HandMadeTiff(const std::vector<std::array<std::uint32_t, 3>>& entries,
                         const std::string& data)
{
    // "II" marks little-endian, followed by 42 and the offset 8 of the only IFD, which comes right
    // after this header.
    std::string file = std::string("II*\0", 4) + std::string("\x08\0\0\0", 4);
    auto put16 = [&](std::uint32_t v)
    {
        file += static_cast<char>(v & 0xff);
        file += static_cast<char>((v >> 8) & 0xff);
    };
    auto put32 = [&](std::uint32_t v)
    {
        put16(v & 0xffff);
        put16(v >> 16);
    };
    // Entry count, then 12-byte entries of tag, type, count 1 and value, then a next-IFD offset of
    // 0 that ends the chain.
    put16(static_cast<std::uint32_t>(entries.size()));
    for (const auto& [tag, type, value] : entries)
    {
        put16(tag);
        put16(type);
        put32(1);
        put32(value);  // SHORT values sit in the low bytes, little-endian
    }
    put32(0);
    return file + data;
}

// TIFF field type codes for 16-bit SHORT and 32-bit LONG values.
constexpr std::uint32_t kShort = 3;
constexpr std::uint32_t kLong = 4;

// A gray 8-bit TIFF of width x height in one strip said to hold `bytes`
// bytes; the strip's data is `data`, compressed as `compression` says.
std::string GrayTiff(std::uint32_t width, std::uint32_t height, std::uint32_t bytes,
                     const std::string& data, std::uint32_t compression = COMPRESSION_NONE)
{
    const std::uint32_t entries = 9;
    // Header 8 + count 2 + nine entries of 12 + next offset 4 = 122, where the strip data starts.
    const std::uint32_t dataAt = 8 + 2 + entries * 12 + 4;
    // Tags in ascending order: width, length, bits per sample, compression, photometric (1 =
    // min-is-black), strip offset, samples per pixel, rows per strip, strip byte count.
    return HandMadeTiff({{256, kLong, width},
                         {257, kLong, height},
                         {258, kShort, 8},
                         {259, kShort, compression},
                         {262, kShort, 1},
                         {273, kLong, dataAt},
                         {277, kShort, 1},
                         {278, kLong, height},
                         {279, kLong, bytes}},
                        data);
}

class DamagedPictures : public ::testing::Test
{
protected:
    // Fixture folder shared by every test of the suite; set in SetUpTestSuite and removed in
    // TearDownTestSuite.
    static fs::path s_Dir;

    static void SetUpTestSuite()
    {
        // One folder per process: ctest may run this suite's tests at once.
        s_Dir = fs::path(COLORCLASS_WORK_DIR) / ("DamagedPictures-" + std::to_string(::getpid()));
        // Clears anything left in this process's folder before the fixtures are written.
        fs::remove_all(s_Dir);
        fs::create_directories(s_Dir);
        const tRgbaImage scene = colorclass::GenerateScene().Image;
        colorclass::WritePng((s_Dir / "scene.png").string(), scene, false);
        // The 4 x 4 PNG is the base for the edited PNGs below, so only IHDR changes.
        colorclass::WritePng((s_Dir / "small.png").string(), tRgbaImage(4, 4), false);
        // 40000 wide exceeds the 32768-per-side limit although the total is small.
        colorclass::WritePng((s_Dir / "wide.png").string(), tRgbaImage(40000, 1), false);
        WriteJpeg(s_Dir / "scene.jpg", scene, 90, false);
        tSamples samples = EightBitScene(3);
        WriteTiff(s_Dir / "scene.tif", samples, tTiffLayout{});
        // Deflate data cut in half, its byte count cut to match: the
        // decoder runs out of data.
        std::string pixels(64 * 64, '\0');
        for (std::size_t i = 0; i < pixels.size(); ++i)
        {
            // A varied byte pattern, so deflate yields a real stream whose cut half ends inside
            // the data.
            pixels[i] = static_cast<char>((i * 131) % 251);
        }
        // compressBound gives the worst-case size; packedSize returns the actual length, which the
        // resize keeps.
        std::string packed(compressBound(pixels.size()), '\0');
        uLongf packedSize = packed.size();
        compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef*>(pixels.data()), pixels.size(), 9);
        packed.resize(packedSize);
        // The sound deflate TIFF, read at the end of the first test to show the cut one fails only
        // from its damage.
        WriteBytes(s_Dir / "deflate.tif",
                   GrayTiff(64, 64, static_cast<std::uint32_t>(packed.size()), packed,
                            COMPRESSION_ADOBE_DEFLATE));
        WriteBytes(s_Dir / "tiff-deflate-cut.tif",
                   GrayTiff(64, 64, static_cast<std::uint32_t>(packed.size() / 2),
                            packed.substr(0, packed.size() / 2), COMPRESSION_ADOBE_DEFLATE));

        const std::string png = ReadText(s_Dir / "scene.png");
        const std::string small = ReadText(s_Dir / "small.png");
        const std::string jpeg = ReadText(s_Dir / "scene.jpg");
        const std::string tiff = ReadText(s_Dir / "scene.tif");
        // The signature's 8 bytes alone.
        WriteBytes(s_Dir / "png-signature-only.png", png.substr(0, 8));
        // 20 bytes ends after IHDR's width field, before the height.
        WriteBytes(s_Dir / "png-cut-in-ihdr.png", png.substr(0, 20));
        // 20000 x 20000 is 400000000 pixels, above the 100000000 total.
        WriteBytes(s_Dir / "png-huge.png", WithPngSize(small, 20000, 20000));
        // Rewrites the same 4 x 4 size with a matching CRC, then overwrites the CRC's first byte.
        WriteBytes(s_Dir / "png-bad-crc.png", WithPngSize(small, 4, 4).replace(29, 1, "\x01"));
        WriteBytes(s_Dir / "jpeg-cut.jpg", jpeg.substr(0, jpeg.size() / 2));
        // Three bytes: the JPEG start marker plus one byte of the next marker.
        WriteBytes(s_Dir / "jpeg-header-only.jpg", jpeg.substr(0, 3));
        WriteBytes(s_Dir / "jpeg-huge.jpg", WithJpegSize(jpeg, 60000, 60000));
        // Start and end markers only, with no frame between them.
        WriteBytes(s_Dir / "jpeg-no-frame.jpg", std::string("\xff\xd8\xff\xd9", 4));
        // libtiff writes the directory after the data, so half the file loses it.
        WriteBytes(s_Dir / "tiff-cut.tif", tiff.substr(0, tiff.size() / 2));
        // Header only: its IFD offset points past the end.
        WriteBytes(s_Dir / "tiff-header-only.tif", tiff.substr(0, 8));
        // 100000 wide is over the side limit; the 16 bytes of data are never reached.
        WriteBytes(s_Dir / "tiff-huge.tif", GrayTiff(100000, 1, 100000, std::string(16, '\0')));
        // The total-size limit is what rejects it; no strip data is present.
        WriteBytes(s_Dir / "tiff-too-many.tif", GrayTiff(20000, 20000, 400000000, ""));
        // The strip claims 16 * 16 = 256 bytes but only 100 follow.
        WriteBytes(s_Dir / "tiff-short-strip.tif", GrayTiff(16, 16, 256, std::string(100, '\x40')));
        // The IFD offset 0xffff lies far beyond this 8-byte file.
        WriteBytes(s_Dir / "tiff-ifd-outside.tif", std::string("II*\0\xff\xff\0\0", 8));
        // GIF bytes behind a .png name: content, not the name, decides the format.
        WriteBytes(s_Dir / "gif.png", "GIF89a\x01\0\x01\0");
        WriteBytes(s_Dir / "empty.tif", "");

        // 4096 x 4096 tiles for a 16 x 16 picture.
        {
            // The tile size makes one tile 4096 * 4096 * 3 = 50331648 bytes for only 768 bytes of
            // picture; deflate keeps the zeros small on disk.
            TIFF* out = TIFFOpen((s_Dir / "tiff-huge-tiles.tif").c_str(), "w");
            TIFFSetField(out, TIFFTAG_IMAGEWIDTH, 16);
            TIFFSetField(out, TIFFTAG_IMAGELENGTH, 16);
            TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 3);
            TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
            TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
            TIFFSetField(out, TIFFTAG_TILEWIDTH, 4096);
            TIFFSetField(out, TIFFTAG_TILELENGTH, 4096);
            std::vector<std::uint8_t> tileData(4096u * 4096u * 3u);
            TIFFWriteEncodedTile(out, 0, tileData.data(), static_cast<tmsize_t>(tileData.size()));
            TIFFClose(out);
        }
        // 32-bit floating-point samples.
        {
            TIFF* out = TIFFOpen((s_Dir / "tiff-float.tif").c_str(), "w");
            TIFFSetField(out, TIFFTAG_IMAGEWIDTH, 8);
            TIFFSetField(out, TIFFTAG_IMAGELENGTH, 8);
            TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 32);
            TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 3);
            TIFFSetField(out, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
            TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
            TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, 8);
            std::vector<float> floats(8 * 8 * 3, 0.5f);
            TIFFWriteEncodedStrip(out, 0, floats.data(),
                                  static_cast<tmsize_t>(floats.size() * sizeof(float)));
            TIFFClose(out);
        }
        // A regular file past the size limit, sparse: a TIFF signature, then
        // a hole.
        {
            // Extended rather than written, so the file takes little disk space yet reports one
            // byte over the limit.
            WriteBytes(s_Dir / "too-large.tif", "II*\0");
            fs::resize_file(s_Dir / "too-large.tif", colorclass::kMaxPictureFileBytes + 1);
        }
    }

    static void TearDownTestSuite() { fs::remove_all(s_Dir); }
};

fs::path DamagedPictures::s_Dir;

TEST_F(DamagedPictures, OneLineErrorAndExitCode)
{
    struct tCase
    {
        const char* File;  // in the fixtures' folder
        const char* Message;
    };
    // Size errors must add this sentence about the limits as well as the picture's size.
    const std::string kLimits = "pictures are read up to 32768 per side and 100000000 in total";
    // '@' stands for the fixture folder and is expanded before matching. A message is matched as a
    // substring, so text after the given prefix, as from the decoder, is free.
    const std::vector<tCase> cases = {
        {"png-signature-only.png", "cannot decode '@/png-signature-only.png': "},
        {"png-cut-in-ihdr.png", "cannot decode '@/png-cut-in-ihdr.png': "},
        {"png-bad-crc.png", "cannot decode '@/png-bad-crc.png': "},
        {"png-huge.png", "'@/png-huge.png' is 20000x20000 pixels; "},
        {"wide.png", "'@/wide.png' is 40000x1 pixels; "},
        {"jpeg-cut.jpg", "cannot decode '@/jpeg-cut.jpg': Premature end of JPEG file"},
        {"jpeg-header-only.jpg", "cannot decode '@/jpeg-header-only.jpg': "},
        {"jpeg-no-frame.jpg",
         "cannot decode '@/jpeg-no-frame.jpg': JPEG datastream contains no image"},
        {"jpeg-huge.jpg", "'@/jpeg-huge.jpg' is 60000x60000 pixels; "},
        {"tiff-cut.tif", "cannot decode '@/tiff-cut.tif': "},  // its directory is at the end
        {"tiff-deflate-cut.tif", "cannot decode '@/tiff-deflate-cut.tif': ZIPDecode: "},
        {"tiff-header-only.tif", "cannot decode '@/tiff-header-only.tif': "},
        {"tiff-ifd-outside.tif", "cannot decode '@/tiff-ifd-outside.tif': "},
        {"tiff-short-strip.tif",
         "cannot decode '@/tiff-short-strip.tif': TIFFFillStrip: Read error on strip 0"},
        {"tiff-huge.tif", "'@/tiff-huge.tif' is 100000x1 pixels; "},
        {"tiff-too-many.tif", "'@/tiff-too-many.tif' is 20000x20000 pixels; "},
        {"tiff-huge-tiles.tif",
         "cannot decode '@/tiff-huge-tiles.tif': tiles of 4096x4096 would take 50331648 bytes "
         "each, too many for a 16x16 picture"},
        {"tiff-float.tif", "cannot decode '@/tiff-float.tif': Sorry, can not handle"},
        {"gif.png", "'@/gif.png' is not a PNG file, nor a JPEG or TIFF file"},
        {"empty.tif", "'@/empty.tif' is not a PNG file, nor a JPEG or TIFF file"},
        {"too-large.tif",
         "'@/too-large.tif' is larger than 1024 MiB; picture files are read up to that "
         "size"},
    };
    const std::string dir = s_Dir.string();
    // Replaces every '@' in turn; the folder path is assumed to contain none itself.
    auto expand = [&](std::string text)
    {
        for (std::size_t at; (at = text.find('@')) != std::string::npos;)
        {
            text.replace(at, 1, dir);
        }
        return text;
    };
    for (const tCase& badCase : cases)
    {
        SCOPED_TRACE(badCase.File);
        // As the picture and as the label image: both go through one reader.
        for (const bool asLabels : {false, true})
        {
            const std::string file = (s_Dir / badCase.File).string();
            const std::vector<std::string> args =
                asLabels
                    ? std::vector<std::string>{(s_Dir / "scene.png").string(), "--labels", file}
                    : std::vector<std::string>{file, "--teach", "0,0,1,1"};
            std::vector<std::string> all = args;
            all.insert(all.end(), {"--out", (s_Dir / "out").string()});
            const tRun run = RunColorClass(all, s_Dir);
            // Exit code 1 with a prefixed message on exactly one line of stderr.
            EXPECT_EQ(run.ExitCode, 1) << run.Err;
            EXPECT_EQ(run.Err.rfind("colorclass: error: ", 0), 0u) << run.Err;
            EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << run.Err;
            EXPECT_NE(run.Err.find(expand(badCase.Message)), std::string::npos) << run.Err;
            const std::string message = expand(badCase.Message);
            if (message.find(" pixels; ") != std::string::npos)
            {
                EXPECT_NE(run.Err.find(kLimits), std::string::npos) << run.Err;
            }
        }
    }
    // Sound files of each format pass the same way, so the errors above come
    // from the damage.
    for (const char* file : {"scene.png", "scene.jpg", "scene.tif", "deflate.tif"})
    {
        SCOPED_TRACE(file);
        EXPECT_NO_THROW(colorclass::ReadPicture((s_Dir / file).string()));
    }
}

// Streams that tell no size: the signature is checked first, and what
// follows a good one is read up to the limit only.
TEST_F(DamagedPictures, DevicesAndPipesAreReadWithinTheLimit)
{
    const fs::path dir = WorkDir();
    const std::string exe = Quote(COLORCLASS_EXE);
    const std::string out = " --teach 0,0,1,1:x --out " + Quote((dir / "out").string());
    // Each case reads a FIFO of its own, opened for its writer before
    // colorclass starts (read-write, which does not wait on Linux): colorclass
    // always finds a writer, however late the writer's shell gets to run on a
    // loaded machine. As the writer's end also reads, it never gets SIGPIPE:
    // it is stopped once colorclass is done.
    int fifos = 0;
    // Builds one shell command. fd 3 holds the FIFO read-write, the producer writes into it in the
    // background under a 120-second timeout, and the shell closes its own fd 3. Then colorclass
    // reads the FIFO by path, and its exit status is kept while the writer is killed.
    const auto fed = [&](const std::string& producer)
    {
        const fs::path path = dir / ("fifo" + std::to_string(fifos++));
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        return "exec 3<>" + Quote(path.string()) + " ; timeout 120 sh -c " + Quote(producer) +
               " >&3 2>/dev/null & writer=$! ; exec 3>&- ; " + exe + " " + Quote(path.string()) +
               out + " ; status=$? ; kill $writer 2>/dev/null ; exit $status";
    };
    struct tCase
    {
        const char* What;
        std::string Command;
        int ExitCode;
        std::string Message;  // "" for success
    };
    // /dev/zero and zeros through a FIFO fail at the signature check. A PNG signature followed by
    // endless zeros is read until the size limit stops it. A whole PNG succeeds.
    const std::vector<tCase> cases = {
        {"/dev/zero", exe + " /dev/zero" + out, 1,
         "'/dev/zero' is not a PNG file, nor a JPEG or TIFF file"},
        {"FIFO of zeros", fed("cat /dev/zero"), 1, "is not a PNG file, nor a JPEG or TIFF file"},
        {"FIFO: a PNG signature, then no end",
         fed("{ printf '\\211PNG\\r\\n\\032\\n'; cat /dev/zero; }"), 1,
         "is larger than 1024 MiB; picture files are read up to that size"},
        {"FIFO: a whole PNG", fed("cat " + Quote((s_Dir / "scene.png").string())), 0, ""},
    };
    for (const tCase& streamCase : cases)
    {
        SCOPED_TRACE(streamCase.What);
        const tRun run = RunShell(streamCase.Command, dir);
        EXPECT_EQ(run.ExitCode, streamCase.ExitCode) << run.Err;
        if (streamCase.Message.empty())
        {
            EXPECT_EQ(run.Err, "");
            // The whole-PNG case is the third call to fed, so its FIFO is fifo2; reordering the
            // cases changes that name. 640x400 is the scene's size.
            EXPECT_NE(run.Out.find("Input: '" + (dir / "fifo2").string() + "', 640x400 pixels"),
                      std::string::npos)
                << run.Out;
        }
        else
        {
            EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << run.Err;
            EXPECT_NE(run.Err.find(streamCase.Message), std::string::npos) << run.Err;
        }
    }
}

}  // namespace
