// Writes the colour QC fuzzer's seeds into the folder given: for every space
// and every way of setting thresholds, classes taught as clusters of nearby
// colours (the shape of a taught rectangle), counter-examples near and far,
// and a picture that mixes all of them (see FuzzColorQCInput.h).
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzColorQCInput.h"
#include "FuzzSupport.h"
#include "ZivirShared/SplitMix64.h"

namespace
{

using namespace ZivirFuzz;

class CSeed
{
public:
    CSeed& Byte(int value)
    {
        m_Bytes.push_back(static_cast<std::uint8_t>(value));
        return *this;
    }
    CSeed& Pixel(const int* channels)
    {
        for (int c = 0; c < 4; ++c)
            Byte(channels[c]);
        return *this;
    }
    const std::vector<std::uint8_t>& Bytes() const { return m_Bytes; }

private:
    std::vector<std::uint8_t> m_Bytes;
};

int Clamp(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// A pixel near centre, spread levels away at most.
void Near(CSeed& seed, Zivir::CSplitMix64& random, const int* centre, int spread)
{
    int p[4];
    for (int c = 0; c < 4; ++c)
        p[c] = Clamp(centre[c] + random.Between(-spread, spread));
    seed.Pixel(p);
}

std::vector<std::uint8_t> MakeSeed(int space, int mode, std::uint64_t seedValue)
{
    Zivir::CSplitMix64 random(seedValue);
    CSeed seed;
    seed.Byte(space);
    if (space == kSpaceHsvTurned)
        seed.Byte(random.Below(256));
    if (space == kSpaceAny)
        seed.Byte(random.Below(16)).Byte(random.Below(256));
    seed.Byte(random.Chance(0.7) ? 0x07 : random.Between(1, 15));  // channels in use
    seed.Byte(random.Chance(0.6) ? 7 : random.Below(8));           // bit resolution - 1
    const int classes = random.Between(1, 4);
    seed.Byte(classes - 1);
    std::vector<std::vector<int>> centres;
    for (int i = 0; i < classes; ++i)
    {
        std::vector<int> centre(4);
        for (int& v : centre)
            v = random.Below(256);
        centres.push_back(centre);
        const int count = random.Between(1, 12);
        seed.Byte(count - 1);
        const int spread = random.Between(0, 12);
        for (int n = 0; n < count; ++n)
            Near(seed, random, centre.data(), spread);
    }
    // Counter-examples: some beside a class, some anywhere.
    const int rejected = random.Between(0, 15);
    seed.Byte(rejected);
    for (int n = 0; n < rejected; ++n)
    {
        const auto& centre = centres[static_cast<std::size_t>(random.Below(classes))];
        Near(seed, random, centre.data(), random.Chance(0.5) ? 24 : 255);
    }
    seed.Byte(mode);
    if (mode == 0)
    {
        for (int i = 0; i < classes * 4; ++i)
            seed.Byte(random.Chance(0.9) ? random.Between(4, 120) : random.Between(250, 255));
    }
    else if (mode == 1)
    {
        seed.Byte(random.Between(16, 128))  // MaxK x 16
            .Byte(random.Between(0, 64))    // Minimum x 8
            .Byte(random.Below(2))          // + 0.1, not exact as a float
            .Byte(random.Below(5))          // MaxShare x 8
            .Byte(random.Below(2));         // others are counter-examples
    }
    else
    {
        seed.Byte(random.Between(32, 160))  // K x 32
            .Byte(random.Between(0, 255))   // NeighbourShare x 256
            .Byte(random.Below(5))          // MaxShare x 8
            .Byte(random.Below(2))          // others are counter-examples
            .Byte(random.Below(4) == 0);    // floors given
        for (int c = 0; c < 4; ++c)
            seed.Byte(random.Between(0, 128));
    }
    // The picture: 8 x 4, masked, every pixel near some class or anywhere.
    seed.Byte(7).Byte(3).Byte(1).Byte(random.Below(3));
    for (int n = 0; n < 32; ++n)
    {
        const auto& centre = centres[static_cast<std::size_t>(random.Below(classes))];
        Near(seed, random, centre.data(), random.Chance(0.6) ? 30 : 255);
        seed.Byte(random.Chance(0.9));
    }
    return seed.Bytes();
}

// Inputs that once failed a check, kept as seeds so the replay test guards
// them in every build.
// HSV, 4 classes, bits 3: a channel cut in one round of narrowing was not
// widened again when a later round's cut on another channel kept the same
// counter-example out.
const std::uint8_t kWidenAfterLaterCut[] = {
    0x02, 0x07, 0x02, 0x03, 0x04, 0xbe, 0xff, 0xdd, 0xf3, 0xc0, 0xfd, 0xdf, 0xf7, 0xec, 0xf5, 0xbf,
    0xff, 0xc1, 0xf9, 0xe7, 0xfd, 0xcd, 0xf7, 0xec, 0xfe, 0x02, 0x92, 0x46, 0xfe, 0x22, 0x88, 0x53,
    0xfd, 0x19, 0x98, 0x53, 0xfa, 0x1e, 0x08, 0x20, 0x51, 0x7e, 0x3c, 0x1d, 0x4c, 0x7f, 0x3e, 0x1f,
    0x4f, 0x7e, 0x3d, 0x1a, 0x4e, 0x7e, 0x40, 0x20, 0x51, 0x81, 0x3b, 0x1d, 0x52, 0x7c, 0x3b, 0x1a,
    0x4e, 0x81, 0x3e, 0x20, 0x53, 0x81, 0x3f, 0x20, 0x4d, 0x7d, 0x3c, 0x04, 0xa5, 0x5a, 0xe6, 0x37,
    0x49, 0x78, 0xa9, 0xb0, 0xfd, 0x7f, 0x00, 0x00, 0xa3, 0x64, 0xef, 0x3a, 0xab, 0x5d, 0xe4, 0x30,
    0x9e, 0x5c, 0xe7, 0x37, 0xa4, 0x61, 0xee, 0x3a, 0x05, 0x09, 0x49, 0x7b, 0x45, 0x24, 0x61, 0x8b,
    0x4c, 0x00, 0x00, 0x42, 0x00, 0xb3, 0xd8, 0xf0, 0xf9, 0xff, 0xf6, 0x6a, 0xc4, 0x7d, 0x00, 0x0d,
    0x2b, 0x2c, 0x75, 0x24, 0x47, 0x76, 0x48, 0x49, 0xfe, 0x78, 0x46, 0xfd, 0x6a, 0xfa, 0x39, 0x07,
    0x03, 0x01, 0x00, 0xff, 0x41, 0x3d, 0x9a, 0x01, 0xc6, 0xf5, 0xcc, 0xff, 0x01, 0xaa, 0xff, 0xc7,
    0xff, 0x01, 0xc3, 0xff, 0xff, 0xfe, 0x01, 0xb0, 0x7b, 0xd9, 0x51, 0x01, 0xff, 0xff, 0xff, 0x9e,
    0x01, 0x88, 0x13, 0x55, 0x00, 0x01, 0x08, 0x62, 0x99, 0x47, 0x01, 0x00, 0x77, 0x22, 0xee, 0x01,
    0xb8, 0xf6, 0xe2, 0xff, 0x01, 0xbf, 0x6b, 0xfa, 0x4c, 0x01, 0x9c, 0x46, 0xda, 0x27, 0x00, 0x90,
    0xff, 0xd2, 0xff, 0x01, 0xac, 0x55, 0xd3, 0x31, 0x4e, 0x01, 0xff, 0xff, 0x9f, 0x00, 0x01, 0x25,
    0x64, 0x9c, 0x46, 0x01, 0xa0, 0x72, 0xf6, 0x1e, 0x01, 0xbe, 0x72, 0xf1, 0x2c, 0x01, 0xa5, 0x5a,
    0xe4, 0x32, 0x00, 0xf8, 0xff, 0x00, 0x00, 0x01, 0xa7, 0x4c, 0xdb, 0x00, 0x01, 0x97, 0x7f, 0xf0,
    0x43, 0x01, 0x5d, 0x46, 0xff, 0x00, 0x01, 0x17, 0x3e, 0x82, 0x5b, 0x01, 0xe9, 0x00, 0x9f, 0x00,
    0x01,
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    int written = 0;
    for (int space = 0; space < 6; ++space)
    {
        for (int mode = 0; mode < 3; ++mode)
        {
            for (int variant = 0; variant < 4; ++variant)
            {
                const auto bytes = MakeSeed(
                    space, mode, static_cast<std::uint64_t>(space * 100 + mode * 10 + variant));
                const std::string path = std::string(argv[1]) + "/qc_" + std::to_string(space) +
                                         "_" + std::to_string(mode) + "_" +
                                         std::to_string(variant) + ".bin";
                if (!WriteSeed(path, bytes.data(), bytes.size()))
                    return 1;
                ++written;
            }
        }
    }
    if (!WriteSeed(std::string(argv[1]) + "/regression_widen_after_later_cut.bin",
                   kWidenAfterLaterCut, sizeof kWidenAfterLaterCut))
        return 1;
    ++written;
    std::printf("%d colour QC seeds written to %s\n", written, argv[1]);
    return 0;
}
