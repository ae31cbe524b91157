// The membership map's table path against the literal rule, byte for byte,
// over random classifier states (odd ones included) and random images; and
// the map of the public Classify against its single-pixel Classify.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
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
#include "support/RandomRuleState.h"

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

using namespace ZivirTest;
using tStatData = CZivirEvavaveredIvedor::tStatData;
constexpr IMG_ATTR kColorSpace = kRandomColorSpace;

Zivir::tColorRule RuleOf(const RuleState& s)
{
    return {s.Stats, s.Thresholds, s.Used, s.ChnUsed, s.BitMask};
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
// checks that only the image's Width bytes per row were written, row y
// starting y x map Stride bytes into the map.
void ExpectSameAsLiteral(const RuleState& s, const TestImage& img, int extraWidth, int gap,
                         WriteFn write, const std::string& what)
{
    const int width = img.Desc.Width;
    const int height = img.Desc.Height;
    TestMap expected = MakeMap(width, height, extraWidth, gap);
    TestMap actual = MakeMap(width, height, extraWidth, gap);
    Zivir::WriteMembershipMapLiteral(RuleOf(s), img.Desc, expected.Desc);
    write(RuleOf(s), img.Desc, actual.Desc);

    const std::size_t rowStep = static_cast<std::size_t>(actual.Desc.Stride);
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
        Zivir::WriteMembershipMapTables(RuleOf(s), img, {map.data(), 16, 16, 16});
        EXPECT_EQ(Zivir::ClassifyPixel(RuleOf(s), 0), 1);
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
    Zivir::WriteMembershipMapTables(RuleOf(*s), img.Desc, map.Desc);
    Zivir::WriteMembershipMap(RuleOf(*s), img.Desc, map.Desc);
    EXPECT_EQ(g_Allocations, before);
}

// The stack a function takes at the deepest: run on a thread whose stack is
// painted with a pattern, it reaches down to the lowest byte that changed. A
// thread running nothing gives what the thread itself takes.
constexpr std::size_t kProbeStack = 1024 * 1024;
constexpr unsigned char kPaint = 0xA5;

struct tStackProbe
{
    void (*Run)(const void*);
    const void* Arg;
};

void* RunProbe(void* probe)
{
    const auto* p = static_cast<const tStackProbe*>(probe);
    p->Run(p->Arg);
    return nullptr;
}

// Read past the address sanitizer, which may leave dead frames poisoned.
[[gnu::no_sanitize_address]] std::size_t PaintedBytes(const unsigned char* stack)
{
    std::size_t n = 0;
    while (n < kProbeStack && stack[n] == kPaint)
        ++n;
    return n;
}

std::size_t StackTaken(void (*run)(const void*), const void* arg)
{
    auto* stack = static_cast<unsigned char*>(std::aligned_alloc(4096, kProbeStack));
    if (stack == nullptr)
        return kProbeStack;
    std::memset(stack, kPaint, kProbeStack);
    tStackProbe probe{run, arg};
    pthread_attr_t attr;
    pthread_t thread;
    bool ran = pthread_attr_init(&attr) == 0 &&
               pthread_attr_setstack(&attr, stack, kProbeStack) == 0 &&
               pthread_create(&thread, &attr, RunProbe, &probe) == 0;
    ran = ran && pthread_join(thread, nullptr) == 0;
    pthread_attr_destroy(&attr);
    const std::size_t taken = ran ? kProbeStack - PaintedBytes(stack) : kProbeStack;
    std::free(stack);
    return taken;
}

struct tMapJob
{
    Zivir::tColorRule Rule;
    tColorInterfaceImage Image;
    tMembershipMapImage Map;
};

// What the header of the map writer promises a host's worker thread.
constexpr std::size_t kPromisedStack = 16 * 1024;

TEST(MembershipMapTest, StackStaysWithinWhatTheHeaderPromises)
{
    // The deepest path: every ID taught on four channels, boxes that
    // overlap so that pixels go through the memo and the distances, a mask.
    RuleState s;
    s.Selector = 0x0F;
    for (bool& used : s.ChnUsed)
        used = true;
    s.BitMask = 0xFFFFFFFFu;
    s.Used[0] = true;
    for (int id = 1; id <= 255; ++id)
    {
        s.Used[id] = true;
        s.Stats[id].PixelCount = 1;
        for (int c = 0; c < 4; ++c)
        {
            s.Stats[id].Mean[c] = id;
            s.Thresholds[id][c] = 40.0;
        }
    }
    Random rng(99);
    TestImage img = RandomImage(rng, s, 64, 64);
    std::vector<unsigned char> mask(64 * 64, 1);
    mask[5] = 0;
    img.Desc.pMask = mask.data();
    img.Desc.MaskStride = 64;
    TestMap map = MakeMap(64, 64, 3, 2);
    const tMapJob job{RuleOf(s), img.Desc, map.Desc};

    const std::size_t idle = StackTaken([](const void*) {}, nullptr);
    const std::size_t writing = StackTaken(
        [](const void* arg)
        {
            const auto* j = static_cast<const tMapJob*>(arg);
            Zivir::WriteMembershipMap(j->Rule, j->Image, j->Map);
        },
        &job);
    ASSERT_LT(writing, kProbeStack);
    EXPECT_LE(writing - idle, kPromisedStack)
        << "the map writer took " << writing - idle << " bytes of stack";
    std::printf("map writer stack: %zu bytes\n", writing - idle);

    // It did write the map.
    TestMap expected = MakeMap(64, 64, 3, 2);
    Zivir::WriteMembershipMapLiteral(RuleOf(s), img.Desc, expected.Desc);
    EXPECT_EQ(map.Bytes, expected.Bytes);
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
