// Learned colour models compiled into the colour table: frame classification
// with a model's table beside a box classifier's table of the same palette
// and a plain SSE2 read loop (all three the same kernels and frames, so the
// model's rows should match the box table's), and the cost of compiling a
// model of about 50,000 distinct taught colours at 8 and 6 bits on two
// threads. Items are pixels; runs use wall-clock time.
//
//   bench_color_model --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
//
// After the runs a table gives each classification result in Gpixel/s and
// as a ratio to the read loop and to the box table of the same colours and
// threads.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "BenchMain.h"
#include "BenchRates.h"
#include "BenchScene.h"
#include "ZivirEvavaveredIvedor/ColorModel.h"
#include "ZivirEvavaveredIvedor/ColorTable.h"

namespace
{

constexpr const char* kReadLoop = "ReadLoopSse2";
constexpr const char* kModel = "ModelTable";
constexpr const char* kBox = "BoxTable";
// Distinct taught colours of the compile runs' models.
constexpr std::size_t kTaughtColors = 50000;

// A model in CIELab of the scene's palette: noisy samples of each colour
// (wider than the scene's noise, so that it holds many distinct colours),
// plus random counter-examples, until it holds at least `distinct` colours.
Zivir::CColorModel MakeModel(int colors, std::size_t distinct)
{
    const ZivirBench::tPalette palette = ZivirBench::MakePalette(colors);
    ZivirBench::CRandom rng(4242);
    Zivir::CColorModel model(Zivir::enColorSpace::eLab);
    double sigma = 4.0;
    do
    {
        for (int id = 1; id <= colors; ++id)
        {
            std::vector<std::uint32_t> pixels;
            for (int n = 0; n < 500; ++n)
            {
                std::uint32_t p = 0;
                for (int c = 0; c < 3; ++c)
                    p |= std::uint32_t{ZivirBench::ClampByte(palette[id - 1][c] +
                                                             sigma * rng.Gaussian())}
                         << (8 * c);
                pixels.push_back(p);
            }
            model.TeachPixels(pixels.data(), pixels.size(), id);
        }
        std::vector<std::uint32_t> counter;
        for (int n = 0; n < 50 * colors; ++n)
            counter.push_back(static_cast<std::uint32_t>(rng.Next() & 0xFFFFFF));
        model.TeachPixels(counter.data(), counter.size(), 0);
        sigma += 2.0;
    } while (model.GetColorCount() < distinct);
    return model;
}

struct tTables
{
    CColorTable m_Model;
    CColorTable m_Box;
    const char* m_Error = nullptr;
};

tTables& GetTables(int colors)
{
    static std::map<int, tTables> tables;
    auto [it, added] = tables.try_emplace(colors);
    tTables& t = it->second;
    if (added)
    {
        CZivirEvavaveredIvedor classifier;
        const char* error = nullptr;
        if (!ZivirBench::TeachClassifier(classifier, ZivirBench::MakePalette(colors), 8))
            t.m_Error = classifier.GetLastErrorString();
        else if (!t.m_Box.Compile(classifier, &error) ||
                 !MakeModel(colors, 0).Compile(t.m_Model, 8, 0, &error))
            t.m_Error = error;
    }
    return t;
}

void Classify(benchmark::State& state, int width, int height, int colors, int threads, bool model)
{
    tTables& tables = GetTables(colors);
    if (tables.m_Error != nullptr)
    {
        state.SkipWithError(tables.m_Error);
        return;
    }
    const CColorTable& table = model ? tables.m_Model : tables.m_Box;
    ZivirBench::tFrame& frame = ZivirBench::GetFrame(width, height, colors);
    const tColorInterfaceImage image = frame.Image();
    const tMembershipMapImage map = frame.Map();
    const char* error = nullptr;
    for (auto _ : state)
    {
        if (!table.Classify(&image, &map, threads, nullptr, &error))
        {
            state.SkipWithError(error);
            return;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(width) * height);
    state.counters["unclassified_%"] = frame.UnclassifiedPercent();
}

// A fresh table every time, on two threads.
void Compile(benchmark::State& state, int colors, int bits)
{
    static std::map<int, Zivir::CColorModel> models;
    auto it = models.find(colors);
    if (it == models.end())
        it = models.emplace(colors, MakeModel(colors, kTaughtColors)).first;
    const Zivir::CColorModel& model = it->second;
    for (auto _ : state)
    {
        CColorTable table;
        const char* error = nullptr;
        if (!model.Compile(table, bits, 2, &error))
        {
            state.SkipWithError(error);
            return;
        }
        benchmark::DoNotOptimize(table);
    }
    state.counters["taught_colors"] = static_cast<double>(model.GetColorCount());
}

// Per frame size each classification run in Gpixel/s, as a ratio to the
// read loop and, for the model's table, to the box table of the same colours
// and threads.
class CRatioReporter : public ZivirBench::CRateReporter
{
public:
    CRatioReporter() : CRateReporter("items_per_second") {}

    void Finalize() override
    {
        CRateReporter::Finalize();
        for (const std::string& size : Sizes())
        {
            if (size.empty())
                continue;
            const double read = Rate(kReadLoop, size);
            std::printf("\n%s: Gpixel/s, x read loop, x %s\n", size.c_str(), kBox);
            for (const tRow& row : m_Rows)
            {
                if (row.m_Size != size)
                    continue;
                std::printf("  %-40s %7.3f  %6.3f", row.m_Name.c_str(), row.m_Rate / 1e9,
                            read > 0 ? row.m_Rate / read : 0.0);
                if (row.m_Name.rfind(kModel, 0) == 0)
                {
                    const double box =
                        Rate(kBox + row.m_Name.substr(std::string(kModel).size()), size);
                    if (box > 0)
                        std::printf("  %7.2f", row.m_Rate / box);
                }
                std::printf("\n");
            }
        }
    }
};

void RegisterAll()
{
    for (const auto& [width, height] : {std::pair{640, 480}, std::pair{3840, 2160}})
    {
        const std::string size = "/" + std::to_string(width) + "x" + std::to_string(height);
        benchmark::RegisterBenchmark((kReadLoop + size).c_str(), ZivirBench::ReadLoop, width,
                                     height)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
        for (int colors : {5, 16})
            for (int threads : {1, 2})
                for (bool model : {false, true})
                    benchmark::RegisterBenchmark(
                        ((model ? kModel : kBox) + size + "/colors:" + std::to_string(colors) +
                         "/threads:" + std::to_string(threads))
                            .c_str(),
                        Classify, width, height, colors, threads, model)
                        ->Unit(benchmark::kMicrosecond)
                        ->UseRealTime();
    }
    for (int bits : {8, 6})
        for (int colors : {5, 16})
            benchmark::RegisterBenchmark(
                ("Compile/bits:" + std::to_string(bits) + "/colors:" + std::to_string(colors))
                    .c_str(),
                Compile, colors, bits)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
}

}  // namespace

int main(int argc, char** argv)
{
    CRatioReporter reporter;
    return ZivirBench::RunBenchmarks(argc, argv, RegisterAll, reporter);
}
