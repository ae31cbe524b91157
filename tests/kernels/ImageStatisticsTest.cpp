// Image statistics kernels: every level against level 0 and an exact
// reference, the documented values, the status codes and the dispatch.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "CpuLevel.h"
#include "ImageStatistics.h"

namespace
{

// Indexed by level, these names label both the skip messages and the instantiated test names.
constexpr const char* kLevelNames[kKernelLevelCount] = {"Level0Scalar", "Level1Sse3", "Level2Sse3",
                                                        "Level3Sse3", "Level4Avx"};

// What the code of each level needs: levels 1 to 3 use SSE2 and SSE3 only.
// Other processors have level 0 alone.
bool LevelSupported(int level)
{
    // The scalar level runs everywhere.
    if (level == 0)
        return true;
#if defined(__x86_64__)
    // Levels 1 to 3 are checked for SSE3 alone and level 4 for AVX.
    if (level <= 3)
        return __builtin_cpu_supports("sse3");
    return __builtin_cpu_supports("avx");
#else
    return false;
#endif
}

// One statistics kernel. m_Variants holds one routine per level, m_Entry is the dispatching call,
// m_Channels is how many results it writes, and m_IsNorm selects the norm expectations and their
// stride rule.
struct tKernel
{
    const char* m_Name;
    const tImageKernel* m_Variants;
    tImageKernel m_Entry;
    int m_Channels;
    bool m_IsNorm;
};

const tKernel kKernels[] = {
    {"ImageMean4", g_ImageMean4Variants, ImageMean4, 4, false},
    {"ImageMean3", g_ImageMean3Variants, ImageMean3, 3, false},
    {"ImageNormL2_4", g_ImageNormL2_4Variants, ImageNormL2_4, 4, true},
    {"ImageNormL2_3", g_ImageNormL2_3Variants, ImageNormL2_3, 3, true},
};

// A value that no kernel writes, to see what it leaves alone.
constexpr double kUntouched = -1234.5;

// Comparing bit patterns requires results to agree to the last bit, and it tells -0.0 from 0.0.
std::uint64_t Bits(double value) { return std::bit_cast<std::uint64_t>(value); }

enum class enFill
{
    eRandom,
    eMax
};

enum class enRows
{
    eDown,  // positive stride
    eSame,  // stride 0
    eUp     // negative stride
};

// One input shape. m_Pad and m_Offset are counted in bytes.
struct tRegion
{
    std::int32_t m_Width;
    std::int32_t m_Height;
    std::int32_t m_Pad;     // bytes between rows beyond the pixels
    std::int32_t m_Offset;  // of the first pixel from a 64-byte boundary
    enFill m_Fill;
    enRows m_Rows;

    // A width of 3 with a pad of 4 gives a span of 16, so the stride is 16 down, 0 for eSame
    // (every row reads the same bytes) and -16 up.
    std::int32_t Stride() const
    {
        const std::int32_t span = 4 * m_Width + m_Pad;
        return m_Rows == enRows::eDown ? span : m_Rows == enRows::eSame ? 0 : -span;
    }
};

std::string Describe(const tRegion& r)
{
    return std::to_string(r.m_Width) + " x " + std::to_string(r.m_Height) + ", stride " +
           std::to_string(r.Stride()) + ", offset " + std::to_string(r.m_Offset) +
           (r.m_Fill == enFill::eMax ? ", all 255" : ", random");
}

// The bytes of a region in a heap block of exactly the size the region
// spans, so that ASan reports any read beyond it.
class CPixelBuffer
{
public:
    // The delegated constructor allocates and zeroes. Then every byte, including the pads and the
    // offset, is filled from a xorshift sequence seeded by width and height, so a region gets the
    // same bytes on every run.
    explicit CPixelBuffer(const tRegion& r)
        : CPixelBuffer(r.m_Width, r.m_Height, r.Stride(), r.m_Offset)
    {
        std::uint32_t state = 0x9E3779B9u ^ (static_cast<std::uint32_t>(r.m_Width) * 7919u +
                                             static_cast<std::uint32_t>(r.m_Height));
        for (std::size_t i = 0; i < m_Size; ++i)
        {
            // A 13, 17, 5 xorshift step. The pixel takes the state's top byte.
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            m_Base[i] = r.m_Fill == enFill::eMax ? 255 : static_cast<std::uint8_t>(state >> 24);
        }
    }

    // The size is offset + (height − 1) × |stride| + 4 × width. The last row gets no pad, so 4 × 4
    // at stride 16 and offset 0 takes 64 bytes. With a negative stride the first row sits at the
    // end of that block, so rows step back towards m_Base; with stride 0 only one row is
    // allocated.
    CPixelBuffer(std::int32_t width, std::int32_t height, std::int32_t stride, std::int32_t offset)
    {
        const std::size_t rowStep = static_cast<std::size_t>(std::abs(stride));
        const std::size_t rows = static_cast<std::size_t>(height - 1) * rowStep;
        m_Size = static_cast<std::size_t>(offset) + rows + 4 * static_cast<std::size_t>(width);
        // 64-byte alignment makes m_Offset the first pixel's distance from a 64-byte boundary.
        m_Base = static_cast<std::uint8_t*>(::operator new (m_Size, std::align_val_t{64}));
        for (std::size_t i = 0; i < m_Size; ++i)
            m_Base[i] = 0;
        m_First = m_Base + offset + (stride < 0 ? rows : 0);
    }

    ~CPixelBuffer() { ::operator delete (m_Base, std::align_val_t{64}); }
    CPixelBuffer(const CPixelBuffer&) = delete;
    CPixelBuffer& operator=(const CPixelBuffer&) = delete;

    const std::uint8_t* First() const { return m_First; }
    // Takes the stride as an argument, because FillPixels addresses packed rows with 4 × width.
    std::uint8_t* Pixel(std::int32_t x, std::int32_t y, std::int32_t stride)
    {
        return m_First + static_cast<std::ptrdiff_t>(y) * stride + 4 * x;
    }

private:
    std::uint8_t* m_Base = nullptr;
    std::uint8_t* m_First = nullptr;
    std::size_t m_Size = 0;
};

// The documented results from exact 64-bit sums: the mean is the sum times
// the reciprocal of the pixel count; the norm is the root of the sum of
// squares, taken per 32,768-column block and squared back when wider.
struct tExpected
{
    // Exact per-channel mean, for all four channels.
    double m_Mean[4];
    // Norm per channel, with the per-block rounding described above.
    double m_Norm[4];
};

// Walks the pixels with the same signed stride the kernels get, so zero and negative strides are
// covered too.
tExpected Expected(const std::uint8_t* first, std::int32_t stride, std::int32_t width,
                   std::int32_t height)
{
    constexpr std::int32_t kBlock = 32768;
    std::uint64_t sum[4] = {};
    double normSq[4] = {};
    for (std::int32_t x0 = 0; x0 < width; x0 += kBlock)
    {
        // The block ends at x0 + 32768, or at the width for the last, shorter block.
        const std::int32_t x1 = width - x0 > kBlock ? x0 + kBlock : width;
        std::uint64_t sumSq[4] = {};
        for (std::int32_t y = 0; y < height; ++y)
            for (std::int32_t x = x0; x < x1; ++x)
                for (int c = 0; c < 4; ++c)
                {
                    const std::uint64_t v =
                        first[static_cast<std::ptrdiff_t>(y) * stride + 4 * x + c];
                    sum[c] += v;
                    // Sums of 64 bits hold 255² per pixel for all the regions used without
                    // overflow.
                    sumSq[c] += v * v;
                }
        for (int c = 0; c < 4; ++c)
        {
            const double blockNorm = std::sqrt(static_cast<double>(sumSq[c]));
            // Up to 32,768 columns the exact sum of squares is kept. Wider regions add each
            // block's norm squared back. For 65,536 × 1 of 255, two blocks of 2,130,739,200
            // exactly would give 65,280, but the rounding gives 65280.00000000001.
            normSq[c] =
                width <= kBlock ? static_cast<double>(sumSq[c]) : blockNorm * blockNorm + normSq[c];
        }
    }
    tExpected e;
    // The reciprocal is multiplied in rather than divided, so 7 × 7 ones give 49 × (1 / 49) =
    // 0.9999999999999999.
    const double r = 1.0 / (static_cast<double>(width) * height);
    for (int c = 0; c < 4; ++c)
    {
        e.m_Mean[c] = static_cast<double>(sum[c]) * r;
        e.m_Norm[c] = std::sqrt(normSq[c]);
    }
    return e;
}

std::vector<tRegion> Regions()
{
    using enum enFill;
    using enum enRows;
    std::vector<tRegion> regions;
    // Every width up to 40: packed rows, rows on 16-byte boundaries, and odd
    // strides from unaligned first pixels.
    for (std::int32_t w = 1; w <= 40; ++w)
    {
        regions.push_back({w, 3, 0, 0, eRandom, eDown});
        // Rounds each row up to a multiple of 16 bytes: a width of 3 spans 12 bytes, gets a pad of
        // 4 and a stride of 16.
        regions.push_back({w, 2, (16 - 4 * w % 16) % 16, 0, eRandom, eDown});
        // (w % 5) × 4 + 1 is always odd, so the strides are odd, and the offset w % 16 moves the
        // first pixel off the boundary unless w is a multiple of 16.
        regions.push_back({w, 2, (w % 5) * 4 + 1, w % 16, eRandom, eDown});
    }
    // Around the 16-pixel steps, the 64-step aligned runs and the 512-pixel lane blocks.
    for (std::int32_t w :
         {63, 64, 65, 127, 128, 129, 511, 512, 513, 1023, 1024, 1025, 1040, 1547, 2079})
    {
        regions.push_back({w, 3, (16 - 4 * w % 16) % 16, 0, eRandom, eDown});
        // A pad of 7 and an offset of 5 leave every row unaligned.
        regions.push_back({w, 2, 7, 5, eRandom, eDown});
    }
    // Column blocks of the norms.
    for (std::int32_t w : {32767, 32768, 32769, 65536, 65543})
        regions.push_back({w, 2, 0, 0, eRandom, eDown});
    regions.push_back({32769, 3, 12, 4, eMax, eDown});
    regions.push_back({65536, 2, 0, 3, eMax, eDown});
    // The 33,025-pixel limit of the sums of squares and their row blocks.
    regions.push_back({1, 33025, 0, 0, eMax, eDown});
    // 33,025 × 255² = 2,147,450,625 fits below 2^31, while 33,026 pixels give 2,147,515,650, which
    // passes it.
    regions.push_back({1, 33026, 0, 0, eMax, eDown});
    // 2 × 16,513 is again 33,026 pixels, now with a padded, unaligned row.
    regions.push_back({2, 16513, 3, 1, eMax, eDown});
    // 16 × 2,064 = 33,024 and 16 × 2,065 = 33,040 fall on either side of the limit.
    regions.push_back({16, 2064, 0, 0, eMax, eDown});
    regions.push_back({16, 2065, 0, 0, eMax, eDown});
    // 181 × 183 = 33,123 pixels, with odd sides and an odd stride.
    regions.push_back({181, 183, 1, 2, eMax, eDown});
    regions.push_back({32768, 2, 0, 0, eMax, eDown});
    // The 8,421,504-pixel limit of the whole-region sum of the means.
    regions.push_back({4096, 2056, 0, 0, eMax, eDown});
    regions.push_back({4096, 2057, 0, 0, eMax, eDown});
    // A stride of 0 reads the same row 2057 times, so the sum passes the limit over a small
    // buffer.
    regions.push_back({4096, 2057, 0, 0, eMax, eSame});
    // The same limit on one row: a wider row's channel totals pass 2^31.
    regions.push_back({8421504, 1, 0, 0, eMax, eDown});
    regions.push_back({8421505, 1, 0, 0, eMax, eDown});
    // The width alone is above the limit, and a stride of 0 repeats that row three times.
    regions.push_back({8421504 + 517, 3, 0, 4, eMax, eSame});
    // Strides of 0 and below (the means only).
    regions.push_back({1, 7, 0, 0, eRandom, eSame});
    regions.push_back({37, 5, 0, 0, eRandom, eSame});
    regions.push_back({600, 4, 0, 3, eRandom, eSame});
    regions.push_back({37, 5, 0, 0, eRandom, eUp});
    regions.push_back({600, 3, 3, 1, eRandom, eUp});
    return regions;
}

class CKernelLevelTest : public ::testing::TestWithParam<int>
{
protected:
    // Skipped levels are reported rather than run on a processor that lacks them.
    void SetUp() override
    {
        if (!LevelSupported(GetParam()))
            GTEST_SKIP() << kLevelNames[GetParam()] << " is not supported by this processor";
    }
};

// Level 0 must equal the exact reference and the tested level must equal level 0, both bit for
// bit, on every region.
TEST_P(CKernelLevelTest, MatchesLevelZeroBitForBit)
{
    const int level = GetParam();
    for (const tRegion& region : Regions())
    {
        SCOPED_TRACE(Describe(region));
        const CPixelBuffer buffer(region);
        const std::int32_t stride = region.Stride();
        const tRegionSize size{region.m_Width, region.m_Height};
        const tExpected expected =
            Expected(buffer.First(), stride, region.m_Width, region.m_Height);
        for (const tKernel& kernel : kKernels)
        {
            SCOPED_TRACE(kernel.m_Name);
            double level0[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
            double results[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
            const enKernelStatus status0 =
                kernel.m_Variants[0](buffer.First(), stride, size, level0);
            const enKernelStatus status =
                kernel.m_Variants[level](buffer.First(), stride, size, results);
            // Norms with a stride below 1 must fail at every level and leave all four results
            // untouched.
            if (kernel.m_IsNorm && stride < 1)
            {
                EXPECT_EQ(status0, eKernelBadStride);
                EXPECT_EQ(status, eKernelBadStride);
                for (int c = 0; c < 4; ++c)
                    EXPECT_EQ(Bits(results[c]), Bits(kUntouched));
                continue;
            }
            ASSERT_EQ(status0, eKernelOk);
            ASSERT_EQ(status, eKernelOk);
            const double* exact = kernel.m_IsNorm ? expected.m_Norm : expected.m_Mean;
            for (int c = 0; c < kernel.m_Channels; ++c)
            {
                EXPECT_EQ(Bits(level0[c]), Bits(exact[c]))
                    << "channel " << c << ": level 0 gives " << level0[c] << ", expected "
                    << exact[c];
                EXPECT_EQ(Bits(results[c]), Bits(level0[c]))
                    << "channel " << c << ": " << results[c] << " vs level 0 " << level0[c];
            }
            // Three-channel kernels must not write the fourth result.
            if (kernel.m_Channels == 3)
            {
                EXPECT_EQ(Bits(results[3]), Bits(kUntouched)) << "results[3] written";
            }
        }
    }
}

// Sets every pixel of a width x height region to the same four bytes.
void FillPixels(CPixelBuffer& buffer, std::int32_t width, std::int32_t height, std::uint8_t b0,
                std::uint8_t b1, std::uint8_t b2, std::uint8_t b3)
{
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
        {
            // Rows are packed here, so the stride is 4 × width whatever the buffer was built with.
            std::uint8_t* p = buffer.Pixel(x, y, 4 * width);
            p[0] = b0;
            p[1] = b1;
            p[2] = b2;
            p[3] = b3;
        }
}

// Runs every kernel of the level on a packed region; results[3] of the
// three-channel kernels is checked to stay untouched.
void ExpectKernelResults(int level, const CPixelBuffer& buffer, std::int32_t width,
                         std::int32_t height, const double (&mean)[4], const double (&norm)[4])
{
    for (const tKernel& kernel : kKernels)
    {
        SCOPED_TRACE(kernel.m_Name);
        double results[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
        // The kernels run on packed rows, so every region handed in here must be packed.
        ASSERT_EQ(kernel.m_Variants[level](buffer.First(), 4 * width, {width, height}, results),
                  eKernelOk);
        const double* expected = kernel.m_IsNorm ? norm : mean;
        for (int c = 0; c < kernel.m_Channels; ++c)
        {
            EXPECT_EQ(Bits(results[c]), Bits(expected[c]))
                << "channel " << c << ": " << results[c] << " vs " << expected[c];
        }
        if (kernel.m_Channels == 3)
        {
            EXPECT_EQ(Bits(results[3]), Bits(kUntouched));
        }
    }
}

// Small cases with known results, checked to the last bit at every level.
TEST_P(CKernelLevelTest, DocumentedValues)
{
    const int level = GetParam();
    {
        SCOPED_TRACE("1 x 1 of 10, 20, 30, 40");
        CPixelBuffer buffer(1, 1, 4, 0);
        FillPixels(buffer, 1, 1, 10, 20, 30, 40);
        ExpectKernelResults(level, buffer, 1, 1, {10.0, 20.0, 30.0, 40.0},
                            {10.0, 20.0, 30.0, 40.0});
    }
    {
        SCOPED_TRACE("7 x 7 of ones: 49 x (1 / 49) is not 1");
        CPixelBuffer buffer(7, 7, 28, 0);
        FillPixels(buffer, 7, 7, 1, 1, 1, 1);
        // 49 × (1 / 49) rounds to one unit below 1.
        const double m = 0.9999999999999999;
        ExpectKernelResults(level, buffer, 7, 7, {m, m, m, m}, {7.0, 7.0, 7.0, 7.0});
    }
    {
        SCOPED_TRACE("5 x 1, channel 0 adding up to 3");
        CPixelBuffer buffer(5, 1, 20, 0);
        FillPixels(buffer, 5, 1, 0, 2, 0, 0);
        // Channel 0 is 1, 1, 1, 0, 0, giving a sum of 3 and a mean of 3 × (1 / 5) =
        // 0.6000000000000001. Channel 1 is five 2s, giving a norm of sqrt(20).
        for (std::int32_t x = 0; x < 3; ++x)
            buffer.Pixel(x, 0, 20)[0] = 1;
        ExpectKernelResults(level, buffer, 5, 1, {0.6000000000000001, 2.0, 0.0, 0.0},
                            {std::sqrt(3.0), std::sqrt(20.0), 0.0, 0.0});
    }
    {
        SCOPED_TRACE("65,536 x 1 of 255: two column blocks, each norm rounded");
        CPixelBuffer buffer(65536, 1, 4 * 65536, 0);
        FillPixels(buffer, 65536, 1, 255, 255, 255, 255);
        // Each column block's norm is rounded before it is squared back, hence the trailing 1.
        const double n = 65280.00000000001;
        ExpectKernelResults(level, buffer, 65536, 1, {255.0, 255.0, 255.0, 255.0}, {n, n, n, n});
    }
    {
        SCOPED_TRACE("1 x 33,026 of 255: the sum of squares exceeds 32 bits");
        CPixelBuffer buffer(1, 33026, 4, 0);
        FillPixels(buffer, 1, 33026, 255, 255, 255, 255);
        // 33,026 × 65,025 = 2,147,515,650.
        const double n = std::sqrt(2147515650.0);
        ExpectKernelResults(level, buffer, 1, 33026, {255.0, 255.0, 255.0, 255.0}, {n, n, n, n});
    }
}

// Null pointers are reported before a bad size, and a bad size before a bad stride. Only the norms
// reject strides of 0 or less.
TEST_P(CKernelLevelTest, StatusCodesInCheckOrder)
{
    struct tCase
    {
        const char* m_What;
        bool m_NullPixels;
        bool m_NullResults;
        std::int32_t m_Width;
        std::int32_t m_Height;
        std::int32_t m_Stride;
        enKernelStatus m_Mean;
        enKernelStatus m_Norm;
    };
    // The smallest int32, so that negating or scaling it cannot be relied on.
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    const tCase cases[] = {
        {"null results", false, true, 4, 4, 16, eKernelNullPointer, eKernelNullPointer},
        {"null pixels", true, false, 4, 4, 16, eKernelNullPointer, eKernelNullPointer},
        {"both null, bad size", true, true, 0, 0, 0, eKernelNullPointer, eKernelNullPointer},
        {"null results before bad size", false, true, 0, -1, -4, eKernelNullPointer,
         eKernelNullPointer},
        {"null pixels before bad size", true, false, -3, 4, 0, eKernelNullPointer,
         eKernelNullPointer},
        {"width 0", false, false, 0, 4, 16, eKernelBadSize, eKernelBadSize},
        {"height 0", false, false, 4, 0, 16, eKernelBadSize, eKernelBadSize},
        {"negative height", false, false, 4, -2, 16, eKernelBadSize, eKernelBadSize},
        {"smallest width", false, false, kMin, 1, 16, eKernelBadSize, eKernelBadSize},
        {"bad size before bad stride", false, false, 0, 4, 0, eKernelBadSize, eKernelBadSize},
        {"stride 0", false, false, 4, 4, 0, eKernelOk, eKernelBadStride},
        {"negative stride", false, false, 4, 4, -16, eKernelOk, eKernelBadStride},
        {"smallest stride, one row", false, false, 4, 1, kMin, eKernelOk, eKernelBadStride},
    };
    const int level = GetParam();
    // 4 x 4 pixels; negative strides start at the last row.
    CPixelBuffer buffer(4, 4, 16, 0);
    for (const tCase& test : cases)
    {
        SCOPED_TRACE(test.m_What);
        // With a negative stride over several rows the pointer starts at the last of the 4 rows,
        // at 3 × 16 bytes, so the rows walk back inside the buffer.
        const std::uint8_t* pixels = test.m_NullPixels ? nullptr
                                     : test.m_Stride < 0 && test.m_Height > 1
                                         ? buffer.First() + 3 * 16
                                         : buffer.First();
        for (const tKernel& kernel : kKernels)
        {
            SCOPED_TRACE(kernel.m_Name);
            double results[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
            const enKernelStatus expected = kernel.m_IsNorm ? test.m_Norm : test.m_Mean;
            EXPECT_EQ(kernel.m_Variants[level](pixels, test.m_Stride, {test.m_Width, test.m_Height},
                                               test.m_NullResults ? nullptr : results),
                      expected);
            // A failing call must write nothing, and a successful one only its m_Channels entries.
            const int written = expected == eKernelOk ? kernel.m_Channels : 0;
            for (int c = written; c < 4; ++c)
                EXPECT_EQ(Bits(results[c]), Bits(kUntouched)) << "results[" << c << "] written";
        }
    }
}

// One instance per level from 0 to kKernelLevelCount − 1, each named by kLevelNames.
INSTANTIATE_TEST_SUITE_P(ImageStatistics, CKernelLevelTest, ::testing::Range(0, kKernelLevelCount),
                         [](const ::testing::TestParamInfo<int>& info)
                         { return std::string(kLevelNames[info.param]); });

// Every level has a routine, and levels share one only where listed here.
TEST(ImageStatisticsDispatch, TablesHoldARoutinePerLevel)
{
    for (const tKernel& kernel : kKernels)
    {
        SCOPED_TRACE(kernel.m_Name);
        for (int i = 0; i < kKernelLevelCount; ++i)
        {
            ASSERT_NE(kernel.m_Variants[i], nullptr);
            for (int j = i + 1; j < kKernelLevelCount; ++j)
            {
#if defined(__x86_64__)
                // The norms of level 3 are those of level 2.
                const bool shared = kernel.m_IsNorm && i == 2 && j == 3;
#else
                // Level 0 serves every level.
                const bool shared = true;
#endif
                EXPECT_EQ(kernel.m_Variants[i] == kernel.m_Variants[j], shared)
                    << "levels " << i << " and " << j;
            }
        }
    }
}

// Restores the process-wide level at the end of a test.
class CCpuLevelGuard
{
public:
    // Saves g_CpuLevel at construction and writes it back in the destructor, so a failed assertion
    // still restores it.
    CCpuLevelGuard() : m_Saved(g_CpuLevel) {}
    ~CCpuLevelGuard() { g_CpuLevel = m_Saved; }
    CCpuLevelGuard(const CCpuLevelGuard&) = delete;
    CCpuLevelGuard& operator=(const CCpuLevelGuard&) = delete;

private:
    std::int32_t m_Saved;
};

// Each entry must give the same bits and status codes as the level routine that g_CpuLevel selects
// at the time of the call.
TEST(ImageStatisticsDispatch, EntriesFollowCpuLevel)
{
    const CCpuLevelGuard guard;
    const tRegion region{70, 9, 4, 1, enFill::eRandom, enRows::eDown};
    const CPixelBuffer buffer(region);
    for (int level = 0; level < kKernelLevelCount; ++level)
    {
        if (!LevelSupported(level))
            continue;
        SCOPED_TRACE(kLevelNames[level]);
        // Only levels this processor supports are set.
        g_CpuLevel = level;
        for (const tKernel& kernel : kKernels)
        {
            SCOPED_TRACE(kernel.m_Name);
            double direct[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
            double entry[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
            ASSERT_EQ(kernel.m_Variants[level](buffer.First(), region.Stride(),
                                               {region.m_Width, region.m_Height}, direct),
                      eKernelOk);
            ASSERT_EQ(kernel.m_Entry(buffer.First(), region.Stride(),
                                     {region.m_Width, region.m_Height}, entry),
                      eKernelOk);
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(Bits(entry[c]), Bits(direct[c])) << "channel " << c;
            // The entry passes its arguments on unchanged, the status included.
            EXPECT_EQ(kernel.m_Entry(buffer.First(), 0, {region.m_Width, region.m_Height}, entry),
                      kernel.m_IsNorm ? eKernelBadStride : eKernelOk);
            EXPECT_EQ(kernel.m_Entry(buffer.First(), region.Stride(), {0, region.m_Height}, entry),
                      eKernelBadSize);
            EXPECT_EQ(
                kernel.m_Entry(nullptr, region.Stride(), {region.m_Width, region.m_Height}, entry),
                eKernelNullPointer);
        }
    }
}

#if !defined(__x86_64__)
// Other processors report no features and stay at level 0.
TEST(ImageStatisticsDispatch, LevelStaysZeroWithoutX86)
{
    const CCpuLevelGuard guard;
    // A nonzero level is set first, so the test shows InitCpuLevel resetting it to 0.
    g_CpuLevel = 3;
    InitCpuLevel();
    EXPECT_EQ(g_CpuLevel, 0);
    // Every bit is set first, so the expected 0 shows that GetCpuFeatures wrote the value.
    std::uint64_t features = ~std::uint64_t{0};
    ASSERT_EQ(GetCpuFeatures(&features), eKernelOk);
    EXPECT_EQ(features, 0u);
}
#endif

}  // namespace
