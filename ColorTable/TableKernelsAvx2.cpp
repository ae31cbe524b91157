// AVX2 row kernel: eight pixels per step, their table entries fetched with
// one gather. Compiled with -mavx2; reached only on processors that have it.
#include <immintrin.h>

#include "TableKernels.h"

namespace Zivir::Table::Avx2
{

namespace
{

template <int Terms>
__m256i Indices(__m256i pixels, const __m128i* shift, const __m256i* mask)
{
    __m256i index = _mm256_and_si256(_mm256_srl_epi32(pixels, shift[0]), mask[0]);
    for (int k = 1; k < Terms; ++k)
        index =
            _mm256_or_si256(index, _mm256_and_si256(_mm256_srl_epi32(pixels, shift[k]), mask[k]));
    return index;
}

template <int Terms>
unsigned char ScalarLookup(const tRowBand& band, const unsigned char* pixel)
{
    const std::uint32_t p =
        static_cast<std::uint32_t>(pixel[0]) | (static_cast<std::uint32_t>(pixel[1]) << 8) |
        (static_cast<std::uint32_t>(pixel[2]) << 16) | (static_cast<std::uint32_t>(pixel[3]) << 24);
    std::uint32_t index = 0;
    for (int k = 0; k < Terms; ++k)
        index |= (p >> band.Terms.Shift[k]) & band.Terms.Mask[k];
    return band.Table[index];
}

template <int Terms, bool HasMask>
void Rows(const tRowBand& band)
{
    __m128i shift[4];
    __m256i mask[4];
    for (int k = 0; k < Terms; ++k)
    {
        shift[k] = _mm_cvtsi32_si128(static_cast<int>(band.Terms.Shift[k]));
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
                _mm256_i32gather_epi32(table, Indices<Terms>(pixels, shift, mask), 1);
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

}  // namespace Zivir::Table::Avx2
