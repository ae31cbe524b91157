// Sizing, saving and loading the classifier stream.
//
// Stream layout (all little-endian, doubles as IEEE 754 binary64), with
// N = name size and B = 8 + N:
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
// Reserved bytes are neither written nor read. The fourth slot of a threshold
// row is the in-use marker (-1.0 in use, +0.0 not), never a threshold.
//
// Every field is written and read byte by byte, so the stream does not depend
// on how the compiler lays out the class or its records.
#include <bit>
#include <cstddef>
#include <cstring>

#include "ZivirEvavaveredIvedor/ZivirEvavaveredIvedor.h"

namespace
{

using tStatData = CZivirEvavaveredIvedor::tStatData;

constexpr std::uint32_t kHeaderBytes = 8;           // storage size, name size
constexpr std::uint32_t kParameterBlockBytes = 72;  // version .. reserved tail
constexpr std::uint32_t kRecordBytes = 104;
constexpr std::uint32_t kThresholdRowBytes = 32;
constexpr std::uint32_t kMaxColorID = 255;
constexpr double kInUseMarker = -1.0;

// Offsets inside the parameter block.
constexpr std::uint32_t kVersionAt = 0;
constexpr std::uint32_t kColorSpaceAt = 4;
constexpr std::uint32_t kUseComponentsAt = 8;
constexpr std::uint32_t kBitResolutionAt = 12;
constexpr std::uint32_t kClassifyMethodAt = 16;
constexpr std::uint32_t kStatusAt = 20;
constexpr std::uint32_t kTeachStatusAt = 24;
constexpr std::uint32_t kHighestIDAt = 28;
constexpr std::uint32_t kHighestIDEnd = 32;  // first byte after the fields Load reads

// The 4-byte gap of a saved record lives in the padding that follows
// PixelCount in the in-memory record (Sum is 8-aligned). The class layout is
// the host's, so there is no field to hold it: Load copies the bytes into the
// record's object representation and Save copies them out, which carries them
// through unexamined. Records are cleared with memset, which zeroes the gap,
// and copies of this trivially copyable record are bytewise.
constexpr std::size_t kGapOffset = sizeof(std::uint32_t);
constexpr std::size_t kGapBytes = 4;
static_assert(offsetof(tStatData, PixelCount) == 0);
static_assert(offsetof(tStatData, Sum) == kGapOffset + kGapBytes);
static_assert(sizeof(tStatData) == kRecordBytes);

void PutU32(unsigned char* out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

void PutI32(unsigned char* out, std::int32_t value)
{
    PutU32(out, static_cast<std::uint32_t>(value));
}

void PutF64(unsigned char* out, double value)
{
    const auto bits = std::bit_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<unsigned char>(bits >> (8 * i));
}

std::uint32_t GetU32(const unsigned char* in)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(in[i]) << (8 * i);
    return value;
}

std::int32_t GetI32(const unsigned char* in) { return static_cast<std::int32_t>(GetU32(in)); }

double GetF64(const unsigned char* in)
{
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits |= static_cast<std::uint64_t>(in[i]) << (8 * i);
    return std::bit_cast<double>(bits);
}

void PutRecord(unsigned char* out, const tStatData& record)
{
    PutU32(out, record.PixelCount);
    std::memcpy(out + kGapOffset, reinterpret_cast<const unsigned char*>(&record) + kGapOffset,
                kGapBytes);
    for (int c = 0; c < 4; ++c)
    {
        PutF64(out + 8 + 8 * c, record.Sum[c]);
        PutF64(out + 40 + 8 * c, record.SumSq[c]);
        PutF64(out + 72 + 8 * c, record.Mean[c]);
    }
}

void GetRecord(const unsigned char* in, tStatData& record)
{
    record.PixelCount = GetU32(in);
    for (int c = 0; c < 4; ++c)
    {
        record.Sum[c] = GetF64(in + 8 + 8 * c);
        record.SumSq[c] = GetF64(in + 40 + 8 * c);
        record.Mean[c] = GetF64(in + 72 + 8 * c);
    }
    std::memcpy(reinterpret_cast<unsigned char*>(&record) + kGapOffset, in + kGapOffset, kGapBytes);
}

// N + 184 + 136K: header, name, parameter block, K records, the run record
// and K threshold rows.
std::uint32_t StreamSize(std::uint32_t nameSize, std::uint32_t highestID)
{
    const std::uint32_t k = highestID + 1;
    return kHeaderBytes + nameSize + kParameterBlockBytes + k * kRecordBytes + kRecordBytes +
           k * kThresholdRowBytes;
}

// The checks Create makes on its arguments, so that Load can refuse a stream
// before it destroys anything.
bool CreateAccepts(std::int32_t colorSpace, std::uint8_t useComponents, std::int32_t bitResolution,
                   std::int32_t classifyMethod)
{
    return colorSpace >= 1 && colorSpace <= 4096 && useComponents <= 15 && bitResolution >= 1 &&
           bitResolution <= 8 && classifyMethod >= 0;
}

}  // namespace

bool CZivirEvavaveredIvedor::GetStorageSize(std::uint32_t& size, std::uint32_t /*reserved*/)
{
    size = 0;
    if (m_Status == eStatusNotCreated)
    {
        m_LastErrorString = "Classifier has not been trained";
        return false;
    }
    if (m_TeachStatus == eTeachActive)
    {
        m_LastErrorString = "Cannot size storage when teaching is active";
        return false;
    }
    m_StorageSize = StreamSize(static_cast<std::uint32_t>(m_ClassifierNameSize),
                               static_cast<std::uint32_t>(GetMaxColorIDIndex()));
    size = m_StorageSize;
    return true;
}

bool CZivirEvavaveredIvedor::Save(unsigned char* buffer, std::uint32_t bufferSize)
{
    if (buffer == nullptr)
    {
        m_LastErrorString = "NULL memory pointer";
        return false;
    }
    if (m_Status == eStatusNotCreated)
    {
        m_LastErrorString = "Classifier has not been created";
        return false;
    }
    if (m_TeachStatus == eTeachActive)
    {
        m_LastErrorString = "Cannot save when teaching is active";
        return false;
    }

    // H is found afresh: an ID taken since GetStorageSize makes the stream
    // longer than m_StorageSize, which is reported after writing.
    const auto nameSize = static_cast<std::uint32_t>(m_ClassifierNameSize);
    const int highestID = GetMaxColorIDIndex();
    const std::uint32_t written = StreamSize(nameSize, static_cast<std::uint32_t>(highestID));
    if (bufferSize < written)
    {
        m_LastErrorString = "Buffer too small for saved classifier";
        return false;
    }

    PutU32(buffer, m_StorageSize);
    PutU32(buffer + 4, nameSize);
    std::memcpy(buffer + kHeaderBytes, m_ClassifierName, nameSize);

    unsigned char* block = buffer + kHeaderBytes + nameSize;
    PutI32(block + kVersionAt, m_ClassifierVersion);
    PutI32(block + kColorSpaceAt, m_ColorSpace);
    block[kUseComponentsAt] = m_UseComponents;
    PutI32(block + kBitResolutionAt, m_BitResolution);
    PutI32(block + kClassifyMethodAt, m_ClassifyMethod);
    PutI32(block + kStatusAt, m_Status);
    PutI32(block + kTeachStatusAt, m_TeachStatus);
    PutU32(block + kHighestIDAt, static_cast<std::uint32_t>(highestID));

    unsigned char* out = block + kParameterBlockBytes;
    for (int id = 0; id <= highestID; ++id, out += kRecordBytes)
        PutRecord(out, m_ColorStats[id]);
    PutRecord(out, m_RunStats);
    out += kRecordBytes;

    // The marker goes into the stream only; the object's own channel-3
    // thresholds are left as they are.
    for (int id = 0; id <= highestID; ++id, out += kThresholdRowBytes)
    {
        for (int c = 0; c < 3; ++c)
            PutF64(out + 8 * c, m_RunThresholds[id][c]);
        PutF64(out + 24, m_ColorIDUsed[id] ? kInUseMarker : 0.0);
    }

    if (written != m_StorageSize)
    {
        m_LastErrorString = "Saved size does not match allocated size";
        return false;
    }
    return true;
}

// Load checks in this order, reading nothing it has not first found inside
// the buffer, and changes nothing until every check has passed:
//   null buffer; shorter than the two size fields; name size; shorter than
//   the name; name; shorter than the version; version; shorter than the
//   fields up to H; H above 255; parameters Create would refuse or a status
//   outside its enumeration; shorter than the whole stream for H.
// Each "shorter" case fails with "Buffer too small for saved classifier".
bool CZivirEvavaveredIvedor::Load(const unsigned char* buffer, std::uint32_t bufferSize)
{
    if (buffer == nullptr)
    {
        m_LastErrorString = "NULL memory pointer";
        return false;
    }
    const char* const tooSmall = "Buffer too small for saved classifier";
    if (bufferSize < kHeaderBytes)
    {
        m_LastErrorString = tooSmall;
        return false;
    }
    const std::uint32_t savedSize = GetU32(buffer);
    const auto nameSize = static_cast<std::uint32_t>(m_ClassifierNameSize);
    if (GetU32(buffer + 4) != nameSize)
    {
        m_LastErrorString = "Saved name size does not match this classifier's name size";
        return false;
    }
    const std::uint32_t blockAt = kHeaderBytes + nameSize;
    if (bufferSize < blockAt)
    {
        m_LastErrorString = tooSmall;
        return false;
    }
    if (std::strncmp(reinterpret_cast<const char*>(buffer + kHeaderBytes), m_ClassifierName,
                     nameSize) != 0)
    {
        m_LastErrorString = "Saved name does not match this classifier's name";
        return false;
    }
    const unsigned char* block = buffer + blockAt;
    if (bufferSize < blockAt + kVersionAt + 4)
    {
        m_LastErrorString = tooSmall;
        return false;
    }
    if (GetI32(block + kVersionAt) != m_ClassifierVersion)
    {
        m_LastErrorString = "Version numbers do not match";
        return false;
    }
    if (bufferSize < blockAt + kHighestIDEnd)
    {
        m_LastErrorString = tooSmall;
        return false;
    }
    const std::uint32_t highestID = GetU32(block + kHighestIDAt);
    if (highestID > kMaxColorID)
    {
        m_LastErrorString = "Saved highest Color ID out of range";
        return false;
    }
    const std::int32_t colorSpace = GetI32(block + kColorSpaceAt);
    const std::uint8_t useComponents = block[kUseComponentsAt];
    const std::int32_t bitResolution = GetI32(block + kBitResolutionAt);
    const std::int32_t classifyMethod = GetI32(block + kClassifyMethodAt);
    const std::int32_t status = GetI32(block + kStatusAt);
    const std::int32_t teachStatus = GetI32(block + kTeachStatusAt);
    if (!CreateAccepts(colorSpace, useComponents, bitResolution, classifyMethod) ||
        (status != eStatusNotCreated && status != eStatusCreated) ||
        (teachStatus != eTeachNotReady && teachStatus != eTeachReady &&
         teachStatus != eTeachActive))
    {
        m_LastErrorString = "Saved classifier parameters are not valid";
        return false;
    }
    const std::uint32_t consumed = StreamSize(nameSize, highestID);
    if (bufferSize < consumed)
    {
        m_LastErrorString = tooSmall;
        return false;
    }

    // The stream is whole and valid: re-create the object from it. Create
    // clears every table, so IDs above H end up cleared and not in use.
    if (m_Status != eStatusNotCreated || m_TeachStatus != eTeachNotReady)
        Destroy();
    Create(static_cast<IMG_ATTR>(colorSpace), useComponents, bitResolution, classifyMethod);
    m_StorageSize = savedSize;
    m_Status = static_cast<enStatus>(status);
    m_TeachStatus = static_cast<enTeach>(teachStatus);

    const int lastID = static_cast<int>(highestID);
    const unsigned char* in = block + kParameterBlockBytes;
    for (int id = 0; id <= lastID; ++id, in += kRecordBytes)
        GetRecord(in, m_ColorStats[id]);
    GetRecord(in, m_RunStats);
    in += kRecordBytes;

    // Only an exact -1.0 marks an ID in use (-0.5, NaN and the rest do not);
    // this sets ID 0's entry too. The channel-3 threshold has no place in
    // the stream and reads 0.0.
    for (int id = 0; id <= lastID; ++id, in += kThresholdRowBytes)
    {
        for (int c = 0; c < 3; ++c)
            m_RunThresholds[id][c] = GetF64(in + 8 * c);
        m_RunThresholds[id][3] = 0.0;
        m_ColorIDUsed[id] = GetF64(in + 24) == kInUseMarker;
    }

    // A stream whose own size field disagrees is still loaded in full, but
    // reported as false without a message.
    return consumed == savedSize;
}
