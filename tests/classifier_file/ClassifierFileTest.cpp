// Classifier files: names, colours, space and hue shift travel with the
// stream; the stream inside is the library's, byte for byte; a bare stream
// still loads; every damaged file is refused and leaves the classifier as
// it was.
#include <ZivirEvavaveredIvedor/ClassifierFile.h>
#include <ZivirEvavaveredIvedor/ColorSpaces.h>
#include <ZivirShared/ByteFields.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<unsigned char>;
using Zivir::tClassifierInfo;
using Zivir::tClassInfo;

// Plain HSV with no shift, as the file's colour space field holds it.
constexpr IMG_ATTR kHsv = static_cast<IMG_ATTR>(3);
// HSV turned by 128 hue steps, as the classifier holds it (the colour space
// tells it from HSV turned otherwise).
constexpr IMG_ATTR kHsv128 = Zivir::ColorSpaceAttr(Zivir::enColorSpace::eHsv, 128);

// Two taught classes (IDs 1 and 3: ID 2 was removed) in HSV turned by 128.
void Teach(CZivirEvavaveredIvedor& c)
{
    // HSV turned by 128, channels 0..2, resolution 8.
    ASSERT_TRUE(c.Create(kHsv128, 0x07, 8, 0));
    int id = 0;
    // This allocates IDs 1, 2 and 3. Removing 2 leaves a gap, so the file must keep IDs and not
    // positions.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(c.GetNewColorID(id));
    ASSERT_TRUE(c.RemoveColorID(2));
    ASSERT_TRUE(c.StartTeach());
    for (std::uint32_t p : {0x102030u, 0x122232u, 0x112131u})
        ASSERT_TRUE(c.TeachPixel(p, 1));
    for (std::uint32_t p : {0xA0B0C0u, 0xA2B2C2u})
        ASSERT_TRUE(c.TeachPixel(p, 3));
    ASSERT_TRUE(c.EndTeach());
    float thresholds[3] = {5.0f, 6.0f, 7.0f};
    ASSERT_TRUE(c.SetRunThreshold(1, thresholds));
    ASSERT_TRUE(c.SetRunThreshold(3, thresholds));
}

// The size comes from GetStorageSize, then Save fills the buffer. Equal streams stand for equal
// classifiers throughout these tests.
Bytes Stream(CZivirEvavaveredIvedor& c)
{
    std::uint32_t size = 0;
    EXPECT_TRUE(c.GetStorageSize(size, 0));
    Bytes stream(size);
    EXPECT_TRUE(c.Save(stream.data(), size));
    return stream;
}

tClassifierInfo Named()
{
    tClassifierInfo info;
    info.HueShift = 128;
    // Class 3 is listed before class 1. Loading gives the classes back in ascending ID order.
    info.Classes = {{3, "saucer", {{200, 10, 20}}}, {1, "wood", {{120, 80, 40}}}};
    return info;
}

void ExpectSameInfo(const tClassifierInfo& a, const tClassifierInfo& b)
{
    EXPECT_EQ(a.ColorSpace, b.ColorSpace);
    EXPECT_EQ(a.HueShift, b.HueShift);
    ASSERT_EQ(a.Classes.size(), b.Classes.size());
    for (std::size_t i = 0; i < a.Classes.size(); ++i)
    {
        EXPECT_EQ(a.Classes[i].ID, b.Classes[i].ID);
        EXPECT_EQ(a.Classes[i].Name, b.Classes[i].Name);
        EXPECT_EQ(a.Classes[i].Color, b.Classes[i].Color);
    }
}

// A classifier with one class of its own, to see that a refused load leaves it.
class ClassifierFileTest : public ::testing::Test
{
protected:
    // m_Target differs from m_Source in space, channels, resolution and classes, so any partial
    // load would change its stream.
    void SetUp() override
    {
        Teach(m_Source);
        std::string error;
        ASSERT_TRUE(Zivir::SaveClassifierFile(m_Source, Named(), &m_File, &error)) << error;
        ASSERT_TRUE(m_Target.Create(static_cast<IMG_ATTR>(1), 0x01, 4, 0));
        int id = 0;
        ASSERT_TRUE(m_Target.GetNewColorID(id));
        m_TargetStream = Stream(m_Target);
    }

    // Loading data fails with a message holding `expected`, and m_Target is
    // unchanged.
    void ExpectRefused(const Bytes& data, const std::string& expected)
    {
        std::string error;
        tClassifierInfo info;
        // A preset shift of 7 shows that a refused load leaves the caller's info untouched.
        info.HueShift = 7;
        EXPECT_FALSE(
            Zivir::LoadClassifierFile(data.data(), data.size(), m_Target, &info, nullptr, &error));
        EXPECT_NE(error.find(expected), std::string::npos) << error;
        // The message must be one line.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(info.HueShift, 7);
        EXPECT_EQ(Stream(m_Target), m_TargetStream);
    }

    // A file of the given payload in a valid frame (right size, checksum).
    static Bytes Framed(const Bytes& payload, std::uint32_t version = 1)
    {
        // Rebuilds a frame with a correct size and checksum, so damaged contents reach the content
        // checks instead of failing the checksum.
        Bytes file;
        EXPECT_TRUE(Zivir::WriteFrame(Zivir::ClassifierFileFormat(), version, payload.data(),
                                      payload.size(), &file));
        return file;
    }

    // The bytes after the first 20, which is the frame header that Framed writes again.
    Bytes Payload() const { return Bytes(m_File.begin() + 20, m_File.end()); }

    CZivirEvavaveredIvedor m_Source;
    CZivirEvavaveredIvedor m_Target;
    Bytes m_File;
    Bytes m_TargetStream;
};

TEST_F(ClassifierFileTest, NamesColoursSpaceAndHueShiftTravelWithTheUnchangedStream)
{
    const Bytes stream = Stream(m_Source);
    ASSERT_GE(m_File.size(), stream.size());
    EXPECT_TRUE(
        std::equal(stream.begin(), stream.end(), m_File.end() - static_cast<long>(stream.size())));
    EXPECT_TRUE(Zivir::IsClassifierFile(m_File.data(), m_File.size()));

    CZivirEvavaveredIvedor loaded;
    tClassifierInfo info;
    bool bare = true;
    std::string error;
    ASSERT_TRUE(
        Zivir::LoadClassifierFile(m_File.data(), m_File.size(), loaded, &info, &bare, &error))
        << error;
    EXPECT_FALSE(bare);
    tClassifierInfo expected = Named();
    expected.ColorSpace = kHsv128;
    std::swap(expected.Classes[0], expected.Classes[1]);  // ascending IDs
    ExpectSameInfo(info, expected);
    EXPECT_EQ(Stream(loaded), stream);
    // 0x112131 is one of class 1's taught pixels, and 0xA1B1C1 lies between class 3's two pixels.
    EXPECT_EQ(loaded.Classify(0x112131u), 1);
    EXPECT_EQ(loaded.Classify(0xA1B1C1u), 3);
}

// The file says HSV and the shift in their own fields; files written before
// the shift had its field carry it in the colour space value alone and load
// to the same classifier and shift.
TEST_F(ClassifierFileTest, TheHueShiftHasItsOwnFieldAndEarlierFilesStillLoad)
{
    tClassifierInfo raw;
    Bytes stream;
    // ReadClassifierFile returns the file's fields as stored, without a classifier: plain HSV and
    // the shift apart.
    ASSERT_TRUE(Zivir::ReadClassifierFile(m_File.data(), m_File.size(), &raw, &stream));
    EXPECT_EQ(raw.ColorSpace, kHsv);
    EXPECT_EQ(raw.HueShift, 128);
    EXPECT_EQ(stream, Stream(m_Source));

    tClassifierInfo earlier = Named();
    // In the earlier layout, the shift lives only in the colour space value, and HueShift is 0.
    earlier.ColorSpace = kHsv128;
    earlier.HueShift = 0;
    Bytes file;
    ASSERT_TRUE(Zivir::WriteClassifierFile(earlier, stream.data(), stream.size(), &file));
    CZivirEvavaveredIvedor loaded;
    tClassifierInfo info;
    std::string error;
    ASSERT_TRUE(Zivir::LoadClassifierFile(file.data(), file.size(), loaded, &info, nullptr, &error))
        << error;
    tClassifierInfo expected = Named();
    expected.ColorSpace = kHsv128;
    std::swap(expected.Classes[0], expected.Classes[1]);
    ExpectSameInfo(info, expected);
    EXPECT_EQ(Stream(loaded), stream);
    // Saved again, it is the file of today.
    Bytes again;
    ASSERT_TRUE(Zivir::SaveClassifierFile(loaded, info, &again, &error)) << error;
    // Saving the loaded classifier with its info writes the current layout, byte for byte the same
    // as m_File.
    EXPECT_EQ(again, m_File);
}

TEST_F(ClassifierFileTest, ABareStreamLoadsWithDefaultNames)
{
    const Bytes stream = Stream(m_Source);
    EXPECT_FALSE(Zivir::IsClassifierFile(stream.data(), stream.size()));
    tClassifierInfo info;
    bool bare = false;
    std::string error;
    ASSERT_TRUE(
        Zivir::LoadClassifierFile(stream.data(), stream.size(), m_Target, &info, &bare, &error))
        << error;
    EXPECT_TRUE(bare);
    // With no names in a bare stream, each class is named "class-<ID>" with no colour. The space
    // and shift come from the stream.
    ExpectSameInfo(info, tClassifierInfo{kHsv128, 128, {{1, "class-1", {}}, {3, "class-3", {}}}});
    EXPECT_EQ(Stream(m_Target), stream);
}

TEST_F(ClassifierFileTest, ClassesLeftOutAreSavedWithDefaultNames)
{
    tClassifierInfo info;
    // Only class 3 is named. Class 1 is filled in with its default name.
    info.Classes = {{3, "saucer", {{1, 2, 3}}}};
    Bytes file;
    ASSERT_TRUE(Zivir::SaveClassifierFile(m_Source, info, &file));
    tClassifierInfo read;
    ASSERT_TRUE(Zivir::LoadClassifierFile(file.data(), file.size(), m_Target, &read));
    ExpectSameInfo(read,
                   tClassifierInfo{kHsv128, 128, {{1, "class-1", {}}, {3, "saucer", {{1, 2, 3}}}}});
}

TEST_F(ClassifierFileTest, SaveRefusesInfoThatDoesNotFitTheClassifier)
{
    struct Case
    {
        const char* what;
        tClassifierInfo info;
        const char* expected;
    };
    const Case cases[] = {
        {"unknown ID", {IMG_ATTR_NONE, 0, {{2, "gone", {}}}}, "class 2 (gone) is not in"},
        {"same name twice", {IMG_ATTR_NONE, 0, {{1, "wood", {}}, {3, "wood", {}}}}, "unique"},
        {"a default name taken", {IMG_ATTR_NONE, 0, {{3, "class-1", {}}}}, "unique"},
        {"other space", {static_cast<IMG_ATTR>(2), 0, {}}, "colour space 2"},
        {"hue shift", {IMG_ATTR_NONE, 256, {}}, "hue shift 256"},
        {"another hue shift", {IMG_ATTR_NONE, 5, {}}, "hue shift 5 given"},
        {"empty name", {IMG_ATTR_NONE, 0, {{1, "", {}}}}, "has 0 bytes"},
    };
    for (const Case& c : cases)
    {
        // The output is preset so each refused save can be seen to leave it untouched.
        Bytes file{1, 2, 3};
        std::string error;
        EXPECT_FALSE(Zivir::SaveClassifierFile(m_Source, c.info, &file, &error)) << c.what;
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(file, (Bytes{1, 2, 3})) << c.what;
    }
    CZivirEvavaveredIvedor teaching;
    ASSERT_TRUE(teaching.Create(kHsv, 0x07, 8, 0));
    ASSERT_TRUE(teaching.StartTeach());
    Bytes file;
    std::string error;
    // A classifier with teaching active cannot be saved.
    EXPECT_FALSE(Zivir::SaveClassifierFile(teaching, {}, &file, &error));
    EXPECT_NE(error.find("teaching is active"), std::string::npos) << error;
}

TEST_F(ClassifierFileTest, EveryChangedByteAndEveryCutIsRefused)
{
    for (std::size_t i = 0; i < m_File.size(); ++i)
    {
        Bytes changed = m_File;
        changed[i] ^= 0x01;
        SCOPED_TRACE("byte " + std::to_string(i));
        // An empty expected text matches any message, so only refusal and an unchanged target are
        // required.
        ExpectRefused(changed, "");
    }
    for (std::size_t size = 0; size < m_File.size(); ++size)
    {
        SCOPED_TRACE("cut to " + std::to_string(size));
        ExpectRefused(Bytes(m_File.begin(), m_File.begin() + static_cast<long>(size)), "");
    }
    Bytes longer = m_File;
    longer.push_back(0);
    // One byte past the frame's announced end.
    ExpectRefused(longer, "(bytes appended)");
}

TEST_F(ClassifierFileTest, TheFrameNamesWhatIsWrong)
{
    Bytes file = m_File;
    // Byte 30 lies in the payload, and the size still matches, so only the checksum can catch the
    // flip.
    file[30] ^= 0x40;
    ExpectRefused(file, "damaged classifier file: its checksum does not match");
    // Twelve bytes end inside the 20-byte header.
    ExpectRefused(Bytes(m_File.begin(), m_File.begin() + 12), "cut off inside its header");
    ExpectRefused(Bytes(m_File.begin(), m_File.end() - 1), "(cut off)");
    ExpectRefused(Framed(Payload(), 2), "format version 2: this build reads versions 1 to 1");
    ExpectRefused(Framed(Payload(), 0), "format version 0");
    // A huge announced size is refused by the limit, before any allocation.
    file = m_File;
    // Bytes 12..15 hold the announced payload size, here set to 0xFFFFFFFF.
    file[12] = file[13] = file[14] = file[15] = 0xFF;
    ExpectRefused(file, "4294967295 bytes of contents, more than the");
}

// Payloads in valid frames whose contents lie: every length is checked.
TEST_F(ClassifierFileTest, DamagedContentsAreRefused)
{
    const Bytes payload = Payload();
    // Offsets: space 0, hue 4, count 8, class 1 at 12 (ID, RGB, length 4,
    // "wood"), class 3 at 21 (length 6, "saucer"), stream size at 32.
    ASSERT_EQ(payload[12], 1);
    ASSERT_EQ(payload[16], 4);
    ASSERT_EQ(payload[21], 3);
    ASSERT_EQ(payload[32], Stream(m_Source).size() % 256);
    struct Case
    {
        const char* what;
        std::size_t at;
        std::vector<unsigned char> bytes;
        const char* expected;
    };
    // Per the layout above, each class is one ID byte, three colour bytes, a length byte and the
    // name. Writing ID 4 at 21 keeps the IDs ascending but names a class the stream lacks. Writing
    // length 1 at 32 leaves the rest of the stream as trailing bytes.
    const Case cases[] = {
        {"count beyond the bytes", 8, {0xFF, 0, 0, 0}, "255 classes announced"},
        {"count beyond the limit", 8, {0, 1, 0, 0}, "256 classes announced"},
        {"name longer than the limit", 16, {65}, "cut off or too long"},
        {"name length 255", 25, {0xFF}, "cut off or too long"},
        {"IDs out of order", 21, {1}, "class IDs out of order"},
        {"ID 0", 12, {0}, "class IDs out of order"},
        {"NUL in a name", 26, {'w', 'o', 'o', 'd', 0, 0}, "control character"},
        {"name not UTF-8", 17, {0xC3}, "not UTF-8"},
        {"hue shift", 4, {0, 1, 0, 0}, "hue shift 256"},
        {"colour space 0", 0, {0, 0, 0, 0}, "colour space 0"},
        {"colour space of another classifier",
         0,
         {1},
         "colour space 1 with hue shift 128 in the file, 2051 in its"},
        {"hue shift of another classifier",
         4,
         {127},
         "colour space 3 with hue shift 127 in the file, 2051 in its"},
        {"class list of another classifier", 21, {4}, "class list does not match"},
        {"stream size too large", 32, {0xFF, 0xFF, 0xFF, 0x7F}, "missing or cut off"},
        {"stream size zero", 32, {0, 0, 0, 0}, "missing or cut off"},
        {"stream shorter than it says", 32, {1}, "bytes after the saved stream"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Bytes changed = payload;
        std::copy(c.bytes.begin(), c.bytes.end(), changed.begin() + static_cast<long>(c.at));
        ExpectRefused(Framed(changed), c.expected);
    }
    // Two classes of one name.
    Bytes twice = payload;
    const char saucer[] = "saucer";
    // The payload is rebuilt so class 1's name is "saucer": its length becomes 6, "wood" is
    // replaced, and class 3 follows unchanged from offset 21.
    twice[16] = 6;
    Bytes named(twice.begin(), twice.begin() + 17);
    named.insert(named.end(), saucer, saucer + 6);
    named.insert(named.end(), twice.begin() + 21, twice.end());
    ExpectRefused(Framed(named), "two classes are named 'saucer'");
    // A stream the classifier refuses, or one longer than its contents.
    Bytes stream = payload;
    // This flips bits in a byte inside the stream, so the frame and contents pass, and the
    // classifier's own load refuses it.
    stream[32 + 4 + 4] ^= 0x7F;  // its name size
    ExpectRefused(Framed(stream), "damaged classifier file: ");
}

TEST(ClassNames, UsableNamesAndTheRefused)
{
    // Printable ASCII and valid multi-byte UTF-8 are accepted.
    for (const char* name : {"wood", "red candy", "café", "日本", "a.b-c_d", "x"})
        EXPECT_TRUE(Zivir::CheckClassName(name)) << name;
    // Refused: empty, 65 bytes (64 is accepted below), ASCII and C1 controls, a lone or bad lead
    // byte, overlong, surrogate and out-of-range sequences.
    const std::string refused[] = {"",
                                   std::string(65, 'a'),
                                   "tab\there",
                                   "new\nline",
                                   std::string("nul\0x", 5),
                                   "\x7f",
                                   "\xc3",
                                   "\xc3\x28",
                                   "\xc0\xaf",          // overlong '/'
                                   "\xed\xa0\x80",      // surrogate
                                   "\xf4\x90\x80\x80",  // above U+10FFFF
                                   "\xc2\x85"};         // C1 control
    for (const std::string& name : refused)
    {
        std::string error;
        EXPECT_FALSE(Zivir::CheckClassName(name, &error)) << name;
        EXPECT_FALSE(error.empty());
    }
    EXPECT_TRUE(Zivir::CheckClassName(std::string(64, 'a')));
}

TEST(Frame, ChecksumIsTheStandardCrc32AndOtherFormatsShareTheFrame)
{
    const char check[] = "123456789";
    // 0xCBF43926 is the well-known CRC-32 check value for "123456789". No bytes give 0.
    EXPECT_EQ(Zivir::FrameChecksum(reinterpret_cast<const unsigned char*>(check), 9), 0xCBF43926u);
    EXPECT_EQ(Zivir::FrameChecksum(nullptr, 0), 0u);

    const Zivir::tFrameFormat model{"ZIVIRMDL", 3, 16, "model file"};
    const Bytes payload{1, 2, 3, 4, 5};
    Bytes file;
    // A format other than the classifier's uses the same frame writer and reader.
    ASSERT_TRUE(Zivir::WriteFrame(model, 2, payload.data(), payload.size(), &file));
    Zivir::tFrameView view;
    ASSERT_TRUE(Zivir::ReadFrame(file.data(), file.size(), model, &view));
    EXPECT_EQ(view.Version, 2u);
    EXPECT_EQ(Bytes(view.Payload, view.Payload + view.PayloadSize), payload);

    std::string error;
    EXPECT_FALSE(
        Zivir::ReadFrame(file.data(), file.size(), Zivir::ClassifierFileFormat(), &view, &error));
    // The magic is checked first, so a model file read as a classifier file names its start.
    EXPECT_EQ(error, "not a classifier file: it does not start with ZIVIRCLF");
    const Bytes large(17, 0);
    // A 17-byte payload is refused, and the message names the format.
    EXPECT_FALSE(Zivir::WriteFrame(model, 1, large.data(), large.size(), &file, &error));
    EXPECT_NE(error.find("model file"), std::string::npos) << error;
}

TEST(ByteReader, ReadsNothingPastTheEndAndStaysFailed)
{
    const unsigned char bytes[] = {1, 2, 3, 4, 5, 6};
    Zivir::CByteReader reader(bytes, sizeof bytes);
    std::uint32_t value = 0;
    EXPECT_TRUE(reader.U32(value));
    // Values are little-endian: bytes 1, 2, 3, 4 read as 0x04030201.
    EXPECT_EQ(value, 0x04030201u);
    const unsigned char* at = nullptr;
    // Only two bytes remain, so asking for three fails and leaves `at` null.
    EXPECT_FALSE(reader.Bytes(3, &at));
    EXPECT_EQ(at, nullptr);
    std::uint8_t byte = 9;
    EXPECT_FALSE(reader.U8(byte));  // a byte is left, but the reader failed
    EXPECT_EQ(byte, 9);
    EXPECT_FALSE(reader.Ok());
}

}  // namespace
