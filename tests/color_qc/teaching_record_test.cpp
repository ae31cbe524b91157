// The teaching record: the default policy from the histograms it keeps gives
// the boxes the policy gives from the taught pixels themselves, and a
// classifier taught through it is one call away from classifying.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ZivirEvavaveredIvedor/TeachingRecord.h"

namespace
{

using Classifier = CZivirEvavaveredIvedor;

// Packs three 8-bit channels into one 32-bit pixel, with channel 0 in the low byte and alpha 0xFF
// on top. For example, Pixel(250, 40, 30) is 0xFF1E28FA. A channel above 255 would spill into the
// next byte.
constexpr std::uint32_t Pixel(std::uint32_t c0, std::uint32_t c1, std::uint32_t c2)
{
    return c0 | (c1 << 8) | (c2 << 16) | 0xFF000000u;
}

// A 16 x 8 picture in three bands: a shaded red (rows 0-2), a green with
// noise (rows 3-5) and grey (rows 6-7); the mask leaves out every third
// pixel.
struct tPicture
{
    // Row-major, 16 pixels per row, 128 in all after MakePicture.
    std::vector<std::uint32_t> Pixels;
    // One byte per pixel in the same order as Pixels; a nonzero byte selects the pixel.
    std::vector<unsigned char> Mask;
    // Describes rows [row, row + rows) as an image 16 pixels wide with a 64-byte stride (16
    // four-byte pixels). When masked, it also carries the matching part of Mask with a stride of
    // 16. The view borrows the vectors, so the picture must outlive it.
    tColorInterfaceImage Image(int row, int rows, bool masked) const
    {
        return {reinterpret_cast<const unsigned char*>(Pixels.data() + 16 * row),
                16,
                rows,
                64,
                static_cast<IMG_ATTR>(1),
                masked ? Mask.data() + 16 * row : nullptr,
                16};
    }
    // The pixels of rows [row, row + rows) the mask (when used) selects.
    std::vector<std::uint32_t> Selected(int row, int rows, bool masked) const
    {
        std::vector<std::uint32_t> out;
        // Row r starts at index 16 * r, so rows 3 to 5 are indices 48 to 95.
        for (int i = 16 * row; i < 16 * (row + rows); ++i)
        {
            // Mirrors what a masked Teach is expected to see, so the lists built from it can stand
            // in for the taught pixels.
            if (!masked || Mask[static_cast<std::size_t>(i)] != 0)
                out.push_back(Pixels[static_cast<std::size_t>(i)]);
        }
        return out;
    }
};

tPicture MakePicture()
{
    tPicture p;
    for (std::uint32_t y = 0; y < 8; ++y)
    {
        for (std::uint32_t x = 0; x < 16; ++x)
        {
            // Noise runs from 0 to 10. Red's channel 0 climbs from 120 to 240 across a row, and
            // green's channel 1 spans 150 to 180.
            const std::uint32_t noise = (x * 7 + y * 13) % 11;
            p.Pixels.push_back(y < 3   ? Pixel(120 + 8 * x, 20 + x, 20 + noise)
                               : y < 6 ? Pixel(30 + noise, 150 + 3 * noise, 40 + x)
                                       : Pixel(128 + noise, 128, 128 - noise));
            // Drops each pixel whose x + y is a multiple of 3, so rows 0, 1 and 2 keep 10, 11 and
            // 11 pixels.
            p.Mask.push_back((x + y) % 3 != 0 ? 1 : 0);
        }
    }
    return p;
}

// An RGB classifier with three classes.
void Create(Classifier& c)
{
    // ASSERT_TRUE returns only from this helper, so after a failure here the calling test carries
    // on with a half-made classifier.
    ASSERT_TRUE(c.Create(static_cast<IMG_ATTR>(1), 0x07, 8, 0));
    // The tests teach IDs 1 to 3, so they count on these three calls yielding those IDs.
    for (int i = 0; i < 3; ++i)
    {
        int id = 0;
        ASSERT_TRUE(c.GetNewColorID(id));
    }
}

// For each class, its first row and its row count: red rows 0-2, green 3-5, grey 6-7.
const int kBands[3][2] = {{0, 3}, {3, 3}, {6, 2}};

TEST(TeachingRecordTest, PolicyFromTheRecordEqualsThePolicyFromThePixels)
{
    const tPicture picture = MakePicture();
    // Each pass builds a fresh record and fresh classifiers, once on whole bands and once through
    // the mask.
    for (const bool masked : {false, true})
    {
        SCOPED_TRACE(masked ? "masked" : "whole");
        // Taught through the record: the red band in two calls and one
        // pixel, the others in one call each.
        Classifier recorded;
        Create(recorded);
        Zivir::CTeachingRecord record;
        ASSERT_TRUE(recorded.StartTeach());
        for (int i = 0; i < 3; ++i)
        {
            const int rows = kBands[i][1];
            // Only the red band is split: first = 1 teaches row 0, then rows 1 and 2 go in a
            // second call. The other bands have first == rows and get no second call.
            const int first = i == 0 ? 1 : rows;
            const tColorInterfaceImage head = picture.Image(kBands[i][0], first, masked);
            ASSERT_TRUE(record.Teach(recorded, &head, i + 1));
            if (first < rows)
            {
                const tColorInterfaceImage rest =
                    picture.Image(kBands[i][0] + first, rows - first, masked);
                ASSERT_TRUE(record.Teach(recorded, &rest, i + 1));
            }
        }
        // The extra pixel goes to class 1 and is mirrored into the given classifier and into
        // pixels[0] below.
        ASSERT_TRUE(record.TeachPixel(recorded, Pixel(250, 40, 30), 1));
        ASSERT_TRUE(recorded.EndTeach());
        // The count is three, not four, because the extra pixel joins class 1.
        ASSERT_EQ(record.ClassCount(), 3u);

        // The same pixels handed to the policy.
        std::vector<std::vector<std::uint32_t>> pixels;
        // The reference classifier is taught each whole band in one call, and the pixel lists the
        // policy needs are collected alongside.
        Classifier given;
        Create(given);
        ASSERT_TRUE(given.StartTeach());
        for (int i = 0; i < 3; ++i)
        {
            const tColorInterfaceImage band = picture.Image(kBands[i][0], kBands[i][1], masked);
            ASSERT_TRUE(given.Teach(&band, i + 1));
            pixels.push_back(picture.Selected(kBands[i][0], kBands[i][1], masked));
        }
        ASSERT_TRUE(given.TeachPixel(Pixel(250, 40, 30), 1));
        pixels[0].push_back(Pixel(250, 40, 30));
        ASSERT_TRUE(given.EndTeach());
        // Class 1 counts 48 + 1 = 49 pixels when whole and 10 + 11 + 11 + 1 = 33 when masked.
        EXPECT_EQ(record.PixelCount(1), pixels[0].size());

        // Built only after the last push_back to pixels[0], since a reallocation would leave a
        // view pointing at freed storage.
        std::vector<Zivir::tClassPixels> views;
        for (int i = 0; i < 3; ++i)
            views.push_back({i + 1, pixels[static_cast<std::size_t>(i)].data(),
                             pixels[static_cast<std::size_t>(i)].size()});
        Zivir::tPolicyClass expected[3];
        // The pixel-list overload, with no counter-examples and default options, gives the
        // reference boxes and spreads.
        ASSERT_TRUE(Zivir::SetThresholdsByPolicy(given, views.data(), 3, nullptr, 0, {}, expected));
        Zivir::tPolicyClass results[3];
        const char* message = nullptr;
        // The record overload takes only the classifier and the record; message is streamed only
        // if the assertion fails.
        ASSERT_TRUE(
            Zivir::SetThresholdsByPolicy(recorded, record, nullptr, 0, {}, results, &message))
            << message;
        // On success the message is an empty string, not null.
        EXPECT_STREQ(message, "");
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ(results[i].ID, i + 1);
            // Through the record, the own-accepted share comes back as NaN.
            EXPECT_TRUE(std::isnan(results[i].OwnAccepted));
            float a[4] = {};
            float b[4] = {};
            // Thresholds are read as four floats, and only the three colour channels are compared.
            ASSERT_TRUE(recorded.GetRunThreshold(i + 1, a));
            ASSERT_TRUE(given.GetRunThreshold(i + 1, b));
            for (int ch = 0; ch < 3; ++ch)
            {
                EXPECT_EQ(a[ch], b[ch]) << "class " << i + 1 << " channel " << ch;
                EXPECT_EQ(results[i].Spread[ch], expected[i].Spread[ch]);
                EXPECT_GT(a[ch], 0.0f);
            }
        }
        // Every taught pixel now has its class (none had before the call).
        for (int i = 0; i < 3; ++i)
        {
            // Classify returns the ID of the class each pixel falls in.
            for (const std::uint32_t p : pixels[static_cast<std::size_t>(i)])
                EXPECT_EQ(recorded.Classify(p), i + 1);
        }
    }
}

TEST(TeachingRecordTest, HistogramsRestoreTheRecordAndForgetDropsAClass)
{
    const tPicture picture = MakePicture();
    Zivir::CTeachingRecord record;
    const tColorInterfaceImage band = picture.Image(0, 3, true);
    // Record keeps histograms without any classifier; class 7 gets the 32 masked pixels of rows 0
    // to 2.
    ASSERT_TRUE(record.Record(&band, 7));
    Zivir::CTeachingRecord restored;
    std::uint64_t counts[256];
    // Each class has four channels, each a 256-bin histogram; copying them into an empty record
    // rebuilds it.
    for (int c = 0; c < 4; ++c)
    {
        ASSERT_TRUE(record.GetHistogram(7, c, counts));
        ASSERT_TRUE(restored.AddHistogram(7, c, counts));
    }
    std::uint64_t again[256];
    for (int c = 0; c < 4; ++c)
    {
        ASSERT_TRUE(record.GetHistogram(7, c, counts));
        ASSERT_TRUE(restored.GetHistogram(7, c, again));
        EXPECT_EQ(std::memcmp(counts, again, sizeof counts), 0);
    }
    // The restored record got only histograms, so its count of 32 comes from them alone.
    EXPECT_EQ(restored.PixelCount(7), picture.Selected(0, 3, true).size());
    // The copy is taken before Forget, so it keeps class 7 while restored drops it.
    const Zivir::CTeachingRecord copy = restored;
    restored.Forget(7);
    EXPECT_EQ(restored.ClassCount(), 0u);
    // A forgotten class has no histograms left to read.
    EXPECT_FALSE(restored.GetHistogram(7, 0, counts));
    EXPECT_EQ(copy.PixelCount(7), record.PixelCount(7));
}

TEST(TeachingRecordTest, RefusalsRecordNothing)
{
    const tPicture picture = MakePicture();
    const tColorInterfaceImage good = picture.Image(0, 3, false);
    tColorInterfaceImage narrow = good;
    // 60 bytes is below the 64 that 16 four-byte pixels need.
    narrow.Stride = 60;
    tColorInterfaceImage empty = good;
    empty.Height = 0;
    tColorInterfaceImage noPixels = good;
    noPixels.pPixels = nullptr;
    struct Case
    {
        const char* what;
        const tColorInterfaceImage* image;
        int id;
        const char* message;
    };
    // Each refusal yields a fixed message, and IDs 0 and 256 are both refused.
    const Case cases[] = {
        {"ID 0", &good, 0, "Bad class ID for the teaching record"},
        {"ID 256", &good, 256, "Bad class ID for the teaching record"},
        {"no image", nullptr, 1, "No color pixels"},
        {"no pixels", &noPixels, 1, "No color pixels"},
        {"no rows", &empty, 1, "Bad image size"},
        {"stride below the width", &narrow, 1, "Bad stride"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        Zivir::CTeachingRecord record;
        const char* message = nullptr;
        EXPECT_FALSE(record.Record(k.image, k.id, &message));
        EXPECT_STREQ(message, k.message);
        // A refused call leaves the record without any class.
        EXPECT_EQ(record.ClassCount(), 0u);
    }

    // What the classifier refuses is not recorded: here, teaching outside a
    // teaching period.
    Classifier c;
    Create(c);
    Zivir::CTeachingRecord record;
    const char* message = nullptr;
    // Teach outside StartTeach/EndTeach is refused by the classifier, and the record adds nothing.
    EXPECT_FALSE(record.Teach(c, &good, 1, &message));
    EXPECT_STRNE(message, "");
    EXPECT_FALSE(record.TeachPixel(c, Pixel(1, 2, 3), 1, &message));
    EXPECT_EQ(record.ClassCount(), 0u);

    // The policy: a recorded class the classifier never learned, and
    // counter-examples it has no pixels for; nothing is set.
    ASSERT_TRUE(c.StartTeach());
    ASSERT_TRUE(record.Teach(c, &good, 1));
    ASSERT_TRUE(c.EndTeach());
    // Four pixels go to class 2 in the record only; the classifier was never taught class 2.
    ASSERT_TRUE(record.RecordPixels(picture.Pixels.data(), 4, 2));
    EXPECT_FALSE(Zivir::SetThresholdsByPolicy(c, record, nullptr, 0, {}, nullptr, &message));
    EXPECT_STREQ(message, "Class has no taught pixels");
    float box[4] = {};
    // The failed call left class 1's box at the zero it had after EndTeach.
    ASSERT_TRUE(c.GetRunThreshold(1, box));
    EXPECT_EQ(box[0], 0.0f);
    // Leaves class 1 as the only recorded class; with OthersAreCounterExamples set, the call below
    // is still refused.
    record.Forget(2);
    Zivir::tPolicyOptions others;
    others.OthersAreCounterExamples = true;
    EXPECT_FALSE(Zivir::SetThresholdsByPolicy(c, record, nullptr, 0, others, nullptr, &message));
    EXPECT_STREQ(message, "Teaching record keeps no pixels for counter-examples");
    // With default options and no counter-example pixels, class 1's box is set.
    EXPECT_TRUE(Zivir::SetThresholdsByPolicy(c, record));
    ASSERT_TRUE(c.GetRunThreshold(1, box));
    EXPECT_GT(box[0], 0.0f);
}

}  // namespace
