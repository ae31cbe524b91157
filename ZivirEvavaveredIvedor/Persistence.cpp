// Sizing, saving and loading the classifier stream. The layout is described
// in ZivirShared/StreamLayout.h; every field is written and read byte by
// byte, so the stream does not depend on how the compiler lays out the class
// or its records. Reserved bytes are neither written nor read.
#include <cstddef>
#include <cstring>

#include "ZivirEvavaveredIvedor/ZivirEvavaveredIvedor.h"
#include "ZivirShared/StreamLayout.h"

namespace
{

using tStatData = CZivirEvavaveredIvedor::tStatData;

using namespace Zivir::Stream;

// The 4-byte gap of a saved record lives in the padding that follows
// PixelCount in the in-memory record (Sum is 8-aligned). The class layout is
// the host's, so there is no field to hold it: Load copies the bytes into the
// record's object representation and Save copies them out, which carries them
// through unexamined. Records are cleared with memset, which zeroes the gap,
// and copies of this trivially copyable record are bytewise.
constexpr std::size_t kGapOffset = kRecordGapAt;
constexpr std::size_t kGapBytes = kRecordGapBytes;
static_assert(offsetof(tStatData, PixelCount) == 0);
static_assert(offsetof(tStatData, Sum) == kGapOffset + kGapBytes);
static_assert(sizeof(tStatData) == kRecordBytes);

void PutRecord(unsigned char* out, const tStatData& record)
{
    PutU32(out + kRecordCountAt, record.PixelCount);
    std::memcpy(out + kGapOffset, reinterpret_cast<const unsigned char*>(&record) + kGapOffset,
                kGapBytes);
    for (int c = 0; c < 4; ++c)
    {
        PutF64(out + kRecordSumAt + 8 * c, record.Sum[c]);
        PutF64(out + kRecordSumSqAt + 8 * c, record.SumSq[c]);
        PutF64(out + kRecordMeanAt + 8 * c, record.Mean[c]);
    }
}

void GetRecord(const unsigned char* in, tStatData& record)
{
    record.PixelCount = GetU32(in + kRecordCountAt);
    for (int c = 0; c < 4; ++c)
    {
        record.Sum[c] = GetF64(in + kRecordSumAt + 8 * c);
        record.SumSq[c] = GetF64(in + kRecordSumSqAt + 8 * c);
        record.Mean[c] = GetF64(in + kRecordMeanAt + 8 * c);
    }
    std::memcpy(reinterpret_cast<unsigned char*>(&record) + kGapOffset, in + kGapOffset, kGapBytes);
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

    PutU32(buffer + kStorageSizeAt, m_StorageSize);
    PutU32(buffer + kNameSizeAt, nameSize);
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
        PutF64(out + kRowMarkerAt, m_ColorIDUsed[id] ? kInUseMarker : 0.0);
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
    const std::uint32_t savedSize = GetU32(buffer + kStorageSizeAt);
    const auto nameSize = static_cast<std::uint32_t>(m_ClassifierNameSize);
    if (GetU32(buffer + kNameSizeAt) != nameSize)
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
        m_ColorIDUsed[id] = GetF64(in + kRowMarkerAt) == kInUseMarker;
    }

    // A stream whose own size field disagrees is still loaded in full, but
    // reported as false without a message.
    return consumed == savedSize;
}
