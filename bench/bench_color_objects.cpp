// Objects per class: the colour table's classify-and-label pass against its
// map alone (the rate to keep) and against the usual way with OpenCV, one
// class at a time (a mask by compare, then connectedComponentsWithStats),
// on one thread, in the same run. Two frames of 1920 x 1080: a scene of
// discs and boxes of 16 colours with sensor noise (about 2,000 objects),
// and noise of 255 classes (nearly every pixel an object of its own).
//
//   bench_color_objects --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
//
// Items are pixels. Paired rows time the three ways in turn in each
// iteration (by the thread's CPU time) and give the ratios as counters: objects_x_map (the pass's
// rate over the map's; 1 would cost nothing more) and objects_x_opencv (the
// pass's rate over OpenCV's, which is given the map for free). The objects
// counter is the number each way found.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "BenchScene.h"
#include "ZivirEvavaveredIvedor/ColorObjects.h"
#include "ZivirEvavaveredIvedor/ColorTable.h"

#if defined(ZIVIR_HAVE_OPENCV_IMGPROC)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace
{

using ZivirBench::CRandom;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// A frame, the table that classifies it, and the classes it has.
struct tCase
{
    std::vector<std::uint32_t> Pixels;
    CColorTable Table;
    int Classes = 0;
    const char* Error = nullptr;

    tColorInterfaceImage Image() const
    {
        return {reinterpret_cast<const unsigned char*>(Pixels.data()),
                kWidth,
                kHeight,
                4 * kWidth,
                ZivirBench::kColorSpace,
                nullptr,
                0};
    }
};

// Discs and boxes (2 to 40 pixels across) of 16 taught colours over an
// untaught background, with the scene's noise.
tCase& Scene16()
{
    static tCase c;
    if (!c.Pixels.empty() || c.Error != nullptr)
        return c;
    const ZivirBench::tPalette palette = ZivirBench::MakePalette(17);
    const ZivirBench::tPalette taught(palette.begin() + 1, palette.end());
    static CZivirEvavaveredIvedor classifier;
    if (!ZivirBench::TeachClassifier(classifier, taught, 8))
    {
        c.Error = classifier.GetLastErrorString();
        return c;
    }
    const char* error = nullptr;
    if (!c.Table.Compile(classifier, &error))
    {
        c.Error = error;
        return c;
    }
    CRandom rng(2000);
    std::vector<std::uint8_t> colour(static_cast<std::size_t>(kWidth) * kHeight, 0);
    for (int o = 0; o < 2300; ++o)
    {
        const auto k = static_cast<std::uint8_t>(1 + rng.Below(16));
        const int r = rng.Between(1, 20);
        const int cx = rng.Below(kWidth);
        const int cy = rng.Below(kHeight);
        const bool disc = rng.Chance(0.5);
        for (int y = std::max(0, cy - r); y <= std::min(kHeight - 1, cy + r); ++y)
            for (int x = std::max(0, cx - r); x <= std::min(kWidth - 1, cx + r); ++x)
                if (!disc || (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
                    colour[static_cast<std::size_t>(y) * kWidth + x] = k;
    }
    c.Pixels.resize(colour.size());
    for (std::size_t i = 0; i < colour.size(); ++i)
    {
        std::uint32_t p = 0;
        for (int ch = 0; ch < 3; ++ch)
            p |= std::uint32_t{ZivirBench::ClampByte(palette[colour[i]][ch] +
                                                     ZivirBench::kNoiseSigma * rng.Gaussian())}
                 << (8 * ch);
        c.Pixels[i] = p;
    }
    c.Classes = 16;
    return c;
}

// Every pixel a random one of 255 classes (a table of random entry IDs at 6
// bits a channel over random pixels).
tCase& Noise255()
{
    static tCase c;
    if (!c.Pixels.empty() || c.Error != nullptr)
        return c;
    CRandom rng(255);
    std::vector<std::uint8_t> ids(std::size_t{1} << 18);
    for (std::uint8_t& id : ids)
        id = static_cast<std::uint8_t>(1 + rng.Below(255));
    const char* error = nullptr;
    if (!c.Table.CompileFromIds(ZivirBench::kColorSpace, 0x07, 6, ids.data(), ids.size(), &error))
    {
        c.Error = error;
        return c;
    }
    c.Pixels.resize(static_cast<std::size_t>(kWidth) * kHeight);
    for (std::uint32_t& p : c.Pixels)
        p = static_cast<std::uint32_t>(rng.Next());
    c.Classes = 255;
    return c;
}

using tCaseOf = tCase& (*)();

std::vector<unsigned char>& MapOf(const tCase& c)
{
    static std::vector<unsigned char> map;
    map.resize(c.Pixels.size());
    return map;
}

double MapOnly(const tCase& c, std::vector<unsigned char>& map)
{
    const tColorInterfaceImage image = c.Image();
    const tMembershipMapImage desc{map.data(), kWidth, kHeight, kWidth};
    c.Table.Classify(&image, &desc, 1);
    return map[0];
}

std::size_t Objects(const tCase& c, bool meanColour)
{
    const tColorInterfaceImage image = c.Image();
    Zivir::tObjectOptions options;
    options.MeanColor = meanColour;
    static Zivir::tObjectList list;
    c.Table.ClassifyObjects(&image, nullptr, options, list, nullptr, 1);
    return list.Objects.size();
}

#if defined(ZIVIR_HAVE_OPENCV_IMGPROC)
// Per class: a mask of its pixels, then OpenCV's labelling with statistics
// (area, box, centroid); the map is given.
std::size_t OpenCvObjects(const tCase& c, std::vector<unsigned char>& map)
{
    const cv::Mat ids(kHeight, kWidth, CV_8UC1, map.data());
    static cv::Mat mask, labels, stats, centroids;
    std::size_t objects = 0;
    for (int k = 1; k <= c.Classes; ++k)
    {
        cv::compare(ids, cv::Scalar(k), mask, cv::CMP_EQ);
        objects += static_cast<std::size_t>(
            cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S) - 1);
    }
    return objects;
}
#endif

void SetPixels(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations() * std::int64_t{kWidth} * kHeight);
}

bool Ready(benchmark::State& state, const tCase& c)
{
    if (c.Error != nullptr)
        state.SkipWithError(c.Error);
    return c.Error == nullptr;
}

void Map(benchmark::State& state, tCaseOf of)
{
    const tCase& c = of();
    if (!Ready(state, c))
        return;
    std::vector<unsigned char>& map = MapOf(c);
    for (auto _ : state)
        benchmark::DoNotOptimize(MapOnly(c, map));

    SetPixels(state);
}

void ClassifyObjects(benchmark::State& state, tCaseOf of, bool meanColour)
{
    const tCase& c = of();
    if (!Ready(state, c))
        return;
    std::size_t objects = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(objects = Objects(c, meanColour));
    SetPixels(state);
    state.counters["objects"] = static_cast<double>(objects);
}

#if defined(ZIVIR_HAVE_OPENCV_IMGPROC)
void OpenCv(benchmark::State& state, tCaseOf of)
{
    const tCase& c = of();
    if (!Ready(state, c))
        return;
    cv::setNumThreads(1);
    std::vector<unsigned char>& map = MapOf(c);
    MapOnly(c, map);
    std::size_t objects = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(objects = OpenCvObjects(c, map));
    SetPixels(state);
    state.counters["objects"] = static_cast<double>(objects);
}

// The calling thread's CPU time: every way runs on it alone, and a busy
// machine's waits for a core stay out of the ratios.
double ThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// The three in turn, each iteration, on the same frame, by thread CPU time.
void Paired(benchmark::State& state, tCaseOf of)
{
    const tCase& c = of();
    if (!Ready(state, c))
        return;
    cv::setNumThreads(1);
    std::vector<unsigned char>& map = MapOf(c);
    double mapTime = 0, objectsTime = 0, openCvTime = 0;
    std::size_t ours = 0, theirs = 0;
    for (auto _ : state)
    {
        const double t0 = ThreadSeconds();
        benchmark::DoNotOptimize(MapOnly(c, map));
        const double t1 = ThreadSeconds();
        benchmark::DoNotOptimize(ours = Objects(c, false));
        const double t2 = ThreadSeconds();
        benchmark::DoNotOptimize(theirs = OpenCvObjects(c, map));
        const double t3 = ThreadSeconds();
        mapTime += t1 - t0;
        objectsTime += t2 - t1;
        openCvTime += t3 - t2;
    }
    state.counters["objects_x_map"] = mapTime / objectsTime;
    state.counters["objects_x_opencv"] = openCvTime / objectsTime;
    state.counters["objects"] = static_cast<double>(ours);
    state.counters["opencv_objects"] = static_cast<double>(theirs);
}
#endif

void RegisterAll()
{
    const struct
    {
        const char* Name;
        tCaseOf Of;
    } cases[] = {{"scene16", &Scene16}, {"noise255", &Noise255}};
    for (const auto& c : cases)
    {
        const std::string frame = std::string("/") + c.Name;
        benchmark::RegisterBenchmark(("MapOnly" + frame).c_str(), Map, c.Of)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("ClassifyObjects" + frame).c_str(), ClassifyObjects, c.Of,
                                     false)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("ClassifyObjectsMeanColor" + frame).c_str(), ClassifyObjects,
                                     c.Of, true)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
#if defined(ZIVIR_HAVE_OPENCV_IMGPROC)
        benchmark::RegisterBenchmark(("OpenCvPerClass" + frame).c_str(), OpenCv, c.Of)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("Paired" + frame).c_str(), Paired, c.Of)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
#endif
    }
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::ConsoleReporter reporter;
    return ZivirBench::RunBenchmarks(argc, argv, RegisterAll, reporter);
}
