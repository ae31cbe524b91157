// Throughput of the image statistics kernels at every level the processor
// runs, beside a plain SSE2 read loop over the same buffer (the memory bound)
// and, where OpenCV is installed, its per-channel mean and the fastest exact
// per-channel L2 norm found with it. Single thread.
//
//   bench_kernels --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// After the runs a table gives each result as a ratio to the read loop and to
// the OpenCV peer, from the medians when repeated.
#include <benchmark/benchmark.h>

#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "BenchRates.h"
#include "ImageStatistics.h"

#ifdef ZIVIR_HAVE_OPENCV
#include <opencv2/core.hpp>
#endif

namespace
{

struct tImage
{
    std::int32_t m_Width;
    std::int32_t m_Height;
    std::uint8_t* m_Pixels;  // packed rows, 64-byte aligned

    std::int32_t Stride() const { return 4 * m_Width; }
    std::size_t Bytes() const { return 4 * static_cast<std::size_t>(m_Width) * m_Height; }
};

// One image per size, filled once with pseudo-random bytes, kept for the run.
const tImage& Image(std::int32_t width, std::int32_t height)
{
    static std::map<std::pair<std::int32_t, std::int32_t>, tImage> images;
    auto [it, added] = images.try_emplace({width, height}, tImage{width, height, nullptr});
    if (added)
    {
        tImage& image = it->second;
        image.m_Pixels =
            static_cast<std::uint8_t*>(::operator new (image.Bytes(), std::align_val_t{64}));
        std::uint32_t state = 0x12345678u;
        for (std::size_t i = 0; i < image.Bytes(); ++i)
        {
            state = state * 1664525u + 1013904223u;
            image.m_Pixels[i] = static_cast<std::uint8_t>(state >> 24);
        }
    }
    return it->second;
}

std::string SizeName(const tImage& image)
{
    return std::to_string(image.m_Width) + "x" + std::to_string(image.m_Height);
}

// The memory bound over the image, without and with prefetching.
template <bool kPrefetch>
void ReadBandwidthSse2(benchmark::State& state, const tImage& image)
{
    const std::uint8_t* const begin = image.m_Pixels;
    for (auto _ : state)
    {
        __m128i all = ZivirBench::ReadAllSse2<kPrefetch>(begin, begin + image.Bytes());
        benchmark::DoNotOptimize(all);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.Bytes()));
}

void Kernel(benchmark::State& state, tImageKernel kernel, const tImage& image)
{
    double results[4] = {};
    for (auto _ : state)
    {
        const enKernelStatus status =
            kernel(image.m_Pixels, image.Stride(), {image.m_Width, image.m_Height}, results);
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(results);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.Bytes()));
}

#ifdef ZIVIR_HAVE_OPENCV
cv::Mat Wrap(const tImage& image)
{
    return cv::Mat(image.m_Height, image.m_Width, CV_8UC4, image.m_Pixels,
                   static_cast<std::size_t>(image.Stride()));
}

void OpenCvMean(benchmark::State& state, const tImage& image)
{
    const cv::Mat mat = Wrap(image);
    for (auto _ : state)
    {
        cv::Scalar mean = cv::mean(mat);
        benchmark::DoNotOptimize(mean);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.Bytes()));
}

// Exact per-channel L2 norms with OpenCV; each idiom's sums are exact
// integers, checked against the kernels before timing. (cv::norm per plane
// and a look-up table of squares were slower still.)
enum class enL2Idiom
{
    eMultiplySum,  // squares as 16-bit (255^2 fits), cv::sum per channel
    eExtractDot,   // extractChannel, plane.dot(plane) each
    eSplitDot      // split into planes, plane.dot(plane) each
};

struct tL2Work
{
    std::vector<cv::Mat> m_Planes;
    cv::Mat m_Squares;
    cv::Mat m_Plane;
};

void OpenCvNormL2(const cv::Mat& mat, enL2Idiom idiom, tL2Work& work, double (&norms)[4])
{
    switch (idiom)
    {
        case enL2Idiom::eMultiplySum:
        {
            cv::multiply(mat, mat, work.m_Squares, 1.0, CV_16U);
            const cv::Scalar sums = cv::sum(work.m_Squares);
            for (int c = 0; c < 4; ++c)
                norms[c] = std::sqrt(sums[c]);
            break;
        }
        case enL2Idiom::eSplitDot:
            cv::split(mat, work.m_Planes);
            for (int c = 0; c < 4; ++c)
            {
                const cv::Mat& plane = work.m_Planes[static_cast<std::size_t>(c)];
                norms[c] = std::sqrt(plane.dot(plane));
            }
            break;
        case enL2Idiom::eExtractDot:
            for (int c = 0; c < 4; ++c)
            {
                cv::extractChannel(mat, work.m_Plane, c);
                norms[c] = std::sqrt(work.m_Plane.dot(work.m_Plane));
            }
            break;
    }
}

void OpenCvL2(benchmark::State& state, enL2Idiom idiom, const tImage& image)
{
    const cv::Mat mat = Wrap(image);
    tL2Work work;
    double norms[4];
    double expected[4];
    OpenCvNormL2(mat, idiom, work, norms);
    g_ImageNormL2_4Variants[0](image.m_Pixels, image.Stride(), {image.m_Width, image.m_Height},
                               expected);
    for (int c = 0; c < 4; ++c)
        if (norms[c] != expected[c])
        {
            state.SkipWithError("OpenCV result differs from the kernels");
            return;
        }
    for (auto _ : state)
    {
        OpenCvNormL2(mat, idiom, work, norms);
        benchmark::DoNotOptimize(norms);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.Bytes()));
}
#endif

bool LevelRuns(int level)
{
    if (level == 0)
        return true;
    if (level <= 3)
        return __builtin_cpu_supports("sse3");
    return __builtin_cpu_supports("avx");
}

struct tKernelEntry
{
    const char* m_Name;
    const tImageKernel* m_Variants;
    bool m_IsNorm;
};

constexpr tKernelEntry kKernels[] = {
    {"ImageMean4", g_ImageMean4Variants, false},
    {"ImageMean3", g_ImageMean3Variants, false},
    {"ImageNormL2_4", g_ImageNormL2_4Variants, true},
    {"ImageNormL2_3", g_ImageNormL2_3Variants, true},
};

constexpr const char* kReadLoop = "ReadBandwidthSse2";
constexpr const char* kOpenCvMean = "cv::mean";
constexpr const char* kOpenCvL2 = "cv L2 ";

// Prints the runs as usual, then a table of ratios from the medians (or the
// single runs) in bytes per second.
class CRatioReporter : public ZivirBench::CRateReporter
{
public:
    CRatioReporter() : CRateReporter("bytes_per_second") {}

    void Finalize() override
    {
        CRateReporter::Finalize();
        for (const std::string& size : Sizes())
        {
            const double read = Rate(kReadLoop, size);
            const double cvMean = Rate(kOpenCvMean, size);
            double cvL2 = 0.0;  // the fastest OpenCV idiom
            for (const tRow& row : m_Rows)
                if (row.m_Size == size && row.m_Name.rfind(kOpenCvL2, 0) == 0 && row.m_Rate > cvL2)
                    cvL2 = row.m_Rate;
            std::printf("\n%s: GB/s, x read loop, x OpenCV peer (cv::mean / fastest exact L2)\n",
                        size.c_str());
            for (const tRow& row : m_Rows)
            {
                if (row.m_Size != size)
                    continue;
                const bool isNorm = row.m_Name.rfind("ImageNormL2", 0) == 0;
                const bool isMean = row.m_Name.rfind("ImageMean", 0) == 0;
                const double peer = isNorm ? cvL2 : isMean ? cvMean : 0.0;
                std::printf("  %-28s %7.2f  %5.2f", row.m_Name.c_str(), row.m_Rate / 1e9,
                            read > 0 ? row.m_Rate / read : 0.0);
                if (peer > 0)
                    std::printf("  %6.2f", row.m_Rate / peer);
                std::printf("\n");
            }
        }
    }
};

void RegisterAll()
{
    for (const auto& [width, height] : {std::pair{640, 480}, std::pair{3840, 2160}})
    {
        const tImage& image = Image(width, height);
        const std::string size = "/" + SizeName(image);
        benchmark::RegisterBenchmark((kReadLoop + size).c_str(), ReadBandwidthSse2<false>, image);
        benchmark::RegisterBenchmark((std::string(kReadLoop) + "+prefetch" + size).c_str(),
                                     ReadBandwidthSse2<true>, image);
        for (const tKernelEntry& kernel : kKernels)
            for (int level = 0; level < kKernelLevelCount; ++level)
                if (LevelRuns(level))
                    benchmark::RegisterBenchmark(
                        (std::string(kernel.m_Name) + " L" + std::to_string(level) + size).c_str(),
                        Kernel, kernel.m_Variants[level], image);
#ifdef ZIVIR_HAVE_OPENCV
        benchmark::RegisterBenchmark((kOpenCvMean + size).c_str(), OpenCvMean, image);
        benchmark::RegisterBenchmark((std::string(kOpenCvL2) + "multiply+sum" + size).c_str(),
                                     OpenCvL2, enL2Idiom::eMultiplySum, image);
        benchmark::RegisterBenchmark((std::string(kOpenCvL2) + "extract+dot" + size).c_str(),
                                     OpenCvL2, enL2Idiom::eExtractDot, image);
        benchmark::RegisterBenchmark((std::string(kOpenCvL2) + "split+dot" + size).c_str(),
                                     OpenCvL2, enL2Idiom::eSplitDot, image);
#endif
    }
}

}  // namespace

int main(int argc, char** argv)
{
#ifdef ZIVIR_HAVE_OPENCV
    cv::setNumThreads(0);  // OpenCV runs its functions on the calling thread only
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RegisterAll();
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
