// Baseline row kernel (x86-64, SSE2): one table read per pixel.
#include <cstring>

#include "TableKernels.h"

namespace Zivir::Table::Sse2
{

namespace
{

template <int Terms>
std::uint32_t IndexOf(const unsigned char* pixel, const tIndexTerms& terms)
{
    std::uint32_t p;
    std::memcpy(&p, pixel, sizeof p);
    std::uint32_t index = (p >> terms.Shift[0]) & terms.Mask[0];
    for (int k = 1; k < Terms; ++k)
        index |= (p >> terms.Shift[k]) & terms.Mask[k];
    return index;
}

template <int Terms, bool HasMask>
void Rows(const tRowBand& band)
{
    const tIndexTerms terms = band.Terms;
    for (std::int32_t y = 0; y < band.Rows; ++y)
    {
        const unsigned char* row = band.Pixels + y * band.Stride;
        unsigned char* out = band.Map + y * band.MapStride;
        const unsigned char* mask = HasMask ? band.Mask + y * band.MaskStride : nullptr;
        for (std::int32_t x = 0; x < band.Width; ++x)
        {
            const unsigned char id = band.Table[IndexOf<Terms>(row + 4 * std::ptrdiff_t{x}, terms)];
            if constexpr (HasMask)
                out[x] = mask[x] != 0 ? id : 0;
            else
                out[x] = id;
        }
    }
}

template <int Terms>
void Rows(const tRowBand& band)
{
    if (band.Mask != nullptr)
        Rows<Terms, true>(band);
    else
        Rows<Terms, false>(band);
}

}  // namespace

void ClassifyRows(const tRowBand& band)
{
    switch (band.Terms.Count)
    {
        case 1:
            Rows<1>(band);
            break;
        case 2:
            Rows<2>(band);
            break;
        case 3:
            Rows<3>(band);
            break;
        default:
            Rows<4>(band);
            break;
    }
}

}  // namespace Zivir::Table::Sse2
