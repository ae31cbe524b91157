// The TIFF block reader: every rectangle reads (and visits) the pixels the
// whole-picture decoder gives, in tiles and strips, stored and compressed,
// edges included; layouts it does not take and damaged tiles end in
// one-line errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "PictureIo.h"
#include "PictureSamples.h"

namespace
{

using Zivir::Picture::CPictureError;
using Zivir::Picture::CTiffBlockReader;
using ZivirTest::tBytes;
using ZivirTest::tTiffSample;

// A file of the test's own, removed when it ends.
class CTempFile
{
public:
    // The name joins the process id with a per-process counter, so two files made in one run get
    // different paths, and neither collides with the files of another test process running at the
    // same time.
    explicit CTempFile(const tBytes& bytes)
        : m_Path(std::filesystem::temp_directory_path() /
                 ("zivir-blocks-" + std::to_string(::getpid()) + "-" + std::to_string(s_Next++) +
                  ".tif"))
    {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // it, so the whole file is on disk before any reader opens the path.
        std::ofstream(m_Path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    ~CTempFile() { std::filesystem::remove(m_Path); }
    // Copying is deleted so that exactly one object removes the file.
    CTempFile(const CTempFile&) = delete;
    CTempFile& operator=(const CTempFile&) = delete;
    std::string Path() const { return m_Path.string(); }

private:
    static inline int s_Next = 0;
    std::filesystem::path m_Path;
};

// Reads four bytes at `at` in the host's byte order, which matches the little-endian TIFF files
// here only on a little-endian machine.
std::uint32_t Get32(const tBytes& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// Sets the file offset of tile or strip `index` in a little-endian classic
// TIFF (as libtiff writes it here) to `offset`.
void SetTileOffset(tBytes& file, std::uint32_t index, std::uint32_t offset)
{
    // In a classic TIFF header, bytes 4..7 hold the offset of the first IFD.
    const std::uint32_t ifd = Get32(file, 4);
    // An IFD begins with a two-byte entry count, which is put together here low byte first.
    const std::uint16_t entries = static_cast<std::uint16_t>(file[ifd] | file[ifd + 1] << 8);
    for (std::uint32_t i = 0; i < entries; ++i)
    {
        // Entries follow the count at 12 bytes each: tag (2 bytes), type (2), value count (4),
        // then the value itself or the offset of the values (4).
        const std::size_t entry = ifd + 2 + 12 * i;
        const int tag = file[entry] | file[entry + 1] << 8;
        if (tag == TIFFTAG_TILEOFFSETS || tag == TIFFTAG_STRIPOFFSETS)
        {
            // Type 4 is LONG. On failure, ASSERT returns from this void function without writing
            // anything.
            ASSERT_EQ(file[entry + 2], 4) << "offsets stored as LONG";
            const std::uint32_t count = Get32(file, entry + 4);
            ASSERT_LT(index, count);
            // A single LONG fits in the entry's own value field. Otherwise that field holds the
            // offset of an array of LONGs, and `index` picks a slot in it: an array at 2000 and
            // index 4 give byte 2016.
            const std::size_t at = count == 1 ? entry + 8 : Get32(file, entry + 8) + 4 * index;
            std::memcpy(file.data() + at, &offset, 4);
            return;
        }
    }
    // Reached only when the IFD has neither a tile nor a strip offsets tag.
    FAIL() << "no tile or strip offsets";
}

struct tRectangle
{
    // Top row, left column and size, all in picture pixels.
    std::uint32_t Top, Left, Rows, Columns;
};

// The rectangle put together from the parts Visit hands out, each checked
// to lie within one tile of the file.
std::vector<std::uint8_t> Visited(CTiffBlockReader& reader, const tRectangle& at)
{
    const auto& layout = reader.Layout();
    // The filler byte stays wherever no part writes. Any gap then differs from Read's output, or
    // from the decoded picture.
    std::vector<std::uint8_t> out(std::size_t{at.Rows} * at.Columns * layout.Samples, 0xA5);
    reader.Visit(
        at.Top, at.Left, at.Rows, at.Columns,
        [&](const CTiffBlockReader::tTilePixels& part)
        {
            // The part's Top and Left are relative to the rectangle, so adding the rectangle's
            // origin gives picture coordinates.
            const std::uint32_t y = at.Top + part.Top, x = at.Left + part.Left;
            // The part's first and last rows must fall in the same tile row. With TileHeight 16, a
            // part at y 14 of 3 rows spans 14/16 = 0 and 16/16 = 1, and fails.
            EXPECT_EQ(y / layout.TileHeight, (y + part.Rows - 1) / layout.TileHeight);
            EXPECT_EQ(x / layout.TileWidth, (x + part.Columns - 1) / layout.TileWidth);
            // Each part must also stay inside the requested rectangle.
            EXPECT_LE(part.Top + part.Rows, at.Rows);
            EXPECT_LE(part.Left + part.Columns, at.Columns);
            for (std::uint32_t row = 0; row < part.Rows; ++row)
            {
                // Source rows are Stride bytes apart, not Columns times Samples, so each row is
                // copied on its own.
                std::memcpy(
                    &out[((part.Top + row) * std::size_t{at.Columns} + part.Left) * layout.Samples],
                    part.Pixels + row * part.Stride, std::size_t{part.Columns} * layout.Samples);
            }
        });
    return out;
}

// Checks every pixel of a rectangle, read and visited by the block reader,
// against the picture decoded whole.
void ExpectSamePixels(CTiffBlockReader& reader, const Zivir::Picture::tRgbaImage& whole,
                      const tRectangle& at)
{
    // Only the first Samples bytes of each decoded pixel are compared, so 3-sample files are
    // checked against the colour bytes alone.
    const std::uint32_t samples = reader.Layout().Samples;
    std::vector<std::uint8_t> out(std::size_t{at.Rows} * at.Columns * samples, 0xA5);
    reader.Read(at.Top, at.Left, at.Rows, at.Columns, out);
    // Visit must agree with Read byte for byte. If a part is missing, the filler in Visited's copy
    // differs from the pixels Read produced.
    EXPECT_EQ(Visited(reader, at), out);
    for (std::uint32_t row = 0; row < at.Rows; ++row)
    {
        for (std::uint32_t column = 0; column < at.Columns; ++column)
        {
            const std::uint8_t* expected = whole.At(static_cast<std::int32_t>(at.Left + column),
                                                    static_cast<std::int32_t>(at.Top + row));
            const std::uint8_t* got = &out[(std::size_t{row} * at.Columns + column) * samples];
            // ASSERT leaves this function at the first differing pixel, so one bad rectangle gives
            // one message. The caller's loop still goes on to the next rectangle.
            ASSERT_EQ(std::memcmp(expected, got, samples), 0)
                << "rectangle at (" << at.Top << ", " << at.Left << ") of " << at.Rows << " x "
                << at.Columns << ", pixel (" << row << ", " << column << ")";
        }
    }
}

TEST(TiffBlocks, EveryRectangleReadsThePixelsOfTheWholePicture)
{
    struct tCase
    {
        bool Tiled;
        int Samples;
        int Compression;
    };
    // 37 x 29: edge tiles (16 x 16) and the last strip (3 rows) overhang.
    for (const tCase kind :
         {tCase{true, 3, COMPRESSION_NONE}, tCase{true, 4, COMPRESSION_NONE},
          tCase{false, 3, COMPRESSION_NONE}, tCase{false, 4, COMPRESSION_NONE},
          tCase{true, 3, COMPRESSION_ADOBE_DEFLATE}, tCase{false, 4, COMPRESSION_LZW}})
    {
        // Labels every failure inside this loop with the layout being checked.
        SCOPED_TRACE(testing::Message() << "tiled " << kind.Tiled << ", samples " << kind.Samples
                                        << ", compression " << kind.Compression);
        tTiffSample sample;
        sample.Width = 37;
        sample.Height = 29;
        sample.Samples = kind.Samples;
        sample.Tiled = kind.Tiled;
        sample.Compression = kind.Compression;
        const tBytes bytes = ZivirTest::EncodeTiff(sample, 7);
        const CTempFile file(bytes);
        // The same bytes decoded whole give the reference pixels, while the block reader opens the
        // file by its path.
        const auto whole = Zivir::Picture::DecodeTiff(bytes, "sample");
        CTiffBlockReader reader(file.Path());
        EXPECT_EQ(reader.Layout().Width, 37u);
        EXPECT_EQ(reader.Layout().Height, 29u);
        EXPECT_EQ(reader.Layout().Tiled, kind.Tiled);
        EXPECT_EQ(reader.Layout().Compressed, kind.Compression != COMPRESSION_NONE);
        // Rectangles: the whole picture, exactly the first tile, the bottom-right overhang (rows
        // 16..28, columns 32..36), an interior span over several tiles, the last pixel, full-width
        // rows, and a 3 x 2 block across the tile boundary at column 16.
        for (const tRectangle at :
             {tRectangle{0, 0, 29, 37}, tRectangle{0, 0, 16, 16}, tRectangle{16, 32, 13, 5},
              tRectangle{5, 7, 20, 25}, tRectangle{28, 36, 1, 1}, tRectangle{2, 0, 4, 37},
              tRectangle{17, 15, 3, 2}})
        {
            ExpectSamePixels(reader, whole, at);
        }
    }
}

TEST(TiffBlocks, WideStripsReadNarrowRectanglesRowByRow)
{
    // Rows of 18,000 bytes: a narrow rectangle skips most of each row, a
    // wider one reads the rest of a row along with it.
    tTiffSample sample;
    // At 3 samples a pixel, 6000 columns give the 18,000-byte rows.
    sample.Width = 6000;
    sample.Height = 7;
    const tBytes bytes = ZivirTest::EncodeTiff(sample, 13);
    const CTempFile file(bytes);
    const auto whole = Zivir::Picture::DecodeTiff(bytes, "sample");
    CTiffBlockReader reader(file.Path());
    // The last ten columns of five rows; the whole picture; a middle span; and a single column at
    // every row.
    for (const tRectangle at : {tRectangle{1, 5990, 5, 10}, tRectangle{0, 0, 7, 6000},
                                tRectangle{2, 100, 3, 3000}, tRectangle{0, 2999, 7, 1}})
    {
        ExpectSamePixels(reader, whole, at);
    }
}

TEST(TiffBlocks, ThreadsReadAtOnce)
{
    // Both uncompressed and deflate tiles are read from several threads.
    for (const int compression : {COMPRESSION_NONE, COMPRESSION_ADOBE_DEFLATE})
    {
        tTiffSample sample;
        sample.Width = 160;
        sample.Height = 96;
        sample.Tiled = true;
        sample.Compression = compression;
        const tBytes bytes = ZivirTest::EncodeTiff(sample, 11);
        const CTempFile file(bytes);
        const auto whole = Zivir::Picture::DecodeTiff(bytes, "sample");
        CTiffBlockReader reader(file.Path());
        std::vector<std::thread> threads;
        // All four threads share one reader and one decoded reference picture.
        for (std::uint32_t t = 0; t < 4; ++t)
        {
            threads.emplace_back(
                [&, t]
                {
                    for (std::uint32_t round = 0; round < 20; ++round)
                    {
                        // The top (t*24 + round) % 72 stays within 0..71, so 24 rows end by row 95
                        // of 96. The left 8t is at most 24, so 100 columns end by column 123 of
                        // 160. For example, t 3 and round 19 give top 19 and left 24.
                        ExpectSamePixels(reader, whole, {(t * 24 + round) % 72, 8 * t, 24, 100});
                    }
                });
        }
        // The threads are joined before the reader, file and picture go out of scope.
        for (std::thread& thread : threads)
        {
            thread.join();
        }
    }
}

// The message of the error `read` throws; "" when it throws none.
template <typename tRead>
std::string ErrorOf(tRead&& read)
{
    // Only CPictureError is caught. Any other exception escapes and fails the test.
    try
    {
        read();
    }
    catch (const CPictureError& error)
    {
        return error.what();
    }
    // An empty message also means the call succeeded, as the empty-rectangle check at the end of
    // the refusal test relies on.
    return "";
}

TEST(TiffBlocks, LayoutsItDoesNotTakeAreRefusedByName)
{
    struct tCase
    {
        tTiffSample Sample;
        const char* Says;
    };
    // Each sample keeps the defaults apart from the one setting it refuses.
    tTiffSample planar;
    planar.Planar = true;
    tTiffSample gray;
    gray.Samples = 1;
    tTiffSample wide;
    wide.Bits = 16;
    for (const tCase& refused :
         {tCase{planar, "separate planes"}, tCase{gray, "photometric 1 with 1 samples"},
          tCase{wide, "16-bit samples"}})
    {
        const CTempFile file(ZivirTest::EncodeTiff(refused.Sample, 3));
        // The refusal must come from the constructor itself, before any read.
        const std::string message = ErrorOf([&] { CTiffBlockReader reader(file.Path()); });
        // The message must name the reason and also say that reading "by blocks" is what is
        // refused.
        EXPECT_NE(message.find(refused.Says), std::string::npos) << message;
        EXPECT_NE(message.find("by blocks"), std::string::npos) << message;
    }
    // Ten bytes of text with no TIFF header.
    const CTempFile text(tBytes{'n', 'o', 't', ' ', 'a', ' ', 'T', 'I', 'F', 'F'});
    EXPECT_NE(ErrorOf([&] { CTiffBlockReader reader(text.Path()); }).find("cannot read '"),
              std::string::npos);
    EXPECT_NE(ErrorOf([&] { CTiffBlockReader reader("/nonexistent/zivir.tif"); })
                  .find("cannot open '/nonexistent/zivir.tif'"),
              std::string::npos);
    // /dev/null opens, but it is a device, so the reader refuses it as not a regular file.
    EXPECT_NE(ErrorOf([&] { CTiffBlockReader reader("/dev/null"); }).find("not a regular file"),
              std::string::npos);
}

TEST(TiffBlocks, DamagedTilesEndInOneLineNamingTheTile)
{
    tTiffSample sample;
    sample.Width = 40;
    sample.Height = 40;
    sample.Tiled = true;
    const tBytes good = ZivirTest::EncodeTiff(sample, 5);
    // 4800 bytes, enough for a whole-picture read of 40 x 40 pixels at 3 samples each.
    std::vector<std::uint8_t> pixels(40 * 40 * 3);
    struct tCase
    {
        const char* Name;
        tBytes File;
        const char* Says;
    };
    tBytes beyond = good;
    SetTileOffset(beyond, 4, 0xFFFFFF00u);  // tile 4: rows 16..31, columns 16..31
    tBytes overlapping = good;
    // The offset lies 100 bytes before the end, so the tile's data starts inside the file but runs
    // past its end.
    SetTileOffset(overlapping, 4, static_cast<std::uint32_t>(good.size() - 100));
    tTiffSample packed = sample;
    packed.Compression = COMPRESSION_ADOBE_DEFLATE;
    tBytes garbled = ZivirTest::EncodeTiff(packed, 5);
    for (std::size_t i = 8; i < 400; ++i)
    {
        garbled[i] = 0xFF;  // the first tiles' deflate streams
    }
    // Each message must contain its expected text and the file's path, and it must fit on one
    // line.
    for (const tCase& damaged :
         {tCase{"offset beyond the end", beyond, "tile 4 (rows 16..31, columns 16..31)"},
          tCase{"tile running past the end", overlapping, "beyond the file's end"},
          tCase{"deflate stream garbled", garbled, "cannot decode tile 0 (rows 0..15"}})
    {
        SCOPED_TRACE(damaged.Name);
        const CTempFile file(damaged.File);
        // The constructor accepts each damaged file; the damage shows only when tiles are read.
        CTiffBlockReader reader(file.Path());
        const std::string message = ErrorOf([&] { reader.Read(0, 0, 40, 40, pixels); });
        EXPECT_NE(message.find(damaged.Says), std::string::npos) << message;
        EXPECT_NE(message.find(file.Path()), std::string::npos) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
    // A file cut short after it was opened, read and visited: tile 1 runs
    // past byte 1000.
    const CTempFile file(good);
    CTiffBlockReader reader(file.Path());
    // The reader was opened on the full file, so this truncation happens after it has read the
    // layout.
    std::filesystem::resize_file(file.Path(), 1000);
    // Read and Visit must both report tile 1 and the file's new size.
    for (const bool visit : {false, true})
    {
        const std::string message = ErrorOf(
            [&] {
                // The void cast gives both branches of ?: the same type, since Read's result is
                // discarded anyway.
                visit ? (void)Visited(reader, {0, 0, 40, 40}) : reader.Read(0, 0, 40, 40, pixels);
            });
        EXPECT_NE(message.find("tile 1 (rows 0..15, columns 16..31)"), std::string::npos)
            << message;
        EXPECT_NE(message.find("the file ends at byte 1000"), std::string::npos) << message;
    }
}

// A file cut short in the middle of a visit: the next tile fails naming
// itself and where the file now ends (not where the read stopped).
TEST(TiffBlocks, AFileCutShortWhileVisitedFailsAtTheNextTile)
{
    tTiffSample sample;
    sample.Width = 256;
    sample.Height = 128;
    sample.Tiled = true;  // tiles of 16 x 16: 768 bytes each, 128 of them
    const CTempFile file(ZivirTest::EncodeTiff(sample, 3));
    CTiffBlockReader reader(file.Path());
    int parts = 0;
    const std::string message = ErrorOf(
        [&]
        {
            // Rows 64..127 across all 16 tile columns start at tile row 4, so the first part is
            // tile 64, followed by tile 65.
            reader.Visit(64, 0, 64, 256,
                         [&](const CTiffBlockReader::tTilePixels&)
                         {
                             if (++parts == 1)
                             {
                                 // The file is truncated after the first part is delivered, before
                                 // the reader reaches the next tile.
                                 std::filesystem::resize_file(file.Path(), 4096);
                             }
                         });
        });
    // No part is delivered after the truncation.
    EXPECT_EQ(parts, 1);
    EXPECT_NE(message.find("tile 65 (rows 64..79, columns 16..31)"), std::string::npos) << message;
    EXPECT_NE(message.find("the file ends at byte 4096"), std::string::npos) << message;
}

TEST(TiffBlocks, RectanglesOutsideThePictureOrTheBufferAreRefused)
{
    tTiffSample sample;
    sample.Width = 20;
    sample.Height = 10;
    const CTempFile file(ZivirTest::EncodeTiff(sample, 9));
    CTiffBlockReader reader(file.Path());
    std::vector<std::uint8_t> buffer(20 * 10 * 3);
    EXPECT_NE(ErrorOf(
                  [&] {
                      // Rows 5..10 overhang the 10-row picture by one row, while the 360-byte
                      // buffer is large enough, so only the rectangle can be the reason for the
                      // refusal.
                      reader.Read(5, 0, 6, 20, {buffer.data(), 6 * 20 * 3});
                  })
                  .find("the picture is 20 x 10"),
              std::string::npos);
    EXPECT_NE(ErrorOf(
                  [&] {
                      // In 32-bit arithmetic 0xFFFFFFF0 + 0x20 wraps to 0x10, which looks inside
                      // the width of 20, yet the rectangle must still be refused as outside the
                      // picture.
                      reader.Read(0, 0xFFFFFFF0u, 1, 0x20, {buffer.data(), 0});
                  })
                  .find("the picture is 20 x 10"),
              std::string::npos);
    EXPECT_NE(ErrorOf(
                  [&] {
                      // The whole picture needs 20 * 10 * 3 = 600 bytes, but the buffer offers 10.
                      reader.Read(0, 0, 10, 20, {buffer.data(), 10});
                  })
                  .find("a buffer"),
              std::string::npos);
    // An empty rectangle at the far corner, with an empty buffer, raises no error.
    EXPECT_EQ(ErrorOf([&] { reader.Read(10, 20, 0, 0, {}); }), "");
}

}  // namespace
