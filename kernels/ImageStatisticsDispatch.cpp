// Dispatch entries and variant tables. Baseline code only (x86-64: SSE2).
#include "CpuLevel.h"
#include "ImageStatisticsLevels.h"

#if defined(__x86_64__)
// Every entry is a routine of its own, except that level 3 uses the level-2
// norms. Level 4 (AVX) is never selected by the level detection.
const tImageKernel g_ImageMean4Variants[kKernelLevelCount] = {
    Level0::ImageMean4, Level1::ImageMean4, Level2::ImageMean4, Level3::ImageMean4,
    Level4::ImageMean4};
const tImageKernel g_ImageMean3Variants[kKernelLevelCount] = {
    Level0::ImageMean3, Level1::ImageMean3, Level2::ImageMean3, Level3::ImageMean3,
    Level4::ImageMean3};
const tImageKernel g_ImageNormL2_4Variants[kKernelLevelCount] = {
    Level0::ImageNormL2_4, Level1::ImageNormL2_4, Level2::ImageNormL2_4, Level2::ImageNormL2_4,
    Level4::ImageNormL2_4};
const tImageKernel g_ImageNormL2_3Variants[kKernelLevelCount] = {
    Level0::ImageNormL2_3, Level1::ImageNormL2_3, Level2::ImageNormL2_3, Level2::ImageNormL2_3,
    Level4::ImageNormL2_3};
#else
// Level 0 alone is built here: every level's entry is level 0, so that a
// level set by hand still runs correct code.
const tImageKernel g_ImageMean4Variants[kKernelLevelCount] = {
    Level0::ImageMean4, Level0::ImageMean4, Level0::ImageMean4, Level0::ImageMean4,
    Level0::ImageMean4};
const tImageKernel g_ImageMean3Variants[kKernelLevelCount] = {
    Level0::ImageMean3, Level0::ImageMean3, Level0::ImageMean3, Level0::ImageMean3,
    Level0::ImageMean3};
const tImageKernel g_ImageNormL2_4Variants[kKernelLevelCount] = {
    Level0::ImageNormL2_4, Level0::ImageNormL2_4, Level0::ImageNormL2_4, Level0::ImageNormL2_4,
    Level0::ImageNormL2_4};
const tImageKernel g_ImageNormL2_3Variants[kKernelLevelCount] = {
    Level0::ImageNormL2_3, Level0::ImageNormL2_3, Level0::ImageNormL2_3, Level0::ImageNormL2_3,
    Level0::ImageNormL2_3};
#endif

// The level is read afresh on every call.
enKernelStatus ImageMean4(const std::uint8_t* pixels, std::int32_t stride, tRegionSize size,
                          double* results)
{
    return g_ImageMean4Variants[g_CpuLevel](pixels, stride, size, results);
}
enKernelStatus ImageMean3(const std::uint8_t* pixels, std::int32_t stride, tRegionSize size,
                          double* results)
{
    return g_ImageMean3Variants[g_CpuLevel](pixels, stride, size, results);
}
enKernelStatus ImageNormL2_4(const std::uint8_t* pixels, std::int32_t stride, tRegionSize size,
                             double* results)
{
    return g_ImageNormL2_4Variants[g_CpuLevel](pixels, stride, size, results);
}
enKernelStatus ImageNormL2_3(const std::uint8_t* pixels, std::int32_t stride, tRegionSize size,
                             double* results)
{
    return g_ImageNormL2_3Variants[g_CpuLevel](pixels, stride, size, results);
}
