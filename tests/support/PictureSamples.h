// Small picture files of every layout the picture readers take, encoded in
// memory by libpng, libjpeg and libtiff: for the readers' tests and as the
// picture fuzzer's seeds. The pixels come from a seeded generator.
#ifndef ZIVIR_TESTS_PICTURESAMPLES_H
#define ZIVIR_TESTS_PICTURESAMPLES_H

#include <cstdint>
#include <string>
#include <vector>

namespace ZivirTest
{

using tBytes = std::vector<std::uint8_t>;

// One PNG chunk: length, type, body and CRC.
tBytes PngChunk(const std::string& type, const tBytes& body);

// The 8-byte PNG signature followed by an IHDR chunk.
tBytes PngHeader(std::uint32_t width, std::uint32_t height, int bitDepth, int colorType,
                 bool interlaced = false);

struct tPngSample
{
    std::uint32_t Width = 8;
    std::uint32_t Height = 8;
    int ColorType = 2;  // PNG's colour type: 0 gray, 2 RGB, 3 palette, 4 gray+alpha, 6 RGBA
    int BitDepth = 8;
    bool Interlaced = false;
    bool Transparency = false;  // a tRNS chunk (palette, gray and RGB)
};
tBytes EncodePng(const tPngSample& sample, std::uint32_t seed);

struct tJpegSample
{
    std::uint32_t Width = 16;
    std::uint32_t Height = 16;
    int Components = 3;  // 1 gray, 3 YCbCr
    bool Progressive = false;
    // Progressive with every coefficient of every component in its own
    // scans, refined twice: 1 + 567 scans for a colour picture.
    bool EveryScan = false;
    bool Subsampled = true;  // 4:2:0 chroma
    // Every sample 128 instead of random: each scan codes all its blocks in
    // a few bytes.
    bool Uniform = false;
};
tBytes EncodeJpeg(const tJpegSample& sample, std::uint32_t seed);

struct tTiffSample
{
    std::uint32_t Width = 8;
    std::uint32_t Height = 8;
    int Samples = 3;  // 1 gray, 2 gray+alpha, 3 RGB, 4 RGBA (unassociated)
    int Bits = 8;
    bool Palette = false;  // an 8-bit palette picture (Samples 1)
    bool Tiled = false;    // 16 x 16 tiles, else strips of 3 rows
    bool Planar = false;   // one plane per sample
    int Compression = 1;   // libtiff's COMPRESSION_* value
};
tBytes EncodeTiff(const tTiffSample& sample, std::uint32_t seed);

// One file of every layout above, small: the picture fuzzer's seeds. Each
// decodes to Width x Height pixels.
struct tPictureSeed
{
    std::string Name;  // a file name, its extension the format's
    tBytes Bytes;
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
};
std::vector<tPictureSeed> PictureSeeds();

}  // namespace ZivirTest

#endif
