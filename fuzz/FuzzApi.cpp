// The whole public interface under one fuzzer: an input is a sequence of
// operations (FuzzApiScript.h) on two classifiers and two compiled colour
// tables, with in-range and hostile arguments, copies, assignments, saved
// streams loaded back truncated, grown, bit-flipped or written afresh from
// the input (NaN and huge means and thresholds, IDs without markers), and
// images of odd sizes, strides, masks and maps.
//
// After every operation:
// - a failed operation has changed nothing but the message (every getter,
//   the stream Save writes and the classes of probe pixels, taken from a copy
//   before and after). The one exception the interface documents: a
//   Classify (image) that fails after its checks (no pixel in the sample, a
//   kernel refusing a negative stride) clears the run statistics;
// - queries, Save, Compress and the TRAIN thresholds change nothing at all;
// - a map written by Classify (image) equals the single-pixel Classify of
//   each pixel (0 where the mask leaves it out), and nothing outside the
//   image's area of the map is written;
// - a table's map equals the map of the classifier it was compiled from, and
//   so do its lookups;
// - whatever Save writes loads back and saves again to the same bytes;
// - no crash, no sanitizer report.
#include <ZivirEvavaveredIvedor/ColorTable.h>
#include <ZivirEvavaveredIvedor/ZivirEvavaveredIvedor.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "FuzzApiScript.h"
#include "ZivirShared/SplitMix64.h"
#include "ZivirShared/StreamLayout.h"

namespace
{

using namespace ZivirFuzz;
using Classifier = CZivirEvavaveredIvedor;
using Bytes = std::vector<unsigned char>;

#define FUZZ_CHECK(condition)                                                                     \
    do                                                                                            \
    {                                                                                             \
        if (!(condition))                                                                         \
        {                                                                                         \
            std::fprintf(stderr, "FuzzApi: check failed at line %d: %s\n", __LINE__, #condition); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (false)

constexpr IMG_ATTR kSpace = static_cast<IMG_ATTR>(5);
constexpr IMG_ATTR kOtherSpace = static_cast<IMG_ATTR>(6);

// Where the stream of a classifier of this library (name size 37) keeps what
// the harness reads.
namespace Stream = Zivir::Stream;
constexpr std::size_t kNameSize = Stream::kClassifierNameSize;
constexpr std::size_t kHighestIDAt =
    Stream::BlockAt(Stream::kClassifierNameSize) + Stream::kHighestIDAt;
constexpr std::size_t kRecordsAt = Stream::RecordsAt(Stream::kClassifierNameSize);
constexpr std::size_t kRecordBytes = Stream::kRecordBytes;
constexpr std::size_t kMaxStream = Stream::kMaxStreamSize;
constexpr std::size_t StreamSize(std::uint32_t highestID)
{
    return Stream::StreamSize(Stream::kClassifierNameSize, highestID);
}

const char kSizeMismatch[] = "Saved size does not match allocated size";

// The pixels every snapshot classifies: they show the rule of an object
// that the getters no longer describe (destroyed ones keep their tables).
constexpr std::uint32_t kProbes[] = {0x00000000u, 0xFFFFFFFFu, 0x80808080u,
                                     0x40302010u, 0x64646464u, 0x20E020E0u};

class CReader
{
public:
    CReader(const std::uint8_t* data, std::size_t size) : m_Data(data), m_Size(size) {}
    bool Empty() const { return m_Pos >= m_Size; }
    std::uint8_t Byte() { return m_Pos < m_Size ? m_Data[m_Pos++] : 0; }
    std::uint16_t U16() { return static_cast<std::uint16_t>(Byte() | (Byte() << 8)); }
    std::uint32_t U32() { return U16() | (static_cast<std::uint32_t>(U16()) << 16); }
    std::uint64_t U64() { return U32() | (static_cast<std::uint64_t>(U32()) << 32); }
    // Up to n bytes, fewer where the input ends.
    Bytes Take(std::size_t n)
    {
        const std::size_t count = n < m_Size - m_Pos ? n : m_Size - m_Pos;
        Bytes out(m_Data + m_Pos, m_Data + m_Pos + count);
        m_Pos += count;
        return out;
    }

private:
    const std::uint8_t* m_Data;
    std::size_t m_Size;
    std::size_t m_Pos = 0;
};

// Pixels of generated images come from this, seeded from the input, so an
// image costs a few bytes of input.
using CRandom = Zivir::CSplitMix64;

// --- Argument decoding --------------------------------------------------

int ReadID(CReader& in)
{
    const std::uint8_t b = in.Byte();
    if (b != 0xFF)
        return b;
    const int hostile[] = {-1, 256, INT_MIN, INT_MAX, 1000};
    const std::uint8_t n = in.Byte();
    return n < 5 ? hostile[n] : 255;
}

// Bit resolutions of 6 and less most of the time: their tables are small.
int ReadBits(std::uint8_t b)
{
    const int common[] = {6, 6, 5, 4, 3, 8, 7, 2, 1, 6, 5, 4, 8, 3, 6, 5};
    return common[b % 16];
}

float ReadFloatThreshold(CReader& in)
{
    const std::uint8_t b = in.Byte();
    if (b < 96)
        return static_cast<float>(b % 48);
    if (b < 160)
        return static_cast<float>(b - 96) + 0.5f;
    if (b < 224)
        return static_cast<float>(b - 160) * 0.25f;
    const float inf = std::numeric_limits<float>::infinity();
    const float odd[] = {std::numeric_limits<float>::quiet_NaN(),
                         inf,
                         -inf,
                         -1.0f,
                         -0.5f,
                         -0.0f,
                         1e30f,
                         1000.0f,
                         std::nextafter(1000.0f, 2000.0f),
                         510.0f,
                         256.0f,
                         1e-30f,
                         255.5f,
                         1e5f,
                         3.4e38f,
                         std::numeric_limits<float>::denorm_min()};
    return odd[(b - 224) % 16];
}

double ReadMean(CReader& in, double previous)
{
    const std::uint8_t b = in.Byte();
    if (b < 128)
        return 2.0 * b;
    if (b < 160)
        return previous;  // ties with the ID below
    if (b < 192)
        return (b - 160) * 8 + 0.5;
    if (b < 224)
        return (b - 192) * 8 + 0.25;
    const double inf = std::numeric_limits<double>::infinity();
    const double odd[] = {std::numeric_limits<double>::quiet_NaN(),
                          inf,
                          -inf,
                          1e300,
                          -1e300,
                          1e6,
                          -300.0,
                          256.0,
                          -0.0,
                          5e4,
                          1e5,
                          99999.5,
                          2e5,
                          255.0,
                          127.5,
                          1e-300,
                          -1.0,
                          300.0,
                          511.0,
                          -0.5,
                          std::nextafter(255.0, 0.0),
                          std::nextafter(0.0, 1.0),
                          65535.0,
                          -1e5,
                          1.0,
                          3.0,
                          254.5,
                          0.5,
                          63.75,
                          191.25,
                          std::numeric_limits<double>::denorm_min(),
                          -inf};
    return odd[(b - 224) % 32];
}

double ReadThreshold(CReader& in)
{
    const std::uint8_t b = in.Byte();
    if (b < 96)
        return b % 48;
    if (b < 144)
        return (b - 96) + 0.5;
    if (b < 176)
        return 0.0;
    if (b < 208)
        return (b - 176) * 4.0;
    const double inf = std::numeric_limits<double>::infinity();
    const double odd[] = {std::numeric_limits<double>::quiet_NaN(),
                          inf,
                          -inf,
                          -1.0,
                          -0.5,
                          -1e-300,
                          1e300,
                          1000.0,
                          std::nextafter(1000.0, 2000.0),
                          1e5,
                          2e5,
                          510.0,
                          -0.0,
                          255.0,
                          256.0,
                          1e9,
                          std::numeric_limits<double>::denorm_min(),
                          127.5,
                          std::nextafter(0.0, -1.0),
                          999.0,
                          4.0,
                          8.0,
                          16.0,
                          32.0,
                          64.0,
                          0.25,
                          1.0,
                          2.0,
                          3.0,
                          5.0,
                          100.0,
                          200.0,
                          150.0,
                          -inf,
                          0.75,
                          12.0,
                          24.0,
                          40.0,
                          48.0,
                          80.0,
                          96.0,
                          120.0,
                          160.0,
                          250.0,
                          1e4,
                          1e6,
                          2.5,
                          7.5};
    return odd[(b - 208) % 48];
}

// --- Snapshots ------------------------------------------------------------

void PutValue(std::string& out, std::int64_t value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void PutFloats(std::string& out, bool ok, const float* values)
{
    PutValue(out, ok);
    for (int c = 0; c < 4; ++c)
        PutValue(out, std::bit_cast<std::uint32_t>(values[c]));
}

// The stream Save writes without a fresh GetStorageSize (so the stored
// size shows), teaching ended first; empty when the classifier cannot save
// (not created). c is a scratch copy: its teaching and message change.
Bytes SavedStream(Classifier& c)
{
    if (c.GetTeachStatus() == CColorClassifier::eTeachActive)
        c.EndTeach();
    static Bytes buffer(kMaxStream);
    const bool ok = c.Save(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    if (!ok && std::strcmp(c.GetLastErrorString(), kSizeMismatch) != 0)
        return {};
    const std::uint32_t highestID = buffer[kHighestIDAt] | (buffer[kHighestIDAt + 1] << 8);
    FUZZ_CHECK(highestID <= 255);
    return Bytes(buffer.begin(),
                 buffer.begin() + static_cast<std::ptrdiff_t>(StreamSize(highestID)));
}

Bytes SavedStreamOf(const Classifier& source)
{
    auto copy = std::make_unique<Classifier>(source);
    return SavedStream(*copy);
}

// Everything a host can learn from a classifier but its message, split into
// the run statistics and the rest.
struct tSnapshot
{
    std::string Rest;
    std::string Run;
    bool operator==(const tSnapshot&) const = default;
};

// Taken from a scratch copy, which it changes. The per-ID queries of IDs not
// in use all fail alike, so only ID 0 and the IDs in use are asked. Only a
// classifier that is not created needs the probes: its getters no longer
// show the tables that its single-pixel Classify still reads.
tSnapshot Snapshot(Classifier& c)
{
    tSnapshot s;
    bool channels[4] = {};
    c.GetChnsUsed(channels);
    const bool created = c.GetStatus() == CColorClassifier::eStatusCreated;
    for (std::int64_t v :
         {std::int64_t{c.GetStatus()}, std::int64_t{c.GetTeachStatus()},
          std::int64_t{c.GetColorSpace()}, std::int64_t{c.GetUseComponents()},
          std::int64_t{c.GetBitResolution()}, std::int64_t{c.GetClassifyMethod()},
          std::int64_t{c.CanTeach()}, std::int64_t{c.CanRun()}, std::int64_t{c.GetNumberOfColors()},
          std::int64_t{channels[0]}, std::int64_t{channels[1]}, std::int64_t{channels[2]},
          std::int64_t{channels[3]}, std::int64_t{c.GetRequiredByteAlignment()},
          std::int64_t{c.GetMaxColorClasses()}, std::int64_t{c.GetClassifierNameSize()},
          std::int64_t{c.GetClassifierVersion()}, std::int64_t{c.GetTrainThresholdCount()},
          std::int64_t{c.GetRunThresholdCount()}})
        PutValue(s.Rest, v);
    s.Rest += c.GetClassifierName();
    std::vector<int> ids;
    c.GetColorIDs(&ids);
    ids.insert(ids.begin(), 0);
    for (int id : ids)
    {
        std::uint32_t count = 0;
        float values[4] = {};
        PutValue(s.Rest, id);
        PutValue(s.Rest, c.GetLearnedPixelCount(id, count));
        PutValue(s.Rest, count);
        PutFloats(s.Rest, c.GetLearnedColorMean(id, values), values);
        PutFloats(s.Rest, c.GetLearnedColorVariance(id, values), values);
        for (float& v : values)
            v = 0.0f;
        PutFloats(s.Rest, c.GetRunThreshold(id, values), values);
    }
    std::uint32_t runCount = 0;
    float values[4] = {};
    PutValue(s.Run, c.GetRunPixelCount(runCount));
    PutValue(s.Run, runCount);
    PutFloats(s.Run, c.GetRunColorMean(values), values);
    PutFloats(s.Run, c.GetRunColorVariance(values), values);

    const Bytes stream = SavedStream(c);
    if (!stream.empty())
    {
        const std::uint32_t highestID = stream[kHighestIDAt] | (stream[kHighestIDAt + 1] << 8);
        const auto at = static_cast<std::ptrdiff_t>(kRecordsAt + kRecordBytes * (highestID + 1));
        const auto end = at + static_cast<std::ptrdiff_t>(kRecordBytes);
        s.Rest.append(stream.begin(), stream.begin() + at);
        s.Run.append(stream.begin() + at, stream.begin() + end);
        s.Rest.append(stream.begin() + end, stream.end());
    }
    if (!created)
    {
        for (std::uint32_t pixel : kProbes)
            PutValue(s.Rest, c.Classify(pixel));
    }
    return s;
}

tSnapshot SnapshotOf(const Classifier& source)
{
    auto copy = std::make_unique<Classifier>(source);
    return Snapshot(*copy);
}

// Objects own no heap memory: two whose bytes are equal, but for the
// message pointer, answer every query alike, and need no snapshot. The
// pointer's bytes are found once, from copies given different messages.
class CSameState
{
public:
    CSameState()
    {
        auto plain = std::make_unique<Classifier>();
        auto other = std::make_unique<Classifier>(*plain);
        const unsigned char* a = reinterpret_cast<const unsigned char*>(plain.get());
        const unsigned char* b = reinterpret_cast<const unsigned char*>(other.get());
        std::vector<bool> differ(sizeof(Classifier), false);
        const auto mark = [&]
        {
            for (std::size_t i = 0; i < sizeof(Classifier); ++i)
                differ[i] = differ[i] || a[i] != b[i];
        };
        other->GetChnsUsed(nullptr);
        mark();
        other->GetRunColorMean(nullptr);
        mark();
        other->GetLastErrorString();
        mark();
        for (std::size_t i = 0; i < sizeof(Classifier); ++i)
        {
            if (differ[i])
                m_Skip.push_back(i / 8 * 8);
        }
        // One pointer, 8-byte aligned: one word to skip.
        FUZZ_CHECK(!m_Skip.empty() && m_Skip.front() == m_Skip.back());
    }

    bool operator()(const Classifier& x, const Classifier& y) const
    {
        const unsigned char* a = reinterpret_cast<const unsigned char*>(&x);
        const unsigned char* b = reinterpret_cast<const unsigned char*>(&y);
        const std::size_t skip = m_Skip.front();
        return std::memcmp(a, b, skip) == 0 &&
               std::memcmp(a + skip + 8, b + skip + 8, sizeof(Classifier) - skip - 8) == 0;
    }

private:
    std::vector<std::size_t> m_Skip;
};

// The run statistics of a classifier that has none: what a Classify (image)
// that fails after its checks leaves. c is a scratch copy.
bool RunCleared(Classifier& c)
{
    std::uint32_t runCount = 1;
    float values[4];
    if (!c.GetRunPixelCount(runCount) || runCount != 0 || c.GetRunColorMean(values) ||
        c.GetRunColorVariance(values))
        return false;
    const Bytes stream = SavedStream(c);
    if (stream.empty())
        return true;
    const std::uint32_t highestID = stream[kHighestIDAt] | (stream[kHighestIDAt + 1] << 8);
    const std::size_t at = kRecordsAt + kRecordBytes * (highestID + 1);
    for (std::size_t i = at; i < at + kRecordBytes; ++i)
    {
        if (stream[i] != 0)
            return false;
    }
    return true;
}

// --- Save, Load and the round trip ---------------------------------------

// Whatever a classifier saves loads into a new object and saves again to the
// same bytes; a buffer one byte short is refused.
void CheckRoundTrip(const Classifier& source)
{
    auto c = std::make_unique<Classifier>(source);
    Bytes first(kMaxStream, 0);
    const bool saved = c->Save(first.data(), static_cast<std::uint32_t>(first.size()));
    if (!saved && std::strcmp(c->GetLastErrorString(), kSizeMismatch) != 0)
    {
        FUZZ_CHECK(c->GetStatus() == CColorClassifier::eStatusNotCreated ||
                   c->GetTeachStatus() == CColorClassifier::eTeachActive);
        return;
    }
    const std::uint32_t highestID = first[kHighestIDAt] | (first[kHighestIDAt + 1] << 8);
    FUZZ_CHECK(highestID <= 255);
    const auto size = static_cast<std::uint32_t>(StreamSize(highestID));
    first.resize(size);

    Bytes exact(size, 0);
    FUZZ_CHECK(c->Save(exact.data(), size) == saved);
    FUZZ_CHECK(exact == first);
    Bytes shorter(size - 1, 0);
    FUZZ_CHECK(!c->Save(shorter.data(), size - 1));
    FUZZ_CHECK(std::strcmp(c->GetLastErrorString(), "Buffer too small for saved classifier") == 0);

    auto loaded = std::make_unique<Classifier>();
    const bool ok = loaded->Load(first.data(), size);
    FUZZ_CHECK(ok || loaded->GetLastErrorString()[0] == '\0');
    FUZZ_CHECK(ok == saved);
    Bytes second(kMaxStream, 0);
    FUZZ_CHECK(loaded->Save(second.data(), static_cast<std::uint32_t>(second.size())) == saved);
    second.resize(size);
    FUZZ_CHECK(second == first);
}

// Changes a stream as the input says: truncated, grown, bits flipped,
// fields of the records and rows overwritten with hostile values.
void Mutate(CReader& in, Bytes& stream)
{
    const int count = in.Byte() % 4;
    for (int i = 0; i < count; ++i)
    {
        const std::uint8_t kind = in.Byte();
        const std::size_t size = stream.size();
        switch (kind % 6)
        {
            case 0:
                stream.resize(size == 0 ? 0 : in.U16() % size);
                break;
            case 1:
            {
                const Bytes extra = in.Take(in.Byte() % 64);
                stream.insert(stream.end(), extra.begin(), extra.end());
                break;
            }
            case 2:
            case 3:
                if (size != 0)
                    stream[in.U16() % size] ^= static_cast<unsigned char>(1u << (kind >> 5));
                break;
            default:
            {
                // A double of a record (Sum, SumSq, Mean) or of a threshold row.
                const std::uint8_t id = in.Byte();
                const std::uint8_t field = in.Byte();
                const double value = kind % 6 == 4 ? ReadMean(in, 0.0) : ReadThreshold(in);
                const std::size_t highest =
                    size > kHighestIDAt + 1 ? stream[kHighestIDAt] | (stream[kHighestIDAt + 1] << 8)
                                            : 0;
                const std::size_t rows = kRecordsAt + kRecordBytes * (highest + 2);
                const std::size_t at = field & 0x80
                                           ? rows + 32 * id + 8 * (field % 4)
                                           : kRecordsAt + kRecordBytes * id + 8 + 8 * (field % 12);
                const auto bits = std::bit_cast<std::uint64_t>(value);
                for (std::size_t b = 0; b < 8 && at + b < size; ++b)
                    stream[at + b] = static_cast<unsigned char>(bits >> (8 * b));
                break;
            }
        }
    }
}

// A whole stream written from the input: any selector, bit resolution and
// highest ID, statuses, counts up to the largest, means and thresholds of
// every kind, IDs with pixels but no in-use marker and markers other than
// -1.0.
Bytes CraftedStream(CReader& in)
{
    const std::uint8_t selector = in.Byte() & 15;
    const int bits = ReadBits(in.Byte());
    const std::uint8_t h = in.Byte();
    const std::uint32_t highs[] = {0,  1,   2,   3,   5,   8,   16,  63, 64,
                                   65, 127, 128, 129, 191, 200, 254, 255};
    const std::uint32_t highestID = h < 160 ? h % 24 : highs[h % 17];
    const std::uint8_t statusByte = in.Byte();
    const std::uint32_t status = (statusByte & 7) == 7 ? 0 : 1;
    const std::uint32_t teach =
        (statusByte >> 3) % 8 < 6 ? 1 : ((statusByte >> 3) % 8 == 6 ? 2 : 0);
    const IMG_ATTR space = statusByte >> 6 == 3 ? kOtherSpace : kSpace;
    const std::uint32_t method = in.Byte() % 4;

    Bytes out;
    const auto u32 = [&out](std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    const auto f64 = [&out](double v)
    {
        const auto b = std::bit_cast<std::uint64_t>(v);
        for (int i = 0; i < 8; ++i)
            out.push_back(static_cast<unsigned char>(b >> (8 * i)));
    };
    const std::uint32_t size = static_cast<std::uint32_t>(StreamSize(highestID));
    u32(in.Byte() % 8 == 7 ? in.U32() : size);
    u32(kNameSize);
    const char name[] = "Cuboid Thresold + Euclidian Distance";
    static_assert(sizeof name == kNameSize);
    out.insert(out.end(), name, name + kNameSize);
    u32(2);
    u32(static_cast<std::uint32_t>(space));
    u32(selector);
    u32(static_cast<std::uint32_t>(bits));
    u32(method);
    u32(status);
    u32(teach);
    u32(highestID);
    out.resize(out.size() + 40);

    double previous[4] = {};
    double thresholds[256][3] = {};
    double markers[256] = {};
    for (std::uint32_t id = 0; id <= highestID; ++id)
    {
        const std::uint8_t k = in.Byte();
        std::uint32_t count = 0;
        switch (k % 8)
        {
            case 0:
                break;
            case 5:
                count = 0xFFFFFFFFu;
                break;
            case 6:
                count = 0xFFFFFFFEu;
                break;
            case 7:
                count = in.U32();
                break;
            default:
                count = 1u + in.Byte();
                break;
        }
        double mean[4] = {};
        if (count != 0)
        {
            // k >> 6 == 2: the mean of the ID below on every channel (a tie).
            for (int c = 0; c < 4; ++c)
                mean[c] = previous[c] = k >> 6 == 2 ? previous[c] : ReadMean(in, previous[c]);
        }
        u32(count);
        u32(k >> 6 == 3 ? in.U32() : 0);  // the record's gap
        for (int c = 0; c < 4; ++c)
            f64(mean[c] * count);
        for (int c = 0; c < 4; ++c)
            f64(mean[c] * mean[c] * count);
        for (int c = 0; c < 4; ++c)
            f64(mean[c]);
        for (double& t : thresholds[id])
            t = ReadThreshold(in);
        const double otherMarkers[] = {0.0, -0.5, std::numeric_limits<double>::quiet_NaN()};
        markers[id] = (k >> 3) % 8 < 5 ? -1.0 : otherMarkers[(k >> 3) % 8 - 5];
    }
    // The run record: empty, or one pixel.
    const std::uint8_t run = in.Byte();
    u32(run & 1);
    u32(0);
    for (int field = 0; field < 3; ++field)
        for (int c = 0; c < 4; ++c)
            f64((run & 1) ? (run >> 1) : 0.0);
    for (std::uint32_t id = 0; id <= highestID; ++id)
    {
        for (double t : thresholds[id])
            f64(t);
        f64(markers[id]);
    }
    return out;
}

// --- Images and maps ------------------------------------------------------

struct tImage
{
    Bytes Pixels;
    Bytes Mask;
    tColorInterfaceImage Desc{};
    bool Null = false;   // hand a null descriptor
    bool Valid = false;  // sizes and layout a classifier reads

    const tColorInterfaceImage* Ptr() const { return Null ? nullptr : &Desc; }
};

// Colours that pixels should hit: learned means, the ends of their boxes
// and the points halfway between two means (where distances tie), give or
// take one; and anything else.
std::vector<std::uint32_t> Palette(const Classifier& source, CRandom& rng, int count)
{
    auto c = std::make_unique<Classifier>(source);
    std::vector<int> ids;
    c->GetColorIDs(&ids);
    const auto pick = [&] { return ids[rng.Next() % ids.size()]; };
    std::vector<std::uint32_t> palette;
    for (int i = 0; i < count; ++i)
    {
        auto pixel = static_cast<std::uint32_t>(rng.Next());
        float mean[4];
        float other[4];
        float thresholds[4] = {};
        const int kind = rng.Below(4);
        const int id = ids.empty() ? 0 : pick();
        if (kind == 0 || id == 0 || !c->GetLearnedColorMean(id, mean))
        {
            palette.push_back(pixel);
            continue;
        }
        if (kind == 3 && !c->GetLearnedColorMean(pick(), other))
            std::memcpy(other, mean, sizeof other);
        if (kind == 2)
            c->GetRunThreshold(id, thresholds);
        const int jitter = rng.Below(4) == 0 ? 1 : 0;
        for (int ch = 0; ch < 4; ++ch)
        {
            double v = mean[ch];
            if (kind == 2)
                v += (rng.Below(2) == 0 ? -1.0 : 1.0) * thresholds[ch];
            else if (kind == 3)
                v = (v + other[ch]) / 2.0;
            v += jitter * (rng.Below(3) - 1);
            if (std::isfinite(v) && v >= 0.0 && v <= 255.0 && mean[ch] >= 0.0f)
            {
                pixel &= ~(0xFFu << (8 * ch));
                pixel |= static_cast<std::uint32_t>(std::lround(v)) << (8 * ch);
            }
        }
        palette.push_back(pixel);
    }
    return palette;
}

// An image that every check of Classify and Teach refuses, before reading a
// pixel. forTeach leaves out what only Classify refuses.
tImage HostileImage(std::uint8_t kind, IMG_ATTR space, bool forTeach)
{
    tImage img;
    img.Pixels.assign(64, 0x55);
    img.Desc = {img.Pixels.data(), 4, 4, 16, space, nullptr, 0};
    switch (kind % 11)
    {
        case 0:
            img.Desc.pPixels = nullptr;
            break;
        case 1:
            img.Desc.Width = 0;
            break;
        case 2:
            img.Desc.Height = 0;
            break;
        case 3:
            img.Desc.Height = -3;
            break;
        case 4:
            img.Desc.Width = INT_MIN;
            break;
        case 5:
            img.Desc.Stride = 15;
            break;
        case 6:
            img.Desc.Stride = 0;
            break;
        case 7:
            img.Desc.Width = 0x40000000;
            img.Desc.Height = 1;
            img.Desc.Stride = 0;
            break;
        case 8:
            img.Desc.Width = INT_MAX;
            img.Desc.Height = 1;
            img.Desc.Stride = -4;
            break;
        case 9:
            // More than 2^31 - 1 pixels: only Classify counts them.
            if (forTeach)
            {
                img.Desc.pPixels = nullptr;
            }
            else
            {
                img.Desc.Width = 65536;
                img.Desc.Height = 32769;
                img.Desc.Stride = 4 * 65536;
            }
            break;
        default:
            img.Null = true;
            break;
    }
    return img;
}

tImage ReadImage(CReader& in, const Classifier& source, IMG_ATTR space, bool forTeach)
{
    const std::uint8_t kind = in.Byte() % 16;
    const std::uint8_t a = in.Byte();
    const std::uint8_t b = in.Byte();
    const std::uint8_t layout = in.Byte();
    const std::uint8_t maskByte = in.Byte();
    const std::uint8_t look = in.Byte();
    const std::uint32_t seed = in.U32();
    if (look % 16 == 15)
        space = space == kOtherSpace ? kSpace : kOtherSpace;
    if (kind == kImageHostile)
        return HostileImage(a, space, forTeach);

    int width;
    int height;
    if (kind == kImageTiny)
    {
        width = 1 + a % 8;
        height = 1 + b % 8;
    }
    else if (kind == kImageThin)
    {
        width = layout & 0x80 ? 1 + a % 3 : 64 + a % 64;
        height = layout & 0x80 ? 64 + b % 64 : 1 + b % 3;
    }
    else
    {
        width = 64 + a % 16;
        height = 64 + b % 8;
    }

    // Row padding, rows upward, an unaligned first pixel; upward rows may
    // overlap (any negative stride passes the checks), and a single row may
    // take the most negative stride.
    const int pad = layout & 15;
    const bool upward = (layout & 16) != 0;
    const int offset = (layout >> 5) & 3;
    std::int64_t step = 4 * width + pad;
    std::int32_t stride = static_cast<std::int32_t>(step);
    if (upward)
    {
        if ((layout & 0x80) != 0 && kind != kImageThin)
            step = 1 + pad;
        stride = static_cast<std::int32_t>(-step);
        if (height == 1 && pad == 15)
            stride = INT_MIN;
    }
    tImage img;
    img.Valid = true;
    const std::size_t span = static_cast<std::size_t>(step) * static_cast<std::size_t>(height - 1);
    img.Pixels.resize(static_cast<std::size_t>(offset) + span +
                      4 * static_cast<std::size_t>(width));
    CRandom rng(seed);
    for (std::size_t i = 0; i < img.Pixels.size(); i += 8)
    {
        const std::uint64_t r = rng.Next();
        std::memcpy(&img.Pixels[i], &r, img.Pixels.size() - i < 8 ? img.Pixels.size() - i : 8);
    }
    unsigned char* first = img.Pixels.data() + offset + (upward ? span : 0);

    const std::vector<std::uint32_t> palette = Palette(source, rng, 1 + look % 8);
    const int noise[] = {0, 0, 1, 3};
    const int amplitude = noise[(look >> 3) % 4];
    std::uint32_t last = palette[0];
    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            // Runs of one colour now and then, as in flat regions; one
            // random number decides a pixel.
            const std::uint64_t r = rng.Next();
            if (r % 5 != 0)
            {
                last = (r >> 8) % 32 == 0 ? static_cast<std::uint32_t>(r >> 32)
                                          : palette[(r >> 16) % palette.size()];
                for (int ch = 0; ch < 4 && amplitude != 0; ++ch)
                {
                    const auto d = static_cast<int>((r >> (24 + 4 * ch)) % (2 * amplitude + 1));
                    int v = static_cast<int>((last >> (8 * ch)) & 0xFFu) + d - amplitude;
                    v = v < 0 ? 0 : (v > 255 ? 255 : v);
                    last =
                        (last & ~(0xFFu << (8 * ch))) | (static_cast<std::uint32_t>(v) << (8 * ch));
                }
            }
            const std::ptrdiff_t at =
                (upward ? -1 : 1) * static_cast<std::ptrdiff_t>(step) * y + 4 * x;
            std::memcpy(first + at, &last, 4);
        }
    }
    img.Desc = {first, width, height, stride, space, nullptr, 0};

    if (maskByte % 4 >= 2)
    {
        // Density in eighths (0: nothing selected); padded, maybe upward.
        const int density = (maskByte >> 2) & 7;
        const int maskStep = width + ((maskByte >> 5) & 3);
        const bool maskUpward = (maskByte & 0x80) != 0;
        const std::size_t maskSpan = static_cast<std::size_t>(maskStep) * (height - 1);
        img.Mask.resize(maskSpan + static_cast<std::size_t>(width));
        for (unsigned char& m : img.Mask)
            m = rng.Below(8) < density ? static_cast<unsigned char>(1 + rng.Below(255)) : 0;
        img.Desc.pMask = img.Mask.data() + (maskUpward ? maskSpan : 0);
        img.Desc.MaskStride = maskUpward ? -maskStep : maskStep;
    }
    return img;
}

std::uint32_t PixelAt(const tColorInterfaceImage& d, int x, int y)
{
    std::uint32_t pixel;
    std::memcpy(&pixel, d.pPixels + static_cast<std::ptrdiff_t>(y) * d.Stride + 4 * x, 4);
    return pixel;
}

bool Selected(const tColorInterfaceImage& d, int x, int y)
{
    return d.pMask == nullptr || d.pMask[static_cast<std::ptrdiff_t>(y) * d.MaskStride + x] != 0;
}

unsigned char Canary(std::size_t i) { return static_cast<unsigned char>(i * 37u + 11u); }

struct tMap
{
    Bytes Data;
    tMembershipMapImage Desc{};
    bool Null = false;
    int Rows = 0;  // allocated rows of Stride bytes

    const tMembershipMapImage* Ptr() const { return Null ? nullptr : &Desc; }
    // The same map in bytes of its own, every byte its canary again.
    tMap Clone() const
    {
        tMap copy = *this;
        if (Desc.pData != nullptr)
            copy.Desc.pData = copy.Data.data();
        copy.Reset();
        return copy;
    }
    void Reset()
    {
        for (std::size_t i = 0; i < Data.size(); ++i)
            Data[i] = Canary(i);
    }
    bool Untouched() const
    {
        for (std::size_t i = 0; i < Data.size(); ++i)
        {
            if (Data[i] != Canary(i))
                return false;
        }
        return true;
    }
};

// A map at least as large as the image (sizes of hostile images are
// clamped), with columns, gaps and rows to spare; now and then one that the
// checks refuse.
tMap ReadMap(CReader& in, const tImage& img)
{
    const std::uint8_t m1 = in.Byte();
    const std::uint8_t m2 = in.Byte();
    const int width = img.Valid ? img.Desc.Width : 8;
    const int height = img.Valid ? img.Desc.Height : 8;
    tMap map;
    const int mapWidth = width + m1 % 6;
    map.Rows = height + (m1 >> 3) % 3;
    const int stride = mapWidth + m2 % 8;
    map.Data.resize(static_cast<std::size_t>(stride) * static_cast<std::size_t>(map.Rows));
    map.Reset();
    map.Desc = {map.Data.data(), mapWidth, map.Rows, stride};
    if ((m2 >> 3) % 16 == 15)
    {
        switch ((m1 >> 5) % 5)
        {
            case 0:
                map.Desc.pData = nullptr;
                break;
            case 1:
                map.Desc.Width = width - 1;
                break;
            case 2:
                map.Desc.Height = height - 1;
                break;
            case 3:
                map.Desc.Stride = map.Desc.Width - 1;
                break;
            default:
                map.Null = true;
                break;
        }
    }
    return map;
}

// The map equals the single-pixel Classify of each selected pixel of the
// image, 0 for the others, and nothing else of it was written.
void CheckMap(const Classifier& source, const tImage& img, const tMap& map)
{
    auto reference = std::make_unique<Classifier>(source);
    // The rule reads the kept bits of the channels in use only, so pixels
    // alike there share their class.
    const int bits = reference->GetBitResolution();
    const std::uint32_t kept = (0xFF00u >> bits) & 0xFFu;
    std::uint32_t mask = 0;
    for (int ch = 0; ch < 4; ++ch)
    {
        if ((reference->GetUseComponents() >> ch) & 1u)
            mask |= kept << (8 * ch);
    }
    std::unordered_map<std::uint32_t, int> classes;
    const tColorInterfaceImage& d = img.Desc;
    const auto stride = static_cast<std::size_t>(map.Desc.Stride);
    for (std::size_t i = 0; i < map.Data.size(); ++i)
    {
        const auto x = static_cast<int>(i % stride);
        const auto y = static_cast<int>(i / stride);
        if (x >= d.Width || y >= d.Height)
        {
            FUZZ_CHECK(map.Data[i] == Canary(i));
            continue;
        }
        int expected = 0;
        if (Selected(d, x, y))
        {
            const std::uint32_t pixel = PixelAt(d, x, y);
            const auto found = classes.find(pixel & mask);
            expected = found != classes.end()
                           ? found->second
                           : (classes[pixel & mask] = reference->Classify(pixel));
        }
        FUZZ_CHECK(map.Data[i] == expected);
    }
}

// --- The world the operations act on --------------------------------------

constexpr int kMaxSteps = 32;

struct tWorld
{
    std::unique_ptr<Classifier> Cls[2];
    // Copies of the object an operation acts on, before it and after.
    std::unique_ptr<Classifier> Before = std::make_unique<Classifier>();
    std::unique_ptr<Classifier> Scratch = std::make_unique<Classifier>();
    CColorTable Tables[2];
    // A copy of the classifier each table was compiled from.
    std::unique_ptr<Classifier> Sources[2];

    tWorld()
    {
        for (auto& c : Cls)
            c = std::make_unique<Classifier>();
    }
};

// What an operation leaves to check on its object.
enum class enOutcome
{
    eChanged,      // succeeded and may have changed the object
    ePure,         // must not have changed the object, whatever its result
    eFailed,       // failed: nothing changed but the message
    eImageFailed,  // Classify (image) failed: the run statistics may be cleared
};

enOutcome Failed(bool ok) { return ok ? enOutcome::eChanged : enOutcome::eFailed; }

std::string TableFingerprint(const CColorTable& table)
{
    std::string out;
    PutValue(out, table.IsCompiled());
    PutValue(out, static_cast<std::int64_t>(table.GetEntryCount()));
    PutValue(out, table.GetColorSpace());
    PutValue(out, table.GetUseComponents());
    PutValue(out, table.GetBitResolution());
    for (std::uint32_t pixel : kProbes)
        PutValue(out, table.Lookup(pixel));
    return out;
}

// A table's map of the image against the map of the classifier it was
// compiled from: the same bytes, or the same refusal.
void CheckTableMap(tWorld& w, int k, const tImage& img, const tMap& shape, int threads,
                   bool withCounts)
{
    tMap a = shape.Clone();
    std::uint32_t counts[256];
    const char* message = nullptr;
    const bool ok =
        w.Tables[k].Classify(img.Ptr(), a.Ptr(), threads, withCounts ? counts : nullptr, &message);
    FUZZ_CHECK(message != nullptr);
    if (!w.Tables[k].IsCompiled())
    {
        FUZZ_CHECK(!ok && std::strcmp(message, "Color table has not been compiled") == 0);
        FUZZ_CHECK(a.Untouched());
        return;
    }
    tMap b = shape.Clone();
    const bool sourceOk = w.Sources[k]->Classify(img.Ptr(), b.Ptr(), nullptr);
    if (!ok)
    {
        FUZZ_CHECK(a.Untouched());
        if (sourceOk)
            FUZZ_CHECK(threads < 0 && std::strcmp(message, "Bad thread count") == 0);
        else
            FUZZ_CHECK(std::strcmp(message, w.Sources[k]->GetLastErrorString()) == 0);
        return;
    }
    FUZZ_CHECK(message[0] == '\0');
    FUZZ_CHECK(sourceOk);
    FUZZ_CHECK(a.Data == b.Data);
    if (withCounts)
    {
        std::uint32_t tally[256] = {};
        for (int y = 0; y < img.Desc.Height; ++y)
            for (int x = 0; x < img.Desc.Width; ++x)
                ++tally[a.Data[static_cast<std::size_t>(y) * a.Desc.Stride + x]];
        FUZZ_CHECK(std::memcmp(tally, counts, sizeof tally) == 0);
    }
}

// Compiling into a table of more than 2^18 entries, or painting many
// colours into one, costs too much to do on every input under the
// sanitizers: those run only when the input insists.
bool Affordable(const Classifier& source, bool insist)
{
    auto c = std::make_unique<Classifier>(source);
    bool used[4] = {};
    c->GetChnsUsed(used);
    const int bits = c->GetBitResolution();
    const int indexBits = bits * (used[0] + used[1] + used[2] + used[3]);
    if (bits < 1 || bits > 8 || indexBits > 24)
        return true;  // refused before any work
    std::vector<int> ids;
    c->GetColorIDs(&ids);
    const std::int64_t colors = ids.empty() ? 1 : ids.back();
    const std::int64_t work = (std::int64_t{1} << indexBits) * colors;
    return work <= (std::int64_t{1} << 21) || (insist && colors <= 2);
}

enOutcome LoadInto(Classifier& c, const Bytes& stream)
{
    const unsigned char dummy = 0;
    const bool ok =
        c.Load(stream.empty() ? &dummy : stream.data(), static_cast<std::uint32_t>(stream.size()));
    if (!ok && c.GetLastErrorString()[0] != '\0')
        return enOutcome::eFailed;
    CheckRoundTrip(c);
    return enOutcome::eChanged;
}

enOutcome ClassifyImage(tWorld& w, CReader& in, Classifier& c)
{
    const std::uint8_t outputs = in.Byte();
    const tImage img = ReadImage(in, c, c.GetColorSpace(), false);
    tMap map = ReadMap(in, img);
    const bool none = (outputs >> 2) % 16 == 15;
    const bool wantMap = !none && outputs % 4 != 1;
    const bool wantOverall = !none && outputs % 4 != 0;
    int overall = -5;
    const bool ok =
        c.Classify(img.Ptr(), wantMap ? map.Ptr() : nullptr, wantOverall ? &overall : nullptr);
    if (!ok)
    {
        FUZZ_CHECK(map.Untouched() && overall == -5);
        return enOutcome::eImageFailed;
    }
    FUZZ_CHECK(img.Valid);
    if (wantOverall)
    {
        FUZZ_CHECK(overall >= 0 && overall <= 255);
        std::uint32_t selected = 0;
        for (int y = 0; y < img.Desc.Height; ++y)
            for (int x = 0; x < img.Desc.Width; ++x)
                selected += Selected(img.Desc, x, y);
        std::uint32_t runCount = 0;
        FUZZ_CHECK(c.GetRunPixelCount(runCount) && runCount == selected);
    }
    // A null map with an overall class wanted succeeds without a map.
    if (!wantMap || map.Ptr() == nullptr)
        return enOutcome::eChanged;
    CheckMap(c, img, map);
    for (int k = 0; k < 2; ++k)
        CheckTableMap(w, k, img, map, 1, false);
    return enOutcome::eChanged;
}

enOutcome Step(tWorld& w, CReader& in, int op, int self, int other, bool variant)
{
    Classifier& c = *w.Cls[self];
    switch (op)
    {
        case eOpCreate:
        {
            const std::uint8_t s = in.Byte();
            const std::uint8_t selector = in.Byte();
            const std::uint8_t bits = in.Byte();
            const std::uint8_t method = in.Byte();
            const IMG_ATTR hostileSpaces[] = {IMG_ATTR_NONE, static_cast<IMG_ATTR>(-1),
                                              static_cast<IMG_ATTR>(4097),
                                              static_cast<IMG_ATTR>(INT_MIN)};
            const IMG_ATTR space = s % 8 < 5    ? kSpace
                                   : s % 8 == 5 ? kOtherSpace
                                   : s % 8 == 6 ? static_cast<IMG_ATTR>(4096)
                                                : hostileSpaces[(s >> 3) % 4];
            const int hostileBits[] = {0, 9, -1, INT_MIN, 100};
            const int hostileMethods[] = {-1, INT_MIN, INT_MAX, 7, 100, 1000};
            return Failed(c.Create(space, selector < 224 ? selector & 15 : selector,
                                   bits < 240 ? ReadBits(bits) : hostileBits[(bits - 240) % 5],
                                   method < 250 ? method % 4 : hostileMethods[method - 250]));
        }
        case eOpDestroy:
            FUZZ_CHECK(c.Destroy());
            return enOutcome::eChanged;
        case eOpNewID:
        {
            int id = -7;
            const bool ok = c.GetNewColorID(id);
            FUZZ_CHECK(ok ? id >= 1 && id <= 255 : id == -7);
            return Failed(ok);
        }
        case eOpResetID:
            return Failed(c.ResetColorID(ReadID(in)));
        case eOpRemoveID:
            return Failed(c.RemoveColorID(ReadID(in)));
        case eOpRemoveAll:
            FUZZ_CHECK(c.RemoveAllColorIDs());
            return enOutcome::eChanged;
        case eOpResetTeach:
            FUZZ_CHECK(c.ResetTeach((in.Byte() & 1) != 0));
            return enOutcome::eChanged;
        case eOpStartTeach:
            return Failed(c.StartTeach());
        case eOpEndTeach:
            return Failed(c.EndTeach());
        case eOpTeachPixel:
        {
            const int id = ReadID(in);
            return Failed(c.TeachPixel(in.U32(), id));
        }
        case eOpTeachImage:
        {
            const int id = ReadID(in);
            const tImage img = ReadImage(in, c, c.GetColorSpace(), true);
            return Failed(c.Teach(img.Ptr(), id));
        }
        case eOpSetRun:
        {
            const int id = ReadID(in);
            bool used[4] = {};
            c.GetChnsUsed(used);
            const int count = used[0] + used[1] + used[2] + used[3];
            // Exactly as many floats as the call may read.
            auto thresholds = std::make_unique<float[]>(static_cast<std::size_t>(count));
            for (int i = 0; i < 4; ++i)
            {
                const float t = ReadFloatThreshold(in);
                if (i < count)
                    thresholds[static_cast<std::size_t>(i)] = t;
            }
            return Failed(c.SetRunThreshold(id, variant ? nullptr : thresholds.get()));
        }
        case eOpThresholdQueries:
        {
            const int id = ReadID(in);
            auto run = std::make_unique<float[]>(4);
            auto train = std::make_unique<float[]>(1);
            c.GetRunThreshold(id, variant ? nullptr : run.get());
            c.GetTrainThreshold(id, variant ? nullptr : train.get());
            c.SetTrainThreshold(id, variant ? nullptr : train.get());
            FUZZ_CHECK(c.GetTrainThresholdCount() == 0 && c.GetRunThresholdCount() == 4);
            return enOutcome::ePure;
        }
        case eOpCompress:
            c.Compress(static_cast<int>(in.U32()));
            c.GetClassifierQuality();
            return enOutcome::ePure;
        case eOpQueries:
        {
            const int id = ReadID(in);
            std::uint32_t count = 0;
            auto values = std::make_unique<float[]>(4);
            bool channels[4];
            c.GetLearnedPixelCount(id, count);
            c.GetLearnedColorMean(id, variant ? nullptr : values.get());
            c.GetLearnedColorVariance(id, variant ? nullptr : values.get());
            c.GetRunPixelCount(count);
            c.GetRunColorMean(variant ? nullptr : values.get());
            c.GetRunColorVariance(variant ? nullptr : values.get());
            c.GetChnsUsed(variant ? nullptr : channels);
            std::vector<int> ids{-1, -2};
            c.GetColorIDs(variant ? nullptr : &ids);
            if (!variant)
            {
                FUZZ_CHECK(static_cast<int>(ids.size()) == c.GetNumberOfColors());
                for (std::size_t i = 0; i < ids.size(); ++i)
                    FUZZ_CHECK(ids[i] >= 1 && ids[i] <= 255 && (i == 0 || ids[i - 1] < ids[i]));
            }
            c.CanTeach();
            c.CanRun();
            FUZZ_CHECK(c.GetLastErrorString() != nullptr);
            return enOutcome::ePure;
        }
        case eOpClassifyPixel:
        {
            const std::uint32_t pixel = in.U32();
            const int id = c.Classify(pixel);
            std::vector<int> ids;
            c.GetColorIDs(&ids);
            FUZZ_CHECK(id >= 0 && id <= (ids.empty() ? 0 : ids.back()));
            std::uint32_t runCount = 0;
            FUZZ_CHECK(c.GetRunPixelCount(runCount) && runCount == 1);
            for (int k = 0; k < 2; ++k)
            {
                if (w.Tables[k].IsCompiled())
                    FUZZ_CHECK(w.Tables[k].Lookup(pixel) == w.Sources[k]->Classify(pixel));
            }
            return enOutcome::eChanged;
        }
        case eOpClassifyImage:
            return ClassifyImage(w, in, c);
        case eOpCopy:
        {
            w.Cls[self] = std::make_unique<Classifier>(*w.Cls[other]);
            FUZZ_CHECK(SnapshotOf(*w.Cls[self]) == SnapshotOf(*w.Cls[other]));
            FUZZ_CHECK(std::strcmp(w.Cls[self]->GetLastErrorString(),
                                   w.Cls[other]->GetLastErrorString()) == 0);
            return enOutcome::eChanged;
        }
        case eOpAssign:
        {
            c = *w.Cls[other];
            if (self == other)
                return enOutcome::ePure;
            FUZZ_CHECK(SnapshotOf(c) == SnapshotOf(*w.Cls[other]));
            FUZZ_CHECK(std::strcmp(c.GetLastErrorString(), w.Cls[other]->GetLastErrorString()) ==
                       0);
            return enOutcome::eChanged;
        }
        case eOpSaveLoad:
        {
            Classifier& source = *w.Cls[other];
            const std::uint8_t mode = in.Byte();
            std::vector<int> ids;
            source.GetColorIDs(&ids);
            const auto natural = static_cast<std::uint32_t>(
                StreamSize(ids.empty() ? 0 : static_cast<std::uint32_t>(ids.back())));
            std::uint32_t size = 0;
            switch (mode % 6)
            {
                case 0:
                    if (!source.GetStorageSize(size, 0))
                        size = natural;
                    break;
                case 1:
                    size = static_cast<std::uint32_t>(kMaxStream);
                    break;
                case 2:
                    size = natural - 1;
                    break;
                case 3:
                    size = natural;
                    break;
                case 4:
                    size = in.U16() % kMaxStream;
                    break;
                default:
                    size = 0;
                    break;
            }
            // Save changes nothing, whatever it answers.
            const tSnapshot before = SnapshotOf(source);
            Bytes stream(size + 1, 0);
            const bool saved = source.Save(stream.data(), size);
            const bool wrote =
                saved || std::strcmp(source.GetLastErrorString(), kSizeMismatch) == 0;
            FUZZ_CHECK(SnapshotOf(source) == before);
            stream.resize(size);
            if (wrote)
            {
                const std::uint32_t highestID =
                    stream[kHighestIDAt] | (stream[kHighestIDAt + 1] << 8);
                FUZZ_CHECK(StreamSize(highestID) <= size);
                stream.resize(StreamSize(highestID));
                CheckRoundTrip(source);
            }
            Bytes loaded = stream;
            Mutate(in, loaded);
            *w.Before = *w.Cls[self];
            const enOutcome outcome = LoadInto(*w.Cls[self], loaded);
            if (wrote && loaded == stream)
            {
                FUZZ_CHECK(outcome == enOutcome::eChanged);
                FUZZ_CHECK(SavedStreamOf(*w.Cls[self]) == stream);
            }
            return outcome;
        }
        case eOpLoadCrafted:
        {
            Bytes stream = CraftedStream(in);
            Mutate(in, stream);
            return LoadInto(c, stream);
        }
        case eOpLoadRaw:
        {
            const std::uint16_t length = in.U16();
            return LoadInto(c, in.Take(length % 4096));
        }
        case eOpStorageSize:
        {
            std::uint32_t size = 7;
            const bool ok = c.GetStorageSize(size, in.U32());
            if (!ok)
            {
                FUZZ_CHECK(size == 0);
                return enOutcome::eFailed;
            }
            std::vector<int> ids;
            c.GetColorIDs(&ids);
            FUZZ_CHECK(size ==
                       StreamSize(ids.empty() ? 0 : static_cast<std::uint32_t>(ids.back())));
            const Bytes stream = SavedStreamOf(c);
            FUZZ_CHECK(stream.size() == size &&
                       (stream[0] | stream[1] << 8 | stream[2] << 16 |
                        static_cast<std::uint32_t>(stream[3]) << 24) == size);
            return enOutcome::eChanged;
        }
        case eOpCompile:
        {
            const int k = variant ? 1 : 0;
            const bool insist = (in.Byte() & 15) == 15;
            if (!Affordable(c, insist))
                return enOutcome::ePure;
            const std::string before = TableFingerprint(w.Tables[k]);
            const char* message = nullptr;
            const bool ok = w.Tables[k].Compile(c, &message);
            FUZZ_CHECK(message != nullptr);
            FUZZ_CHECK(ok == (c.CanRun() &&
                              CColorTable::CanCompile(c.GetUseComponents(), c.GetBitResolution())));
            if (!ok)
            {
                FUZZ_CHECK(message[0] != '\0' && TableFingerprint(w.Tables[k]) == before);
                return enOutcome::ePure;
            }
            FUZZ_CHECK(message[0] == '\0');
            w.Sources[k] = std::make_unique<Classifier>(c);
            FUZZ_CHECK(w.Tables[k].GetColorSpace() == c.GetColorSpace() &&
                       w.Tables[k].GetUseComponents() == c.GetUseComponents() &&
                       w.Tables[k].GetBitResolution() == c.GetBitResolution());
            for (std::uint32_t pixel : kProbes)
                FUZZ_CHECK(w.Tables[k].Lookup(pixel) == w.Sources[k]->Classify(pixel));
            return enOutcome::ePure;
        }
        case eOpTableClassify:
        {
            const int k = variant ? 1 : 0;
            const std::uint8_t t = in.Byte();
            const int threadChoices[] = {0, 1, 1, 1, 1, 1, 2, -1};
            const int threads = (t >> 3) == 31 ? INT_MIN : threadChoices[t % 8];
            const IMG_ATTR space = w.Tables[k].IsCompiled() ? w.Tables[k].GetColorSpace() : kSpace;
            const tImage img = ReadImage(in, c, space, false);
            const tMap map = ReadMap(in, img);
            CheckTableMap(w, k, img, map, threads, (t & 0x40) != 0);
            return enOutcome::ePure;
        }
        case eOpTableMove:
        {
            const int to = self;
            const int from = other;
            if (to == from)
                return enOutcome::ePure;
            const std::string moved = TableFingerprint(w.Tables[from]);
            if (variant)
            {
                CColorTable table(std::move(w.Tables[from]));
                w.Tables[to] = std::move(table);
            }
            else
            {
                w.Tables[to] = std::move(w.Tables[from]);
            }
            w.Sources[to] = std::move(w.Sources[from]);
            FUZZ_CHECK(!w.Tables[from].IsCompiled() && TableFingerprint(w.Tables[to]) == moved);
            return enOutcome::ePure;
        }
        case eOpAllowAssert:
            c.AllowColorAssert((in.Byte() & 1) != 0);
            return enOutcome::ePure;
        default:
            return enOutcome::ePure;
    }
}

// ZIVIR_FUZZ_API_TRACE=1 prints each operation, its outcome and the
// message, to read what an input does.
const bool g_Trace = std::getenv("ZIVIR_FUZZ_API_TRACE") != nullptr;

const char* const kOpNames[kOpCount] = {
    "Create",           "Destroy",     "NewID",       "ResetID",       "RemoveID",      "RemoveAll",
    "ResetTeach",       "StartTeach",  "EndTeach",    "TeachPixel",    "TeachImage",    "SetRun",
    "ThresholdQueries", "Compress",    "Queries",     "ClassifyPixel", "ClassifyImage", "Copy",
    "Assign",           "SaveLoad",    "LoadCrafted", "Compile",       "TableClassify", "TableMove",
    "AllowAssert",      "StorageSize", "LoadRaw"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CReader in(data, size);
    tWorld w;
    for (int step = 0; step < kMaxSteps && !in.Empty(); ++step)
    {
        const std::uint8_t code = in.Byte();
        const int op = (code & 0x1F) % kOpCount;
        const int self = code >> 7;
        const int other = (code >> 6) & 1;
        *w.Before = *w.Cls[self];
        const enOutcome outcome = Step(w, in, op, self, other, (code & kVariant) != 0);
        if (g_Trace)
            std::fprintf(stderr, "%2d %-16s on %d (other %d, variant %d): outcome %d, \"%s\"\n",
                         step, kOpNames[op], self, other, (code & kVariant) != 0,
                         static_cast<int>(outcome), w.Cls[self]->GetLastErrorString());
        static const CSameState sameState;
        if (outcome == enOutcome::eChanged || sameState(*w.Before, *w.Cls[self]))
            continue;
        *w.Scratch = *w.Cls[self];
        const tSnapshot after = Snapshot(*w.Scratch);
        const tSnapshot before = Snapshot(*w.Before);
        FUZZ_CHECK(after.Rest == before.Rest);
        if (after.Run != before.Run)
        {
            *w.Scratch = *w.Cls[self];
            FUZZ_CHECK(outcome == enOutcome::eImageFailed && RunCleared(*w.Scratch));
        }
    }
    return 0;
}
