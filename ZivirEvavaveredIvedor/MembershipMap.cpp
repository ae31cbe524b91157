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
// channel it depends only on the ID and the masked channel value. So, once
// per call, each channel in use gets a table: for every value the masked
// pixel can hold there, the set of IDs that accept it, found with the rule's
// own comparison. A pixel's candidates are the AND of its channels' sets;
// only candidates then need the rule's distance, computed exactly as the rule
// computes it, lowest ID first.
//
// The values of one channel that an ID accepts form a run: for ascending x,
// the rounded mean - x never increases (rounding is monotone), so
// |mean - x| falls to its least value and then rises. The run's ends are
// found by bisection with the rule's comparison, and the table filled from
// them, instead of comparing every ID with every value.

constexpr int kMaxWords = 4;  // 64-bit words of a set of IDs 0..255

// A candidate that accepts a pixel alone wins it unless its distance can be
// NaN or reach the rule's start value of 100000: with every threshold in use
// at most this, an accepted distance is at most 2 x kSafeThreshold.
constexpr double kSafeThreshold = 1000.0;

// Entries of the memo of pixels with several candidates (a power of two).
constexpr int kMemoBits = 10;
constexpr int kMemoSize = 1 << kMemoBits;

struct tAcceptTables
{
    // Sets[k][v * Words + w]: word w of the set of IDs that accept raw byte
    // value v of the k-th looked-up channel (the bit mask is applied in
    // building, so a pixel indexes with its bytes as they are). Only IDs
    // that pass every test not depending on the pixel appear.
    std::uint64_t Sets[4][256 * kMaxWords];
    int Offset[4];  // byte of each looked-up channel within a pixel
    int Lookups;    // 1..4
    int Words;      // 1..4: just enough for IDs 0..highest used ID
    // IDs that may lose even as the only candidate (NaN or huge distances).
    std::uint64_t Unsafe[kMaxWords];
    int Channels;  // 4 when channel 3 is used, else 3
};

// Pixels with several candidates, keyed by the masked pixel; a key above
// 32 bits marks an empty entry.
struct tMemo
{
    std::uint64_t Key[kMemoSize];
    unsigned char Result[kMemoSize];
};

// The run [*first, *end) of indices into the ascending values x[0..count-1]
// that the rule's channel test with this mean and threshold accepts.
void AcceptedRun(double mean, double threshold, const double* x, int count, int* first, int* end)
{
    const auto accepts = [&](int i) { return !(std::fabs(mean - x[i]) > threshold); };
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
        if (mean - x[mid] < 0.0)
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

void BuildTables(const tColorRule& rule, tAcceptTables& t)
{
    const int highestID = HighestUsedColorID(rule.ColorIDUsed);
    const int channels = rule.ChnUsed[3] ? 4 : 3;
    t.Channels = channels;
    t.Words = highestID / 64 + 1;
    const int words = t.Words;

    // The IDs the rule looks at, less those that a channel not in use
    // rejects: its distance is 0.0, which only a negative threshold refuses.
    int ids[256];
    int count = 0;
    std::uint64_t base[kMaxWords] = {};
    std::uint64_t unsafe[kMaxWords] = {};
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
        const std::uint64_t bit = std::uint64_t{1} << (id & 63);
        ids[count++] = id;
        base[id >> 6] |= bit;
        if (!isSafe)
            unsafe[id >> 6] |= bit;
    }
    for (int w = 0; w < kMaxWords; ++w)
        t.Unsafe[w] = unsafe[w];

    t.Lookups = 0;
    for (int c = 0; c < channels; ++c)
    {
        if (rule.ChnUsed[c])
            t.Offset[t.Lookups++] = c;
    }

    if (t.Lookups == 0)
    {
        // No channel in use: every pixel has the same candidates, so one
        // lookup in a constant table serves.
        t.Lookups = 1;
        t.Offset[0] = 0;
        for (int v = 0; v < 256; ++v)
        {
            for (int w = 0; w < words; ++w)
                t.Sets[0][v * words + w] = base[w];
        }
        return;
    }

    for (int k = 0; k < t.Lookups; ++k)
    {
        const int c = t.Offset[k];
        std::uint64_t* sets = t.Sets[k];

        // The values the masked channel can hold, the subsets of its mask
        // byte, ascending.
        const int maskByte = static_cast<int>((rule.BitMask >> (8 * c)) & 0xFFu);
        int values[256];
        double x[256];
        int valueCount = 0;
        for (int v = 0;; v = ((v | ~maskByte) + 1) & maskByte)
        {
            values[valueCount] = v;
            x[valueCount] = static_cast<double>(v);
            ++valueCount;
            if (v == maskByte)
                break;
        }

        // Each ID's run toggles its bit at the run's ends; a running XOR
        // over the values then yields the sets.
        std::uint64_t toggle[kMaxWords][257];
        for (int w = 0; w < words; ++w)
        {
            for (int i = 0; i <= valueCount; ++i)
                toggle[w][i] = 0;
        }
        for (int j = 0; j < count; ++j)
        {
            int first;
            int end;
            AcceptedRun(rule.ColorStats[ids[j]].Mean[c], rule.RunThresholds[ids[j]][c], x,
                        valueCount, &first, &end);
            const std::uint64_t bit = std::uint64_t{1} << (ids[j] & 63);
            toggle[ids[j] >> 6][first] ^= bit;
            toggle[ids[j] >> 6][end] ^= bit;
        }
        for (int w = 0; w < words; ++w)
        {
            std::uint64_t current = 0;
            for (int i = 0; i < valueCount; ++i)
            {
                current ^= toggle[w][i];
                sets[values[i] * words + w] = current;
            }
        }
        // Every other raw value shares the entry of its masked value.
        for (int v = 0; v < 256; ++v)
        {
            const int masked = v & maskByte;
            if (masked == v)
                continue;
            for (int w = 0; w < words; ++w)
                sets[v * words + w] = sets[masked * words + w];
        }
    }
}

// The rule's choice among the candidates in set: distances exactly as the
// rule computes them, lowest ID first, strict < against the best so far.
int ResolveCandidates(const tColorRule& rule, int channels, const std::uint64_t* set, int words,
                      std::uint32_t masked)
{
    double x[4];
    for (int c = 0; c < channels; ++c)
        x[c] = static_cast<double>((masked >> (8 * c)) & 0xFFu);
    double best = 100000.0;
    // The sum of squares of best. Square root being monotone, a sum not
    // below it cannot give a smaller distance, so its root is skipped;
    // 1e10 is exactly the square of 100000.
    double bestSumSq = 1e10;
    int result = 0;
    for (int w = 0; w < words; ++w)
    {
        for (std::uint64_t bits = set[w]; bits != 0; bits &= bits - 1)
        {
            const int id = 64 * w + std::countr_zero(bits);
            const double* mean = rule.ColorStats[id].Mean;
            double d[4];
            for (int c = 0; c < channels; ++c)
                d[c] = rule.ChnUsed[c] ? std::fabs(mean[c] - x[c]) : 0.0;
            double sumSq = 0.0;
            for (int c = 0; c < channels; ++c)
                sumSq += d[c] * d[c];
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
    }
    return result;
}

// Several candidates, or one that may lose: the memo, else the distances.
template <int Words>
unsigned char ResolveWithMemo(const tColorRule& rule, const tAcceptTables& t, tMemo& memo,
                              const std::uint64_t* set, const unsigned char* pixelBytes)
{
    std::uint32_t masked;
    std::memcpy(&masked, pixelBytes, sizeof masked);
    masked &= rule.BitMask;
    const std::uint32_t slot = (masked * 0x9E3779B1u) >> (32 - kMemoBits);
    if (memo.Key[slot] != masked)
    {
        memo.Key[slot] = masked;
        memo.Result[slot] =
            static_cast<unsigned char>(ResolveCandidates(rule, t.Channels, set, Words, masked));
    }
    return memo.Result[slot];
}

template <int Words, int Lookups, bool HasMask>
void WriteWithTables(const tColorRule& rule, const tAcceptTables& t,
                     const tColorInterfaceImage& image, const tMembershipMapImage& map)
{
    tMemo memo;
    for (std::uint64_t& key : memo.Key)
        key = ~std::uint64_t{0};

    int offset[Lookups];
    for (int k = 0; k < Lookups; ++k)
        offset[k] = t.Offset[k];
    std::uint64_t unsafe[Words];
    for (int w = 0; w < Words; ++w)
        unsafe[w] = t.Unsafe[w];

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
                    out[x] = 0;
                    continue;
                }
            }
            const unsigned char* pixel = row + 4 * static_cast<std::ptrdiff_t>(x);
            std::uint64_t set[Words];
            const std::uint64_t* entry = &t.Sets[0][pixel[offset[0]] * Words];
            for (int w = 0; w < Words; ++w)
                set[w] = entry[w];
            for (int k = 1; k < Lookups; ++k)
            {
                entry = &t.Sets[k][pixel[offset[k]] * Words];
                for (int w = 0; w < Words; ++w)
                    set[w] &= entry[w];
            }
            // The common case, without branches: no candidate, or one that
            // surely wins. With at most one nonzero word, all is its OR;
            // ID 0 is never a candidate, so no candidate reads as ID 0.
            std::uint64_t all = 0;
            std::uint64_t doubt = 0;
            int nonzeroWords = 0;
            int word = 0;
            for (int w = 0; w < Words; ++w)
            {
                const std::uint64_t s = set[w];
                all |= s;
                doubt |= (s & (s - 1)) | (s & unsafe[w]);
                nonzeroWords += s != 0;
                word += w * (s != 0);
            }
            doubt |= static_cast<std::uint64_t>(nonzeroWords > 1);
            if (doubt == 0)
                out[x] = static_cast<unsigned char>(64 * word + (std::countr_zero(all) & 63));
            else
                out[x] = ResolveWithMemo<Words>(rule, t, memo, set, pixel);
        }
    }
}

template <int Words, int Lookups>
void WriteWithTables(const tColorRule& rule, const tAcceptTables& t,
                     const tColorInterfaceImage& image, const tMembershipMapImage& map)
{
    if (image.pMask)
        WriteWithTables<Words, Lookups, true>(rule, t, image, map);
    else
        WriteWithTables<Words, Lookups, false>(rule, t, image, map);
}

template <int Words>
void WriteWithTables(const tColorRule& rule, const tAcceptTables& t,
                     const tColorInterfaceImage& image, const tMembershipMapImage& map)
{
    switch (t.Lookups)
    {
        case 1:
            WriteWithTables<Words, 1>(rule, t, image, map);
            break;
        case 2:
            WriteWithTables<Words, 2>(rule, t, image, map);
            break;
        case 3:
            WriteWithTables<Words, 3>(rule, t, image, map);
            break;
        default:
            WriteWithTables<Words, 4>(rule, t, image, map);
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
    tAcceptTables tables;
    BuildTables(rule, tables);
    switch (tables.Words)
    {
        case 1:
            WriteWithTables<1>(rule, tables, image, map);
            break;
        case 2:
            WriteWithTables<2>(rule, tables, image, map);
            break;
        case 3:
            WriteWithTables<3>(rule, tables, image, map);
            break;
        default:
            WriteWithTables<4>(rule, tables, image, map);
            break;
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
