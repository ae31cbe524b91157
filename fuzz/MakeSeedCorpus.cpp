// Writes one file per seed stream into the directory given as argument.
#include <cstdio>
#include <string>

#include "FuzzClassifiers.h"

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
        const std::string path = std::string(argv[1]) + "/" + seed.name + ".bin";
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr ||
            std::fwrite(seed.stream.data(), 1, seed.stream.size(), file) != seed.stream.size() ||
            std::fclose(file) != 0)
        {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    std::printf("%zu seed streams written to %s\n", seeds.size(), argv[1]);
    return seeds.size() == 6 ? 0 : 1;
}
