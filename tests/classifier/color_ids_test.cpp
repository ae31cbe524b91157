// The colour-ID table, its resets, TRAIN thresholds and Compress.
#include <climits>
#include <cstdlib>
#include <new>

#include "ClassifierTestSupport.h"

using namespace ZivirTest;

// While g_FailAllocations is set, every allocation of the program throws, the
// library's included: the host's vector cannot grow.
namespace
{
// Read by the replaced global operator new below. It is set only around the single call under
// test, because gtest itself allocates and would throw too.
bool g_FailAllocations = false;
}

// Out of line, so that the compiler does not pair gtest's own new and
// delete with malloc and free across inlining.
[[gnu::noinline]] void* operator new(std::size_t size)
{
    // While the flag is set, the request fails before malloc is reached, so the library cannot
    // grow the host's vector inside GetColorIDs.
    if (g_FailAllocations)
        throw std::bad_alloc();
    // A zero-byte request is asked of malloc as one byte, because malloc(0) may return null, and
    // that would be reported here as a failed allocation.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
// Both delete forms release with free, to match the malloc in operator new; the sized form ignores
// the size.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace
{

// One run of GetColorIDs while allocations fail: what the host's vector holds and has reserved
// beforehand, and what the vector and message must be afterwards.
struct ListCase
{
    const char* name;
    std::vector<int> before;  // the host's vector
    std::size_t capacity;     // reserved before the call
    std::vector<int> after;
    const char* message;  // nullptr: the earlier message stays
};

// Three IDs in use: a vector that must grow keeps what it held.
const ListCase kListCases[] = {
    {"empty vector", {}, 0, {}, "No memory for the list of Color IDs"},
    {"vector holding other IDs", {7, 8}, 2, {7, 8}, "No memory for the list of Color IDs"},
    {"room enough without allocating", {9}, 8, {1, 2, 3}, nullptr},
};

// Three IDs (1, 2, 3) are in use. With capacity 8 the three fit without allocating, so the vector
// is filled and the message stays. With capacity 0 or 2 the vector would have to grow, so it must
// keep its old contents and report the failure.
TEST(ClassifierColorIDs, ListingWhenTheVectorCannotGrow)
{
    for (const ListCase& k : kListCases)
    {
        SCOPED_TRACE(k.name);
        Classifier c;
        CreateClassifier(c);
        for (int i = 0; i < 3; ++i)
            AddColor(c, {});
        std::vector<int> ids = k.before;
        // Reserved before the flag is set, so this capacity exists without any allocation during
        // the call.
        ids.reserve(k.capacity);
        const std::string before = Snapshot(c);
        // Plants a known message, so the test can tell whether GetColorIDs overwrote it.
        c.GetChnsUsed(nullptr);  // leaves a message
        ASSERT_EQ(Message(c), "Array of channels used flags is NULL");

        g_FailAllocations = true;
        // A bad_alloc must not escape to the host; it has to be turned into the message.
        EXPECT_NO_THROW(c.GetColorIDs(&ids));
        // Cleared before the EXPECT macros run, because they allocate for their own output.
        g_FailAllocations = false;
        EXPECT_EQ(ids, k.after);
        EXPECT_EQ(Message(c), k.message ? k.message : "Array of channels used flags is NULL");
        // The failed listing must leave every getter's report unchanged.
        EXPECT_EQ(Snapshot(c), before);
    }
}

TEST(ClassifierColorIDs, NewIDsAreTheLowestFree)
{
    Classifier c;
    int id = 42;
    // An uncreated classifier refuses, and the 42 shows that a refusal leaves the out-parameter
    // untouched.
    EXPECT_FALSE(c.GetNewColorID(id));
    EXPECT_EQ(Message(c), "Can't teach classifier, so can't add ColorID");
    EXPECT_EQ(id, 42);

    CreateClassifier(c);
    // Filled in advance, so an empty result shows that GetColorIDs replaces the contents rather
    // than appending.
    std::vector<int> ids{9, 9, 9};
    c.GetColorIDs(&ids);
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(c.GetNumberOfColors(), 0);
    // A null vector pointer is tolerated.
    c.GetColorIDs(nullptr);

    for (int expected : {1, 2, 3})
    {
        ASSERT_TRUE(c.GetNewColorID(id));
        EXPECT_EQ(id, expected);
    }
    ASSERT_TRUE(c.RemoveColorID(2));
    ASSERT_TRUE(c.GetNewColorID(id));
    // The freed 2 is handed out again before 4: the lowest free ID is always chosen.
    EXPECT_EQ(id, 2);
    ASSERT_TRUE(c.StartTeach());
    ASSERT_TRUE(c.GetNewColorID(id));  // also while teaching
    EXPECT_EQ(id, 4);

    // IDs 1..4 are already in use. The loop fills the table up to 255 colours, and since ID 0 is
    // never handed out, the last ID given is 255.
    while (c.GetNumberOfColors() < 255)
        ASSERT_TRUE(c.GetNewColorID(id));
    EXPECT_EQ(id, 255);
    // Sentinel: the refusal must not write to id.
    id = -7;
    EXPECT_FALSE(c.GetNewColorID(id));
    EXPECT_EQ(Message(c), "Out of ColorIDs");
    EXPECT_EQ(id, -7);
    c.GetColorIDs(&ids);
    ASSERT_EQ(ids.size(), 255u);
    for (int i = 0; i < 255; ++i)
        ASSERT_EQ(ids[static_cast<std::size_t>(i)], i + 1);
}

TEST(ClassifierColorIDs, OutOfRangeIDsAreRefusedWithoutChange)
{
    Classifier c;
    CreateClassifier(c);
    AddColor(c, {Pixel(1, 2, 3)});
    // -1 and 256 lie just outside 0..255; INT_MIN and INT_MAX test the extremes of int.
    for (int id : {-1, 256, INT_MIN, INT_MAX})
    {
        SCOPED_TRACE(id);
        const std::string before = Snapshot(c);
        EXPECT_FALSE(c.ResetColorID(id));
        EXPECT_EQ(Message(c), "ColorID out of range");
        EXPECT_FALSE(c.RemoveColorID(id));
        EXPECT_EQ(Message(c), "ColorID out of range");
        EXPECT_EQ(Snapshot(c), before);
    }
}

// One reset operation, applied to a classifier whose IDs 1..3 were each taught one pixel and given
// thresholds, and whose ID 0 has thresholds too.
struct ResetCase
{
    const char* name;
    bool (*op)(Classifier&);
    // Per ID 0..3 (ID 0 is never taught and never removed).
    bool recordCleared[4];
    bool removed[4];
    bool thresholdsCleared[4];
};

// ResetColorID clears only the record, so the ID and its thresholds survive. RemoveColorID(0)
// clears only ID 0's thresholds. ResetTeach(true) and RemoveAllColorIDs clear everything for IDs
// 1..3 and ID 0's thresholds as well.
const ResetCase kResets[] = {
    {"ResetColorID(2)",
     [](Classifier& c) { return c.ResetColorID(2); },
     {false, false, true, false},
     {},
     {}},
    {"ResetColorID of an ID not in use",
     [](Classifier& c) { return c.ResetColorID(4); },
     {},
     {},
     {}},
    {"RemoveColorID(2)",
     [](Classifier& c) { return c.RemoveColorID(2); },
     {false, false, true, false},
     {false, false, true, false},
     {false, false, true, false}},
    {"RemoveColorID(0)",
     [](Classifier& c) { return c.RemoveColorID(0); },
     {},
     {},
     {true, false, false, false}},
    {"ResetTeach(false)",
     [](Classifier& c) { return c.ResetTeach(false); },
     {false, true, true, true},
     {},
     {}},
    {"ResetTeach(true)",
     [](Classifier& c) { return c.ResetTeach(true); },
     {false, true, true, true},
     {false, true, true, true},
     {true, true, true, true}},
    {"RemoveAllColorIDs",
     [](Classifier& c) { return c.RemoveAllColorIDs(); },
     {false, true, true, true},
     {false, true, true, true},
     {true, true, true, true}},
};

TEST(ClassifierColorIDs, ResetsClearWhatTheySayAndNothingElse)
{
    for (const ResetCase& k : kResets)
    {
        SCOPED_TRACE(k.name);
        Classifier c;
        CreateClassifier(c);
        for (int id = 1; id <= 3; ++id)
        {
            ASSERT_EQ(AddColor(c, {Pixel(10u * id, 20, 30)}), id);
            // Each ID gets different thresholds (id, id+1, id+2), so thresholds moved to another
            // ID would show.
            const float t = static_cast<float>(id);
            ASSERT_TRUE(SetThresholds(c, id, {t, t + 1, t + 2}));
        }
        ASSERT_TRUE(SetThresholds(c, 0, {7, 7, 7}));
        // Leaves run statistics of one pixel; the RunCount check below shows that no reset touches
        // them.
        c.Classify(Pixel(5, 6, 7));
        // Plants a message; every reset must succeed without overwriting it.
        c.EndTeach();  // an earlier failure: "Not actively teaching"

        EXPECT_TRUE(k.op(c));
        EXPECT_EQ(Message(c), "Not actively teaching");
        EXPECT_EQ(c.GetStatus(), CColorClassifier::eStatusCreated);
        EXPECT_EQ(c.GetTeachStatus(), CColorClassifier::eTeachReady);
        EXPECT_EQ(RunCount(c), 1u);
        std::uint32_t count = 99;
        EXPECT_TRUE(c.GetLearnedPixelCount(0, count));  // ID 0 stays in use
        EXPECT_EQ(count, 0u);

        // With components 0x07 only three floats are set, and the fourth reads back 0.
        EXPECT_EQ(RunThresholds(c, 0),
                  k.thresholdsCleared[0] ? (Floats4{0, 0, 0, 0}) : (Floats4{7, 7, 7, 0}));

        std::vector<int> expectedIDs;
        for (int id = 1; id <= 3; ++id)
            if (!k.removed[id])
                expectedIDs.push_back(id);
        std::vector<int> ids;
        c.GetColorIDs(&ids);
        EXPECT_EQ(ids, expectedIDs);
        EXPECT_EQ(c.GetNumberOfColors(), static_cast<int>(expectedIDs.size()));

        // Handing the removed IDs out again shows their records and
        // thresholds were cleared with them.
        int id = 0;
        // The lowest-free rule returns the removed IDs, so IDs 1..3 are all readable again below.
        while (c.GetNumberOfColors() < 3)
            ASSERT_TRUE(c.GetNewColorID(id));
        for (id = 1; id <= 3; ++id)
        {
            SCOPED_TRACE(id);
            // One taught pixel survives unless the record was cleared.
            EXPECT_EQ(LearnedCount(c, id), k.recordCleared[id] ? 0u : 1u);
            const float t = static_cast<float>(id);
            EXPECT_EQ(RunThresholds(c, id), k.thresholdsCleared[id]
                                                ? (Floats4{0, 0, 0, 0})
                                                : (Floats4{t, t + 1, t + 2, 0}));
        }
    }
}

TEST(ClassifierColorIDs, TableOperationsWorkWhenNotCreated)
{
    Classifier c;
    CreateClassifier(c);
    AddColor(c, {Pixel(1, 2, 3)});
    AddColor(c, {Pixel(4, 5, 6)});
    AddColor(c, {});
    c.Destroy();

    // After Destroy the table operations still succeed and leave the message empty.
    EXPECT_TRUE(c.ResetColorID(1));
    EXPECT_TRUE(c.RemoveColorID(2));
    std::vector<int> ids;
    c.GetColorIDs(&ids);
    EXPECT_EQ(ids, (std::vector<int>{1, 3}));
    float values[4] = {5, 5, 5, 5};
    EXPECT_TRUE(c.GetTrainThreshold(3, values));
    EXPECT_TRUE(c.ResetTeach(true));
    EXPECT_EQ(c.GetNumberOfColors(), 0);
    EXPECT_EQ(Message(c), "");
}

struct TrainCase
{
    int id;
    bool nullValues;
    const char* message;  // nullptr: succeeds
};

// The order of checks: range comes first (256 with a null pointer still reports range), then an
// unused ID (only ID 1 was added, so 2 is unused), then the null pointer. ID 0 needs no
// allocation.
const TrainCase kTrainCases[] = {
    {-1, false, "Color ID out of range of 0..255"},
    {256, true, "Color ID out of range of 0..255"},
    {INT_MIN, false, "Color ID out of range of 0..255"},
    {2, true, "Unused color ID"},
    {1, true, "NULL pointer for TRAIN thresholds"},
    {0, false, nullptr},
    {1, false, nullptr},
};

TEST(ClassifierColorIDs, TrainThresholdsHoldNoData)
{
    Classifier c;
    CreateClassifier(c);
    const int id = AddColor(c, {Pixel(1, 2, 3)});
    ASSERT_TRUE(SetThresholds(c, id, {1, 2, 3}));
    // The count stays 0 even though run thresholds were set for the same ID.
    EXPECT_EQ(c.GetTrainThresholdCount(), 0);
    for (const TrainCase& k : kTrainCases)
    {
        SCOPED_TRACE(testing::Message() << "id " << k.id << " null " << k.nullValues);
        const std::string before = Snapshot(c);
        c.GetChnsUsed(nullptr);  // an earlier failure
        float values[4] = {5, 5, 5, 5};
        float* p = k.nullValues ? nullptr : values;
        EXPECT_EQ(c.SetTrainThreshold(k.id, p), k.message == nullptr);
        EXPECT_EQ(Message(c), k.message ? k.message : "Array of channels used flags is NULL");
        EXPECT_EQ(c.GetTrainThreshold(k.id, p), k.message == nullptr);
        EXPECT_EQ(Message(c), k.message ? k.message : "Array of channels used flags is NULL");
        // On success GetTrainThreshold writes -1 into the first float only. On failure nothing is
        // written, so all four stay 5.
        const float first = k.message ? 5.0f : -1.0f;
        EXPECT_EQ((Floats4{values[0], values[1], values[2], values[3]}), (Floats4{first, 5, 5, 5}));
        // Neither the TRAIN setter nor the getter changes anything the getters report.
        EXPECT_EQ(Snapshot(c), before);
    }
    // No state is needed.
    Classifier fresh;
    float values[4] = {5, 5, 5, 5};
    EXPECT_TRUE(fresh.SetTrainThreshold(0, values));
    EXPECT_TRUE(fresh.GetTrainThreshold(0, values));
    EXPECT_EQ(values[0], -1.0f);
}

TEST(ClassifierColorIDs, CompressOnlyWhenReadyWithPixels)
{
    Classifier c;
    EXPECT_FALSE(c.Compress(0));
    EXPECT_EQ(Message(c), "Classifier is not ready for compression");
    CreateClassifier(c);
    // The ID is allocated but has no pixels.
    const int id = AddColor(c, {});
    c.GetChnsUsed(nullptr);
    EXPECT_FALSE(c.Compress(1));  // no pixels
    EXPECT_EQ(Message(c), "Classifier is not ready for compression");
    ASSERT_TRUE(c.StartTeach());
    ASSERT_TRUE(c.TeachPixel(Pixel(1, 2, 3), id));
    c.GetChnsUsed(nullptr);
    // Refused while teaching is active, even though a pixel is taught.
    EXPECT_FALSE(c.Compress(1));  // teaching
    EXPECT_EQ(Message(c), "Classifier is not ready for compression");
    ASSERT_TRUE(c.EndTeach());

    const std::string before = Snapshot(c);
    c.GetChnsUsed(nullptr);
    // Success, even with a negative argument, changes neither the message nor any reported state.
    EXPECT_TRUE(c.Compress(-5));
    EXPECT_EQ(Message(c), "Array of channels used flags is NULL");
    EXPECT_EQ(Snapshot(c), before);

    // Clearing the records takes away the taught pixels, so Compress refuses again.
    ASSERT_TRUE(c.ResetTeach(false));
    EXPECT_FALSE(c.Compress(0));
    c.Destroy();
    EXPECT_FALSE(c.Compress(0));
    EXPECT_EQ(Message(c), "Classifier is not ready for compression");
}

}  // namespace
