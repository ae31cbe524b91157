// The code paths this processor runs, found by the tests themselves (not by
// asking the library), so a test can tell which path a request must get.
#ifndef ZIVIR_TESTS_PROCESSORPATHS_H
#define ZIVIR_TESTS_PROCESSORPATHS_H

#include <string>
#include <vector>

namespace ZivirTest
{

// The names of the paths of this build, narrowest first.
inline std::vector<std::string> BuildCodePaths()
{
#if defined(__x86_64__)
    return {"sse2", "avx2", "avx512", "avx512vbmi"};
#else
    return {"portable"};
#endif
}

inline bool ProcessorRuns(const std::string& path)
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                        __builtin_cpu_supports("avx512vl");
    return path == "sse2" || (path == "avx2" && __builtin_cpu_supports("avx2")) ||
           (path == "avx512" && avx512) ||
           (path == "avx512vbmi" && avx512 && __builtin_cpu_supports("avx512vbmi") &&
            __builtin_cpu_supports("avx512vbmi2"));
#else
    return path == "portable";
#endif
}

// The path a request for `path` runs: itself, or the widest below it that
// the processor runs.
inline std::string PathRunFor(const std::string& path)
{
    std::string run;
    for (const std::string& candidate : BuildCodePaths())
    {
        if (ProcessorRuns(candidate))
            run = candidate;
        if (candidate == path)
            break;
    }
    return run;
}

}  // namespace ZivirTest

#endif
