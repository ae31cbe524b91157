// Colour quality control, one thread, on the benchmark scene: distance,
// margin and nearest-class maps beside the membership map of the same
// classifier's colour table (the same run, the same frame), and the colour
// space conversions beside a plain SSE2 read loop. Items are pixels.
//
//   bench_color_qc --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "BenchRates.h"
#include "BenchScene.h"
#include "ZivirEvavaveredIvedor/ColorDistance.h"
#include "ZivirEvavaveredIvedor/ColorSpaces.h"
#include "ZivirEvavaveredIvedor/ColorTable.h"

namespace
{

// Holds a classifier taught on a palette of the given colour count, plus the colour table and
// distance measure compiled from it, kept together so that each benchmark of one colour count
// measures the same classifier.
struct tTrained
{
    CZivirEvavaveredIvedor m_Classifier;
    CColorTable m_Table;
    CColorDistance m_Distance;
    // Stays false if teaching fails or if either compile fails. Because of the && chain in
    // GetTrained, a failed step stops the later ones from running.
    bool m_Ok = false;
};

// Builds and teaches one entry per colour count, at 8 bits, on first request. try_emplace hands
// back the existing entry on every later call, so a failure is also cached and each later run is
// skipped the same way.
tTrained& GetTrained(int colors)
{
    static std::map<int, tTrained> trained;
    auto [it, added] = trained.try_emplace(colors);
    tTrained& t = it->second;
    if (added)
        t.m_Ok = ZivirBench::TeachClassifier(t.m_Classifier, ZivirBench::MakePalette(colors), 8) &&
                 t.m_Table.Compile(t.m_Classifier) && t.m_Distance.Compile(t.m_Classifier);
    return t;
}

void SetPixels(benchmark::State& state, int width, int height)
{
    // Items are iterations times pixels. For example, 100 iterations over 640x480 give 30,720,000
    // items, so items_per_second reads as pixels per second.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(width) * height);
}

void BM_MembershipMap(benchmark::State& state, int width, int height, int colors)
{
    tTrained& t = GetTrained(colors);
    ZivirBench::tFrame& frame = ZivirBench::GetFrame(width, height, colors);
    if (!t.m_Ok)
        return state.SkipWithError("cannot train the classifier");
    const tColorInterfaceImage image = frame.Image();
    const tMembershipMapImage map = frame.Map();
    for (auto _ : state)
    {
        t.m_Table.Classify(&image, &map, 1);
        // Makes the writes to the map count as observable, so the compiler cannot drop the
        // classify loop.
        benchmark::ClobberMemory();
    }
    SetPixels(state, width, height);
}

void BM_Distances(benchmark::State& state, int width, int height, int colors)
{
    tTrained& t = GetTrained(colors);
    ZivirBench::tFrame& frame = ZivirBench::GetFrame(width, height, colors);
    if (!t.m_Ok)
        return state.SkipWithError("cannot train the classifier");
    const tColorInterfaceImage image = frame.Image();
    // The product is taken in std::size_t, so all three output planes get one entry per pixel.
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    std::vector<float> distance(pixels);
    std::vector<float> margin(pixels);
    std::vector<unsigned char> nearest(pixels);
    // Each of the distance, margin and nearest-class planes is passed with the frame width as its
    // stride, so the rows are packed with no padding.
    const tDistanceMaps maps{distance.data(), width, margin.data(), width, nearest.data(), width};
    for (auto _ : state)
    {
        // A failed Measure ends the run through SkipWithError. The items are then never set.
        if (!t.m_Distance.Measure(&image, &maps, 1))
            return state.SkipWithError("Measure failed");
        benchmark::ClobberMemory();
    }
    SetPixels(state, width, height);
}

void BM_Convert(benchmark::State& state, int width, int height, Zivir::enColorSpace space)
{
    // Always uses the 16-colour frame, the same one the read loop reads, so the two rates compare
    // equal input.
    ZivirBench::tFrame& frame = ZivirBench::GetFrame(width, height, 16);
    const tColorInterfaceImage image = frame.Image();
    std::vector<std::uint32_t> out(static_cast<std::size_t>(width) * height);
    for (auto _ : state)
    {
        // The output is four bytes per pixel, so its row stride is 4 * width bytes. The uint32_t
        // buffer is handed over as bytes.
        if (!Zivir::ConvertImage(&image, space, reinterpret_cast<unsigned char*>(out.data()),
                                 4 * width, 0, nullptr))
            return state.SkipWithError("ConvertImage failed");
        benchmark::ClobberMemory();
    }
    SetPixels(state, width, height);
}

void BM_ReadLoop(benchmark::State& state, int width, int height)
{
    ZivirBench::tFrame& frame = ZivirBench::GetFrame(width, height, 16);
    const tColorInterfaceImage image = frame.Image();
    const auto* begin = image.pPixels;
    // Spans four elements per pixel over the whole frame. For 640x480 that is 1,228,800 elements.
    const auto* end = begin + 4 * static_cast<std::size_t>(width) * height;
    for (auto _ : state)
        benchmark::DoNotOptimize(ZivirBench::ReadAllSse2<false>(begin, end));
    SetPixels(state, width, height);
}

// Each run in Mpixel/s and as a ratio to the membership map (distances) or
// the read loop (conversions) of the same frame size.
class CRatioReporter : public ZivirBench::CRateReporter
{
public:
    CRatioReporter() : CRateReporter("items_per_second") {}

    void Finalize() override
    {
        CRateReporter::Finalize();
        for (const std::string& size : Sizes())
        {
            std::printf("\n%s: Mpixel/s, x reference (membership map or read loop)\n",
                        size.c_str());
            for (const tRow& row : m_Rows)
            {
                if (row.m_Size != size)
                    continue;
                // rfind with position 0 only matches at the start, so this tests whether the name
                // begins with "Convert".
                const bool conversion = row.m_Name.rfind("Convert", 0) == 0;
                // Takes the text after the last '/', for example "colors:16", so a Distances row
                // is compared with the membership map of the same colour count.
                const std::string colors = row.m_Name.substr(row.m_Name.rfind('/') + 1);
                const double reference =
                    conversion ? Rate("ReadLoopSse2", size) : Rate("MembershipMap/" + colors, size);
                std::printf("  %-32s %9.1f   %6.3f\n", row.m_Name.c_str(), row.m_Rate / 1e6,
                            reference > 0 ? row.m_Rate / reference : 0.0);
            }
        }
    }
};

void RegisterAll()
{
    struct tSize
    {
        int Width;
        int Height;
    };
    // For each of the two frame sizes, registers the read loop, then the membership and distance
    // runs for 4, 16 and 64 colours, then three conversions.
    for (const tSize size : {tSize{640, 480}, tSize{3840, 2160}})
    {
        const std::string frame =
            "/" + std::to_string(size.Width) + "x" + std::to_string(size.Height);
        benchmark::RegisterBenchmark(("ReadLoopSse2" + frame).c_str(), BM_ReadLoop, size.Width,
                                     size.Height);
        for (int colors : {4, 16, 64})
        {
            const std::string suffix = frame + "/colors:" + std::to_string(colors);
            benchmark::RegisterBenchmark(("MembershipMap" + suffix).c_str(), BM_MembershipMap,
                                         size.Width, size.Height, colors)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("Distances" + suffix).c_str(), BM_Distances, size.Width,
                                         size.Height, colors)
                ->Unit(benchmark::kMillisecond);
        }
        const std::pair<const char*, Zivir::enColorSpace> spaces[] = {
            {"Convert/lab", Zivir::enColorSpace::eLab},
            {"Convert/hsv", Zivir::enColorSpace::eHsv},
            {"Convert/chroma", Zivir::enColorSpace::eChroma}};
        for (const auto& [name, space] : spaces)
        {
            const std::string label = std::string(name);
            benchmark::RegisterBenchmark(
                (label.substr(0, label.find('/')) + frame + label.substr(label.find('/'))).c_str(),
                BM_Convert, size.Width, size.Height, space)
                ->Unit(benchmark::kMillisecond);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    CRatioReporter reporter;
    // Hands the registration function and the ratio reporter to the shared runner, which returns
    // the exit code.
    return ZivirBench::RunBenchmarks(argc, argv, RegisterAll, reporter);
}
