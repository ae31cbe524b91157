// Level 2: the level-1 algorithm and instructions in another instruction
// order. The norms serve level 3 as well. Compiled with -msse3 and nothing
// higher.
#include <cstdint>

#include <emmintrin.h>
#include <pmmintrin.h>

#include "ImageStatisticsLevels.h"

namespace Level2
{

#include "ImageStatisticsVector.inc"

enKernelStatus ImageMean4(const std::uint8_t* p, std::int32_t s, tRegionSize z, double* r)
{
    return ImageMean<4, 2>(Level1::ImageSum4, p, s, z, r);
}
enKernelStatus ImageMean3(const std::uint8_t* p, std::int32_t s, tRegionSize z, double* r)
{
    return ImageMean<3, 2>(Level1::ImageSum3, p, s, z, r);
}
enKernelStatus ImageNormL2_4(const std::uint8_t* p, std::int32_t s, tRegionSize z, double* r)
{
    return ImageNormL2<4, 2>(p, s, z, r);
}
enKernelStatus ImageNormL2_3(const std::uint8_t* p, std::int32_t s, tRegionSize z, double* r)
{
    return ImageNormL2<3, 2>(p, s, z, r);
}

}  // namespace Level2
