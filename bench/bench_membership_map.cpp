// Membership map throughput: the literal rule against the table path, on a
// synthetic scene of coloured objects with sensor noise. Items are pixels,
// so items_per_second reads as pixels per second.
//
//   bench_membership_map --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ColorRule.h"
#include "MembershipMap.h"

namespace
{

constexpr IMG_ATTR kColorSpace = static_cast<IMG_ATTR>(1);
constexpr double kNoiseSigma = 4.0;
// RUN thresholds in standard deviations of the taught sample: a few percent
// of the noisy object pixels fall outside every box.
constexpr double kThresholdSigmas = 2.7;

class Random
{
public:
    explicit Random(std::uint64_t seed) : m_State(seed) {}
    std::uint64_t Next()
    {
        m_State += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = m_State;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }
    double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
    double Gaussian()
    {
        const double u = 1.0 - Uniform();
        const double v = Uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
    }

private:
    std::uint64_t m_State;
};

std::uint8_t Clamp(double v)
{
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0l, 255l));
}

struct Palette
{
    std::vector<std::array<std::uint8_t, 3>> Colors;
};

Palette MakePalette(int colors)
{
    Random rng(1000 + static_cast<std::uint64_t>(colors));
    Palette p;
    for (int i = 0; i < colors; ++i)
        p.Colors.push_back({static_cast<std::uint8_t>(rng.Below(256)),
                            static_cast<std::uint8_t>(rng.Below(256)),
                            static_cast<std::uint8_t>(rng.Below(256))});
    return p;
}

// A classifier taught from a noisy sample of each palette colour, with
// thresholds of kThresholdSigmas standard deviations per channel. Selector
// 0b0111 (three channels), bit resolution 8.
struct Classifier
{
    CZivirEvavaveredIvedor::tStatData Stats[256] = {};
    double Thresholds[256][4] = {};
    bool Used[256] = {};
    bool ChnUsed[4] = {true, true, true, false};
    Zivir::tColorRule Rule() const { return {Stats, Thresholds, Used, ChnUsed, 0x00FFFFFFu}; }
};

std::unique_ptr<Classifier> Teach(const Palette& palette)
{
    auto cls = std::make_unique<Classifier>();
    Random rng(77);
    cls->Used[0] = true;
    for (std::size_t i = 0; i < palette.Colors.size(); ++i)
    {
        const int id = static_cast<int>(i) + 1;
        CZivirEvavaveredIvedor::tStatData& s = cls->Stats[id];
        constexpr int kSample = 2000;
        for (int n = 0; n < kSample; ++n)
        {
            for (int c = 0; c < 3; ++c)
            {
                const double v = Clamp(palette.Colors[i][c] + kNoiseSigma * rng.Gaussian());
                s.Sum[c] += v;
                s.SumSq[c] += v * v;
            }
        }
        s.PixelCount = kSample;
        for (int c = 0; c < 3; ++c)
        {
            s.Mean[c] = s.Sum[c] / kSample;
            const double variance = s.SumSq[c] / kSample - s.Mean[c] * s.Mean[c];
            cls->Thresholds[id][c] = kThresholdSigmas * std::sqrt(std::max(variance, 1.0));
        }
        cls->Used[id] = true;
    }
    return cls;
}

// Rectangles and discs of the palette's colours over a background of its
// first colour, every channel with Gaussian noise; the alpha byte varies and
// is ignored by a three-channel classifier.
std::vector<std::uint32_t> MakeScene(const Palette& palette, int width, int height)
{
    Random rng(static_cast<std::uint64_t>(width) * 7919u + static_cast<std::uint64_t>(height) +
               palette.Colors.size());
    std::vector<std::uint8_t> label(static_cast<std::size_t>(width) * height, 0);
    const int colors = static_cast<int>(palette.Colors.size());
    const int objects = std::max(2 * colors, 24);
    const int maxSize = std::max(4, std::min(width, height) / 4);
    for (int o = 0; o < objects; ++o)
    {
        const auto color = static_cast<std::uint8_t>(o < colors ? o : rng.Below(colors));
        const int w = 2 + rng.Below(maxSize);
        const int h = 2 + rng.Below(maxSize);
        const int x0 = rng.Below(width);
        const int y0 = rng.Below(height);
        const bool disc = rng.Below(2) == 0;
        for (int y = y0; y < std::min(height, y0 + h); ++y)
        {
            for (int x = x0; x < std::min(width, x0 + w); ++x)
            {
                if (disc)
                {
                    const double dx = (x - x0 - w / 2.0) / (w / 2.0);
                    const double dy = (y - y0 - h / 2.0) / (h / 2.0);
                    if (dx * dx + dy * dy > 1.0)
                        continue;
                }
                label[static_cast<std::size_t>(y) * width + x] = color;
            }
        }
    }
    std::vector<std::uint32_t> pixels(label.size());
    for (std::size_t i = 0; i < pixels.size(); ++i)
    {
        const auto& color = palette.Colors[label[i]];
        std::uint32_t p = static_cast<std::uint32_t>(rng.Below(256)) << 24;
        for (int c = 0; c < 3; ++c)
            p |= std::uint32_t{Clamp(color[c] + kNoiseSigma * rng.Gaussian())} << (8 * c);
        pixels[i] = p;
    }
    return pixels;
}

// The scene of the benchmark being run; rebuilt only when the size or the
// number of colours changes, so repetitions and the two paths share it.
struct Scene
{
    int Width = 0;
    int Height = 0;
    int Colors = 0;
    std::unique_ptr<Classifier> Cls;
    std::vector<std::uint32_t> Pixels;
    std::vector<unsigned char> Map;
};

Scene& GetScene(int width, int height, int colors)
{
    static Scene scene;
    if (scene.Width != width || scene.Height != height || scene.Colors != colors)
    {
        const Palette palette = MakePalette(colors);
        scene.Cls = Teach(palette);
        scene.Pixels = MakeScene(palette, width, height);
        scene.Map.assign(scene.Pixels.size(), 0);
        scene.Width = width;
        scene.Height = height;
        scene.Colors = colors;
    }
    return scene;
}

using WriteFn = void (*)(const Zivir::tColorRule&, const tColorInterfaceImage&,
                         const tMembershipMapImage&);

void BM_Map(benchmark::State& state, WriteFn write, int width, int height, int colors)
{
    Scene& scene = GetScene(width, height, colors);
    const tColorInterfaceImage image{reinterpret_cast<const unsigned char*>(scene.Pixels.data()),
                                     width,
                                     height,
                                     4 * width,
                                     kColorSpace,
                                     nullptr,
                                     0};
    const tMembershipMapImage map{scene.Map.data(), width, height, width};
    const Zivir::tColorRule rule = scene.Cls->Rule();
    for (auto _ : state)
    {
        write(rule, image, map);
        benchmark::DoNotOptimize(scene.Map.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(width) * height);
    const auto unclassified = std::count(scene.Map.begin(), scene.Map.end(), 0);
    state.counters["unclassified_%"] =
        100.0 * static_cast<double>(unclassified) / static_cast<double>(scene.Map.size());
}

void RegisterAll()
{
    struct Size
    {
        int Width;
        int Height;
    };
    const Size sizes[] = {{64, 64}, {640, 480}, {3840, 2160}};
    const int colorCounts[] = {1, 4, 16, 64, 255};
    for (const Size& size : sizes)
    {
        for (int colors : colorCounts)
        {
            const std::string suffix = "/" + std::to_string(size.Width) + "x" +
                                       std::to_string(size.Height) +
                                       "/colors:" + std::to_string(colors);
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
