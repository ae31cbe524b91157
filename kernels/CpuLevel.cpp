// Processor feature detection and level selection. Baseline x86-64 code only.
#include "CpuLevel.h"

std::int32_t g_CpuLevel = 0;
std::uint64_t g_CpuFeatures = 0;
std::int32_t g_CpuFeaturesKnown = 0;

enKernelStatus GetCpuFeatures(std::uint64_t* features)
{
    // Placeholder until detection lands: no features known.
    if (features == nullptr)
        return eKernelNullPointer;
    *features = g_CpuFeatures;
    return eKernelOk;
}

std::int32_t CpuLevelFromFeatures(std::uint64_t features)
{
    if (features & kCpuSse41)
        return 3;
    if (features & kCpuSsse3)
        return 2;
    if (features & kCpuSse3)
        return 1;
    return 0;
}

void InitCpuLevel()
{
    std::uint64_t features = 0;
    GetCpuFeatures(&features);
    g_CpuLevel = CpuLevelFromFeatures(features);
}
