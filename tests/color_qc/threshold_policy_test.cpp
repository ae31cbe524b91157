// The default threshold policy and its narrowing against counter-examples,
// checked with the classifier's own rule (Classify of one pixel); the
// counter-example tuning's k when the minimum is not exact as a float; the
// hue shift chosen for a red class that straddles the wrap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "ZivirEvavaveredIvedor/ColorSpaces.h"
#include "ZivirEvavaveredIvedor/CounterExampleThresholds.h"
#include "ZivirEvavaveredIvedor/ThresholdPolicy.h"

namespace
{

using Classifier = CZivirEvavaveredIvedor;

constexpr std::uint32_t Pixel(std::uint32_t c0, std::uint32_t c1, std::uint32_t c2)
{
    return c0 | (c1 << 8) | (c2 << 16) | 0xFF000000u;
}

// An RGB classifier with one class per pixel list, taught from them.
void Teach(Classifier& c, const std::vector<std::vector<std::uint32_t>>& classes)
{
    ASSERT_TRUE(c.Create(static_cast<IMG_ATTR>(1), 0x07, 8, 0));
    for (std::size_t i = 0; i < classes.size(); ++i)
    {
        int id = 0;
        ASSERT_TRUE(c.GetNewColorID(id));
    }
    ASSERT_TRUE(c.StartTeach());
    for (std::size_t i = 0; i < classes.size(); ++i)
    {
        std::vector<std::uint32_t> pixels = classes[i];
        const tColorInterfaceImage row{reinterpret_cast<unsigned char*>(pixels.data()),
                                       static_cast<std::int32_t>(pixels.size()),
                                       1,
                                       static_cast<std::int32_t>(4 * pixels.size()),
                                       static_cast<IMG_ATTR>(1),
                                       nullptr,
                                       0};
        ASSERT_TRUE(c.Teach(&row, static_cast<int>(i) + 1)) << c.GetLastErrorString();
    }
    ASSERT_TRUE(c.EndTeach());
}

// Views of the pixel lists (which must outlive them).
std::vector<Zivir::tClassPixels> Views(const std::vector<std::vector<std::uint32_t>>& classes)
{
    std::vector<Zivir::tClassPixels> views;
    for (std::size_t i = 0; i < classes.size(); ++i)
        views.push_back({static_cast<int>(i) + 1, classes[i].data(), classes[i].size()});
    return views;
}

void SetBox(Classifier& c, int id, const float* thresholds)
{
    float packed[3] = {thresholds[0], thresholds[1], thresholds[2]};
    ASSERT_TRUE(c.SetRunThreshold(id, packed));
}

TEST(ThresholdPolicyTest, BoxIsTheLargestOfSpreadFloorAndNeighbourShareWithinReach)
{
    // Class 1 spread on channel 0 (60, 64, ..., 120: mean 90, robust spread
    // 60 / 3.92, so 3 x spread = 45.9), class 2 uniform at 200 on channel 0:
    // half the distance between them is 55. Their RGB floors are a fifth of
    // their colours' lengths: |(90, 50, 50)| / 5 = 22.9, |(200, 50, 50)| / 5
    // = 42.4.
    std::vector<std::uint32_t> spread;
    for (std::uint32_t v = 60; v <= 120; v += 4)
        spread.push_back(Pixel(v, 50, 50));
    const std::vector<std::vector<std::uint32_t>> classes = {
        spread, std::vector<std::uint32_t>(16, Pixel(200, 50, 50))};
    const float floors[2] = {static_cast<float>(std::sqrt(90.0 * 90.0 + 2 * 50.0 * 50.0) / 5.0),
                             static_cast<float>(std::sqrt(200.0 * 200.0 + 2 * 50.0 * 50.0) / 5.0)};
    struct Case
    {
        const char* what;
        double reach;
        float spreadClass;   // class 1's channel 0
        float uniformClass;  // class 2's channel 0
    };
    const Case cases[] = {
        // Halfway for the class that varies (55 < 2 x 45.9); the uniform one
        // keeps its floor.
        {"reach 2", 2.0, 55.0f, floors[1]},
        {"the own reach: 2", -1.0, 55.0f, floors[1]},
        {"reach below the share", 0.5, static_cast<float>(3.0 * 60.0 / 3.92), floors[1]},
        {"unlimited reach", INFINITY, 55.0f, 55.0f},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        Classifier c;
        Teach(c, classes);
        const auto views = Views(classes);
        Zivir::tPolicyOptions options;
        options.NeighbourReach = k.reach;
        std::vector<Zivir::tPolicyClass> results(2);
        const char* message = nullptr;
        ASSERT_TRUE(Zivir::SetThresholdsByPolicy(c, views.data(), views.size(), nullptr, 0, options,
                                                 results.data(), &message))
            << message;
        EXPECT_FLOAT_EQ(results[0].Thresholds[0], k.spreadClass);
        EXPECT_FLOAT_EQ(results[1].Thresholds[0], k.uniformClass);
        for (std::size_t i = 0; i < results.size(); ++i)
        {
            EXPECT_FLOAT_EQ(results[i].Floor[0], floors[i]);
            EXPECT_FLOAT_EQ(results[i].Thresholds[1], floors[i]);
            EXPECT_FLOAT_EQ(results[i].Thresholds[2], floors[i]);
            EXPECT_EQ(results[i].OwnAccepted, 1.0);
        }
        float set[4] = {};
        ASSERT_TRUE(c.GetRunThreshold(2, set));
        EXPECT_FLOAT_EQ(set[0], k.uniformClass);
    }
}

TEST(ThresholdPolicyTest, RgbFloorsFollowTheColoursLengthOtherSpacesKeepTheirs)
{
    struct Case
    {
        const char* what;
        Zivir::enColorSpace space;
        double mean[4];
        double floor[4];
    };
    const Case cases[] = {
        // A shade a fifth darker of (120, 90, 0) lies |(24, 18, 0)| = 30 away.
        {"bright RGB", Zivir::enColorSpace::eRgb, {120, 90, 0, 255}, {30, 30, 30, 4}},
        {"dark RGB: a fifth would be 2", Zivir::enColorSpace::eRgb, {6, 8, 0, 0}, {8, 8, 8, 4}},
        {"Lab: 16 Delta E", Zivir::enColorSpace::eLab, {200, 20, 20, 0}, {16 * 2.55, 16, 16, 4}},
        {"HSV", Zivir::enColorSpace::eHsv, {200, 200, 200, 0}, {8, 48, 64, 4}},
        {"chromaticity", Zivir::enColorSpace::eChroma, {200, 200, 200, 0}, {16, 16, 48, 4}},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        double floors[4] = {};
        Zivir::PolicyFloors(Zivir::ColorSpaceAttr(k.space), k.mean, floors);
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(floors[c], k.floor[c], 1e-9) << "channel " << c;
        // The least floors are those of a black class.
        const double black[4] = {};
        double least[4] = {};
        double own[4] = {};
        Zivir::DefaultFloors(Zivir::ColorSpaceAttr(k.space), least);
        Zivir::PolicyFloors(Zivir::ColorSpaceAttr(k.space), black, own);
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(least[c], own[c]);
    }
}

TEST(ThresholdPolicyTest, AHighlightDoesNotWidenTheBoxAndGivenFloorsWin)
{
    // 63 pixels at 100 and one highlight at 255: the std dev is about 19.4,
    // the robust spread 0, so the box is the floor: |(100, 100, 100)| / 5
    // by default, or the one given.
    std::vector<std::uint32_t> pixels(63, Pixel(100, 100, 100));
    pixels.push_back(Pixel(255, 255, 255));
    Classifier c;
    Teach(c, {pixels});
    const std::vector<std::vector<std::uint32_t>> lists = {pixels};
    const auto views = Views(lists);
    std::vector<Zivir::tPolicyClass> results(1);
    ASSERT_TRUE(Zivir::SetThresholdsByPolicy(c, views.data(), 1, nullptr, 0, {}, results.data()));
    EXPECT_EQ(results[0].Spread[0], 0.0f);
    float mean[4] = {};
    ASSERT_TRUE(c.GetLearnedColorMean(1, mean));
    EXPECT_FLOAT_EQ(results[0].Thresholds[0],
                    static_cast<float>(std::sqrt(3.0 * mean[0] * mean[0]) / 5.0));
    Zivir::tPolicyOptions given;
    given.Floor[0] = 12.0;
    ASSERT_TRUE(
        Zivir::SetThresholdsByPolicy(c, views.data(), 1, nullptr, 0, given, results.data()));
    EXPECT_FLOAT_EQ(results[0].Thresholds[0], 12.0f);
    EXPECT_FLOAT_EQ(results[0].Floor[0], 12.0f);
}

TEST(ThresholdPolicyTest, CounterExamplesTheRuleGivesRightShrinkNothing)
{
    // Class 2's pixels lie inside class 1's box but nearer to class 2.
    const std::vector<std::vector<std::uint32_t>> classes = {
        std::vector<std::uint32_t>(8, Pixel(100, 100, 100)),
        std::vector<std::uint32_t>(8, Pixel(120, 100, 100))};
    Classifier c;
    Teach(c, classes);
    const auto views = Views(classes);
    std::vector<Zivir::tPolicyClass> results(2);
    Zivir::tPolicyOptions options;
    options.OthersAreCounterExamples = true;
    ASSERT_TRUE(
        Zivir::SetThresholdsByPolicy(c, views.data(), 2, nullptr, 0, options, results.data()));
    for (const Zivir::tPolicyClass& r : results)
    {
        EXPECT_EQ(r.CounterExamples, 0u);
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_EQ(r.Thresholds[ch], r.Box[ch]) << "class " << r.ID << " channel " << ch;
        EXPECT_EQ(r.OwnAccepted, 1.0);
    }
}

// A class, and rejected pixels spread around it: after narrowing, the rule
// gives the class at most the allowed share, no threshold is negative, and
// each channel's threshold is the largest allowed: one float step wider
// takes more than the share, or the box was not narrowed on it.
TEST(ThresholdPolicyTest, NarrowedBoxesAreTheLargestAllowedAndCountDistinctPixelsExactly)
{
    std::vector<std::uint32_t> own;
    for (std::uint32_t v = 0; v < 5; ++v)
        own.push_back(Pixel(120 + v, 80 + v, 60 + v));
    std::vector<std::uint32_t> rejected;
    std::uint32_t seed = 12345;
    for (int n = 0; n < 600; ++n)
    {
        seed = seed * 1664525u + 1013904223u;
        const auto step = [&seed](int shift)
        { return static_cast<int>((seed >> shift) % 81) - 40; };
        const std::uint32_t p = Pixel(static_cast<std::uint32_t>(122 + step(3)),
                                      static_cast<std::uint32_t>(82 + step(11)),
                                      static_cast<std::uint32_t>(62 + step(19)));
        // The box never narrows below a quarter of the floor (8 levels):
        // keep out of that.
        if (std::abs(step(3)) < 10 && std::abs(step(11)) < 10 && std::abs(step(19)) < 10)
            continue;
        // Many pixels come more than once: distinct values carry weights.
        for (int repeat = 0; repeat <= n % 3; ++repeat)
            rejected.push_back(p);
    }
    for (const double share : {0.0, 0.01, 0.1})
    {
        Classifier c;
        Teach(c, {own});
        const std::vector<std::vector<std::uint32_t>> lists = {own};
        const auto views = Views(lists);
        Zivir::tPolicyOptions options;
        options.MaxShare = share;
        Zivir::tPolicyClass result{};
        ASSERT_TRUE(Zivir::SetThresholdsByPolicy(c, views.data(), 1, rejected.data(),
                                                 rejected.size(), options, &result));
        const auto taken = [&c, &rejected]()
        {
            std::uint64_t count = 0;
            for (std::uint32_t p : rejected)
                count += c.Classify(p) == 1;
            return count;
        };
        const auto allowed =
            static_cast<std::uint64_t>(std::floor(share * static_cast<double>(rejected.size())));
        // Counted per pixel by the classifier, as the policy counted them.
        EXPECT_EQ(taken(), result.CounterAccepted) << "share " << share;
        EXPECT_LE(result.CounterAccepted, allowed) << "share " << share;
        EXPECT_GT(result.CounterExamples, allowed);
        for (int ch = 0; ch < 3; ++ch)
        {
            EXPECT_GE(result.Thresholds[ch], 0.0f);
            if (result.Thresholds[ch] == result.Box[ch])
                continue;
            float wider[4] = {result.Thresholds[0], result.Thresholds[1], result.Thresholds[2]};
            wider[ch] = std::nextafter(wider[ch], 1e9f);
            SetBox(c, 1, wider);
            EXPECT_GT(taken(), allowed) << "share " << share << " channel " << ch;
            SetBox(c, 1, result.Thresholds);
        }
    }
}

TEST(ThresholdPolicyTest, RefusesBadArgumentsAndSetsNothing)
{
    const std::vector<std::uint32_t> pixels(4, Pixel(10, 20, 30));
    Classifier c;
    Teach(c, {pixels});
    float before[4] = {};
    ASSERT_TRUE(c.GetRunThreshold(1, before));
    const std::vector<std::vector<std::uint32_t>> lists = {pixels};
    const auto views = Views(lists);
    Zivir::tPolicyClass result{};
    Zivir::tPolicyOptions bad;
    bad.MaxShare = 2.0;
    const char* message = nullptr;
    EXPECT_FALSE(
        Zivir::SetThresholdsByPolicy(c, views.data(), 1, nullptr, 0, bad, &result, &message));
    EXPECT_STREQ(message, "Bad threshold policy options");
    Zivir::tPolicyOptions badReach;
    badReach.NeighbourReach = NAN;
    EXPECT_FALSE(
        Zivir::SetThresholdsByPolicy(c, views.data(), 1, nullptr, 0, badReach, &result, &message));
    const Zivir::tClassPixels unknown{7, pixels.data(), pixels.size()};
    EXPECT_FALSE(Zivir::SetThresholdsByPolicy(c, &unknown, 1, nullptr, 0, {}, &result, &message));
    float after[4] = {};
    ASSERT_TRUE(c.GetRunThreshold(1, after));
    for (int ch = 0; ch < 3; ++ch)
        EXPECT_EQ(after[ch], before[ch]);
}

// A minimum just below a counter-example's distance whose float lies at or
// above it: the minimum box alone takes the counter-example, so k is 0, never
// negative.
TEST(CounterExampleThresholdsTest, KIsNeverNegativeWhenTheMinimumRoundsUp)
{
    const std::vector<std::uint32_t> own = {Pixel(10, 10, 10), Pixel(10, 10, 10),
                                            Pixel(11, 11, 11)};
    Classifier c;
    Teach(c, {own});
    const double distance = 1.0 / 3.0;  // of a pixel at 10 from the mean 10.333...
    const double minimum = std::nextafter(distance, 0.0);
    ASSERT_GE(static_cast<double>(static_cast<float>(minimum)), distance);
    const std::uint32_t counter = Pixel(10, 10, 10);
    const Zivir::tClassPixels view{1, own.data(), own.size()};
    Zivir::tCounterExampleOptions options;
    options.Minimum = minimum;
    options.OthersAreCounterExamples = false;
    Zivir::tClassTuning result{};
    ASSERT_TRUE(Zivir::TuneThresholds(c, &view, 1, &counter, 1, options, &result));
    EXPECT_EQ(result.K, 0.0);
    for (int ch = 0; ch < 3; ++ch)
        EXPECT_EQ(result.Thresholds[ch], static_cast<float>(minimum));
}

TEST(HueShiftTest, ARedClassStraddlingTheWrapMovesToTheMiddle)
{
    // Red hues 246..255 and 0..9, a green class at 85.
    std::vector<std::uint8_t> hues, saturations, classOf;
    for (int h = -10; h < 10; ++h)
    {
        hues.push_back(static_cast<std::uint8_t>((h + 256) % 256));
        saturations.push_back(200);
        classOf.push_back(1);
    }
    const std::size_t red = hues.size();
    hues.push_back(85);
    saturations.push_back(200);
    classOf.push_back(2);
    const int shift =
        Zivir::ChooseHueShift(hues.data(), saturations.data(), classOf.data(), hues.size());
    ASSERT_GE(shift, 0);
    ASSERT_LT(shift, 256);
    // Shifted, the red hues form one run away from the wrap.
    int low = 255, high = 0;
    for (std::size_t i = 0; i < red; ++i)
    {
        const int shifted = (hues[i] + shift) % 256;
        low = std::min(low, shifted);
        high = std::max(high, shifted);
    }
    EXPECT_EQ(high - low, 19);
    EXPECT_GT(low, 32);
    EXPECT_LT(high, 224);
    // The same through a conversion: a saturated red pixel on either side.
    const std::uint32_t below =
        Zivir::ConvertPixel(Pixel(255, 0, 40), Zivir::enColorSpace::eHsv, shift);
    const std::uint32_t above =
        Zivir::ConvertPixel(Pixel(255, 40, 0), Zivir::enColorSpace::eHsv, shift);
    EXPECT_LT(std::abs(static_cast<int>(below & 0xFF) - static_cast<int>(above & 0xFF)), 20);
    // No saturated pixel: no shift.
    const std::uint8_t grey = 0;
    EXPECT_EQ(Zivir::ChooseHueShift(&grey, &grey, &grey, 1), 0);
}

TEST(FitTest, ALargeClassIsTooWideOnlyWhenWhatItTakesLiesBeyondItsFloors)
{
    // Grey (100, 100, 100): its RGB floor is |mean| / 5 = 34.6 on each
    // channel, so 134 lies within it and 135 beyond.
    Classifier c;
    Teach(c, {{Pixel(100, 100, 100)}});
    const std::vector<std::uint32_t> taken = {Pixel(100, 100, 100), Pixel(134, 100, 66),
                                              Pixel(100, 135, 100), Pixel(100, 100, 100)};
    double share = -1.0;
    const char* message = nullptr;
    ASSERT_TRUE(Zivir::ShareBeyondFloors(c, 1, taken.data(), taken.size(), share, &message));
    EXPECT_DOUBLE_EQ(share, 0.25);
    ASSERT_TRUE(Zivir::ShareBeyondFloors(c, 1, nullptr, 0, share));
    EXPECT_EQ(share, 0.0);
    EXPECT_FALSE(Zivir::ShareBeyondFloors(c, 2, taken.data(), taken.size(), share, &message));
    EXPECT_STRNE(message, "");
    EXPECT_FALSE(Zivir::ShareBeyondFloors(c, 1, nullptr, 1, share, &message));

    struct Case
    {
        double own, picture, taught, beyond;
        Zivir::enFit fit;
    };
    const Case cases[] = {
        {0.2, 0.1, 0.0, 1.0, Zivir::enFit::eTooNarrow},
        {1.0, 0.7, 0.0, 1.0, Zivir::enFit::eTooWide},  // by the shares alone
        {1.0, 0.7, 0.0, 0.1, Zivir::enFit::eTooWide},  // a tenth of it foreign
        {1.0, 0.7, 0.0, 0.05, Zivir::enFit::eFits},    // a background of its colour
        {1.0, 0.7, 0.2, 1.0, Zivir::enFit::eFits},     // taught from a fifth
        {1.0, 0.4, 0.0, 1.0, Zivir::enFit::eFits},
    };
    for (const Case& k : cases)
        EXPECT_EQ(Zivir::JudgeFit(k.own, k.picture, k.taught, k.beyond), k.fit)
            << k.own << " " << k.picture << " " << k.taught << " " << k.beyond;
}

TEST(HueShiftTest, TheShiftTravelsInTheColourSpaceValue)
{
    for (const int shift : {0, 1, 128, 255, -1})
    {
        Zivir::enColorSpace space{};
        int decoded = -1;
        const IMG_ATTR attr = Zivir::ColorSpaceAttr(Zivir::enColorSpace::eHsv, shift);
        ASSERT_TRUE(Zivir::DecodeColorSpace(attr, space, decoded));
        EXPECT_EQ(space, Zivir::enColorSpace::eHsv);
        EXPECT_EQ(decoded, (shift + 256) % 256);
        EXPECT_LE(static_cast<int>(attr), 4096);
        // A classifier takes it as its colour space and keeps it.
        Classifier c;
        ASSERT_TRUE(c.Create(attr, 0x07, 8, 0));
        EXPECT_EQ(c.GetColorSpace(), attr);
    }
    Zivir::enColorSpace space{};
    int shift = -1;
    EXPECT_FALSE(Zivir::DecodeColorSpace(static_cast<IMG_ATTR>(5), space, shift));
    EXPECT_EQ(shift, 0);
}

}  // namespace
