// Processor feature detection and level selection. Baseline x86-64 code only:
// this file runs before anything knows which extensions exist. Other
// processors have none of the features, so their level stays 0.
#include "CpuLevel.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

std::int32_t g_CpuLevel = 0;
std::uint64_t g_CpuFeatures = 0;
std::int32_t g_CpuFeaturesKnown = 0;

#if defined(__x86_64__)
namespace
{

constexpr std::uint32_t kEcxOsxsave = 1u << 27;
constexpr std::uint32_t kEcxAvx = 1u << 28;

// XGETBV as plain inline assembly: an intrinsic would need a target attribute
// and with it code above the baseline in this file.
std::uint32_t ReadXcr0Low()
{
    std::uint32_t eax = 0;
    std::uint32_t edx = 0;
    __asm__ __volatile__("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0u));
    return eax;
}

// True when the operating system saves the SSE and AVX register state. XGETBV
// faults unless OSXSAVE is set, so it runs only behind that check.
bool OsSavesAvxState()
{
    unsigned int eax = 0;
    unsigned int ebx = 0;
    unsigned int ecx = 0;
    unsigned int edx = 0;
    __cpuid_count(1, 0, eax, ebx, ecx, edx);
    if ((ecx & (kEcxOsxsave | kEcxAvx)) != (kEcxOsxsave | kEcxAvx))
        return false;
    return (ReadXcr0Low() & 6u) == 6u;
}

}  // namespace
#endif

std::uint64_t CpuFeaturesFromLeaf1(std::uint32_t ecx, std::uint32_t edx)
{
    struct tFeatureSource
    {
        bool FromEcx;
        unsigned Bit;
        std::uint64_t Feature;
    };
    static constexpr tFeatureSource kSources[] = {
        {false, 23, kCpuMmx}, {false, 25, kCpuSse},  {false, 26, kCpuSse2},   {true, 0, kCpuSse3},
        {true, 9, kCpuSsse3}, {true, 22, kCpuMovbe}, {true, 19, kCpuSse41},   {true, 20, kCpuSse42},
        {true, 28, kCpuAvx},  {true, 25, kCpuAes},   {true, 1, kCpuPclmulqdq}};
    std::uint64_t features = 0;
    for (const tFeatureSource& source : kSources)
    {
        const std::uint32_t reg = source.FromEcx ? ecx : edx;
        if ((reg >> source.Bit) & 1u)
            features |= source.Feature;
    }
    return features;
}

enKernelStatus GetCpuFeatures(std::uint64_t* features)
{
    if (g_CpuFeaturesKnown == 0)
    {
#if defined(__x86_64__)
        unsigned int eax = 0;
        unsigned int ebx = 0;
        unsigned int ecx = 0;
        unsigned int edx = 0;
        __cpuid_count(1, 0, eax, ebx, ecx, edx);
        std::uint64_t detected = CpuFeaturesFromLeaf1(ecx, edx);
        if (OsSavesAvxState())
            detected |= kCpuOsAvxState;
        g_CpuFeatures = detected;
#else
        g_CpuFeatures = 0;
#endif
        g_CpuFeaturesKnown = 1;
    }
    // The cache is filled even for a null pointer.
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
