/*
 * Reads a picture file into memory within bounded time and size, recognises PNG, JPEG or TIFF from
 * its first bytes, and hands the bytes to the matching decoder. ReadPictureFile opens the file
 * without blocking and checks it with fstat. It then reads through CPictureSource, which polls
 * pipes and devices against a pause limit and a total deadline. The 8-byte signature is read
 * first, then the rest in 1 MiB chunks up to the size limit. DecodePicture checks the size again
 * and dispatches, and ReadPicture chains the two. Every failure is thrown as CPictureError.
 */
#include "PictureFile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "JpegIo.h"
#include "PictureError.h"
#include "TiffIo.h"

namespace Zivir::Picture
{

namespace
{

constexpr std::size_t kSignatureBytes = 8;
constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Closes the descriptor however the read ends.
class CFileDescriptor
{
public:
    explicit CFileDescriptor(int fd) : m_Fd(fd) {}
    ~CFileDescriptor()
    {
        if (m_Fd >= 0)
        {
            ::close(m_Fd);
        }
    }
    CFileDescriptor(const CFileDescriptor&) = delete;
    CFileDescriptor& operator=(const CFileDescriptor&) = delete;
    int Get() const { return m_Fd; }
    // Hands the descriptor over and leaves -1 behind, so this wrapper no longer closes it.
    int Release() { return std::exchange(m_Fd, -1); }

private:
    int m_Fd;
};

using tClock = std::chrono::steady_clock;

// A file opened without blocking. Pipes, sockets and character devices are
// waited for with poll, never more than kMaxStreamPause at a time nor beyond
// kMaxStreamTime in all: a FIFO without a writer, a terminal or a trickle
// ends in an error instead of blocking the reader.
class CPictureSource
{
public:
    // Anything other than a regular file or a block device counts as a stream, and the deadline
    // starts at construction, so it covers the whole read.
    CPictureSource(int fd, const struct stat& status, const std::string& path)
        : m_Fd(fd),
          m_Stream(!S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode)),
          m_Path(path),
          m_Deadline(tClock::now() + kMaxStreamTime)
    {
    }

    // Reads up to size bytes, fewer only at the end of the file.
    std::size_t Read(std::uint8_t* buffer, std::size_t size)
    {
        std::size_t done = 0;
        while (done < size)
        {
            // Regular files are read without polling.
            if (m_Stream)
            {
                Wait();
            }
            const ssize_t got = ::read(m_Fd.Get(), buffer + done, size - done);
            // EAGAIN comes from the non-blocking descriptor, and the retry goes back through Wait.
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
            {
                continue;
            }
            if (got < 0)
            {
                throw CPictureError("cannot read '" + m_Path + "': " + std::strerror(errno));
            }
            // A read of 0 is the end of the file, so fewer than size bytes are returned.
            if (got == 0)
            {
                break;
            }
            done += static_cast<std::size_t>(got);
        }
        return done;
    }

private:
    // Until the stream has data or has ended (POLLHUP: its writer left).
    void Wait() const
    {
        const auto now = tClock::now();
        if (now >= m_Deadline)
        {
            throw CPictureError("cannot read '" + m_Path + "': it did not end within " +
                                std::to_string(kMaxStreamTime.count()) +
                                " s; pipes and devices are read for that long at most");
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(m_Deadline - now).count();
        pollfd poll = {m_Fd.Get(), POLLIN, 0};
        // The timeout is the smaller of the time left and the pause limit.
        const int ready =
            ::poll(&poll, 1, static_cast<int>(std::min<long long>(left, kMaxStreamPause.count())));
        // On EINTR this falls through, and the read loop retries.
        if (ready < 0 && errno != EINTR)
        {
            throw CPictureError("cannot read '" + m_Path + "': " + std::strerror(errno));
        }
        // A timeout with time still left means the pause limit was hit. If the deadline itself has
        // passed, this returns and the next Wait throws the total-time message.
        if (ready == 0 && tClock::now() < m_Deadline)
        {
            throw CPictureError("cannot read '" + m_Path + "': nothing came for " +
                                std::to_string(kMaxStreamPause.count()) +
                                " ms; pipes and devices must deliver a picture without pausing");
        }
    }

    CFileDescriptor m_Fd;
    bool m_Stream;
    std::string m_Path;
    tClock::time_point m_Deadline;
};

std::string MiB(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

std::string TooLargeMessage(const std::string& path)
{
    return "'" + path + "' is larger than " + MiB(kMaxPictureFileBytes) +
           "; picture files are read up to that size";
}

std::string NotAPictureMessage(const std::string& path)
{
    return "'" + path + "' is not a PNG file, nor a JPEG or TIFF file";
}

}  // namespace

enPictureFormat DetectPictureFormat(const std::uint8_t* head, std::size_t size)
{
    // Each test first requires enough bytes, so a 3-byte file can only match JPEG.
    if (size >= 8 && std::memcmp(head, kPngSignature, 8) == 0)
    {
        return enPictureFormat::ePng;
    }
    // Start of image, then the first marker.
    if (size >= 3 && head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff)
    {
        return enPictureFormat::eJpeg;
    }
    // Byte order, then 42 (classic) or 43 (BigTIFF) in that order.
    if (size >= 4 &&
        ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
         (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43))))
    {
        return enPictureFormat::eTiff;
    }
    return enPictureFormat::eUnknown;
}

const char* PictureFormatName(enPictureFormat format)
{
    switch (format)
    {
        case enPictureFormat::ePng:
            return "PNG";
        case enPictureFormat::eJpeg:
            return "JPEG";
        case enPictureFormat::eTiff:
            return "TIFF";
        case enPictureFormat::eUnknown:
            break;
    }
    return "unknown";
}

tPictureFile ReadPictureFile(const std::string& path)
{
    // Never blocks: a FIFO opens at once, with or without a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
    {
        throw CPictureError("cannot open '" + path + "': " + std::strerror(errno));
    }
    CFileDescriptor file(fd);
    struct stat status = {};
    if (::fstat(fd, &status) != 0)
    {
        throw CPictureError("cannot read '" + path + "': " + std::strerror(errno));
    }
    if (S_ISDIR(status.st_mode))
    {
        throw CPictureError("cannot read '" + path + "': it is a directory");
    }
    // Ownership moves into the source's own descriptor, so it is closed exactly once.
    CPictureSource source(file.Release(), status, path);

    // The signature first: a stream that is no picture costs 8 bytes.
    tPictureFile picture;
    picture.Bytes.resize(kSignatureBytes);
    // The vector is shrunk to what arrived, since a short file gives fewer than 8 bytes.
    picture.Bytes.resize(source.Read(picture.Bytes.data(), kSignatureBytes));
    picture.Format = DetectPictureFormat(picture.Bytes.data(), picture.Bytes.size());
    if (picture.Format == enPictureFormat::eUnknown)
    {
        throw CPictureError(NotAPictureMessage(path));
    }

    const std::string tooLarge = TooLargeMessage(path);
    if (S_ISREG(status.st_mode))
    {
        // An oversized regular file is refused before its body is read.
        if (static_cast<std::uint64_t>(status.st_size) > kMaxPictureFileBytes)
        {
            throw CPictureError(tooLarge);
        }
    }
    // Pipes and devices tell no size: read in chunks, one past the limit at
    // most, so that the buffer never grows beyond it.
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    // Allows the limit plus one chunk, so one read past the limit still fits.
    constexpr std::size_t kMaxCapacity = kMaxPictureFileBytes + kChunk;
    if (S_ISREG(status.st_mode))
    {
        // Reserving the size plus one chunk lets the final short read fit without regrowing.
        picture.Bytes.reserve(static_cast<std::size_t>(status.st_size) + kChunk);
    }
    for (;;)
    {
        const std::size_t had = picture.Bytes.size();
        // A size beyond the limit stops the loop before another chunk is added.
        if (had > kMaxPictureFileBytes)
        {
            throw CPictureError(tooLarge);
        }
        if (had + kChunk > picture.Bytes.capacity())
        {
            // For a pipe, capacity goes from 8 bytes to 1 MiB + 8, then to 2 MiB + 16, doubling
            // until it reaches kMaxCapacity.
            picture.Bytes.reserve(
                std::min(std::max(2 * picture.Bytes.capacity(), had + kChunk), kMaxCapacity));
        }
        picture.Bytes.resize(had + kChunk);
        // Read returns fewer than kChunk bytes only at the end of the file.
        const std::size_t got = source.Read(picture.Bytes.data() + had, kChunk);
        picture.Bytes.resize(had + got);
        if (got < kChunk)
        {
            break;
        }
    }
    // The last chunk may cross the limit.
    if (picture.Bytes.size() > kMaxPictureFileBytes)
    {
        throw CPictureError(tooLarge);
    }
    return picture;
}

void CheckPictureSize(const std::string& path, std::uint64_t width, std::uint64_t height)
{
    // Zero-sized sides are refused, as are sides or totals beyond their limits.
    if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide ||
        width * height > static_cast<std::uint64_t>(kMaxImagePixels))
    {
        throw CPictureError("'" + path + "' is " + std::to_string(width) + "x" +
                            std::to_string(height) + " pixels; pictures are read up to " +
                            std::to_string(kMaxImageSide) + " per side and " +
                            std::to_string(kMaxImagePixels) + " in total");
    }
}

std::string OneLine(const std::string& text)
{
    std::string line = text;
    for (char& c : line)
    {
        // Control characters and DEL become spaces, so embedded newlines cannot split the message.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
        {
            c = ' ';
        }
    }
    const std::size_t end = line.find_last_not_of(' ');
    // Trailing spaces are dropped, and text made only of spaces becomes empty.
    return end == std::string::npos ? std::string() : line.substr(0, end + 1);
}

tRgbaImage ReadPicture(const std::string& path)
{
    const tPictureFile picture = ReadPictureFile(path);
    return DecodePicture(picture.Bytes, path);
}

tRgbaImage DecodePicture(std::span<const std::uint8_t> bytes, const std::string& name)
{
    // Bytes that did not come through ReadPictureFile are bounded here too.
    if (bytes.size() > kMaxPictureFileBytes)
    {
        throw CPictureError(TooLargeMessage(name));
    }
    // The format is detected again from the bytes themselves.
    switch (DetectPictureFormat(bytes.data(), bytes.size()))
    {
        case enPictureFormat::ePng:
            return DecodePng(bytes, name);
        case enPictureFormat::eJpeg:
            return DecodeJpeg(bytes, name);
        case enPictureFormat::eTiff:
            return DecodeTiff(bytes, name);
        case enPictureFormat::eUnknown:
            break;
    }
    throw CPictureError(NotAPictureMessage(name));
}

}  // namespace Zivir::Picture
