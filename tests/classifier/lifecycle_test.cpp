// Construction, Create/Destroy, the lifecycle states, messages and copies.
#include <climits>
#include <cstring>

#include "ClassifierTestSupport.h"

using namespace ZivirTest;

namespace
{

// Message left by GetChnsUsed(nullptr). Rows that expect it show that a call succeeded without
// clearing an earlier failure's message.
constexpr const char* kPriorMessage = "Array of channels used flags is NULL";

// A default object already answers queries. Its attributes read as zero or -1, and GetChnsUsed
// succeeds with every flag cleared. Classify returns 0 but still records a one-pixel run, whose
// mean is -1 on each channel because no channel is in use.
TEST(ClassifierLifecycle, NewObjectIsNotCreated)
{
    Classifier c;
    EXPECT_EQ(c.GetStatus(), CColorClassifier::eStatusNotCreated);
    EXPECT_EQ(c.GetTeachStatus(), CColorClassifier::eTeachNotReady);
    EXPECT_EQ(c.GetColorSpace(), 0);
    EXPECT_EQ(c.GetUseComponents(), 0);
    EXPECT_EQ(c.GetBitResolution(), 0);
    EXPECT_EQ(c.GetClassifyMethod(), -1);
    EXPECT_FALSE(c.CanTeach());
    EXPECT_FALSE(c.CanRun());
    ASSERT_NE(c.GetLastErrorString(), nullptr);
    EXPECT_STREQ(c.GetLastErrorString(), "");

    // No channel and no mask before the first Create.
    bool chns[4] = {true, true, true, true};
    EXPECT_TRUE(c.GetChnsUsed(chns));
    EXPECT_FALSE(chns[0] || chns[1] || chns[2] || chns[3]);
    EXPECT_EQ(c.Classify(0xFFFFFFFFu), 0);
    EXPECT_EQ(RunCount(c), 1u);
    Floats4 mean{};
    EXPECT_TRUE(c.GetRunColorMean(mean.data()));
    EXPECT_EQ(mean, (Floats4{-1, -1, -1, -1}));

    // Only the null pointer makes GetChnsUsed fail, and its message is the one later cases plant
    // as an earlier failure.
    EXPECT_FALSE(c.GetChnsUsed(nullptr));
    EXPECT_EQ(Message(c), kPriorMessage);
}

// These values hold before any Create. The name size counts the terminating NUL, so 36 characters
// give 37.
TEST(ClassifierLifecycle, Constants)
{
    Classifier c;
    EXPECT_EQ(c.GetRequiredByteAlignment(), 1);
    EXPECT_EQ(c.GetMaxColorClasses(), 256);
    EXPECT_STREQ(c.GetClassifierName(), "Cuboid Thresold + Euclidian Distance");
    EXPECT_EQ(c.GetClassifierNameSize(), 37);
    EXPECT_EQ(std::strlen(c.GetClassifierName()) + 1, 37u);
    EXPECT_EQ(c.GetClassifierVersion(), 2);
    EXPECT_EQ(c.GetClassifierQuality(), -1.0f);
    EXPECT_EQ(c.GetTrainThresholdCount(), 0);
    // There are four RUN thresholds, one per channel position, whatever the selector.
    EXPECT_EQ(c.GetRunThresholdCount(), 4);
}

// One Create attempt, where message holds the expected failure text.
struct CreateCase
{
    bool alreadyCreated;
    int space;
    int components;
    int resolution;
    int method;
    const char* message;  // nullptr: Create succeeds
};

// The rows bound the accepted inputs: colour space 1..4096, selector 0..15 (one bit per channel),
// resolution 1..8, and any method from 0 up. The last five rows set several bad arguments at once
// to fix the order of checks: already created first, then space, selector, resolution and method.
const CreateCase kCreateCases[] = {
    {false, 1, 0x07, 8, 0, nullptr},
    {false, 4096, 0x0F, 1, 0, nullptr},
    {false, 100, 0x00, 8, 12345, nullptr},
    {false, 100, 0x0F, 5, INT_MAX, nullptr},
    {false, 0, 0x07, 8, 0, "Bad color space"},
    {false, 4097, 0x07, 8, 0, "Bad color space"},
    {false, -1, 0x07, 8, 0, "Bad color space"},
    {false, 5, 16, 8, 0, "Bad component selector"},
    {false, 5, 0xFF, 8, 0, "Bad component selector"},
    {false, 5, 0x07, 0, 0, "Bad bit resolution"},
    {false, 5, 0x07, 9, 0, "Bad bit resolution"},
    {false, 5, 0x07, -1, 0, "Bad bit resolution"},
    {false, 5, 0x07, 8, -1, "Bad method"},
    {false, 5, 0x07, 8, INT_MIN, "Bad method"},
    // The first failing check decides.
    {false, 0, 16, 0, -1, "Bad color space"},
    {false, 5, 16, 0, -1, "Bad component selector"},
    {false, 5, 0x07, 0, -1, "Bad bit resolution"},
    {true, 5, 0x07, 8, 0, "Cannot create again.  Call Destroy()"},
    {true, 0, 16, 0, -1, "Cannot create again.  Call Destroy()"},
};

// Each case starts from an object with a taught colour, thresholds and a run, so a failing Create
// has something it could disturb. After a failure the snapshot taken beforehand must come back
// unchanged; a success must wipe the colours and the run.
TEST(ClassifierLifecycle, CreateChecksInOrderAndFailedCreateChangesNothing)
{
    for (const CreateCase& k : kCreateCases)
    {
        SCOPED_TRACE(testing::Message()
                     << "space " << k.space << " components " << k.components << " resolution "
                     << k.resolution << " method " << k.method);
        // A history with tables and flags in place: created, taught, and
        // destroyed unless the case needs a created object.
        Classifier c;
        CreateClassifier(c, 0x05, 3);
        const int id = AddColor(c, {0xFFFFFFFFu});
        SetThresholds(c, id, {4, 6});
        c.Classify(0x00E000E0u);
        // Destroy keeps the tables, so the snapshot still holds them. Only the already-created
        // rows keep the object created.
        if (!k.alreadyCreated)
            c.Destroy();
        const std::string before = Snapshot(c);

        // The casts keep 16 and 0xFF as they are, so the selector check sees values beyond 0x0F.
        const bool ok = c.Create(static_cast<IMG_ATTR>(k.space),
                                 static_cast<std::uint8_t>(k.components), k.resolution, k.method);
        if (k.message != nullptr)
        {
            EXPECT_FALSE(ok);
            EXPECT_EQ(Message(c), k.message);
            EXPECT_EQ(Snapshot(c), before);
            continue;
        }
        ASSERT_TRUE(ok) << Message(c);
        EXPECT_EQ(Message(c), "");
        EXPECT_EQ(c.GetStatus(), CColorClassifier::eStatusCreated);
        EXPECT_EQ(c.GetTeachStatus(), CColorClassifier::eTeachReady);
        EXPECT_EQ(c.GetColorSpace(), k.space);
        EXPECT_EQ(c.GetUseComponents(), k.components);
        EXPECT_EQ(c.GetBitResolution(), k.resolution);
        EXPECT_EQ(c.GetClassifyMethod(), k.method);
        EXPECT_TRUE(c.CanTeach());
        EXPECT_FALSE(c.CanRun());
        // Success clears the colours and run statistics that survived the Destroy above.
        EXPECT_EQ(c.GetNumberOfColors(), 0);
        EXPECT_EQ(RunCount(c), 0u);
    }
}

// Selector bit n turns on channel n, which is byte n counted from the low end. The expected mean
// holds -1 on unused channels.
struct MaskCase
{
    std::uint8_t components;
    int resolution;
    std::uint32_t taught;
    bool channels[4];
    Floats4 mean;  // the taught pixel as learned
};

// Resolution keeps the top bits of each byte. With resolution 3, 0xFF becomes 0xE0 = 224. With
// resolution 2, 0x78 (0111 1000) becomes 0x40 and 0x34 becomes 0. Resolution 4 turns 0x12 into
// 0x10. Selector 0 leaves every flag false and every mean -1.
const MaskCase kMaskCases[] = {
    {0x0F, 8, 0xFFFFFFFFu, {true, true, true, true}, {255, 255, 255, 255}},
    {0x05, 3, 0xFFFFFFFFu, {true, false, true, false}, {224, -1, 224, -1}},
    {0x0A, 1, 0xFFFFFFFFu, {false, true, false, true}, {-1, 128, -1, 128}},
    {0x0F, 2, 0x12345678u, {true, true, true, true}, {0x40, 0x40, 0x00, 0x00}},
    {0x0F, 7, 0x12345678u, {true, true, true, true}, {0x78, 0x56, 0x34, 0x12}},
    {0x01, 8, 0x12345678u, {true, false, false, false}, {0x78, -1, -1, -1}},
    {0x08, 4, 0x12345678u, {false, false, false, true}, {-1, -1, -1, 0x10}},
    {0x00, 5, 0xFFFFFFFFu, {false, false, false, false}, {-1, -1, -1, -1}},
};

TEST(ClassifierLifecycle, ChannelFlagsAndPixelMaskFollowSelectorAndResolution)
{
    for (const MaskCase& k : kMaskCases)
    {
        SCOPED_TRACE(testing::Message()
                     << "components " << int{k.components} << " resolution " << k.resolution);
        Classifier c;
        CreateClassifier(c, k.components, k.resolution);
        bool chns[4] = {};
        ASSERT_TRUE(c.GetChnsUsed(chns));
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_EQ(chns[ch], k.channels[ch]) << "channel " << ch;
        const int id = AddColor(c, {k.taught});
        EXPECT_EQ(LearnedMean(c, id), k.mean);
    }
}

// Starting points for the transition rows.
enum class State
{
    NotCreated,
    Destroyed,  // created and taught, then destroyed
    Ready,      // with a taught colour
    Teaching,
};

enum class Op
{
    Create,
    Destroy,
    StartTeach,
    EndTeach,
};

// Expected result of one operation from one starting state. CanTeach is not stored, because it
// must match status == created.
struct TransitionCase
{
    State from;
    Op op;
    bool ok;
    CColorClassifier::enStatus status;
    CColorClassifier::enTeach teach;
    bool canRun;
    const char* message;  // kPriorMessage: the earlier failure's message survives
};

constexpr auto kNot = CColorClassifier::eStatusNotCreated;
constexpr auto kCreated = CColorClassifier::eStatusCreated;
constexpr auto kNotReady = CColorClassifier::eTeachNotReady;
constexpr auto kReady = CColorClassifier::eTeachReady;
constexpr auto kActive = CColorClassifier::eTeachActive;
constexpr const char* kCreateAgain = "Cannot create again.  Call Destroy()";

// Read together, the rows show four rules. Create fails on any created object and then changes
// nothing. Destroy succeeds even on an object never created. StartTeach may be repeated while
// teaching, and EndTeach succeeds only while teaching. On success only Create and Destroy clear
// the message. CanRun holds only when created, with a taught colour and not teaching.
const TransitionCase kTransitions[] = {
    {State::NotCreated, Op::Create, true, kCreated, kReady, false, ""},
    {State::Destroyed, Op::Create, true, kCreated, kReady, false, ""},
    {State::Ready, Op::Create, false, kCreated, kReady, true, kCreateAgain},
    {State::Teaching, Op::Create, false, kCreated, kActive, false, kCreateAgain},
    {State::NotCreated, Op::Destroy, true, kNot, kNotReady, false, ""},
    {State::Ready, Op::Destroy, true, kNot, kNotReady, false, ""},
    {State::Teaching, Op::Destroy, true, kNot, kNotReady, false, ""},
    {State::Ready, Op::StartTeach, true, kCreated, kActive, false, kPriorMessage},
    {State::Teaching, Op::StartTeach, true, kCreated, kActive, false, kPriorMessage},
    {State::NotCreated, Op::StartTeach, false, kNot, kNotReady, false, "Can't teach classifier"},
    {State::Destroyed, Op::StartTeach, false, kNot, kNotReady, false, "Can't teach classifier"},
    {State::Teaching, Op::EndTeach, true, kCreated, kReady, true, kPriorMessage},
    {State::Ready, Op::EndTeach, false, kCreated, kReady, true, "Not actively teaching"},
    {State::NotCreated, Op::EndTeach, false, kNot, kNotReady, false, "Not actively teaching"},
};

TEST(ClassifierLifecycle, StateTransitionsAndMessages)
{
    for (const TransitionCase& k : kTransitions)
    {
        SCOPED_TRACE(testing::Message()
                     << "from " << static_cast<int>(k.from) << " op " << static_cast<int>(k.op));
        Classifier c;
        if (k.from != State::NotCreated)
        {
            // Every state but NotCreated starts from a created object with one taught colour, so
            // CanRun can hold once teaching ends.
            CreateClassifier(c);
            AddColor(c, {Pixel(1, 2, 3)});
        }
        if (k.from == State::Teaching)
        {
            ASSERT_TRUE(c.StartTeach());
        }
        if (k.from == State::Destroyed)
            c.Destroy();
        // Plants kPriorMessage, so each row can tell whether the operation cleared, kept or
        // replaced it.
        c.GetChnsUsed(nullptr);  // an earlier failure

        bool ok = false;
        switch (k.op)
        {
            case Op::Create:
                ok = c.Create(kSpace, 0x07, 8, 0);
                break;
            case Op::Destroy:
                ok = c.Destroy();
                break;
            case Op::StartTeach:
                ok = c.StartTeach();
                break;
            case Op::EndTeach:
                ok = c.EndTeach();
                break;
        }
        EXPECT_EQ(ok, k.ok);
        EXPECT_EQ(c.GetStatus(), k.status);
        EXPECT_EQ(c.GetTeachStatus(), k.teach);
        EXPECT_EQ(c.CanTeach(), k.status == kCreated);
        EXPECT_EQ(c.CanRun(), k.canRun);
        EXPECT_EQ(Message(c), k.message);
    }
}

// Destroy resets the attributes but keeps colour IDs, thresholds, run statistics and channel
// flags, so Classify still works. Only the next Create clears them.
TEST(ClassifierLifecycle, DestroyKeepsTablesUntilTheNextCreate)
{
    Classifier c;
    ASSERT_TRUE(c.Create(kSpace, 0x05, 3, 4));
    const int taught = AddColor(c, {0xFFFFFFFFu});
    AddColor(c, {});
    ASSERT_TRUE(SetThresholds(c, taught, {4, 6}));
    c.Classify(0xFFFFFFFFu);

    EXPECT_TRUE(c.Destroy());
    EXPECT_EQ(c.GetColorSpace(), 0);
    EXPECT_EQ(c.GetUseComponents(), 0);
    EXPECT_EQ(c.GetBitResolution(), 0);
    EXPECT_EQ(c.GetClassifyMethod(), -1);
    // Kept: IDs, thresholds, run statistics, channel flags and mask.
    std::vector<int> ids;
    c.GetColorIDs(&ids);
    EXPECT_EQ(ids, (std::vector<int>{1, 2}));
    // With selector 0x05 the compact {4, 6} lands on channels 0 and 2, so it reads back
    // positionally.
    EXPECT_EQ(RunThresholds(c, taught), (Floats4{4, 0, 6, 0}));
    EXPECT_EQ(RunCount(c), 1u);
    bool chns[4] = {};
    c.GetChnsUsed(chns);
    EXPECT_TRUE(chns[0] && !chns[1] && chns[2] && !chns[3]);
    // At resolution 3 both the learned mean and the pixel mask to 224 on each used channel, a
    // distance of 0. The taught ID therefore still wins after Destroy.
    EXPECT_EQ(c.Classify(0xFFFFFFFFu), taught);
    std::uint32_t count = 99;
    // This query does check the status: it fails and zeroes the count it was handed.
    EXPECT_FALSE(c.GetLearnedPixelCount(taught, count));
    EXPECT_EQ(Message(c), "Classifier not created or is locked");
    EXPECT_EQ(count, 0u);

    // The new Create starts from empty tables: no colours, no run and only channel 1 flagged. A
    // fresh ID has no pixels and zero thresholds.
    ASSERT_TRUE(c.Create(kSpace, 0x02, 8, 0));
    EXPECT_EQ(c.GetNumberOfColors(), 0);
    EXPECT_EQ(RunCount(c), 0u);
    c.GetChnsUsed(chns);
    EXPECT_TRUE(!chns[0] && chns[1] && !chns[2] && !chns[3]);
    EXPECT_EQ(c.Classify(0xFFFFFFFFu), 0);
    int id = 0;
    ASSERT_TRUE(c.GetNewColorID(id));
    EXPECT_EQ(LearnedCount(c, id), 0u);
    EXPECT_EQ(RunThresholds(c, id), (Floats4{0, 0, 0, 0}));
}

// CanRun looks only at taught pixels and the teach state. A run left over from Classify does not
// make it true.
TEST(ClassifierLifecycle, CanRunNeedsTaughtPixelsNotRunStatistics)
{
    Classifier c;
    CreateClassifier(c);
    const int id = AddColor(c, {});
    EXPECT_FALSE(c.CanRun());  // allocated, never taught
    ASSERT_TRUE(c.StartTeach());
    ASSERT_TRUE(c.TeachPixel(Pixel(1, 2, 3), id));
    EXPECT_FALSE(c.CanRun());  // teaching
    ASSERT_TRUE(c.EndTeach());
    EXPECT_TRUE(c.CanRun());

    c.Classify(Pixel(1, 2, 3));
    // ResetTeach(false) drops the taught pixels but leaves the one-pixel run in place.
    ASSERT_TRUE(c.ResetTeach(false));
    EXPECT_EQ(RunCount(c), 1u);
    EXPECT_FALSE(c.CanRun());
}

// Copy construction and assignment both carry the whole state, the last message included.
// Afterwards no change on one side reaches the other.
TEST(ClassifierLifecycle, CopiesAnswerAlikeAndStayIndependent)
{
    Classifier source;
    ASSERT_TRUE(source.Create(kSpace, 0x0B, 5, 3));
    const int a = AddColor(source, {Pixel(10, 20, 30, 40), Pixel(50, 60, 70, 80)});
    const int b = AddColor(source, {Pixel(200, 100, 0, 255)});
    AddColor(source, {});
    ASSERT_TRUE(SetThresholds(source, a, {1, 2, 3}));
    ASSERT_TRUE(SetThresholds(source, b, {4, 5, 6}));
    source.Classify(Pixel(9, 8, 7, 6));
    // EndTeach without StartTeach fails, so the copies must carry a non-empty message.
    source.EndTeach();  // leaves "Not actively teaching"

    Classifier copy(source);
    Classifier assigned;
    // The target has its own attributes and a colour, which assignment must replace entirely.
    ASSERT_TRUE(assigned.Create(kOtherSpace, 0x01, 2, 9));
    AddColor(assigned, {Pixel(1, 1, 1)});
    Classifier& result = (assigned = source);
    EXPECT_EQ(&result, &assigned);

    for (Classifier* other : {&copy, &assigned})
        EXPECT_EQ(Message(*other), "Not actively teaching");
    const std::string expected = Snapshot(source);
    EXPECT_EQ(Snapshot(copy), expected);
    EXPECT_EQ(Snapshot(assigned), expected);

    // Later changes of either side do not reach the other.
    ASSERT_TRUE(copy.StartTeach());
    ASSERT_TRUE(copy.TeachPixel(Pixel(0, 0, 0, 0), a));
    ASSERT_TRUE(SetThresholds(copy, b, {9, 9, 9}));
    ASSERT_TRUE(copy.RemoveColorID(3));
    assigned.Destroy();
    ASSERT_TRUE(source.ResetColorID(b));
    const std::string sourceNow = Snapshot(source);
    EXPECT_NE(sourceNow, expected);
    EXPECT_NE(Snapshot(copy), expected);
    // Colour a had two taught pixels. The copy's one more makes three, while the source keeps two.
    EXPECT_EQ(LearnedCount(copy, a), 3u);
    EXPECT_EQ(LearnedCount(copy, b), 1u);
    EXPECT_EQ(LearnedCount(source, a), 2u);
    EXPECT_EQ(LearnedCount(source, b), 0u);
    // ResetColorID clears b's pixels but keeps its ID and thresholds. Compact {4, 5, 6} on
    // selector 0x0B (channels 0, 1, 3) reads back as {4, 5, 0, 6}.
    EXPECT_EQ(RunThresholds(source, b), (Floats4{4, 5, 0, 6}));
    // Three colours remain, because ID 3 was removed only in the copy.
    EXPECT_EQ(source.GetNumberOfColors(), 3);
    EXPECT_EQ(source.GetTeachStatus(), CColorClassifier::eTeachReady);
    EXPECT_EQ(source.GetStatus(), CColorClassifier::eStatusCreated);
}

}  // namespace
