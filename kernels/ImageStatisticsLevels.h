// The variants of every level, each in a namespace of its own.
#ifndef ZIVIR_KERNELS_IMAGESTATISTICSLEVELS_H
#define ZIVIR_KERNELS_IMAGESTATISTICSLEVELS_H

#include "ImageStatistics.h"

#define ZIVIR_DECLARE_KERNEL_LEVEL(ns)                                                     \
    namespace ns                                                                           \
    {                                                                                      \
    enKernelStatus ImageMean4(const std::uint8_t*, std::int32_t, tRegionSize, double*);    \
    enKernelStatus ImageMean3(const std::uint8_t*, std::int32_t, tRegionSize, double*);    \
    enKernelStatus ImageNormL2_4(const std::uint8_t*, std::int32_t, tRegionSize, double*); \
    enKernelStatus ImageNormL2_3(const std::uint8_t*, std::int32_t, tRegionSize, double*); \
    }

ZIVIR_DECLARE_KERNEL_LEVEL(Level0)  // portable scalar code
ZIVIR_DECLARE_KERNEL_LEVEL(Level1)  // SSE2 and the SSE3 unaligned load
ZIVIR_DECLARE_KERNEL_LEVEL(Level2)  // level 1 in another instruction order
ZIVIR_DECLARE_KERNEL_LEVEL(Level4)  // VEX-encoded (AVX)

// Level 3 has means of its own (as level 2) and uses the level-2 norms.
namespace Level3
{
enKernelStatus ImageMean4(const std::uint8_t*, std::int32_t, tRegionSize, double*);
enKernelStatus ImageMean3(const std::uint8_t*, std::int32_t, tRegionSize, double*);
}  // namespace Level3

#undef ZIVIR_DECLARE_KERNEL_LEVEL

// The channel sums of levels 1 to 3: one routine, shared by their means. It
// lives in the level-1 translation unit, compiled for SSE3 like its callers.
namespace Level1
{
enKernelStatus ImageSum4(const std::uint8_t* pixels, std::int32_t stride, tRegionSize size,
                         double* sums);
enKernelStatus ImageSum3(const std::uint8_t* pixels, std::int32_t stride, tRegionSize size,
                         double* sums);
}  // namespace Level1

#endif
