// GetStorageSize and Save: stream length, the exact byte layout, and what
// Save writes (or refuses to write) for every kind of buffer and state.
#include <gtest/gtest.h>

#include <cstring>

#include "PersistenceSupport.h"

namespace
{

using namespace PersistenceTest;

constexpr unsigned char kFill = 0xA5;

// The stream of BuildSmall, spelled out offset by offset: 221 + 136 * 4 =
// 765 bytes, inside a buffer prefilled with kFill that Save must leave in
// the reserved ranges and past the end.
Bytes ExpectedSmallStream(std::size_t bufferSize)
{
    Bytes s(bufferSize, kFill);
    Put(s, 0, {0xFD, 0x02, 0x00, 0x00});  // storage size 765
    Put(s, 4, U32(37));
    const char name[] = "Cuboid Thresold + Euclidian Distance";
    Put(s, 8, Bytes(name, name + sizeof name));
    Put(s, 45, I32(2));    // version
    Put(s, 49, I32(291));  // colour space
    Put(s, 53, {0x0B});    // selector; 54..56 reserved
    Put(s, 57, I32(8));    // bit resolution
    Put(s, 61, I32(2));    // method
    Put(s, 65, I32(1));    // status: created
    Put(s, 69, I32(1));    // teach status: ready
    Put(s, 73, U32(3));    // highest ID; 77..116 reserved

    auto record = [&s](std::size_t at, std::uint32_t count, std::initializer_list<double> sum,
                       std::initializer_list<double> sumSq, std::initializer_list<double> mean)
    {
        Put(s, at, U32(count));
        Put(s, at + 4, U32(0));  // gap: zero in taught records
        PutF64s(s, at + 8, sum);
        PutF64s(s, at + 40, sumSq);
        PutF64s(s, at + 72, mean);
    };
    record(117, 0, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0});  // ID 0
    // ID 1: pixels 0x40302010 and 0x80706050, channel 2 not in use.
    record(221, 2, {96, 128, 0, 192}, {6656, 10240, 0, 20480}, {48, 64, 0, 96});
    record(325, 0, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0});  // ID 2, the hole
    record(429, 1, {255, 255, 0, 255}, {65025, 65025, 0, 65025}, {255, 255, 0, 255});
    // Run: the pixel 0x01020304.
    record(533, 1, {4, 3, 0, 1}, {16, 9, 0, 1}, {4, 3, 0, 1});

    PutF64s(s, 637, {0, 0, 0, -1});
    PutF64s(s, 669, {1.5, 2.5, 0, -1});
    PutF64s(s, 701, {0, 0, 0, 0});
    PutF64s(s, 733, {10, 20, 0, -1});
    return s;
}

TEST(PersistenceSize, ReportsStreamLengthForHighestUsedID)
{
    CZivirEvavaveredIvedor c;
    std::uint32_t size = 99;
    EXPECT_FALSE(c.GetStorageSize(size, 0));
    EXPECT_EQ(size, 0u);
    EXPECT_STREQ(c.GetLastErrorString(), "Classifier has not been trained");

    ASSERT_TRUE(c.Create(Space(1), 0x07, 8, 0));
    ASSERT_TRUE(c.GetStorageSize(size, 0));
    EXPECT_EQ(size, 357u);

    int id = 0;
    for (int i = 0; i < 255; ++i)
        ASSERT_TRUE(c.GetNewColorID(id));
    for (int i = 1; i <= 254; ++i)
        c.RemoveColorID(i);
    ASSERT_TRUE(c.GetStorageSize(size, 0xFFFFFFFFu));
    EXPECT_EQ(size, 35037u);

    ASSERT_TRUE(c.StartTeach());
    EXPECT_FALSE(c.GetStorageSize(size, 0));
    EXPECT_EQ(size, 0u);
    EXPECT_STREQ(c.GetLastErrorString(), "Cannot size storage when teaching is active");
}

TEST(PersistenceSave, WritesHandCheckedLayoutAndLeavesObjectAlone)
{
    CZivirEvavaveredIvedor c;
    BuildSmall(c);
    std::uint32_t size = 0;
    ASSERT_TRUE(c.GetStorageSize(size, 0));
    ASSERT_EQ(size, 765u);
    const std::string before = Describe(c);

    Bytes buffer(800, kFill);
    ASSERT_TRUE(c.Save(buffer.data(), static_cast<std::uint32_t>(buffer.size())))
        << c.GetLastErrorString();
    const Bytes expected = ExpectedSmallStream(buffer.size());
    for (std::size_t i = 0; i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], expected[i]) << "offset " << i;
    // The in-use marker of ID 1 is -1.0, not its channel-3 threshold 3.5.
    EXPECT_EQ(Bytes(buffer.begin() + 693, buffer.begin() + 701),
              (Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0xBF}));

    EXPECT_EQ(Describe(c), before);
    float thresholds[4] = {};
    ASSERT_TRUE(c.GetRunThreshold(1, thresholds));
    EXPECT_EQ(thresholds[3], 3.5f);
}

struct SaveFailure
{
    const char* name;
    void (*prepare)(CZivirEvavaveredIvedor&);
    bool nullBuffer;
    std::uint32_t length;
    const char* message;
};

TEST(PersistenceSave, FailedChecksWriteNothing)
{
    auto created = [](CZivirEvavaveredIvedor& c)
    {
        BuildSmall(c);
        std::uint32_t size = 0;
        c.GetStorageSize(size, 0);
    };
    auto teaching = [](CZivirEvavaveredIvedor& c)
    {
        BuildSmall(c);
        c.StartTeach();
    };
    auto notCreated = [](CZivirEvavaveredIvedor&) {};
    auto destroyed = [](CZivirEvavaveredIvedor& c)
    {
        BuildSmall(c);
        c.Destroy();
    };
    const SaveFailure cases[] = {
        {"null buffer", created, true, 765, "NULL memory pointer"},
        {"null before not created", notCreated, true, 0, "NULL memory pointer"},
        {"never created", notCreated, false, 765, "Classifier has not been created"},
        {"destroyed", destroyed, false, 765, "Classifier has not been created"},
        {"not created before length", notCreated, false, 1, "Classifier has not been created"},
        {"teaching", teaching, false, 765, "Cannot save when teaching is active"},
        {"teaching before length", teaching, false, 0, "Cannot save when teaching is active"},
        {"one byte short", created, false, 764, "Buffer too small for saved classifier"},
    };
    for (const SaveFailure& k : cases)
    {
        SCOPED_TRACE(k.name);
        CZivirEvavaveredIvedor c;
        k.prepare(c);
        const std::string before = Describe(c, false);
        Bytes buffer(800, kFill);
        EXPECT_FALSE(c.Save(k.nullBuffer ? nullptr : buffer.data(), k.length));
        EXPECT_STREQ(c.GetLastErrorString(), k.message);
        EXPECT_EQ(buffer, Bytes(800, kFill));
        EXPECT_EQ(Describe(c, false), before);
    }
}

TEST(PersistenceSave, EveryShortBufferFailsWithoutWriting)
{
    CZivirEvavaveredIvedor c;
    BuildSmall(c);
    const std::uint32_t size = static_cast<std::uint32_t>(SaveExact(c).size());
    ASSERT_EQ(size, 765u);
    Bytes whole(size, kFill);
    for (std::uint32_t length = 0; length < size; ++length)
    {
        // Exactly `length` bytes of its own, so a stray write is caught.
        Bytes buffer(length, kFill);
        ASSERT_FALSE(c.Save(length == 0 ? whole.data() : buffer.data(), length)) << length;
        ASSERT_STREQ(c.GetLastErrorString(), "Buffer too small for saved classifier") << length;
        ASSERT_EQ(buffer, Bytes(length, kFill)) << length;
    }
    EXPECT_EQ(whole, Bytes(size, kFill));
    EXPECT_TRUE(c.Save(whole.data(), size));
}

TEST(PersistenceSave, WithoutGetStorageSizeWritesWholeStreamAndReportsMismatch)
{
    CZivirEvavaveredIvedor original;
    ASSERT_TRUE(original.Create(Space(1), 0x07, 8, 0));
    Bytes stream(357, kFill);
    EXPECT_FALSE(original.Save(stream.data(), 357));
    EXPECT_STREQ(original.GetLastErrorString(), "Saved size does not match allocated size");
    EXPECT_EQ(ReadU32(stream, 0), 0u);
    EXPECT_EQ(ReadU32(stream, 4), 37u);
    EXPECT_EQ(ReadU32(stream, kHighestIDAt), 0u);
    EXPECT_EQ(Bytes(stream.end() - 8, stream.end()), F64(-1.0));  // ID 0's marker, last bytes

    // The stream is whole: it loads in full, but its size field says 0.
    CZivirEvavaveredIvedor loaded;
    EXPECT_FALSE(loaded.Load(stream.data(), 357));
    EXPECT_STREQ(loaded.GetLastErrorString(), "");
    EXPECT_EQ(Describe(loaded, false), Describe(original, false));
}

TEST(PersistenceSave, ColorIDTakenAfterSizingChangesLengthOnlyAboveHighest)
{
    // IDs 1..2 in use: the next ID is 3 and lengthens the stream by 136.
    CZivirEvavaveredIvedor c;
    ASSERT_TRUE(c.Create(Space(1), 0x07, 8, 0));
    int id = 0;
    c.GetNewColorID(id);
    c.GetNewColorID(id);
    std::uint32_t size = 0;
    ASSERT_TRUE(c.GetStorageSize(size, 0));
    ASSERT_EQ(size, 629u);
    ASSERT_TRUE(c.GetNewColorID(id));
    ASSERT_EQ(id, 3);

    Bytes reported(629, kFill);
    EXPECT_FALSE(c.Save(reported.data(), 629));
    EXPECT_STREQ(c.GetLastErrorString(), "Buffer too small for saved classifier");
    EXPECT_EQ(reported, Bytes(629, kFill));

    Bytes longer(765, kFill);
    EXPECT_FALSE(c.Save(longer.data(), 765));
    EXPECT_STREQ(c.GetLastErrorString(), "Saved size does not match allocated size");
    EXPECT_EQ(ReadU32(longer, 0), 629u);
    EXPECT_EQ(ReadU32(longer, kHighestIDAt), 3u);
    EXPECT_EQ(Bytes(longer.end() - 8, longer.end()), F64(-1.0));  // ID 3's marker

    // With a hole below the highest ID the new ID fills it: same length.
    CZivirEvavaveredIvedor holed;
    BuildSmall(holed);
    ASSERT_TRUE(holed.GetStorageSize(size, 0));
    ASSERT_TRUE(holed.GetNewColorID(id));
    ASSERT_EQ(id, 2);
    Bytes exact(size);
    EXPECT_TRUE(holed.Save(exact.data(), size)) << holed.GetLastErrorString();
}

TEST(PersistenceSave, ThreeChannelPixelKeepsChannelThreeOfTheRunRecord)
{
    // A masked image run accumulates the raw channel-3 bytes even though
    // channel 3 is not in use; a later single pixel rewrites channels 0..2
    // only. The run record in the stream is the one place that shows it.
    CZivirEvavaveredIvedor c;
    ASSERT_TRUE(c.Create(Space(1), 0x07, 8, 0));
    int id = 0;
    c.GetNewColorID(id);
    TeachPixels(c, id, {0x00102030u});
    const unsigned char pixels[8] = {1, 2, 3, 200, 5, 6, 7, 100};
    const unsigned char mask[2] = {1, 1};
    const tColorInterfaceImage image{pixels, 2, 1, 8, Space(1), mask, 2};
    int overall = -1;
    ASSERT_TRUE(c.Classify(&image, nullptr, &overall));
    c.Classify(0xFF405060u);

    const Bytes stream = SaveExact(c);
    ASSERT_EQ(stream.size(), StreamSize(1));
    const std::size_t run = kBlockAt + 72 + 104 * 2;
    Bytes expected(104);
    Put(expected, 0, U32(1));
    Put(expected, 4, U32(0));
    PutF64s(expected, 8, {0x60, 0x50, 0x40, 300});
    PutF64s(expected, 40, {0x60 * 0x60, 0x50 * 0x50, 0x40 * 0x40, 50000});
    PutF64s(expected, 72, {0x60, 0x50, 0x40, 150});
    EXPECT_EQ(Bytes(stream.begin() + run, stream.begin() + run + 104), expected);
}

}  // namespace
