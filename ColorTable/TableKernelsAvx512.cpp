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

// The table entries of sixteen pixels from x on; lanes selects those
// inside the row (and the mask those selected), the others' entries are 0.
// Full steps use plain loads.
template <int Terms, bool HasMask, bool Full>
__m512i Entries(const unsigned char* table, const unsigned char* row, const unsigned char* maskRow,
                std::int32_t x, __mmask16 lanes, const __m512i* rotate, const __m512i* mask)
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
    return HasMask || !Full
               ? _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), wanted, indices, table, 1)
               : _mm512_i32gather_epi32(indices, table, 1);
}

// The IDs of sixteen pixels from x on into out. Full steps use plain
// stores: masked stores of narrowed lanes are slow on some processors.
template <int Terms, bool HasMask, bool Full>
void Step(const unsigned char* table, const unsigned char* row, const unsigned char* maskRow,
          unsigned char* out, std::int32_t x, __mmask16 lanes, const __m512i* rotate,
          const __m512i* mask)
{
    const __m512i entries =
        Entries<Terms, HasMask, Full>(table, row, maskRow, x, lanes, rotate, mask);
    if constexpr (Full)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm512_cvtepi32_epi8(entries));
    else
        _mm512_mask_cvtepi32_storeu_epi8(out + x, lanes, entries);
}

#include "TableCountAvx512.inc"

// The index terms in registers.
template <int Terms>
struct tTermVectors
{
    __m512i Rotate[Terms];
    __m512i Mask[Terms];
};

template <int Terms, bool HasMask>
class CRowKernel
{
public:
    explicit CRowKernel(const tRowBand& band)
        : m_Table(band.Table),
          m_Slots(band.Counts != nullptr ? band.Slots : nullptr),
          m_Writing(band.Map != nullptr),
          m_Counts(m_Slots != nullptr, m_Slots != nullptr && m_Slots->Count > 8)
    {
        for (int k = 0; k < Terms; ++k)
        {
            m_Terms.Rotate[k] = _mm512_set1_epi32(static_cast<int>(band.Terms.Rotate[k]));
            m_Terms.Mask[k] = _mm512_set1_epi32(static_cast<int>(band.Terms.Mask[k]));
        }
    }

    // Counts when the table's IDs have slots: 64 pixels' IDs at a time by
    // their slot bits (CSlotCounts), a row's last few pixels one by one.
    bool CountsItself() const { return m_Slots != nullptr; }

    void Run(const unsigned char* row, const unsigned char* maskRow, unsigned char* out,
             std::int32_t width)
    {
        std::int32_t x = 0;
        if (m_Slots != nullptr)
            x = m_Writing ? Counted<true>(row, maskRow, out, width)
                          : Counted<false>(row, maskRow, out, width);
        // Locals: the map's byte stores could alias the members.
        const tTermVectors<Terms> terms = m_Terms;
        const __m512i* const rotate = terms.Rotate;
        const __m512i* const mask = terms.Mask;
        const unsigned char* const table = m_Table;
        const std::int32_t first = x;
        const std::int32_t tail = (width - x) % 16;
        const std::int32_t full = width - tail;
        for (; x < full; x += 16)
            Step<Terms, HasMask, true>(table, row, maskRow, out, x, 0xFFFF, rotate, mask);
        if (tail != 0)
            Step<Terms, HasMask, false>(table, row, maskRow, out, full,
                                        static_cast<__mmask16>((1u << tail) - 1u), rotate, mask);
        if (m_Slots != nullptr)
        {
            for (x = first; x < width; ++x)
                m_Counts.AddOne(x, out[x]);
        }
    }

    void AddCounts(tSubCounts& counts) { m_Counts.AddTo(counts, m_Slots->Id); }

private:
    // The IDs of whole steps of 64 pixels counted, and written into out
    // when Writing; returns the pixels done.
    template <bool Writing>
    std::int32_t Counted(const unsigned char* row, const unsigned char* maskRow, unsigned char* out,
                         std::int32_t width)
    {
        const tTermVectors<Terms> terms = m_Terms;
        const __m512i* const rotate = terms.Rotate;
        const __m512i* const mask = terms.Mask;
        const unsigned char* const table = m_Table;
        const CIdSlotBits slotBits(*m_Slots);
        const __m512i byte0 = _mm512_set1_epi32(0xFF);
        // Two packs leave the four steps' bytes lane by lane: dword 4i + q
        // holds pixels 4i..4i+3 of step q.
        const __m512i order =
            _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
        const std::int32_t steps = width / 64 * 64;
        for (std::int32_t x = 0; x < steps; x += 64)
        {
            __m512i e[4];
#pragma GCC unroll 4
            for (int q = 0; q < 4; ++q)
                e[q] = _mm512_and_si512(Entries<Terms, HasMask, true>(
                                            table, row, maskRow, x + 16 * q, 0xFFFF, rotate, mask),
                                        byte0);
            __m512i ids = _mm512_packus_epi16(_mm512_packus_epi32(e[0], e[1]),
                                              _mm512_packus_epi32(e[2], e[3]));
            // Counts need no order.
            if constexpr (Writing)
            {
                ids = _mm512_permutexvar_epi32(order, ids);
                _mm512_storeu_si512(out + x, ids);
            }
            slotBits.Push(ids, m_Counts);
        }
        m_Counts.AddPixels(static_cast<std::uint64_t>(steps));
        return steps;
    }

    const unsigned char* m_Table;
    tTermVectors<Terms> m_Terms;
    // Counting: the table's IDs' slots (null: no counting here) and the
    // pixels by slot.
    const tIdSlots* m_Slots;
    bool m_Writing;
    CSlotCounts m_Counts;
};

#include "TableRowDriver.inc"

}  // namespace

void ClassifyRows(const tRowBand& band) { DriveForTerms<CRowKernel, tIndexTerms::kMax>(band); }

}  // namespace Zivir::Table::Avx512
