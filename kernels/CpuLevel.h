// Processor level detection: which kernel variant serves this process.
#ifndef ZIVIR_KERNELS_CPULEVEL_H
#define ZIVIR_KERNELS_CPULEVEL_H

#include <cstdint>

#include "ImageStatistics.h"

// Index 0..3 into every kernel variant table; 0 until InitCpuLevel runs.
extern std::int32_t g_CpuLevel;
// Feature mask of this processor (bits 0..11), filled on the first query.
extern std::uint64_t g_CpuFeatures;
// 1 once g_CpuFeatures holds the detected mask.
extern std::int32_t g_CpuFeaturesKnown;

// Feature mask bits.
enum : std::uint64_t
{
    kCpuMmx = 0x1,
    kCpuSse = 0x2,
    kCpuSse2 = 0x4,
    kCpuSse3 = 0x8,
    kCpuSsse3 = 0x10,
    kCpuMovbe = 0x20,
    kCpuSse41 = 0x40,
    kCpuSse42 = 0x80,
    kCpuAvx = 0x100,
    kCpuOsAvxState = 0x200,
    kCpuAes = 0x400,
    kCpuPclmulqdq = 0x800
};

// Detects once (CPUID leaf 1, XGETBV), then answers from the cache. A null
// pointer gives eKernelNullPointer, after the detection all the same.
enKernelStatus GetCpuFeatures(std::uint64_t* features);

// The mask bits that CPUID leaf 1 gives directly (all but kCpuOsAvxState).
std::uint64_t CpuFeaturesFromLeaf1(std::uint32_t ecx, std::uint32_t edx);

// The level a feature mask selects: SSE4.1 -> 3, SSSE3 -> 2, SSE3 -> 1, else 0.
// No other bit counts, AVX and its operating-system support included.
std::int32_t CpuLevelFromFeatures(std::uint64_t features);

// Detects the features and stores the level in g_CpuLevel.
void InitCpuLevel();

#endif
