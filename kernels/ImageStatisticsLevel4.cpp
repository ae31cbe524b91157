// Level 4: the vector kernels in VEX-encoded (AVX) instructions, with sums
// of their own. Compiled with -mavx; never selected by the level detection.
#include <cstdint>

#include <emmintrin.h>
#include <pmmintrin.h>

#include "ImageStatisticsLevels.h"

namespace Level4
{

#include "ImageStatisticsVector.inc"

enKernelStatus ImageMean4(const std::uint8_t* p, std::int32_t s, tRegionSize z, double* r)
{
    return ImageMean<4, 1>(ImageSum<4>, p, s, z, r);
}
enKernelStatus ImageMean3(const std::uint8_t* p, std::int32_t s, tRegionSize z, double* r)
{
    return ImageMean<3, 1>(ImageSum<3>, p, s, z, r);
}
enKernelStatus ImageNormL2_4(const std::uint8_t* p, std::int32_t s, tRegionSize z, double* r)
{
    return ImageNormL2<4, 1>(p, s, z, r);
}
enKernelStatus ImageNormL2_3(const std::uint8_t* p, std::int32_t s, tRegionSize z, double* r)
{
    return ImageNormL2<3, 1>(p, s, z, r);
}

}  // namespace Level4
