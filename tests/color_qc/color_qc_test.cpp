// Colour quality control through its public headers: distance, margin and
// nearest-class maps against a direct per-pixel computation over random
// classifier states; colour space conversions against textbook values and
// their corner cases; thresholds tuned against counter-examples, checked
// with the classifier's own rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ZivirEvavaveredIvedor/ColorDistance.h"
#include "ZivirEvavaveredIvedor/ColorSpaces.h"
#include "ZivirEvavaveredIvedor/CounterExampleThresholds.h"
#include "support/RandomRuleState.h"

namespace
{

using namespace ZivirTest;
using Classifier = CZivirEvavaveredIvedor;
using Zivir::enColorSpace;

// Turns a possibly null message pointer into a string, so comparisons and stream output never read
// through null; null becomes "(null)", which equals none of the expected messages, so a missing
// message fails the check.
std::string Text(const char* message) { return message != nullptr ? message : "(null)"; }

// Channel 0 goes in the lowest byte and channel 3 in the highest, e.g. Pixel(10, 20, 30) is
// 0x001E140A; callers pass values of at most 255, since a larger one would spill into the next
// channel.
constexpr std::uint32_t Pixel(std::uint32_t c0, std::uint32_t c1, std::uint32_t c2,
                              std::uint32_t c3 = 0)
{
    return c0 | (c1 << 8) | (c2 << 16) | (c3 << 24);
}

// The expected maps of one pixel, in double precision from the classifier's
// own rule and the public statistics of the state.
struct tExpected
{
    // Scaled Euclidean distance to the nearest class, NaN when no class has pixels or the pixel is
    // masked out.
    double Distance;
    // Largest per-channel ratio of distance from the mean to the run threshold, NaN when there is
    // no class.
    double Margin;
    // ID the nearest map must hold, 0 when none.
    int Nearest;
};

// Recomputes one pixel's three map values: it takes the classifier's own Classify result as the
// class, falls back to the nearest class by distance when Classify returns 0, and then derives the
// margin from that class's thresholds.
tExpected ExpectedAt(Classifier& c, const RuleState& s, std::uint32_t pixel, const float* units)
{
    // Channel 3 enters the sums only when the state marks it used; otherwise channels 0 to 2 are
    // scanned, and unused ones among them are skipped below.
    const int channels = s.ChnUsed[3] ? 4 : 3;
    int highest = 0;
    // Ends as the largest ID marked used, or 0 when none is, which bounds the nearest-class scan.
    for (int id = 1; id <= 255; ++id)
        highest = s.Used[id] ? id : highest;
    const auto distanceTo = [&](int id)
    {
        double sum = 0.0;
        for (int ch = 0; ch < channels; ++ch)
        {
            if (!s.ChnUsed[ch])
                continue;
            // The pixel is masked with the state's BitMask before the channel byte is taken, so
            // reduced bit resolution is seen as the classifier sees it; shift binds tighter than
            // &, so this is ((pixel & mask) >> 8ch) & 0xFF.
            const double x = (pixel & s.BitMask) >> (8 * ch) & 0xFFu;
            // Each channel difference is scaled by its unit before squaring; the random-state test
            // passes all ones, so there it is a plain byte distance.
            const double d = (x - s.Stats[id].Mean[ch]) * units[ch];
            sum += d * d;
        }
        return std::sqrt(sum);
    };
    int id = c.Classify(pixel);
    double distance = std::numeric_limits<double>::quiet_NaN();
    if (id == 0)
    {
        // IDs without pixels yield NaN, which never wins; if every candidate is NaN, id stays 0
        // and distance stays NaN.
        for (int candidate = 1; candidate <= highest; ++candidate)
        {
            const double d = s.Stats[candidate].PixelCount ? distanceTo(candidate) : NAN;
            // The first non-NaN distance replaces the starting NaN; later ones must be strictly
            // smaller, so a tie keeps the lower ID, e.g. 3.0 for ID 2 and 3.0 for ID 4 gives ID 2.
            if (d < distance || (std::isnan(distance) && !std::isnan(d)))
            {
                distance = d;
                id = candidate;
            }
        }
    }
    else
    {
        distance = distanceTo(id);
    }
    // Stays NaN when no class was found, matching what the margin map is compared against.
    double margin = std::numeric_limits<double>::quiet_NaN();
    if (id != 0)
    {
        // Thresholds of IDs in use as the classifier reports them (some were
        // set again as floats after loading); an ID with pixels but not in
        // use keeps its loaded row, with 0.0 for channel 3.
        double thresholds[4] = {s.Thresholds[id][0], s.Thresholds[id][1], s.Thresholds[id][2], 0.0};
        float reported[4] = {};
        // When the classifier reports a threshold for the ID, all four reported floats replace the
        // row from the state; otherwise the state's three values and 0.0 for channel 3 stay.
        if (c.GetRunThreshold(id, reported))
        {
            for (int ch = 0; ch < 4; ++ch)
                thresholds[ch] = reported[ch];
        }
        margin = 0.0;
        // The loop stops once the margin is NaN, so one NaN channel makes the whole margin NaN
        // whatever the other channels give.
        for (int ch = 0; ch < channels && !std::isnan(margin); ++ch)
        {
            if (!s.ChnUsed[ch])
                continue;
            const double x = (pixel & s.BitMask) >> (8 * ch) & 0xFFu;
            const double d = std::fabs(s.Stats[id].Mean[ch] - x);
            const double t = thresholds[ch];
            // The ratio for a channel: NaN if either input is NaN; 0 for an exact match even with
            // a zero or negative threshold; infinity for any other difference against a threshold
            // of zero or below; else d / t. For example, mean 100, byte 110 and threshold 4 give
            // 2.5.
            const double ratio = std::isnan(t) || std::isnan(d)
                                     ? NAN
                                     : (d == 0.0 ? 0.0 : (t <= 0.0 ? INFINITY : d / t));
            // The margin starts at 0.0, so it is never negative; a NaN ratio replaces it outright,
            // since std::max would not carry NaN through reliably.
            margin = std::isnan(ratio) ? ratio : std::max(margin, ratio);
        }
    }
    // The margin is rounded through float as the map stores it, so Close compares like with like;
    // the distance stays double and gets Close's tolerance.
    return {distance, static_cast<double>(static_cast<float>(margin)), id};
}

// NaN expected needs NaN back, infinity needs the same float infinity, and finite values may
// differ by 1e-4 relative, with an absolute floor of 1e-4 below magnitude 1: expected 250 allows
// 0.025, expected 0.2 allows 1e-4.
bool Close(double expected, float actual)
{
    if (std::isnan(expected) || std::isinf(expected))
        return std::isnan(expected) ? std::isnan(actual) : actual == static_cast<float>(expected);
    return std::fabs(expected - actual) <= 1e-4 * std::max(1.0, std::fabs(expected));
}

// Over 150 random classifier states, every pixel of a random image is checked against ExpectedAt,
// with three output maps of different strides whose padding must stay untouched.
TEST(ColorDistanceTest, MapsMatchADirectComputationOnRandomStates)
{
    Random rng(1212);
    int measured = 0;
    for (int round = 0; round < 150; ++round)
    {
        // Means and thresholds within ranges where float sums stay exact
        // enough to compare; NaN and huge values all the same.
        const std::unique_ptr<RuleState> s = RandomState(rng, 1, 6);
        // Finite means beyond ±1e4 are clamped with their sign kept; NaN and infinities fail
        // isfinite and stay. This is done before LoadState receives the state.
        for (int id = 1; id <= 255; ++id)
        {
            for (int ch = 0; ch < 4; ++ch)
            {
                double& mean = s->Stats[id].Mean[ch];
                if (std::isfinite(mean) && std::fabs(mean) > 1e4)
                    mean = std::copysign(1e4, mean);
            }
        }
        const std::unique_ptr<Classifier> c = LoadState(rng, *s);
        ASSERT_NE(c, nullptr);
        // States the classifier cannot run are skipped and not counted; the final check needs more
        // than 80 measured rounds, so skipping cannot empty the test.
        if (!c->CanRun())
            continue;
        CColorDistance distance;
        const char* message = nullptr;
        ASSERT_TRUE(distance.Compile(*c, &message)) << Text(message);
        ++measured;
        const int width = rng.Between(1, 70);
        const int height = rng.Between(1, 9);
        const TestImage img = RandomImage(rng, *s, width, height);
        // Every map starts filled with a value Measure never writes; distance rows are two floats
        // wider and nearest rows one byte wider than the image, so writes past the width would
        // show.
        std::vector<float> dist(static_cast<std::size_t>(width + 2) * height, -7.0f);
        std::vector<float> margin(static_cast<std::size_t>(width) * height, -7.0f);
        std::vector<unsigned char> nearest(static_cast<std::size_t>(width + 1) * height, 0xEE);
        // The margin map uses exactly the image width as its stride, so it has no padding to
        // check.
        const tDistanceMaps maps{dist.data(), width + 2,      margin.data(),
                                 width,       nearest.data(), width + 1};
        // The thread count is drawn between 0 and 3, so the maps must not depend on it.
        ASSERT_TRUE(distance.Measure(&img.Desc, &maps, rng.Between(0, 3), &message))
            << Text(message);
        const float units[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        for (int y = 0; y < height; ++y)
        {
            for (int x = 0; x < width; ++x)
            {
                std::uint32_t pixel;
                // Rows are read at the descriptor's stride with memcpy, which needs no 4-byte
                // alignment of the row start.
                std::memcpy(&pixel, img.Desc.pPixels + std::ptrdiff_t{y} * img.Desc.Stride + 4 * x,
                            4);
                // With a mask, a pixel whose mask byte is zero must get NaN distance, NaN margin
                // and nearest 0.
                const bool selected =
                    !img.Desc.pMask || img.Desc.pMask[std::ptrdiff_t{y} * img.Desc.MaskStride + x];
                const tExpected want =
                    selected ? ExpectedAt(*c, *s, pixel, units) : tExpected{NAN, NAN, 0};
                const std::size_t at = static_cast<std::size_t>(y);
                const float gotDistance = dist[at * (width + 2) + x];
                const float gotMargin = margin[at * width + x];
                const int gotNearest = nearest[at * (width + 1) + x];
                const std::string where = "round " + std::to_string(round) + " pixel (" +
                                          std::to_string(x) + ", " + std::to_string(y) + ")";
                ASSERT_TRUE(Close(want.Distance, gotDistance))
                    << where << ": distance " << gotDistance << ", expected " << want.Distance
                    << " nearest " << gotNearest << " want " << want.Nearest << " chn "
                    << s->ChnUsed[0] << s->ChnUsed[1] << s->ChnUsed[2] << s->ChnUsed[3] << " bits "
                    << s->BitResolution << " pixel " << std::hex << pixel << std::dec << " mean "
                    << s->Stats[want.Nearest].Mean[0] << " " << s->Stats[want.Nearest].Mean[1]
                    << " " << s->Stats[want.Nearest].Mean[2] << " "
                    << s->Stats[want.Nearest].Mean[3];
                // A different nearest ID is accepted only when Classify returned 0, that is, when
                // the ID came from the distance scan, where float and double can order two nearly
                // equal distances differently; the margin is then skipped because it belongs to
                // another class.
                if (gotNearest != want.Nearest)
                {
                    // Float rounding may pick another of two nearly equal means.
                    ASSERT_TRUE(c->Classify(pixel) == 0)
                        << where << ": class " << gotNearest << " for the rule's " << want.Nearest;
                    continue;
                }
                ASSERT_TRUE(Close(want.Margin, gotMargin))
                    << where << ": margin " << gotMargin << ", expected " << want.Margin;
            }
            // The gaps of the rows stay as they were.
            ASSERT_EQ(dist[static_cast<std::size_t>(y) * (width + 2) + width], -7.0f);
            ASSERT_EQ(nearest[static_cast<std::size_t>(y) * (width + 1) + width], 0xEE);
        }
    }
    // At least 81 of the 150 states must have been runnable and measured.
    EXPECT_GT(measured, 80);
}

// For a Lab classifier, distance is in ΔE units: L* bytes are scaled by 100/255, while a* and b*
// bytes count one for one.
TEST(ColorDistanceTest, LabClassifiersMeasureInDeltaE)
{
    Classifier c;
    ASSERT_TRUE(c.Create(Zivir::ColorSpaceAttr(enColorSpace::eLab), 0x07, 8, 0));
    int id = 0;
    ASSERT_TRUE(c.GetNewColorID(id));
    ASSERT_TRUE(c.StartTeach());
    ASSERT_TRUE(c.TeachPixel(Pixel(100, 128, 128), id));  // L* 39.2, a* 0, b* 0
    ASSERT_TRUE(c.EndTeach());
    // The thresholds are wide enough that both pixels lie within the one class's thresholds, so
    // the class is chosen by Classify itself.
    float wide[3] = {300.f, 300.f, 300.f};
    ASSERT_TRUE(c.SetRunThreshold(id, wide));
    const std::uint32_t pixels[2] = {Pixel(151, 131, 124), Pixel(100, 128, 128)};
    // Two pixels in one row; stride 8 is two 4-byte pixels; no mask.
    const tColorInterfaceImage image{reinterpret_cast<const unsigned char*>(pixels), 2,       1, 8,
                                     Zivir::ColorSpaceAttr(enColorSpace::eLab),      nullptr, 0};
    CColorDistance distance;
    ASSERT_TRUE(distance.Compile(c));
    float d[2] = {};
    // Only the distance map is requested; null margin and nearest maps are allowed here.
    const tDistanceMaps maps{d, 2, nullptr, 0, nullptr, 0};
    ASSERT_TRUE(distance.Measure(&image, &maps, 1));
    // Pixel (151, 131, 124) against mean (100, 128, 128): ΔL* = 51 × 100 / 255 = 20, Δa* = 3, Δb*
    // = −4, so the distance is √425 ≈ 20.616; the second pixel equals the mean and measures 0.
    const double dL = 51.0 * 100.0 / 255.0;
    EXPECT_NEAR(d[0], std::sqrt(dL * dL + 9.0 + 16.0), 1e-4);
    EXPECT_EQ(d[1], 0.0f);
}

// One spoiled call: Spoil changes exactly one of image, maps or thread count in an otherwise valid
// call, and Message is the exact error Measure must report.
struct tBadMeasure
{
    const char* Name;
    void (*Spoil)(tColorInterfaceImage&, tDistanceMaps&, int&);
    const char* Message;
};

// Each bad argument must make Measure fail with its own message and leave the distance and nearest
// maps as they were filled.
TEST(ColorDistanceTest, BadArgumentsFailAndWriteNothing)
{
    Classifier c;
    ASSERT_TRUE(c.Create(Zivir::ColorSpaceAttr(enColorSpace::eRgb), 0x07, 8, 0));
    int id = 0;
    ASSERT_TRUE(c.GetNewColorID(id));
    ASSERT_TRUE(c.StartTeach());
    ASSERT_TRUE(c.TeachPixel(Pixel(10, 20, 30), id));
    ASSERT_TRUE(c.EndTeach());
    CColorDistance distance;
    const char* message = nullptr;
    // A default-constructed classifier has no classes and cannot be compiled.
    EXPECT_FALSE(CColorDistance().Compile(Classifier(), &message));
    EXPECT_EQ(Text(message), "Classifier is not ready to run");
    ASSERT_TRUE(distance.Compile(c));

    // Enough pixels for the 4 × 3 image with a stride of 16 bytes, that is 4 pixels per row.
    const std::vector<std::uint32_t> pixels(12, Pixel(10, 20, 30));
    // The lambdas capture nothing, so the generic ones convert to the plain function pointer type
    // of Spoil.
    const tBadMeasure cases[] = {
        {"null pixels", [](auto& i, auto&, int&) { i.pPixels = nullptr; }, "No color pixels"},
        {"zero width", [](auto& i, auto&, int&) { i.Width = 0; }, "Bad image size"},
        {"short stride", [](auto& i, auto&, int&) { i.Stride = 3; }, "Bad stride"},
        {"Lab image for an RGB classifier",
         [](auto& i, auto&, int&) { i.ColorSpace = Zivir::ColorSpaceAttr(enColorSpace::eLab); },
         "Cannot work with input image color space"},
        {"no maps",
         [](auto&, auto& m, int&)
         { m.pDistance = nullptr, m.pMargin = nullptr, m.pNearest = nullptr; },
         "No output maps"},
        {"narrow map", [](auto&, auto& m, int&) { m.MarginStride = 3; },
         "Output map stride below image width"},
        {"negative threads", [](auto&, auto&, int& t) { t = -2; }, "Bad thread count"},
    };
    // Image, maps and thread count are rebuilt for each case, so exactly one fault is present at a
    // time.
    for (const tBadMeasure& bad : cases)
    {
        // A 4 × 3 RGB image, stride 16, no mask.
        tColorInterfaceImage image{reinterpret_cast<const unsigned char*>(pixels.data()),
                                   4,
                                   3,
                                   16,
                                   Zivir::ColorSpaceAttr(enColorSpace::eRgb),
                                   nullptr,
                                   0};
        std::vector<float> d(12, -1.0f), m(12, -1.0f);
        std::vector<unsigned char> n(12, 0xEE);
        tDistanceMaps maps{d.data(), 4, m.data(), 4, n.data(), 4};
        int threads = 1;
        bad.Spoil(image, maps, threads);
        EXPECT_FALSE(distance.Measure(&image, &maps, threads, &message)) << bad.Name;
        EXPECT_EQ(Text(message), bad.Message) << bad.Name;
        EXPECT_EQ(d, std::vector<float>(12, -1.0f)) << bad.Name;
        EXPECT_EQ(n, std::vector<unsigned char>(12, 0xEE)) << bad.Name;
    }
}

// Textbook CIELab values (D65) of sRGB colours; the last two from the
// formula in double precision.
struct tLabCase
{
    // A textbook L*, a*, b* triple for one sRGB byte triple.
    std::uint8_t R, G, B;
    double L, A, Bb;
};

// Packed RGB(A) pixels, unmasked.
tColorInterfaceImage RgbImage(const std::vector<std::uint32_t>& pixels, int width, int height)
{
    // Stride is exactly four bytes per pixel; attribute value 1 is the colour space the RGB
    // classifiers below are created with.
    return {reinterpret_cast<const unsigned char*>(pixels.data()),
            width,
            height,
            4 * width,
            static_cast<IMG_ATTR>(1),
            nullptr,
            0};
}

// LabOfRgb must be within ΔE 0.5 of each textbook value, and ConvertPixel must store L* × 2.55, a*
// + 128 and b* + 128 rounded, with alpha kept. For example, red's L* 53.24 gives byte 136 and its
// b* 67.20 gives 195.
TEST(ColorSpacesTest, LabMatchesTextbookValues)
{
    const tLabCase cases[] = {
        {255, 0, 0, 53.2408, 80.0925, 67.2032},
        {0, 255, 0, 87.7347, -86.1827, 83.1793},
        {0, 0, 255, 32.2970, 79.1875, -107.8602},
        {255, 255, 255, 100.0, 0.0, 0.0},
        {0, 0, 0, 0.0, 0.0, 0.0},
        {128, 128, 128, 53.5850, 0.0, 0.0},
        {255, 255, 0, 97.1393, -21.5537, 94.4780},
        {0, 255, 255, 91.1132, -48.0875, -14.1312},
        {255, 0, 255, 60.3242, 98.2343, -60.8249},
        {10, 10, 10, 2.7417, 0.0, 0.0},
        {200, 150, 100, 65.7600, 12.7599, 33.5627},
    };
    for (const tLabCase& c : cases)
    {
        double lab[3];
        Zivir::LabOfRgb(c.R, c.G, c.B, lab);
        const double dE =
            std::sqrt((lab[0] - c.L) * (lab[0] - c.L) + (lab[1] - c.A) * (lab[1] - c.A) +
                      (lab[2] - c.Bb) * (lab[2] - c.Bb));
        EXPECT_LT(dE, 0.5) << int{c.R} << "," << int{c.G} << "," << int{c.B} << " -> " << lab[0]
                           << " " << lab[1] << " " << lab[2];
        // The bytes are those values scaled and rounded, alpha kept.
        const std::uint32_t p = Zivir::ConvertPixel(Pixel(c.R, c.G, c.B, 77), enColorSpace::eLab);
        // Halves round up, and results are clamped to 0 to 255, so an a* or b* beyond +127 gives
        // byte 255.
        const auto toByte = [](double v)
        { return static_cast<std::uint32_t>(std::clamp(std::floor(v + 0.5), 0.0, 255.0)); };
        EXPECT_EQ(p,
                  Pixel(toByte(lab[0] * 2.55), toByte(lab[1] + 128.0), toByte(lab[2] + 128.0), 77))
            << int{c.R} << "," << int{c.G} << "," << int{c.B};
    }
}

// One expected conversion: input and output pixels of one space and hue shift.
struct tPixelCase
{
    enColorSpace Space;
    int HueShift;
    std::uint32_t In;
    std::uint32_t Out;
};

// The hue byte spans a full turn in 256 steps, with red at 0, and the shift is added modulo 256:
// (255, 0, 10) has hue 254, and with a shift of 128 it becomes 382 − 256 = 126. Grey has hue and
// saturation 0. As the cases show, chromaticity keeps each channel's share of R+G+B scaled to 255
// plus the mean as the third byte, with black falling back to equal shares of 85. RGB passes
// through unchanged, and alpha is kept throughout.
TEST(ColorSpacesTest, HsvAndChromaticityCornerCases)
{
    const tPixelCase cases[] = {
        {enColorSpace::eHsv, 0, Pixel(255, 0, 0, 9), Pixel(0, 255, 255, 9)},
        {enColorSpace::eHsv, 0, Pixel(0, 255, 0), Pixel(85, 255, 255)},
        {enColorSpace::eHsv, 0, Pixel(0, 0, 255), Pixel(171, 255, 255)},
        {enColorSpace::eHsv, 0, Pixel(255, 255, 0), Pixel(43, 255, 255)},
        {enColorSpace::eHsv, 0, Pixel(255, 0, 255), Pixel(213, 255, 255)},
        {enColorSpace::eHsv, 0, Pixel(255, 0, 10), Pixel(254, 255, 255)},    // just below red
        {enColorSpace::eHsv, 128, Pixel(255, 0, 10), Pixel(126, 255, 255)},  // turned to the middle
        {enColorSpace::eHsv, 128, Pixel(255, 0, 0), Pixel(128, 255, 255)},
        {enColorSpace::eHsv, 0, Pixel(90, 90, 90), Pixel(0, 0, 90)},  // grey: no hue
        {enColorSpace::eHsv, 0, Pixel(0, 0, 0), Pixel(0, 0, 0)},
        {enColorSpace::eHsv, 0, Pixel(200, 100, 50), Pixel(14, 191, 200)},
        {enColorSpace::eChroma, 0, Pixel(0, 0, 0, 5), Pixel(85, 85, 0, 5)},  // black
        {enColorSpace::eChroma, 0, Pixel(255, 255, 255), Pixel(85, 85, 255)},
        {enColorSpace::eChroma, 0, Pixel(255, 0, 0), Pixel(255, 0, 85)},
        {enColorSpace::eChroma, 0, Pixel(30, 60, 90), Pixel(43, 85, 60)},
        // Halving the light keeps chromaticity.
        {enColorSpace::eChroma, 0, Pixel(15, 30, 45), Pixel(43, 85, 30)},
        {enColorSpace::eRgb, 0, Pixel(1, 2, 3, 4), Pixel(1, 2, 3, 4)},
    };
    for (const tPixelCase& c : cases)
    {
        EXPECT_EQ(Zivir::ConvertPixel(c.In, c.Space, c.HueShift), c.Out)
            << "space " << static_cast<int>(c.Space) << " shift " << c.HueShift << " pixel 0x"
            << std::hex << c.In;
    }
}

// Every 24-bit colour, converted a frame at a time (the wide row code where
// the processor has it), equals the pixel-by-pixel conversion.
// Every front end labels its figures from this one description: the names
// of each space's channels, and the scale and offset that give its units
// (Lab's byte 255 is L* 100, byte 128 is a* 0); HSV keeps its names with
// any hue shift; values no space has get numbered channels.
TEST(ColorSpacesTest, ChannelsAreNamedAndScaledPerSpace)
{
    // One space's expected description: its name, four channel names, and the unit values of bytes
    // 255 and 128 on the first three channels.
    struct Case
    {
        IMG_ATTR space;
        const char* name;
        std::array<std::string, 4> names;
        float valueOf255[3];
        float valueOf128[3];
    };
    const Case cases[] = {
        {Zivir::ColorSpaceAttr(Zivir::enColorSpace::eRgb),
         "rgb",
         {"R", "G", "B", "A"},
         {255, 255, 255},
         {128, 128, 128}},
        {Zivir::ColorSpaceAttr(Zivir::enColorSpace::eLab),
         "lab",
         {"L*", "a*", "b*", "A"},
         {100, 127, 127},
         {128 * 100.0f / 255, 0, 0}},
        {Zivir::ColorSpaceAttr(Zivir::enColorSpace::eHsv),
         "hsv",
         {"H", "S", "V", "A"},
         {255, 255, 255},
         {128, 128, 128}},
        {Zivir::ColorSpaceAttr(Zivir::enColorSpace::eHsv, 128),
         "hsv",
         {"H", "S", "V", "A"},
         {255, 255, 255},
         {128, 128, 128}},
        {Zivir::ColorSpaceAttr(Zivir::enColorSpace::eChroma),
         "chroma",
         {"r", "g", "s", "A"},
         {255, 255, 255},
         {128, 128, 128}},
        {static_cast<IMG_ATTR>(4000),
         "other",
         {"c0", "c1", "c2", "c3"},
         {255, 255, 255},
         {128, 128, 128}},
    };
    // The labels come from SpaceChannels, and their scale must equal ColorSpaceUnits exactly, so
    // the figures shown agree with the units the distance maps use; value = byte × Scale + Offset,
    // e.g. Lab a* byte 255 gives 127 and byte 128 gives 0.
    for (const Case& c : cases)
    {
        const Zivir::tSpaceChannels channels = Zivir::SpaceChannels(c.space);
        EXPECT_STREQ(channels.Space, c.name) << c.space;
        float units[4];
        Zivir::ColorSpaceUnits(c.space, units);
        for (int k = 0; k < 4; ++k)
        {
            EXPECT_EQ(channels.Names[k], c.names[static_cast<std::size_t>(k)]) << c.space;
            EXPECT_EQ(channels.Scale[k], units[k]) << c.space;
        }
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_NEAR(255 * channels.Scale[k] + channels.Offset[k], c.valueOf255[k], 1e-4)
                << c.space << " channel " << k;
            EXPECT_NEAR(128 * channels.Scale[k] + channels.Offset[k], c.valueOf128[k], 1e-4)
                << c.space << " channel " << k;
        }
    }
}

// 4096 × 4096 is 2^24 pixels, so the index covers every 24-bit colour once; the multiply fills the
// top byte with varied alpha values. ConvertImage must match ConvertPixel for every pixel in each
// space, including a negative hue shift.
TEST(ColorSpacesTest, FramesEqualThePixelConversionForEveryColour)
{
    const int width = 4096, height = 4096;
    std::vector<std::uint32_t> source(static_cast<std::size_t>(width) * height);
    for (std::uint32_t rgb = 0; rgb < source.size(); ++rgb)
        source[rgb] = rgb | ((rgb * 2654435761u) & 0xFF000000u);
    const tColorInterfaceImage in = RgbImage(source, width, height);
    std::vector<std::uint32_t> out(source.size());
    const std::pair<enColorSpace, int> cases[] = {{enColorSpace::eLab, 0},
                                                  {enColorSpace::eHsv, 0},
                                                  {enColorSpace::eHsv, -100},
                                                  {enColorSpace::eChroma, 0}};
    for (const auto& [space, hueShift] : cases)
    {
        ASSERT_TRUE(Zivir::ConvertImage(&in, space, reinterpret_cast<unsigned char*>(out.data()),
                                        4 * width, hueShift, nullptr));
        // ASSERT_EQ stops at the first mismatch rather than reporting millions of them.
        for (std::size_t i = 0; i < source.size(); ++i)
            ASSERT_EQ(out[i], Zivir::ConvertPixel(source[i], space, hueShift))
                << "space " << static_cast<int>(space) << ", pixel " << std::hex << source[i];
    }
}

// Random pixels are converted into bottom-up, padded output, and each row must match ConvertPixel
// and leave its padding alone; the returned descriptor carries the new space and the negative
// stride. A classifier then refuses the converted image, and bad inputs fail with their messages.
TEST(ColorSpacesTest, ImagesConvertRowByRowIntoTheSpacesAttr)
{
    Random rng(3);
    const int width = 37, height = 5;
    std::vector<std::uint32_t> source(static_cast<std::size_t>(width) * height);
    for (std::uint32_t& p : source)
        p = static_cast<std::uint32_t>(rng.Next());
    const tColorInterfaceImage in = RgbImage(source, width, height);
    for (enColorSpace space : {enColorSpace::eLab, enColorSpace::eHsv, enColorSpace::eChroma})
    {
        // Bottom-up output rows with padding.
        const int stride = 4 * width + 12;
        std::vector<unsigned char> out(static_cast<std::size_t>(stride) * height, 0xCD);
        // The last buffer row is passed as the first image row together with a negative stride, so
        // image row y lands at buffer row height − 1 − y.
        unsigned char* first = out.data() + static_cast<std::ptrdiff_t>(height - 1) * stride;
        tColorInterfaceImage converted{};
        const char* message = nullptr;
        ASSERT_TRUE(Zivir::ConvertImage(&in, space, first, -stride, 7, &converted, &message))
            << Text(message);
        // HSV carries its hue shift in its value.
        EXPECT_EQ(converted.ColorSpace, Zivir::ColorSpaceAttr(space, 7));
        // Together with the line above, the hue shift changes the attribute only for HSV; for Lab
        // and chromaticity, ColorSpaceAttr(space, 7) equals ColorSpaceAttr(space).
        EXPECT_EQ(converted.ColorSpace == Zivir::ColorSpaceAttr(space),
                  space != enColorSpace::eHsv);
        EXPECT_EQ(converted.Stride, -stride);
        for (int y = 0; y < height; ++y)
        {
            for (int x = 0; x < width; ++x)
            {
                std::uint32_t p;
                std::memcpy(&p, first - std::ptrdiff_t{y} * stride + 4 * x, 4);
                ASSERT_EQ(p, Zivir::ConvertPixel(source[static_cast<std::size_t>(y) * width + x],
                                                 space, 7));
            }
            // The 12 bytes past each row's pixels must keep their 0xCD fill.
            for (int pad = 4 * width; pad < stride; ++pad)
                ASSERT_EQ(out[static_cast<std::size_t>(height - 1 - y) * stride + pad], 0xCD);
        }
    }
    // A classifier of one space refuses images of another.
    Classifier rgb;
    // A single class taught with pixel 0 is enough to make the classifier runnable.
    ASSERT_TRUE(rgb.Create(static_cast<IMG_ATTR>(1), 0x07, 8, 0));
    int id = 0;
    ASSERT_TRUE(rgb.GetNewColorID(id));
    ASSERT_TRUE(rgb.StartTeach());
    ASSERT_TRUE(rgb.TeachPixel(0, id));
    ASSERT_TRUE(rgb.EndTeach());
    std::vector<std::uint32_t> lab(source.size());
    tColorInterfaceImage converted{};
    ASSERT_TRUE(Zivir::ConvertImage(&in, enColorSpace::eLab,
                                    reinterpret_cast<unsigned char*>(lab.data()), 4 * width, 0,
                                    &converted));
    int overall = 0;
    // The image overload of Classify returns false and sets its last error string, rather than
    // classifying Lab bytes as RGB.
    EXPECT_FALSE(rgb.Classify(&converted, nullptr, &overall));
    EXPECT_STREQ(rgb.GetLastErrorString(), "Cannot work with input image color space");

    const char* message = nullptr;
    // Each image spoils one field (pixels, width or stride) of an otherwise valid input.
    const std::pair<tColorInterfaceImage, const char*> bad[] = {
        {{nullptr, width, height, 4 * width, static_cast<IMG_ATTR>(1), nullptr, 0},
         "No color pixels"},
        {{in.pPixels, 0, height, 4 * width, static_cast<IMG_ATTR>(1), nullptr, 0},
         "Bad image size"},
        {{in.pPixels, width, height, 3, static_cast<IMG_ATTR>(1), nullptr, 0}, "Bad stride"},
    };
    for (const auto& [image, text] : bad)
    {
        EXPECT_FALSE(Zivir::ConvertImage(&image, enColorSpace::eLab,
                                         reinterpret_cast<unsigned char*>(lab.data()), 4 * width, 0,
                                         nullptr, &message));
        EXPECT_EQ(Text(message), text);
    }
    EXPECT_FALSE(
        Zivir::ConvertImage(&in, enColorSpace::eLab, nullptr, 4 * width, 0, nullptr, &message));
    EXPECT_EQ(Text(message), "No output pixels");
    // Value 9 is passed as a space that ConvertImage must reject by name.
    EXPECT_FALSE(Zivir::ConvertImage(&in, static_cast<enColorSpace>(9),
                                     reinterpret_cast<unsigned char*>(lab.data()), 4 * width, 0,
                                     nullptr, &message));
    EXPECT_EQ(Text(message), "Unknown color space");
}

// A classifier holding only class `id` of c: its single-pixel Classify then
// tells exactly whether the pixel lies in that class's box.
std::unique_ptr<Classifier> OnlyClass(const Classifier& c, int id)
{
    // Works on a copy, so the tuned classifier keeps all its classes. A failed removal is recorded
    // by EXPECT_TRUE while the copy is still returned.
    auto only = std::make_unique<Classifier>(c);
    std::vector<int> ids;
    only->GetColorIDs(&ids);
    for (int other : ids)
    {
        if (other != id)
        {
            EXPECT_TRUE(only->RemoveColorID(other));
        }
    }
    return only;
}

// Makes count pixels around base, moving each of the four channels, alpha included, by a draw
// between −spread and spread, clamped to a byte.
std::vector<std::uint32_t> Noisy(Random& rng, std::uint32_t base, int count, int spread)
{
    std::vector<std::uint32_t> pixels;
    for (int n = 0; n < count; ++n)
    {
        std::uint32_t p = 0;
        for (int ch = 0; ch < 4; ++ch)
        {
            const int v = static_cast<int>(base >> (8 * ch) & 0xFFu) + rng.Between(-spread, spread);
            p |= static_cast<std::uint32_t>(std::clamp(v, 0, 255)) << (8 * ch);
        }
        pixels.push_back(p);
    }
    return pixels;
}

// In each of 40 random rounds, TuneThresholds must report counts that match what the class alone
// accepts, keep K within MaxK, stay within the allowed share of counter-examples unless K is 0,
// and leave the thresholds it reports in the classifier.
TEST(CounterExampleTest, TunedBoxesTakeInNoCounterExampleOrAtMostTheShare)
{
    Random rng(44);
    for (int round = 0; round < 40; ++round)
    {
        // Random second and third arguments to Create, from 1 to 15 and from 4 to 8.
        const std::uint8_t selector = static_cast<std::uint8_t>(rng.Between(1, 15));
        const int bits = rng.Between(4, 8);
        Classifier c;
        ASSERT_TRUE(c.Create(static_cast<IMG_ATTR>(1), selector, bits, 0));
        std::vector<std::vector<std::uint32_t>> taught;
        std::vector<Zivir::tClassPixels> classes;
        const int count = rng.Between(1, 5);
        for (int k = 0; k < count; ++k)
        {
            int id = 0;
            ASSERT_TRUE(c.GetNewColorID(id));
            // Each class is a noisy cloud around a random base, taught in its own StartTeach and
            // EndTeach pass.
            taught.push_back(Noisy(rng, static_cast<std::uint32_t>(rng.Next()), rng.Between(5, 60),
                                   rng.Between(2, 30)));
            ASSERT_TRUE(c.StartTeach());
            for (std::uint32_t p : taught.back())
                ASSERT_TRUE(c.TeachPixel(p, id));
            ASSERT_TRUE(c.EndTeach());
        }
        // Class k is described with ID k + 1 and the pixels taught to it.
        for (int k = 0; k < count; ++k)
            classes.push_back({k + 1, taught[static_cast<std::size_t>(k)].data(),
                               taught[static_cast<std::size_t>(k)].size()});
        // Counter-examples near the classes' colours and anywhere.
        std::vector<std::uint32_t> rejected;
        for (int n = 0; n < rng.Between(0, 80); ++n)
        {
            const auto& near = taught[static_cast<std::size_t>(rng.Below(count))];
            // A counter-example is either a noisy copy, spread 40, of some class's first taught
            // pixel, so it may land inside that class's box, or a random word.
            rejected.push_back(rng.Chance(0.5) ? Noisy(rng, near[0], 1, 40)[0]
                                               : static_cast<std::uint32_t>(rng.Next()));
        }
        Zivir::tCounterExampleOptions options;
        options.MaxShare = rng.Chance(0.6) ? 0.0 : rng.Uniform(0.0, 0.3);
        options.OthersAreCounterExamples = rng.Chance(0.7);
        options.Minimum = rng.Chance(0.3) ? 0.0 : rng.Uniform(0.0, 6.0);
        std::vector<Zivir::tClassTuning> results(classes.size());
        const char* message = nullptr;
        ASSERT_TRUE(Zivir::TuneThresholds(c, classes.data(), classes.size(), rejected.data(),
                                          rejected.size(), options, results.data(), &message))
            << Text(message);

        for (std::size_t i = 0; i < classes.size(); ++i)
        {
            const int id = classes[i].ID;
            const std::unique_ptr<Classifier> only = OnlyClass(c, id);
            std::vector<std::uint32_t> counter = rejected;
            // When others count as counter-examples, the taught pixels of every other class are
            // appended after the rejected list, giving the total the tuner must report.
            for (std::size_t j = 0; options.OthersAreCounterExamples && j < classes.size(); ++j)
            {
                if (j != i)
                    counter.insert(counter.end(), taught[j].begin(), taught[j].end());
            }
            std::uint64_t accepted = 0;
            for (std::uint32_t p : counter)
                accepted += only->Classify(p) == id;
            std::uint64_t own = 0;
            for (std::uint32_t p : taught[i])
                own += only->Classify(p) == id;
            const std::string what =
                "round " + std::to_string(round) + " class " + std::to_string(id);
            EXPECT_EQ(results[i].CounterExamples, counter.size()) << what;
            EXPECT_EQ(results[i].CounterAccepted, accepted) << what;
            EXPECT_DOUBLE_EQ(results[i].OwnAccepted,
                             static_cast<double>(own) / static_cast<double>(taught[i].size()))
                << what;
            EXPECT_LE(results[i].K, options.MaxK) << what;
            // Floor of share times count: MaxShare 0.1 with 25 counter-examples allows 2, and
            // MaxShare 0 allows none.
            const auto allowed = static_cast<std::uint64_t>(
                std::floor(options.MaxShare * static_cast<double>(counter.size())));
            // Only the minimum box (k = 0) may take in more than allowed.
            if (results[i].K > 0.0)
            {
                EXPECT_LE(accepted, allowed) << what;
            }
            // The thresholds the tuner left in the classifier must equal those it reported, for
            // channels 0 to 2.
            float thresholds[4] = {};
            ASSERT_TRUE(c.GetRunThreshold(id, thresholds));
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_EQ(thresholds[ch], results[i].Thresholds[ch]) << what;
        }
    }
}

// Each bad input must make TuneThresholds fail with its message and leave the red class's
// threshold at the value set before.
TEST(CounterExampleTest, BadInputsFailAndSetNothing)
{
    Classifier c;
    ASSERT_TRUE(c.Create(static_cast<IMG_ATTR>(1), 0x07, 8, 0));
    int red = 0, empty = 0;
    ASSERT_TRUE(c.GetNewColorID(red));
    // This ID is never taught, so tuning it has no pixels to work from.
    ASSERT_TRUE(c.GetNewColorID(empty));
    ASSERT_TRUE(c.StartTeach());
    ASSERT_TRUE(c.TeachPixel(Pixel(200, 10, 10), red));
    ASSERT_TRUE(c.EndTeach());
    float before[3] = {5.f, 6.f, 7.f};
    ASSERT_TRUE(c.SetRunThreshold(red, before));
    const std::uint32_t pixels[1] = {Pixel(200, 10, 10)};
    const Zivir::tClassPixels good[1] = {{red, pixels, 1}};
    const Zivir::tClassPixels untaught[1] = {{empty, pixels, 1}};
    Zivir::tClassTuning results[1];
    // Default options with one field spoiled: a share above 1, or a NaN MaxK.
    Zivir::tCounterExampleOptions badShare;
    badShare.MaxShare = 1.5;
    Zivir::tCounterExampleOptions nanK;
    nanK.MaxK = NAN;
    struct tCase
    {
        const char* Name;
        const Zivir::tClassPixels* Classes;
        const std::uint32_t* Rejected;
        std::size_t RejectedCount;
        Zivir::tCounterExampleOptions Options;
        const char* Message;
    };
    // A null counter-example pointer with a count of 3 must be refused, not read.
    const tCase cases[] = {
        {"share above 1", good, pixels, 1, badShare, "Bad counter-example options"},
        {"NaN k", good, pixels, 1, nanK, "Bad counter-example options"},
        {"null counter-examples", good, nullptr, 3, {}, "NULL pointer for counter-example tuning"},
        {"class without pixels", untaught, pixels, 1, {}, "Class has no taught pixels"},
    };
    for (const tCase& bad : cases)
    {
        const char* message = nullptr;
        EXPECT_FALSE(Zivir::TuneThresholds(c, bad.Classes, 1, bad.Rejected, bad.RejectedCount,
                                           bad.Options, results, &message))
            << bad.Name;
        EXPECT_EQ(Text(message), bad.Message) << bad.Name;
        float after[4] = {};
        ASSERT_TRUE(c.GetRunThreshold(red, after));
        // Only channel 0 is compared; it was set to 5 before the calls.
        EXPECT_EQ(after[0], 5.f) << bad.Name;
    }
    Classifier notReady;
    const char* message = nullptr;
    // A default-constructed classifier fails before any other input is looked at.
    EXPECT_FALSE(Zivir::TuneThresholds(notReady, good, 1, pixels, 1, {}, results, &message));
    EXPECT_EQ(Text(message), "Classifier is not ready to run");
}

}  // namespace
