// The default threshold policy on a label image of millions of pixels: every
// pixel of the benchmark scene is taught to its colour's class, and the
// policy sets the boxes (SetThresholdsByPolicy) alone, or narrows them
// against counter-examples too (the background colour's pixels rejected and
// the other classes' taught pixels). The reference in the same run is one
// pass of the classifier's own Classify (image) over the same frame, one
// thread. Items are pixels of the frame.
//
//   bench_thresholds --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "BenchRates.h"
#include "BenchScene.h"
#include "ZivirEvavaveredIvedor/ThresholdPolicy.h"

namespace
{

// A labelled frame: class k + 1 is taught every pixel of palette colour k,
// except colour 0 (the background), whose pixels are the rejected ones.
struct tLabelled
{
    int m_Width = 0;
    int m_Height = 0;
    std::vector<std::uint32_t> m_Pixels;
    std::vector<std::vector<std::uint32_t>> m_Taught;  // by palette colour
    std::vector<unsigned char> m_Map;
    CZivirEvavaveredIvedor m_Classifier;
    bool m_Ok = false;

    tColorInterfaceImage Image() const
    {
        return {reinterpret_cast<const unsigned char*>(m_Pixels.data()),
                m_Width,
                m_Height,
                4 * m_Width,
                ZivirBench::kColorSpace,
                nullptr,
                0};
    }
    std::vector<Zivir::tClassPixels> Classes() const
    {
        std::vector<Zivir::tClassPixels> classes;
        for (std::size_t k = 1; k < m_Taught.size(); ++k)
            classes.push_back({static_cast<int>(k), m_Taught[k].data(), m_Taught[k].size()});
        return classes;
    }
};

tLabelled& GetLabelled(int width, int height, int colors)
{
    static std::map<std::string, tLabelled> frames;
    const std::string key =
        std::to_string(width) + "x" + std::to_string(height) + "/" + std::to_string(colors);
    auto [it, added] = frames.try_emplace(key);
    tLabelled& f = it->second;
    if (!added)
        return f;
    const ZivirBench::tPalette palette = ZivirBench::MakePalette(colors);
    std::vector<std::uint8_t> labels;
    f.m_Pixels = ZivirBench::MakeScene(palette, width, height, &labels);
    f.m_Width = width;
    f.m_Height = height;
    f.m_Map.assign(f.m_Pixels.size(), 0);
    f.m_Taught.resize(palette.size());
    for (std::size_t i = 0; i < labels.size(); ++i)
        f.m_Taught[labels[i]].push_back(f.m_Pixels[i]);
    // The classes taught from their pixels of the frame, as from a label image.
    CZivirEvavaveredIvedor& c = f.m_Classifier;
    f.m_Ok = c.Create(ZivirBench::kColorSpace, 0x07, 8, 0) && c.StartTeach();
    for (std::size_t k = 1; f.m_Ok && k < f.m_Taught.size(); ++k)
    {
        int id = 0;
        f.m_Ok = c.GetNewColorID(id) && id == static_cast<int>(k);
        for (std::size_t n = 0; f.m_Ok && n < f.m_Taught[k].size(); ++n)
            f.m_Ok = c.TeachPixel(f.m_Taught[k][n], id);
    }
    f.m_Ok = f.m_Ok && c.EndTeach();
    std::vector<Zivir::tPolicyClass> results(f.m_Taught.size() - 1);
    const std::vector<Zivir::tClassPixels> classes = f.Classes();
    f.m_Ok = f.m_Ok && Zivir::SetThresholdsByPolicy(c, classes.data(), classes.size(), nullptr, 0,
                                                    Zivir::tPolicyOptions{}, results.data());
    return f;
}

void SetPixels(benchmark::State& state, const tLabelled& f)
{
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(f.m_Pixels.size()));
}

void BM_Classify(benchmark::State& state, int width, int height, int colors)
{
    tLabelled& f = GetLabelled(width, height, colors);
    if (!f.m_Ok)
        return state.SkipWithError("cannot teach the classifier");
    const tColorInterfaceImage image = f.Image();
    const tMembershipMapImage map{f.m_Map.data(), f.m_Width, f.m_Height, f.m_Width};
    for (auto _ : state)
    {
        f.m_Classifier.Classify(&image, &map, nullptr);
        benchmark::ClobberMemory();
    }
    SetPixels(state, f);
}

// counterExamples: the background rejected and the other classes' taught
// pixels as counter-examples (colorclass --auto-thresholds with a label
// image), else the policy's boxes alone.
void BM_Policy(benchmark::State& state, int width, int height, int colors, bool counterExamples)
{
    tLabelled& f = GetLabelled(width, height, colors);
    if (!f.m_Ok)
        return state.SkipWithError("cannot teach the classifier");
    const std::vector<Zivir::tClassPixels> classes = f.Classes();
    std::vector<Zivir::tPolicyClass> results(classes.size());
    Zivir::tPolicyOptions options;
    options.OthersAreCounterExamples = counterExamples;
    const std::vector<std::uint32_t>& rejected = f.m_Taught[0];
    const std::size_t rejectedCount = counterExamples ? rejected.size() : 0;
    std::uint64_t narrowed = 0;
    for (auto _ : state)
    {
        if (!Zivir::SetThresholdsByPolicy(f.m_Classifier, classes.data(), classes.size(),
                                          rejected.data(), rejectedCount, options, results.data()))
            return state.SkipWithError("the policy failed");
        benchmark::ClobberMemory();
    }
    for (const Zivir::tPolicyClass& r : results)
        narrowed += r.CounterExamples;
    state.counters["counter_examples"] = static_cast<double>(narrowed);
    SetPixels(state, f);
}

// Each run's time per frame and as a multiple of one Classify pass of the
// same frame.
class CRatioReporter : public ZivirBench::CRateReporter
{
public:
    CRatioReporter() : CRateReporter("items_per_second") {}

    void Finalize() override
    {
        CRateReporter::Finalize();
        for (const std::string& size : Sizes())
        {
            std::printf("\n%s: ms per frame, x one Classify (image) pass\n", size.c_str());
            for (const tRow& row : m_Rows)
            {
                if (row.m_Size != size)
                    continue;
                const std::string colors = row.m_Name.substr(row.m_Name.rfind('/') + 1);
                const double reference = Rate("Classify/" + colors, size);
                std::printf("  %-36s %9.1f   %7.2f\n", row.m_Name.c_str(),
                            PixelsOf(size) / row.m_Rate * 1e3,
                            row.m_Rate > 0 ? reference / row.m_Rate : 0.0);
            }
        }
    }

private:
    static double PixelsOf(const std::string& size)
    {
        const std::size_t x = size.find('x');
        return std::stod(size.substr(0, x)) * std::stod(size.substr(x + 1));
    }
};

void RegisterAll()
{
    for (const auto& [width, height] : {std::pair{640, 480}, std::pair{3840, 2160}})
    {
        const std::string frame = "/" + std::to_string(width) + "x" + std::to_string(height);
        for (int colors : {4, 16})
        {
            const std::string suffix = frame + "/colors:" + std::to_string(colors);
            benchmark::RegisterBenchmark(("Classify" + suffix).c_str(), BM_Classify, width, height,
                                         colors)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("Policy" + suffix).c_str(), BM_Policy, width, height,
                                         colors, false)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("PolicyCounterExamples" + suffix).c_str(), BM_Policy,
                                         width, height, colors, true)
                ->Unit(benchmark::kMillisecond);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    CRatioReporter reporter;
    return ZivirBench::RunBenchmarks(argc, argv, RegisterAll, reporter);
}
