// AVX2 row kernel: eight pixels per step, their table entries fetched with
// one gather. Compiled with -mavx2; reached only on processors that have it.
#include <immintrin.h>

#include "TableKernels.h"

namespace Zivir::Table::Avx2
{

namespace
{

// AVX2 has no rotate: two shifts and an OR.
template <int Terms>
__m256i Indices(__m256i pixels, const __m128i* right, const __m128i* left, const __m256i* mask)
{
    __m256i index = _mm256_setzero_si256();
#pragma GCC unroll 8
    for (int k = 0; k < Terms; ++k)
    {
        const __m256i rotated =
            _mm256_or_si256(_mm256_srl_epi32(pixels, right[k]), _mm256_sll_epi32(pixels, left[k]));
        index = _mm256_or_si256(index, _mm256_and_si256(rotated, mask[k]));
    }
    return index;
}

template <int Terms>
unsigned char ScalarLookup(const tRowBand& band, const unsigned char* pixel)
{
    const std::uint32_t p =
        static_cast<std::uint32_t>(pixel[0]) | (static_cast<std::uint32_t>(pixel[1]) << 8) |
        (static_cast<std::uint32_t>(pixel[2]) << 16) | (static_cast<std::uint32_t>(pixel[3]) << 24);
    std::uint32_t index = 0;
#pragma GCC unroll 8
    for (int k = 0; k < Terms; ++k)
    {
        const std::uint32_t r = band.Terms.Rotate[k];
        index |= ((p >> r) | (p << ((32 - r) & 31))) & band.Terms.Mask[k];
    }
    return band.Table[index];
}

template <int Terms, bool HasMask>
void Rows(const tRowBand& band)
{
    __m128i right[Terms];
    __m128i left[Terms];
    __m256i mask[Terms];
    for (int k = 0; k < Terms; ++k)
    {
        const std::uint32_t r = band.Terms.Rotate[k];
        right[k] = _mm_cvtsi32_si128(static_cast<int>(r));
        left[k] = _mm_cvtsi32_si128(static_cast<int>((32 - r) & 31));
        mask[k] = _mm256_set1_epi32(static_cast<int>(band.Terms.Mask[k]));
    }
    // Byte 0 of each 32-bit entry, packed into the low 4 bytes of each lane,
    // then the two lanes' words side by side.
    const __m256i lowBytes =
        _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12,
                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i lanes = _mm256_setr_epi32(0, 4, 1, 1, 1, 1, 1, 1);
    const int* table = reinterpret_cast<const int*>(band.Table);

    for (std::int32_t y = 0; y < band.Rows; ++y)
    {
        const unsigned char* row = band.Pixels + y * band.Stride;
        unsigned char* out = band.Map + y * band.MapStride;
        const unsigned char* maskRow = HasMask ? band.Mask + y * band.MaskStride : nullptr;
        std::int32_t x = 0;
        for (; x + 8 <= band.Width; x += 8)
        {
            const __m256i pixels =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 4 * std::ptrdiff_t{x}));
            const __m256i entries =
                _mm256_i32gather_epi32(table, Indices<Terms>(pixels, right, left, mask), 1);
            const __m256i packed =
                _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(entries, lowBytes), lanes);
            __m128i ids = _mm256_castsi256_si128(packed);
            if constexpr (HasMask)
            {
                const __m128i selected =
                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(maskRow + x));
                ids = _mm_andnot_si128(_mm_cmpeq_epi8(selected, _mm_setzero_si128()), ids);
            }
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), ids);
        }
        for (; x < band.Width; ++x)
        {
            const unsigned char id = ScalarLookup<Terms>(band, row + 4 * std::ptrdiff_t{x});
            if constexpr (HasMask)
                out[x] = maskRow[x] != 0 ? id : 0;
            else
                out[x] = id;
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

}  // namespace Zivir::Table::Avx2
