// A kernel called before the level is detected runs its level-0 variant.
//
// This binary has no load-time constructor, so nothing detects the level. The
// level-0 variants are wrapped at link time (--wrap, see CMakeLists.txt): the
// variant tables then point at the wrappers below, which count the calls and
// continue in the real variant. That shows which variant the dispatch entry
// picked, although all variants return the same bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "CpuLevel.h"
#include "ImageStatistics.h"

namespace
{
int g_Level0Calls[4] = {};
}

#define ZIVIR_WRAP_LEVEL0(index, mangled)                                                       \
    extern "C" enKernelStatus __real_##mangled(const std::uint8_t*, std::int32_t, tRegionSize,  \
                                               double*);                                        \
    extern "C" enKernelStatus __wrap_##mangled(const std::uint8_t* pixels, std::int32_t stride, \
                                               tRegionSize size, double* results)               \
    {                                                                                           \
        ++g_Level0Calls[index];                                                                 \
        return __real_##mangled(pixels, stride, size, results);                                 \
    }

// Level0::ImageMean4 and its siblings, by their linker names.
ZIVIR_WRAP_LEVEL0(0, _ZN6Level010ImageMean4EPKhi11tRegionSizePd)
ZIVIR_WRAP_LEVEL0(1, _ZN6Level010ImageMean3EPKhi11tRegionSizePd)
ZIVIR_WRAP_LEVEL0(2, _ZN6Level013ImageNormL2_4EPKhi11tRegionSizePd)
ZIVIR_WRAP_LEVEL0(3, _ZN6Level013ImageNormL2_3EPKhi11tRegionSizePd)

namespace
{

TEST(KernelBeforeInitialisation, RunsTheLevel0Variant)
{
    ASSERT_EQ(g_CpuLevel, 0);
    ASSERT_EQ(g_CpuFeaturesKnown, 0);

    // 3 x 2 pixels, channel c of every pixel holds 10 * (c + 1).
    const std::int32_t width = 3;
    const std::int32_t height = 2;
    std::vector<std::uint8_t> pixels(4 * width * height);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>(10 * (i % 4 + 1));

    struct tCase
    {
        const char* Name;
        tImageKernel Kernel;
        int Channels;
        bool Norm;
    };
    const tCase cases[] = {{"ImageMean4", ImageMean4, 4, false},
                           {"ImageMean3", ImageMean3, 3, false},
                           {"ImageNormL2_4", ImageNormL2_4, 4, true},
                           {"ImageNormL2_3", ImageNormL2_3, 3, true}};
    for (int k = 0; k < 4; ++k)
    {
        const tCase& c = cases[k];
        double results[4] = {-1.0, -1.0, -1.0, -1.0};
        ASSERT_EQ(c.Kernel(pixels.data(), 4 * width, {width, height}, results), eKernelOk)
            << c.Name;
        EXPECT_EQ(g_Level0Calls[k], 1) << c.Name << " did not run its level-0 variant";
        for (int ch = 0; ch < c.Channels; ++ch)
        {
            const double value = 10.0 * (ch + 1);
            const double expected = c.Norm ? std::sqrt(width * height * value * value) : value;
            EXPECT_DOUBLE_EQ(results[ch], expected) << c.Name << " channel " << ch;
        }
    }
    // Calling a kernel does not detect the level behind the host's back.
    EXPECT_EQ(g_CpuLevel, 0);
    EXPECT_EQ(g_CpuFeaturesKnown, 0);
}

}  // namespace
