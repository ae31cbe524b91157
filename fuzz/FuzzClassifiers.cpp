/*
 * Builds classifiers of named shapes through Create, taking IDs, teaching, removing IDs, run
 * thresholds and Classify. Only fixed values are used, so each name gives the same classifier
 * every time. SeedStreams then saves each shape into a buffer sized by GetStorageSize. Teach keeps
 * the required order StartTeach, TeachPixel, EndTeach.
 */
#include "FuzzClassifiers.h"

#include <cstdint>

namespace ZivirFuzz
{
namespace
{

constexpr IMG_ATTR Space(int value) { return static_cast<IMG_ATTR>(value); }

void Teach(CZivirEvavaveredIvedor& c, int id, std::initializer_list<std::uint32_t> pixels)
{
    c.StartTeach();
    for (std::uint32_t p : pixels)
        c.TeachPixel(p, id);
    c.EndTeach();
}

void Thresholds(CZivirEvavaveredIvedor& c, int id, float a, float b, float d, float e)
{
    float values[4] = {a, b, d, e};
    c.SetRunThreshold(id, values);
}

// Each taken ID is discarded; the shapes then address IDs by number.
void TakeIDs(CZivirEvavaveredIvedor& c, int count)
{
    int id = 0;
    for (int i = 0; i < count; ++i)
        c.GetNewColorID(id);
}

}  // namespace

void BuildShape(const std::string& name, CZivirEvavaveredIvedor& c)
{
    // Both names give a created classifier with no IDs.
    if (name == "no_id" || name == "unsized")
    {
        c.Create(Space(1), 0x07, 8, 0);
    }
    else if (name == "one_id")
    {
        c.Create(Space(7), 0x0F, 5, 0);
        TakeIDs(c, 1);
        Teach(c, 1, {0x40302010u, 0x44332211u, 0x3F2F1F0Fu});
        Thresholds(c, 1, 8, 8, 8, 8);
        c.Classify(0x40302010u);
    }
    else if (name == "holes")
    {
        c.Create(Space(4096), 0x05, 3, 12345);
        // Six IDs are taken, 1, 3 and 6 are taught, and 2 and 4 are removed, leaving gaps among
        // the IDs.
        TakeIDs(c, 6);
        Teach(c, 1, {0xFF00FF00u, 0x00FF00FFu, 0x80808080u});
        Teach(c, 3, {0x00E000E0u});
        Teach(c, 6, {0x00200020u, 0x00400040u});
        c.RemoveColorID(2);
        c.RemoveColorID(4);
        Thresholds(c, 1, 100, 100, 0, 0);
        Thresholds(c, 6, 0.25f, 64, 0, 0);
        c.Classify(0x00400040u);
    }
    else if (name == "id_255")
    {
        c.Create(Space(2), 0x0B, 1, 1);
        // All IDs but 255 are removed, so the only ID left is the highest.
        TakeIDs(c, 255);
        for (int id = 1; id <= 254; ++id)
            c.RemoveColorID(id);
        Teach(c, 255, {0xFFFFFFFFu, 0x7F7F7F7Fu});
        Thresholds(c, 255, 1, 1, 1, 0);
    }
    else if (name == "all_ids")
    {
        c.Create(Space(3), 0x07, 6, 3);
        TakeIDs(c, 255);
        c.StartTeach();
        for (int id = 1; id <= 255; ++id)
            c.TeachPixel(static_cast<std::uint32_t>(id) * 0x00010101u, id);
        c.EndTeach();
        for (int id = 1; id <= 255; ++id)
            Thresholds(c, id, 4, 4, 4, 0);
        const unsigned char pixels[] = {10, 20, 30, 0, 13, 21, 37, 0, 200, 100, 50, 0};
        // A 3 by 1 picture of 4 bytes per pixel, row stride 12, with no mask.
        const tColorInterfaceImage image{pixels, 3, 1, 12, Space(3), nullptr, 0};
        unsigned char map[3] = {};
        const tMembershipMapImage out{map, 3, 1, 3};
        int overall = 0;
        c.Classify(&image, &out, &overall);
    }
}

std::vector<tSeed> SeedStreams()
{
    std::vector<tSeed> seeds;
    for (const char* name : {"no_id", "one_id", "holes", "id_255", "all_ids", "unsized"})
    {
        CZivirEvavaveredIvedor c;
        BuildShape(name, c);
        std::uint32_t size = 0;
        if (std::string(name) == "unsized")
        {
            size = 357;  // the stream of no ID, without GetStorageSize
        }
        else if (!c.GetStorageSize(size, 0))
        {
            // A shape that cannot be sized is left out of the seeds.
            continue;
        }
        // The buffer is exactly as large as the reported or given size.
        std::vector<unsigned char> stream(size);
        c.Save(stream.data(), size);
        seeds.push_back({name, std::move(stream)});
    }
    return seeds;
}

}  // namespace ZivirFuzz
