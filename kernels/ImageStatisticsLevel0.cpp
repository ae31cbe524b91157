// Level 0: portable scalar code, the reference for every other level.
#include <cmath>
#include <cstddef>

#include "ImageStatisticsLevels.h"

namespace Level0
{
namespace
{

// Widest part of a row whose channel totals fit a signed 32-bit integer:
// 0x808080 x 255 < 2^31. Wider rows are summed in parts of this width.
constexpr std::int32_t kRowPartLimit = 0x808080;

template <int N>
enKernelStatus ImageSum(const std::uint8_t* pixels, std::int32_t stride, tRegionSize size,
                        double* sums)
{
    if (pixels == nullptr || sums == nullptr)
        return eKernelNullPointer;
    if (size.Width < 1 || size.Height < 1)
        return eKernelBadSize;
    double acc[N] = {};
    for (std::int32_t y = 0; y < size.Height; ++y)
    {
        const std::uint8_t* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        for (std::int32_t x0 = 0; x0 < size.Width; x0 += kRowPartLimit)
        {
            const std::int32_t x1 =
                size.Width - x0 > kRowPartLimit ? x0 + kRowPartLimit : size.Width;
            std::uint32_t rowSum[N] = {};
            for (std::int32_t x = x0; x < x1; ++x)
                for (int c = 0; c < N; ++c)
                    rowSum[c] += row[4 * static_cast<std::ptrdiff_t>(x) + c];
            for (int c = 0; c < N; ++c)
                acc[c] += static_cast<double>(static_cast<std::int32_t>(rowSum[c]));
        }
    }
    for (int c = 0; c < N; ++c)
        sums[c] = acc[c];
    return eKernelOk;
}

template <int N>
enKernelStatus ImageMean(const std::uint8_t* pixels, std::int32_t stride, tRegionSize size,
                         double* results)
{
    if (results == nullptr)
        return eKernelNullPointer;
    double sums[N];
    const enKernelStatus status = ImageSum<N>(pixels, stride, size, sums);
    if (status != eKernelOk)
        return status;
    const double r = 1.0 / static_cast<double>(size.Width * size.Height);
    for (int c = 0; c < N; ++c)
        results[c] = sums[c] * r;
    return eKernelOk;
}

template <int N>
enKernelStatus ImageNormL2(const std::uint8_t* pixels, std::int32_t stride, tRegionSize size,
                           double* results)
{
    if (pixels == nullptr || results == nullptr)
        return eKernelNullPointer;
    if (size.Width < 1 || size.Height < 1)
        return eKernelBadSize;
    if (stride < 1)
        return eKernelBadStride;
    constexpr std::int32_t kBlock = 32768;
    if (size.Width <= kBlock)
    {
        double acc[N] = {};
        for (std::int32_t y = 0; y < size.Height; ++y)
        {
            const std::uint8_t* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
            std::uint32_t rowSum[N] = {};
            for (std::int32_t x = 0; x < size.Width; ++x)
                for (int c = 0; c < N; ++c)
                {
                    const std::uint32_t v = row[4 * static_cast<std::ptrdiff_t>(x) + c];
                    rowSum[c] += v * v;
                }
            for (int c = 0; c < N; ++c)
                acc[c] += static_cast<double>(static_cast<std::int32_t>(rowSum[c]));
        }
        for (int c = 0; c < N; ++c)
            results[c] = std::sqrt(acc[c]);
        return eKernelOk;
    }
    for (int c = 0; c < N; ++c)
        results[c] = 0.0;
    const std::int32_t blocks = size.Width / kBlock;
    double b[N];
    for (std::int32_t k = 0; k < blocks; ++k)
    {
        ImageNormL2<N>(pixels + static_cast<std::ptrdiff_t>(k) * 4 * kBlock, stride,
                       tRegionSize{kBlock, size.Height}, b);
        for (int c = 0; c < N; ++c)
            results[c] = b[c] * b[c] + results[c];
    }
    if (blocks * kBlock < size.Width)
    {
        ImageNormL2<N>(pixels + static_cast<std::ptrdiff_t>(blocks) * 4 * kBlock, stride,
                       tRegionSize{size.Width - blocks * kBlock, size.Height}, b);
        for (int c = 0; c < N; ++c)
            results[c] = b[c] * b[c] + results[c];
    }
    for (int c = 0; c < N; ++c)
        results[c] = std::sqrt(results[c]);
    return eKernelOk;
}

}  // namespace

enKernelStatus ImageMean4(const std::uint8_t* p, std::int32_t s, tRegionSize z, double* r)
{
    return ImageMean<4>(p, s, z, r);
}
enKernelStatus ImageMean3(const std::uint8_t* p, std::int32_t s, tRegionSize z, double* r)
{
    return ImageMean<3>(p, s, z, r);
}
enKernelStatus ImageNormL2_4(const std::uint8_t* p, std::int32_t s, tRegionSize z, double* r)
{
    return ImageNormL2<4>(p, s, z, r);
}
enKernelStatus ImageNormL2_3(const std::uint8_t* p, std::int32_t s, tRegionSize z, double* r)
{
    return ImageNormL2<3>(p, s, z, r);
}

}  // namespace Level0
