// The membership map's table path against the literal rule, byte for byte,
// over random classifier states (odd ones included) and random images; and
// the map of the public Classify against its single-pixel Classify.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "ColorRule.h"
#include "MembershipMap.h"
#include "ZivirEvavaveredIvedor/ZivirEvavaveredIvedor.h"

// Counts every allocation of the test program, to show that writing a map
// allocates nothing.
namespace
{
std::size_t g_Allocations = 0;
}

// Out of line, so that the compiler does not pair gtest's own new and
// delete with malloc and free across inlining.
[[gnu::noinline]] void* operator new(std::size_t size)
{
    ++g_Allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace
{

using tStatData = CZivirEvavaveredIvedor::tStatData;
constexpr IMG_ATTR kColorSpace = static_cast<IMG_ATTR>(3);
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class Random
{
public:
    explicit Random(std::uint64_t seed) : m_State(seed) {}
    std::uint64_t Next()
    {
        m_State += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = m_State;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }
    int Between(int low, int high) { return low + Below(high - low + 1); }
    bool Chance(double p) { return Uniform() < p; }
    double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
    double Uniform(double low, double high) { return low + (high - low) * Uniform(); }

private:
    std::uint64_t m_State;
};

// A classifier's tables as the rule sees them.
struct RuleState
{
    tStatData Stats[256] = {};
    double Thresholds[256][4] = {};
    bool Used[256] = {};
    bool ChnUsed[4] = {};
    std::uint32_t BitMask = 0;
    Zivir::tColorRule Rule() const { return {Stats, Thresholds, Used, ChnUsed, BitMask}; }
};

std::uint32_t BitMaskFor(const bool* chnUsed, int bitResolution)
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

double RandomMean(Random& rng, const RuleState& s, int id, int c, int quantum, double oddness)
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

double RandomThreshold(Random& rng, double oddness)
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
std::unique_ptr<RuleState> RandomState(Random& rng)
{
    auto s = std::make_unique<RuleState>();
    const int selector = rng.Below(16);
    const int bitResolution = rng.Between(1, 8);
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
std::uint8_t RandomChannelValue(Random& rng, const RuleState& s, int c)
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
TestImage RandomImage(Random& rng, const RuleState& s, int width, int height)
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
    img.Desc = {first, width, height, upward ? -stride : stride, kColorSpace, nullptr, 0};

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

unsigned char Canary(std::size_t i) { return static_cast<unsigned char>(i * 37u + 11u); }

struct TestMap
{
    std::vector<unsigned char> Bytes;
    tMembershipMapImage Desc{};
};

// A map at least as wide as the image, maybe with a gap after each row;
// every byte starts as a known canary.
TestMap MakeMap(int width, int height, int extraWidth, int gap)
{
    TestMap map;
    const int mapWidth = width + extraWidth;
    const int stride = mapWidth + gap;
    map.Bytes.resize(static_cast<std::size_t>(stride) * height + 8);
    for (std::size_t i = 0; i < map.Bytes.size(); ++i)
        map.Bytes[i] = Canary(i);
    map.Desc = {map.Bytes.data(), mapWidth, height, stride};
    return map;
}

using WriteFn = void (*)(const Zivir::tColorRule&, const tColorInterfaceImage&,
                         const tMembershipMapImage&);

// Runs write, then compares with the literal rule's map byte for byte and
// checks that only the image's Width bytes per row were written, each row
// starting Width + (map Stride - map Width) bytes after the previous one.
void ExpectSameAsLiteral(const RuleState& s, const TestImage& img, int extraWidth, int gap,
                         WriteFn write, const std::string& what)
{
    const int width = img.Desc.Width;
    const int height = img.Desc.Height;
    TestMap expected = MakeMap(width, height, extraWidth, gap);
    TestMap actual = MakeMap(width, height, extraWidth, gap);
    Zivir::WriteMembershipMapLiteral(s.Rule(), img.Desc, expected.Desc);
    write(s.Rule(), img.Desc, actual.Desc);

    const std::size_t rowStep = static_cast<std::size_t>(width + gap);
    for (std::size_t i = 0; i < actual.Bytes.size(); ++i)
    {
        const std::size_t row = i / rowStep;
        const bool written =
            row < static_cast<std::size_t>(height) && i % rowStep < static_cast<std::size_t>(width);
        if (!written)
        {
            ASSERT_EQ(actual.Bytes[i], Canary(i)) << what << ": byte " << i << " outside the rows";
            continue;
        }
        if (actual.Bytes[i] == expected.Bytes[i])
            continue;
        const int x = static_cast<int>(i % rowStep);
        const int y = static_cast<int>(row);
        std::uint32_t pixel;
        std::memcpy(&pixel,
                    img.Desc.pPixels + static_cast<std::ptrdiff_t>(y) * img.Desc.Stride + 4 * x,
                    sizeof pixel);
        FAIL() << what << ": pixel (" << x << ", " << y << ") = 0x" << std::hex << pixel << std::dec
               << " bit mask 0x" << std::hex << s.BitMask << std::dec << " gives "
               << int{actual.Bytes[i]} << ", the literal rule " << int{expected.Bytes[i]};
    }
}

TEST(MembershipMapTest, TablePathEqualsLiteralRuleOnRandomStates)
{
    Random rng(20240607);
    for (int round = 0; round < 4000; ++round)
    {
        const std::unique_ptr<RuleState> s = RandomState(rng);
        for (int i = 0; i < 2; ++i)
        {
            const int width = rng.Chance(0.2) ? rng.Between(1, 3) : rng.Between(4, 40);
            const int height = rng.Chance(0.2) ? rng.Between(1, 3) : rng.Between(4, 24);
            const TestImage img = RandomImage(rng, *s, width, height);
            const int extraWidth = rng.Chance(0.6) ? 0 : rng.Between(1, 5);
            const int gap = rng.Chance(0.4) ? 0 : rng.Between(1, 7);
            const std::string what =
                "round " + std::to_string(round) + " image " + std::to_string(i);
            ExpectSameAsLiteral(*s, img, extraWidth, gap, &Zivir::WriteMembershipMapTables,
                                what + " (tables)");
            ExpectSameAsLiteral(*s, img, extraWidth, gap, &Zivir::WriteMembershipMap, what);
            if (HasFatalFailure())
                return;
        }
    }
}

// Square roots of two different sums of squares can round to the same
// distance: the lower ID then keeps the pixel, whichever sum is larger.
TEST(MembershipMapTest, EqualRootsOfDifferentSumsKeepTheLowerID)
{
    // Means (a, b) and (aNext, b) against the pixel (0, 0): walk a upward
    // until two neighbouring sums of squares differ but share a root.
    const double b = 20.3;
    double a = 10.1;
    double sum = a * a + b * b;
    double aNext = a;
    double sumNext = sum;
    for (int step = 0; step < 1000; ++step)
    {
        aNext = std::nextafter(aNext, 100.0);
        sumNext = aNext * aNext + b * b;
        if (sumNext == sum)
            continue;
        if (std::sqrt(sumNext) == std::sqrt(sum))
            break;
        a = aNext;
        sum = sumNext;
    }
    ASSERT_NE(sumNext, sum);
    ASSERT_EQ(std::sqrt(sumNext), std::sqrt(sum));

    for (const bool largerFirst : {false, true})
    {
        RuleState s;
        s.ChnUsed[0] = s.ChnUsed[1] = true;
        s.BitMask = 0x0000FFFFu;
        s.Used[0] = s.Used[1] = s.Used[2] = true;
        s.Stats[1] = {1, {}, {}, {largerFirst ? aNext : a, b, 0.0, 0.0}};
        s.Stats[2] = {1, {}, {}, {largerFirst ? a : aNext, b, 0.0, 0.0}};
        for (int id = 1; id <= 2; ++id)
            s.Thresholds[id][0] = s.Thresholds[id][1] = 50.0;
        // Zero pixels, with a cheap duplicate to take the memo's path too.
        const std::vector<unsigned char> pixels(4 * 16 * 16, 0);
        const tColorInterfaceImage img{pixels.data(), 16, 16, 64, kColorSpace, nullptr, 0};
        std::vector<unsigned char> map(16 * 16, 0xEE);
        Zivir::WriteMembershipMapTables(s.Rule(), img, {map.data(), 16, 16, 16});
        EXPECT_EQ(Zivir::ClassifyPixel(s.Rule(), 0), 1);
        for (unsigned char id : map)
            ASSERT_EQ(id, 1) << "larger sum first: " << largerFirst;
    }
}

TEST(MembershipMapTest, WritingAMapAllocatesNothing)
{
    Random rng(7);
    std::unique_ptr<RuleState> s = RandomState(rng);
    const TestImage img = RandomImage(rng, *s, 64, 32);
    TestMap map = MakeMap(64, 32, 0, 3);
    const std::size_t before = g_Allocations;
    Zivir::WriteMembershipMapTables(s->Rule(), img.Desc, map.Desc);
    Zivir::WriteMembershipMap(s->Rule(), img.Desc, map.Desc);
    EXPECT_EQ(g_Allocations, before);
}

// Through the public class: a taught classifier's map of an image equals
// its single-pixel Classify of each pixel, 0 where the mask says so, and
// leaves the map's gaps alone.
struct TaughtCase
{
    std::uint8_t Selector;
    int BitResolution;
    float Threshold;
};

class TaughtClassifierTest : public ::testing::TestWithParam<TaughtCase>
{
};

TEST_P(TaughtClassifierTest, ImageMapEqualsPixelClassify)
{
    const TaughtCase tc = GetParam();
    CZivirEvavaveredIvedor cls;
    ASSERT_TRUE(cls.Create(kColorSpace, tc.Selector, tc.BitResolution, 0));
    ASSERT_TRUE(cls.StartTeach());

    Random rng(tc.Selector * 31u + static_cast<unsigned>(tc.BitResolution));
    std::vector<std::uint32_t> palette;
    for (int k = 0; k < 7; ++k)
    {
        int id = 0;
        ASSERT_TRUE(cls.GetNewColorID(id));
        const auto base = static_cast<std::uint32_t>(rng.Next());
        palette.push_back(base);
        for (int n = 0; n < 12; ++n)
        {
            std::uint32_t pixel = 0;
            for (int c = 0; c < 4; ++c)
            {
                const int v = static_cast<int>((base >> (8 * c)) & 0xFFu) + rng.Between(-6, 6);
                pixel |= static_cast<std::uint32_t>(v < 0 ? 0 : (v > 255 ? 255 : v)) << (8 * c);
            }
            ASSERT_TRUE(cls.TeachPixel(pixel, id));
        }
        float thresholds[4] = {tc.Threshold, tc.Threshold + 2.0f, tc.Threshold, tc.Threshold};
        ASSERT_TRUE(cls.SetRunThreshold(id, thresholds));
    }
    ASSERT_TRUE(cls.EndTeach());
    ASSERT_TRUE(cls.RemoveColorID(3));  // a gap among the IDs
    ASSERT_TRUE(cls.ResetColorID(5));   // in use, but no pixels

    constexpr int kWidth = 61;
    constexpr int kHeight = 37;
    std::vector<std::uint32_t> pixels(kWidth * kHeight);
    std::vector<unsigned char> mask(kWidth * kHeight);
    for (std::size_t i = 0; i < pixels.size(); ++i)
    {
        std::uint32_t p = palette[static_cast<std::size_t>(rng.Below(7))];
        for (int c = 0; c < 4; ++c)
            p ^= static_cast<std::uint32_t>(rng.Below(16)) << (8 * c);
        pixels[i] = rng.Chance(0.1) ? static_cast<std::uint32_t>(rng.Next()) : p;
        mask[i] = rng.Chance(0.1) ? 0 : 1;
    }
    const tColorInterfaceImage img{reinterpret_cast<const unsigned char*>(pixels.data()),
                                   kWidth,
                                   kHeight,
                                   4 * kWidth,
                                   kColorSpace,
                                   mask.data(),
                                   kWidth};
    constexpr int kMapStride = kWidth + 5;
    std::vector<unsigned char> map(kMapStride * kHeight, 0xEE);
    const tMembershipMapImage mapDesc{map.data(), kWidth, kHeight, kMapStride};
    ASSERT_TRUE(cls.Classify(&img, &mapDesc, nullptr));

    int classified = 0;
    for (int y = 0; y < kHeight; ++y)
    {
        for (int x = 0; x < kMapStride; ++x)
        {
            const unsigned char got = map[static_cast<std::size_t>(y) * kMapStride + x];
            if (x >= kWidth)
            {
                ASSERT_EQ(got, 0xEE) << "gap byte " << x << " of row " << y;
                continue;
            }
            const std::size_t i = static_cast<std::size_t>(y) * kWidth + x;
            const int want = mask[i] ? cls.Classify(pixels[i]) : 0;
            ASSERT_EQ(got, want) << "pixel (" << x << ", " << y << ")";
            classified += want != 0;
        }
    }
    // The image is meant to exercise the rule, not to be all zeros.
    EXPECT_GT(classified, kWidth * kHeight / 4);
}

INSTANTIATE_TEST_SUITE_P(Configurations, TaughtClassifierTest,
                         ::testing::Values(TaughtCase{0b0111, 8, 9.0f},
                                           TaughtCase{0b1111, 5, 12.0f},
                                           TaughtCase{0b1101, 3, 20.0f},
                                           TaughtCase{0b0010, 1, 0.0f},
                                           TaughtCase{0b0000, 8, 0.0f}));

}  // namespace
