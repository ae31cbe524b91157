// Writes one file per seed stream into the directory given as argument.
#include <cstdio>
#include <string>

#include "FuzzClassifiers.h"
#include "FuzzSupport.h"

// Writes each stream that ZivirFuzz::SeedStreams returns to "<directory>/<name>.bin" through
// WriteSeed, stopping at the first write that fails. It exits with 2 on a wrong argument count and
// 1 on a failed write. Otherwise it prints the count and returns 0 only if there are exactly six
// streams.
int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    const auto seeds = ZivirFuzz::SeedStreams();
    for (const auto& seed : seeds)
    {
        if (!ZivirFuzz::WriteSeed(std::string(argv[1]) + "/" + seed.name + ".bin",
                                  seed.stream.data(), seed.stream.size()))
        {
            return 1;
        }
    }
    std::printf("%zu seed streams written to %s\n", seeds.size(), argv[1]);
    return seeds.size() == 6 ? 0 : 1;
}
