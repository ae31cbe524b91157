/*
 * Builds small picture files in memory for the picture readers' tests and the fuzzer's seeds. PNG
 * goes through libpng with a write callback that appends to a byte vector. JPEG goes through
 * libjpeg's memory destination. TIFF goes through libtiff into a temporary file that is read back
 * and removed. All pixel and palette bytes come from a Mersenne Twister seeded per call, so equal
 * seeds give equal files. PngChunk and PngHeader build raw chunks by hand with zlib's CRC, and
 * PictureSeeds walks fixed lists of layouts, giving each file its own seed.
 */
#include "PictureSamples.h"

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace ZivirTest
{

namespace
{

// Each byte is the top 8 bits of one 32-bit mt19937 output; the engine's sequence is fixed by the
// standard, so a count and seed always give the same bytes.
tBytes RandomBytes(std::size_t count, std::uint32_t seed)
{
    std::mt19937 random(seed);
    tBytes bytes(count);
    for (std::uint8_t& byte : bytes)
    {
        byte = static_cast<std::uint8_t>(random() >> 24);
    }
    return bytes;
}

// Most significant byte first, as PNG's lengths, sizes and CRCs are stored; 13 becomes 00 00 00
// 0D.
void PutBigEndian32(tBytes& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// libpng's write callback: the I/O pointer is the tBytes given to png_set_write_fn, so every write
// libpng makes lands at the end of that vector.
void AppendPng(png_structp png, png_bytep data, png_size_t size)
{
    auto* out = static_cast<tBytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

// Nothing to flush, since the output stays in memory.
void FlushPng(png_structp) {}

}  // namespace

tBytes PngChunk(const std::string& type, const tBytes& body)
{
    tBytes chunk;
    PutBigEndian32(chunk, static_cast<std::uint32_t>(body.size()));
    chunk.insert(chunk.end(), type.begin(), type.end());
    chunk.insert(chunk.end(), body.begin(), body.end());
    // The CRC covers the type and body but not the 4-byte length, hence the skip of the first 4
    // bytes.
    const uLong crc = crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4));
    PutBigEndian32(chunk, static_cast<std::uint32_t>(crc));
    return chunk;
}

tBytes PngHeader(std::uint32_t width, std::uint32_t height, int bitDepth, int colorType,
                 bool interlaced)
{
    tBytes header = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    tBytes body;
    PutBigEndian32(body, width);
    PutBigEndian32(body, height);
    // The rest of the 13-byte IHDR body: bit depth, colour type, compression 0, filter 0, then the
    // interlace byte (1 for Adam7).
    body.insert(body.end(),
                {static_cast<std::uint8_t>(bitDepth), static_cast<std::uint8_t>(colorType), 0, 0,
                 static_cast<std::uint8_t>(interlaced ? 1 : 0)});
    const tBytes ihdr = PngChunk("IHDR", body);
    header.insert(header.end(), ihdr.begin(), ihdr.end());
    return header;
}

tBytes EncodePng(const tPngSample& sample, std::uint32_t seed)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    tBytes out;
    // libpng long-jumps back here on any error; the structs are freed before the exception leaves.
    if (setjmp(png_jmpbuf(png)) != 0)
    {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("EncodePng: libpng failed");
    }
    png_set_write_fn(png, &out, AppendPng, FlushPng);
    png_set_IHDR(png, info, sample.Width, sample.Height, sample.BitDepth, sample.ColorType,
                 sample.Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Samples per pixel by colour type: RGB 3, gray+alpha 2, RGBA 4, gray and palette 1.
    const int channels = sample.ColorType == 2   ? 3
                         : sample.ColorType == 4 ? 2
                         : sample.ColorType == 6 ? 4
                                                 : 1;
    // Seeded with seed + 1 so the palette bytes differ from the pixel bytes. Four bytes per entry:
    // red, green, blue, then that entry's alpha.
    const tBytes colors = RandomBytes(256 * 4, seed + 1);
    png_color palette[256];
    png_byte alphas[256];
    png_color_16 key = {};
    for (int i = 0; i < 256; ++i)
    {
        palette[i] = {colors[i * 4], colors[i * 4 + 1], colors[i * 4 + 2]};
        alphas[i] = colors[i * 4 + 3];
    }
    if (sample.ColorType == 3)
    {
        // The palette gets 2^BitDepth entries, e.g. 16 for 4 bits, so every index a random pixel
        // can hold has a colour.
        png_set_PLTE(png, info, palette, 1 << sample.BitDepth);
    }
    if (sample.Transparency)
    {
        // The key is the largest sample of the depth, e.g. 255 at 8 bits, 65535 at 16. Palette
        // pictures get one alpha per entry; gray and RGB get no alphas and use the key.
        key.gray = key.red = key.green = key.blue =
            static_cast<png_uint_16>((1u << sample.BitDepth) - 1);
        png_set_tRNS(png, info, alphas, sample.ColorType == 3 ? 1 << sample.BitDepth : 0, &key);
    }
    // Bits are rounded up to whole bytes; 13 pixels of 2-bit gray are 26 bits, so 4 bytes, and 13
    // pixels of 16-bit RGB are 624 bits, so 78 bytes.
    const std::size_t rowBytes =
        (static_cast<std::size_t>(sample.Width) * channels * sample.BitDepth + 7) / 8;
    tBytes pixels = RandomBytes(rowBytes * sample.Height, seed);
    std::vector<png_bytep> rows(sample.Height);
    for (std::uint32_t y = 0; y < sample.Height; ++y)
    {
        rows[y] = pixels.data() + y * rowBytes;
    }
    png_set_rows(png, info, rows.data());
    // The rows are written as given; with Adam7 libpng splits the full rows into the passes
    // itself.
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

tBytes EncodeJpeg(const tJpegSample& sample, std::uint32_t seed)
{
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);  // exits on error: inputs here are ours
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the output buffer and sets buffer and size when compression finishes; it
    // is released with std::free below.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = sample.Width;
    info.image_height = sample.Height;
    info.input_components = sample.Components;
    // The input colour space has to be set before jpeg_set_defaults, which picks the file's colour
    // space from it (YCbCr for RGB input).
    info.in_color_space = sample.Components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    if (sample.Components == 3 && !sample.Subsampled)
    {
        // The defaults give luma 2x2 and chroma 1x1 sampling, which is 4:2:0; luma at 1x1 makes
        // all three components full size, 4:4:4.
        info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 1;
    }
    // scan_info points into this vector, so it has to outlive jpeg_finish_compress.
    std::vector<jpeg_scan_info> scans;
    if (sample.EveryScan)
    {
        // First scan: the DC coefficients of all components together, at full precision.
        jpeg_scan_info dc = {};
        dc.comps_in_scan = sample.Components;
        for (int c = 0; c < sample.Components; ++c)
        {
            dc.component_index[c] = c;
        }
        scans.push_back(dc);
        for (int c = 0; c < sample.Components; ++c)
        {
            for (int k = 1; k < 64; ++k)
            {
                for (int refine = 0; refine < 3; ++refine)
                {
                    jpeg_scan_info scan = {};
                    scan.comps_in_scan = 1;
                    scan.component_index[0] = c;
                    scan.Ss = scan.Se = k;
                    // Three scans per component and AC coefficient: refine 0 gives Ah 0, Al 2;
                    // refine 1 gives Ah 2, Al 1; refine 2 gives Ah 1, Al 0. For three components
                    // that is 3 x 63 x 3 = 567 scans after the DC scan.
                    scan.Ah = refine == 0 ? 0 : 3 - refine;
                    scan.Al = 2 - refine;
                    scans.push_back(scan);
                }
            }
        }
        info.scan_info = scans.data();
        info.num_scans = static_cast<int>(scans.size());
    }
    else if (sample.Progressive)
    {
        // The library's standard progressive script.
        jpeg_simple_progression(&info);
    }
    jpeg_start_compress(&info, TRUE);
    const std::size_t rowBytes = static_cast<std::size_t>(sample.Width) * sample.Components;
    tBytes pixels = sample.Uniform ? tBytes(rowBytes * sample.Height, 128)
                                   : RandomBytes(rowBytes * sample.Height, seed);
    // One row per call; next_scanline advances with each row written.
    while (info.next_scanline < info.image_height)
    {
        JSAMPROW row = pixels.data() + info.next_scanline * rowBytes;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    tBytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

tBytes EncodeTiff(const tTiffSample& sample, std::uint32_t seed)
{
    char path[] = "/tmp/zivir-sample-XXXXXX";
    // mkstemp creates the file and fills in the X's; the descriptor is closed because libtiff
    // opens the file again by path.
    const int fd = ::mkstemp(path);
    if (fd < 0)
    {
        throw std::runtime_error("EncodeTiff: no temporary file");
    }
    ::close(fd);
    TIFF* tiff = TIFFOpen(path, "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, sample.Width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, sample.Height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, sample.Bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, sample.Samples);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, sample.Compression);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG,
                 sample.Planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    // A palette wins; otherwise 3 or more samples are RGB and fewer are gray with black at zero.
    const bool color = sample.Samples >= 3;
    TIFFSetField(
        tiff, TIFFTAG_PHOTOMETRIC,
        sample.Palette ? PHOTOMETRIC_PALETTE : (color ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK));
    // With 2 or 4 samples the last one is marked as unassociated alpha.
    if (sample.Samples == 2 || sample.Samples == 4)
    {
        const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    std::vector<std::uint16_t> map(3 * 256);
    if (sample.Palette)
    {
        const tBytes colors = RandomBytes(map.size(), seed + 1);
        for (std::size_t i = 0; i < map.size(); ++i)
        {
            // Times 257 widens 8 bits to libtiff's 16-bit colour map: 255 becomes 65535 and 1
            // becomes 257. The three 256-entry runs are red, green and blue.
            map[i] = static_cast<std::uint16_t>(colors[i] * 257);
        }
        TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data() + 256, map.data() + 512);
    }
    // Strips span the full width with 3 rows each, so 13 rows give 5 strips. 16 x 16 tiles over 17
    // x 13 give 2 tiles per plane.
    const std::uint32_t blockWidth = sample.Tiled ? 16 : sample.Width;
    const std::uint32_t blockHeight = sample.Tiled ? 16 : 3;
    if (sample.Tiled)
    {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, blockWidth);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, blockHeight);
    }
    else
    {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, blockHeight);
    }
    // Asked only after every layout tag is set, since libtiff derives the sizes and counts from
    // them; separate planes multiply the count by the samples.
    const std::size_t blockBytes =
        static_cast<std::size_t>(sample.Tiled ? TIFFTileSize(tiff) : TIFFStripSize(tiff));
    const std::uint32_t blocks = sample.Tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    for (std::uint32_t i = 0; i < blocks; ++i)
    {
        // seed + i gives each block its own bytes.
        tBytes block = RandomBytes(blockBytes, seed + i);
        if (sample.Tiled)
        {
            TIFFWriteEncodedTile(tiff, i, block.data(), static_cast<tmsize_t>(block.size()));
        }
        else
        {
            TIFFWriteEncodedStrip(tiff, i, block.data(), static_cast<tmsize_t>(block.size()));
        }
    }
    TIFFClose(tiff);
    // Reads back the whole finished file, then removes it.
    std::ifstream file(path, std::ios::binary);
    tBytes out((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ::unlink(path);
    return out;
}

std::vector<tPictureSeed> PictureSeeds()
{
    std::vector<tPictureSeed> seeds;
    // One counter runs across all three formats, so every file gets its own seed and the list is
    // the same on every run.
    std::uint32_t seed = 1;
    const auto add = [&](const std::string& name, const tBytes& bytes, std::uint32_t width,
                         std::uint32_t height) {
        seeds.push_back({name, bytes, width, height});
    };

    struct tPngKind
    {
        int ColorType;
        int BitDepth;
        bool Interlaced;
        bool Transparency;
    };
    for (const tPngKind kind : {tPngKind{0, 1, false, false},
                                {0, 2, true, false},
                                {0, 4, false, false},
                                {0, 8, false, true},
                                {0, 16, false, false},
                                {2, 8, false, true},
                                {2, 8, true, false},
                                {2, 16, false, false},
                                {3, 1, false, false},
                                {3, 2, false, true},
                                {3, 4, true, true},
                                {3, 8, false, true},
                                {4, 8, false, false},
                                {4, 16, true, false},
                                {6, 8, true, false},
                                {6, 16, false, false}})
    {
        tPngSample sample;
        // 13 x 9 pixels: odd sizes, so low bit depths leave a partly used last byte in each row.
        sample.Width = 13;
        sample.Height = 9;
        sample.ColorType = kind.ColorType;
        sample.BitDepth = kind.BitDepth;
        sample.Interlaced = kind.Interlaced;
        sample.Transparency = kind.Transparency;
        // E.g. colour type 3, 4 bits, interlaced, with tRNS gives "png-type3-4bit-adam7-trns.png".
        add("png-type" + std::to_string(kind.ColorType) + "-" + std::to_string(kind.BitDepth) +
                "bit" + (kind.Interlaced ? "-adam7" : "") + (kind.Transparency ? "-trns" : "") +
                ".png",
            EncodePng(sample, seed++), sample.Width, sample.Height);
    }

    struct tJpegKind
    {
        int Components;
        bool Progressive;
        bool Subsampled;
    };
    for (const tJpegKind kind : {tJpegKind{1, false, false},
                                 {1, true, false},
                                 {3, false, true},
                                 {3, false, false},
                                 {3, true, true},
                                 {3, true, false}})
    {
        tJpegSample sample;
        // 19 x 11 pixels fill neither 8 x 8 blocks nor 16 x 16 MCUs, so edge blocks are partial.
        sample.Width = 19;
        sample.Height = 11;
        sample.Components = kind.Components;
        sample.Progressive = kind.Progressive;
        sample.Subsampled = kind.Subsampled;
        // E.g. "jpeg-ycbcr-420-progressive.jpg"; gray names carry no sampling part.
        add(std::string("jpeg-") + (kind.Components == 1 ? "gray" : "ycbcr") +
                (kind.Components == 3 ? (kind.Subsampled ? "-420" : "-444") : "") +
                (kind.Progressive ? "-progressive" : "-baseline") + ".jpg",
            EncodeJpeg(sample, seed++), sample.Width, sample.Height);
    }

    struct tTiffKind
    {
        int Samples;
        int Bits;
        bool Palette;
        bool Tiled;
        bool Planar;
        int Compression;
        const char* Name;
    };
    // Compression holds libtiff's codes: 1 none, 5 LZW, 8 deflate, 32773 PackBits.
    for (const tTiffKind kind : {tTiffKind{1, 8, false, false, false, 1, "gray-8bit"},
                                 {1, 16, false, true, false, 8, "gray-16bit-tiled-deflate"},
                                 {2, 8, false, false, true, 5, "gray-alpha-8bit-planar-lzw"},
                                 {3, 8, false, false, false, 1, "rgb-8bit"},
                                 {3, 8, false, true, false, 32773, "rgb-8bit-tiled-packbits"},
                                 {4, 8, false, true, false, 1, "rgba-8bit-tiled"},
                                 {3, 16, false, false, true, 8, "rgb-16bit-planar-deflate"},
                                 {4, 8, false, true, true, 1, "rgba-8bit-tiled-planar"},
                                 {4, 16, false, false, false, 5, "rgba-16bit-lzw"},
                                 {1, 8, true, false, false, 1, "palette-8bit"}})
    {
        tTiffSample sample;
        // 17 x 13 pixels is a multiple of neither the 16-pixel tiles nor the 3-row strips, so the
        // last tiles and strip are partial.
        sample.Width = 17;
        sample.Height = 13;
        sample.Samples = kind.Samples;
        sample.Bits = kind.Bits;
        sample.Palette = kind.Palette;
        sample.Tiled = kind.Tiled;
        sample.Planar = kind.Planar;
        sample.Compression = kind.Compression;
        add(std::string("tiff-") + kind.Name + ".tif", EncodeTiff(sample, seed++), sample.Width,
            sample.Height);
    }
    return seeds;
}

}  // namespace ZivirTest
