// Learned colour models: the neighbour rule against a direct evaluation of
// its definition over the taught pixels, duplicates included (ties, vote
// threshold, gate, counter-examples, pixel counts), the compiled table
// against the model on every colour at 6 bits and on a large sample at 8,
// the compile's budget, teaching, and the model file (round trip, the
// older version without counts, damaged files).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "ZivirEvavaveredIvedor/ColorModel.h"
#include "support/RandomRuleState.h"

namespace
{

using Zivir::CColorModel;
using Zivir::enColorSpace;
using ZivirTest::Random;
// An infinite gate lets every distance pass: in Reference the check `d > gate² × 65025` is never
// true, and SetNeighbours accepts infinity as "no gate".
constexpr double kNoGate = std::numeric_limits<double>::infinity();
// The image attribute for plain RGB. A compiled table must report it, and the test frames are
// described with it.
constexpr IMG_ATTR kRgb = Zivir::ColorSpaceAttr(enColorSpace::eRgb);

// Turns a null message into "(null)", so streaming it or comparing it with EXPECT_EQ never reads
// through a null pointer.
std::string Text(const char* message) { return message != nullptr ? message : "(null)"; }

// Packs red into the low byte, green into bits 8..15 and blue into bits 16..23, with alpha zero.
// For example, Rgb(3, 4, 0) is 0x000403. Nothing masks the arguments, so each must already be
// 0..255.
std::uint32_t Rgb(int r, int g, int b)
{
    return static_cast<std::uint32_t>(r) | static_cast<std::uint32_t>(g) << 8 |
           static_cast<std::uint32_t>(b) << 16;
}

// One taught pixel and its class. A vector of these keeps duplicates, so a colour taught three
// times appears three times and casts three votes.
struct Taught
{
    std::uint32_t Color;
    int Class;
};

// The definition, written out over the taught pixels themselves (a colour
// taught twice is there twice): every pixel sorted by (squared distance in
// the space's units, class), the first min(k, n) vote.
int Reference(const CColorModel& model, const std::vector<Taught>& pixels, std::uint32_t rgba)
{
    // Alpha is dropped before conversion, as it is for every taught pixel, so both sides are
    // compared as converted bytes in the model's space with its hue shift.
    const std::uint32_t q =
        Zivir::ConvertPixel(rgba & 0xFFFFFF, model.GetSpace(), model.GetHueShift());
    // Squared distances times 255^2, in integers: L* is channel 0 x 100 / 255.
    const bool lab = model.GetSpace() == enColorSpace::eLab;
    // One (scaled squared distance, class) pair per taught pixel. Sorting the pairs orders them by
    // distance first and by class second, which is how equal distances favour the lower class.
    std::vector<std::pair<std::uint64_t, int>> all;
    for (const Taught& p : pixels)
    {
        const std::uint32_t t =
            Zivir::ConvertPixel(p.Color & 0xFFFFFF, model.GetSpace(), model.GetHueShift());
        // Sums three channel terms, each equal to (byte difference × unit / 255)² × 255². An L*
        // difference of 51 bytes gives 5100², which is 20 L* units squared times 65025.
        std::uint64_t d = 0;
        for (int c = 0; c < 3; ++c)
        {
            const std::int64_t diff =
                static_cast<std::int64_t>((q >> (8 * c)) & 0xFF) - ((t >> (8 * c)) & 0xFF);
            const std::int64_t unit = c == 0 && lab ? 100 : 255;
            // The largest possible sum, 3 × 255² × 255², is about 1.3e10. It fits in 64 bits, so
            // the integer distances stay exact and ties compare exactly.
            d += static_cast<std::uint64_t>(diff * diff * unit * unit);
        }
        all.push_back({d, p.Class});
    }
    // An empty model answers 0, the same answer as a counter-example or a refused vote.
    if (all.empty())
        return 0;
    // Puts the nearest pixel first. At equal distance the lower class comes first, so when a tie
    // straddles the k-th place the lower class is the one counted.
    std::sort(all.begin(), all.end());
    // Clamps k to the number of taught pixels, not distinct colours, so with fewer pixels than k
    // every pixel votes.
    const std::size_t k =
        std::min<std::size_t>(static_cast<std::size_t>(model.GetNeighbours()), all.size());
    // Only the nearest pixel is gated. The gate is squared and scaled by 65025 to match d. For the
    // pixel (3, 4, 0) queried at black, d = 25 × 65025; a gate of 5.1 allows 26.01 × 65025, while
    // 4.9 allows only 24.01 × 65025 and refuses.
    if (static_cast<double>(all[0].first) > model.GetGate() * model.GetGate() * 65025.0)
        return 0;
    // Counts votes per class over the first k pixels, so repeated colours add votes one per pixel.
    std::map<int, int> votes;
    for (std::size_t i = 0; i < k; ++i)
        ++votes[all[i].second];
    // Starts at class 0 with no votes. The strict `>` below keeps the first class that reaches the
    // top count.
    int winner = 0;
    int most = 0;
    for (const auto& [cls, n] : votes)  // ascending classes: a tie keeps the lower
        if (n > most)
        {
            winner = cls;
            most = n;
        }
    // The leader must also reach the vote threshold, otherwise the answer is 0. A leading class 0
    // also yields 0.
    return most >= model.GetVotes() ? winner : 0;
}

// Teaches one pixel per call, so a colour listed twice is counted across two calls. EXPECT rather
// than ASSERT lets a refused call be reported while the model is still returned.
CColorModel MakeModel(enColorSpace space, int k, int votes, double gate,
                      const std::vector<Taught>& taught)
{
    CColorModel model(space);
    const char* message = nullptr;
    EXPECT_TRUE(model.SetNeighbours(k, votes, gate, &message)) << Text(message);
    for (const Taught& t : taught)
        EXPECT_TRUE(model.TeachPixels(&t.Color, 1, t.Class, &message)) << Text(message);
    return model;
}

// A model and the pixels it was taught, duplicates included.
struct TaughtModel
{
    CColorModel Model;
    std::vector<Taught> Pixels;
};

// Noisy clusters, one per class, plus counter-examples: a cluster of their
// own and some colours anywhere. Some pixels are taught again and again
// (a few up to `repeats` times), so colours hold very different counts.
TaughtModel RandomModel(Random& rng, enColorSpace space, int classes, int perClass, int k,
                        int votes, double gate, int hueShift = 0, int repeats = 1)
{
    // The hue shift is fixed at construction; the neighbour parameters are set afterwards.
    TaughtModel taught{CColorModel(space, hueShift), {}};
    EXPECT_TRUE(taught.Model.SetNeighbours(k, votes, gate));
    // Runs from 0 through `classes`, so class 0 gets its own cluster of counter-examples besides
    // the taught classes.
    for (int cls = 0; cls <= classes; ++cls)
    {
        const int center[3] = {rng.Below(256), rng.Below(256), rng.Below(256)};
        // Each cluster gets its own spread, so some clusters overlap their neighbours and others
        // stay tight.
        const double sigma = rng.Uniform(3.0, 25.0);
        std::vector<std::uint32_t> pixels;
        for (int n = 0; n < perClass; ++n)
        {
            std::uint32_t p = 0;
            for (int c = 0; c < 3; ++c)
            {
                // Offsets each channel from the centre by the sum of two uniform draws minus one,
                // scaled by twice sigma. This makes the noise symmetric and peaked around the
                // centre.
                const double v = center[c] + sigma * (rng.Uniform() + rng.Uniform() - 1.0) * 2.0;
                // std::lround returns long, so the clamp bounds are long too; the clamp keeps
                // every channel within 0..255.
                p |= static_cast<std::uint32_t>(std::clamp(std::lround(v), 0l, 255l)) << (8 * c);
            }
            // Every tenth pixel is taught rng.Between(1, repeats) times in a row. This spreads
            // pixel counts unevenly across colours.
            const int times = n % 10 == 0 ? rng.Between(1, repeats) : 1;
            pixels.insert(pixels.end(), static_cast<std::size_t>(times), p);
        }
        // Only class 0 also gets perClass / 10 colours from anywhere in the cube. Masking drops
        // the random alpha byte.
        for (int n = 0; cls == 0 && n < perClass / 10; ++n)
            pixels.push_back(static_cast<std::uint32_t>(rng.Next()) & 0xFFFFFF);
        // Taught in two calls: counts of one colour add up across calls.
        const std::size_t half = pixels.size() / 2;
        EXPECT_TRUE(taught.Model.TeachPixels(pixels.data(), half, cls));
        EXPECT_TRUE(taught.Model.TeachPixels(pixels.data() + half, pixels.size() - half, cls));
        // Records every pixel, duplicates included, so Reference weighs each colour by its count
        // just as the model should.
        for (std::uint32_t p : pixels)
            taught.Pixels.push_back({p, cls});
    }
    return taught;
}

TEST(ColorModelTest, RuleMatchesItsDefinition)
{
    // One hand-checked scenario: parameters, the taught pixels in order, one query, and the class
    // both the model and Reference must give.
    struct Case
    {
        const char* What;
        int K, Votes;
        double Gate;
        std::vector<Taught> Colors;
        std::uint32_t Query;
        int Expected;
    };
    // One pixel of class 1, then five of class 2 at one colour.
    const std::vector<Taught> split = {{Rgb(3, 0, 0), 1}, {Rgb(4, 0, 0), 2}, {Rgb(4, 0, 0), 2},
                                       {Rgb(4, 0, 0), 2}, {Rgb(4, 0, 0), 2}, {Rgb(4, 0, 0), 2}};
    // A worked tie: for "tie at the k-th", the sorted pairs are (25, 3), (49, 1), (49, 3). With k
    // = 2, classes 3 and 1 each get one vote, class 1 wins the tie, and one vote misses the
    // threshold of 2, giving 0. In the swapped case, class 1 holds both of the first two places
    // and reaches 2 votes.
    const Case cases[] = {
        {"nearest wins", 1, 1, kNoGate, {{Rgb(10, 0, 0), 2}, {Rgb(0, 20, 0), 1}}, Rgb(0, 0, 0), 2},
        {"equal distances: lower class",
         1,
         1,
         kNoGate,
         {{Rgb(10, 0, 0), 2}, {Rgb(0, 10, 0), 1}},
         Rgb(0, 0, 0),
         1},
        {"tied votes: lower class",
         2,
         1,
         kNoGate,
         {{Rgb(9, 0, 0), 2}, {Rgb(0, 10, 0), 1}},
         Rgb(0, 0, 0),
         1},
        {"tie at the k-th: lower class taken",
         2,
         2,
         kNoGate,
         {{Rgb(5, 0, 0), 3}, {Rgb(0, 0, 7), 3}, {Rgb(0, 7, 0), 1}},
         Rgb(0, 0, 0),
         0},
        {"tie at the k-th, other order",
         2,
         2,
         kNoGate,
         {{Rgb(5, 0, 0), 1}, {Rgb(0, 0, 7), 1}, {Rgb(0, 7, 0), 3}},
         Rgb(0, 0, 0),
         1},
        {"counter-example nearest",
         1,
         1,
         kNoGate,
         {{Rgb(3, 0, 0), 0}, {Rgb(0, 5, 0), 1}},
         Rgb(0, 0, 0),
         0},
        {"counter-example ties a class",
         2,
         1,
         kNoGate,
         {{Rgb(3, 0, 0), 0}, {Rgb(0, 5, 0), 1}},
         Rgb(0, 0, 0),
         0},
        {"counter-examples outvoted",
         3,
         1,
         kNoGate,
         {{Rgb(3, 0, 0), 0}, {Rgb(0, 5, 0), 4}, {Rgb(0, 0, 6), 4}},
         Rgb(0, 0, 0),
         4},
        {"3 of 5 meets 3 votes",
         5,
         3,
         kNoGate,
         {{Rgb(1, 0, 0), 1},
          {Rgb(0, 1, 0), 2},
          {Rgb(2, 0, 0), 1},
          {Rgb(0, 2, 0), 2},
          {Rgb(3, 0, 0), 1},
          {Rgb(90, 0, 0), 2}},
         Rgb(0, 0, 0),
         1},
        {"3 of 5 misses 4 votes",
         5,
         4,
         kNoGate,
         {{Rgb(1, 0, 0), 1},
          {Rgb(0, 1, 0), 2},
          {Rgb(2, 0, 0), 1},
          {Rgb(0, 2, 0), 2},
          {Rgb(3, 0, 0), 1},
          {Rgb(90, 0, 0), 2}},
         Rgb(0, 0, 0),
         0},
        {"fewer taught than k: all vote",
         5,
         2,
         kNoGate,
         {{Rgb(1, 0, 0), 7}, {Rgb(0, 1, 0), 7}},
         Rgb(0, 0, 0),
         7},
        {"fewer taught than votes",
         5,
         3,
         kNoGate,
         {{Rgb(1, 0, 0), 7}, {Rgb(0, 1, 0), 7}},
         Rgb(0, 0, 0),
         0},
        {"within the gate", 1, 1, 5.1, {{Rgb(3, 4, 0), 2}}, Rgb(0, 0, 0), 2},
        {"beyond the gate", 1, 1, 4.9, {{Rgb(3, 4, 0), 2}}, Rgb(0, 0, 0), 0},
        {"gate on the nearest, not the winner",
         3,
         2,
         2.5,
         {{Rgb(2, 0, 0), 0}, {Rgb(0, 30, 0), 5}, {Rgb(0, 0, 30), 5}},
         Rgb(0, 0, 0),
         5},
        {"empty model", 5, 1, kNoGate, {}, Rgb(0, 0, 0), 0},
        {"a colour taught three times holds three votes",
         3,
         1,
         kNoGate,
         {{Rgb(5, 0, 0), 1},
          {Rgb(0, 6, 0), 2},
          {Rgb(0, 6, 0), 2},
          {Rgb(0, 6, 0), 2},
          {Rgb(7, 0, 0), 1},
          {Rgb(8, 0, 0), 1}},
         Rgb(0, 0, 0),
         2},
        {"a count split at the k-th: 3 of 4 miss 4 votes", 4, 4, kNoGate, split, Rgb(0, 0, 0), 0},
        {"a count split at the k-th: 3 of 4 meet 3 votes", 4, 3, kNoGate, split, Rgb(0, 0, 0), 2},
        {"counter-examples counted by their pixels",
         5,
         1,
         kNoGate,
         {{Rgb(1, 0, 0), 3},
          {Rgb(1, 0, 0), 3},
          {Rgb(0, 2, 0), 0},
          {Rgb(0, 2, 0), 0},
          {Rgb(0, 2, 0), 0}},
         Rgb(0, 0, 0),
         0},
        {"k above the pixels, not the colours",
         3,
         3,
         kNoGate,
         {{Rgb(1, 0, 0), 6}, {Rgb(1, 0, 0), 6}, {Rgb(0, 1, 0), 6}},
         Rgb(0, 0, 0),
         6},
    };
    // Each case is checked against both the model and Reference. The expected values pin the
    // written-out definition as well as the model.
    for (const Case& c : cases)
    {
        const CColorModel model = MakeModel(enColorSpace::eRgb, c.K, c.Votes, c.Gate, c.Colors);
        EXPECT_EQ(model.Classify(c.Query), c.Expected) << c.What;
        EXPECT_EQ(Reference(model, c.Colors, c.Query), c.Expected) << c.What;
    }

    // The gate in CIELab is in Delta E: the taught colour's converted bytes
    // lie sqrt((dL x 100 / 255)^2 + da^2 + db^2) from the query's.
    const std::uint32_t taught = Rgb(200, 40, 40);
    const std::uint32_t query = Rgb(190, 60, 50);
    double lt[3], lq[3];
    const std::uint32_t bt = Zivir::ConvertPixel(taught, enColorSpace::eLab);
    const std::uint32_t bq = Zivir::ConvertPixel(query, enColorSpace::eLab);
    for (int c = 0; c < 3; ++c)
    {
        lt[c] = static_cast<double>((bt >> (8 * c)) & 0xFF) * (c == 0 ? 100.0 / 255.0 : 1.0);
        lq[c] = static_cast<double>((bq >> (8 * c)) & 0xFF) * (c == 0 ? 100.0 / 255.0 : 1.0);
    }
    const double deltaE =
        std::sqrt((lt[0] - lq[0]) * (lt[0] - lq[0]) + (lt[1] - lq[1]) * (lt[1] - lq[1]) +
                  (lt[2] - lq[2]) * (lt[2] - lq[2]));
    // The two colours must lie well apart in Delta E, so that a 0.1% margin either side of the
    // distance clearly separates accepted from refused.
    ASSERT_GT(deltaE, 5.0);
    // A gate just above the computed Delta E accepts the taught class, and just below refuses it.
    // This shows the Lab gate is measured in the scaled units Reference uses.
    EXPECT_EQ(MakeModel(enColorSpace::eLab, 1, 1, deltaE * 1.001, {{taught, 3}}).Classify(query),
              3);
    EXPECT_EQ(MakeModel(enColorSpace::eLab, 1, 1, deltaE * 0.999, {{taught, 3}}).Classify(query),
              0);

    // Random models in every space against the written-out definition.
    Random rng(21);
    for (enColorSpace space :
         {enColorSpace::eRgb, enColorSpace::eLab, enColorSpace::eHsv, enColorSpace::eChroma})
    {
        for (int round = 0; round < 3; ++round)
        {
            const int k = rng.Between(1, 9);
            // Round 0 teaches each pixel once. Rounds 1 and 2 allow up to 2k repeats, so one
            // colour can fill all k places. Only round 2 is gated, and HSV gets a hue shift of
            // 100.
            const TaughtModel taught =
                RandomModel(rng, space, rng.Between(1, 6), 150, k, rng.Between(1, k),
                            round == 2 ? rng.Uniform(4.0, 20.0) : kNoGate,
                            space == enColorSpace::eHsv ? 100 : 0, round == 0 ? 1 : 2 * k);
            for (int n = 0; n < 3000; ++n)
            {
                // A full 32-bit value carries a random alpha byte, which the model must ignore
                // just as Reference masks it off.
                const auto p = static_cast<std::uint32_t>(rng.Next());
                ASSERT_EQ(taught.Model.Classify(p), Reference(taught.Model, taught.Pixels, p))
                    << "space " << static_cast<int>(space) << ", pixel " << std::hex << p;
            }
            // Every colour of a small bit depth (4 bits: the middles of
            // 4096 cells).
            for (std::uint32_t cell = 0; cell < 4096; ++cell)
            {
                // Decodes 12 bits as three 4-bit cells. Each channel is 16 × index + 8, the middle
                // of its 16-value span.
                const std::uint32_t p = Rgb(static_cast<int>(cell & 15) * 16 + 8,
                                            static_cast<int>(cell >> 4 & 15) * 16 + 8,
                                            static_cast<int>(cell >> 8) * 16 + 8);
                ASSERT_EQ(taught.Model.Classify(p), Reference(taught.Model, taught.Pixels, p))
                    << "space " << static_cast<int>(space) << ", cell " << cell;
            }
        }
    }
}

// The table's entry: the model's class at the middle of the raw values it
// covers.
std::uint32_t Middle(std::uint32_t pixel, int bits)
{
    // At 8 bits every raw value is its own entry, so only alpha is removed.
    if (bits == 8)
        return pixel & 0xFFFFFF;
    // Keeps each channel's top `bits` bits, then sets the bit just below them. At 6 bits, keep is
    // 0xFC and half is 2, so channel 55 becomes 52 | 2 = 54, the middle of 52..55.
    const std::uint32_t keep = (0xFFu << (8 - bits)) & 0xFF;
    const std::uint32_t half = 1u << (7 - bits);
    std::uint32_t m = 0;
    for (int c = 0; c < 3; ++c)
        m |= ((((pixel >> (8 * c)) & keep) | half) << (8 * c));
    return m;
}

// One compiled-table scenario: colour space, cluster count and size, neighbour parameters, gate,
// and the repeat limit handed to RandomModel.
struct TableCase
{
    const char* What;
    enColorSpace Space;
    int Classes, PerClass, K, Votes;
    double Gate;
    int Repeats;  // most times a pixel is taught again
};

// Lets gtest print a parameter by its description instead of its raw bytes.
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.What; }

class ModelTableTest : public ::testing::TestWithParam<TableCase>
{
};

// Every entry at 6 bits, a large sample at 8, and a frame through the
// kernels, each against the model's own answer.
TEST_P(ModelTableTest, EqualsTheModel)
{
    const TableCase& c = GetParam();
    // Seeds from the case's numbers, so each case gets its own model while staying repeatable.
    Random rng(static_cast<std::uint64_t>(c.Classes * 131 + c.K * 7 + c.Votes));
    const CColorModel model =
        RandomModel(rng, c.Space, c.Classes, c.PerClass, c.K, c.Votes, c.Gate, 0, c.Repeats).Model;
    const char* message = nullptr;

    CColorTable six;
    // Compiles with 6 bits per channel on 2 threads. The next check expects 64³ = 2^18 entries.
    ASSERT_TRUE(model.Compile(six, 6, 2, &message)) << Text(message);
    EXPECT_EQ(six.GetEntryCount(), std::size_t{1} << 18);
    EXPECT_EQ(six.GetColorSpace(), kRgb);
    std::vector<int> answers(std::size_t{1} << 18);
    for (std::uint32_t e = 0; e < (1u << 18); ++e)
    {
        // Entry e holds red in its low 6 bits, then green, then blue. Shifting each by 2 places
        // them at the top of their byte, so e = 1 becomes pixel 0x000004.
        const std::uint32_t pixel = (e & 63) << 2 | ((e >> 6) & 63) << 10 | (e >> 12) << 18;
        // Keeps the model's answer at each entry's middle, for the frame check below as well.
        answers[e] = model.Classify(Middle(pixel, 6));
        // Any raw value of the entry, any alpha.
        const auto raw = pixel | (static_cast<std::uint32_t>(rng.Next()) & 0xFF030303u);
        ASSERT_EQ(six.Lookup(raw), answers[e]) << c.What << ": entry " << e;
    }

    CColorTable eight;
    // At 8 bits the table must equal the model on any raw pixel. A thread count of 0 is accepted
    // here, unlike -1 further down.
    ASSERT_TRUE(model.Compile(eight, 8, 0, &message)) << Text(message);
    for (int n = 0; n < 60000; ++n)
    {
        const auto pixel = static_cast<std::uint32_t>(rng.Next());
        ASSERT_EQ(eight.Lookup(pixel), model.Classify(pixel))
            << c.What << ": pixel " << std::hex << pixel;
    }

    // A frame through the kernels, with counts.
    const int width = 160, height = 120;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    for (std::uint32_t& p : pixels)
        p = static_cast<std::uint32_t>(rng.Next());
    // The frame has a 4 × width byte stride and no mask.
    const tColorInterfaceImage image{reinterpret_cast<const unsigned char*>(pixels.data()),
                                     width,
                                     height,
                                     4 * width,
                                     kRgb,
                                     nullptr,
                                     0};
    // The membership map holds one byte per pixel with a stride of exactly the width.
    std::vector<unsigned char> map(pixels.size());
    const tMembershipMapImage mapDesc{map.data(), width, height, width};
    // One count slot for each possible class ID 0..255.
    std::uint32_t counts[256];
    ASSERT_TRUE(six.Classify(&image, &mapDesc, 2, counts, &message)) << Text(message);
    for (std::size_t i = 0; i < pixels.size(); ++i)
    {
        const std::uint32_t p = pixels[i];
        // Recomputes the pixel's 6-bit entry index in the same layout as the loop above, so the
        // map is compared with that entry's model answer.
        const std::uint32_t e = (p >> 2 & 63) | (p >> 10 & 63) << 6 | (p >> 18 & 63) << 12;
        ASSERT_EQ(int{map[i]}, answers[e]) << c.What << ": frame pixel " << i;
    }
}

// The "counts" cases repeat pixels up to 12 or 20 times. The last case has only a few colours, but
// repeats can push its pixel count past k = 7.
INSTANTIATE_TEST_SUITE_P(
    Models, ModelTableTest,
    ::testing::Values(TableCase{"lab, 5 of 3", enColorSpace::eLab, 5, 300, 5, 3, kNoGate, 1},
                      TableCase{"lab, gate", enColorSpace::eLab, 3, 300, 5, 2, 6.5, 1},
                      TableCase{"rgb, nearest", enColorSpace::eRgb, 8, 150, 1, 1, kNoGate, 1},
                      TableCase{"hsv, k 9", enColorSpace::eHsv, 4, 200, 9, 5, kNoGate, 1},
                      TableCase{"chroma, gate", enColorSpace::eChroma, 2, 200, 4, 2, 12.0, 1},
                      TableCase{"k above taught", enColorSpace::eLab, 1, 2, 7, 3, kNoGate, 1},
                      TableCase{"lab, counts", enColorSpace::eLab, 5, 300, 7, 4, kNoGate, 12},
                      TableCase{"rgb, counts, gate", enColorSpace::eRgb, 4, 200, 9, 3, 10.0, 20},
                      TableCase{"k above colours, not pixels", enColorSpace::eLab, 1, 2, 7, 3,
                                kNoGate, 9}),
    [](const ::testing::TestParamInfo<TableCase>& info)
    { return "Case" + std::to_string(info.index); });

TEST(ColorModelTest, CompileRefusesBadArgumentsAndKeepsTheTable)
{
    Random rng(5);
    const CColorModel model = RandomModel(rng, enColorSpace::eLab, 2, 50, 5, 3, kNoGate).Model;
    CColorTable table;
    const char* message = nullptr;
    // A valid 4-bit table is compiled first, so the later refusals can be shown to leave it as it
    // was.
    ASSERT_TRUE(model.Compile(table, 4, 1, &message)) << Text(message);
    EXPECT_FALSE(model.Compile(table, 9, 1, &message));
    EXPECT_EQ(Text(message), "Bit resolution must be 1..8");
    // 0 bits is refused as well; only the result is checked here, not the message.
    EXPECT_FALSE(model.Compile(table, 0, 1, &message));
    EXPECT_FALSE(model.Compile(table, 6, -1, &message));
    EXPECT_EQ(Text(message), "Bad thread count");
    EXPECT_EQ(table.GetBitResolution(), 4);

    // An empty model, or one whose every colour was taken back, is refused.
    CColorModel cleared = model;
    // Clear takes back every taught colour, leaving a model that must be refused like a new one.
    cleared.Clear();
    for (const CColorModel& empty : {CColorModel(), cleared})
    {
        EXPECT_FALSE(empty.Compile(table, 5, 1, &message));
        EXPECT_EQ(Text(message), "Model has no taught colours to compile");
    }
    EXPECT_EQ(table.GetBitResolution(), 4);

    // The smallest tables, whose top cubes are single entries: every entry.
    for (int bits = 1; bits <= 3; ++bits)
    {
        CColorTable small;
        ASSERT_TRUE(model.Compile(small, bits, 2, &message)) << Text(message);
        // Stepping by 65537 adds one to both the red and blue bytes, with carries into green,
        // giving about 256 samples across the cube.
        for (std::uint32_t p = 0; p < (1u << 24); p += 65537)
            ASSERT_EQ(small.Lookup(p), model.Classify(Middle(p, bits))) << bits << " bits";
    }

    // More threads than the compile has pieces of work: as many as it has.
    CColorTable many;
    // An oversized thread count is accepted. The table must match the single-thread 4-bit table on
    // the sampled pixels.
    ASSERT_TRUE(model.Compile(many, 4, 100000, &message)) << Text(message);
    for (std::uint32_t p = 0; p < (1u << 24); p += 4099)
        ASSERT_EQ(many.Lookup(p), table.Lookup(p));
}

// A file that asks for a huge compile: a dense block of colours whose
// classes alternate, with k 64 and one vote needed, so that no cube of the
// table is decided at once and every entry weighs hundreds of candidates.
// It is refused with the bound before the work, the table left as it was.
TEST(ColorModelTest, CompileRefusesAModelOverTheBudget)
{
    CColorModel crafted(enColorSpace::eRgb);
    ASSERT_TRUE(crafted.SetNeighbours(64, 1, kNoGate));
    std::vector<std::uint32_t> byClass[2];
    // 40³ = 64000 colours in a solid block, split between two classes by the parity of r + g + b.
    // Every colour's nearest neighbours are of the other class.
    for (int r = 0; r < 40; ++r)
        for (int g = 0; g < 40; ++g)
            for (int b = 0; b < 40; ++b)
                byClass[(r + g + b) % 2].push_back(Rgb(100 + r, 100 + g, 100 + b));
    for (int cls = 1; cls <= 2; ++cls)
        ASSERT_TRUE(crafted.TeachPixels(byClass[cls - 1].data(), byClass[cls - 1].size(), cls));
    // The model goes through Save and Load, so the refused compile is one of a model read from a
    // file.
    const std::vector<unsigned char> file = crafted.Save();
    CColorModel loaded;
    const char* message = nullptr;
    ASSERT_TRUE(loaded.Load(file.data(), file.size(), &message)) << Text(message);

    Random rng(3);
    const CColorModel small = RandomModel(rng, enColorSpace::eLab, 2, 50, 5, 3, kNoGate).Model;
    CColorTable table;
    ASSERT_TRUE(small.Compile(table, 5, 1, &message)) << Text(message);
    // Remembers one entry of the 5-bit table to prove a refused compile leaves its contents alone.
    const std::uint8_t before = table.Lookup(Rgb(120, 120, 120));
    CColorModel::tCompileProgress progress;
    // At 8 bits the estimate exceeds kMaxCompileWork. The compile is refused, and the estimate is
    // still reported through progress.
    EXPECT_FALSE(loaded.Compile(table, 8, 2, &message, &progress));
    EXPECT_EQ(Text(message), "Model too costly to compile (over the compile budget)");
    EXPECT_GT(progress.EstimatedWork, CColorModel::kMaxCompileWork);
    EXPECT_EQ(table.GetBitResolution(), 5);
    EXPECT_EQ(table.Lookup(Rgb(120, 120, 120)), before);

    // The same model at 3 bits is within the budget, and its table is the
    // model's, with progress told up to the end.
    std::vector<double> told;
    // A capture-less lambda records every reported fraction into the vector passed as Context.
    progress.Report = [](double done, void* context)
    { static_cast<std::vector<double>*>(context)->push_back(done); };
    progress.Context = &told;
    ASSERT_TRUE(loaded.Compile(table, 3, 2, &message, &progress)) << Text(message);
    EXPECT_GT(progress.EstimatedWork, 0.0);
    EXPECT_LE(progress.EstimatedWork, CColorModel::kMaxCompileWork);
    ASSERT_FALSE(told.empty());
    // The last report must be exactly 1.0, and the sequence must never go backwards.
    EXPECT_EQ(told.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
    // At 3 bits there are 8³ = 512 entries. Each is checked at its middle, 32 × index + 16 per
    // channel.
    for (std::uint32_t cell = 0; cell < 512; ++cell)
    {
        const std::uint32_t p =
            Rgb(static_cast<int>(cell & 7) * 32 + 16, static_cast<int>(cell >> 3 & 7) * 32 + 16,
                static_cast<int>(cell >> 6) * 32 + 16);
        ASSERT_EQ(table.Lookup(p), loaded.Classify(p)) << "cell " << cell;
    }
}

// A large uniform background taught as a class wins its own colour against
// a class of many distinct shades around it, in the model and its table: a
// 60 x 60 white area is 3600 votes, not one.
TEST(ColorModelTest, UniformBackgroundWinsItsOwnColour)
{
    const std::uint32_t white = Rgb(236, 236, 232);
    // A 60 × 60 area of one colour, taught as 3600 pixels.
    std::vector<std::uint32_t> background(60 * 60, white);
    std::vector<std::uint32_t> shading;  // pale shades all round the white
    // Offsets of -12..12 in steps of 3 give 9 values per channel, so 729 − 1 = 728 distinct shades
    // once the white itself is skipped.
    for (int r = -12; r <= 12; r += 3)
        for (int g = -12; g <= 12; g += 3)
            for (int b = -12; b <= 12; b += 3)
                if (r != 0 || g != 0 || b != 0)
                    shading.push_back(Rgb(236 + r, 236 + g, 232 + b));
    for (enColorSpace space : {enColorSpace::eLab, enColorSpace::eRgb})
    {
        CColorModel model(space);
        ASSERT_TRUE(model.SetNeighbours(9, 5, kNoGate));
        ASSERT_TRUE(model.TeachPixels(shading.data(), shading.size(), 1));
        ASSERT_TRUE(model.TeachPixels(background.data(), background.size(), 2));
        // The pixel count includes duplicates: 728 + 3600 = 4328.
        EXPECT_EQ(model.GetPixelCount(), shading.size() + background.size());
        // All 9 nearest neighbours of the white are its own 3600 pixels at distance zero, giving
        // class 2 nine votes against a threshold of 5.
        EXPECT_EQ(model.Classify(white), 2);
        // This corner shade lies about 20.8 RGB units from the white, farther away than the shades
        // around it.
        EXPECT_EQ(model.Classify(Rgb(236 + 12, 236 - 12, 232 + 12)), 1);  // a far shade
        CColorTable table;
        const char* message = nullptr;
        ASSERT_TRUE(model.Compile(table, 8, 2, &message)) << Text(message);
        EXPECT_EQ(table.Lookup(white), 2);
    }
}

TEST(ColorModelTest, NeighbourParametersAreChecked)
{
    // A default model supplies the starting parameters.
    CColorModel model;
    const char* message = nullptr;
    struct Bad
    {
        int K, Votes;
        double Gate;
        const char* Message;
    };
    // These cover both edges of each range: k of 0 and 65, votes of 0 and above k, and a gate of
    // zero or NaN.
    for (const Bad& b :
         {Bad{0, 1, kNoGate, "Neighbour count must be 1..64"},
          Bad{65, 1, kNoGate, "Neighbour count must be 1..64"},
          Bad{5, 0, kNoGate, "Vote threshold must be 1..k"},
          Bad{5, 6, kNoGate, "Vote threshold must be 1..k"},
          Bad{5, 3, 0.0, "Distance gate must be above 0 (or infinite for none)"},
          Bad{5, 3, std::nan(""), "Distance gate must be above 0 (or infinite for none)"}})
    {
        EXPECT_FALSE(model.SetNeighbours(b.K, b.Votes, b.Gate, &message));
        EXPECT_EQ(Text(message), b.Message);
    }
    // These are the default model's values, so every refused call must have left k, votes and gate
    // untouched.
    EXPECT_EQ(model.GetNeighbours(), 5);
    EXPECT_EQ(model.GetVotes(), 3);
    EXPECT_EQ(model.GetGate(), kNoGate);
}

TEST(ColorModelTest, TeachesImagesMasksLabelsAndRefusesTooMuch)
{
    // A 4 x 2 picture: a mask picks two pixels, labels two others.
    const std::uint32_t pixels[8] = {Rgb(1, 2, 3),  Rgb(4, 5, 6),  Rgb(7, 8, 9),  Rgb(1, 2, 3),
                                     Rgb(10, 0, 0), Rgb(0, 10, 0), Rgb(0, 0, 10), Rgb(10, 10, 10)};
    // Any nonzero mask byte selects a pixel; the 9 counts like the 1s. The mask rows are 4 bytes
    // apart.
    const unsigned char mask[8] = {1, 0, 0, 1, 0, 0, 0, 9};
    tColorInterfaceImage image{
        reinterpret_cast<const unsigned char*>(pixels), 4, 2, 16, kRgb, mask, 4};
    CColorModel model(enColorSpace::eRgb);
    const char* message = nullptr;
    ASSERT_TRUE(model.TeachImage(&image, 4, &message)) << Text(message);
    // Both masked (1, 2, 3) pixels merge into one colour.
    ASSERT_EQ(model.GetColorCount(), 2u);  // (1, 2, 3) twice, (10, 10, 10)
    // A stored colour carries its class in the top byte. The list is ordered by that packed value:
    // 0x04030201 before 0x040A0A0A.
    EXPECT_EQ(model.GetColor(0), Rgb(1, 2, 3) | 4u << 24);
    EXPECT_EQ(model.GetColor(1), Rgb(10, 10, 10) | 4u << 24);

    // The map rows are 5 bytes apart, and the 77s lie in the padding past width 4. Only pixel 1 is
    // labelled (class 2); a label of 0 teaches nothing, so one colour is added.
    unsigned char labels[2 * 5] = {0, 2, 0, 0, 77, 0, 0, 0, 0, 77};
    image.pMask = nullptr;
    const tMembershipMapImage labelMap{labels, 4, 2, 5};
    ASSERT_TRUE(model.TeachLabels(&image, &labelMap, &message)) << Text(message);
    ASSERT_EQ(model.GetColorCount(), 3u);
    // Class 2 in the top byte sorts (4, 5, 6) ahead of the class 4 colours.
    EXPECT_EQ(model.GetColor(0), Rgb(4, 5, 6) | 2u << 24);
    EXPECT_EQ(model.GetHighestClass(), 4);

    // A rectangle is a view of the picture: pixels (1..2, 1).
    tColorInterfaceImage rect = image;
    // Skips one 16-byte row and one 4-byte pixel to start at (1, 1). With the mask cleared, the
    // rectangle teaches (0, 10, 0) and (0, 0, 10) as class 0.
    rect.pPixels += 16 + 4;
    rect.Width = 2;
    rect.Height = 1;
    ASSERT_TRUE(model.TeachImage(&rect, 0, &message)) << Text(message);
    EXPECT_EQ(model.GetColor(0), Rgb(0, 10, 0));
    EXPECT_EQ(model.GetColor(1), Rgb(0, 0, 10));

    EXPECT_FALSE(model.TeachPixels(pixels, 1, 256, &message));
    EXPECT_EQ(Text(message), "Class ID must be 0..255");
    EXPECT_FALSE(model.TeachPixels(pixels, 1, -1, &message));
    // Width 3 is narrower than the 4-pixel image.
    const tMembershipMapImage small{labels, 3, 2, 5};
    EXPECT_FALSE(model.TeachLabels(&image, &small, &message));
    EXPECT_EQ(Text(message), "Label map too small for image");
    EXPECT_FALSE(model.TeachImage(nullptr, 1, &message));
    EXPECT_EQ(Text(message), "No color pixels");

    // More than kMaxColors distinct colours: refused whole.
    std::vector<std::uint32_t> many(CColorModel::kMaxColors + 1);
    for (std::size_t i = 0; i < many.size(); ++i)
        many[i] = static_cast<std::uint32_t>(i * 13);
    const std::size_t before = model.GetColorCount();
    // The call is refused whole, so no colour from it is kept.
    EXPECT_FALSE(model.TeachPixels(many.data(), many.size(), 1, &message));
    EXPECT_EQ(Text(message), "Model would hold more than 2^20 distinct taught colours");
    EXPECT_EQ(model.GetColorCount(), before);

    // Names.
    EXPECT_TRUE(model.SetClassName(4, "orange peel"));
    EXPECT_EQ(model.GetClassName(4), "orange peel");
    EXPECT_EQ(model.GetClassName(3), "");
    // These cover too long (65 bytes), a control character, and bytes that are not valid UTF-8.
    for (const std::string& bad :
         {std::string(65, 'x'), std::string("tab\there"), std::string("\xff\xfe")})
    {
        EXPECT_FALSE(model.SetClassName(2, bad, &message));
        EXPECT_EQ(Text(message),
                  "Class name must be 1..64 bytes of UTF-8 without control characters");
    }
}

// Compares every setting, every colour with its pixel count, and all 256 class names.
bool SameModel(const CColorModel& a, const CColorModel& b)
{
    if (a.GetSpace() != b.GetSpace() || a.GetHueShift() != b.GetHueShift() ||
        a.GetNeighbours() != b.GetNeighbours() || a.GetVotes() != b.GetVotes() ||
        a.GetGate() != b.GetGate() || a.GetColorCount() != b.GetColorCount())
        return false;
    for (std::size_t i = 0; i < a.GetColorCount(); ++i)
        if (a.GetColor(i) != b.GetColor(i) || a.GetColorPixels(i) != b.GetColorPixels(i))
            return false;
    for (int id = 0; id < 256; ++id)
        if (a.GetClassName(id) != b.GetClassName(id))
            return false;
    return true;
}

TEST(ColorModelTest, FileRoundTripsAndRefusesDamage)
{
    Random rng(8);
    // An HSV model with hue shift 128, a fractional gate and repeated pixels, so the file carries
    // every field with non-default values.
    CColorModel model = RandomModel(rng, enColorSpace::eHsv, 3, 40, 7, 4, 9.25, 128, 5).Model;
    ASSERT_TRUE(model.SetClassName(1, "lime"));
    ASSERT_TRUE(model.SetClassName(3, "flesh \xc3\xbc"));
    const std::vector<unsigned char> bytes = model.Save();
    ASSERT_TRUE(CColorModel::IsModelFile(bytes.data(), bytes.size()));

    CColorModel loaded;
    const char* message = nullptr;
    ASSERT_TRUE(loaded.Load(bytes.data(), bytes.size(), &message)) << Text(message);
    EXPECT_TRUE(SameModel(model, loaded));
    // Saving again must reproduce the file byte for byte.
    EXPECT_EQ(loaded.Save(), bytes);
    CColorModel plain(enColorSpace::eRgb);
    // Loading replaces the whole model, including the names and colours taught before.
    ASSERT_TRUE(loaded.Load(plain.Save().data(), plain.Save().size(), &message));
    EXPECT_TRUE(SameModel(plain, loaded));

    // Every single-byte change, and every truncation, is refused; the model
    // is left as it was.
    CColorModel target(enColorSpace::eChroma);
    const std::vector<unsigned char> before = target.Save();
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        std::vector<unsigned char> damaged = bytes;
        // Flips one bit per byte, moving through the bit positions as i advances.
        damaged[i] ^= static_cast<unsigned char>(1u << (i % 8));
        ASSERT_FALSE(target.Load(damaged.data(), damaged.size(), &message)) << "byte " << i;
        ASSERT_NE(Text(message), "");
    }
    // The step grows with the size (0, 1, …, 16, 18, …), covering every short prefix without
    // trying all long ones.
    for (std::size_t size = 0; size < bytes.size(); size += 1 + size / 16)
        ASSERT_FALSE(target.Load(bytes.data(), size, &message)) << "size " << size;
    EXPECT_EQ(target.Save(), before);

    // Damage with a matching checksum: each field is still checked.
    // The frame's checksum (CRC-32, ISO-HDLC) of the payload after the
    // 20-byte header, at bytes 16..19.
    const auto rechecked = [](std::vector<unsigned char> b)
    {
        std::uint32_t crc = 0xFFFFFFFFu;
        for (std::size_t i = 20; i < b.size(); ++i)
        {
            crc ^= b[i];
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        crc ^= 0xFFFFFFFFu;
        for (int k = 0; k < 4; ++k)
            b[16 + static_cast<std::size_t>(k)] = static_cast<unsigned char>(crc >> (8 * k));
        return b;
    };
    // The original bytes with a recomputed checksum must still load; this also leaves target
    // holding the saved model.
    ASSERT_TRUE(target.Load(rechecked(bytes).data(), bytes.size(), &message)) << Text(message);
    struct Field
    {
        std::size_t At;
        unsigned char Value;
        const char* Message;
    };
    // Each entry gives a byte offset, a value invalid there, and the message expected for it.
    for (const Field& f :
         {Field{8, 3, "Colour model file is of a version this library does not read"},
          Field{20, 2, "Colour model file holds an unknown kind of model"},
          Field{21, 9, "Colour model file names an unknown colour space"},
          Field{23, 0, "Neighbour count must be 1..64"},
          Field{24, 8, "Vote threshold must be 1..k"}})
    {
        std::vector<unsigned char> b = bytes;
        b[f.At] = f.Value;
        EXPECT_FALSE(target.Load(rechecked(b).data(), b.size(), &message)) << f.At;
        EXPECT_EQ(Text(message), f.Message);
    }
    std::vector<unsigned char> swapped = bytes;  // the last two (colour, count) records
    // Each record is 8 bytes. Swapping the last two puts the colours out of order.
    std::swap_ranges(swapped.end() - 16, swapped.end() - 8, swapped.end() - 8);
    EXPECT_FALSE(target.Load(rechecked(swapped).data(), swapped.size(), &message));
    EXPECT_EQ(Text(message), "Colour model file's colours are not in ascending order");
    std::vector<unsigned char> huge(CColorModel::kMaxFileBytes + 1, 0);
    // Copying only the 16-byte start makes the size the single reason for refusal.
    std::memcpy(huge.data(), bytes.data(), 16);
    EXPECT_FALSE(target.Load(huge.data(), huge.size(), &message));
    EXPECT_EQ(Text(message), "Colour model file too large");
    EXPECT_FALSE(target.Load(bytes.data() + 1, bytes.size() - 1, &message));
    EXPECT_EQ(Text(message), "Not a colour model file");
    // The refused loads after the good one changed nothing.
    EXPECT_EQ(target.Save(), bytes);  // as the one good load left it

    // A colour taught by no pixel is refused.
    std::vector<unsigned char> uncounted = bytes;
    // The last 4 bytes are the final record's pixel count; setting it to zero is refused.
    std::fill(uncounted.end() - 4, uncounted.end(), 0);
    EXPECT_FALSE(target.Load(rechecked(uncounted).data(), uncounted.size(), &message));
    EXPECT_EQ(Text(message), "Colour model file has a colour taught by no pixel");

    // The older version holds the colours without counts: each loads as one
    // pixel, the vote that file was saved with.
    std::vector<unsigned char> old(bytes.begin(), bytes.end() - 8 * model.GetColorCount());
    for (std::size_t i = 0; i < model.GetColorCount(); ++i)
        for (int b = 0; b < 4; ++b)
            old.push_back(bytes[bytes.size() - 8 * (model.GetColorCount() - i) +
                                static_cast<std::size_t>(b)]);
    // Byte 8 holds the version; 1 is the older layout without counts.
    old[8] = 1;
    // The payload length, little-endian at bytes 12..15, excludes the 20-byte header and must
    // match the shortened file.
    const auto payload = static_cast<std::uint32_t>(old.size() - 20);
    for (int b = 0; b < 4; ++b)
        old[12 + static_cast<std::size_t>(b)] = static_cast<unsigned char>(payload >> (8 * b));
    ASSERT_TRUE(target.Load(rechecked(old).data(), old.size(), &message)) << Text(message);
    ASSERT_EQ(target.GetColorCount(), model.GetColorCount());
    for (std::size_t i = 0; i < target.GetColorCount(); ++i)
    {
        EXPECT_EQ(target.GetColor(i), model.GetColor(i));
        EXPECT_EQ(target.GetColorPixels(i), 1u);
        EXPECT_GE(model.GetColorPixels(i), 1u);
    }
    EXPECT_EQ(target.GetPixelCount(), target.GetColorCount());
    EXPECT_EQ(target.GetClassName(3), "flesh \xc3\xbc");
    // The colours match but every count is now 1, while the saved model had repeated pixels.
    EXPECT_FALSE(SameModel(model, target));  // the counts differ
}

}  // namespace
