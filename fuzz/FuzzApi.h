// Shared by the files of the API fuzzer (FuzzApi.cpp drives them): reading
// the input, the objects the operations act on, snapshots of a classifier,
// generated images and maps, and one function per operation, grouped by what
// it drives:
//   FuzzApiObjects.cpp      create, destroy, colour IDs, copies, queries
//   FuzzApiTeach.cpp        teaching and thresholds
//   FuzzApiClassify.cpp     Classify (pixel) and Classify (image)
//   FuzzApiPersistence.cpp  GetStorageSize, Save and Load of saved, mutated,
//                           crafted and raw streams
//   FuzzApiTable.cpp        the colour table: Compile, Classify, moves
//   FuzzApiArguments.cpp, FuzzApiSnapshots.cpp, FuzzApiImages.cpp: what
//                           the operations share
#ifndef ZIVIR_FUZZ_FUZZAPI_H
#define ZIVIR_FUZZ_FUZZAPI_H

#include <ZivirEvavaveredIvedor/ColorTable.h>
#include <ZivirEvavaveredIvedor/ZivirEvavaveredIvedor.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FuzzApiScript.h"
#include "ZivirShared/SplitMix64.h"
#include "ZivirShared/StreamLayout.h"

namespace ZivirFuzz
{

using Classifier = CZivirEvavaveredIvedor;
using Bytes = std::vector<unsigned char>;

#define FUZZ_CHECK(condition)                                                                \
    do                                                                                       \
    {                                                                                        \
        if (!(condition))                                                                    \
        {                                                                                    \
            std::fprintf(stderr, "FuzzApi: check failed at %s:%d: %s\n", __FILE__, __LINE__, \
                         #condition);                                                        \
            std::abort();                                                                    \
        }                                                                                    \
    } while (false)

constexpr IMG_ATTR kSpace = static_cast<IMG_ATTR>(5);
constexpr IMG_ATTR kOtherSpace = static_cast<IMG_ATTR>(6);

// Where the stream of a classifier of this library (name size 37) keeps what
// the harness reads (ZivirShared/StreamLayout.h).
namespace Stream = Zivir::Stream;
constexpr std::size_t kNameSize = Stream::kClassifierNameSize;
constexpr std::size_t kBlockAt = Stream::BlockAt(Stream::kClassifierNameSize);
constexpr std::size_t kHighestIDAt = kBlockAt + Stream::kHighestIDAt;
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

// --- Argument decoding (FuzzApiArguments.cpp) ----------------------------

// A colour ID, now and then a hostile one.
int ReadID(CReader& in);
// Bit resolutions of 6 and less most of the time: their tables are small.
int ReadBits(std::uint8_t b);
// Thresholds for SetRunThreshold, and means and thresholds written into
// crafted streams: usual values most of the time, NaN, infinities, negative
// and huge ones now and then.
float ReadFloatThreshold(CReader& in);
double ReadMean(CReader& in, double previous);
double ReadThreshold(CReader& in);

// --- Snapshots (FuzzApiSnapshots.cpp) ------------------------------------

void PutValue(std::string& out, std::int64_t value);

// The stream Save writes (see SavedStream in FuzzApiSnapshots.cpp), from a
// copy of source.
Bytes SavedStreamOf(const Classifier& source);

// Everything a host can learn from a classifier but its message, split into
// the run statistics and the rest.
struct tSnapshot
{
    std::string Rest;
    std::string Run;
    bool operator==(const tSnapshot&) const = default;
};

// Taken from a scratch copy, which it changes.
tSnapshot Snapshot(Classifier& c);
tSnapshot SnapshotOf(const Classifier& source);

// The run statistics of a classifier that has none: what a Classify (image)
// that fails after its checks leaves. c is a scratch copy.
bool RunCleared(Classifier& c);

// Objects own no heap memory: two whose bytes are equal, but for the
// message pointer, answer every query alike, and need no snapshot.
class CSameState
{
public:
    CSameState();
    bool operator()(const Classifier& x, const Classifier& y) const;

private:
    std::vector<std::size_t> m_Skip;
};

// --- Images and maps (FuzzApiImages.cpp) ---------------------------------

struct tImage
{
    Bytes Pixels;
    Bytes Mask;
    tColorInterfaceImage Desc{};
    bool Null = false;   // hand a null descriptor
    bool Valid = false;  // sizes and layout a classifier reads

    const tColorInterfaceImage* Ptr() const { return Null ? nullptr : &Desc; }
};

inline unsigned char Canary(std::size_t i) { return static_cast<unsigned char>(i * 37u + 11u); }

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

// An image read from the input: tiny, thin, large or hostile, with pixels
// from the colours source knows (means, box ends, ties), padded or upward
// rows, a mask now and then. forTeach leaves out what only Classify refuses.
tImage ReadImage(CReader& in, const Classifier& source, IMG_ATTR space, bool forTeach);

bool Selected(const tColorInterfaceImage& d, int x, int y);

// A map at least as large as the image, with columns, gaps and rows to
// spare; now and then one that the checks refuse.
tMap ReadMap(CReader& in, const tImage& img);

// The map equals the single-pixel Classify of each selected pixel of the
// image, 0 for the others, and nothing else of it was written.
void CheckMap(const Classifier& source, const tImage& img, const tMap& map);

// --- The world the operations act on -------------------------------------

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

inline enOutcome Failed(bool ok) { return ok ? enOutcome::eChanged : enOutcome::eFailed; }

// A table's map of the image against the map of the classifier it was
// compiled from: the same bytes, or the same refusal (FuzzApiTable.cpp).
void CheckTableMap(tWorld& w, int k, const tImage& img, const tMap& shape, int threads,
                   bool withCounts);

// --- The operations --------------------------------------------------------

// The objects an operation acts on (bit 7 of its code), the other one (bit 6)
// and its variant (bit 5).
struct tTarget
{
    int Self = 0;
    int Other = 0;
    bool Variant = false;
};

using tOperation = enOutcome (*)(tWorld& w, CReader& in, const tTarget& target);

// FuzzApiObjects.cpp
enOutcome OpCreate(tWorld& w, CReader& in, const tTarget& target);
enOutcome OpDestroy(tWorld& w, CReader& in, const tTarget& target);
enOutcome OpNewID(tWorld& w, CReader& in, const tTarget& target);
enOutcome OpResetID(tWorld& w, CReader& in, const tTarget& target);
enOutcome OpRemoveID(tWorld& w, CReader& in, const tTarget& target);
enOutcome OpRemoveAll(tWorld& w, CReader& in, const tTarget& target);
enOutcome OpCompress(tWorld& w, CReader& in, const tTarget& target);
enOutcome OpQueries(tWorld& w, CReader& in, const tTarget& target);
enOutcome OpCopy(tWorld& w, CReader& in, const tTarget& target);
enOutcome OpAssign(tWorld& w, CReader& in, const tTarget& target);
enOutcome OpAllowAssert(tWorld& w, CReader& in, const tTarget& target);
// FuzzApiTeach.cpp
enOutcome OpResetTeach(tWorld& w, CReader& in, const tTarget& target);
enOutcome OpStartTeach(tWorld& w, CReader& in, const tTarget& target);
enOutcome OpEndTeach(tWorld& w, CReader& in, const tTarget& target);
enOutcome OpTeachPixel(tWorld& w, CReader& in, const tTarget& target);
enOutcome OpTeachImage(tWorld& w, CReader& in, const tTarget& target);
enOutcome OpSetRun(tWorld& w, CReader& in, const tTarget& target);
enOutcome OpThresholdQueries(tWorld& w, CReader& in, const tTarget& target);
// FuzzApiClassify.cpp
enOutcome OpClassifyPixel(tWorld& w, CReader& in, const tTarget& target);
enOutcome OpClassifyImage(tWorld& w, CReader& in, const tTarget& target);
// FuzzApiPersistence.cpp
enOutcome OpSaveLoad(tWorld& w, CReader& in, const tTarget& target);
enOutcome OpLoadCrafted(tWorld& w, CReader& in, const tTarget& target);
enOutcome OpLoadRaw(tWorld& w, CReader& in, const tTarget& target);
enOutcome OpStorageSize(tWorld& w, CReader& in, const tTarget& target);
// FuzzApiTable.cpp
enOutcome OpCompile(tWorld& w, CReader& in, const tTarget& target);
enOutcome OpTableClassify(tWorld& w, CReader& in, const tTarget& target);
enOutcome OpTableMove(tWorld& w, CReader& in, const tTarget& target);

}  // namespace ZivirFuzz

#endif
