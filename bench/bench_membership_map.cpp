// Membership map throughput: the literal rule against the table path, on a
// synthetic scene of coloured objects with sensor noise. Items are pixels,
// so items_per_second reads as pixels per second.
//
//   bench_membership_map --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "BenchScene.h"
#include "ColorRule.h"
#include "MembershipMap.h"

namespace
{

// The scene's classifier as the internal rule sees it: selector 0b0111, bit
// resolution 8, thresholds from the sample's variance.
struct Classifier
{
    // Indexed by class id; Teach fills ids 1 to the palette size and leaves every other entry
    // zero.
    CZivirEvavaveredIvedor::tStatData Stats[256] = {};
    double Thresholds[256][4] = {};
    bool Used[256] = {};
    // Only the first three channels take part, the same three low bytes that the mask 0x00FFFFFF
    // in Rule keeps.
    bool ChnUsed[4] = {true, true, true, false};
    // The rule points into this object's arrays, so it is valid only while this Classifier lives
    // and is not replaced.
    Zivir::tColorRule Rule() const { return {Stats, Thresholds, Used, ChnUsed, 0x00FFFFFFu}; }
};

std::unique_ptr<Classifier> Teach(const ZivirBench::tPalette& palette)
{
    auto cls = std::make_unique<Classifier>();
    // Id 0 is marked used but keeps zero stats and zero thresholds.
    cls->Used[0] = true;
    const auto samples = ZivirBench::MakeSamples(palette);
    for (std::size_t i = 0; i < samples.size(); ++i)
    {
        // Sample i becomes class i + 1: with 16 colours the ids run 1 to 16.
        const int id = static_cast<int>(i) + 1;
        CZivirEvavaveredIvedor::tStatData& s = cls->Stats[id];
        for (std::uint32_t pixel : samples[i])
        {
            for (int c = 0; c < 3; ++c)
            {
                // Channel c is byte c of the pixel, lowest first: for 0x00AABBCC channel 0 is 0xCC
                // and channel 2 is 0xAA.
                const double v = (pixel >> (8 * c)) & 0xFFu;
                s.Sum[c] += v;
                s.SumSq[c] += v * v;
            }
        }
        // The count is the fixed sample size, not samples[i].size(), so the means hold only if
        // each sample has exactly that many pixels.
        s.PixelCount = ZivirBench::kSampleSize;
        for (int c = 0; c < 3; ++c)
        {
            s.Mean[c] = s.Sum[c] / s.PixelCount;
            // Population variance as mean of squares minus squared mean: values 10 and 20 give 250
            // - 225 = 25.
            const double variance = s.SumSq[c] / s.PixelCount - s.Mean[c] * s.Mean[c];
            cls->Thresholds[id][c] = ZivirBench::SigmaThreshold(variance);
        }
        cls->Used[id] = true;
    }
    return cls;
}

// The classifier of the benchmark being run, rebuilt only when the number of
// colours changes.
const Classifier& GetClassifier(int colors)
{
    static std::unique_ptr<Classifier> cls;
    static int taught = 0;
    // taught starts at 0 and no registered count is 0, so the first call always teaches; a rebuild
    // frees the previous classifier.
    if (taught != colors)
    {
        cls = Teach(ZivirBench::MakePalette(colors));
        taught = colors;
    }
    return *cls;
}

using WriteFn = void (*)(const Zivir::tColorRule&, const tColorInterfaceImage&,
                         const tMembershipMapImage&);

void BM_Map(benchmark::State& state, WriteFn write, int width, int height, int colors)
{
    ZivirBench::tFrame& frame = ZivirBench::GetFrame(width, height, colors);
    const tColorInterfaceImage image = frame.Image();
    const tMembershipMapImage map = frame.Map();
    // Copied once per run; a later benchmark with another colour count rebuilds the classifier and
    // leaves this rule's pointers dangling, so it must not outlive the run.
    const Zivir::tColorRule rule = GetClassifier(colors).Rule();
    for (auto _ : state)
    {
        write(rule, image, map);
        benchmark::DoNotOptimize(map.pData);
        benchmark::ClobberMemory();
    }
    // Items are pixels: a 640 x 480 frame adds 307200 per iteration.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(width) * height);
    state.counters["unclassified_%"] = frame.UnclassifiedPercent();
}

void RegisterAll()
{
    struct Size
    {
        int Width;
        int Height;
    };
    const Size sizes[] = {{64, 64}, {640, 480}, {3840, 2160}};
    // The largest count, 255, uses ids 1 to 255, the most the 256-entry arrays hold beside id 0.
    const int colorCounts[] = {1, 4, 16, 64, 255};
    for (const Size& size : sizes)
    {
        for (int colors : colorCounts)
        {
            const std::string suffix = "/" + std::to_string(size.Width) + "x" +
                                       std::to_string(size.Height) +
                                       "/colors:" + std::to_string(colors);
            // Both writers are registered back to back for each size and colour count, so they
            // share one cached frame and classifier.
            benchmark::RegisterBenchmark(("MembershipMap/literal" + suffix).c_str(), BM_Map,
                                         &Zivir::WriteMembershipMapLiteral, size.Width, size.Height,
                                         colors)
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark(("MembershipMap/fast" + suffix).c_str(), BM_Map,
                                         &Zivir::WriteMembershipMap, size.Width, size.Height,
                                         colors)
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
