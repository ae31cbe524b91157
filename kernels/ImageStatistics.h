// Per-channel mean and L2 norm of a region of 4-byte pixels.
//
// Each kernel is a dispatch entry that reads g_CpuLevel on every call and
// continues in the variant of that level. All variants of a kernel return
// the same bits. Internal to the library; nothing here is exported.
#ifndef ZIVIR_KERNELS_IMAGESTATISTICS_H
#define ZIVIR_KERNELS_IMAGESTATISTICS_H

#include <cstdint>

// Width in the low 32 bits, Height in the high 32 bits: one 64-bit unit,
// passed by value in one register.
struct tRegionSize
{
    std::int32_t Width;
    std::int32_t Height;
};
static_assert(sizeof(tRegionSize) == 8, "tRegionSize must be one 64-bit unit");

enum enKernelStatus : std::int32_t
{
    eKernelOk = 0,
    eKernelBadSize = -6,
    eKernelNullPointer = -8,
    eKernelBadStride = -14
};

// status = kernel(pixels, stride, size, results). Row y starts at
// pixels + y * stride. The three-channel kernels never touch results[3].
using tImageKernel = enKernelStatus (*)(const std::uint8_t* pixels, std::int32_t stride,
                                        tRegionSize size, double* results);

enKernelStatus ImageMean4(const std::uint8_t* pixels, std::int32_t stride, tRegionSize size,
                          double* results);
enKernelStatus ImageMean3(const std::uint8_t* pixels, std::int32_t stride, tRegionSize size,
                          double* results);
enKernelStatus ImageNormL2_4(const std::uint8_t* pixels, std::int32_t stride, tRegionSize size,
                             double* results);
enKernelStatus ImageNormL2_3(const std::uint8_t* pixels, std::int32_t stride, tRegionSize size,
                             double* results);

// Variant tables, indexed by processor level 0..4. Level 4 (AVX) is never
// selected by the level detection but is present and tested.
constexpr int kKernelLevelCount = 5;
extern const tImageKernel g_ImageMean4Variants[kKernelLevelCount];
extern const tImageKernel g_ImageMean3Variants[kKernelLevelCount];
extern const tImageKernel g_ImageNormL2_4Variants[kKernelLevelCount];
extern const tImageKernel g_ImageNormL2_3Variants[kKernelLevelCount];

#endif
