// The nearest-accepted-colour rule, through the single-pixel Classify.
#include <limits>

#include "ClassifierTestSupport.h"

using namespace ZivirTest;

namespace
{

// Setup for one colour ID: its taught pixels and its compact thresholds in selector order.
struct Color
{
    std::vector<std::uint32_t> taught;  // empty: allocated, never taught
    std::vector<float> thresholds;      // compact; empty: never set
};

struct RuleCase
{
    const char* name;
    std::uint8_t components;
    int resolution;
    std::vector<Color> colors;  // IDs 1, 2, ... in order
    std::uint32_t pixel;
    int expected;
};

// In the table below, a NaN threshold lets a pixel 154 away on channel 0 pass.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr std::uint32_t kBase = Pixel(96, 80, 64);
// Wide enough that no case using it is rejected by a threshold.
const std::vector<float> kWide{50, 50, 50};

// A colour accepts a pixel when, on each used channel, the distance from its learned mean is at
// most that channel's threshold. Among accepting colours the Euclidean nearest wins, ties go to
// the lower ID, and 0 means none accepted. Never-set thresholds are zero, so only the exact mean
// passes; a mean of 96.5 then rejects both 96 and 97. Untaught IDs are skipped, even with a
// selector of 0, where every distance is 0.
const RuleCase kRuleCases[] = {
    {"distance equal to the threshold accepted",
     0x07,
     8,
     {{{kBase}, {10, 10, 10}}},
     Pixel(106, 80, 64),
     1},
    {"one beyond the threshold rejected",
     0x07,
     8,
     {{{kBase}, {10, 10, 10}}},
     Pixel(107, 80, 64),
     0},
    {"equal below the mean accepted", 0x07, 8, {{{kBase}, {10, 10, 10}}}, Pixel(86, 80, 54), 1},
    {"last channel beyond rejected", 0x07, 8, {{{kBase}, {10, 10, 10}}}, Pixel(96, 80, 75), 0},
    {"nearer of two accepting wins",
     0x07,
     8,
     {{{kBase}, kWide}, {{Pixel(110, 80, 64)}, kWide}},
     Pixel(104, 80, 64),
     2},
    {"nearer colour that rejects loses",
     0x07,
     8,
     {{{kBase}, {3, 3, 3}}, {{Pixel(110, 80, 64)}, kWide}},
     Pixel(100, 80, 64),
     2},
    {"tie goes to the lower ID",
     0x07,
     8,
     {{{Pixel(110, 80, 64)}, kWide}, {{Pixel(100, 80, 64)}, kWide}},
     Pixel(105, 80, 64),
     1},
    {"Euclidean, not the largest channel distance",
     0x07,
     8,
     {{{Pixel(103, 103, 100)}, kWide}, {{Pixel(104, 100, 100)}, kWide}},
     Pixel(100, 100, 100),
     2},
    {"Euclidean, not the sum of channel distances",
     0x07,
     8,
     {{{Pixel(103, 103, 100)}, kWide}, {{Pixel(105, 100, 100)}, kWide}},
     Pixel(100, 100, 100),
     1},
    {"negative threshold never wins",
     0x07,
     8,
     {{{kBase}, {-1, 10, 10}}, {{Pixel(120, 80, 64)}, kWide}},
     kBase,
     2},
    {"NaN threshold accepts", 0x07, 8, {{{kBase}, {kNaN, 0, 0}}}, Pixel(250, 80, 64), 1},
    {"never-set thresholds accept the exact mean", 0x07, 8, {{{kBase}, {}}}, kBase, 1},
    {"never-set thresholds reject one off", 0x07, 8, {{{kBase}, {}}}, Pixel(96, 81, 64), 0},
    {"never-set thresholds, mean 96.5, pixel 96",
     0x07,
     8,
     {{{kBase, Pixel(97, 80, 64)}, {}}},
     kBase,
     0},
    {"never-set thresholds, mean 96.5, pixel 97",
     0x07,
     8,
     {{{kBase, Pixel(97, 80, 64)}, {}}},
     Pixel(97, 80, 64),
     0},
    {"threshold 0.5 around mean 96.5",
     0x07,
     8,
     {{{kBase, Pixel(97, 80, 64)}, {0.5f, 0, 0}}},
     Pixel(97, 80, 64),
     1},
    {"allocated but untaught ID is passed over", 0x07, 8, {{{}, kWide}}, Pixel(0, 0, 0), 0},
    {"highest used ID is looked at", 0x07, 8, {{{}, {}}, {{}, {}}, {{kBase}, {}}}, kBase, 3},
    {"selector 0: the lowest taught ID takes every pixel",
     0x00,
     5,
     {{{}, {}}, {{Pixel(1, 2, 3)}, {}}, {{Pixel(9, 9, 9)}, {}}},
     0xFFFFFFFFu,
     2},
    {"unused channel 1 between used channels never rejects",
     0x0D,
     8,
     {{{Pixel(64, 48, 32, 16)}, {5, 0, 0}}},
     Pixel(69, 200, 32, 16),
     1},
    {"compact thresholds: third float is channel 3",
     0x0D,
     8,
     {{{Pixel(64, 48, 32, 16)}, {0, 0, 5}}},
     Pixel(64, 48, 32, 21),
     1},
    {"compact thresholds: second float is channel 2",
     0x0D,
     8,
     {{{Pixel(64, 48, 32, 16)}, {0, 0, 5}}},
     Pixel(64, 48, 37, 16),
     0},
    {"top byte ignored with three channels",
     0x07,
     8,
     {{{Pixel(96, 80, 64, 7)}, {}}},
     Pixel(96, 80, 64, 200),
     1},
    {"fourth channel takes part when used, within",
     0x0F,
     8,
     {{{Pixel(96, 80, 64, 7)}, {0, 0, 0, 3}}},
     Pixel(96, 80, 64, 10),
     1},
    {"fourth channel takes part when used, beyond",
     0x0F,
     8,
     {{{Pixel(96, 80, 64, 7)}, {0, 0, 0, 3}}},
     Pixel(96, 80, 64, 11),
     0},
    {"resolution 4: dropped low bits of the pixel",
     0x07,
     4,
     {{{Pixel(0x60, 0x50, 0x40)}, {}}},
     Pixel(0x6F, 0x5F, 0x4F),
     1},
    {"resolution 4: dropped low bits of the taught pixel",
     0x07,
     4,
     {{{Pixel(0x6F, 0x5F, 0x4F)}, {}}},
     Pixel(0x60, 0x50, 0x40),
     1},
    {"resolution 4: kept bits differ",
     0x07,
     4,
     {{{Pixel(0x60, 0x50, 0x40)}, {}}},
     Pixel(0x70, 0x50, 0x40),
     0},
};

// Each case builds a fresh classifier and adds colours in order, so IDs run 1, 2, ...; thresholds
// are set only when given. For pixel (100, 100, 100), means (103, 103, 100) and (104, 100, 100)
// are 18 and 16 apart squared. ID 2 wins there, although its largest channel gap is 4 against 3.
// Against (105, 100, 100), at 25, ID 1 wins, though its gap sum of 6 exceeds 5.
TEST(ClassifierPixelRule, AcceptanceAndNearestColour)
{
    for (const RuleCase& k : kRuleCases)
    {
        SCOPED_TRACE(k.name);
        Classifier c;
        CreateClassifier(c, k.components, k.resolution);
        for (const Color& color : k.colors)
        {
            const int id = AddColor(c, color.taught);
            if (!color.thresholds.empty())
            {
                ASSERT_TRUE(SetThresholds(c, id, color.thresholds)) << Message(c);
            }
        }
        EXPECT_EQ(c.Classify(k.pixel), k.expected);
        // Even a pixel that no colour accepts leaves no message.
        EXPECT_EQ(Message(c), "");
    }
}

// Classify uses the learned statistics at once, whatever the state: during teaching and after
// Destroy alike.
TEST(ClassifierPixelRule, IgnoresStatusAndUsesStatisticsAsTheyStand)
{
    Classifier c;
    CreateClassifier(c);
    const int a = AddColor(c, {Pixel(10, 10, 10)});
    const int b = AddColor(c, {});
    ASSERT_TRUE(SetThresholds(c, a, kWide));
    ASSERT_TRUE(SetThresholds(c, b, kWide));
    // b is allocated but untaught, so only a can accept; it is 20 per channel away, within 50.
    EXPECT_EQ(c.Classify(Pixel(30, 30, 30)), a);

    ASSERT_TRUE(c.StartTeach());
    ASSERT_TRUE(c.TeachPixel(Pixel(30, 30, 30), b));
    // b's single taught pixel makes its mean exactly (30, 30, 30), nearer than a.
    EXPECT_EQ(c.Classify(Pixel(30, 30, 30)), b);  // while teaching

    c.Destroy();
    // (12, 12, 12) is 2 per channel from a but 18 from b, so a wins.
    EXPECT_EQ(c.Classify(Pixel(12, 12, 12)), a);  // after Destroy
    EXPECT_EQ(Message(c), "");
}

}  // namespace
