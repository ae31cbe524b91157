// Level 3: means as level 2, in routines of their own; the norms of level 3
// are level 2's. Compiled with -msse3 and nothing higher.
#include <cstdint>

#include <emmintrin.h>
#include <pmmintrin.h>

#include "ImageStatisticsLevels.h"

namespace Level3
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

}  // namespace Level3
