// Processor feature detection and level selection.
#include <gtest/gtest.h>

#include <cstdint>

#include "CpuInfo.h"
#include "CpuLevel.h"

namespace
{

// Masks of bits a..b.
constexpr std::uint64_t Bits(unsigned first, unsigned last)
{
    std::uint64_t mask = 0;
    for (unsigned bit = first; bit <= last; ++bit)
        mask |= std::uint64_t{1} << bit;
    return mask;
}

// Empties the feature cache so that the next query detects again.
void ForgetFeatures()
{
    g_CpuFeatures = 0;
    g_CpuFeaturesKnown = 0;
}

TEST(CpuLevelFromFeatures, PicksTheFirstOfSse41Ssse3Sse3AndNothingElse)
{
    struct tCase
    {
        const char* Name;
        std::uint64_t Mask;
        std::int32_t Level;
    };
    const tCase cases[] = {
        {"none", 0, 0},
        {"MMX, SSE, SSE2", Bits(0, 2), 0},
        {"adds SSE3", Bits(0, 3), 1},
        {"SSE3 and MOVBE, no SSSE3", Bits(0, 3) | kCpuMovbe, 1},
        {"adds SSSE3", Bits(0, 4), 2},
        {"SSSE3 and MOVBE", Bits(0, 5), 2},
        {"adds SSE4.1 and SSE4.2", Bits(0, 7), 3},
        {"everything", Bits(0, 11), 3},
        {"SSE4.1 without SSE3 and SSSE3", Bits(0, 2) | kCpuSse41, 3},
        {"SSSE3 without SSE3", kCpuSsse3, 2},
        {"AVX without operating-system support", Bits(0, 8), 3},
        {"every other bit", ~(kCpuSse3 | kCpuSsse3 | kCpuSse41), 0},
    };
    for (const tCase& c : cases)
        EXPECT_EQ(CpuLevelFromFeatures(c.Mask), c.Level) << c.Name;
}

TEST(CpuFeaturesFromLeaf1, MapsEachRegisterBitToItsFeature)
{
    struct tCase
    {
        std::uint32_t Ecx;
        std::uint32_t Edx;
        std::uint64_t Feature;
    };
    const tCase cases[] = {
        {0, 1u << 23, kCpuMmx},      {0, 1u << 25, kCpuSse},
        {0, 1u << 26, kCpuSse2},     {1u << 0, 0, kCpuSse3},
        {1u << 9, 0, kCpuSsse3},     {1u << 22, 0, kCpuMovbe},
        {1u << 19, 0, kCpuSse41},    {1u << 20, 0, kCpuSse42},
        {1u << 28, 0, kCpuAvx},      {1u << 25, 0, kCpuAes},
        {1u << 1, 0, kCpuPclmulqdq}, {1u << 27, 0, 0},  // OSXSAVE alone is no feature
    };
    for (const tCase& c : cases)
        EXPECT_EQ(CpuFeaturesFromLeaf1(c.Ecx, c.Edx), c.Feature)
            << std::hex << "ecx " << c.Ecx << " edx " << c.Edx;
    // Every register bit set: all features but the operating-system bit,
    // which only XGETBV can give, and nothing above bit 11.
    EXPECT_EQ(CpuFeaturesFromLeaf1(~0u, ~0u), Bits(0, 11) & ~kCpuOsAvxState);
}

TEST(GetCpuFeatures, ReportsWhatTheOperatingSystemSeesAndCachesIt)
{
    const std::optional<std::uint64_t> expected = CpuInfoFeatureMask();
    ASSERT_TRUE(expected.has_value()) << "no flags line in /proc/cpuinfo";

    ForgetFeatures();
    std::uint64_t features = ~std::uint64_t{0};
    ASSERT_EQ(GetCpuFeatures(&features), eKernelOk);
    EXPECT_EQ(features, *expected) << std::hex << "detected " << features;
    EXPECT_EQ(g_CpuFeaturesKnown, 1);
    EXPECT_EQ(g_CpuFeatures, *expected);

    // A later query answers from the cache: a planted mask comes back as is,
    // which it would not if CPUID ran again.
    const std::uint64_t planted = ~*expected & Bits(0, 11);
    g_CpuFeatures = planted;
    ASSERT_EQ(GetCpuFeatures(&features), eKernelOk);
    EXPECT_EQ(features, planted);
    ForgetFeatures();
}

TEST(GetCpuFeatures, NullPointerIsRefusedButTheCacheIsFilled)
{
    const std::optional<std::uint64_t> expected = CpuInfoFeatureMask();
    ASSERT_TRUE(expected.has_value()) << "no flags line in /proc/cpuinfo";

    ForgetFeatures();
    EXPECT_EQ(GetCpuFeatures(nullptr), eKernelNullPointer);
    EXPECT_EQ(g_CpuFeaturesKnown, 1);
    EXPECT_EQ(g_CpuFeatures, *expected);
    ForgetFeatures();
}

}  // namespace
