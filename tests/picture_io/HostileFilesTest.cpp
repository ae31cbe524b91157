// Hostile picture files end in a one-line error, within a small memory
// budget and a few seconds, whatever their headers, chunks, markers and
// tags claim. Each decode runs in a child process that reports its error and
// how far its resident memory grew above what it started with.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "PictureIo.h"
#include "PictureSamples.h"

namespace
{

using Zivir::Picture::CPictureError;
using ZivirTest::tBytes;

// Far below the 400 MB of pixels the largest picture takes, far above what
// a small file needs.
constexpr long kMemoryBudgetKiB = 64 * 1024;

long StatusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
    {
        if (line.rfind(field, 0) == 0)
        {
            return std::stol(line.substr(std::strlen(field)));
        }
    }
    return -1;
}

struct tOutcome
{
    bool Finished = false;  // false: the child crashed or ran out of time
    std::string Error;      // "" when the picture decoded
    long GrowthKiB = 0;     // peak resident memory above the start
};

// Runs work in a child killed after `seconds`.
tOutcome RunInChild(const std::function<void()>& work, unsigned seconds = 30)
{
    int channel[2];
    if (::pipe(channel) != 0)
    {
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close(channel[0]);
        ::alarm(seconds);
        const long before = StatusKiB("VmRSS:");
        std::string error;
        try
        {
            work();
        }
        catch (const CPictureError& e)
        {
            error = e.what();
        }
        catch (const std::exception& e)
        {
            error = std::string("not a picture error: ") + e.what();
        }
        const std::string report = std::to_string(StatusKiB("VmHWM:") - before) + "\n" + error;
        const ssize_t written = ::write(channel[1], report.data(), report.size());
        ::_exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    ::close(channel[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;)
    {
        report.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    tOutcome outcome;
    const std::size_t newline = report.find('\n');
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || newline == std::string::npos)
    {
        return outcome;
    }
    outcome.Finished = true;
    outcome.GrowthKiB = std::stol(report.substr(0, newline));
    outcome.Error = report.substr(newline + 1);
    return outcome;
}

tBytes Concat(std::initializer_list<tBytes> parts)
{
    tBytes all;
    for (const tBytes& part : parts)
    {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

tBytes Text(const std::string& text) { return tBytes(text.begin(), text.end()); }

// A chunk header that claims `length` bytes, without them.
tBytes ClaimedChunk(const std::string& type, std::uint32_t length)
{
    tBytes chunk = ZivirTest::PngChunk(type, {});
    chunk.resize(8);
    for (int i = 0; i < 4; ++i)
    {
        chunk[i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    }
    return chunk;
}

tBytes Deflate(std::size_t zeros)
{
    z_stream stream = {};
    deflateInit(&stream, 9);
    const tBytes input(1 << 20, 0);
    tBytes out(1 << 16);
    tBytes packed;
    for (std::size_t left = zeros;;)
    {
        const std::size_t step = std::min(left, input.size());
        left -= step;
        stream.next_in = const_cast<Bytef*>(input.data());
        stream.avail_in = static_cast<uInt>(step);
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int result = Z_OK;
        do
        {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            result = deflate(&stream, flush);
            packed.insert(packed.end(), out.data(), out.data() + (out.size() - stream.avail_out));
        } while (stream.avail_out == 0);
        if (result == Z_STREAM_END)
        {
            break;
        }
    }
    deflateEnd(&stream);
    return packed;
}

// A JPEG whose frame header claims another size.
tBytes WithJpegSize(tBytes jpeg, std::uint16_t width, std::uint16_t height)
{
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
    {
        if (jpeg[i] == 0xff && (jpeg[i + 1] == 0xc0 || jpeg[i + 1] == 0xc2))
        {
            jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<std::uint8_t>(height);
            jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<std::uint8_t>(width);
            break;
        }
    }
    return jpeg;
}

// An 8x8 gray TIFF in one strip with one more tag, whose value is said to
// be `count` items of `type` at offset 8.
tBytes TiffWithTag(std::uint16_t tag, std::uint16_t type, std::uint32_t count)
{
    struct tEntry
    {
        std::uint16_t Tag, Type;
        std::uint32_t Count, Value;
    };
    std::vector<tEntry> entries = {
        {256, 4, 1, 8}, {257, 4, 1, 8}, {258, 3, 1, 8}, {259, 3, 1, 1},  {262, 3, 1, 1},
        {273, 4, 1, 0}, {277, 3, 1, 1}, {278, 4, 1, 8}, {279, 4, 1, 64}, {tag, type, count, 8}};
    std::sort(entries.begin(), entries.end(),
              [](const tEntry& a, const tEntry& b) { return a.Tag < b.Tag; });
    const auto dataAt = static_cast<std::uint32_t>(8 + 2 + entries.size() * 12 + 4);
    tBytes out = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const auto put = [&](std::uint64_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
        {
            out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    };
    put(entries.size(), 2);
    for (const tEntry& entry : entries)
    {
        put(entry.Tag, 2);
        put(entry.Type, 2);
        put(entry.Count, 4);
        put(entry.Tag == 273 ? dataAt : entry.Value, 4);
    }
    put(0, 4);
    out.resize(out.size() + 64, 0x80);
    return out;
}

struct tHostileCase
{
    const char* What;
    tBytes Bytes;
    const char* Error;  // expected in the message; "" when the picture decodes
};

std::vector<tHostileCase> HostileCases()
{
    using namespace ZivirTest;
    const tBytes end = PngChunk("IEND", {});
    const tBytes oneRgbPixel = PngChunk("IDAT", Deflate(4));
    tBytes manyTexts;
    for (int i = 0; i < 20000; ++i)
    {
        const tBytes text = PngChunk("tEXt", Text(std::string("k\0v", 3)));
        manyTexts.insert(manyTexts.end(), text.begin(), text.end());
    }
    tJpegSample progressive;
    progressive.Progressive = true;
    tJpegSample everyScan;
    everyScan.EveryScan = true;
    // 190 scans of a uniform 2048x2048 grey picture (65536 blocks) in a
    // few kB: within the scan cap, far beyond what the bytes pay for; the
    // same picture with the usual 6 scans decodes.
    tJpegSample deep;
    deep.Width = deep.Height = 2048;
    deep.Components = 1;
    deep.Uniform = true;
    deep.EveryScan = true;
    tJpegSample shallow = deep;
    shallow.EveryScan = false;
    shallow.Progressive = true;
    return {
        {"PNG: a text chunk claiming 2 GiB, in 57 bytes",
         Concat({PngHeader(1, 1, 8, 2), ClaimedChunk("tEXt", 0x7fffffff),
                 Text(std::string("Comment\0xxxxxxxx", 16))}),
         "its tEXt chunk at byte 33 claims 2147483647 bytes, the file holds 12 more"},
        {"PNG: image data claiming 2 GiB",
         Concat({PngHeader(1, 1, 8, 2), ClaimedChunk("IDAT", 0x7fffffff), tBytes(16)}),
         "its IDAT chunk at byte 33 claims 2147483647 bytes"},
        {"PNG: 32768x3051 pixels in 20 bytes of image data",
         Concat({PngHeader(32768, 3051, 8, 6), PngChunk("IDAT", Deflate(1000)), end}),
         "bytes of image data cannot hold its 32768x3051 pixels"},
        {"PNG: a compressed text of 64 MB",
         Concat({PngHeader(1, 1, 8, 2),
                 PngChunk("zTXt", Concat({Text(std::string("Comment\0\0", 9)), Deflate(64 << 20)})),
                 oneRgbPixel, end}),
         ""},
        {"PNG: 20000 text chunks", Concat({PngHeader(1, 1, 8, 2), manyTexts, oneRgbPixel, end}),
         ""},
        {"JPEG: a progressive frame claiming 32768x3051",
         WithJpegSize(EncodeJpeg(progressive, 1), 32768, 3051),
         "bytes cannot hold its 32768x3051 pixels"},
        {"JPEG: a sequential frame claiming 32768x3051",
         WithJpegSize(EncodeJpeg(tJpegSample{}, 1), 32768, 3051), "cannot decode"},
        {"JPEG: 568 scans", EncodeJpeg(everyScan, 1),
         "more than 500 scans; pictures are read up to that many"},
        {"JPEG: 190 scans over 2048x2048 pixels in a few kB", EncodeJpeg(deep, 1),
         "scans pass over"},
        {"JPEG: 6 scans over the same pixels", EncodeJpeg(shallow, 1), ""},
        {"TIFF: a private tag of 4 GiB", TiffWithTag(65000, 4, 0x3fffffff), ""},
        {"TIFF: XMP of 2 GiB", TiffWithTag(700, 1, 0x7fffffff), ""},
        {"TIFF: an ICC profile of 2 GiB", TiffWithTag(34675, 7, 0x7fffffff), ""},
        {"TIFF: a colour map of 4 GiB", TiffWithTag(320, 3, 0x7fffffff), ""},
        {"TIFF: 1 Gi sub-directories", TiffWithTag(330, 4, 0x3fffffff), ""},
    };
}

TEST(HostileFiles, EndInAnErrorWithinMemory)
{
    for (const tHostileCase& hostile : HostileCases())
    {
        SCOPED_TRACE(hostile.What);
        const tOutcome outcome =
            RunInChild([&] { Zivir::Picture::DecodePicture(hostile.Bytes, "hostile"); });
        ASSERT_TRUE(outcome.Finished);
        if (*hostile.Error == '\0')
        {
            EXPECT_EQ(outcome.Error, "");
        }
        else
        {
            EXPECT_NE(outcome.Error.find(hostile.Error), std::string::npos) << outcome.Error;
            EXPECT_EQ(outcome.Error.find('\n'), std::string::npos) << outcome.Error;
        }
        EXPECT_LT(outcome.GrowthKiB, kMemoryBudgetKiB);
    }
}

// A FIFO is opened without waiting for a writer, and a stream that pauses
// ends the read: neither blocks the reader (the child's alarm turns a stall
// into a failure).
TEST(HostileFiles, StreamsThatPauseEndInAnError)
{
    const std::string dir = ::testing::TempDir() + "picture-io-fifo-" + std::to_string(::getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto read = [&] { Zivir::Picture::ReadPicture(fifo); };

    const tOutcome alone = RunInChild(read, 20);
    ASSERT_TRUE(alone.Finished);
    EXPECT_EQ(alone.Error, "cannot read '" + fifo +
                               "': nothing came for 1000 ms; pipes and devices must deliver a "
                               "picture without pausing");

    // A PNG signature, then a writer that keeps the FIFO open and says no more.
    ASSERT_EQ(
        std::system(("(printf '\\211PNG\\r\\n\\032\\n'; sleep 3) > '" + fifo + "' &").c_str()), 0);
    const tOutcome paused = RunInChild(read, 20);
    ASSERT_TRUE(paused.Finished);
    EXPECT_NE(paused.Error.find("nothing came for 1000 ms"), std::string::npos) << paused.Error;
    std::filesystem::remove_all(dir);
}

// The fuzzer's seeds: every layout decodes, to the size it was made with.
TEST(PictureSeeds, EveryLayoutDecodes)
{
    for (const ZivirTest::tPictureSeed& seed : ZivirTest::PictureSeeds())
    {
        SCOPED_TRACE(seed.Name);
        Zivir::Picture::tRgbaImage image;
        EXPECT_NO_THROW(image = Zivir::Picture::DecodePicture(seed.Bytes, seed.Name));
        EXPECT_EQ(image.Width, static_cast<std::int32_t>(seed.Width));
        EXPECT_EQ(image.Height, static_cast<std::int32_t>(seed.Height));
    }
}

}  // namespace
