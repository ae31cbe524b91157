// Writes the picture fuzzer's seed corpus into the directory given as
// argument: small PNG, JPEG and TIFF files of every layout the readers take
// (8 and 16 bits, gray, palette, alpha, interlaced, progressive, tiled,
// planar, compressed), as the readers' tests make them.
#include <cstdio>
#include <string>

#include "PictureSamples.h"

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    const auto seeds = ZivirTest::PictureSeeds();
    for (const auto& seed : seeds)
    {
        const std::string path = std::string(argv[1]) + "/" + seed.Name;
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr ||
            std::fwrite(seed.Bytes.data(), 1, seed.Bytes.size(), file) != seed.Bytes.size() ||
            std::fclose(file) != 0)
        {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    std::printf("%zu seed pictures written to %s\n", seeds.size(), argv[1]);
    return 0;
}
