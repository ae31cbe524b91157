// AVX-512 first pass of the distance maps: sixteen pixels a step. A pixel's
// square and ratio lie side by side in the tables, so one 64-bit gather
// element fetches both; the same float operations in the same order as the
// other passes. Compiled with -mavx512f; reached only on processors that
// have it.
#include <immintrin.h>

#include "DistanceKernels.h"

namespace Zivir::QC::Avx512
{

std::int32_t SlotPass(const tSlotTables& t, const unsigned char* row, const unsigned char* ids,
                      float* sums, float* worsts, std::int32_t width)
{
    const long long* pairs = reinterpret_cast<const long long*>(t.Pairs);
    const int used = t.UsedCount;
    const __m512i noClass = _mm512_set1_epi32(t.NoClass);
    const __m512 nan = _mm512_castsi512_ps(_mm512_set1_epi32(0x7FC00000));
    const __m512i byteMask = _mm512_set1_epi32(0xFF);
    // Lanes 0..15 of the two gathers (eight pairs each): the squares are the
    // even floats, the ratios the odd ones.
    const __m512i evens =
        _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odds =
        _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    std::int32_t x = 0;
    for (; x + 16 <= width; x += 16)
    {
        const __m512i id =
            _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ids + x)));
        const __m512i slotAndNaN = _mm512_i32gather_epi32(id, t.SlotAndNaNOfID, 4);
        const __m512i slot = _mm512_and_si512(slotAndNaN, _mm512_set1_epi32(0xFFFF));
        const __m512i base = _mm512_slli_epi32(slot, 10);  // pairs per slot: 2^10
        const __m512i pixels = _mm512_loadu_si512(row + 4 * x);
        __m512 sum = _mm512_setzero_ps();
        __m512 worst = _mm512_setzero_ps();
        for (int k = 0; k < used; ++k)
        {
            const __m512i value = _mm512_and_si512(
                _mm512_srli_epi32(pixels, static_cast<unsigned>(8 * t.Channel[k])), byteMask);
            const __m512i at =
                _mm512_add_epi32(base, _mm512_add_epi32(value, _mm512_set1_epi32(k * 256)));
            const __m512 low =
                _mm512_castsi512_ps(_mm512_i32gather_epi64(_mm512_castsi512_si256(at), pairs, 8));
            const __m512 high = _mm512_castsi512_ps(
                _mm512_i32gather_epi64(_mm512_extracti64x4_epi64(at, 1), pairs, 8));
            sum = _mm512_add_ps(sum, _mm512_permutex2var_ps(low, evens, high));
            const __m512 ratio = _mm512_permutex2var_ps(low, odds, high);
            worst = _mm512_mask_mov_ps(worst, _mm512_cmp_ps_mask(ratio, worst, _CMP_GT_OQ), ratio);
        }
        const __mmask16 none = _mm512_cmpeq_epi32_mask(slot, noClass);
        const __mmask16 unknown = _mm512_cmpneq_epi32_mask(slot, slotAndNaN);
        if (t.Roots)
            sum = _mm512_sqrt_ps(sum);
        _mm512_storeu_ps(sums + x, _mm512_mask_mov_ps(sum, none, nan));
        _mm512_storeu_ps(worsts + x, _mm512_mask_mov_ps(worst, unknown, nan));
    }
    return x;
}

}  // namespace Zivir::QC::Avx512
