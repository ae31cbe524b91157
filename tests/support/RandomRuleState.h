// Random classifier states and images for differential tests: every kind of
// state the public operations and Load can leave (any selector and bit
// resolution, gaps among the IDs, IDs in use without pixels and with pixels
// but not in use, NaN, infinite, negative and huge means and thresholds,
// ties), and images whose channel values sit where the rule's comparisons
// turn (means and box edges), with padded, negative and masked layouts.
#ifndef ZIVIR_TESTS_RANDOMRULESTATE_H
#define ZIVIR_TESTS_RANDOMRULESTATE_H

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "ZivirEvavaveredIvedor/ZivirEvavaveredIvedor.h"
#include "ZivirShared/SplitMix64.h"
#include "ZivirShared/StreamLayout.h"

namespace ZivirTest
{

using tStatData = CZivirEvavaveredIvedor::tStatData;
constexpr IMG_ATTR kRandomColorSpace = static_cast<IMG_ATTR>(3);
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using Random = Zivir::CSplitMix64;

// A classifier's tables as the rule sees them, with the selector and bit
// resolution they were made for.
struct RuleState
{
    tStatData Stats[256] = {};
    double Thresholds[256][4] = {};
    bool Used[256] = {};
    bool ChnUsed[4] = {};
    std::uint32_t BitMask = 0;
    std::uint8_t Selector = 0;
    int BitResolution = 8;
};

inline std::uint32_t BitMaskFor(const bool* chnUsed, int bitResolution)
{
    const std::uint32_t channelMask = (0xFF00u >> bitResolution) & 0xFFu;
    std::uint32_t mask = 0;
    for (int c = 0; c < 4; ++c)
    {
        if (chnUsed[c])
            mask |= channelMask << (8 * c);
    }
    return mask;
}

inline double RandomMean(Random& rng, const RuleState& s, int id, int c, int quantum,
                         double oddness)
{
    if (rng.Chance(oddness))
    {
        const double odd[] = {kNaN, kInf, -kInf, 1e300, -1e300, 1e6, -300.0, 256.0, -0.0};
        if (rng.Chance(0.3))
            return rng.Uniform(5e4, 2e5);  // near the rule's start distance
        return odd[rng.Below(9)];
    }
    const int r = rng.Below(100);
    if (r < 15 && id > 1)
        return s.Stats[id - 1 - rng.Below(id > 3 ? 3 : id - 1)].Mean[c];  // ties
    if (r < 55)
        return quantum * rng.Below(256 / quantum);  // a value pixels can hold
    if (r < 70)
        return quantum * rng.Below(256 / quantum) + 0.5;
    return rng.Uniform(-20.0, 275.0);
}

inline double RandomThreshold(Random& rng, double oddness)
{
    if (rng.Chance(oddness))
    {
        const double odd[] = {
            kNaN, kInf, -kInf, -1.0, -0.5, -1e-300, 1e300, 1000.0, std::nextafter(1000.0, 2000.0),
            1e5,  2e5,  510.0};
        return odd[rng.Below(12)];
    }
    const int r = rng.Below(100);
    if (r < 15)
        return 0.0;
    if (r < 20)
        return -0.0;
    if (r < 50)
        return rng.Below(48);
    if (r < 60)
        return rng.Below(48) + 0.5;
    return rng.Uniform(0.0, 90.0);
}

// A random state of the kind the public operations and Load can leave:
// any selector and bit resolution, gaps in the IDs, IDs in use without
// pixels, IDs with pixels not in use (loaded streams hold them), pixels
// above the highest used ID, odd means and thresholds, on any channel.
inline std::unique_ptr<RuleState> RandomState(Random& rng, int minBits = 1, int maxBits = 8)
{
    auto s = std::make_unique<RuleState>();
    const int selector = rng.Below(16);
    const int bitResolution = rng.Between(minBits, maxBits);
    s->Selector = static_cast<std::uint8_t>(selector);
    s->BitResolution = bitResolution;
    for (int c = 0; c < 4; ++c)
        s->ChnUsed[c] = ((selector >> c) & 1) != 0;
    s->BitMask = BitMaskFor(s->ChnUsed, bitResolution);
    const int quantum = 1 << (8 - bitResolution);

    // Highest used IDs around the 64-bit word boundaries of ID sets.
    const int highs[] = {0, 1, 2, 3, 5, 8, 16, 63, 64, 65, 127, 128, 129, 191, 200, 254, 255};
    const int highest = rng.Chance(0.5) ? rng.Between(1, 20) : highs[rng.Below(17)];
    const double oddness = rng.Chance(0.4) ? 0.0 : (rng.Chance(0.5) ? 0.05 : 0.3);
    const double taught = rng.Uniform(0.3, 1.0);

    s->Used[0] = true;
    for (int id = 1; id <= 255; ++id)
    {
        s->Used[id] = id == highest || (id < highest && rng.Chance(0.7));
        const bool hasPixels = id <= highest ? rng.Chance(taught) : rng.Chance(0.2);
        if (!hasPixels)
            continue;
        s->Stats[id].PixelCount =
            rng.Chance(0.9) ? static_cast<std::uint32_t>(rng.Between(1, 999)) : 0xFFFFFFFFu;
        for (int c = 0; c < 4; ++c)
        {
            s->Stats[id].Mean[c] = RandomMean(rng, *s, id, c, quantum, oddness);
            s->Thresholds[id][c] = RandomThreshold(rng, oddness);
        }
    }
    return s;
}

// Channel values that the rule's comparisons find interesting: means and
// the ends of acceptance ranges, give or take one quantum.
inline std::uint8_t RandomChannelValue(Random& rng, const RuleState& s, int c)
{
    if (rng.Chance(0.3))
        return static_cast<std::uint8_t>(rng.Below(256));
    const int id = rng.Between(1, 255);
    const double mean = s.Stats[id].Mean[c];
    const double threshold = s.Thresholds[id][c];
    double v = mean;
    const int r = rng.Below(3);
    if (r == 1)
        v = mean - threshold;
    else if (r == 2)
        v = mean + threshold;
    v += rng.Between(-2, 2);
    if (!(v >= 0.0 && v <= 255.0))
        return static_cast<std::uint8_t>(rng.Below(256));
    return static_cast<std::uint8_t>(std::lround(v));
}

struct TestImage
{
    std::vector<unsigned char> Pixels;
    std::vector<unsigned char> Mask;
    tColorInterfaceImage Desc{};
};

// Strides with padding, unaligned rows, and negative strides (rows walked
// upward from the last row of the buffer).
inline TestImage RandomImage(Random& rng, const RuleState& s, int width, int height)
{
    TestImage img;
    const int pad = rng.Chance(0.5) ? 0 : rng.Between(1, 9);
    const int stride = 4 * width + pad;
    const bool upward = rng.Chance(0.3);
    img.Pixels.resize(static_cast<std::size_t>(stride) * height);
    // A run of equal pixels now and then, as in flat image regions.
    std::uint8_t last[4] = {};
    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            unsigned char* p = &img.Pixels[static_cast<std::size_t>(y) * stride + 4 * x];
            if (!rng.Chance(0.2))
            {
                for (int c = 0; c < 4; ++c)
                    last[c] = RandomChannelValue(rng, s, c);
            }
            std::memcpy(p, last, 4);
        }
    }
    const unsigned char* first = img.Pixels.data();
    if (upward)
        first += static_cast<std::ptrdiff_t>(height - 1) * stride;
    img.Desc = {first, width, height, upward ? -stride : stride, kRandomColorSpace, nullptr, 0};

    if (rng.Chance(0.4))
    {
        const int maskStride = width + rng.Below(4);
        const bool maskUpward = rng.Chance(0.3);
        img.Mask.resize(static_cast<std::size_t>(maskStride) * height);
        const double selected = rng.Chance(0.2) ? 0.0 : rng.Uniform(0.5, 1.0);
        for (unsigned char& m : img.Mask)
            m = rng.Chance(selected) ? static_cast<unsigned char>(rng.Between(1, 255)) : 0;
        const unsigned char* maskFirst = img.Mask.data();
        if (maskUpward)
            maskFirst += static_cast<std::ptrdiff_t>(height - 1) * maskStride;
        img.Desc.pMask = maskFirst;
        img.Desc.MaskStride = maskUpward ? -maskStride : maskStride;
    }
    return img;
}

// The saved stream that loads into a classifier holding s (IDs up to the
// highest used one; channel-3 thresholds read 0.0 after loading, as for any
// stream). The classifier name and version are the library's.
inline std::vector<unsigned char> LoadableStream(const RuleState& s)
{
    static const char kName[] = "Cuboid Thresold + Euclidian Distance";
    int highest = 0;
    for (int id = 1; id <= 255; ++id)
        highest = s.Used[id] ? id : highest;
    std::vector<unsigned char> out;
    const auto u32 = [&out](std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    const auto f64 = [&out](double v)
    {
        const auto bits = std::bit_cast<std::uint64_t>(v);
        for (int i = 0; i < 8; ++i)
            out.push_back(static_cast<unsigned char>(bits >> (8 * i)));
    };
    const auto record = [&](const CZivirEvavaveredIvedor::tStatData& r)
    {
        u32(r.PixelCount);
        u32(0);
        for (const double* field : {r.Sum, r.SumSq, r.Mean})
            for (int c = 0; c < 4; ++c)
                f64(field[c]);
    };
    const std::uint32_t size =
        Zivir::Stream::StreamSize(sizeof kName, static_cast<std::uint32_t>(highest));
    u32(size);
    u32(sizeof kName);
    out.insert(out.end(), kName, kName + sizeof kName);
    u32(2);  // version
    u32(static_cast<std::uint32_t>(kRandomColorSpace));
    u32(s.Selector);
    u32(static_cast<std::uint32_t>(s.BitResolution));
    u32(0);  // method
    u32(1);  // created
    u32(1);  // ready, not teaching
    u32(static_cast<std::uint32_t>(highest));
    out.resize(out.size() + 40);
    for (int id = 0; id <= highest; ++id)
        record(s.Stats[id]);
    record(CZivirEvavaveredIvedor::tStatData{});
    for (int id = 0; id <= highest; ++id)
    {
        for (int c = 0; c < 3; ++c)
            f64(s.Thresholds[id][c]);
        f64(id == 0 || s.Used[id] ? -1.0 : 0.0);
    }
    return out;
}

// A classifier holding the random state, loaded from its stream. Load
// leaves channel-3 thresholds at 0.0, so with channel 3 in use about half the
// IDs get all their thresholds again through SetRunThreshold (as floats).
// Null when the stream does not load.
inline std::unique_ptr<CZivirEvavaveredIvedor> LoadState(Random& rng, const RuleState& s)
{
    auto c = std::make_unique<CZivirEvavaveredIvedor>();
    const std::vector<unsigned char> stream = LoadableStream(s);
    if (!c->Load(stream.data(), static_cast<std::uint32_t>(stream.size())))
        return nullptr;
    if (!s.ChnUsed[3])
        return c;
    for (int id = 1; id <= 255; ++id)
    {
        if (!s.Used[id] || rng.Chance(0.5))
            continue;
        std::vector<float> packed;
        for (int ch = 0; ch < 4; ++ch)
        {
            if (s.ChnUsed[ch])
                packed.push_back(static_cast<float>(RandomThreshold(rng, 0.1)));
        }
        packed.resize(4);
        if (!c->SetRunThreshold(id, packed.data()))
            return nullptr;
    }
    return c;
}

}  // namespace ZivirTest

#endif
