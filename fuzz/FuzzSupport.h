// What the fuzz targets and their seed writers share: a check that aborts
// (libFuzzer keeps the input, the replay test fails) and writing one seed.
#ifndef ZIVIR_FUZZ_FUZZSUPPORT_H
#define ZIVIR_FUZZ_FUZZSUPPORT_H

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

#define ZIVIR_FUZZ_CHECK(condition)                                                       \
    do                                                                                    \
    {                                                                                     \
        if (!(condition))                                                                 \
        {                                                                                 \
            std::fprintf(stderr, "%s: check failed at line %d: %s\n", __FILE__, __LINE__, \
                         #condition);                                                     \
            std::abort();                                                                 \
        }                                                                                 \
    } while (false)

namespace ZivirFuzz
{

// Writes size bytes to path; false, with a message on stderr, if it cannot.
inline bool WriteSeed(const std::string& path, const void* data, std::size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    const bool written = file != nullptr && std::fwrite(data, 1, size, file) == size;
    if (file == nullptr || std::fclose(file) != 0 || !written)
    {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace ZivirFuzz

#endif
