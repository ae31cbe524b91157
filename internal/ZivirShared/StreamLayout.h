// The classifier's saved stream, described once: the classifier's Save and
// Load, the colour table's rule snapshot, the fuzzers and the tests read and
// write it through these offsets, sizes and byte codecs.
//
// Layout (all little-endian, doubles as IEEE 754 binary64), with N = name
// size and B = 8 + N:
//   0        u32   storage size (m_StorageSize when Save ran)
//   4        u32   name size N
//   8        N     name, NUL included
//   B + 0    i32   version
//   B + 4    i32   colour space
//   B + 8    u8    component selector, then 3 reserved bytes
//   B + 12   i32   bit resolution
//   B + 16   i32   classify method
//   B + 20   i32   status
//   B + 24   i32   teach status
//   B + 28   u32   highest used colour ID H
//   B + 32   40    reserved
//   B + 72         K = H + 1 statistics records of 104 bytes, the run
//                  record, then K threshold rows of 32 bytes
// A record: u32 pixel count, 4 bytes the classifier carries through
// unexamined, then Sum[4], SumSq[4] and Mean[4] as doubles. A threshold row:
// the thresholds of channels 0..2, then the in-use marker (-1.0 in use, +0.0
// not), never a threshold.
//
// Internal: never installed. Header only, so the classifier itself can use
// it without linking anything (its inline functions are hidden).
#ifndef ZIVIR_SHARED_STREAMLAYOUT_H
#define ZIVIR_SHARED_STREAMLAYOUT_H

#include <bit>
#include <cstdint>

namespace Zivir::Stream
{

// Header.
constexpr std::uint32_t kStorageSizeAt = 0;
constexpr std::uint32_t kNameSizeAt = 4;
constexpr std::uint32_t kHeaderBytes = 8;  // storage size, name size; the name follows
// The name this classifier writes, "Cuboid Thresold + Euclidian Distance",
// NUL included.
constexpr std::uint32_t kClassifierNameSize = 37;

// The parameter block, offsets from its start B.
constexpr std::uint32_t kVersionAt = 0;
constexpr std::uint32_t kColorSpaceAt = 4;
constexpr std::uint32_t kUseComponentsAt = 8;
constexpr std::uint32_t kBitResolutionAt = 12;
constexpr std::uint32_t kClassifyMethodAt = 16;
constexpr std::uint32_t kStatusAt = 20;
constexpr std::uint32_t kTeachStatusAt = 24;
constexpr std::uint32_t kHighestIDAt = 28;
constexpr std::uint32_t kHighestIDEnd = 32;  // first byte after the fields Load reads
constexpr std::uint32_t kReservedAt = 32;
constexpr std::uint32_t kReservedBytes = 40;
constexpr std::uint32_t kParameterBlockBytes = 72;

// A statistics record, offsets from its start.
constexpr std::uint32_t kRecordBytes = 104;
constexpr std::uint32_t kRecordCountAt = 0;
constexpr std::uint32_t kRecordGapAt = 4;
constexpr std::uint32_t kRecordGapBytes = 4;
constexpr std::uint32_t kRecordSumAt = 8;
constexpr std::uint32_t kRecordSumSqAt = 40;
constexpr std::uint32_t kRecordMeanAt = 72;

// A threshold row, offsets from its start.
constexpr std::uint32_t kThresholdRowBytes = 32;
constexpr std::uint32_t kRowMarkerAt = 24;
constexpr double kInUseMarker = -1.0;

constexpr std::uint32_t kMaxColorID = 255;

// Where the parameter block, the records and the rows start.
constexpr std::uint32_t BlockAt(std::uint32_t nameSize) { return kHeaderBytes + nameSize; }
constexpr std::uint32_t RecordsAt(std::uint32_t nameSize)
{
    return BlockAt(nameSize) + kParameterBlockBytes;
}
constexpr std::uint32_t RowsAt(std::uint32_t nameSize, std::uint32_t highestID)
{
    return RecordsAt(nameSize) + (highestID + 2) * kRecordBytes;
}

// N + 184 + 136K: header, name, parameter block, K records, the run record
// and K threshold rows.
constexpr std::uint32_t StreamSize(std::uint32_t nameSize, std::uint32_t highestID)
{
    return RowsAt(nameSize, highestID) + (highestID + 1) * kThresholdRowBytes;
}

// The longest stream this classifier writes (H = 255).
constexpr std::uint32_t kMaxStreamSize = StreamSize(kClassifierNameSize, kMaxColorID);

// Byte codecs: every field is written and read byte by byte, so the stream
// does not depend on how the compiler lays out a class or its records.
inline void PutU32(unsigned char* out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

inline void PutI32(unsigned char* out, std::int32_t value)
{
    PutU32(out, static_cast<std::uint32_t>(value));
}

inline void PutF64(unsigned char* out, double value)
{
    const auto bits = std::bit_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<unsigned char>(bits >> (8 * i));
}

inline std::uint32_t GetU32(const unsigned char* in)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(in[i]) << (8 * i);
    return value;
}

inline std::int32_t GetI32(const unsigned char* in)
{
    return static_cast<std::int32_t>(GetU32(in));
}

inline double GetF64(const unsigned char* in)
{
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits |= static_cast<std::uint64_t>(in[i]) << (8 * i);
    return std::bit_cast<double>(bits);
}

}  // namespace Zivir::Stream

#endif
