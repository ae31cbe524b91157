// AVX-512 row kernel: sixteen pixels per step, their table entries fetched
// with one gather; the row's tail and the mask become lane masks, so no
// pixel goes through a scalar loop. Compiled with -mavx512f -mavx512bw
// -mavx512vl; reached only on processors that have them.
#include <immintrin.h>

#include "TableKernels.h"

namespace Zivir::Table::Avx512
{

namespace
{

template <int Terms>
__m512i Indices(__m512i pixels, const __m512i* shift, const __m512i* mask)
{
    __m512i index = _mm512_and_si512(_mm512_srlv_epi32(pixels, shift[0]), mask[0]);
    for (int k = 1; k < Terms; ++k)
        index =
            _mm512_or_si512(index, _mm512_and_si512(_mm512_srlv_epi32(pixels, shift[k]), mask[k]));
    return index;
}

template <int Terms, bool HasMask>
void Rows(const tRowBand& band)
{
    // Per-lane shifts (srlv): the same cost as one count for all lanes.
    __m512i shift[4];
    __m512i mask[4];
    for (int k = 0; k < Terms; ++k)
    {
        shift[k] = _mm512_set1_epi32(static_cast<int>(band.Terms.Shift[k]));
        mask[k] = _mm512_set1_epi32(static_cast<int>(band.Terms.Mask[k]));
    }
    const void* table = band.Table;
    const std::int32_t tail = band.Width % 16;
    const __mmask16 tailLanes = static_cast<__mmask16>((1u << tail) - 1u);

    for (std::int32_t y = 0; y < band.Rows; ++y)
    {
        const unsigned char* row = band.Pixels + y * band.Stride;
        unsigned char* out = band.Map + y * band.MapStride;
        const unsigned char* maskRow = HasMask ? band.Mask + y * band.MaskStride : nullptr;
        for (std::int32_t x = 0; x < band.Width; x += 16)
        {
            const __mmask16 lanes =
                x + 16 <= band.Width ? static_cast<__mmask16>(0xFFFF) : tailLanes;
            const __m512i pixels = _mm512_maskz_loadu_epi32(lanes, row + 4 * std::ptrdiff_t{x});
            __mmask16 wanted = lanes;
            if constexpr (HasMask)
            {
                const __m128i selected = _mm_maskz_loadu_epi8(lanes, maskRow + x);
                wanted = _mm_mask_test_epi8_mask(lanes, selected, selected);
            }
            const __m512i entries = _mm512_mask_i32gather_epi32(
                _mm512_setzero_si512(), wanted, Indices<Terms>(pixels, shift, mask), table, 1);
            _mm512_mask_cvtepi32_storeu_epi8(out + x, lanes, entries);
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

}  // namespace Zivir::Table::Avx512
