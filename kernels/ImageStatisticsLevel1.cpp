// Level 1: 128-bit integer vector sums (SSE2 and the SSE3 unaligned load);
// scalar double-precision finish. Compiled with -msse3 and nothing higher.
#include <cstdint>

#include <emmintrin.h>
#include <pmmintrin.h>

#include "ImageStatisticsLevels.h"

namespace Level1
{

#include "ImageStatisticsVector.inc"

// The channel sums of levels 1 to 3.
enKernelStatus ImageSum4(const std::uint8_t* p, std::int32_t s, tRegionSize z, double* sums)
{
    return ImageSum<4>(p, s, z, sums);
}
enKernelStatus ImageSum3(const std::uint8_t* p, std::int32_t s, tRegionSize z, double* sums)
{
    return ImageSum<3>(p, s, z, sums);
}

enKernelStatus ImageMean4(const std::uint8_t* p, std::int32_t s, tRegionSize z, double* r)
{
    return ImageMean<4, 1>(ImageSum4, p, s, z, r);
}
enKernelStatus ImageMean3(const std::uint8_t* p, std::int32_t s, tRegionSize z, double* r)
{
    return ImageMean<3, 1>(ImageSum3, p, s, z, r);
}
enKernelStatus ImageNormL2_4(const std::uint8_t* p, std::int32_t s, tRegionSize z, double* r)
{
    return ImageNormL2<4, 1>(p, s, z, r);
}
enKernelStatus ImageNormL2_3(const std::uint8_t* p, std::int32_t s, tRegionSize z, double* r)
{
    return ImageNormL2<3, 1>(p, s, z, r);
}

}  // namespace Level1
