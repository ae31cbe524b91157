// The feature mask this machine should report, from the operating system's
// own view in /proc/cpuinfo, for checks that must not trust the detection
// under test.
#ifndef ZIVIR_TESTS_STARTUP_CPUINFO_H
#define ZIVIR_TESTS_STARTUP_CPUINFO_H

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "CpuLevel.h"

// Flags of the first processor listed; nothing when there is no flags line.
inline std::optional<std::uint64_t> CpuInfoFeatureMask()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line))
    {
        if (line.rfind("flags", 0) != 0)
            continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        std::uint64_t mask = 0;
        std::string flag;
        while (words >> flag)
        {
            // Linux lists avx only when it has enabled the AVX register
            // state, so avx stands for both the processor bit and the
            // operating-system bit.
            if (flag == "mmx")
                mask |= kCpuMmx;
            else if (flag == "sse")
                mask |= kCpuSse;
            else if (flag == "sse2")
                mask |= kCpuSse2;
            else if (flag == "pni")
                mask |= kCpuSse3;
            else if (flag == "ssse3")
                mask |= kCpuSsse3;
            else if (flag == "movbe")
                mask |= kCpuMovbe;
            else if (flag == "sse4_1")
                mask |= kCpuSse41;
            else if (flag == "sse4_2")
                mask |= kCpuSse42;
            else if (flag == "avx")
                mask |= kCpuAvx | kCpuOsAvxState;
            else if (flag == "aes")
                mask |= kCpuAes;
            else if (flag == "pclmulqdq")
                mask |= kCpuPclmulqdq;
        }
        return mask;
    }
    return std::nullopt;
}

#endif
