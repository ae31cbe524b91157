// What the colour benchmark programs share: the read loop over the scene's
// frame, the memory bound their rates are compared with, and their main():
// a line naming the code path, and --code_path=NAME to run the kernels of
// another path than the widest the processor has (CCodePaths), so paths
// compare in runs of the same program.
#ifndef ZIVIR_BENCH_BENCHMAIN_H
#define ZIVIR_BENCH_BENCHMAIN_H

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "BenchRates.h"
#include "BenchScene.h"
#include "ZivirEvavaveredIvedor/CodePaths.h"

namespace ZivirBench
{

// Reads the pixels of the one-colour frame of that size; items are pixels.
inline void ReadLoop(benchmark::State& state, int width, int height)
{
    const std::vector<std::uint32_t>& pixels = GetFrame(width, height, 1).m_Pixels;
    const auto* begin = reinterpret_cast<const std::uint8_t*>(pixels.data());
    for (auto _ : state)
    {
        __m128i all = ReadAllSse2<false>(begin, begin + 4 * pixels.size());
        benchmark::DoNotOptimize(all);
    }
    const auto size = static_cast<std::int64_t>(pixels.size());
    state.SetItemsProcessed(state.iterations() * size);
    state.SetBytesProcessed(state.iterations() * 4 * size);
}

// The program: --code_path=NAME taken out of the arguments (Google Benchmark
// refuses flags it does not know) and selected, then registerAll's runs
// with reporter. 1 on a bad argument.
inline int RunBenchmarks(int argc, char** argv, void (*registerAll)(),
                         benchmark::BenchmarkReporter& reporter)
{
    constexpr const char* kOption = "--code_path=";
    int kept = 1;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strncmp(argv[i], kOption, std::strlen(kOption)) != 0)
        {
            argv[kept++] = argv[i];
            continue;
        }
        const char* message = nullptr;
        if (!CCodePaths::Select(argv[i] + std::strlen(kOption), &message))
        {
            std::fprintf(stderr, "%s: %s\n", argv[i], message);
            return 1;
        }
    }
    argc = kept;
    const char* fault = nullptr;
    const int path = CCodePaths::GetSelected(&fault);
    if (path < 0)
    {
        std::fprintf(stderr, "%s\n", fault);
        return 1;
    }
    std::printf("Code path: %s\n", CCodePaths::GetName(path));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    registerAll();
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace ZivirBench

#endif
