// The synthetic scene of the classification benchmarks: rectangles and discs
// of a random palette with sensor noise, and noisy teaching samples of the
// same colours. Every generator is seeded, so each program and each run sees
// the same pixels.
#ifndef ZIVIR_BENCH_BENCHSCENE_H
#define ZIVIR_BENCH_BENCHSCENE_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "ZivirEvavaveredIvedor/ZivirEvavaveredIvedor.h"
#include "ZivirShared/SplitMix64.h"

namespace ZivirBench
{

constexpr IMG_ATTR kColorSpace = static_cast<IMG_ATTR>(1);
constexpr double kNoiseSigma = 4.0;
// RUN thresholds in standard deviations of the taught sample: a few percent
// of the noisy object pixels fall outside every box.
constexpr double kThresholdSigmas = 2.7;
// Teaching pixels per colour.
constexpr int kSampleSize = 2000;

using CRandom = Zivir::CSplitMix64;

inline std::uint8_t ClampByte(double v)
{
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0l, 255l));
}

// Channels 0..2 of a colour.
using tPalette = std::vector<std::array<std::uint8_t, 3>>;

inline tPalette MakePalette(int colors)
{
    CRandom rng(1000 + static_cast<std::uint64_t>(colors));
    tPalette palette;
    for (int i = 0; i < colors; ++i)
        palette.push_back({static_cast<std::uint8_t>(rng.Below(256)),
                           static_cast<std::uint8_t>(rng.Below(256)),
                           static_cast<std::uint8_t>(rng.Below(256))});
    return palette;
}

// kSampleSize noisy pixels of each palette colour, alpha 0; entry i teaches
// colour ID i + 1.
inline std::vector<std::vector<std::uint32_t>> MakeSamples(const tPalette& palette)
{
    CRandom rng(77);
    std::vector<std::vector<std::uint32_t>> samples(palette.size());
    for (std::size_t i = 0; i < palette.size(); ++i)
    {
        for (int n = 0; n < kSampleSize; ++n)
        {
            std::uint32_t p = 0;
            for (int c = 0; c < 3; ++c)
                p |= std::uint32_t{ClampByte(palette[i][c] + kNoiseSigma * rng.Gaussian())}
                     << (8 * c);
            samples[i].push_back(p);
        }
    }
    return samples;
}

// The RUN threshold of a channel with this sample variance; the floor keeps
// a noiseless colour from getting an empty box.
inline double SigmaThreshold(double variance)
{
    return kThresholdSigmas * std::sqrt(std::max(variance, 1.0));
}

// Teaches a freshly created classifier (selector 0b0111) the palette through
// the public interface, thresholds from the learned variances, that is of
// the values at this bit resolution. False with the classifier's message
// when a call fails.
inline bool TeachClassifier(CZivirEvavaveredIvedor& classifier, const tPalette& palette,
                            int bitResolution)
{
    if (!classifier.Create(kColorSpace, 0x07, bitResolution, 0) || !classifier.StartTeach())
        return false;
    const auto samples = MakeSamples(palette);
    std::vector<int> ids;
    for (const auto& sample : samples)
    {
        int id = 0;
        if (!classifier.GetNewColorID(id))
            return false;
        for (std::uint32_t pixel : sample)
            if (!classifier.TeachPixel(pixel, id))
                return false;
        ids.push_back(id);
    }
    if (!classifier.EndTeach())
        return false;
    for (int id : ids)
    {
        float variance[4];
        if (!classifier.GetLearnedColorVariance(id, variance))
            return false;
        float thresholds[3];
        for (int c = 0; c < 3; ++c)
            thresholds[c] = static_cast<float>(SigmaThreshold(variance[c]));
        if (!classifier.SetRunThreshold(id, thresholds))
            return false;
    }
    return true;
}

// Rectangles and discs of the palette's colours over a background of its
// first colour, every channel with Gaussian noise; the alpha byte varies and
// is ignored by a three-channel classifier. *labels (when given) receives
// each pixel's palette index.
inline std::vector<std::uint32_t> MakeScene(const tPalette& palette, int width, int height,
                                            std::vector<std::uint8_t>* labels = nullptr)
{
    CRandom rng(static_cast<std::uint64_t>(width) * 7919u + static_cast<std::uint64_t>(height) +
                palette.size());
    std::vector<std::uint8_t> label(static_cast<std::size_t>(width) * height, 0);
    const int colors = static_cast<int>(palette.size());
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
        const auto& color = palette[label[i]];
        std::uint32_t p = static_cast<std::uint32_t>(rng.Below(256)) << 24;
        for (int c = 0; c < 3; ++c)
            p |= std::uint32_t{ClampByte(color[c] + kNoiseSigma * rng.Gaussian())} << (8 * c);
        pixels[i] = p;
    }
    if (labels != nullptr)
        labels->swap(label);
    return pixels;
}

// A scene frame, packed rows, and a membership map of the same size.
struct tFrame
{
    int m_Width = 0;
    int m_Height = 0;
    int m_Colors = 0;
    std::vector<std::uint32_t> m_Pixels;
    std::vector<unsigned char> m_Map;

    tColorInterfaceImage Image() const
    {
        return {reinterpret_cast<const unsigned char*>(m_Pixels.data()),
                m_Width,
                m_Height,
                4 * m_Width,
                kColorSpace,
                nullptr,
                0};
    }
    tMembershipMapImage Map() { return {m_Map.data(), m_Width, m_Height, m_Width}; }
    double UnclassifiedPercent() const
    {
        const auto unclassified = std::count(m_Map.begin(), m_Map.end(), 0);
        return 100.0 * static_cast<double>(unclassified) / static_cast<double>(m_Map.size());
    }
};

// The frame of the benchmark being run; rebuilt only when the size or the
// number of colours changes, so repetitions and the paths compared share it.
inline tFrame& GetFrame(int width, int height, int colors)
{
    static tFrame frame;
    if (frame.m_Width != width || frame.m_Height != height || frame.m_Colors != colors)
    {
        frame.m_Pixels = MakeScene(MakePalette(colors), width, height);
        frame.m_Map.assign(frame.m_Pixels.size(), 0);
        frame.m_Width = width;
        frame.m_Height = height;
        frame.m_Colors = colors;
    }
    return frame;
}

}  // namespace ZivirBench

#endif
