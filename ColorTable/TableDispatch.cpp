// The row kernel of each code path, in baseline code.
#include <cstring>

#include "TableKernels.h"

namespace Zivir::Table
{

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
    for (int id = 0; id < 256; ++id)
        counts[id] += Of[0][id] + Of[1][id] + Of[2][id] + Of[3][id];
}

bool MakeIdSlots(const int* ids, int count, tIdSlots& slots)
{
    if (count < 1 || count > 16)
        return false;
    slots = tIdSlots{};
    slots.Count = count;
    for (int slot = 0; slot < count; ++slot)
    {
        const int id = ids[slot];
        const auto bit = static_cast<unsigned char>(1u << (slot % 8));
        slots.Id[slot] = static_cast<unsigned char>(id);
        slots.LowNibble[slot / 8][id & 15] |= bit;
        slots.HighNibble[slot / 8][id >> 4] |= bit;
    }
    return true;
}

}  // namespace Zivir::Table
