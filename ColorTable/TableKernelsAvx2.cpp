// AVX2 row kernel: eight pixels per step, their table entries fetched with
// one gather; counts by slot bits when the table holds at most 16 IDs.
// Compiled with -mavx2; reached only on processors that have it.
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

// The slot counting primitives of TableSlotCounts.inc: 32 pixels a
// register, carry-save adders of five operations.
using tSlotBits = __m256i;

tSlotBits NoSlotBits() { return _mm256_setzero_si256(); }

// high:low = a + b + c, bit by bit.
void Csa(tSlotBits& high, tSlotBits& low, tSlotBits a, tSlotBits b, tSlotBits c)
{
    const __m256i either = _mm256_xor_si256(a, b);
    high = _mm256_or_si256(_mm256_and_si256(a, b), _mm256_and_si256(either, c));
    low = _mm256_xor_si256(either, c);
}

// Adds weight x the bytes of v that have bit b to of[b], for each b.
void CountBitsOf(tSlotBits v, std::uint64_t weight, std::uint64_t* of)
{
    for (int b = 0; b < 8; ++b)
    {
        // Bit b to the top of each byte, where movemask reads it.
        const auto set = static_cast<unsigned>(
            _mm256_movemask_epi8(_mm256_sll_epi16(v, _mm_cvtsi32_si128(7 - b))));
        of[b] += weight * static_cast<std::uint64_t>(__builtin_popcount(set));
    }
}

tSlotBits NibbleLut(const unsigned char* lut)
{
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lut)));
}

tSlotBits LookupNibbles(tSlotBits lut, tSlotBits v) { return _mm256_shuffle_epi8(lut, v); }

tSlotBits LowNibbles(tSlotBits v) { return _mm256_and_si256(v, _mm256_set1_epi8(0x0F)); }

tSlotBits HighNibbles(tSlotBits v)
{
    return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}

tSlotBits BothBits(tSlotBits a, tSlotBits b) { return _mm256_and_si256(a, b); }

tSlotBits EveryByte(unsigned char b) { return _mm256_set1_epi8(static_cast<char>(b)); }

tSlotBits LessBytes(tSlotBits v, tSlotBits b) { return _mm256_sub_epi8(v, b); }

#include "TableSlotCounts.inc"

// The index terms in registers: shift counts and masks.
template <int Terms>
struct tTermVectors
{
    __m128i Right[Terms];
    __m128i Left[Terms];
    __m256i Mask[Terms];
};

template <int Terms, bool HasMask>
class CRowKernel
{
public:
    explicit CRowKernel(const tRowBand& band)
        : m_Table(reinterpret_cast<const int*>(band.Table)),
          m_Terms(band.Terms),
          m_Slots(band.Counts != nullptr ? band.Slots : nullptr),
          m_Writing(band.Map != nullptr),
          m_Counts(m_Slots != nullptr, m_Slots != nullptr && m_Slots->Count > 8)
    {
        for (int k = 0; k < Terms; ++k)
        {
            const std::uint32_t r = band.Terms.Rotate[k];
            m_Vectors.Right[k] = _mm_cvtsi32_si128(static_cast<int>(r));
            m_Vectors.Left[k] = _mm_cvtsi32_si128(static_cast<int>((32 - r) & 31));
            m_Vectors.Mask[k] = _mm256_set1_epi32(static_cast<int>(band.Terms.Mask[k]));
        }
    }

    // Counts when the table's IDs have slots: 32 pixels' IDs at a time by
    // their slot bits (CSlotCounts), a row's last few pixels one by one.
    bool CountsItself() const { return m_Slots != nullptr; }

    void Run(const unsigned char* row, const unsigned char* maskRow, unsigned char* out,
             std::int32_t width)
    {
        std::int32_t x = 0;
        if (m_Slots != nullptr)
            x = m_Writing ? Counted<true>(row, maskRow, out, width)
                          : Counted<false>(row, maskRow, out, width);
        const std::int32_t first = x;
        // Byte 0 of each 32-bit entry, packed into the low 4 bytes of each
        // lane, then the two lanes' words side by side.
        const __m256i lowBytes =
            _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8,
                             12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
        const __m256i lanes = _mm256_setr_epi32(0, 4, 1, 1, 1, 1, 1, 1);
        // Locals: the map's byte stores could alias the members.
        const int* const table = m_Table;
        const tTermVectors<Terms> terms = m_Vectors;
        const __m128i* const right = terms.Right;
        const __m128i* const left = terms.Left;
        const __m256i* const mask = terms.Mask;
        for (; x + 8 <= width; x += 8)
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
        for (; x < width; ++x)
        {
            const unsigned char id = ScalarLookup(row + 4 * std::ptrdiff_t{x});
            if constexpr (HasMask)
                out[x] = maskRow[x] != 0 ? id : 0;
            else
                out[x] = id;
        }
        if (m_Slots != nullptr)
        {
            for (x = first; x < width; ++x)
                m_Counts.AddOne(x, out[x]);
        }
    }

    void AddCounts(tSubCounts& counts) { m_Counts.AddTo(counts, m_Slots->Id); }

private:
    // The IDs of whole steps of 32 pixels counted, and written into out
    // when Writing; returns the pixels done.
    template <bool Writing>
    std::int32_t Counted(const unsigned char* row, const unsigned char* maskRow, unsigned char* out,
                         std::int32_t width)
    {
        const int* const table = m_Table;
        const tTermVectors<Terms> terms = m_Vectors;
        const __m128i* const right = terms.Right;
        const __m128i* const left = terms.Left;
        const __m256i* const mask = terms.Mask;
        const CIdSlotBits slotBits(*m_Slots);
        const __m256i byte0 = _mm256_set1_epi32(0xFF);
        // Two packs leave the four steps' bytes lane by lane: dword 2q + h
        // of the result comes from dword 4h + q.
        const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        const std::int32_t steps = width / 32 * 32;
        for (std::int32_t x = 0; x < steps; x += 32)
        {
            __m256i e[4];
#pragma GCC unroll 4
            for (int q = 0; q < 4; ++q)
            {
                const __m256i pixels = _mm256_loadu_si256(
                    reinterpret_cast<const __m256i*>(row + 4 * std::ptrdiff_t{x + 8 * q}));
                e[q] = _mm256_and_si256(
                    _mm256_i32gather_epi32(table, Indices<Terms>(pixels, right, left, mask), 1),
                    byte0);
            }
            __m256i ids =
                _mm256_permutevar8x32_epi32(_mm256_packus_epi16(_mm256_packus_epi32(e[0], e[1]),
                                                                _mm256_packus_epi32(e[2], e[3])),
                                            order);
            if constexpr (HasMask)
            {
                const __m256i selected =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(maskRow + x));
                ids = _mm256_andnot_si256(_mm256_cmpeq_epi8(selected, _mm256_setzero_si256()), ids);
            }
            if constexpr (Writing)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), ids);
            slotBits.Push(ids, m_Counts);
        }
        m_Counts.AddPixels(static_cast<std::uint64_t>(steps));
        return steps;
    }

    unsigned char ScalarLookup(const unsigned char* pixel) const
    {
        const std::uint32_t p = static_cast<std::uint32_t>(pixel[0]) |
                                (static_cast<std::uint32_t>(pixel[1]) << 8) |
                                (static_cast<std::uint32_t>(pixel[2]) << 16) |
                                (static_cast<std::uint32_t>(pixel[3]) << 24);
        std::uint32_t index = 0;
        for (int k = 0; k < Terms; ++k)
        {
            const std::uint32_t r = m_Terms.Rotate[k];
            index |= ((p >> r) | (p << ((32 - r) & 31))) & m_Terms.Mask[k];
        }
        return reinterpret_cast<const unsigned char*>(m_Table)[index];
    }

    const int* m_Table;
    tIndexTerms m_Terms;
    tTermVectors<Terms> m_Vectors;
    // Counting: the table's IDs' slots (null: no counting here) and the
    // pixels by slot.
    const tIdSlots* m_Slots;
    bool m_Writing;
    CSlotCounts m_Counts;
};

// Sixty-four IDs a step, run by run: the IDs that differ from the next one
// end runs; their positions are listed from the bit mask (eight written
// whatever the step holds, so that no branch depends on a step's run count
// as a rule, then any more), and one loop with one exit adds the runs of a
// list of sixteen steps, four a turn, each to its own sub-counts.
constexpr std::int32_t kCountBlock = 64;

void CountIds(const unsigned char* ids, std::int32_t n, tSubCounts& counts)
{
    constexpr std::int32_t kSpan = 64 * 16;
    // Room for the eight positions written after the last run.
    std::uint16_t ends[kSpan + 8];
    const auto load = [ids](std::int32_t at)
    { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ids + at)); };
    for (std::int32_t at = 0; at < n; at += kSpan)
    {
        const std::int32_t end = n - at < kSpan ? n : at + kSpan;
        int runs = 0;
        for (std::int32_t x = at; x < end; x += 64)
        {
            const __m256i low = load(x);
            const __m256i high = load(x + 32);
            // The IDs after: a span's last step reads none beyond it, and
            // its last ID ends a run.
            const bool last = x + 64 == end;
            const __m256i highNext =
                last ? _mm256_alignr_epi8(_mm256_permute2x128_si256(high, high, 0x81), high, 1)
                     : load(x + 33);
            const auto same = [](__m256i v, __m256i next) {
                return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, next)));
            };
            std::uint64_t mask =
                ~(same(low, load(x + 1)) | std::uint64_t{same(high, highNext)} << 32);
            mask |= std::uint64_t{last} << 63;
            const int count = __builtin_popcountll(mask);
            std::uint16_t* const to = ends + runs;
            // Past the last bit, bit 63 stands in: those positions are
            // overwritten by the next step's.
            const auto lowest = [](std::uint64_t bits)
            { return __builtin_ctzll(bits | std::uint64_t{1} << 63); };
#pragma GCC unroll 8
            for (int k = 0; k < 8; ++k)
            {
                to[k] = static_cast<std::uint16_t>(x - at + lowest(mask));
                mask &= mask - 1;
            }
            for (int k = 8; mask != 0; ++k, mask &= mask - 1)
                to[k] = static_cast<std::uint16_t>(x - at + lowest(mask));
            runs += count;
        }
        const unsigned char* const span = ids + at;
        std::int32_t start = 0;  // of the run
        int r = 0;
        for (; r + 4 <= runs; r += 4)
        {
#pragma GCC unroll 4
            for (int k = 0; k < 4; ++k)
            {
                const std::int32_t last = ends[r + k];
                counts.Of[k][span[last]] += static_cast<std::uint32_t>(last + 1 - start);
                start = last + 1;
            }
        }
        for (; r < runs; ++r)
        {
            const std::int32_t last = ends[r];
            counts.Of[r & 3][span[last]] += static_cast<std::uint32_t>(last + 1 - start);
            start = last + 1;
        }
    }
}

// Eight pixels a step while 32 bytes can be read, then one by one.
void WidenPixels(const unsigned char* in, std::int32_t count, unsigned char* out)
{
    const __m256i dwords = _mm256_setr_epi32(0, 1, 2, 2, 3, 4, 5, 5);
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0,
                                            1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    std::int32_t i = 0;
    for (; i + 11 <= count; i += 8)
    {
        const __m256i raw =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 3 * std::ptrdiff_t{i}));
        const __m256i pixels = _mm256_or_si256(
            _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(raw, dwords), spread), opaque);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * std::ptrdiff_t{i}), pixels);
    }
    for (; i < count; ++i)
    {
        out[4 * i] = in[3 * i];
        out[4 * i + 1] = in[3 * i + 1];
        out[4 * i + 2] = in[3 * i + 2];
        out[4 * i + 3] = 255;
    }
}

#include "TableRowDriver.inc"

}  // namespace

void ClassifyRows(const tRowBand& band) { DriveForTerms<CRowKernel, tIndexTerms::kMax>(band); }

}  // namespace Zivir::Table::Avx2
