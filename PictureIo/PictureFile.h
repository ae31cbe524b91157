// Picture files: PNG, JPEG and TIFF, told apart by their first bytes (never
// by the file name) and read into 8-bit RGBA.
//
// The promise: a file beyond the limits below, damaged or made to harm, ends
// in a one-line CPictureError, never in exhausted memory or time.
//
// - A file is read into memory before it is decoded, but only once its first
//   bytes are those of a picture, and never more than kMaxPictureFileBytes.
//   It is opened without blocking and typed before it is read: a pipe,
//   socket or device must deliver its bytes without pausing longer than
//   kMaxStreamPause and end within kMaxStreamTime (a FIFO without a writer
//   fails after kMaxStreamPause).
// - Every decoder checks the declared size against kMaxImageSide and
//   kMaxImagePixels before it allocates the pixels.
// - What a file claims is checked against the bytes it holds before a
//   decoder allocates for it: every PNG chunk's length, and whether the
//   PNG's image data can hold its pixels at deflate's best ratio (libpng
//   keeps its own caps on decompressed chunks and on their number); a JPEG
//   gets libjpeg memory in proportion to its size (every 8x8 block costs a
//   bit at least) and at most 500 scans, whose passes over the picture's
//   blocks are paid for by the file's bytes beyond 16 of them (64 blocks a
//   byte), and its pixels grow with the rows decoded; a TIFF strip or tile
//   decodes to at most 4 times the picture's samples (16 MiB at least,
//   1 GiB at most), libtiff reads tags in place and allocates at most 1 GiB
//   at once.
//
// Samples of 16 bits become 8 bits as round(v / 257), the rule libpng applies
// to 16-bit PNG files: a 16-bit TIFF reads to the same pixels as the 16-bit
// PNG of the same samples, and to the 8-bit PNG made with that rule.
#ifndef ZIVIR_PICTURE_PICTUREFILE_H
#define ZIVIR_PICTURE_PICTUREFILE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "PngIo.h"

namespace Zivir::Picture
{

enum class enPictureFormat
{
    eUnknown,
    ePng,
    eJpeg,
    eTiff
};

// Large enough for the largest picture accepted stored without compression
// (kMaxImagePixels of 16-bit RGBA is 800 MB).
constexpr std::uint64_t kMaxPictureFileBytes = std::uint64_t{1} << 30;

// Pipes, sockets and character devices (a FIFO, /dev/stdin, a terminal)
// must deliver their bytes without pausing longer than kMaxStreamPause, and
// end within kMaxStreamTime.
constexpr std::chrono::milliseconds kMaxStreamPause{1000};
constexpr std::chrono::seconds kMaxStreamTime{60};

// The format whose signature `head` starts with; eUnknown for none.
enPictureFormat DetectPictureFormat(const std::uint8_t* head, std::size_t size);

const char* PictureFormatName(enPictureFormat format);

struct tPictureFile
{
    enPictureFormat Format = enPictureFormat::eUnknown;
    std::vector<std::uint8_t> Bytes;
};

// Opens path, checks its signature, then reads it whole (at most
// kMaxPictureFileBytes). Throws CPictureError with a one-line message.
tPictureFile ReadPictureFile(const std::string& path);

// Throws CPictureError unless a width x height picture is within the limits.
// Decoders call it before they allocate anything of the picture's size.
void CheckPictureSize(const std::string& path, std::uint64_t width, std::uint64_t height);

// 16-bit sample to 8 bits: round(v / 257).
inline std::uint8_t SampleTo8Bits(std::uint16_t value)
{
    return static_cast<std::uint8_t>((std::uint32_t{value} * 255u + 32895u) >> 16);
}

// Control characters (libraries' messages may hold newlines) become spaces,
// so that every error stays one line.
std::string OneLine(const std::string& text);

// Reads a PNG, JPEG or TIFF picture. Throws CPictureError.
tRgbaImage ReadPicture(const std::string& path);

// Decodes a PNG, JPEG or TIFF file held in memory, told apart by its first
// bytes; at most kMaxPictureFileBytes, like a file. name is for messages.
// Throws CPictureError.
tRgbaImage DecodePicture(std::span<const std::uint8_t> bytes, const std::string& name);

}  // namespace Zivir::Picture

#endif
