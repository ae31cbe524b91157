// Writes the seed corpus of the API fuzzer into the directory given as
// argument: a few short scripts (FuzzApiScript.h) that reach every kind of
// operation, the map's table path, compiled tables and hostile states.
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "FuzzApiScript.h"

namespace
{

using namespace ZivirFuzz;

// Argument bytes, as the fuzzer reads them.
constexpr std::uint8_t kSixBits = 0;  // ReadBits
constexpr std::uint8_t kFourBits = 3;
constexpr std::uint8_t kEightBits = 5;

// kind, width, height, layout, mask, look, 4 seed bytes
void Image(CScript& s, std::uint8_t kind, std::uint8_t layout, std::uint8_t mask, std::uint8_t seed)
{
    s.Bytes({kind, 7, 5, layout, mask, 0x0B, seed, 1, 2, 3});
}

void Create(CScript& s, std::uint8_t flags, std::uint8_t selector, std::uint8_t bits)
{
    s.Op(eOpCreate, flags).Bytes({0, selector, bits, 0});
}

// IDs 1..count, each taught a few pixels around a colour of its own, with
// boxes of 12 on every channel.
void TeachColors(CScript& s, std::uint8_t flags, int count)
{
    for (int i = 0; i < count; ++i)
        s.Op(eOpNewID, flags);
    s.Op(eOpStartTeach, flags);
    for (int id = 1; id <= count; ++id)
    {
        const auto base = static_cast<std::uint8_t>(37 * id);
        for (std::uint8_t d : {0, 3, 6})
        {
            s.Op(eOpTeachPixel, flags)
                .Bytes({static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(base + d),
                        static_cast<std::uint8_t>(255 - base), static_cast<std::uint8_t>(base / 2),
                        static_cast<std::uint8_t>(d)});
        }
        s.Op(eOpSetRun, flags).Bytes({static_cast<std::uint8_t>(id), 12, 12, 12, 12});
    }
    s.Op(eOpEndTeach, flags);
}

CScript Basic()
{
    CScript s;
    Create(s, 0, 0x07, kSixBits);
    TeachColors(s, 0, 4);
    s.Op(eOpClassifyImage).Bytes({2});
    Image(s, kImageLarge, 0x03, 0x1A, 1);
    s.Bytes({0x09, 0x02});
    s.Op(eOpCompile).Bytes({0});
    s.Op(eOpTableClassify).Bytes({0x41});
    Image(s, kImageLarge, 0x10, 0, 2);
    s.Bytes({0x01, 0x03});
    s.Op(eOpClassifyPixel).Bytes({37, 218, 18, 0});
    s.Op(eOpSaveLoad, kSecond).Bytes({0, 0});
    s.Op(eOpStorageSize).Bytes({0, 0, 0, 0});
    return s;
}

CScript CraftedHostile()
{
    CScript s;
    // Selector 0x0B, 6 bits, highest ID 65 (two passes of the map's tables),
    // created and ready.
    s.Op(eOpLoadCrafted).Bytes({0x0B, kSixBits, 162, 0, 0, 0});
    for (int id = 0; id <= 65; ++id)
    {
        const auto v = static_cast<std::uint8_t>(id);
        // Counts of one and more, NaN and huge means, ties, huge and NaN
        // thresholds, IDs without a marker.
        const std::uint8_t k =
            static_cast<std::uint8_t>((id % 5 == 4 ? 0x28 : 0x00) | (1 + id % 4));
        s.Bytes({k, v});
        s.Bytes({static_cast<std::uint8_t>(id % 9 == 0 ? 224 : v),
                 static_cast<std::uint8_t>(id % 7 == 0 ? 128 : 100 - v),
                 static_cast<std::uint8_t>(id % 11 == 0 ? 227 : 30 + v), 64});
        s.Bytes({static_cast<std::uint8_t>(id % 13 == 0 ? 214 : 20),
                 static_cast<std::uint8_t>(id % 17 == 0 ? 208 : 30), 40});
    }
    s.Bytes({0, 0});  // run record, no mutation
    s.Op(eOpClassifyImage).Bytes({0});
    Image(s, kImageLarge, 0x21, 0x3A, 3);
    s.Bytes({0x12, 0x05});
    s.Op(eOpCompile).Bytes({0});
    s.Op(eOpTableClassify).Bytes({0x01});
    Image(s, kImageLarge, 0x00, 0x1E, 4);
    s.Bytes({0x00, 0x00});
    return s;
}

CScript Copies()
{
    CScript s;
    Create(s, 0, 0x05, kFourBits);
    Create(s, kSecond, 0x07, kSixBits);
    TeachColors(s, kSecond, 3);
    s.Op(eOpCopy, kOther);  // the first becomes a copy of the second
    s.Op(eOpAssign, kSecond | kOther);
    s.Op(eOpDestroy, kSecond);
    s.Op(eOpClassifyPixel, kSecond).Bytes({37, 218, 18, 0});
    s.Op(eOpQueries, kVariant).Bytes({1});
    s.Op(eOpThresholdQueries, kVariant).Bytes({2});
    s.Op(eOpCompile, kVariant).Bytes({0});
    s.Op(eOpTableMove, kOther | kVariant);  // the second table into the first
    s.Op(eOpTableClassify).Bytes({0x00});
    Image(s, kImageTiny, 0x05, 0, 5);
    s.Bytes({0x00, 0x00});
    return s;
}

CScript ManyColors()
{
    CScript s;
    // Four channels at 4 bits, highest ID 200, every ID taught with a box
    // of 16 around a colour of its own: four passes of the map's tables.
    s.Op(eOpLoadCrafted).Bytes({0x0F, kFourBits, 167, 0, 0, 0});
    for (int id = 0; id <= 200; ++id)
    {
        const auto v = static_cast<std::uint8_t>(id);
        s.Bytes({1, v, static_cast<std::uint8_t>(v % 128), static_cast<std::uint8_t>((3 * v) % 128),
                 static_cast<std::uint8_t>((7 * v) % 128), 10, 16, 16, 16});
    }
    s.Bytes({0, 0});
    s.Op(eOpClassifyImage).Bytes({0});
    Image(s, kImageLarge, 0x00, 0, 6);
    s.Bytes({0x00, 0x00});
    s.Op(eOpCompile).Bytes({0});
    return s;
}

CScript Mutations()
{
    CScript s;
    Create(s, 0, 0x07, kEightBits);
    TeachColors(s, 0, 2);
    // The first's stream into the second: a bit flipped, then a mean and a
    // threshold overwritten, then truncated.
    s.Op(eOpSaveLoad, kSecond).Bytes({3, 1, 2, 0x40, 0x00});
    s.Op(eOpSaveLoad, kSecond).Bytes({3, 2, 4, 1, 9, 224, 5, 2, 0x81, 214});
    s.Op(eOpSaveLoad, kSecond).Bytes({3, 1, 0, 0x20, 0x01});
    s.Op(eOpClassifyImage, kSecond).Bytes({2});
    Image(s, kImageLarge, 0x00, 0, 7);
    s.Bytes({0x00, 0x00});
    return s;
}

CScript HostileArguments()
{
    CScript s;
    Create(s, 0, 0x07, kSixBits);
    TeachColors(s, 0, 2);
    for (std::uint8_t kind = 0; kind < 11; ++kind)
    {
        s.Op(eOpClassifyImage).Bytes({2, kImageHostile, kind, 0, 0, 0, 0, 0, 0, 0, 0});
        s.Bytes({0x00, 0x00});
    }
    s.Op(eOpClassifyImage).Bytes({2});
    Image(s, kImageLarge, 0x00, 0, 8);
    s.Bytes({0x60, 0x78});  // a map the checks refuse
    // No map but the overall class: that succeeds.
    s.Op(eOpClassifyImage).Bytes({2});
    Image(s, kImageLarge, 0x00, 0, 10);
    s.Bytes({0x80, 0x78});
    s.Op(eOpStartTeach);
    s.Op(eOpTeachImage).Bytes({1, kImageHostile, 9, 0, 0, 0, 0, 0, 0, 0, 0});
    s.Op(eOpSetRun, kVariant).Bytes({1, 0, 0, 0, 0});
    s.Op(eOpTeachPixel).Bytes({0xFF, 0, 1, 2, 3, 4});
    s.Op(eOpEndTeach);
    s.Op(eOpCompile).Bytes({0});
    s.Op(eOpTableClassify).Bytes({0x07});
    Image(s, kImageLarge, 0x00, 0, 9);
    s.Bytes({0x00, 0x00});
    s.Op(eOpLoadRaw).Bytes({16, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    const std::pair<const char*, CScript> seeds[] = {
        {"basic", Basic()},         {"crafted_hostile", CraftedHostile()},
        {"copies", Copies()},       {"many_colors", ManyColors()},
        {"mutations", Mutations()}, {"hostile_arguments", HostileArguments()},
    };
    for (const auto& [name, script] : seeds)
    {
        const std::string path = std::string(argv[1]) + "/" + name + ".ops";
        const std::vector<std::uint8_t>& bytes = script.Get();
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
            std::fclose(file) != 0)
        {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    std::printf("%zu scripts written to %s\n", std::size(seeds), argv[1]);
    return 0;
}
