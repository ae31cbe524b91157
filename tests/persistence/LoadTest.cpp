// Load: round trips, what it replaces, how it reads markers and carries the
// record gaps, and damaged or short streams that must change nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>

#include "PersistenceSupport.h"

namespace
{

using namespace PersistenceTest;

// Every offset in this file is measured from here: the per-ID records follow one after another, ID
// 0 first, each kRecordBytes long.
constexpr std::size_t kRecordsAt = Zivir::Stream::RecordsAt(kNameSize);  // 117
constexpr std::size_t kRecordBytes = Zivir::Stream::kRecordBytes;

// Offsets in the 765-byte stream of BuildSmall (highest ID 3).
constexpr std::size_t RecordAt(int id) { return kRecordsAt + kRecordBytes * id; }
// BuildSmall's highest ID is 3, so IDs 0 to 3 fill the first four record slots and the record
// named here takes the next one.
constexpr std::size_t kRunRecordAt = RecordAt(4);
// One threshold row per ID follows that record, and the marker sits kRowMarkerAt bytes into its
// row; ID 0's marker is at kRunRecordAt + kRecordBytes + kRowMarkerAt, and each higher ID adds one
// row.
constexpr std::size_t MarkerAt(int id)
{
    return kRunRecordAt + kRecordBytes + Zivir::Stream::kThresholdRowBytes * id +
           Zivir::Stream::kRowMarkerAt;
}

// Gives the stream that most tests below patch; DamagedStreamsLeaveTheObjectUnchanged asserts that
// it is 765 bytes long.
Bytes SmallStream()
{
    CZivirEvavaveredIvedor c;
    BuildSmall(c);
    return SaveExact(c);
}

// A created classifier with more and other data than BuildSmall, a stored
// size and a pending message.
void BuildRich(CZivirEvavaveredIvedor& c)
{
    // Parameters other than those the small stream records, so a Load that kept any of them would
    // show up in Describe.
    c.Create(Space(9), 0x0F, 4, 1);
    int id = 0;
    // Ten IDs, well above the small stream's highest ID 3, so a Load must drop IDs 4 to 10 and not
    // merely overwrite the lower ones.
    for (int i = 1; i <= 10; ++i)
    {
        c.GetNewColorID(id);
        TeachPixels(c, id, {0x11111111u * static_cast<std::uint32_t>(i), 0x01020304u});
        SetThresholds(c, id, {9, 9, 9, 9});
    }
    c.Classify(0x12345678u);
    std::uint32_t size = 0;
    c.GetStorageSize(size, 0);
    // The failed call leaves a non-empty error string, which
    // StorageSizeFieldMismatchLoadsFullyButReturnsFalse asserts before Load clears it.
    c.TeachPixel(0, 1);  // fails: not teaching
}

// --- Round trips ---------------------------------------------------------

struct Shape
{
    const char* name;
    void (*build)(CZivirEvavaveredIvedor&);
};

// Lets gtest print a parameter by its name rather than as raw bytes.
void PrintTo(const Shape& shape, std::ostream* os) { *os << shape.name; }

const Shape kShapes[] = {
    {"NoColorID", [](CZivirEvavaveredIvedor& c) { c.Create(Space(1), 0x07, 8, 0); }},
    {"HoleBelowHighest",
     [](CZivirEvavaveredIvedor& c)
     {
         BuildSmall(c);
         SetThresholds(c, 1, {1.5f, 2.5f, 0, 0});  // channel 3 is not saved
         SetThresholds(c, 3, {10, 20, 0, 0});
     }},
    {"HolesAndResetID",
     [](CZivirEvavaveredIvedor& c)
     {
         // Colour space 4096, one below the 4097 that the damage cases reject; bit resolution 3.
         c.Create(Space(4096), 0x05, 3, 12345);
         int id = 0;
         // Six IDs; removing 2 and 4 below makes holes, and resetting 5 keeps it in use with no
         // pixels.
         for (int i = 0; i < 6; ++i)
             c.GetNewColorID(id);
         TeachPixels(c, 1, {0xFF00FF00u, 0x00FF00FFu, 0x80808080u});
         TeachPixels(c, 3, {0x00E000E0u});
         TeachPixels(c, 5, {0x12345678u});
         TeachPixels(c, 6, {0x00200020u, 0x00400040u});
         c.RemoveColorID(2);
         c.RemoveColorID(4);
         c.ResetColorID(5);  // in use, no pixels
         SetThresholds(c, 1, {100, 0, 100, 0});
         SetThresholds(c, 6, {0.25f, 0, 64, 0});
         c.Classify(0x00400040u);
     }},
    {"OnlyID255NoChannel",
     [](CZivirEvavaveredIvedor& c)
     {
         // Selector 0x00 leaves no channel in use, and bit resolution 1 is the lowest value the
         // damage cases do not reject.
         c.Create(Space(2), 0x00, 1, 1);
         int id = 0;
         // Taking all 255 IDs and then removing 1 to 254 saves a stream whose highest ID is 255,
         // one below the 256 that Load rejects.
         for (int i = 0; i < 255; ++i)
             c.GetNewColorID(id);
         for (int i = 1; i <= 254; ++i)
             c.RemoveColorID(i);
         TeachPixels(c, 255, {0xFFFFFFFFu});
     }},
    {"ImageSample",
     [](CZivirEvavaveredIvedor& c)
     {
         c.Create(Space(3), 0x07, 6, 3);
         const unsigned char pixels[] = {10,  20, 30, 0, 13, 21, 37, 0, 200, 100, 50, 0,
                                         205, 96, 52, 0, 11, 22, 33, 0, 199, 99,  49, 0};
         // Both halves use stride 12 and width 2. left covers (10,20,30) and (13,21,37); right
         // starts at byte 8, so it reads row 0's third pixel (200,100,50) and row 1's first
         // (205,96,52).
         const tColorInterfaceImage left{pixels, 2, 1, 12, Space(3), nullptr, 0};
         const tColorInterfaceImage right{pixels + 8, 2, 1, 12, Space(3), nullptr, 0};
         const tColorInterfaceImage all{pixels, 3, 2, 12, Space(3), nullptr, 0};
         int id = 0;
         c.GetNewColorID(id);
         c.GetNewColorID(id);
         c.StartTeach();
         // ID 1 is taught from two pixels, so its means are (11.5, 20.5, 33.5) rather than whole
         // numbers.
         c.Teach(&left, 1);
         c.Teach(&right, 2);
         c.EndTeach();
         SetThresholds(c, 1, {8, 8, 8, 0});
         SetThresholds(c, 2, {12, 12, 12, 0});
         unsigned char map[6] = {};
         const tMembershipMapImage out{map, 3, 2, 3};
         int overall = 0;
         c.Classify(&all, &out, &overall);  // fractional sample means
     }},
};

class PersistenceRoundTrip : public ::testing::TestWithParam<Shape>
{
};

TEST_P(PersistenceRoundTrip, LoadedClassifierAnswersAsTheSavedOne)
{
    CZivirEvavaveredIvedor original;
    GetParam().build(original);
    Bytes stream = SaveExact(original);
    ASSERT_FALSE(stream.empty()) << original.GetLastErrorString();

    CZivirEvavaveredIvedor loaded;
    // The exact length must load, and the loaded classifier must describe itself the same way as
    // the one that was saved.
    ASSERT_TRUE(loaded.Load(stream.data(), static_cast<std::uint32_t>(stream.size())));
    EXPECT_EQ(Describe(loaded), Describe(original));

    // A longer buffer is fine: only the stream is read.
    stream.resize(stream.size() + 100, 0xEE);
    CZivirEvavaveredIvedor fromLonger;
    // Bytes past the stream are 0xEE, so a Load that read them would be likely to differ or fail.
    EXPECT_TRUE(fromLonger.Load(stream.data(), static_cast<std::uint32_t>(stream.size())));
    EXPECT_EQ(Describe(fromLonger), Describe(original));
}

INSTANTIATE_TEST_SUITE_P(Shapes, PersistenceRoundTrip, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<Shape>& info)
                         { return std::string(info.param.name); });

TEST(PersistenceLoad, ChannelThreeThresholdsComeBackZero)
{
    CZivirEvavaveredIvedor original;
    ASSERT_TRUE(original.Create(Space(1), 0x0F, 8, 0));
    int id = 0;
    original.GetNewColorID(id);
    // The channel bytes, from the lowest, are 0x10, 0x20, 0x30, 0x40; the probe pixels below
    // change only the top byte by one.
    TeachPixels(original, 1, {0x40302010u});
    SetThresholds(original, 1, {5, 5, 5, 7});
    const Bytes stream = SaveExact(original);
    CZivirEvavaveredIvedor loaded;
    ASSERT_TRUE(loaded.Load(stream.data(), static_cast<std::uint32_t>(stream.size())));

    float kept[4] = {};
    float restored[4] = {};
    original.GetRunThreshold(1, kept);
    loaded.GetRunThreshold(1, restored);
    EXPECT_EQ(kept[3], 7.0f);
    // Only the first three channels' thresholds go into the stream, so Load leaves channel 3 at
    // zero.
    EXPECT_EQ(restored[3], 0.0f);
    EXPECT_EQ(restored[0], 5.0f);
    // Channel 3 off the mean by one: within 7, but not within 0.
    EXPECT_EQ(original.Classify(0x41302010u), 1);
    EXPECT_EQ(loaded.Classify(0x41302010u), 0);
    EXPECT_EQ(loaded.Classify(0x40302010u), 1);
}

// --- What Load replaces -----------------------------------------------------

TEST(PersistenceLoad, ReplacesWhateverStateTheObjectWasIn)
{
    // A classifier loaded from scratch gives the description every target below must reach.
    const Bytes stream = SmallStream();
    CZivirEvavaveredIvedor reference;
    ASSERT_TRUE(reference.Load(stream.data(), static_cast<std::uint32_t>(stream.size())));
    const std::string expected = Describe(reference);

    struct Target
    {
        const char* name;
        void (*prepare)(CZivirEvavaveredIvedor&);
    };
    const Target targets[] = {
        {"never created", [](CZivirEvavaveredIvedor&) {}},
        {"created with IDs above the saved highest", BuildRich},
        {"teaching",
         [](CZivirEvavaveredIvedor& c)
         {
             BuildRich(c);
             c.StartTeach();
         }},
        {"destroyed with stale tables",
         [](CZivirEvavaveredIvedor& c)
         {
             BuildRich(c);
             // Load must rebuild after Destroy without using anything left over in the object.
             c.Destroy();
         }},
    };
    for (const Target& t : targets)
    {
        SCOPED_TRACE(t.name);
        CZivirEvavaveredIvedor c;
        t.prepare(c);
        EXPECT_TRUE(c.Load(stream.data(), static_cast<std::uint32_t>(stream.size())));
        EXPECT_EQ(Describe(c), expected);
    }
}

// Overrides the virtual Destroy and Create to log each call, showing that Load goes through them
// and not around them.
class RecordingClassifier : public CZivirEvavaveredIvedor
{
public:
    std::vector<std::string> calls;

    bool Destroy() override
    {
        calls.push_back("Destroy");
        return CZivirEvavaveredIvedor::Destroy();
    }
    bool Create(IMG_ATTR space, std::uint8_t selector, int bits, int method) override
    {
        calls.push_back("Create " + std::to_string(space) + " " + std::to_string(selector) + " " +
                        std::to_string(bits) + " " + std::to_string(method));
        return CZivirEvavaveredIvedor::Create(space, selector, bits, method);
    }
};

TEST(PersistenceLoad, RecreatesThroughTheVirtualDestroyAndCreate)
{
    const Bytes stream = SmallStream();
    const auto size = static_cast<std::uint32_t>(stream.size());

    RecordingClassifier fresh;
    ASSERT_TRUE(fresh.Load(stream.data(), size));
    // A never-created object only needs Create, called with the parameters read from the stream.
    EXPECT_EQ(fresh.calls, (std::vector<std::string>{"Create 291 11 8 2"}));

    RecordingClassifier created;
    created.Create(Space(5), 0x07, 8, 0);
    created.calls.clear();
    ASSERT_TRUE(created.Load(stream.data(), size));
    // An object that was already created is destroyed first, then created again with the stream's
    // parameters.
    EXPECT_EQ(created.calls, (std::vector<std::string>{"Destroy", "Create 291 11 8 2"}));
}

// --- Markers, gaps and reserved bytes ---------------------------------------

TEST(PersistenceLoad, OnlyMinusOneMarksAnIDInUse)
{
    struct Marker
    {
        int id;
        double value;
        bool used;
    };
    // Only exactly -1.0 counts; the nearest double above it, -0.0, NaN and other values all leave
    // the ID unused.
    const Marker cases[] = {
        {1, -1.0, true}, {1, -0.5, false}, {1, std::numeric_limits<double>::quiet_NaN(), false},
        {1, 0.0, false}, {1, -0.0, false}, {1, std::nextafter(-1.0, 0.0), false},
        {1, 1.0, false}, {2, -1.0, true},  // the hole comes back in use, with no pixels
        {0, 0.0, false},                   // ID 0 follows its marker too
    };
    const Bytes stream = SmallStream();
    for (const Marker& m : cases)
    {
        SCOPED_TRACE(::testing::Message() << "ID " << m.id << " marker " << m.value);
        Bytes altered = stream;
        // Each case patches one 8-byte double into a fresh copy of the stream.
        Put(altered, MarkerAt(m.id), F64(m.value));
        CZivirEvavaveredIvedor c;
        ASSERT_TRUE(c.Load(altered.data(), static_cast<std::uint32_t>(altered.size())));
        std::uint32_t count = 0;
        // GetLearnedPixelCount succeeds exactly when the ID is in use after the load.
        EXPECT_EQ(c.GetLearnedPixelCount(m.id, count), m.used);
        float thresholds[4] = {-1, -1, -1, -1};
        if (m.used)
        {
            ASSERT_TRUE(c.GetRunThreshold(m.id, thresholds));
            EXPECT_EQ(thresholds[3], 0.0f);
        }
    }
}

TEST(PersistenceLoad, CarriesRecordGapsAndIgnoresReservedBytes)
{
    const Bytes stream = SmallStream();
    Bytes altered = stream;
    // Bytes 9 and 32 of the block are reserved: Load ignores them and Save writes zeros there.
    Put(altered, kBlockAt + 9, {0x5A, 0x5A, 0x5A});
    Put(altered, kBlockAt + 32, Bytes(40, 0x5A));
    // Bytes 4 to 7 of a record are a gap: Load keeps whatever is there, and Save writes it back.
    Put(altered, RecordAt(0) + 4, {0x01, 0x02, 0x03, 0x04});
    Put(altered, RecordAt(1) + 4, {0xDE, 0xAD, 0xBE, 0xEF});
    Put(altered, kRunRecordAt + 4, {0x09, 0x08, 0x07, 0x06});
    // What Save gives back into a zeroed buffer: the gaps, but not the
    // reserved bytes.
    Bytes expected = altered;
    // The expected stream keeps the gaps' patched bytes and only zeros the reserved ones.
    Put(expected, kBlockAt + 9, {0, 0, 0});
    Put(expected, kBlockAt + 32, Bytes(40, 0));

    CZivirEvavaveredIvedor loaded;
    ASSERT_TRUE(loaded.Load(altered.data(), static_cast<std::uint32_t>(altered.size())));
    EXPECT_EQ(SaveExact(loaded), expected);
    // Copying and assigning carry the gaps too, so saving either gives the same bytes.
    CZivirEvavaveredIvedor copied(loaded);
    EXPECT_EQ(SaveExact(copied), expected);
    CZivirEvavaveredIvedor assigned;
    assigned = loaded;
    EXPECT_EQ(SaveExact(assigned), expected);

    // A cleared record is all zero, its gap included.
    loaded.ResetColorID(1);
    const Bytes reset = SaveExact(loaded);
    EXPECT_EQ(Bytes(reset.begin() + RecordAt(1), reset.begin() + RecordAt(2)),
              Bytes(kRecordBytes, 0));
    EXPECT_EQ(Bytes(reset.begin() + RecordAt(0) + 4, reset.begin() + RecordAt(0) + 8),
              (Bytes{0x01, 0x02, 0x03, 0x04}));
}

TEST(PersistenceLoad, StorageSizeFieldMismatchLoadsFullyButReturnsFalse)
{
    const Bytes stream = SmallStream();
    CZivirEvavaveredIvedor reference;
    ASSERT_TRUE(reference.Load(stream.data(), static_cast<std::uint32_t>(stream.size())));
    Bytes altered = stream;
    // The size field at offset 0 now claims 766 bytes, one more than the 765 the stream really
    // has.
    Put(altered, 0, U32(766));

    CZivirEvavaveredIvedor c;
    BuildRich(c);
    ASSERT_STRNE(c.GetLastErrorString(), "");
    // Load still replaces the whole state and clears the error string, yet returns false for the
    // mismatch.
    EXPECT_FALSE(c.Load(altered.data(), static_cast<std::uint32_t>(altered.size())));
    EXPECT_STREQ(c.GetLastErrorString(), "");
    std::uint32_t size = 0;
    ASSERT_TRUE(c.GetStorageSize(size, 0));  // back to the true length
    EXPECT_EQ(Describe(c), Describe(reference));
}

// --- Damaged and short streams ------------------------------------------------

constexpr std::uint32_t kWhole = 0xFFFFFFFFu;

struct Damage
{
    const char* name;
    std::size_t offset;
    Bytes patch;
    std::uint32_t length;  // bytes handed to Load; kWhole: the whole stream
    const char* message;
};

const char* const kTooSmall = "Buffer too small for saved classifier";
const char* const kBadName = "Saved name does not match this classifier's name";
const char* const kBadNameSize = "Saved name size does not match this classifier's name size";
const char* const kBadParameters = "Saved classifier parameters are not valid";
const char* const kBadHighest = "Saved highest Color ID out of range";
// Absolute offsets of block fields, used by the damage cases below.
constexpr std::size_t kVersionAt = kBlockAt + Zivir::Stream::kVersionAt;
constexpr std::size_t kSpaceAt = kBlockAt + Zivir::Stream::kColorSpaceAt;
constexpr std::size_t kSelectorAt = kBlockAt + Zivir::Stream::kUseComponentsAt;
constexpr std::size_t kBitsAt = kBlockAt + Zivir::Stream::kBitResolutionAt;
constexpr std::size_t kMethodAt = kBlockAt + Zivir::Stream::kClassifyMethodAt;
constexpr std::size_t kStatusAt = kBlockAt + Zivir::Stream::kStatusAt;
constexpr std::size_t kTeachAt = kBlockAt + Zivir::Stream::kTeachStatusAt;

// Some cases pair a bad value with a short length: name size 36 with 8 bytes and highest ID 256 or
// status 2 with 77 bytes report the bad value, not kTooSmall. A stream that is merely short
// reports kTooSmall.
const Damage kDamages[] = {
    {"empty", 0, {}, 0, kTooSmall},
    {"no room for the name size", 0, {}, 7, kTooSmall},
    {"name size 36", 4, U32(36), kWhole, kBadNameSize},
    {"name size 38", 4, U32(38), kWhole, kBadNameSize},
    {"name size huge", 4, U32(0xFFFFFFFFu), kWhole, kBadNameSize},
    {"wrong name size before short name", 4, U32(36), 8, kBadNameSize},
    {"name cut short", 0, {}, 44, kTooSmall},
    {"name differs", 8, {'c'}, kWhole, kBadName},
    {"name NUL replaced", 44, {'X'}, kWhole, kBadName},
    {"version cut short", 0, {}, 48, kTooSmall},
    {"version 3", kVersionAt, I32(3), kWhole, "Version numbers do not match"},
    {"highest ID cut short", 0, {}, 76, kTooSmall},
    {"highest ID 256", kHighestIDAt, U32(256), kWhole, kBadHighest},
    {"highest ID huge", kHighestIDAt, U32(0xFFFFFFFFu), kWhole, kBadHighest},
    {"highest ID 256 before length", kHighestIDAt, U32(256), 77, kBadHighest},
    {"colour space 0", kSpaceAt, I32(0), kWhole, kBadParameters},
    {"colour space 4097", kSpaceAt, I32(4097), kWhole, kBadParameters},
    {"colour space negative", kSpaceAt, I32(-5), kWhole, kBadParameters},
    {"selector 16", kSelectorAt, {16}, kWhole, kBadParameters},
    {"bit resolution 0", kBitsAt, I32(0), kWhole, kBadParameters},
    {"bit resolution 9", kBitsAt, I32(9), kWhole, kBadParameters},
    {"method -1", kMethodAt, I32(-1), kWhole, kBadParameters},
    {"status 2", kStatusAt, I32(2), kWhole, kBadParameters},
    {"status -1", kStatusAt, I32(-1), kWhole, kBadParameters},
    {"teach status 3", kTeachAt, I32(3), kWhole, kBadParameters},
    {"teach status -1", kTeachAt, I32(-1), kWhole, kBadParameters},
    {"bad status before length", kStatusAt, I32(2), 77, kBadParameters},
    {"highest ID beyond the stream", kHighestIDAt, U32(4), kWhole, kTooSmall},
    {"last byte missing", 0, {}, 764, kTooSmall},
};

// Leaves the classifier never created, to compare with BuildRich's filled one.
void BuildNothing(CZivirEvavaveredIvedor&) {}

// Hands Load a buffer of exactly `length` bytes of its own, so that a read
// past it is caught under AddressSanitizer.
bool LoadCut(CZivirEvavaveredIvedor& c, const Bytes& stream, std::uint32_t length)
{
    // At length zero nothing may be read, so the stream's own pointer is passed without a copy.
    if (length == 0)
        return c.Load(stream.data(), 0);
    // A separate buffer of exactly length bytes, so any read past it leaves the allocation.
    const Bytes cut(stream.begin(), stream.begin() + length);
    return c.Load(cut.data(), length);
}

TEST(PersistenceLoad, DamagedStreamsLeaveTheObjectUnchanged)
{
    const Bytes stream = SmallStream();
    ASSERT_EQ(stream.size(), 765u);
    // Each damaged stream is tried on a never-created object and on a filled one, and neither may
    // change.
    for (auto prepare : {BuildNothing, BuildRich})
    {
        CZivirEvavaveredIvedor c;
        prepare(c);
        const std::string before = Describe(c, false);

        // A null pointer fails before anything else is checked, even with a size that would be
        // enough.
        EXPECT_FALSE(c.Load(nullptr, 765));
        EXPECT_STREQ(c.GetLastErrorString(), "NULL memory pointer");

        for (const Damage& d : kDamages)
        {
            SCOPED_TRACE(d.name);
            Bytes altered = stream;
            Put(altered, d.offset, d.patch);
            const std::uint32_t length =
                d.length == kWhole ? static_cast<std::uint32_t>(altered.size()) : d.length;
            EXPECT_FALSE(LoadCut(c, altered, length));
            EXPECT_STREQ(c.GetLastErrorString(), d.message);
            // ASSERT stops at the first case that changed the object, so later cases do not run on
            // a changed state.
            ASSERT_EQ(Describe(c, false), before);
        }
    }
}

TEST(PersistenceLoad, EveryShortBufferFailsWithoutChange)
{
    const Bytes stream = SmallStream();
    CZivirEvavaveredIvedor c;
    BuildRich(c);
    const std::string before = Describe(c, false);
    // The intact stream cut at every length from 0 to 764 must report kTooSmall each time and
    // leave the object as it was.
    for (std::uint32_t length = 0; length < stream.size(); ++length)
    {
        ASSERT_FALSE(LoadCut(c, stream, length)) << length;
        ASSERT_STREQ(c.GetLastErrorString(), kTooSmall) << length;
    }
    EXPECT_EQ(Describe(c, false), before);
}

}  // namespace
