#include "MembershipMap.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Zivir
{

namespace
{

// Whether an ID accepts a pixel is decided channel by channel, and on each
// channel it depends only on the ID and the masked channel value. So each
// channel in use gets a table: for every value the masked pixel can hold
// there, the set of IDs that accept it, found with the rule's own
// comparison. A pixel's candidates are the AND of its channels' sets; only
// candidates then need the rule's distance, computed exactly as the rule
// computes it, lowest ID first.
//
// The values of one channel that an ID accepts form a run: for ascending x,
// the rounded mean - x never increases (rounding is monotone), so
// |mean - x| falls to its least value and then rises. The run's ends are
// found by bisection with the rule's comparison, and the table filled from
// them, instead of comparing every ID with every value.
//
// A set is one 64-bit word, so that the tables fit a worker thread's stack:
// the IDs that can win a pixel are taken in passes of at most 64, lowest
// first, each pass with tables of its own. A later pass starts where the
// rule would stand after the earlier passes' IDs: the ID already in the map
// and its distance.

// IDs per pass: the bits of one set.
constexpr int kPassIDs = 64;

// A candidate that accepts a pixel alone wins it unless its distance can be
// NaN or reach the rule's start value of 100000: with every threshold in use
// at most this, an accepted distance is at most 2 x kSafeThreshold.
constexpr double kSafeThreshold = 1000.0;

// Entries of the memo of pixels that need the distances (a power of two).
constexpr int kMemoBits = 10;
constexpr int kMemoSize = 1 << kMemoBits;

// The IDs that can win a pixel, ascending: those with pixels that no channel
// out of use rejects.
struct tCandidates
{
    std::uint8_t IDs[255];
    int Count;
    // Bit id & 63 of word id >> 6: the ID may lose even as the only
    // candidate (NaN or huge distances).
    std::uint64_t Unsafe[4];
};

struct tPassTables
{
    // Sets[k][v]: bit i is set when the pass's i-th ID accepts raw byte
    // value v of the k-th looked-up channel (the bit mask is applied in
    // building, so a pixel indexes with its bytes as they are).
    std::uint64_t Sets[4][256];
    // IDs[i]: the pass's i-th ID. IDs[64] is 0, where the countr_zero of an
    // empty set (64) reads.
    unsigned char IDs[kPassIDs + 1];
    std::uint64_t Unsafe;  // bit i: the pass's i-th ID is unsafe
    int Offset[4];         // byte of each looked-up channel within a pixel
    int Lookups;           // 1..4
    bool NoChannel;        // no channel in use: one constant table
    int Channels;          // 4 when channel 3 is used, else 3
};

// Pixels that need the distances, keyed by the masked pixel. An entry holding
// a key that hashes to another slot is empty: no pixel that looks up this
// slot can equal it.
struct tMemo
{
    std::uint32_t Key[kMemoSize];
    unsigned char Result[kMemoSize];
};

constexpr std::uint32_t MemoSlot(std::uint32_t masked)
{
    return (masked * 0x9E3779B1u) >> (32 - kMemoBits);
}
static_assert(MemoSlot(0) == 0 && MemoSlot(1) != 0, "empty keys must hash elsewhere");

void ClearMemo(tMemo& memo)
{
    for (std::uint32_t slot = 0; slot < kMemoSize; ++slot)
        memo.Key[slot] = slot == MemoSlot(0) ? 1u : 0u;
}

// The run [*first, *end) of indices into the ascending values[0..count-1]
// that the rule's channel test with this mean and threshold accepts.
void AcceptedRun(double mean, double threshold, const std::uint8_t* values, int count, int* first,
                 int* end)
{
    const auto x = [values](int i) { return static_cast<double>(values[i]); };
    const auto accepts = [&](int i) { return !(std::fabs(mean - x(i)) > threshold); };
    if (accepts(0) && accepts(count - 1))
    {
        // Covers NaN means and thresholds too, which accept everything.
        *first = 0;
        *end = count;
        return;
    }
    // The least distance lies at the last value not above the mean or at
    // the first one above it; when neither is accepted, nothing is.
    int low = 0;
    int high = count;
    while (low < high)
    {
        const int mid = (low + high) / 2;
        if (mean - x(mid) < 0.0)
            high = mid;
        else
            low = mid + 1;
    }
    int bottom;
    if (low > 0 && accepts(low - 1))
        bottom = low - 1;
    else if (low < count && accepts(low))
        bottom = low;
    else
    {
        *first = 0;
        *end = 0;
        return;
    }
    low = 0;
    high = bottom;
    while (low < high)
    {
        const int mid = (low + high) / 2;
        if (accepts(mid))
            high = mid;
        else
            low = mid + 1;
    }
    *first = low;
    low = bottom + 1;
    high = count;
    while (low < high)
    {
        const int mid = (low + high) / 2;
        if (accepts(mid))
            low = mid + 1;
        else
            high = mid;
    }
    *end = low;
}

// The IDs the rule looks at, less those that a channel not in use rejects:
// its distance is 0.0, which only a negative threshold refuses.
void FindCandidates(const tColorRule& rule, int channels, tCandidates& candidates)
{
    const int highestID = HighestUsedColorID(rule.ColorIDUsed);
    candidates.Count = 0;
    for (std::uint64_t& word : candidates.Unsafe)
        word = 0;
    for (int id = 1; id <= highestID; ++id)
    {
        if (rule.ColorStats[id].PixelCount == 0)
            continue;
        const double* thresholds = rule.RunThresholds[id];
        const double* mean = rule.ColorStats[id].Mean;
        bool rejected = false;
        bool isSafe = true;
        for (int c = 0; c < channels; ++c)
        {
            if (!rule.ChnUsed[c])
            {
                const double d = 0.0;
                rejected = rejected || d > thresholds[c];
            }
            else
            {
                isSafe = isSafe && !std::isnan(mean[c]) && thresholds[c] <= kSafeThreshold;
            }
        }
        if (rejected)
            continue;
        candidates.IDs[candidates.Count++] = static_cast<std::uint8_t>(id);
        if (!isSafe)
            candidates.Unsafe[id >> 6] |= std::uint64_t{1} << (id & 63);
    }
}

// The looked-up channels; none in use leaves one constant table.
void SetLookups(const tColorRule& rule, tPassTables& t)
{
    t.Channels = rule.ChnUsed[3] ? 4 : 3;
    t.Lookups = 0;
    for (int c = 0; c < t.Channels; ++c)
    {
        if (rule.ChnUsed[c])
            t.Offset[t.Lookups++] = c;
    }
    t.NoChannel = t.Lookups == 0;
    if (t.NoChannel)
    {
        t.Lookups = 1;
        t.Offset[0] = 0;
    }
}

// The tables of the count candidates from index first on.
void BuildPassTables(const tColorRule& rule, const tCandidates& candidates, int first, int count,
                     tPassTables& t)
{
    t.Unsafe = 0;
    for (int i = 0; i <= kPassIDs; ++i)
        t.IDs[i] = 0;
    for (int i = 0; i < count; ++i)
    {
        const int id = candidates.IDs[first + i];
        t.IDs[i] = static_cast<unsigned char>(id);
        if ((candidates.Unsafe[id >> 6] >> (id & 63)) & 1u)
            t.Unsafe |= std::uint64_t{1} << i;
    }

    if (t.NoChannel)
    {
        // Every pixel has the same candidates: all of the pass's.
        const std::uint64_t all =
            count == kPassIDs ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
        for (std::uint64_t& set : t.Sets[0])
            set = all;
        return;
    }

    for (int k = 0; k < t.Lookups; ++k)
    {
        const int c = t.Offset[k];
        std::uint64_t* sets = t.Sets[k];

        // The values the masked channel can hold, the subsets of its mask
        // byte, ascending.
        const int maskByte = static_cast<int>((rule.BitMask >> (8 * c)) & 0xFFu);
        std::uint8_t values[256];
        int valueCount = 0;
        for (int v = 0;; v = ((v | ~maskByte) + 1) & maskByte)
        {
            values[valueCount++] = static_cast<std::uint8_t>(v);
            if (v == maskByte)
                break;
        }

        // Each ID's run toggles its bit at the run's ends, kept at the
        // indices of the values (a toggle at the end of all values is never
        // read); a running XOR then yields the set of each value.
        for (int i = 0; i < valueCount; ++i)
            sets[i] = 0;
        for (int i = 0; i < count; ++i)
        {
            const int id = t.IDs[i];
            int runFirst;
            int runEnd;
            AcceptedRun(rule.ColorStats[id].Mean[c], rule.RunThresholds[id][c], values, valueCount,
                        &runFirst, &runEnd);
            const std::uint64_t bit = std::uint64_t{1} << i;
            sets[runFirst] ^= bit;
            if (runEnd < valueCount)
                sets[runEnd] ^= bit;
        }
        std::uint64_t current = 0;
        for (int i = 0; i < valueCount; ++i)
        {
            current ^= sets[i];
            sets[i] = current;
        }
        // Index i moves to value values[i] >= i; from the top down, every
        // index is read before it is written.
        for (int i = valueCount - 1; i >= 0; --i)
            sets[values[i]] = sets[i];
        // Every other raw value shares the entry of its masked value.
        for (int v = 0; v < 256; ++v)
        {
            const int masked = v & maskByte;
            if (masked != v)
                sets[v] = sets[masked];
        }
    }
}

// The rule's choice for a pixel, starting from the earlier passes' winner
// prior (0 for none) and going through the candidates in set: distances
// exactly as the rule computes them, lowest ID first, strict < against the
// best so far.
int ResolveCandidates(const tColorRule& rule, const tPassTables& t, std::uint64_t set, int prior,
                      std::uint32_t masked)
{
    const int channels = t.Channels;
    double x[4];
    for (int c = 0; c < channels; ++c)
        x[c] = static_cast<double>((masked >> (8 * c)) & 0xFFu);
    const auto sumSqOf = [&](int id)
    {
        const double* mean = rule.ColorStats[id].Mean;
        double d[4];
        for (int c = 0; c < channels; ++c)
            d[c] = rule.ChnUsed[c] ? std::fabs(mean[c] - x[c]) : 0.0;
        double sumSq = 0.0;
        for (int c = 0; c < channels; ++c)
            sumSq += d[c] * d[c];
        return sumSq;
    };
    double best = 100000.0;
    // The sum of squares of best. Square root being monotone, a sum not
    // below it cannot give a smaller distance, so its root is skipped;
    // 1e10 is exactly the square of 100000.
    double bestSumSq = 1e10;
    int result = 0;
    if (prior != 0)
    {
        bestSumSq = sumSqOf(prior);
        best = std::sqrt(bestSumSq);
        result = prior;
    }
    for (; set != 0; set &= set - 1)
    {
        const int id = t.IDs[std::countr_zero(set)];
        const double sumSq = sumSqOf(id);
        if (sumSq >= bestSumSq)
            continue;
        const double dist = std::sqrt(sumSq);
        if (dist < best)
        {
            best = dist;
            bestSumSq = sumSq;
            result = id;
        }
    }
    return result;
}

// Several candidates, one that may lose, or an earlier winner to beat: the
// memo, else the distances. The earlier winner follows from the pixel, so
// the pixel alone keys the memo of a pass.
unsigned char ResolveWithMemo(const tColorRule& rule, const tPassTables& t, tMemo& memo,
                              std::uint64_t set, int prior, const unsigned char* pixelBytes)
{
    std::uint32_t masked;
    std::memcpy(&masked, pixelBytes, sizeof masked);
    masked &= rule.BitMask;
    const std::uint32_t slot = MemoSlot(masked);
    if (memo.Key[slot] != masked)
    {
        memo.Key[slot] = masked;
        memo.Result[slot] =
            static_cast<unsigned char>(ResolveCandidates(rule, t, set, prior, masked));
    }
    return memo.Result[slot];
}

// One pass over the image. The first writes every pixel; a later one
// (Prior) changes only pixels that one of its IDs accepts.
template <int Lookups, bool HasMask, bool Prior>
void WritePass(const tColorRule& rule, const tPassTables& t, tMemo& memo,
               const tColorInterfaceImage& image, const tMembershipMapImage& map)
{
    ClearMemo(memo);

    int offset[Lookups];
    for (int k = 0; k < Lookups; ++k)
        offset[k] = t.Offset[k];
    const std::uint64_t unsafe = t.Unsafe;

    for (std::int32_t y = 0; y < image.Height; ++y)
    {
        const unsigned char* row = image.pPixels + static_cast<std::ptrdiff_t>(y) * image.Stride;
        const unsigned char* mask =
            HasMask ? image.pMask + static_cast<std::ptrdiff_t>(y) * image.MaskStride : nullptr;
        unsigned char* out = map.pData + static_cast<std::ptrdiff_t>(y) * map.Stride;
        for (std::int32_t x = 0; x < image.Width; ++x)
        {
            if constexpr (HasMask)
            {
                if (mask[x] == 0)
                {
                    if constexpr (!Prior)
                        out[x] = 0;
                    continue;
                }
            }
            const unsigned char* pixel = row + 4 * static_cast<std::ptrdiff_t>(x);
            std::uint64_t set = t.Sets[0][pixel[offset[0]]];
            for (int k = 1; k < Lookups; ++k)
                set &= t.Sets[k][pixel[offset[k]]];
            int prior = 0;
            if constexpr (Prior)
            {
                if (set == 0)
                    continue;
                prior = out[x];
            }
            // The common case, without branches: no candidate, or one that
            // surely wins (IDs[64] = 0 answers for no candidate).
            const std::uint64_t doubt =
                (set & (set - 1)) | (set & unsafe) | static_cast<std::uint64_t>(prior);
            if (doubt == 0)
                out[x] = t.IDs[std::countr_zero(set)];
            else
                out[x] = ResolveWithMemo(rule, t, memo, set, prior, pixel);
        }
    }
}

template <int Lookups, bool HasMask>
void WritePass(const tColorRule& rule, const tPassTables& t, tMemo& memo,
               const tColorInterfaceImage& image, const tMembershipMapImage& map, bool prior)
{
    if (prior)
        WritePass<Lookups, HasMask, true>(rule, t, memo, image, map);
    else
        WritePass<Lookups, HasMask, false>(rule, t, memo, image, map);
}

template <int Lookups>
void WritePass(const tColorRule& rule, const tPassTables& t, tMemo& memo,
               const tColorInterfaceImage& image, const tMembershipMapImage& map, bool prior)
{
    if (image.pMask)
        WritePass<Lookups, true>(rule, t, memo, image, map, prior);
    else
        WritePass<Lookups, false>(rule, t, memo, image, map, prior);
}

void WritePass(const tColorRule& rule, const tPassTables& t, tMemo& memo,
               const tColorInterfaceImage& image, const tMembershipMapImage& map, bool prior)
{
    switch (t.Lookups)
    {
        case 1:
            WritePass<1>(rule, t, memo, image, map, prior);
            break;
        case 2:
            WritePass<2>(rule, t, memo, image, map, prior);
            break;
        case 3:
            WritePass<3>(rule, t, memo, image, map, prior);
            break;
        default:
            WritePass<4>(rule, t, memo, image, map, prior);
            break;
    }
}

void WriteLiteral(const tColorRule& rule, int highestID, const tColorInterfaceImage& image,
                  const tMembershipMapImage& map)
{
    for (std::int32_t y = 0; y < image.Height; ++y)
    {
        const unsigned char* row = image.pPixels + static_cast<std::ptrdiff_t>(y) * image.Stride;
        const unsigned char* mask =
            image.pMask ? image.pMask + static_cast<std::ptrdiff_t>(y) * image.MaskStride : nullptr;
        unsigned char* out = map.pData + static_cast<std::ptrdiff_t>(y) * map.Stride;
        for (std::int32_t x = 0; x < image.Width; ++x)
        {
            if (mask && mask[x] == 0)
            {
                *out++ = 0;
                continue;
            }
            std::uint32_t pixel;
            std::memcpy(&pixel, row + 4 * static_cast<std::ptrdiff_t>(x), sizeof pixel);
            *out++ = static_cast<unsigned char>(ClassifyPixel(rule, pixel, highestID));
        }
    }
}

}  // namespace

void WriteMembershipMapLiteral(const tColorRule& rule, const tColorInterfaceImage& image,
                               const tMembershipMapImage& map)
{
    WriteLiteral(rule, HighestUsedColorID(rule.ColorIDUsed), image, map);
}

void WriteMembershipMapTables(const tColorRule& rule, const tColorInterfaceImage& image,
                              const tMembershipMapImage& map)
{
    // One of each, whatever the compiler inlines: they are the stack the
    // header promises.
    tPassTables tables;
    tMemo memo;
    SetLookups(rule, tables);
    tCandidates candidates;
    FindCandidates(rule, tables.Channels, candidates);
    // One pass even without candidates: it writes the zeros.
    const int passes = candidates.Count == 0 ? 1 : (candidates.Count + kPassIDs - 1) / kPassIDs;
    for (int pass = 0; pass < passes; ++pass)
    {
        const int first = pass * kPassIDs;
        const int left = candidates.Count - first;
        BuildPassTables(rule, candidates, first, left < kPassIDs ? left : kPassIDs, tables);
        WritePass(rule, tables, memo, image, map, pass > 0);
    }
}

void WriteMembershipMap(const tColorRule& rule, const tColorInterfaceImage& image,
                        const tMembershipMapImage& map)
{
    // Measured costs, in tenths of a nanosecond: the literal rule takes about
    // 50 + 27 m per pixel with m taught IDs to visit; the tables take about
    // 20000 + 600 m per looked-up channel to build and a few per pixel.
    const int highestID = HighestUsedColorID(rule.ColorIDUsed);
    std::int64_t taught = 0;
    for (int id = 1; id <= highestID; ++id)
        taught += rule.ColorStats[id].PixelCount != 0;
    std::int64_t lookups = 0;
    for (int c = 0; c < (rule.ChnUsed[3] ? 4 : 3); ++c)
        lookups += rule.ChnUsed[c];
    const std::int64_t pixels = static_cast<std::int64_t>(image.Width) * image.Height;
    const std::int64_t literalCost = pixels * (50 + 27 * taught);
    const std::int64_t tableCost = 20000 + 600 * taught * (lookups > 0 ? lookups : 1);
    if (literalCost < tableCost)
        WriteLiteral(rule, highestID, image, map);
    else
        WriteMembershipMapTables(rule, image, map);
}

}  // namespace Zivir
