// The compiled colour table against the classifier's own Classify (image),
// byte for byte, over random classifier states (loaded from streams, odd
// ones included) and taught ones, exhaustively over every masked pixel value
// at low bit resolutions; its argument checks; its snapshot semantics; and
// its use from several threads. Run once per code path the processor has
// (ZIVIR_COLORTABLE_CODE_PATH, set by the test registration).
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZivirEvavaveredIvedor/CodePaths.h"
#include "ZivirEvavaveredIvedor/ColorTable.h"
#include "support/ProcessorPaths.h"
#include "support/RandomRuleState.h"

namespace
{

using namespace ZivirTest;
using Classifier = CZivirEvavaveredIvedor;
constexpr IMG_ATTR kSpace = kRandomColorSpace;
constexpr unsigned char kCanary = 0xA5;

std::string Text(const char* message) { return message != nullptr ? message : "(null)"; }

struct Map
{
    std::vector<unsigned char> Bytes;
    tMembershipMapImage Desc{};
};

Map MakeMap(int width, int height, int gap)
{
    Map m;
    const int stride = width + gap;
    m.Bytes.assign(static_cast<std::size_t>(stride) * height, kCanary);
    m.Desc = {m.Bytes.data(), width, height, stride};
    return m;
}

// The pixels of image in another layout: 3 or 4 bytes a pixel, channels 0
// and 2 swapped for BGR, rows of `gap` more bytes, in the image's row order.
// opaque: the four-byte image that the layout stands for (alpha 255 where
// pixels have three bytes).
struct Relaid
{
    std::vector<unsigned char> Pixels;
    std::vector<unsigned char> Opaque;
    tColorInterfaceImage Desc{};
    tColorInterfaceImage OpaqueDesc{};
};

Relaid Relay(const tColorInterfaceImage& image, const CColorTable::tPixelLayout& layout, int gap)
{
    const int bytes = layout.BytesPerPixel;
    const bool bgr = layout.Order == CColorTable::eOrderBgr;
    const int stride = bytes * image.Width + gap;
    Relaid r;
    r.Pixels.assign(static_cast<std::size_t>(stride) * image.Height, kCanary);
    r.Opaque.resize(4 * static_cast<std::size_t>(image.Width) * image.Height);
    for (int y = 0; y < image.Height; ++y)
    {
        for (int x = 0; x < image.Width; ++x)
        {
            const unsigned char* in = image.pPixels + std::ptrdiff_t{y} * image.Stride + 4 * x;
            unsigned char* out = &r.Pixels[static_cast<std::size_t>(y * stride + bytes * x)];
            unsigned char* opaque = &r.Opaque[4 * (static_cast<std::size_t>(y) * image.Width + x)];
            for (int c = 0; c < 4; ++c)
                opaque[c] = bytes == 3 && c == 3 ? 255 : in[c];
            for (int c = 0; c < bytes; ++c)
                out[c] = in[bgr && c != 1 && c != 3 ? 2 - c : c];
        }
    }
    r.Desc = image;
    r.Desc.pPixels = r.Pixels.data();
    r.Desc.Stride = stride;
    r.OpaqueDesc = image;
    r.OpaqueDesc.pPixels = r.Opaque.data();
    r.OpaqueDesc.Stride = 4 * image.Width;
    return r;
}

// The number of each ID in the map's image-wide part of each row.
std::vector<std::uint32_t> Histogram(const Map& map, int width)
{
    std::vector<std::uint32_t> histogram(256);
    for (std::size_t i = 0; i < map.Bytes.size(); ++i)
    {
        if (static_cast<int>(i % static_cast<std::size_t>(map.Desc.Stride)) < width)
            ++histogram[map.Bytes[i]];
    }
    return histogram;
}

void ExpectBytesEqual(const Map& actual, const Map& expected, const std::string& what)
{
    for (std::size_t i = 0; i < actual.Bytes.size(); ++i)
    {
        const int stride = actual.Desc.Stride;
        ASSERT_EQ(int{actual.Bytes[i]}, int{expected.Bytes[i]})
            << what << ": map byte (" << i % stride << ", " << i / stride << ")";
    }
}

// The classifier's map, then the table's with 1, 2 and 3 threads (and the
// process default), in every pixel layout: the same bytes everywhere, gaps
// included; counts from Classify and from Count that match the map.
void ExpectTableMatches(Classifier& classifier, const CColorTable& table,
                        const tColorInterfaceImage& image, int gap, const std::string& what)
{
    using Layout = CColorTable::tPixelLayout;
    const Layout layouts[] = {{4, CColorTable::eOrderRgb},
                              {4, CColorTable::eOrderBgr},
                              {3, CColorTable::eOrderRgb},
                              {3, CColorTable::eOrderBgr}};
    for (const Layout& layout : layouts)
    {
        const bool native = layout.BytesPerPixel == 4 && layout.Order == CColorTable::eOrderRgb;
        const Relaid relaid = Relay(image, layout, gap % 3);
        const tColorInterfaceImage& pixels = native ? image : relaid.Desc;
        const std::string how = what + (native ? ""
                                               : ", " + std::to_string(layout.BytesPerPixel) +
                                                     " bytes" + (layout.Order ? " bgr" : " rgb"));
        Map expected = MakeMap(image.Width, image.Height, gap);
        ASSERT_TRUE(
            classifier.Classify(native ? &image : &relaid.OpaqueDesc, &expected.Desc, nullptr))
            << how << ": " << classifier.GetLastErrorString();
        const std::vector<std::uint32_t> histogram = Histogram(expected, image.Width);
        for (int threads : {1, 2, 3, 0})
        {
            // Layouts other than the classifier's own: one thread count is
            // enough, bands are the same code.
            if (!native && threads != 2)
                continue;
            const std::string with = how + ", " + std::to_string(threads) + " threads";
            Map actual = MakeMap(image.Width, image.Height, gap);
            std::uint32_t counts[256];
            const char* message = nullptr;
            const bool ok =
                native ? table.Classify(&pixels, &actual.Desc, threads, counts, &message)
                       : table.Classify(&pixels, layout, &actual.Desc, threads, counts, &message);
            ASSERT_TRUE(ok) << with << ": " << Text(message);
            EXPECT_STREQ(message, "");
            ExpectBytesEqual(actual, expected, with);
            EXPECT_EQ(std::vector<std::uint32_t>(counts, counts + 256), histogram) << with;

            std::uint32_t only[256];
            std::memset(only, 0xEE, sizeof only);
            ASSERT_TRUE(native ? table.Count(&pixels, threads, only, &message)
                               : table.Count(&pixels, layout, threads, only, &message))
                << with << ": " << Text(message);
            EXPECT_EQ(std::vector<std::uint32_t>(only, only + 256), histogram) << with << ", Count";
        }
    }
}

// An image holding every masked pixel value of the state once (the dropped
// bits and the channels not in use random), 256 pixels a row.
TestImage EveryMaskedValue(Random& rng, const RuleState& s)
{
    int used[4];
    int usedCount = 0;
    for (int c = 0; c < (s.ChnUsed[3] ? 4 : 3); ++c)
    {
        if (s.ChnUsed[c])
            used[usedCount++] = c;
    }
    const int b = s.BitResolution;
    const std::size_t entries = std::size_t{1} << (b * usedCount);
    const int width = entries < 256 ? static_cast<int>(entries) : 256;
    const int height = static_cast<int>(entries / static_cast<std::size_t>(width));
    TestImage img;
    img.Pixels.resize(4 * entries);
    for (std::size_t i = 0; i < entries; ++i)
    {
        auto pixel = static_cast<std::uint32_t>(rng.Next());
        for (int k = 0; k < usedCount; ++k)
        {
            const std::uint32_t field =
                (static_cast<std::uint32_t>(i) >> (k * b)) & ((1u << b) - 1u);
            const std::uint32_t low =
                static_cast<std::uint32_t>(rng.Next()) & ((1u << (8 - b)) - 1u);
            const int shift = 8 * used[k];
            pixel = (pixel & ~(0xFFu << shift)) | (((field << (8 - b)) | low) << shift);
        }
        std::memcpy(&img.Pixels[4 * i], &pixel, 4);
    }
    img.Desc = {img.Pixels.data(), width, height, 4 * width, kSpace, nullptr, 0};
    return img;
}

TEST(ColorTableTest, EqualsClassifierMapOnRandomLoadedStates)
{
    Random rng(20261212);
    int compiled = 0;
    for (int round = 0; round < 300; ++round)
    {
        const std::unique_ptr<RuleState> s = RandomState(rng, 1, 5);
        const std::unique_ptr<Classifier> classifier = LoadState(rng, *s);
        const std::string what = "round " + std::to_string(round);
        ASSERT_NE(classifier, nullptr) << what << ": the state's stream does not load";
        CColorTable table;
        const char* message = nullptr;
        if (!classifier->CanRun())
        {
            EXPECT_FALSE(table.Compile(*classifier, &message)) << what;
            EXPECT_EQ(Text(message), "Classifier is not ready to run") << what;
            continue;
        }
        ASSERT_TRUE(table.Compile(*classifier, &message)) << what << ": " << Text(message);
        ++compiled;

        // Every masked value at once, then random images with odd layouts.
        const TestImage all = EveryMaskedValue(rng, *s);
        ExpectTableMatches(*classifier, table, all.Desc, 0, what + " (every value)");
        for (int i = 0; i < 2; ++i)
        {
            const int width = rng.Chance(0.2) ? 1 : rng.Between(2, 40);
            const int height = rng.Chance(0.2) ? rng.Between(1, 2) : rng.Between(3, 24);
            const TestImage img = RandomImage(rng, *s, width, height);
            const int gap = rng.Chance(0.5) ? 0 : rng.Between(1, 7);
            ExpectTableMatches(*classifier, table, img.Desc, gap,
                               what + " image " + std::to_string(i));
        }
        if (HasFatalFailure())
            return;
    }
    EXPECT_GT(compiled, 200);  // the states are meant to be mostly usable
}

// A classifier taught the way a host does: random colours, noisy samples,
// thresholds from the samples, some IDs removed or retaught. Channels and
// bit resolutions beyond the random states' range (6 and 8 bits).
std::unique_ptr<Classifier> TaughtClassifier(Random& rng, std::uint8_t selector, int bits,
                                             int colors)
{
    auto c = std::make_unique<Classifier>();
    EXPECT_TRUE(c->Create(kSpace, selector, bits, 0));
    int channels = 0;
    for (int ch = 0; ch < 4; ++ch)
        channels += (selector >> ch) & 1;
    for (int k = 0; k < colors; ++k)
    {
        int id = 0;
        EXPECT_TRUE(c->GetNewColorID(id));
        EXPECT_TRUE(c->StartTeach());
        const auto base = static_cast<std::uint32_t>(rng.Next());
        for (int n = 0; n < 20; ++n)
        {
            std::uint32_t pixel = 0;
            for (int ch = 0; ch < 4; ++ch)
            {
                const int v = static_cast<int>((base >> (8 * ch)) & 0xFFu) + rng.Between(-8, 8);
                pixel |= static_cast<std::uint32_t>(v < 0 ? 0 : (v > 255 ? 255 : v)) << (8 * ch);
            }
            EXPECT_TRUE(c->TeachPixel(pixel, id));
        }
        EXPECT_TRUE(c->EndTeach());
        std::vector<float> thresholds;
        for (int ch = 0; ch < channels; ++ch)
            thresholds.push_back(static_cast<float>(rng.Below(25)) +
                                 (rng.Chance(0.3) ? 0.5f : 0.0f));
        thresholds.resize(4);
        EXPECT_TRUE(c->SetRunThreshold(id, thresholds.data()));
    }
    if (colors > 3)
    {
        EXPECT_TRUE(c->RemoveColorID(2));  // a hole among the IDs
        EXPECT_TRUE(c->ResetColorID(3));   // in use, no pixels
    }
    return c;
}

// Pixels near the taught colours (so boxes and overlaps are hit) and random
// ones, with a mask.
TestImage NoisyImage(Random& rng, Classifier& c, int width, int height)
{
    std::vector<int> ids;
    c.GetColorIDs(&ids);
    TestImage img;
    img.Pixels.resize(4 * static_cast<std::size_t>(width) * height);
    img.Mask.resize(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < img.Mask.size(); ++i)
    {
        float mean[4] = {};
        c.GetLearnedColorMean(
            ids[static_cast<std::size_t>(rng.Below(static_cast<int>(ids.size())))], mean);
        for (int ch = 0; ch < 4; ++ch)
        {
            const int v = rng.Chance(0.1) ? rng.Below(256)
                                          : static_cast<int>(mean[ch] < 0 ? 0 : mean[ch]) +
                                                rng.Between(-30, 30);
            img.Pixels[4 * i + static_cast<std::size_t>(ch)] =
                static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
        img.Mask[i] = rng.Chance(0.1) ? 0 : 1;
    }
    img.Desc = {img.Pixels.data(), width, height, 4 * width, kSpace, img.Mask.data(), width};
    return img;
}

struct TaughtCase
{
    std::uint8_t Selector;
    int Bits;
    int Colors;
};

class TaughtTableTest : public ::testing::TestWithParam<TaughtCase>
{
};

TEST_P(TaughtTableTest, EqualsClassifierMap)
{
    const TaughtCase tc = GetParam();
    Random rng(tc.Selector * 1000u + static_cast<unsigned>(tc.Bits * 10 + tc.Colors));
    const std::unique_ptr<Classifier> c = TaughtClassifier(rng, tc.Selector, tc.Bits, tc.Colors);
    CColorTable table;
    const char* message = nullptr;
    ASSERT_TRUE(table.Compile(*c, &message)) << Text(message);
    EXPECT_EQ(table.GetUseComponents(), tc.Selector);
    EXPECT_EQ(table.GetBitResolution(), tc.Bits);
    const TestImage img = NoisyImage(rng, *c, 97, 61);
    ExpectTableMatches(*c, table, img.Desc, 3, "masked");
    TestImage unmasked = NoisyImage(rng, *c, 64, 5);
    unmasked.Desc.pMask = nullptr;
    ExpectTableMatches(*c, table, unmasked.Desc, 0, "unmasked");
}

INSTANTIATE_TEST_SUITE_P(Configurations, TaughtTableTest,
                         ::testing::Values(TaughtCase{0x07, 8, 1}, TaughtCase{0x07, 8, 16},
                                           TaughtCase{0x07, 8, 80}, TaughtCase{0x07, 6, 40},
                                           TaughtCase{0x0F, 6, 12}, TaughtCase{0x0D, 6, 9},
                                           TaughtCase{0x05, 8, 9}, TaughtCase{0x02, 8, 5},
                                           TaughtCase{0x08, 8, 7}, TaughtCase{0x00, 8, 4}));

// 255 overlapping classes at 6 bits: a table large enough to be painted in
// bands on several threads, against the classifier's rule over every masked
// pixel value.
TEST(ColorTableTest, TablePaintedInBandsEqualsTheRuleOnEveryValue)
{
    Random rng(23);
    const std::unique_ptr<Classifier> c = TaughtClassifier(rng, 0x07, 6, 255);
    CColorTable table;
    const char* message = nullptr;
    ASSERT_TRUE(table.Compile(*c, &message)) << Text(message);
    TestImage img;
    const int width = 512;
    const int height = (1 << 18) / width;
    img.Pixels.resize(4u << 18);
    for (std::uint32_t i = 0; i < (1u << 18); ++i)
    {
        std::uint32_t pixel = static_cast<std::uint32_t>(rng.Next()) & 0xFF030303u;
        for (int ch = 0; ch < 3; ++ch)
            pixel |= ((i >> (6 * ch)) & 63u) << (8 * ch + 2);
        std::memcpy(&img.Pixels[4 * static_cast<std::size_t>(i)], &pixel, 4);
    }
    img.Desc = {img.Pixels.data(), width, height, 4 * width, kSpace, nullptr, 0};
    Map expected = MakeMap(width, height, 0);
    ASSERT_TRUE(c->Classify(&img.Desc, &expected.Desc, nullptr));
    Map actual = MakeMap(width, height, 0);
    ASSERT_TRUE(table.Classify(&img.Desc, &actual.Desc, 1));
    ExpectBytesEqual(actual, expected, "every value");
}

// Colours a few units in the last place apart, and copies: where their
// sums of squares differ by a hair, the painter decides on the roots, which
// may then be equal (the lower ID keeps the entry) or not. Every masked
// value, at a bit resolution whose table is painted in bands.
TEST(ColorTableTest, NearlyEqualColoursKeepTheRuleOnEveryValue)
{
    Random rng(29);
    struct Case
    {
        std::uint8_t Selector;
        int Bits;
    };
    for (const Case tc : {Case{0x07, 6}, Case{0x03, 8}, Case{0x04, 8}})
    {
        RuleState s;
        s.Selector = tc.Selector;
        s.BitResolution = tc.Bits;
        for (int c = 0; c < 4; ++c)
            s.ChnUsed[c] = ((tc.Selector >> c) & 1) != 0;
        s.BitMask = BitMaskFor(s.ChnUsed, tc.Bits);
        s.Used[0] = true;
        int id = 0;
        for (int base = 0; base < 5; ++base)
        {
            double mean[4];
            for (double& m : mean)
                m = rng.Uniform(40.0, 215.0);
            for (int step : {0, 1, -1, 2, -3, 0})
            {
                ++id;
                s.Used[id] = true;
                s.Stats[id].PixelCount = 10;
                for (int c = 0; c < 4; ++c)
                {
                    double m = mean[c];
                    // A few units in the last place on one channel in turn.
                    for (int u = 0; c == id % 4 && u < (step < 0 ? -step : step); ++u)
                        m = std::nextafter(m, step < 0 ? 0.0 : 255.0);
                    s.Stats[id].Mean[c] = m;
                    s.Thresholds[id][c] = 40.0;
                }
            }
        }
        const std::string what =
            "selector " + std::to_string(tc.Selector) + ", " + std::to_string(tc.Bits) + " bits";
        const std::unique_ptr<Classifier> c = LoadState(rng, s);
        ASSERT_NE(c, nullptr) << what;
        CColorTable table;
        const char* message = nullptr;
        ASSERT_TRUE(table.Compile(*c, &message)) << what << ": " << Text(message);
        const TestImage all = EveryMaskedValue(rng, s);
        ExpectTableMatches(*c, table, all.Desc, 0, what);
    }
}

// Frames large enough to be split into bands (a band takes at least 65,536
// pixels): one column, one row, fewer rows than threads, and an odd frame
// read bottom-up with a mask.
TEST(ColorTableTest, BandsOfLargeFramesEqualClassifierMap)
{
    Random rng(11);
    const std::unique_ptr<Classifier> c = TaughtClassifier(rng, 0x07, 8, 10);
    CColorTable table;
    ASSERT_TRUE(table.Compile(*c));
    struct Frame
    {
        int Width;
        int Height;
    };
    for (const Frame f : {Frame{1, 300000}, Frame{300000, 1}, Frame{100000, 2}, Frame{333, 601}})
    {
        TestImage img = NoisyImage(rng, *c, f.Width, f.Height);
        if (f.Width == 333)
        {
            // Bottom-up rows.
            img.Desc.pPixels += static_cast<std::ptrdiff_t>(f.Height - 1) * img.Desc.Stride;
            img.Desc.Stride = -img.Desc.Stride;
        }
        else
        {
            img.Desc.pMask = nullptr;
        }
        ExpectTableMatches(*c, table, img.Desc, 5,
                           std::to_string(f.Width) + " x " + std::to_string(f.Height));
    }
}

// Counts where the IDs run long and where they change every few pixels:
// runs of one pixel value (a colour's mean, or a random value now and then)
// about each length, across the steps of 64 IDs and the pieces of 1,024
// that rows are counted in, at several widths (the longest so that a lane
// of steps holds hundreds of one ID), some of them where two
// colours' boxes overlap; and runs of 1 to 3 pixels that take the colours
// in turn, so that every piece holds every ID. For tables whose pixels at
// most 8, at most 16 and more than 16 colours can win (the kernels count
// the first two by slots), IDs up to 255, with and without a mask.
TEST(ColorTableTest, CountsOfLongAndShortRuns)
{
    // IDs: first..first + n - 1, or n of them spread from 255 down. From
    // 129 on, an ID less 129 has the same low four bits as 0 less 129.
    const auto idsOf = [](int n, bool spread, int first = 1)
    {
        std::vector<int> ids;
        for (int k = 0; k < n; ++k)
            ids.push_back(spread ? 255 - k * 254 / (n - 1) : first + k);
        return ids;
    };
    // More than 16 IDs are counted run by run: 40 low ones, and 90 spread
    // up to 255, whose bytes have the top bit set.
    for (const std::vector<int>& ids :
         {idsOf(12, false), idsOf(6, false), idsOf(16, true), idsOf(7, true), idsOf(40, false),
          idsOf(16, false, 129), idsOf(90, true)})
    {
        // Colours in pairs whose boxes overlap: means up to 10 levels
        // apart, thresholds of 12 to 24.
        Random rng(31 + static_cast<unsigned>(ids.size()));
        RuleState s;
        s.Selector = 0x07;
        s.BitResolution = 8;
        for (int ch = 0; ch < 3; ++ch)
            s.ChnUsed[ch] = true;
        s.BitMask = BitMaskFor(s.ChnUsed, 8);
        s.Used[0] = true;
        double base[3] = {};
        for (std::size_t k = 0; k < ids.size(); ++k)
        {
            const int id = ids[k];
            s.Used[id] = true;
            s.Stats[id].PixelCount = 10;
            for (int ch = 0; ch < 3; ++ch)
            {
                if (k % 2 == 0)
                    base[ch] = rng.Uniform(30.0, 225.0);
                s.Stats[id].Mean[ch] = base[ch] + (k % 2 == 0 ? 0.0 : rng.Uniform(-10.0, 10.0));
                s.Thresholds[id][ch] = rng.Uniform(12.0, 24.0);
            }
        }
        const std::unique_ptr<Classifier> c = LoadState(rng, s);
        ASSERT_NE(c, nullptr);
        CColorTable table;
        ASSERT_TRUE(table.Compile(*c));
        struct Case
        {
            int Run;  // 0: 1 to 3 pixels, the colours in turn
            int Width;
            int Height;
            bool Masked;
        };
        const Case cases[] = {{1, 1000, 3, false},   {3, 1025, 3, true},      {8, 2100, 2, false},
                              {40, 65, 9, false},    {64, 63, 7, true},       {200, 1024, 4, false},
                              {900, 1100, 5, false}, {5000, 3000, 3, true},   {0, 3100, 2, false},
                              {0, 2048, 3, true},    {20000, 20000, 2, false}};
        for (const Case tc : cases)
        {
            TestImage img;
            img.Pixels.resize(4 * static_cast<std::size_t>(tc.Width) * tc.Height);
            img.Mask.resize(static_cast<std::size_t>(tc.Width) * tc.Height);
            std::uint32_t pixel = 0;
            int left = 0;
            std::size_t turn = 0;
            for (std::size_t i = 0; i < img.Pixels.size(); i += 4)
            {
                if (left-- == 0)
                {
                    left = tc.Run == 0 ? rng.Between(0, 2)
                                       : rng.Between(tc.Run / 2, tc.Run + tc.Run / 2);
                    pixel = static_cast<std::uint32_t>(rng.Next());
                    if (tc.Run == 0 || !rng.Chance(0.2))
                    {
                        // A colour's mean, or now and then the midpoint of
                        // its pair's means, where the table decides.
                        const std::size_t k =
                            tc.Run == 0
                                ? turn++ % ids.size()
                                : static_cast<std::size_t>(rng.Below(static_cast<int>(ids.size())));
                        const std::size_t pair = rng.Chance(0.3) ? (k ^ 1) % ids.size() : k;
                        pixel &= 0xFF000000u;
                        for (int ch = 0; ch < 3; ++ch)
                            pixel |=
                                static_cast<std::uint32_t>(std::lround(
                                    (s.Stats[ids[k]].Mean[ch] + s.Stats[ids[pair]].Mean[ch]) / 2))
                                << (8 * ch);
                    }
                }
                std::memcpy(&img.Pixels[i], &pixel, 4);
                img.Mask[i / 4] = rng.Chance(0.1) ? 0 : 1;
            }
            img.Desc = {img.Pixels.data(),
                        tc.Width,
                        tc.Height,
                        4 * tc.Width,
                        kSpace,
                        tc.Masked ? img.Mask.data() : nullptr,
                        tc.Masked ? tc.Width : 0};
            ExpectTableMatches(*c, table, img.Desc, 2,
                               std::to_string(ids.size()) + " colours, runs of about " +
                                   std::to_string(tc.Run) + ", " + std::to_string(tc.Width) +
                                   " wide" + (tc.Masked ? ", masked" : ""));
            if (HasFatalFailure())
                return;
        }
    }
}

// Each bad argument fails with its message and writes nothing.
struct BadCase
{
    const char* Name;
    std::function<void(tColorInterfaceImage&, tMembershipMapImage&, int&)> Spoil;
    const char* Message;
};

TEST(ColorTableTest, BadArgumentsFailAndWriteNothing)
{
    Random rng(5);
    const std::unique_ptr<Classifier> c = TaughtClassifier(rng, 0x07, 8, 4);
    CColorTable table;
    ASSERT_TRUE(table.Compile(*c));
    const TestImage img = NoisyImage(rng, *c, 8, 4);

    const BadCase cases[] = {
        {"null pixels", [](auto& i, auto&, int&) { i.pPixels = nullptr; }, "No color pixels"},
        {"zero width", [](auto& i, auto&, int&) { i.Width = 0; }, "Bad image size"},
        {"negative height", [](auto& i, auto&, int&) { i.Height = -1; }, "Bad image size"},
        {"over 2^31 pixels",
         [](auto& i, auto&, int&)
         {
             i.Width = 1 << 16;
             i.Height = 1 << 15;
         },
         "Bad image size"},
        {"short stride", [](auto& i, auto&, int&) { i.Stride = 4 * i.Width - 1; }, "Bad stride"},
        {"other colour space",
         [](auto& i, auto&, int&) { i.ColorSpace = static_cast<IMG_ATTR>(9); },
         "Cannot work with input image color space"},
        {"null map data", [](auto&, auto& m, int&) { m.pData = nullptr; },
         "No membership map pixels"},
        {"narrow map", [](auto&, auto& m, int&) { m.Width -= 1; },
         "Membership map too small for image"},
        {"short map", [](auto&, auto& m, int&) { m.Height -= 1; },
         "Membership map too small for image"},
        {"map stride below width", [](auto&, auto& m, int&) { m.Stride = m.Width - 1; },
         "Membership map too small for image"},
        {"negative threads", [](auto&, auto&, int& t) { t = -1; }, "Bad thread count"},
    };
    for (const BadCase& bad : cases)
    {
        Map map = MakeMap(8, 4, 2);
        tColorInterfaceImage image = img.Desc;
        tMembershipMapImage mapDesc = map.Desc;
        int threads = 1;
        bad.Spoil(image, mapDesc, threads);
        std::uint32_t counts[256];
        std::memset(counts, 0xEE, sizeof counts);
        const char* message = nullptr;
        EXPECT_FALSE(table.Classify(&image, &mapDesc, threads, counts, &message)) << bad.Name;
        EXPECT_EQ(Text(message), bad.Message) << bad.Name;
        EXPECT_EQ(map.Bytes, std::vector<unsigned char>(map.Bytes.size(), kCanary)) << bad.Name;
        EXPECT_EQ(counts[0], 0xEEEEEEEEu) << bad.Name;
    }

    Map map = MakeMap(8, 4, 0);
    const char* message = nullptr;
    EXPECT_FALSE(table.Classify(nullptr, &map.Desc, 1, nullptr, &message));
    EXPECT_EQ(Text(message), "No color pixels");
    EXPECT_FALSE(table.Classify(&img.Desc, nullptr, 1, nullptr, &message));
    EXPECT_EQ(Text(message), "No output from classifier");
    EXPECT_FALSE(CColorTable().Classify(&img.Desc, &map.Desc, 1, nullptr, &message));
    EXPECT_EQ(Text(message), "Color table has not been compiled");
    EXPECT_EQ(map.Bytes, std::vector<unsigned char>(map.Bytes.size(), kCanary));
}

// Layouts the table does not know, a stride too short for three-byte
// pixels, and Count without counts.
TEST(ColorTableTest, BadLayoutsAndCountsFailAndWriteNothing)
{
    Random rng(15);
    const std::unique_ptr<Classifier> c = TaughtClassifier(rng, 0x07, 8, 4);
    CColorTable table;
    ASSERT_TRUE(table.Compile(*c));
    TestImage img = NoisyImage(rng, *c, 8, 4);
    using Layout = CColorTable::tPixelLayout;
    struct Case
    {
        Layout Pixels;
        std::int32_t Stride;
        const char* Message;
    };
    const Case cases[] = {
        {{2, CColorTable::eOrderRgb}, 32, "Bad pixel layout: 3 or 4 bytes a pixel"},
        {{5, CColorTable::eOrderRgb}, 40, "Bad pixel layout: 3 or 4 bytes a pixel"},
        {{4, static_cast<CColorTable::enChannelOrder>(2)},
         32,
         "Bad pixel layout: unknown channel order"},
        {{3, CColorTable::eOrderBgr}, 23, "Bad stride"},
    };
    for (const Case& bad : cases)
    {
        Map map = MakeMap(8, 4, 0);
        tColorInterfaceImage image = img.Desc;
        image.Stride = bad.Stride;
        std::uint32_t counts[256];
        std::memset(counts, 0xEE, sizeof counts);
        const char* message = nullptr;
        EXPECT_FALSE(table.Classify(&image, bad.Pixels, &map.Desc, 1, counts, &message));
        EXPECT_EQ(Text(message), bad.Message);
        message = nullptr;
        EXPECT_FALSE(table.Count(&image, bad.Pixels, 1, counts, &message));
        EXPECT_EQ(Text(message), bad.Message);
        EXPECT_EQ(map.Bytes, std::vector<unsigned char>(map.Bytes.size(), kCanary));
        EXPECT_EQ(counts[0], 0xEEEEEEEEu);
    }
    const char* message = nullptr;
    EXPECT_FALSE(table.Count(&img.Desc, 1, nullptr, &message));
    EXPECT_EQ(Text(message), "No counts");
    std::uint32_t counts[256];
    EXPECT_FALSE(CColorTable().Count(&img.Desc, 1, counts, &message));
    EXPECT_EQ(Text(message), "Color table has not been compiled");
}

// threads = 0 is the host's setting on every thread, not the OpenMP
// default of the thread that loaded the library (which other threads do
// not share). Registered with VEK_WORKER_THREADS set; skipped without it.
TEST(ColorTableTest, DefaultThreadsFollowTheHostSettingOnEveryThread)
{
    const char* setting = std::getenv("VEK_WORKER_THREADS");
    if (setting == nullptr)
        GTEST_SKIP() << "VEK_WORKER_THREADS is not set";
    const int expected = std::atoi(setting);
    ASSERT_GT(expected, 0);
    // Large enough for every band to pay.
    const std::int32_t side = 1 << 14;
    EXPECT_EQ(CColorTable::GetBandCount(side, side, 0), expected) << "loading thread";
    int onOther = -1;
    int afterOpenMpChange = -1;
    std::thread other(
        [&]
        {
            onOther = CColorTable::GetBandCount(side, side, 0);
            omp_set_num_threads(expected + 1);
            afterOpenMpChange = CColorTable::GetBandCount(side, side, 0);
        });
    other.join();
    EXPECT_EQ(onOther, expected) << "second thread";
    EXPECT_EQ(afterOpenMpChange, expected) << "second thread, its OpenMP default changed";
    // A frame too small for a second band runs on the calling thread.
    EXPECT_EQ(CColorTable::GetBandCount(640, 480, 0), 1);
}

TEST(ColorTableTest, CompileRefusesWhatItCannotRepresent)
{
    Random rng(6);
    const char* message = nullptr;
    CColorTable table;

    Classifier notCreated;
    EXPECT_FALSE(table.Compile(notCreated, &message));
    EXPECT_EQ(Text(message), "Classifier is not ready to run");

    const std::unique_ptr<Classifier> teaching = TaughtClassifier(rng, 0x07, 8, 2);
    ASSERT_TRUE(teaching->StartTeach());
    EXPECT_FALSE(table.Compile(*teaching, &message));
    EXPECT_EQ(Text(message), "Classifier is not ready to run");

    // Four channels: 6 bits make 2^24 entries, 7 bits too many.
    EXPECT_TRUE(CColorTable::CanCompile(0x0F, 6));
    EXPECT_FALSE(CColorTable::CanCompile(0x0F, 7));
    EXPECT_TRUE(CColorTable::CanCompile(0x07, 8));
    const std::unique_ptr<Classifier> rgba = TaughtClassifier(rng, 0x0F, 8, 3);
    EXPECT_FALSE(table.Compile(*rgba, &message));
    EXPECT_EQ(Text(message),
              "Color table would exceed 2^24 entries: four channels need a bit resolution of 6 "
              "or less");
    EXPECT_FALSE(table.IsCompiled());

    // A failed Compile keeps the table that was there.
    const std::unique_ptr<Classifier> rgb = TaughtClassifier(rng, 0x07, 6, 5);
    ASSERT_TRUE(table.Compile(*rgb, &message)) << Text(message);
    EXPECT_FALSE(table.Compile(*rgba, &message));
    EXPECT_TRUE(table.IsCompiled());
    EXPECT_EQ(table.GetEntryCount(), std::size_t{1} << 18);
    const TestImage img = NoisyImage(rng, *rgb, 33, 9);
    ExpectTableMatches(*rgb, table, img.Desc, 1, "after a failed Compile");
}

// A table filled from entry IDs gives each pixel the ID of its kept bits,
// through Lookup and through every kernel (the channels not in use and the
// dropped bits random); bad arguments fail and keep the table.
TEST(ColorTableTest, CompileFromIdsGivesEachPixelItsEntry)
{
    Random rng(61);
    struct Case
    {
        std::uint8_t UseComponents;
        int Bits;
    };
    for (const Case c :
         {Case{0x07, 8}, Case{0x07, 6}, Case{0x05, 3}, Case{0x0F, 4}, Case{0x08, 1}, Case{0x00, 5}})
    {
        const std::string what =
            "selector " + std::to_string(c.UseComponents) + ", " + std::to_string(c.Bits) + " bits";
        int used[4];
        int usedCount = 0;
        for (int ch = 0; ch < 4; ++ch)
            if ((c.UseComponents >> ch) & 1)
                used[usedCount++] = ch;
        const std::size_t entries = std::size_t{1} << (c.Bits * usedCount);
        std::vector<std::uint8_t> ids(entries);
        for (std::uint8_t& id : ids)
            id = static_cast<std::uint8_t>(rng.Next());
        CColorTable table;
        const char* message = nullptr;
        ASSERT_TRUE(
            table.CompileFromIds(kSpace, c.UseComponents, c.Bits, ids.data(), ids.size(), &message))
            << what << ": " << Text(message);
        EXPECT_EQ(table.GetEntryCount(), entries);
        EXPECT_EQ(table.GetBitResolution(), c.Bits);
        EXPECT_EQ(table.GetUseComponents(), c.UseComponents);

        const int width = 64;
        const int height = 300;
        TestImage img;
        img.Pixels.resize(4u * width * height);
        std::vector<std::uint8_t> expected(img.Pixels.size() / 4);
        for (std::size_t i = 0; i < expected.size(); ++i)
        {
            const auto pixel = static_cast<std::uint32_t>(rng.Next());
            std::size_t index = 0;
            for (int k = 0; k < usedCount; ++k)
                index |= static_cast<std::size_t>((pixel >> (8 * used[k] + 8 - c.Bits)) &
                                                  ((1u << c.Bits) - 1u))
                         << (k * c.Bits);
            expected[i] = ids[index];
            ASSERT_EQ(table.Lookup(pixel), int{ids[index]}) << what;
            std::memcpy(&img.Pixels[4 * i], &pixel, 4);
        }
        img.Desc = {img.Pixels.data(), width, height, 4 * width, kSpace, nullptr, 0};
        Map map = MakeMap(width, height, 0);
        ASSERT_TRUE(table.Classify(&img.Desc, &map.Desc, 2, nullptr, &message)) << Text(message);
        EXPECT_EQ(map.Bytes, expected) << what;
    }

    CColorTable table;
    const std::vector<std::uint8_t> ids(std::size_t{1} << 18, 3);
    const char* message = nullptr;
    ASSERT_TRUE(table.CompileFromIds(kSpace, 0x07, 6, ids.data(), ids.size(), &message));
    EXPECT_FALSE(table.CompileFromIds(kSpace, 0x07, 6, ids.data(), ids.size() - 1, &message));
    EXPECT_EQ(Text(message), "Entry IDs do not match the table's size");
    EXPECT_FALSE(table.CompileFromIds(kSpace, 0x0F, 7, ids.data(), ids.size(), &message));
    EXPECT_FALSE(table.CompileFromIds(kSpace, 0x07, 9, ids.data(), ids.size(), &message));
    EXPECT_FALSE(table.CompileFromIds(kSpace, 0x17, 6, ids.data(), ids.size(), &message));
    EXPECT_EQ(table.GetBitResolution(), 6);
    EXPECT_EQ(table.Lookup(0x123456), 3);
}

TEST(ColorTableTest, IsASnapshotAndLeavesTheClassifierAlone)
{
    Random rng(7);
    const std::unique_ptr<Classifier> c = TaughtClassifier(rng, 0x07, 8, 6);
    const TestImage img = NoisyImage(rng, *c, 50, 20);
    Map before = MakeMap(50, 20, 0);
    ASSERT_TRUE(c->Classify(&img.Desc, &before.Desc, nullptr));

    // Compile works on a copy: the stream the classifier saves, its stored
    // size and its last message stay as they were.
    float wide[3] = {60.f, 60.f, 60.f};
    EXPECT_FALSE(c->SetRunThreshold(-1, wide));
    const std::string lastMessage = c->GetLastErrorString();
    std::uint32_t size = 0;
    ASSERT_TRUE(c->GetStorageSize(size, 0));
    std::vector<unsigned char> saved(size);
    std::vector<unsigned char> savedAfter(size);
    ASSERT_TRUE(c->Save(saved.data(), size));
    CColorTable table;
    ASSERT_TRUE(table.Compile(*c));
    EXPECT_EQ(c->GetLastErrorString(), lastMessage);
    ASSERT_TRUE(c->Save(savedAfter.data(), size));
    EXPECT_EQ(saved, savedAfter);

    // Later changes reach the table only through the next Compile.
    ASSERT_TRUE(c->SetRunThreshold(1, wide));
    ASSERT_TRUE(c->RemoveColorID(4));
    Map after = MakeMap(50, 20, 0);
    ASSERT_TRUE(c->Classify(&img.Desc, &after.Desc, nullptr));
    ASSERT_NE(after.Bytes, before.Bytes);
    Map fromTable = MakeMap(50, 20, 0);
    ASSERT_TRUE(table.Classify(&img.Desc, &fromTable.Desc, 2));
    EXPECT_EQ(fromTable.Bytes, before.Bytes);
    ASSERT_TRUE(table.Compile(*c));
    ASSERT_TRUE(table.Classify(&img.Desc, &fromTable.Desc, 2));
    EXPECT_EQ(fromTable.Bytes, after.Bytes);
}

TEST(ColorTableTest, MovesLeaveTheSourceEmpty)
{
    Random rng(8);
    const std::unique_ptr<Classifier> c = TaughtClassifier(rng, 0x07, 6, 3);
    CColorTable table;
    ASSERT_TRUE(table.Compile(*c));
    CColorTable moved(std::move(table));
    EXPECT_FALSE(table.IsCompiled());  // NOLINT(bugprone-use-after-move): moved-from is empty
    EXPECT_TRUE(moved.IsCompiled());
    CColorTable assigned;
    assigned = std::move(moved);
    const TestImage img = NoisyImage(rng, *c, 20, 7);
    ExpectTableMatches(*c, assigned, img.Desc, 0, "after moves");
    std::uint32_t pixel;
    std::memcpy(&pixel, img.Pixels.data(), 4);
    EXPECT_EQ(assigned.Lookup(pixel), c->Classify(pixel));
}

// One table, many callers at once, each with its own team of threads.
TEST(ColorTableTest, ManyThreadsClassifyWithOneTable)
{
    Random rng(9);
    const std::unique_ptr<Classifier> c = TaughtClassifier(rng, 0x07, 8, 12);
    CColorTable table;
    ASSERT_TRUE(table.Compile(*c));
    const TestImage img = NoisyImage(rng, *c, 400, 330);
    Map expected = MakeMap(400, 330, 0);
    ASSERT_TRUE(c->Classify(&img.Desc, &expected.Desc, nullptr));

    constexpr int kCallers = 4;
    std::vector<Map> maps;
    for (int i = 0; i < kCallers; ++i)
        maps.push_back(MakeMap(400, 330, 0));
    bool ok[kCallers] = {};
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i)
    {
        callers.emplace_back(
            [&, i]
            {
                for (int repeat = 0; repeat < 5 && (repeat == 0 || ok[i]); ++repeat)
                    ok[i] = table.Classify(&img.Desc, &maps[static_cast<std::size_t>(i)].Desc, 2);
            });
    }
    for (std::thread& t : callers)
        t.join();
    for (int i = 0; i < kCallers; ++i)
    {
        EXPECT_TRUE(ok[i]);
        EXPECT_EQ(maps[static_cast<std::size_t>(i)].Bytes, expected.Bytes) << "caller " << i;
    }
}

// The registration runs this program once per code path; the one asked for
// must be the one used whenever the processor has it, else the widest it
// has below it (other processors have the portable kernel alone).
TEST(ColorTableTest, UsesTheRequestedCodePath)
{
    const char* wanted = std::getenv("ZIVIR_COLORTABLE_CODE_PATH");
    const std::string run = PathRunFor(wanted != nullptr ? wanted : BuildCodePaths().back());
    EXPECT_EQ(Text(CColorTable::GetCodePath()), run);
    EXPECT_EQ(CCodePaths::GetSelected(), CCodePaths::Find(run.c_str()));
}

// Returns the process to the variable's choice at the end of a test.
struct tSelectionReset
{
    ~tSelectionReset() { CCodePaths::Select(nullptr); }
};

TEST(CodePathsTest, ListsThePathsOfThisBuildAndWhichTheProcessorRuns)
{
    const std::vector<std::string> names = BuildCodePaths();
    const int count = CCodePaths::GetCount();
    ASSERT_EQ(count, static_cast<int>(names.size()));
    for (int index = 0; index < count; ++index)
    {
        const std::string& name = names[static_cast<std::size_t>(index)];
        EXPECT_EQ(Text(CCodePaths::GetName(index)), name);
        EXPECT_EQ(CCodePaths::Find(name.c_str()), index);
        EXPECT_EQ(CCodePaths::IsSupported(index), ProcessorRuns(name)) << name;
    }
    for (int outside : {-1, count, 1000})
    {
        EXPECT_EQ(CCodePaths::GetName(outside), nullptr) << outside;
        EXPECT_FALSE(CCodePaths::IsSupported(outside)) << outside;
    }
    for (const char* unknown : {"", "SSE2", "avx", "avx2 ", "neon"})
        EXPECT_EQ(CCodePaths::Find(unknown), -1) << unknown;
    EXPECT_EQ(CCodePaths::Find(nullptr), -1);
}

TEST(CodePathsTest, SelectRefusesWhatThisProcessorCannotRunAndChangesNothing)
{
    const tSelectionReset reset;
    const int before = CCodePaths::GetSelected();
    const char* message = nullptr;
    EXPECT_FALSE(CCodePaths::Select("avx1024", &message));
    const std::string unknown = Text(message);
    for (const std::string& name : BuildCodePaths())
    {
        EXPECT_NE(unknown.find(name), std::string::npos) << unknown;
        if (ProcessorRuns(name))
            continue;
        EXPECT_FALSE(CCodePaths::Select(name.c_str(), &message)) << name;
        EXPECT_EQ(Text(message), "This processor lacks that code path") << name;
    }
    EXPECT_EQ(CCodePaths::GetSelected(), before);
    EXPECT_TRUE(CCodePaths::Select(BuildCodePaths().front().c_str(), &message));
    EXPECT_STREQ(message, "");
}

// Each path lays its table out for its own kernel (bricks for AVX-512,
// channel sets for VBMI). Selecting another path leaves the tables compiled
// before working: every pairing of compiled and selected path gives the
// classifier's map.
TEST(CodePathsTest, TablesCompiledOnEveryPathWorkWhateverIsSelectedLater)
{
    const tSelectionReset reset;
    Random rng(5);
    const std::unique_ptr<Classifier> c = TaughtClassifier(rng, 0x07, 6, 6);
    const TestImage img = NoisyImage(rng, *c, 61, 9);
    std::vector<std::string> paths;
    std::vector<CColorTable> tables;
    for (const std::string& name : BuildCodePaths())
    {
        if (!ProcessorRuns(name))
            continue;
        const char* message = nullptr;
        ASSERT_TRUE(CCodePaths::Select(name.c_str(), &message)) << name << ": " << Text(message);
        EXPECT_EQ(Text(CColorTable::GetCodePath()), name);
        tables.emplace_back();
        ASSERT_TRUE(tables.back().Compile(*c, &message)) << name << ": " << Text(message);
        paths.push_back(name);
    }
    for (const std::string& selected : paths)
    {
        ASSERT_TRUE(CCodePaths::Select(selected.c_str()));
        for (std::size_t i = 0; i < tables.size(); ++i)
            ExpectTableMatches(*c, tables[i], img.Desc, 1,
                               "compiled on " + paths[i] + ", " + selected + " selected");
    }
    // Back to the variable's choice.
    ASSERT_TRUE(CCodePaths::Select(nullptr));
    const char* wanted = std::getenv("ZIVIR_COLORTABLE_CODE_PATH");
    EXPECT_EQ(Text(CColorTable::GetCodePath()),
              PathRunFor(wanted != nullptr ? wanted : BuildCodePaths().back()));
}

}  // namespace
