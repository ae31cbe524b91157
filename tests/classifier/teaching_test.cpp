// Teaching by image and by pixel, and the queries of the learned statistics.
#include <climits>

#include "ClassifierTestSupport.h"
#include "persistence/PersistenceSupport.h"

using namespace ZivirTest;

namespace
{

// Every case starts from a valid call: created with channels 0..2, teaching
// active, ID 1 allocated and empty, ID 2 taught, a 2 x 2 image.
struct TeachCall
{
    // The fields are references, so each prepare function edits the loop's own classifier,
    // descriptor, ID and flag before Teach runs. When passImage is false, Teach gets a null
    // descriptor.
    Classifier& c;
    tColorInterfaceImage& image;
    int& id;
    bool& passImage;
};

struct TeachCase
{
    const char* name;
    void (*prepare)(TeachCall&);
    const char* message;
};

// One zero mask byte for each pixel of the 2 x 2 image. With MaskStride 2, no pixel is selected.
const unsigned char kZeroMask[4] = {};
const unsigned char kPixels[16] = {};

// Several cases break two inputs at once, and the message named is the one whose check runs first.
// "ID 0" also nulls the pixels, so the ID range is checked before the pixels. "ID not in use" also
// drops the descriptor, so the in-use check comes before the null check. "zero width" also sets
// stride -1, and "stride 4W-1" also changes the colour space. In both, the earlier check wins.
const TeachCase kTeachCases[] = {
    {"not created",
     [](TeachCall& t)
     {
         t.c.Destroy();
         t.id = 0;
     },
     "Can't teach classifier"},
    {"teaching not active",
     [](TeachCall& t)
     {
         t.c.EndTeach();
         t.id = 0;
     },
     "Teaching is not active.  Call StartTeach() first"},
    {"ID 0",
     [](TeachCall& t)
     {
         t.id = 0;
         t.image.pPixels = nullptr;
     },
     "Color ID out of Range"},
    {"ID 256", [](TeachCall& t) { t.id = 256; }, "Color ID out of Range"},
    {"ID -1", [](TeachCall& t) { t.id = -1; }, "Color ID out of Range"},
    {"ID not in use",
     [](TeachCall& t)
     {
         t.id = 3;
         t.passImage = false;
     },
     "Color ID is not in use"},
    {"no descriptor", [](TeachCall& t) { t.passImage = false; },
     "NULL image or statistics pointer"},
    {"no pixels",
     [](TeachCall& t)
     {
         t.image.pPixels = nullptr;
         t.image.Width = 0;
     },
     "No image pixels"},
    {"zero width",
     [](TeachCall& t)
     {
         t.image.Width = 0;
         t.image.Stride = -1;
     },
     "Bad image height or width"},
    {"zero height", [](TeachCall& t) { t.image.Height = 0; }, "Bad image height or width"},
    {"negative width", [](TeachCall& t) { t.image.Width = -2; }, "Bad image height or width"},
    {"stride 4W-1",
     [](TeachCall& t)
     {
         // Stride 4W-1 is 7 for the 2-pixel rows, one byte short of four bytes per pixel.
         t.image.Stride = 4 * t.image.Width - 1;
         t.image.ColorSpace = kOtherSpace;
     },
     "Bad stride"},
    {"4W beyond 32 bits",
     [](TeachCall& t)
     {
         t.image.pPixels = kPixels;
         // 4 * 0x40000001 is 0x100000004. Cut to 32 bits that would be 4, which stride 8 would
         // pass, so "Bad stride" shows the product is checked without wrapping.
         t.image.Width = 0x40000001;
         t.image.Height = 1;
         t.image.Stride = 8;
     },
     "Bad stride"},
    {"other colour space", [](TeachCall& t) { t.image.ColorSpace = kOtherSpace; },
     "Classifier and input image color spaces are not the same"},
    {"mask selects nothing",
     [](TeachCall& t)
     {
         t.image.pMask = kZeroMask;
         t.image.MaskStride = 2;
     },
     "No pixels in training set"},
};

TEST(ClassifierTeaching, TeachChecksInOrderAndChangesNothingOnFailure)
{
    for (const TeachCase& k : kTeachCases)
    {
        SCOPED_TRACE(k.name);
        Classifier c;
        CreateClassifier(c);
        // AddColor with no pixels allocates ID 1 and leaves it empty. The second call allocates ID
        // 2 and teaches it one pixel.
        ASSERT_EQ(AddColor(c, {}), 1);
        ASSERT_EQ(AddColor(c, {Pixel(1, 2, 3)}), 2);
        ASSERT_TRUE(c.StartTeach());
        TestImage image(2, 2);
        image.Fill(Pixel(7, 8, 9));
        tColorInterfaceImage desc = image.Desc();
        int id = 1;
        bool passImage = true;
        TeachCall call{c, desc, id, passImage};
        k.prepare(call);
        // The snapshot is taken after prepare, so the comparison catches only what the failed
        // Teach changed.
        const std::string before = Snapshot(c);

        EXPECT_FALSE(c.Teach(passImage ? &desc : nullptr, id));
        EXPECT_EQ(Message(c), k.message);
        EXPECT_EQ(Snapshot(c), before);
    }
}

struct TeachPixelCase
{
    const char* name;
    // State 0 destroys the classifier right after creating it. State 2 also calls StartTeach.
    int state;  // 0 not created, 1 ready, 2 teaching
    int id;
    const char* message;
};

// Only ID 1 is allocated here, so ID 2 is not in use. Out-of-range IDs get "Invalid Color ID" from
// TeachPixel, not Teach's "Color ID out of Range".
const TeachPixelCase kTeachPixelCases[] = {
    {"not created", 0, 0, "Can't teach classifier"},
    {"teaching not active", 1, 0, "Teaching is not active.  Call StartTeach() first"},
    {"ID 0", 2, 0, "Invalid Color ID"},
    {"ID 256", 2, 256, "Invalid Color ID"},
    {"ID INT_MIN", 2, INT_MIN, "Invalid Color ID"},
    {"ID not in use", 2, 2, "Color ID is not in use"},
};

TEST(ClassifierTeaching, TeachPixelChecksInOrderAndChangesNothingOnFailure)
{
    for (const TeachPixelCase& k : kTeachPixelCases)
    {
        SCOPED_TRACE(k.name);
        Classifier c;
        CreateClassifier(c);
        AddColor(c, {Pixel(1, 2, 3)});
        if (k.state == 0)
            c.Destroy();
        if (k.state == 2)
        {
            ASSERT_TRUE(c.StartTeach());
        }
        const std::string before = Snapshot(c);
        EXPECT_FALSE(c.TeachPixel(Pixel(4, 5, 6), k.id));
        EXPECT_EQ(Message(c), k.message);
        EXPECT_EQ(Snapshot(c), before);
    }
}

// bottomUp selects the negative-stride layouts, and masked adds a mask to the 3 x 2 image.
struct LayoutCase
{
    const char* name;
    int rowPadding;
    bool bottomUp;
    bool masked;
};

const LayoutCase kLayouts[] = {
    {"stride 4W", 0, false, false},   {"stride -4W", 0, true, false},
    {"padded rows", 5, false, false}, {"padded rows, negative stride", 5, true, false},
    {"mask", 3, false, true},         {"mask, negative stride", 3, true, true},
};

// Each layout is taught the same logical 3 x 2 image; the statistics must be
// those of exactly the pixels it selects, whatever the memory around them.
TEST(ClassifierTeaching, TeachReadsTheImageAsLaidOut)
{
    for (const LayoutCase& k : kLayouts)
    {
        SCOPED_TRACE(k.name);
        TestImage image(3, 2, k.rowPadding, k.bottomUp);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                image.Set(x, y, Pixel(10 + 20 * x + 60 * y, 7 * x + 1, 250 - 40 * y, 3 * x * y));
        if (k.masked)
        {
            // Three of the six pixels are selected, each by a different nonzero byte (1, 0x80,
            // 0xFF). The expected sums come from Selected, so the classifier must select exactly
            // the same pixels.
            image.EnableMask(0);
            image.SetMask(0, 0, 1);
            image.SetMask(2, 0, 0x80);
            image.SetMask(1, 1, 0xFF);
        }
        // The reference sums are built in double from the logical pixels, independent of the
        // memory layout.
        double sum[4] = {}, sumSq[4] = {};
        std::uint32_t n = 0;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
            {
                if (!image.Selected(x, y))
                    continue;
                ++n;
                for (int ch = 0; ch < 4; ++ch)
                {
                    const double v = Channel(image.At(x, y), ch);
                    sum[ch] += v;
                    sumSq[ch] += v * v;
                }
            }

        Classifier c;
        // 0x0F enables all four channels at resolution 8, so every channel of the image is
        // compared.
        CreateClassifier(c, 0x0F, 8);
        const int id = AddColor(c, {});
        ASSERT_TRUE(c.StartTeach());
        const tColorInterfaceImage desc = image.Desc();
        ASSERT_TRUE(c.Teach(&desc, id)) << Message(c);
        EXPECT_EQ(LearnedCount(c, id), n);
        const Floats4 mean = LearnedMean(c, id);
        const Floats4 var = LearnedVariance(c, id);
        for (int ch = 0; ch < 4; ++ch)
        {
            EXPECT_FLOAT_EQ(mean[ch], static_cast<float>(sum[ch] / n)) << "channel " << ch;
            // Population variance: (sum of squares - sum * sum / n) / n, divided by n and not n -
            // 1.
            EXPECT_FLOAT_EQ(var[ch], static_cast<float>((sumSq[ch] - sum[ch] * sum[ch] / n) / n))
                << "channel " << ch;
        }
    }
}

struct StatsCase
{
    const char* name;
    std::uint8_t components;
    int resolution;
    std::vector<std::uint32_t> pixels;
    Floats4 mean;
    Floats4 variance;
};

// -1 marks a channel outside the components mask. In 0x00102030, channel 0 is the low byte 0x30 =
// 48. Resolution 4 reads 0xFF as 240, keeping the high four bits. At resolution 1, 0x01 and 0x81
// become 0 and 128, giving mean 64 and variance 8192 - 4096 = 4096. With pixels 1, 2 and 4, the
// sum is 7 and the sum of squares is 21.
const StatsCase kStatsCases[] = {
    {"four pixels 0x00102030",
     0x07,
     8,
     {0x00102030u, 0x00102030u, 0x00102030u, 0x00102030u},
     {48, 32, 16, -1},
     {0, 0, 0, -1}},
    {"0xFF and 0x00", 0x01, 8, {0xFFu, 0x00u}, {127.5f, -1, -1, -1}, {16256.25f, -1, -1, -1}},
    {"resolution 4", 0x01, 4, {0xFFu}, {240, -1, -1, -1}, {0, -1, -1, -1}},
    {"population variance",
     0x01,
     8,
     {1u, 2u, 4u},
     {static_cast<float>(7.0 / 3.0), -1, -1, -1},
     {static_cast<float>((21.0 - 49.0 / 3.0) / 3.0), -1, -1, -1}},
    {"used channel of zeros",
     0x03,
     8,
     {Pixel(5, 0, 9), Pixel(9, 0, 9)},
     {7, 0, -1, -1},
     {4, 0, -1, -1}},
    {"all channels, resolution 1",
     0x0F,
     1,
     {Pixel(0x01, 0x7F, 0xFF, 0x80), Pixel(0x81, 0x7F, 0x80, 0xFF)},
     {64, 0, 128, 128},
     {4096, 0, 0, 0}},
};

// Taught by pixel and, into a second ID, by a one-row image: both
// accumulators must give the same statistics.
TEST(ClassifierTeaching, LearnedStatistics)
{
    for (const StatsCase& k : kStatsCases)
    {
        SCOPED_TRACE(k.name);
        Classifier c;
        CreateClassifier(c, k.components, k.resolution);
        // The same pixels go in twice: by AddColor into byPixel, and by Teach of a one-row image
        // into byImage.
        const int byPixel = AddColor(c, k.pixels);
        const int byImage = AddColor(c, {});
        TestImage image(static_cast<int>(k.pixels.size()), 1);
        for (std::size_t x = 0; x < k.pixels.size(); ++x)
            image.Set(static_cast<int>(x), 0, k.pixels[x]);
        const tColorInterfaceImage desc = image.Desc();
        ASSERT_TRUE(c.StartTeach());
        ASSERT_TRUE(c.Teach(&desc, byImage)) << Message(c);
        for (int id : {byPixel, byImage})
        {
            SCOPED_TRACE(id);
            EXPECT_EQ(LearnedCount(c, id), k.pixels.size());
            // EXPECT_EQ compares floats exactly, so both paths must produce identical values.
            EXPECT_EQ(LearnedMean(c, id), k.mean);
            EXPECT_EQ(LearnedVariance(c, id), k.variance);
        }
    }
}

TEST(ClassifierTeaching, StatisticsAccumulateAcrossCallsAndPeriods)
{
    Classifier c;
    CreateClassifier(c, 0x01, 8);
    const int id = AddColor(c, {10});
    ASSERT_TRUE(c.StartTeach());
    // A second StartTeach while teaching is active still succeeds and keeps the statistics already
    // learned.
    ASSERT_TRUE(c.StartTeach());
    ASSERT_TRUE(c.TeachPixel(20, id));
    TestImage image(2, 1);
    image.Set(0, 0, 30);
    image.Set(1, 0, 40);
    // Only pixel (0, 0) = 30 is selected. The taught values are then 10, 20 and 30: count 3, sum
    // 60, sum of squares 1400, variance (1400 - 1200) / 3 = 200 / 3.
    image.EnableMask(0);
    image.SetMask(0, 0, 1);
    const tColorInterfaceImage desc = image.Desc();
    ASSERT_TRUE(c.Teach(&desc, id)) << Message(c);
    // Queries answer while teaching.
    EXPECT_EQ(LearnedCount(c, id), 3u);
    EXPECT_EQ(LearnedMean(c, id)[0], 20.0f);

    // A mask that selects nothing adds nothing to a taught colour.
    image.SetMask(0, 0, 0);
    const tColorInterfaceImage empty = image.Desc();
    ASSERT_TRUE(c.Teach(&empty, id)) << Message(c);
    ASSERT_TRUE(c.EndTeach());
    EXPECT_EQ(LearnedCount(c, id), 3u);
    EXPECT_EQ(LearnedMean(c, id)[0], 20.0f);
    EXPECT_FLOAT_EQ(LearnedVariance(c, id)[0], 200.0f / 3.0f);
}

struct QueryCase
{
    const char* name;
    bool created;
    int id;
    const char* countMessage;  // nullptr: the count query succeeds with 0
    const char* meanMessage;
    const char* varianceMessage;
};

constexpr const char* kNotCreated = "Classifier not created or is locked";

// Not created is reported before a bad ID. ID 0 and the allocated but empty ID 2 behave alike: the
// count query succeeds with 0, and the mean and variance queries fail.
const QueryCase kQueryCases[] = {
    {"not created", false, 1, kNotCreated, kNotCreated, kNotCreated},
    {"not created, bad ID", false, -1, kNotCreated, kNotCreated, kNotCreated},
    {"ID -1", true, -1, "Invalid Color ID", "Invalid Color ID", "Invalid Color ID"},
    {"ID 256", true, 256, "Invalid Color ID", "Invalid Color ID", "Invalid Color ID"},
    {"unused ID", true, 3, "Unused Color ID", "Unused Color ID", "Unused Color ID"},
    {"no pixels", true, 2, nullptr, "No pixels in this Color ID class",
     "No pixels in this ColorID"},
    {"ID 0", true, 0, nullptr, "No pixels in this Color ID class", "No pixels in this ColorID"},
};

TEST(ClassifierTeaching, LearnedQueriesChecksInOrder)
{
    for (const QueryCase& k : kQueryCases)
    {
        SCOPED_TRACE(k.name);
        Classifier c;
        CreateClassifier(c);
        AddColor(c, {Pixel(1, 2, 3)});
        // This allocates ID 2 with no pixels, so ID 3 stays unused.
        AddColor(c, {});
        if (!k.created)
            c.Destroy();
        const std::string before = Snapshot(c);

        // 77 and the 5s preset the outputs, so the checks prove that count is zeroed and each
        // component is set to -1 even on failure.
        std::uint32_t count = 77;
        EXPECT_EQ(c.GetLearnedPixelCount(k.id, count), k.countMessage == nullptr);
        EXPECT_EQ(count, 0u);
        if (k.countMessage)
        {
            EXPECT_EQ(Message(c), k.countMessage);
        }

        Floats4 out{5, 5, 5, 5};
        EXPECT_FALSE(c.GetLearnedColorMean(k.id, out.data()));
        EXPECT_EQ(Message(c), k.meanMessage);
        EXPECT_EQ(out, (Floats4{-1, -1, -1, -1}));

        out = Floats4{5, 5, 5, 5};
        EXPECT_FALSE(c.GetLearnedColorVariance(k.id, out.data()));
        EXPECT_EQ(Message(c), k.varianceMessage);
        EXPECT_EQ(out, (Floats4{-1, -1, -1, -1}));

        // A null output pointer is reported in every case, even when the classifier is not
        // created, so the null check runs before all others.
        EXPECT_FALSE(c.GetLearnedColorMean(k.id, nullptr));
        EXPECT_EQ(Message(c), "NULL component pointer");
        EXPECT_FALSE(c.GetLearnedColorVariance(k.id, nullptr));
        EXPECT_EQ(Message(c), "NULL component pointer");
        EXPECT_EQ(Snapshot(c), before);
    }
}

}  // namespace

namespace
{

constexpr std::uint32_t kGrey = Pixel(100, 100, 100);

// Created with channels 0..2, ID 1 holding count pixels of kGrey, teaching
// active. Teaching billions of pixels would take minutes, so the count comes
// through a saved stream, its record patched to say so.
void TeachUpTo(Classifier& c, std::uint32_t count)
{
    CreateClassifier(c);
    ASSERT_EQ(AddColor(c, {kGrey}), 1);
    std::uint32_t size = 0;
    ASSERT_TRUE(c.GetStorageSize(size, 0)) << Message(c);
    PersistenceTest::Bytes stream(size);
    ASSERT_TRUE(c.Save(stream.data(), size)) << Message(c);
    // Offset of ID 1's record in the saved stream as PersistenceSupport lays it out. The count is
    // at the record start, three channel sums at +8 and three sums of squares at +40.
    const std::size_t record = PersistenceTest::kBlockAt + 72 + 104;
    const double n = count;
    PersistenceTest::Put(stream, record, PersistenceTest::U32(count));
    // Sums of 100n and squares of 10000n match n pixels of value 100, so the mean stays 100 and
    // the variance 0.
    PersistenceTest::PutF64s(stream, record + 8, {100 * n, 100 * n, 100 * n});
    PersistenceTest::PutF64s(stream, record + 40, {10000 * n, 10000 * n, 10000 * n});
    ASSERT_TRUE(c.Load(stream.data(), size)) << Message(c);
    ASSERT_EQ(LearnedCount(c, 1), count);
    // Teaching is started after Load so that Teach and TeachPixel in the cases are accepted.
    ASSERT_TRUE(c.StartTeach());
}

struct CountCase
{
    const char* name;
    std::uint32_t count;  // pixels ID 1 holds before the call
    bool byPixel;         // TeachPixel, else Teach of a one-row image
    int width;            // of the image
    int selected;         // pixels the image's mask selects (width: no mask)
    bool accepted;
};

// The largest count is 0xFFFFFFFF = 4294967295. A call is refused if it would push the count past
// that, including one pixel at 0xFFFFFFFF, which would wrap to 0. A mask selecting nothing adds 0,
// so it is accepted even at the limit.
const CountCase kCountCases[] = {
    {"pixel reaching the largest count", 0xFFFFFFFEu, true, 1, 1, true},
    {"pixel beyond the largest count", 0xFFFFFFFFu, true, 1, 1, false},
    {"image reaching the largest count", 0xFFFFFFFEu, false, 1, 1, true},
    {"image one pixel beyond it", 0xFFFFFFFEu, false, 2, 2, false},
    {"image at the largest count, whose count would wrap to 0", 0xFFFFFFFFu, false, 1, 1, false},
    {"masked image selecting as many as fit", 0xFFFFFFFEu, false, 3, 1, true},
    {"masked image selecting one too many", 0xFFFFFFFEu, false, 3, 2, false},
    {"masked image selecting none at the largest count", 0xFFFFFFFFu, false, 3, 0, true},
};

TEST(ClassifierTeaching, PixelCountNeverWraps)
{
    for (const CountCase& k : kCountCases)
    {
        SCOPED_TRACE(k.name);
        Classifier c;
        TeachUpTo(c, k.count);
        TestImage image(k.width, 1);
        image.Fill(kGrey);
        // A mask is enabled only when fewer pixels than the width are selected, and then the first
        // `selected` pixels are marked.
        if (k.selected < k.width)
        {
            image.EnableMask(0);
            for (int x = 0; x < k.selected; ++x)
                image.SetMask(x, 0, 1);
        }
        const tColorInterfaceImage desc = image.Desc();
        const std::string before = Snapshot(c);

        const bool ok = k.byPixel ? c.TeachPixel(kGrey, 1) : c.Teach(&desc, 1);
        EXPECT_EQ(ok, k.accepted) << Message(c);
        if (k.accepted)
        {
            // The added pixels are kGrey too, so the mean of channels 0..2 stays 100.
            EXPECT_EQ(LearnedCount(c, 1), k.count + static_cast<std::uint32_t>(k.selected));
            EXPECT_EQ(LearnedMean(c, 1), (Floats4{100, 100, 100, -1}));
            continue;
        }
        EXPECT_EQ(Message(c), "Color ID would exceed 4294967295 taught pixels");
        EXPECT_EQ(Snapshot(c), before);
    }
}

}  // namespace
