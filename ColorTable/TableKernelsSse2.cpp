// Baseline row kernel (x86-64, SSE2): one table read per pixel. Plain C++,
// so it is also the kernel of other processors.
#include <cstring>

#include "TableKernels.h"

namespace Zivir::Table::Sse2
{

namespace
{

// The index terms by value, so that they stay in registers.
template <int Terms>
struct tTerms
{
    std::uint32_t Rotate[Terms];
    std::uint32_t Mask[Terms];
};

template <int Terms>
std::uint32_t IndexOf(std::uint32_t p, const tTerms<Terms>& terms)
{
    std::uint32_t index = 0;
#pragma GCC unroll 8
    for (int k = 0; k < Terms; ++k)
    {
        const std::uint32_t r = terms.Rotate[k];
        index |= ((p >> r) | (p << ((32 - r) & 31))) & terms.Mask[k];
    }
    return index;
}

// Eight pixels a step: four 8-byte loads, eight table reads, one 8-byte
// store. Everything the loop reads lives in locals: a store through a byte
// pointer could alias any of the band's fields.
template <int Terms, bool HasMask>
void Rows(const tRowBand& band)
{
    tTerms<Terms> terms;
    for (int k = 0; k < Terms; ++k)
    {
        terms.Rotate[k] = band.Terms.Rotate[k];
        terms.Mask[k] = band.Terms.Mask[k];
    }
    const unsigned char* const table = band.Table;
    const std::int32_t width = band.Width;
    const std::int32_t rows = band.Rows;
    for (std::int32_t y = 0; y < rows; ++y)
    {
        const unsigned char* row = band.Pixels + y * band.Stride;
        unsigned char* out = band.Map + y * band.MapStride;
        const unsigned char* mask = HasMask ? band.Mask + y * band.MaskStride : nullptr;
        std::int32_t x = 0;
        for (; x + 8 <= width; x += 8)
        {
            std::uint64_t ids = 0;
            for (int i = 0; i < 8; i += 2)
            {
                std::uint64_t pair;
                std::memcpy(&pair, row + 4 * std::ptrdiff_t{x + i}, sizeof pair);
                const std::uint64_t first =
                    table[IndexOf<Terms>(static_cast<std::uint32_t>(pair), terms)];
                const std::uint64_t second =
                    table[IndexOf<Terms>(static_cast<std::uint32_t>(pair >> 32), terms)];
                ids |= (first | (second << 8)) << (8 * i);
            }
            if constexpr (HasMask)
            {
                std::uint64_t selected;
                std::memcpy(&selected, mask + x, sizeof selected);
                // 0xFF in every byte whose mask byte is nonzero.
                const std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
                const std::uint64_t nonzero = (((selected & low7) + low7) | selected) & ~low7;
                ids &= (nonzero >> 7) * 0xFF;
            }
            std::memcpy(out + x, &ids, sizeof ids);
        }
        for (; x < width; ++x)
        {
            std::uint32_t p;
            std::memcpy(&p, row + 4 * std::ptrdiff_t{x}, sizeof p);
            const unsigned char id = table[IndexOf<Terms>(p, terms)];
            out[x] = HasMask && mask[x] == 0 ? 0 : id;
        }
    }
}

// Rows<N> for the band's term count N.
template <int N>
void RowsForTerms(const tRowBand& band)
{
    if constexpr (N > 1)
    {
        if (band.Terms.Count < N)
            return RowsForTerms<N - 1>(band);
    }
    if (band.Mask != nullptr)
        Rows<N, true>(band);
    else
        Rows<N, false>(band);
}

}  // namespace

void ClassifyRows(const tRowBand& band) { RowsForTerms<tIndexTerms::kMax>(band); }

}  // namespace Zivir::Table::Sse2
