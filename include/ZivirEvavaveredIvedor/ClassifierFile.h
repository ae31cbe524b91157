// Classifier files: the classifier's saved stream, byte for byte as Save
// wrote it, wrapped with what a host needs to show and reuse it: each
// class's name and display colour, the colour space and the HSV hue shift it
// was taught with. Every front end (colorclass, the Python package, the
// workbench) writes this file and reads both it and a bare stream.
//
// Frame (little-endian), shared by every file format of the package:
//   0    8   magic, 8 bytes that name the format ("ZIVIRCLF" here)
//   8    u32 format version (1 here)
//   12   u32 payload size P
//   16   u32 CRC-32 of the payload (ISO-HDLC, as zlib and PNG compute it)
//   20   P   payload
// Classifier file payload, version 1:
//   i32  colour space (IMG_ATTR, 1..4096); HSV turned by s hue steps, which
//        the classifier holds as ColorSpaceAttr(eHsv, s), is written as HSV (3)
//   i32  hue shift s (0..255) of HSV, 0 elsewhere (files written before it had
//        this field hold 0 here and the classifier's own value above)
//   u32  class count N (0..255), then N entries in ascending ID order:
//        u8 ID (1..255), u8 red, green, blue, u8 name length L (1..64),
//        L bytes of name (UTF-8, no control characters, unique)
//   u32  stream size S (1..kMaxStreamBytes), S bytes of saved stream
// Nothing follows the stream. Every length is checked against the bytes
// that are there and against these limits before anything is allocated, so
// a damaged or hostile file is refused with a one-line message and costs at
// most its own size in memory. A saved stream needs no magic: it starts
// with its own length, far below the magic's value, so readers tell the two
// apart by the first 8 bytes.
//
// Thread-safety: the functions keep no state; calls on distinct objects may
// run at once. Calls that take a classifier must not overlap other calls on
// it (as for the classifier itself).
//
// Errors: each function says how it fails. Those marked noexcept or "Never
// throws" throw nothing; the others (DefaultClassName, CheckClassName,
// CheckClassifierInfo) build strings or grow vectors and may throw
// std::bad_alloc.
//
// C++17.
#ifndef ZIVIREVAVAVEREDIVEDOR_CLASSIFIERFILE_H
#define ZIVIREVAVAVEREDIVEDOR_CLASSIFIERFILE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ZivirEvavaveredIvedor/ColorClassifier.h"
#include "ZivirEvavaveredIvedor/ZivirEvavaveredIvedor.h"

// @def ZIVIR_CLASSIFIERFILE_API
// Marks what the classifier file library exports.
#if defined(_WIN32)
#if defined(ZIVIR_BUILDING_CLASSIFIERFILE)
#define ZIVIR_CLASSIFIERFILE_API __declspec(dllexport)
#else
#define ZIVIR_CLASSIFIERFILE_API __declspec(dllimport)
#endif
#else
#define ZIVIR_CLASSIFIERFILE_API __attribute__((visibility("default")))
#endif

namespace Zivir
{

// --- Frame ----------------------------------------------------------------

// Bytes of the frame before the payload.
constexpr std::size_t kFrameHeaderBytes = 20;
// Bytes of a frame's magic.
constexpr std::size_t kFrameMagicBytes = 8;

// What a reader of one format accepts.
struct tFrameFormat
{
    const char* Magic;       // kFrameMagicBytes characters (no terminator needed)
    std::uint32_t Version;   // the highest format version the reader knows
    std::size_t MaxPayload;  // largest payload accepted, in bytes
    const char* What;        // the format's name in messages, e.g. "classifier file"
};

// Where a frame's payload lies inside the bytes it was read from.
struct tFrameView
{
    std::uint32_t Version = 0;               // the frame's format version
    const unsigned char* Payload = nullptr;  // first payload byte, inside the data read
    std::size_t PayloadSize = 0;             // payload bytes
};

// Whether data starts with the format's magic (size may be anything).
ZIVIR_CLASSIFIERFILE_API bool HasFrameMagic(const unsigned char* data, std::size_t size,
                                            const tFrameFormat& format) noexcept;

// Checks the frame in data[0..size): magic, a version from 1 to
// format.Version, a payload size at most format.MaxPayload that equals the
// bytes after the header (nothing missing, nothing after it), and the
// checksum. On success *frame points into data. False, with a one-line
// *error (when given) that names format.What, on any mismatch; *frame is
// then unchanged. Never throws.
ZIVIR_CLASSIFIERFILE_API bool ReadFrame(const unsigned char* data, std::size_t size,
                                        const tFrameFormat& format, tFrameView* frame,
                                        std::string* error = nullptr);

// Replaces *file by the frame of payload[0..payloadSize) with the format's
// magic and the given version. False, with *error, when the payload is
// larger than format.MaxPayload or memory runs out. Never throws.
ZIVIR_CLASSIFIERFILE_API bool WriteFrame(const tFrameFormat& format, std::uint32_t version,
                                         const unsigned char* payload, std::size_t payloadSize,
                                         std::vector<unsigned char>* file,
                                         std::string* error = nullptr);

// The CRC-32 of data[0..size) that frames carry.
ZIVIR_CLASSIFIERFILE_API std::uint32_t FrameChecksum(const unsigned char* data,
                                                     std::size_t size) noexcept;

// --- Classifier files -------------------------------------------------------

// The format of classifier files.
ZIVIR_CLASSIFIERFILE_API const tFrameFormat& ClassifierFileFormat() noexcept;

// Current classifier file version.
constexpr std::uint32_t kClassifierFileVersion = 1;
// Longest class name, in bytes.
constexpr std::size_t kMaxClassNameBytes = 64;
// Largest saved stream a file may hold (a classifier with all 255 IDs saves
// 35,037 bytes).
constexpr std::size_t kMaxStreamBytes = std::size_t{1} << 20;
// Largest classifier file, in bytes: front ends read no more than this.
constexpr std::size_t kMaxClassifierFileBytes =
    kFrameHeaderBytes + 12 + 255 * (5 + kMaxClassNameBytes) + 4 + kMaxStreamBytes;
// Largest hue shift (HSV hue steps, ColorSpaces.h).
constexpr int kMaxHueShift = 255;

// One class as a host shows it.
struct tClassInfo
{
    int ID = 0;                                    // 1..255
    std::string Name;                              // unique among the classes
    std::array<std::uint8_t, 3> Color{{0, 0, 0}};  // display colour, red, green, blue
};

// What a classifier file holds beside the stream.
struct tClassifierInfo
{
    IMG_ATTR ColorSpace = IMG_ATTR_NONE;  // the classifier's (ColorSpaces.h's values)
    int HueShift = 0;                     // 0..kMaxHueShift, HSV only; 0 elsewhere
    std::vector<tClassInfo> Classes;      // ascending IDs once read or saved
};

// The name a class without one is shown by: "class-<id>".
ZIVIR_CLASSIFIERFILE_API std::string DefaultClassName(int id);

// Whether name is a valid class name: 1..kMaxClassNameBytes bytes of valid
// UTF-8 without control characters. False with a one-line *error that quotes
// the name.
ZIVIR_CLASSIFIERFILE_API bool CheckClassName(const std::string& name, std::string* error = nullptr);

// Whether info could be written: colour space 1..4096, hue shift in range,
// at most 255 classes with distinct IDs 1..255 and valid, unique names.
ZIVIR_CLASSIFIERFILE_API bool CheckClassifierInfo(const tClassifierInfo& info,
                                                  std::string* error = nullptr);

// Whether data starts like a classifier file (its magic); anything else is
// taken for a bare stream.
ZIVIR_CLASSIFIERFILE_API bool IsClassifierFile(const unsigned char* data,
                                               std::size_t size) noexcept;

// Replaces *file by a classifier file of info (classes written in ascending
// ID order) and stream[0..streamSize). False with *error when info fails
// CheckClassifierInfo, the stream is empty or larger than kMaxStreamBytes,
// or memory runs out. Does not look into the stream. Never throws.
ZIVIR_CLASSIFIERFILE_API bool WriteClassifierFile(const tClassifierInfo& info,
                                                  const unsigned char* stream,
                                                  std::size_t streamSize,
                                                  std::vector<unsigned char>* file,
                                                  std::string* error = nullptr);

// Reads a classifier file: *info and *stream (the saved stream, a copy)
// receive its contents. False with a one-line *error on a damaged, cut,
// lengthened or newer file, or one whose info fails CheckClassifierInfo;
// *info and *stream are then unchanged. Does not look into the stream.
// Never throws.
ZIVIR_CLASSIFIERFILE_API bool ReadClassifierFile(const unsigned char* data, std::size_t size,
                                                 tClassifierInfo* info,
                                                 std::vector<unsigned char>* stream,
                                                 std::string* error = nullptr);

// Saves classifier into *file as a classifier file. info names its classes:
// entries for IDs the classifier lacks are refused; classes info leaves out
// get DefaultClassName and black; info.ColorSpace may be IMG_ATTR_NONE (the
// classifier's is written) or must equal the classifier's, and
// info.HueShift may be 0 or must equal the shift the classifier's HSV colour
// space value carries (which is what is written). The classifier
// must be able to save (created, not teaching); it is not changed. False
// with a one-line *error otherwise. Never throws.
ZIVIR_CLASSIFIERFILE_API bool SaveClassifierFile(CZivirEvavaveredIvedor& classifier,
                                                 const tClassifierInfo& info,
                                                 std::vector<unsigned char>* file,
                                                 std::string* error = nullptr);

// Loads data[0..size), a classifier file or a bare saved stream, into
// classifier. A file's stream must load, fill its own length exactly, and
// match the file's colour space and hue shift and its class list (one entry
// per ID in use); a bare stream gets the default names and black. *info
// (when given) receives the classifier's colour space value, the hue shift
// that value carries (from a file of either kind) and the classes in
// ascending ID order, *bare (when given)
// whether data was a bare stream. False with a one-line *error otherwise;
// the classifier is then unchanged. Never throws.
ZIVIR_CLASSIFIERFILE_API bool LoadClassifierFile(const unsigned char* data, std::size_t size,
                                                 CZivirEvavaveredIvedor& classifier,
                                                 tClassifierInfo* info, bool* bare = nullptr,
                                                 std::string* error = nullptr);

}  // namespace Zivir

#endif
