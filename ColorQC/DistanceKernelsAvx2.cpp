// AVX2 first pass of the distance maps: eight pixels a step, the class slots
// and every table entry fetched with gathers. Compiled with -mavx2; reached
// only on processors that have it.
#include <immintrin.h>

#include "DistanceKernels.h"

namespace Zivir::QC::Avx2
{

// Each id's entry holds the slot in its low 16 bits and flags NaN margins in bit 16. A float's
// index is base + 2 × (value + 256k): the square sits there and the ratio at the next float.
// Example: slot 2, k 1, value 10 give 4096 + 532 = 4628. It returns the width rounded down to
// eight.
std::int32_t SlotPass(const tSlotTables& t, const unsigned char* row, const unsigned char* ids,
                      float* sums, float* worsts, std::int32_t width)
{
    const float* pairs = t.Pairs;
    const int used = t.UsedCount;
    const __m256i noClass = _mm256_set1_epi32(t.NoClass);
    const __m256 nan = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FC00000));
    const __m256i byteMask = _mm256_set1_epi32(0xFF);
    std::int32_t x = 0;
    for (; x + 8 <= width; x += 8)
    {
        // Loads the eight class ids of these pixels and widens them to 32 bits.
        const __m256i id =
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(ids + x)));
        const __m256i slotAndNaN = _mm256_i32gather_epi32(t.SlotAndNaNOfID, id, 4);
        const __m256i slot = _mm256_and_si256(slotAndNaN, _mm256_set1_epi32(0xFFFF));
        const __m256i base = _mm256_slli_epi32(slot, 11);  // kPairsPerSlot = 2^11
        const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 4 * x));
        __m256 sum = _mm256_setzero_ps();
        __m256 worst = _mm256_setzero_ps();
        for (int k = 0; k < used; ++k)
        {
            const __m256i value =
                _mm256_and_si256(_mm256_srli_epi32(pixels, 8 * t.Channel[k]), byteMask);
            const __m256i at = _mm256_add_epi32(
                base, _mm256_slli_epi32(_mm256_add_epi32(value, _mm256_set1_epi32(k * 256)), 1));
            sum = _mm256_add_ps(sum, _mm256_i32gather_ps(pairs, at, 4));
            const __m256 ratio = _mm256_i32gather_ps(pairs + 1, at, 4);
            // An ordered compare never picks a NaN ratio, so worst keeps its previous value there.
            worst = _mm256_blendv_ps(worst, ratio, _mm256_cmp_ps(ratio, worst, _CMP_GT_OQ));
        }
        const __m256 none = _mm256_castsi256_ps(_mm256_cmpeq_epi32(slot, noClass));
        // slotAndNaN exceeds its low 16 bits only where a higher bit such as the NaN flag is set.
        const __m256 unknown = _mm256_castsi256_ps(_mm256_cmpgt_epi32(slotAndNaN, slot));
        if (t.Roots)
            sum = _mm256_sqrt_ps(sum);
        _mm256_storeu_ps(sums + x, _mm256_blendv_ps(sum, nan, none));
        _mm256_storeu_ps(worsts + x, _mm256_blendv_ps(worst, nan, unknown));
    }
    return x;
}

}  // namespace Zivir::QC::Avx2
