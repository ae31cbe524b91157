// The row kernel of each code path, in baseline code.
#include <bit>
#include <cstring>

#include "TableKernels.h"

namespace Zivir::Table
{

// Builds that are not x86-64 always get the SSE2 kernel, whatever path is asked for. On x86-64,
// eSse2 falls through to that same kernel.
tClassifyRows RowKernel(enCodePath path)
{
#if defined(__x86_64__)
    switch (path)
    {
        case enCodePath::eAvx512Vbmi:
            return &Avx512Vbmi::ClassifyRows;
        case enCodePath::eAvx512:
            return &Avx512::ClassifyRows;
        case enCodePath::eAvx2:
            return &Avx2::ClassifyRows;
        case enCodePath::eSse2:
            break;
    }
#else
    static_cast<void>(path);
#endif
    return &Sse2::ClassifyRows;
}

void tSubCounts::Clear() { std::memset(Of, 0, sizeof Of); }

void tSubCounts::AddTo(std::uint32_t* counts) const
{
    // This adds to counts rather than assigning, so the caller must have cleared counts
    // beforehand.
    for (int id = 0; id < 256; ++id)
        counts[id] += Of[0][id] + Of[1][id] + Of[2][id] + Of[3][id];
}

// Slots follow the order of ids, as bit slot % 8 of half slot / 8. For example, ID 0x23 in slot 9
// sets bit 1 of LowNibble[1][3] and of HighNibble[1][2].
bool MakeIdSlots(const int* ids, int count, tIdSlots& slots)
{
    if (count < 1 || count > 16)
        return false;
    slots = tIdSlots{};
    slots.Count = count;
    int lowest = 255;
    int highest = 0;
    unsigned lowNibbles = 0;
    for (int slot = 0; slot < count; ++slot)
    {
        const int id = ids[slot];
        const auto bit = static_cast<unsigned char>(1u << (slot % 8));
        slots.Id[slot] = static_cast<unsigned char>(id);
        slots.LowNibble[slot / 8][id & 15] |= bit;
        slots.HighNibble[slot / 8][id >> 4] |= bit;
        lowest = id < lowest ? id : lowest;
        highest = id > highest ? id : highest;
        lowNibbles |= 1u << (id & 15);
    }
    // FromBase is filled only when every low nibble differs and the IDs span less than 128 from a
    // lowest ID of at most 128. Subtracting Base then keeps each slot's (ID - Base) & 15 distinct.
    if (std::popcount(lowNibbles) == count && lowest <= 128 && highest - lowest < 128)
    {
        slots.Base = lowest;
        for (int slot = 0; slot < count; ++slot)
            slots.FromBase[slot / 8][(ids[slot] - lowest) & 15] |=
                static_cast<unsigned char>(1u << (slot % 8));
    }
    return true;
}

}  // namespace Zivir::Table
