// Writes the picture fuzzer's seed corpus into the directory given as
// argument: small PNG, JPEG and TIFF files of every layout the readers take
// (8 and 16 bits, gray, palette, alpha, interlaced, progressive, tiled,
// planar, compressed), as the readers' tests make them.
#include <cstdio>
#include <string>

#include "FuzzSupport.h"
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
        if (!ZivirFuzz::WriteSeed(std::string(argv[1]) + "/" + seed.Name, seed.Bytes.data(),
                                  seed.Bytes.size()))
        {
            return 1;
        }
    }
    std::printf("%zu seed pictures written to %s\n", seeds.size(), argv[1]);
    return 0;
}
