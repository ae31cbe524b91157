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
__m512i Indices(__m512i pixels, const __m512i* rotate, const __m512i* mask)
{
    __m512i index = _mm512_and_si512(_mm512_rorv_epi32(pixels, rotate[0]), mask[0]);
#pragma GCC unroll 8
    for (int k = 1; k < Terms; ++k)
    {
        const __m512i part = _mm512_and_si512(_mm512_rorv_epi32(pixels, rotate[k]), mask[k]);
        index = _mm512_or_si512(index, part);
    }
    return index;
}

// Sixteen pixels from x on; lanes selects those inside the row. Full steps
// use plain loads and stores: masked stores of narrowed lanes are slow on
// some processors.
template <int Terms, bool HasMask, bool Full>
void Step(const unsigned char* table, const unsigned char* row, const unsigned char* maskRow,
          unsigned char* out, std::int32_t x, __mmask16 lanes, const __m512i* rotate,
          const __m512i* mask)
{
    const __m512i pixels = Full ? _mm512_loadu_si512(row + 4 * std::ptrdiff_t{x})
                                : _mm512_maskz_loadu_epi32(lanes, row + 4 * std::ptrdiff_t{x});
    __mmask16 wanted = lanes;
    if constexpr (HasMask)
    {
        const __m128i selected =
            Full ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(maskRow + x))
                 : _mm_maskz_loadu_epi8(lanes, maskRow + x);
        wanted = _mm_mask_test_epi8_mask(lanes, selected, selected);
    }
    const __m512i indices = Indices<Terms>(pixels, rotate, mask);
    const __m512i entries =
        HasMask || !Full
            ? _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), wanted, indices, table, 1)
            : _mm512_i32gather_epi32(indices, table, 1);
    if constexpr (Full)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm512_cvtepi32_epi8(entries));
    else
        _mm512_mask_cvtepi32_storeu_epi8(out + x, lanes, entries);
}

template <int Terms, bool HasMask>
class CRowKernel
{
public:
    explicit CRowKernel(const tRowBand& band) : m_Table(band.Table)
    {
        for (int k = 0; k < Terms; ++k)
        {
            m_Rotate[k] = _mm512_set1_epi32(static_cast<int>(band.Terms.Rotate[k]));
            m_Mask[k] = _mm512_set1_epi32(static_cast<int>(band.Terms.Mask[k]));
        }
    }

    void Run(const unsigned char* row, const unsigned char* maskRow, unsigned char* out,
             std::int32_t width) const
    {
        // Locals: the map's byte stores could alias the members.
        __m512i rotate[Terms];
        __m512i mask[Terms];
        for (int k = 0; k < Terms; ++k)
        {
            rotate[k] = m_Rotate[k];
            mask[k] = m_Mask[k];
        }
        const unsigned char* const table = m_Table;
        const std::int32_t tail = width % 16;
        const std::int32_t full = width - tail;
        for (std::int32_t x = 0; x < full; x += 16)
            Step<Terms, HasMask, true>(table, row, maskRow, out, x, 0xFFFF, rotate, mask);
        if (tail != 0)
            Step<Terms, HasMask, false>(table, row, maskRow, out, full,
                                        static_cast<__mmask16>((1u << tail) - 1u), rotate, mask);
    }

private:
    const unsigned char* m_Table;
    __m512i m_Rotate[Terms];
    __m512i m_Mask[Terms];
};

#include "TableCountAvx512.inc"
#include "TableRowDriver.inc"

}  // namespace

void ClassifyRows(const tRowBand& band) { DriveForTerms<CRowKernel, tIndexTerms::kMax>(band); }

}  // namespace Zivir::Table::Avx512
