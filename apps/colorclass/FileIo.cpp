#include "FileIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "AppError.h"

namespace colorclass
{

namespace
{

// Closes the descriptor however the caller leaves.
class CDescriptor
{
public:
    explicit CDescriptor(int fd) : m_Fd(fd) {}
    ~CDescriptor()
    {
        if (m_Fd >= 0)
            ::close(m_Fd);
    }
    CDescriptor(const CDescriptor&) = delete;
    CDescriptor& operator=(const CDescriptor&) = delete;
    int Get() const { return m_Fd; }
    int Release() { return std::exchange(m_Fd, -1); }
    // Closes now, for the error close reports (a delayed write error).
    bool Close()
    {
        const int fd = m_Fd;
        m_Fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_Fd;
};

const char* KindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    return "not a regular file";
}

std::string NotRegular(const std::string& verb, const std::string& path, mode_t mode)
{
    return "cannot " + verb + " '" + path + "': it is " + KindOf(mode) +
           "; only regular files are " + (verb == "read" ? "read" : "written");
}

std::string Failure(const std::string& verb, const std::string& path, int error)
{
    return "cannot " + verb + " '" + path + "': " + std::strerror(error);
}

// The temporary's name and the removal of it, unless renamed into place.
class CTemporary
{
public:
    explicit CTemporary(const std::string& path)
    {
        const std::filesystem::path target(path);
        const std::filesystem::path folder = target.parent_path();
        m_Name = (folder / ("." + target.filename().string() + ".partial-XXXXXX")).string();
    }
    ~CTemporary()
    {
        if (m_Created && !m_Renamed)
            ::unlink(m_Name.c_str());
    }
    CTemporary(const CTemporary&) = delete;
    CTemporary& operator=(const CTemporary&) = delete;

    int Create()
    {
        const int fd = ::mkostemp(m_Name.data(), O_CLOEXEC);
        m_Created = fd >= 0;
        return fd;
    }
    bool RenameTo(const std::string& path)
    {
        m_Renamed = ::rename(m_Name.c_str(), path.c_str()) == 0;
        return m_Renamed;
    }

private:
    std::string m_Name;
    bool m_Created = false;
    bool m_Renamed = false;
};

// The mode a new file gets (0666 less the umask), or the old file's.
mode_t ModeFor(const struct stat* old)
{
    if (old)
        return old->st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

bool WriteAll(int fd, const unsigned char* data, std::size_t size)
{
    while (size > 0)
    {
        const ssize_t wrote = ::write(fd, data, size);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
        {
            if (wrote == 0)
                errno = EIO;
            return false;
        }
        data += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return true;
}

}  // namespace

int OpenRegularFile(const std::string& path)
{
    // O_NONBLOCK: a FIFO without a writer opens at once, and is refused by
    // the type of what was opened, so no rename in between can slip one in.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return -1;
    CDescriptor file(fd);
    struct stat status = {};
    if (::fstat(fd, &status) != 0)
        throw CAppError(Failure("read", path, errno));
    if (!S_ISREG(status.st_mode))
        throw CAppError(NotRegular("read", path, status.st_mode));
    // Regular files never block; reads go on as usual.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return file.Release();
}

std::vector<unsigned char> ReadRegularFile(const std::string& path, std::size_t limit)
{
    CDescriptor file(OpenRegularFile(path));
    if (file.Get() < 0)
        throw CAppError(Failure("open", path, errno));
    std::vector<unsigned char> bytes;
    unsigned char chunk[65536];
    while (bytes.size() <= limit)
    {
        const ssize_t got = ::read(file.Get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw CAppError(Failure("read", path, errno));
        if (got == 0)
            break;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    if (bytes.size() > limit + 1)
        bytes.resize(limit + 1);
    return bytes;
}

void ReplaceFile(const std::string& path, const std::vector<unsigned char>& bytes)
{
    // A FIFO or a device is never renamed over: it is no file of ours.
    struct stat old = {};
    const bool exists = ::stat(path.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode))
        throw CAppError(NotRegular("write", path, old.st_mode));
    // Through a symbolic link the file it names is replaced, not the link.
    std::error_code error;
    const std::string target =
        exists ? std::filesystem::canonical(path, error).string() : std::string();
    const std::string& place = exists && !error ? target : path;

    CTemporary temporary(place);
    CDescriptor file(temporary.Create());
    if (file.Get() < 0 || ::fchmod(file.Get(), ModeFor(exists ? &old : nullptr)) != 0 ||
        !WriteAll(file.Get(), bytes.data(), bytes.size()) || ::fsync(file.Get()) != 0 ||
        !file.Close() || !temporary.RenameTo(place))
        throw CAppError(Failure("write", path, errno));
}

}  // namespace colorclass
