// Frame classification through a compiled colour table, on one and two
// threads and the default (threads = 0, also over frame sizes around its
// band size), with and without counts, counts alone, three-byte and BGR
// pixels, beside a plain SSE2 read loop over the same frame (the memory
// bound) and the classifier's own Classify (image); and the cost of
// compiling a table. Items are pixels, so items_per_second reads as pixels
// per second. Runs use wall-clock time so that the threaded ones count.
//
//   bench_color_table --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
//
// After the runs a table gives each result in Gpixel/s and as a ratio to the
// read loop and to the classifier's Classify (image) at the same bit
// resolution and colour count, from the medians when repeated; the table's
// variants also as a ratio to its map on one thread, by wall-clock and, for
// one-thread rows, by the thread's CPU time (steadier on a busy machine).
// CountsPaired rows time the map, the map with counts and the counts alone
// side by side and give the ratios as counters (counts_x_map,
// count_only_x_map): the steadiest figures on a shared machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "BenchMain.h"
#include "BenchRates.h"
#include "BenchScene.h"
#include "ZivirEvavaveredIvedor/ColorTable.h"

namespace
{

constexpr const char* kReadLoop = "ReadLoopSse2";
constexpr const char* kTable = "ColorTable";
constexpr const char* kClassifier = "ClassifierImage";
constexpr const char* kPaired = "CountsPaired";

// A palette's classifier at one bit resolution and its table. Neither
// depends on the frame size, so each is built once and kept for the run.
struct tTrained
{
    CZivirEvavaveredIvedor m_Classifier;
    CColorTable m_Table;
    const char* m_TeachError = nullptr;    // why the classifier could not be taught
    const char* m_CompileError = nullptr;  // why the table could not be compiled
};

tTrained& GetTrained(int colors, int bits)
{
    static std::map<std::pair<int, int>, tTrained> trained;
    auto [it, added] = trained.try_emplace({colors, bits});
    tTrained& t = it->second;
    if (added)
    {
        if (!ZivirBench::TeachClassifier(t.m_Classifier, ZivirBench::MakePalette(colors), bits))
            t.m_TeachError = t.m_Classifier.GetLastErrorString();
        else if (t.m_Table.Compile(t.m_Classifier, &t.m_CompileError))
            t.m_CompileError = nullptr;
    }
    return t;
}

// Why the table's map of the frame differs from the classifier's; null when
// they agree byte for byte. Checked before any timing, once per frame and
// table that agree.
const char* Disagreement(tTrained& trained, ZivirBench::tFrame& frame, int bits)
{
    static std::set<std::tuple<int, int, int, int>> agreed;
    const auto key = std::tuple{frame.m_Width, frame.m_Height, frame.m_Colors, bits};
    if (agreed.count(key) != 0)
        return nullptr;
    const tColorInterfaceImage image = frame.Image();
    const tMembershipMapImage map = frame.Map();
    std::vector<unsigned char> expected(frame.m_Map.size());
    const tMembershipMapImage expectedMap{expected.data(), map.Width, map.Height, map.Stride};
    const char* error = nullptr;
    if (!trained.m_Classifier.Classify(&image, &expectedMap, nullptr))
        return trained.m_Classifier.GetLastErrorString();
    if (!trained.m_Table.Classify(&image, &map, 0, nullptr, &error))
        return error;
    if (frame.m_Map != expected)
        return "the table's map differs from the classifier's";
    agreed.insert(key);
    return nullptr;
}

// What a table run measures beside the plain map.
enum class enVariant
{
    eMap,         // the map
    eCounts,      // the map and its counts
    eCountOnly,   // the counts alone (Count)
    eThreeBytes,  // the map of the frame's pixels as three bytes each
    eBgr          // the map of the frame's pixels with bytes 0 and 2 swapped
};

constexpr const char* kVariantNames[] = {kTable, "ColorTableCounts", "ColorTableCountOnly",
                                         "ColorTable3Bytes", "ColorTableBgr"};

// The frame's pixels in a variant's layout: three bytes, or bytes 0 and 2
// swapped; built once per frame.
const std::vector<unsigned char>& Relaid(const ZivirBench::tFrame& frame, enVariant variant)
{
    static std::map<std::tuple<int, int, int, int>, std::vector<unsigned char>> relaid;
    const auto key = std::tuple{frame.m_Width, frame.m_Height, frame.m_Colors, int(variant)};
    auto [it, added] = relaid.try_emplace(key);
    if (added)
    {
        const int bytes = variant == enVariant::eThreeBytes ? 3 : 4;
        for (const std::uint32_t p : frame.m_Pixels)
        {
            const unsigned char c[4] = {
                static_cast<unsigned char>(p), static_cast<unsigned char>(p >> 8),
                static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 24)};
            if (variant == enVariant::eBgr)
                it->second.insert(it->second.end(), {c[2], c[1], c[0], c[3]});
            else
                it->second.insert(it->second.end(), c, c + bytes);
        }
    }
    return it->second;
}

// Why a palette cannot run on a frame: not taught, not compiled, or a
// table that disagrees with the classifier; nullptr when it can.
const char* NotReady(tTrained& trained, ZivirBench::tFrame& frame, int bits)
{
    return trained.m_TeachError     ? trained.m_TeachError
           : trained.m_CompileError ? trained.m_CompileError
                                    : Disagreement(trained, frame, bits);
}

void TableClassify(benchmark::State& state, int width, int height, int colors, int bits,
                   int threads, enVariant variant)
{
    tTrained& trained = GetTrained(colors, bits);
    ZivirBench::tFrame& frame = ZivirBench::GetFrame(width, height, colors);
    const char* error = NotReady(trained, frame, bits);
    if (error != nullptr)
    {
        state.SkipWithError(error);
        return;
    }
    tColorInterfaceImage image = frame.Image();
    CColorTable::tPixelLayout layout;
    if (variant == enVariant::eThreeBytes || variant == enVariant::eBgr)
    {
        image.pPixels = Relaid(frame, variant).data();
        layout.BytesPerPixel = variant == enVariant::eThreeBytes ? 3 : 4;
        layout.Order = variant == enVariant::eBgr ? CColorTable::eOrderBgr : CColorTable::eOrderRgb;
        image.Stride = layout.BytesPerPixel * width;
    }
    const tMembershipMapImage map = frame.Map();
    std::uint32_t counts[256];
    std::uint32_t* wanted = variant == enVariant::eCounts ? counts : nullptr;
    for (auto _ : state)
    {
        const bool ok =
            variant == enVariant::eCountOnly
                ? trained.m_Table.Count(&image, threads, counts, &error)
                : trained.m_Table.Classify(&image, layout, &map, threads, wanted, &error);
        if (!ok)
        {
            state.SkipWithError(error);
            return;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(width) * height);
    state.counters["unclassified_%"] = frame.UnclassifiedPercent();
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The map alone, the map with counts and the counts alone on one thread,
// side by side: each iteration times the three on the same frame, in an
// order that turns, and the counters are the medians of the iterations'
// ratios (map alone / with counts, map alone / counts alone). A busy or
// throttled machine slows the three alike within an iteration, where
// separate rows taken a minute apart differ by 10-30 % on a shared VM.
void CountsPaired(benchmark::State& state, int width, int height, int colors)
{
    tTrained& trained = GetTrained(colors, 8);
    ZivirBench::tFrame& frame = ZivirBench::GetFrame(width, height, colors);
    const char* error = NotReady(trained, frame, 8);
    if (error != nullptr)
    {
        state.SkipWithError(error);
        return;
    }
    const tColorInterfaceImage image = frame.Image();
    const tMembershipMapImage map = frame.Map();
    std::uint32_t counts[256];
    std::vector<double> withCounts, countOnly;
    int turn = 0;
    for (auto _ : state)
    {
        double seconds[3] = {};  // map alone, with counts, counts alone
        for (int step = 0; step < 3; ++step)
        {
            const int which = (turn + step) % 3;
            const auto start = std::chrono::steady_clock::now();
            const bool ok = which == 2
                                ? trained.m_Table.Count(&image, 1, counts, &error)
                                : trained.m_Table.Classify(&image, {}, &map, 1,
                                                           which == 1 ? counts : nullptr, &error);
            seconds[which] =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!ok)
            {
                state.SkipWithError(error);
                return;
            }
            benchmark::ClobberMemory();
        }
        ++turn;
        withCounts.push_back(seconds[0] / seconds[1]);
        countOnly.push_back(seconds[0] / seconds[2]);
    }
    state.SetItemsProcessed(state.iterations() * 3 * static_cast<std::int64_t>(width) * height);
    state.counters["counts_x_map"] = Median(withCounts);
    state.counters["count_only_x_map"] = Median(countOnly);
}

void ClassifierImage(benchmark::State& state, int width, int height, int colors, int bits)
{
    tTrained& trained = GetTrained(colors, bits);
    if (trained.m_TeachError != nullptr)
    {
        state.SkipWithError(trained.m_TeachError);
        return;
    }
    ZivirBench::tFrame& frame = ZivirBench::GetFrame(width, height, colors);
    const tColorInterfaceImage image = frame.Image();
    const tMembershipMapImage map = frame.Map();
    for (auto _ : state)
    {
        if (!trained.m_Classifier.Classify(&image, &map, nullptr))
        {
            state.SkipWithError(trained.m_Classifier.GetLastErrorString());
            return;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(width) * height);
    state.counters["unclassified_%"] = frame.UnclassifiedPercent();
}

// A fresh table every time: allocation, first touch of its pages and release
// are part of the cost. levels > 0: every class accepts that many levels
// either side of its mean on each channel (wider boxes than the taught
// ones, as on a scene with more light and noise).
void Compile(benchmark::State& state, int colors, int bits, int levels)
{
    const tTrained& trained = GetTrained(colors, bits);
    if (trained.m_TeachError != nullptr)
    {
        state.SkipWithError(trained.m_TeachError);
        return;
    }
    CZivirEvavaveredIvedor classifier = trained.m_Classifier;
    std::vector<int> ids;
    classifier.GetColorIDs(&ids);
    float thresholds[3] = {float(levels), float(levels), float(levels)};
    for (int id : ids)
    {
        if (levels > 0 && !classifier.SetRunThreshold(id, thresholds))
        {
            state.SkipWithError(classifier.GetLastErrorString());
            return;
        }
    }
    for (auto _ : state)
    {
        CColorTable table;
        const char* error = nullptr;
        if (!table.Compile(classifier, &error))
        {
            state.SkipWithError(error);
            return;
        }
        benchmark::DoNotOptimize(table);
    }
}

// Prints the runs as usual, then per frame size each run in Gpixel/s, as a
// ratio to the read loop and, for the tables, to the classifier's Classify
// (image) of the same bit resolution and colours.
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
            std::printf("\n%s: Gpixel/s, x read loop, x %s\n", size.c_str(), kClassifier);
            for (const tRow& row : m_Rows)
            {
                // Paired rows do three passes an iteration: their ratios
                // are their counters.
                if (row.m_Size != size || row.m_Name.rfind(kPaired, 0) == 0)
                    continue;
                std::printf("  %-40s %7.3f  %6.3f", row.m_Name.c_str(), row.m_Rate / 1e9,
                            read > 0 ? row.m_Rate / read : 0.0);
                const double peer = Rate(ClassifierName(row.m_Name), size);
                if (peer > 0)
                    std::printf("  %7.2f", row.m_Rate / peer);
                const std::string tableName = TableName(row.m_Name);
                const double table = Rate(tableName, size);
                if (table > 0)
                    std::printf("  x %s/...: %5.2f", kTable, row.m_Rate / table);
                // One thread against one thread: the same ratio by CPU time.
                const double tableCpu = CpuRate(tableName, size);
                if (tableCpu > 0 && EndsWith(row.m_Name, "/threads:1") && row.m_CpuRate > 0)
                    std::printf(", by CPU time %5.2f", row.m_CpuRate / tableCpu);
                std::printf("\n");
            }
        }
    }

private:
    static bool EndsWith(const std::string& text, const std::string& end)
    {
        return text.size() >= end.size() &&
               text.compare(text.size() - end.size(), end.size(), end) == 0;
    }

    // "ColorTableCounts/bits:8/colors:16/threads:1" -> "ColorTable/bits:8/colors:16/threads:1";
    // "ColorTable/bits:8/colors:16/threads:0" (or :2) -> "ColorTable/bits:8/colors:16/threads:1";
    // "" for the other runs.
    static std::string TableName(const std::string& name)
    {
        const std::size_t slash = name.find('/');
        const std::string kind = name.substr(0, slash);
        if (kind.compare(0, std::strlen(kTable), kTable) != 0 || slash == std::string::npos)
            return "";
        const std::string rest = name.substr(slash);
        if (kind != kTable)
            return kTable + rest;
        const std::size_t threads = rest.rfind("/threads:");
        if (threads != std::string::npos &&
            rest.compare(threads, std::string::npos, "/threads:1") != 0)
            return kTable + rest.substr(0, threads) + "/threads:1";
        return "";
    }

    // "ColorTable/bits:8/colors:16/threads:2" -> "ClassifierImage/bits:8/colors:16";
    // "" for the other runs.
    static std::string ClassifierName(const std::string& name)
    {
        const std::size_t prefix = std::strlen(kTable);
        if (name.compare(0, prefix + 1, std::string(kTable) + "/") != 0)
            return "";
        return kClassifier + name.substr(prefix, name.rfind("/threads:") - prefix);
    }
};

void RegisterTable(const std::string& size, int width, int height, int colors, int bits,
                   int threads, enVariant variant)
{
    const std::string name = kVariantNames[static_cast<int>(variant)] + size +
                             "/bits:" + std::to_string(bits) + "/colors:" + std::to_string(colors) +
                             "/threads:" + std::to_string(threads);
    benchmark::RegisterBenchmark(name.c_str(), TableClassify, width, height, colors, bits, threads,
                                 variant)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
}

void RegisterAll()
{
    const int colorCounts[] = {1, 4, 16, 64, 255};
    // Main sizes run every palette; camera sizes (384x384 is the 147 kpx of
    // a small camera frame) 16 colours; the sizes around the default
    // thread count's band size (CColorTable::kAutoBandPixels: 2048x1024 is
    // the first frame of two bands) only the default against one and two
    // threads.
    enum enSizeKind
    {
        eMain,
        eCamera,
        eBandSize
    };
    struct tSize
    {
        int Width;
        int Height;
        enSizeKind Kind;
    };
    const tSize sizes[] = {{64, 64, eMain},         {320, 240, eBandSize},   {384, 384, eCamera},
                           {640, 480, eMain},       {1280, 720, eBandSize},  {1920, 1080, eCamera},
                           {2048, 1024, eBandSize}, {2560, 1440, eBandSize}, {3840, 2160, eMain}};
    for (const auto& [width, height, kind] : sizes)
    {
        const std::string size = "/" + std::to_string(width) + "x" + std::to_string(height);
        benchmark::RegisterBenchmark((kReadLoop + size).c_str(), ZivirBench::ReadLoop, width,
                                     height)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
        if (kind == eBandSize)
        {
            for (int threads : {0, 1, 2})
                RegisterTable(size, width, height, 16, 8, threads, enVariant::eMap);
            continue;
        }
        // The runs on one frame follow one another, so that each frame is made once.
        for (int colors : colorCounts)
        {
            if (kind != eMain && colors != 16)
                continue;
            for (int bits : {8, 6})
                for (int threads : {1, 2})
                    RegisterTable(size, width, height, colors, bits, threads, enVariant::eMap);
            // The default thread count against one thread, where two may or
            // may not pay; counts, three-byte and BGR pixels against the
            // plain map.
            if (colors == 16 || colors == 255)
            {
                RegisterTable(size, width, height, colors, 8, 0, enVariant::eMap);
                for (enVariant variant : {enVariant::eCounts, enVariant::eCountOnly,
                                          enVariant::eThreeBytes, enVariant::eBgr})
                    RegisterTable(size, width, height, colors, 8, 1, variant);
                if (kind == eMain)
                    benchmark::RegisterBenchmark((std::string(kPaired) + size + "/bits:8/colors:" +
                                                  std::to_string(colors) + "/threads:1")
                                                     .c_str(),
                                                 CountsPaired, width, height, colors)
                        ->Unit(benchmark::kMicrosecond)
                        ->UseRealTime();
            }
            benchmark::RegisterBenchmark(
                (kClassifier + size + "/bits:8/colors:" + std::to_string(colors)).c_str(),
                ClassifierImage, width, height, colors, 8)
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
        }
    }
    for (int bits : {8, 6})
        for (int colors : {16, 255})
            for (int levels : {0, 18})
            {
                if (levels != 0 && (bits != 8 || colors != 255))
                    continue;
                const std::string name = "Compile/bits:" + std::to_string(bits) +
                                         "/colors:" + std::to_string(colors) +
                                         (levels != 0 ? "/levels:" + std::to_string(levels) : "");
                benchmark::RegisterBenchmark(name.c_str(), Compile, colors, bits, levels)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
}

}  // namespace

int main(int argc, char** argv)
{
    CRatioReporter reporter;
    return ZivirBench::RunBenchmarks(argc, argv, RegisterAll, reporter);
}
