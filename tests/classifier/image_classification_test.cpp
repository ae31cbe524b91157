// Classification of whole images: validation, sample statistics, overall
// class and membership map.
#include <algorithm>
#include <climits>
#include <cmath>
#include <set>

#include "ClassifierTestSupport.h"

using namespace ZivirTest;

namespace
{

// Reference colours with top byte 0; with components 0x07, channels 0..2 are compared.
constexpr std::uint32_t kRedPixel = Pixel(200, 10, 10);
constexpr std::uint32_t kGreenPixel = Pixel(10, 200, 10);
constexpr std::uint32_t kGreyPixel = Pixel(100, 100, 100);

// Channels 0..2 at full resolution; IDs 1 red, 2 green, 3 grey.
void MakeClassifier(Classifier& c)
{
    CreateClassifier(c, 0x07, 8);
    // AddColor hands out the lowest free ID, so these become 1, 2 and 3 in this order.
    for (std::uint32_t p : {kRedPixel, kGreenPixel, kGreyPixel})
        AddColor(c, {p});
    ASSERT_TRUE(SetThresholds(c, 1, {40, 40, 40}));
    ASSERT_TRUE(SetThresholds(c, 2, {40, 40, 40}));
    // Grey gets half the tolerance of red and green.
    ASSERT_TRUE(SetThresholds(c, 3, {20, 20, 20}));
}

// Pixels scattered around the taught colours and one untaught colour, so
// that some are accepted and some rejected; any top byte.
void PaintScene(TestImage& image, std::uint32_t seed)
{
    // A linear congruential step on a fixed seed, so each seed paints the same scene on every run.
    // The shift drops the low 8 bits.
    std::uint32_t state = seed;
    auto next = [&state]
    {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    // The fourth centre is never taught, so pixels near it should fall to class 0.
    const std::uint32_t centres[] = {kRedPixel, kGreenPixel, kGreyPixel, Pixel(0, 0, 255)};
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x)
        {
            const std::uint32_t centre = centres[next() % 4];
            std::uint32_t v[4];
            // Each of channels 0..2 is offset by next() % 51 - 25, which is -25..+25, and clamped.
            // For example, red's channel 0 of 200 becomes 175..225.
            for (int ch = 0; ch < 3; ++ch)
                v[ch] = static_cast<std::uint32_t>(std::clamp(
                    static_cast<int>(Channel(centre, ch)) + static_cast<int>(next() % 51) - 25, 0,
                    255));
            v[3] = next() & 0xFFu;
            image.Set(x, y, Pixel(v[0], v[1], v[2], v[3]));
        }
}

// Leaves run statistics of one grey pixel behind.
void RunOnce(Classifier& c)
{
    TestImage one(1, 1);
    one.Fill(kGreyPixel);
    const tColorInterfaceImage desc = one.Desc();
    int overall = -1;
    // No map: only the overall class and the run statistics are produced.
    ASSERT_TRUE(c.Classify(&desc, nullptr, &overall)) << Message(c);
    // One grey pixel gives class 3 and a run count of 1. Later checks use these to see whether the
    // run statistics were kept or cleared.
    ASSERT_EQ(overall, 3);
    ASSERT_EQ(RunCount(c), 1u);
}

// References to the test's own descriptors, so a prepare function can edit exactly what is then
// passed. The flags choose whether a null is passed in place of each argument.
struct ImageCall
{
    Classifier& c;
    tColorInterfaceImage& image;
    tMembershipMapImage& map;
    bool passImage;
    bool passMap;
    bool passOverall;
};

struct BadImageCase
{
    const char* name;
    void (*prepare)(ImageCall&);
    const char* message;
};

const BadImageCase kBadImageCases[] = {
    {"teaching",
     [](ImageCall& k)
     {
         k.c.StartTeach();
         // Also a null pixel pointer, yet the readiness message is expected: readiness is checked
         // before the pixels.
         k.image.pPixels = nullptr;
     },
     "Classifier is not ready to run"},
    {"colour records reset", [](ImageCall& k) { k.c.ResetTeach(false); },
     "Classifier is not ready to run"},
    {"no descriptor",
     [](ImageCall& k)
     {
         k.passImage = false;
         // All three arguments are null; the missing image is reported first.
         k.passMap = k.passOverall = false;
     },
     "No color pixels"},
    {"no pixels",
     [](ImageCall& k)
     {
         k.image.pPixels = nullptr;
         // Zero width as well, yet the pixel message wins: the pointer is checked before the size.
         k.image.Width = 0;
     },
     "No color pixels"},
    {"zero width",
     [](ImageCall& k)
     {
         k.image.Width = 0;
         // A bad stride as well; the size is checked first.
         k.image.Stride = -1;
     },
     "Bad image size"},
    {"zero height", [](ImageCall& k) { k.image.Height = 0; }, "Bad image size"},
    {"negative height", [](ImageCall& k) { k.image.Height = -3; }, "Bad image size"},
    {"more than 2^31-1 pixels",
     [](ImageCall& k)
     {
         k.image.Width = 65536;
         // 65536 x 32769 = 2^31 + 65536 pixels, above INT_MAX. The other colour space shows the
         // size is checked before the colour space.
         k.image.Height = 32769;
         k.image.Stride = 4 * 65536;
         k.image.ColorSpace = kOtherSpace;
     },
     "Bad image size"},
    {"2^31-1 pixels pass the size check, 4W taken in 64 bits",
     [](ImageCall& k)
     {
         k.image.Width = INT_MAX;
         k.image.Height = 1;
         // In 32 bits, 4 * INT_MAX wraps to -4, which would match this stride. Only a 64-bit 4W
         // (8,589,934,588) rejects it.
         k.image.Stride = -4;
     },
     "Bad stride"},
    {"stride 4W-1",
     [](ImageCall& k)
     {
         k.image.Stride = 4 * k.image.Width - 1;
         // One byte short of a row. The other colour space shows the stride is checked before the
         // colour space.
         k.image.ColorSpace = kOtherSpace;
     },
     "Bad stride"},
    {"4W is 2^32",
     [](ImageCall& k)
     {
         k.image.Width = 0x40000000;
         k.image.Height = 1;
         // 4 * 2^30 wraps to 0 in 32 bits, which would match a stride of 0.
         k.image.Stride = 0;
     },
     "Bad stride"},
    {"other colour space",
     [](ImageCall& k)
     {
         k.image.ColorSpace = kOtherSpace;
         // No outputs as well; the colour space is reported before the missing output.
         k.passMap = k.passOverall = false;
     },
     "Cannot work with input image color space"},
    {"no output", [](ImageCall& k) { k.passMap = k.passOverall = false; },
     "No output from classifier"},
    {"map without bytes", [](ImageCall& k) { k.map.pData = nullptr; }, "No membership map pixels"},
    {"map narrower than the image", [](ImageCall& k) { --k.map.Width; },
     "Membership map too small for image"},
    {"map shorter than the image", [](ImageCall& k) { --k.map.Height; },
     "Membership map too small for image"},
    {"map stride below its width", [](ImageCall& k) { k.map.Stride = k.map.Width - 1; },
     "Membership map too small for image"},
};

// Every failure must keep RunOnce's run statistics and the rest of the snapshot, leave every map
// byte and the overall value untouched, and leave its own message.
TEST(ClassifierImage, ChecksInOrderAndFailuresWriteNothing)
{
    for (const BadImageCase& k : kBadImageCases)
    {
        SCOPED_TRACE(k.name);
        Classifier c;
        MakeClassifier(c);
        RunOnce(c);
        TestImage image(4, 3);
        PaintScene(image, 1);
        // Gap bytes and a spare row, so Untouched also covers bytes around the map's area.
        TestMap map(4, 3, 2, 1);
        tColorInterfaceImage desc = image.Desc();
        tMembershipMapImage mapDesc = map.Desc();
        ImageCall call{c, desc, mapDesc, true, true, true};
        k.prepare(call);
        const std::string before = Snapshot(c);

        int overall = -5;
        EXPECT_FALSE(c.Classify(call.passImage ? &desc : nullptr, call.passMap ? &mapDesc : nullptr,
                                call.passOverall ? &overall : nullptr));
        EXPECT_EQ(Message(c), k.message);
        EXPECT_EQ(Snapshot(c), before);
        EXPECT_TRUE(map.Untouched());
        EXPECT_EQ(overall, -5);
    }
}

struct SampleCase
{
    const char* name;
    std::uint8_t components;
    bool masked;
    bool bottomUp;
};

const SampleCase kSampleCases[] = {
    {"four channels, no mask", 0x0F, false, false},
    {"three channels, no mask", 0x07, false, false},
    {"mask", 0x0F, true, false},
    {"mask, negative stride", 0x0F, true, true},
};

// The run statistics of the sample use the raw bytes, whatever the bit
// resolution (3 here).
TEST(ClassifierImage, SampleStatistics)
{
    for (const SampleCase& k : kSampleCases)
    {
        SCOPED_TRACE(k.name);
        Classifier c;
        // Resolution 3, to show the statistics ignore it.
        CreateClassifier(c, k.components, 3);
        AddColor(c, {Pixel(1, 2, 3, 4)});
        // Three padding bytes per row of 0xFF; any padding read by mistake would shift the sums.
        TestImage image(4, 2, 3, k.bottomUp);  // 8 pixels: the mean kernel is exact
        PaintScene(image, 7);
        if (k.masked)
        {
            // Pixels with (x+y) % 3 == 0 are deselected; that is (0,0), (3,0) and (2,1), leaving 5
            // of 8. The others get differing nonzero bytes (0x01, 0x41, 0x81, 0xC1), so any
            // nonzero byte must select.
            image.EnableMask(0);
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 4; ++x)
                    image.SetMask(x, y,
                                  (x + y) % 3 == 0 ? 0 : static_cast<unsigned char>(0x40 * x + 1));
        }
        // Reference sums in double over the selected pixels only.
        double sum[4] = {}, sumSq[4] = {};
        std::uint32_t n = 0;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                if (image.Selected(x, y))
                {
                    ++n;
                    for (int ch = 0; ch < 4; ++ch)
                    {
                        const double v = Channel(image.At(x, y), ch);
                        sum[ch] += v;
                        sumSq[ch] += v * v;
                    }
                }

        const tColorInterfaceImage desc = image.Desc();
        int overall = -5;
        ASSERT_TRUE(c.Classify(&desc, nullptr, &overall)) << Message(c);
        EXPECT_NE(overall, -5);
        EXPECT_EQ(RunCount(c), n);
        Floats4 mean{}, var{};
        ASSERT_TRUE(c.GetRunColorMean(mean.data()));
        ASSERT_TRUE(c.GetRunColorVariance(var.data()));
        for (int ch = 0; ch < 4; ++ch)
        {
            SCOPED_TRACE(ch);
            if ((k.components >> ch & 1) == 0)
            {
                // A channel outside the components reports -1 for mean and variance.
                EXPECT_EQ(mean[ch], -1.0f);
                EXPECT_EQ(var[ch], -1.0f);
                continue;
            }
            EXPECT_EQ(mean[ch], static_cast<float>(sum[ch] / n));
            // Population variance: sum of squares minus sum squared over n, divided by n, compared
            // within a few float ulps.
            EXPECT_FLOAT_EQ(var[ch], static_cast<float>((sumSq[ch] - sum[ch] * sum[ch] / n) / n));
        }
    }
}

// Rounding in the sums must never make a variance negative: a host takes
// its square root. A uniform frame has none at all.
TEST(ClassifierImage, VarianceOfAUniformFrameIsNeverNegative)
{
    for (const std::uint32_t colour : {Pixel(200, 13, 77, 255), Pixel(101, 99, 255, 7),
                                       Pixel(255, 255, 255, 255), Pixel(3, 201, 149, 31)})
    {
        for (const bool masked : {false, true})
        {
            SCOPED_TRACE(testing::Message() << std::hex << colour << (masked ? " masked" : ""));
            Classifier c;
            CreateClassifier(c, 0x0F, 8);
            AddColor(c, {colour});
            // 640 x 480 = 307,200 equal pixels, enough for rounding in the sums to show.
            TestImage image(640, 480);
            image.Fill(colour);
            if (masked)
                image.EnableMask(1);
            const tColorInterfaceImage desc = image.Desc();
            int overall = 0;
            ASSERT_TRUE(c.Classify(&desc, nullptr, &overall)) << Message(c);
            Floats4 var{};
            ASSERT_TRUE(c.GetRunColorVariance(var.data()));
            for (int ch = 0; ch < 4; ++ch)
                EXPECT_EQ(var[ch], 0.0f) << "channel " << ch;
        }
    }
}

struct OverallCase
{
    const char* name;
    int resolution;
    int width;
    int height;
    std::vector<std::uint32_t> values;  // per pixel, every channel; one value fills the image
    bool masked;
    int expected;
    float runMean;
    float runVariance;
};

// The unmasked 7x7 of 100 comes out just below 100 and truncates to 99 (class 2), while the masked
// path gives exactly 100 (class 1); both report a run mean of 100. Mean 100.5 truncates to 100. At
// resolution 4 the run statistics still use raw bytes: 0x6F and 0x5F are 111 and 95, mean 103,
// variance ((8)^2 + (-8)^2) / 2 = 64.
const OverallCase kOverallCases[] = {
    {"7x7 of 100, no mask: mean 99.99999999999999", 8, 7, 7, {100}, false, 2, 100, 0},
    {"7x7 of 100, full mask: mean 100", 8, 7, 7, {100}, true, 1, 100, 0},
    {"mean 100.5, no mask", 8, 2, 1, {100, 101}, false, 1, 100.5f, 0.25f},
    {"mean 100.5, mask", 8, 2, 1, {100, 101}, true, 1, 100.5f, 0.25f},
    {"1x1", 8, 1, 1, {99}, false, 2, 99, 0},
    {"resolution 4, no mask", 4, 1, 1, {0x6F}, false, 1, 111, 0},
    {"resolution 4, mask", 4, 2, 1, {0x6F, 0x5F}, true, 1, 103, 64},
};

// ID 1 accepts exactly 100 on channels 0..2 and ID 2 exactly 99 (thresholds
// never set), so the class shows the packed average colour.
TEST(ClassifierImage, OverallClassOfTheTruncatedMean)
{
    for (const OverallCase& k : kOverallCases)
    {
        SCOPED_TRACE(k.name);
        Classifier c;
        CreateClassifier(c, 0x07, k.resolution);
        AddColor(c, {Pixel(100, 100, 100)});
        AddColor(c, {Pixel(99, 99, 99)});
        TestImage image(k.width, k.height);
        for (int i = 0; i < k.width * k.height; ++i)
        {
            const std::uint32_t v =
                k.values[k.values.size() == 1 ? 0 : static_cast<std::size_t>(i)];
            image.Set(i % k.width, i / k.width, Pixel(v, v, v, v));
        }
        if (k.masked)
            image.EnableMask(0xFF);
        TestMap map(k.width, k.height);
        const tColorInterfaceImage desc = image.Desc();
        tMembershipMapImage mapDesc = map.Desc();
        int overall = -5;
        ASSERT_TRUE(c.Classify(&desc, &mapDesc, &overall)) << Message(c);
        EXPECT_EQ(overall, k.expected);
        // Every pixel is counted, mask or not.
        EXPECT_EQ(RunCount(c), static_cast<std::uint32_t>(k.width * k.height));
        Floats4 mean{}, var{};
        ASSERT_TRUE(c.GetRunColorMean(mean.data()));
        ASSERT_TRUE(c.GetRunColorVariance(var.data()));
        for (int ch = 0; ch < 3; ++ch)
        {
            EXPECT_EQ(mean[ch], k.runMean) << "channel " << ch;
            EXPECT_NEAR(var[ch], k.runVariance, 1e-3) << "channel " << ch;
        }
        // The map comes with the overall class.
        for (int i = 0; i < k.width * k.height; ++i)
        {
            const int x = i % k.width, y = i / k.width;
            // Each map byte must equal what single-pixel Classify gives for that pixel.
            EXPECT_EQ(map.At(x, y), c.Classify(image.At(x, y))) << x << ',' << y;
        }
    }
}

// One white row of the given width, taught with the given components.
struct WideCase
{
    const char* name;
    std::uint8_t components;
    std::int32_t width;
};

// A row's channel totals reach 2^31 beyond 8,421,504 pixels of 255; the
// mean kernels sum wider rows in parts.
const WideCase kWideCases[] = {
    {"three channels, one pixel beyond the limit", 0x07, 8421505},
    {"four channels, one pixel beyond the limit", 0x0F, 8421505},
    {"three channels, two parts and a rest", 0x07, 2 * 8421504 + 3},
};

TEST(ClassifierImage, VeryWideImageGivesTheTrueMean)
{
    for (const WideCase& k : kWideCases)
    {
        SCOPED_TRACE(k.name);
        Classifier c;
        CreateClassifier(c, k.components, 8);
        // White becomes ID 1 and black ID 2; black is there so that a wrong mean could fall to
        // another class.
        const int white = AddColor(c, {Pixel(255, 255, 255, 255)});
        AddColor(c, {Pixel(0, 0, 0, 0)});
        // The mean may round just below 255, and the class takes it truncated.
        ASSERT_TRUE(SetThresholds(c, white, std::vector<float>(k.components == 0x0F ? 4 : 3, 1)));
        const std::vector<unsigned char> row(4 * static_cast<std::size_t>(k.width), 255);
        // Built directly: one row, stride 4W, no mask. The first case alone needs 33,686,020 bytes
        // of pixels.
        const tColorInterfaceImage desc{row.data(), k.width, 1, 4 * k.width, kSpace, nullptr, 0};
        int overall = -5;
        ASSERT_TRUE(c.Classify(&desc, nullptr, &overall)) << Message(c);
        EXPECT_EQ(overall, white);
        EXPECT_EQ(RunCount(c), static_cast<std::uint32_t>(k.width));
        Floats4 mean{};
        ASSERT_TRUE(c.GetRunColorMean(mean.data()));
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_EQ(mean[ch], (k.components >> ch & 1) ? 255.0f : -1.0f) << "channel " << ch;
    }
}

struct MapCase
{
    const char* name;
    bool masked;
    bool bottomUp;
    int gap;
    int extraWidth;  // map columns beyond the image's
};

const MapCase kMapCases[] = {
    {"no mask", false, false, 0, 0},
    {"gaps", false, false, 3, 0},
    {"mask, gaps", true, false, 2, 0},
    {"negative stride", false, true, 1, 0},
    {"mask, negative stride", true, true, 0, 0},
    {"map wider than the image", false, false, 0, 4},
    {"map wider than the image, gaps", false, false, 3, 2},
    {"map wider than the image, mask", true, false, 1, 5},
};

TEST(ClassifierImage, MembershipMapIsTheRuleAppliedToEveryPixel)
{
    for (const MapCase& k : kMapCases)
    {
        SCOPED_TRACE(k.name);
        Classifier c;
        MakeClassifier(c);
        RunOnce(c);
        // Two padding bytes per row, and optionally bottom-up rows.
        TestImage image(9, 5, 2, k.bottomUp);
        PaintScene(image, 3);
        if (k.masked)
        {
            image.EnableMask(1);
            for (int y = 0; y < 5; ++y)
                image.SetMask((2 * y + 1) % 9, y, 0);
            image.SetMask(4, 2, 0);
        }
        // A map wider than the image, with gaps and a spare row; OutsideUntouched(9, 5) then shows
        // only the image's 9 x 5 area is written.
        TestMap map(9 + k.extraWidth, 5, k.gap, 1);
        const tColorInterfaceImage desc = image.Desc();
        tMembershipMapImage mapDesc = map.Desc();
        ASSERT_TRUE(c.Classify(&desc, &mapDesc, nullptr)) << Message(c);

        // Only a map: the run statistics are cleared.
        EXPECT_EQ(RunCount(c), 0u);
        Floats4 mean{};
        EXPECT_FALSE(c.GetRunColorMean(mean.data()));
        EXPECT_EQ(Message(c), "No pixels in this run");

        std::set<int> seen;
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 9; ++x)
            {
                // Deselected pixels get 0 in the map, whatever their colour.
                const int expected = image.Selected(x, y) ? c.Classify(image.At(x, y)) : 0;
                seen.insert(expected);
                EXPECT_EQ(map.At(x, y), expected) << x << ',' << y;
            }
        EXPECT_EQ(seen, (std::set<int>{0, 1, 2, 3}));  // the scene exercises every outcome
        EXPECT_TRUE(map.OutsideUntouched(9, 5));
    }
}

TEST(ClassifierImage, MaskSelectingNothing)
{
    Classifier c;
    MakeClassifier(c);
    RunOnce(c);
    TestImage image(3, 2);
    image.Fill(kGreyPixel);
    image.EnableMask(0);
    TestMap map(3, 2, 1);
    const tColorInterfaceImage desc = image.Desc();
    tMembershipMapImage mapDesc = map.Desc();
    int overall = -5;
    // With the overall class requested, an empty selection fails and writes nothing to the map or
    // overall. Unlike the argument checks, it clears the run count left by RunOnce.
    EXPECT_FALSE(c.Classify(&desc, &mapDesc, &overall));
    EXPECT_EQ(Message(c), "No pixels in sample");
    EXPECT_EQ(RunCount(c), 0u);
    EXPECT_EQ(overall, -5);
    EXPECT_TRUE(map.Untouched());

    // With the map alone the same image succeeds, and every pixel gets 0.
    ASSERT_TRUE(c.Classify(&desc, &mapDesc, nullptr)) << Message(c);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(map.At(x, y), 0);
    EXPECT_TRUE(map.OutsideUntouched());
}

TEST(ClassifierImage, NegativeStrideWithoutMaskCannotGiveTheOverallClass)
{
    Classifier c;
    MakeClassifier(c);
    RunOnce(c);
    // Planted message; this failure keeps it, unlike the argument checks, which write their own.
    c.GetChnsUsed(nullptr);  // an earlier failure
    TestImage image(3, 2, 0, true);
    image.Fill(kGreyPixel);
    TestMap map(3, 2);
    const tColorInterfaceImage desc = image.Desc();
    tMembershipMapImage mapDesc = map.Desc();
    int overall = -5;
    EXPECT_FALSE(c.Classify(&desc, &mapDesc, &overall));
    EXPECT_EQ(Message(c), "Array of channels used flags is NULL");
    // The run statistics from RunOnce are cleared even though the call fails.
    EXPECT_EQ(RunCount(c), 0u);
    EXPECT_EQ(overall, -5);
    EXPECT_TRUE(map.Untouched());
}

}  // namespace
