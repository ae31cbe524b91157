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

ZIVIR_DECLARE_KERNEL_LEVEL(Level0)

#undef ZIVIR_DECLARE_KERNEL_LEVEL

#endif
