// RUN thresholds and the read-out of the last run's statistics.
#include <climits>

#include "ClassifierTestSupport.h"

using namespace ZivirTest;

namespace
{

// One failing Set/Get call: the ID, whether the value pointer is null, and the expected message.
struct ThresholdCheckCase
{
    int id;
    bool nullValues;
    const char* message;
};

// Rows with several faults fix the order of checks: the range 0..255 first, then whether the ID is
// in use, then the null pointer.
const ThresholdCheckCase kThresholdChecks[] = {
    {-1, true, "Color ID out of range of 0..255"},
    {256, false, "Color ID out of range of 0..255"},
    {INT_MIN, false, "Color ID out of range of 0..255"},
    {2, true, "Unused color ID"},
    {1, true, "NULL pointer for RUN thresholds"},
};

// Each bad call is tried with both SetRunThreshold and GetRunThreshold. Neither may touch the
// caller's values or the classifier.
TEST(ClassifierRunThresholds, ChecksInOrderAndFailuresChangeNothing)
{
    Classifier c;
    CreateClassifier(c);
    const int id = AddColor(c, {Pixel(1, 2, 3)});
    ASSERT_TRUE(SetThresholds(c, id, {1, 2, 3}));
    // The count is four, although selector 0x07 uses only three channels.
    EXPECT_EQ(c.GetRunThresholdCount(), 4);
    for (const ThresholdCheckCase& k : kThresholdChecks)
    {
        SCOPED_TRACE(testing::Message() << "id " << k.id << " null " << k.nullValues);
        const std::string before = Snapshot(c);
        Floats4 values{9, 9, 9, 9};
        float* p = k.nullValues ? nullptr : values.data();
        EXPECT_FALSE(c.SetRunThreshold(k.id, p));
        EXPECT_EQ(Message(c), k.message);
        EXPECT_FALSE(c.GetRunThreshold(k.id, p));
        EXPECT_EQ(Message(c), k.message);
        EXPECT_EQ(values, (Floats4{9, 9, 9, 9}));
        EXPECT_EQ(Snapshot(c), before);
    }
    // ID 0 always counts as in use; its thresholds never classify.
    ASSERT_TRUE(SetThresholds(c, 0, {255, 255, 255}));
    // With selector 0x07, channel 3 is unused and reads back as 0.
    EXPECT_EQ(RunThresholds(c, 0), (Floats4{255, 255, 255, 0}));
    EXPECT_EQ(c.Classify(Pixel(100, 100, 100)), 0);
}

// Compact input holds one float per used channel, in selector order. Stored is by channel
// position, with 0 where a channel is unused.
struct CompactCase
{
    std::uint8_t components;
    std::vector<float> compact;  // exactly one float per channel in use
    Floats4 stored;
};

// For example, 0x0D uses channels 0, 2 and 3, so {1, 2, 3} is stored as {1, 0, 2, 3}. Values are
// kept as given, whether negative or huge.
const CompactCase kCompactCases[] = {
    {0x05, {7, 9}, {7, 0, 9, 0}},    {0x0F, {1, 2, 3, 4}, {1, 2, 3, 4}},
    {0x0D, {1, 2, 3}, {1, 0, 2, 3}}, {0x08, {5}, {0, 0, 0, 5}},
    {0x00, {}, {0, 0, 0, 0}},        {0x07, {-3.5f, 1e30f, 0.25f}, {-3.5f, 1e30f, 0.25f, 0}},
};

TEST(ClassifierRunThresholds, CompactInputPositionalOutput)
{
    for (const CompactCase& k : kCompactCases)
    {
        SCOPED_TRACE(testing::Message() << "components " << int{k.components});
        Classifier c;
        CreateClassifier(c, k.components, 8);
        const int id = AddColor(c, {});
        // A second call replaces the first.
        ASSERT_TRUE(SetThresholds(c, id, std::vector<float>(k.compact.size(), 100.0f)));
        ASSERT_TRUE(SetThresholds(c, id, k.compact));
        EXPECT_EQ(RunThresholds(c, id), k.stored);
    }
}

// The mean is (50, 0, 50), with threshold 2 on channel 0 and 9 on channel 2. Gaps of 2 and 9 pass;
// 3 on channel 0 or 10 on channel 2 fails.
TEST(ClassifierRunThresholds, ChannelsZeroAndTwoClassifyByTheirOwnThresholds)
{
    Classifier c;
    CreateClassifier(c, 0x05, 8);
    const int id = AddColor(c, {Pixel(50, 0, 50)});
    ASSERT_TRUE(SetThresholds(c, id, {2, 9}));
    EXPECT_EQ(c.Classify(Pixel(52, 0, 59)), id);
    EXPECT_EQ(c.Classify(Pixel(53, 0, 50)), 0);
    EXPECT_EQ(c.Classify(Pixel(50, 0, 60)), 0);
}

// Before any Classify the run is empty, so both getters fail and write -1 to all four slots. A
// null pointer is reported ahead of the empty run.
TEST(ClassifierRunStatistics, EmptyAfterCreate)
{
    Classifier c;
    CreateClassifier(c);
    EXPECT_EQ(RunCount(c), 0u);
    Floats4 out{5, 5, 5, 5};
    EXPECT_FALSE(c.GetRunColorMean(out.data()));
    EXPECT_EQ(Message(c), "No pixels in this run");
    EXPECT_EQ(out, (Floats4{-1, -1, -1, -1}));
    out = Floats4{5, 5, 5, 5};
    EXPECT_FALSE(c.GetRunColorVariance(out.data()));
    EXPECT_EQ(Message(c), "No pixels in this run");
    EXPECT_EQ(out, (Floats4{-1, -1, -1, -1}));
    EXPECT_FALSE(c.GetRunColorMean(nullptr));
    EXPECT_EQ(Message(c), "NULL component pointer");
    EXPECT_FALSE(c.GetRunColorVariance(nullptr));
    EXPECT_EQ(Message(c), "NULL component pointer");
}

struct RunPixelCase
{
    std::uint8_t components;
    int resolution;
    std::uint32_t pixel;
    Floats4 mean;
};

// 0x12345678 with selector 0x05 at resolution 4 turns 0x78 into 0x70 and 0x34 into 0x30.
// 0x80FF7F01 at resolution 1 turns channel 1's 0x7F into 0 and channel 3's 0x80 into 128.
const RunPixelCase kRunPixelCases[] = {
    {0x05, 4, 0x12345678u, {0x70, -1, 0x30, -1}},
    {0x0F, 8, 0x12345678u, {0x78, 0x56, 0x34, 0x12}},
    {0x0A, 1, 0x80FF7F01u, {-1, 0, -1, 128}},
};

// A single Classify makes a one-pixel run, replacing any earlier one. The mean is therefore the
// masked pixel, and the variance is 0 on used channels and -1 on the rest.
TEST(ClassifierRunStatistics, ClassifiedPixelIsTheRun)
{
    for (const RunPixelCase& k : kRunPixelCases)
    {
        SCOPED_TRACE(testing::Message() << "components " << int{k.components});
        Classifier c;
        CreateClassifier(c, k.components, k.resolution);
        c.Classify(0xFFFFFFFFu);
        c.Classify(k.pixel);  // replaces the run before
        EXPECT_EQ(RunCount(c), 1u);
        Floats4 mean{}, var{};
        EXPECT_TRUE(c.GetRunColorMean(mean.data()));
        EXPECT_EQ(mean, k.mean);
        EXPECT_TRUE(c.GetRunColorVariance(var.data()));
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_EQ(var[ch], k.mean[ch] < 0 ? -1.0f : 0.0f) << "channel " << ch;
        EXPECT_EQ(Message(c), "");
    }
}

}  // namespace
