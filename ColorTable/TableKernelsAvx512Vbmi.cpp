// AVX-512 VBMI row kernel for tables with at most 16 winning colours: 64
// pixels a step. Each channel's bytes are gathered into one register and
// looked up in the channel's accepting-colour sets with byte permutes; where
// the sets meet in one colour or none, that decides the pixel without
// touching the table. The few pixels that several colours accept (box
// overlaps) are read from the table afterwards. Counts are taken from the
// slot bits while they are in registers (CSlotTally). Other tables go
// through the AVX-512 kernel (TableRowsAvx512.inc), compiled here again so
// that their counts use this level's byte compress. Compiled with -mavx512f
// -mavx512bw -mavx512vl -mavx512vbmi -mavx512vbmi2; reached only on
// processors that have them.
#include <immintrin.h>

#include "TableKernels.h"

namespace Zivir::Table::Avx512Vbmi
{

namespace
{

// A 256-byte table in four registers.
struct tLut
{
    __m512i Part[4];
};

tLut LoadLut(const unsigned char* bytes)
{
    tLut lut;
    for (int i = 0; i < 4; ++i)
        lut.Part[i] = _mm512_loadu_si512(bytes + 64 * i);
    return lut;
}

// lut[v] for each byte v: two 128-byte permutes (bits 0..6) and bit 7
// choosing between them.
__m512i Lookup(const tLut& lut, __m512i v)
{
    const __m512i low = _mm512_permutex2var_epi8(lut.Part[0], v, lut.Part[1]);
    const __m512i high = _mm512_permutex2var_epi8(lut.Part[2], v, lut.Part[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), low, high);
}

// Pixels in doubt, gathered from a row's steps and resolved from the table
// in runs of sixteen: fewer branches than one table read per pixel as it
// turns up.
class CDoubts
{
public:
    explicit CDoubts(const tIndexTerms& terms, const unsigned char* table) : m_Table(table)
    {
        for (int k = 0; k < tIndexTerms::kMax; ++k)
        {
            m_Rotate[k] =
                _mm512_set1_epi32(static_cast<int>(k < terms.Count ? terms.Rotate[k] : 0));
            m_Mask[k] = _mm512_set1_epi32(static_cast<int>(k < terms.Count ? terms.Mask[k] : 0));
        }
        m_Terms = terms.Count;
    }

    // Adds the lanes of sixteen pixels from x on.
    void Add(__m512i pixels, __mmask16 lanes, std::int32_t x)
    {
        const __m512i at = _mm512_add_epi32(_mm512_set1_epi32(x), kLane());
        _mm512_storeu_si512(m_Pixels + m_Count, _mm512_maskz_compress_epi32(lanes, pixels));
        _mm512_storeu_si512(m_At + m_Count, _mm512_maskz_compress_epi32(lanes, at));
        m_Count += __builtin_popcount(lanes);
    }

    bool Full() const { return m_Count > kCapacity - 64; }

    // Resolves every pixel added from the table, and empties: writes the
    // IDs into out when Writing, and hands them to count (sixteen bytes,
    // 0 beyond the last pixel) when Counting.
    template <bool Writing, bool Counting, class Count>
    void Resolve(unsigned char* out, Count&& count)
    {
        for (int i = 0; i < m_Count; i += 16)
        {
            const int n = m_Count - i < 16 ? m_Count - i : 16;
            const auto lanes = static_cast<__mmask16>((1u << n) - 1u);
            const __m512i pixels = _mm512_loadu_si512(m_Pixels + i);
            __m512i index = _mm512_setzero_si512();
            for (int k = 0; k < m_Terms; ++k)
            {
                const __m512i part =
                    _mm512_and_si512(_mm512_rorv_epi32(pixels, m_Rotate[k]), m_Mask[k]);
                index = _mm512_or_si512(index, part);
            }
            const __m512i entries =
                _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), lanes, index, m_Table, 1);
            const __m128i ids = _mm512_cvtepi32_epi8(entries);
            if constexpr (Writing)
            {
                alignas(16) unsigned char bytes[16];
                _mm_store_si128(reinterpret_cast<__m128i*>(bytes), ids);
                for (int j = 0; j < n; ++j)
                    out[m_At[i + j]] = bytes[j];
            }
            if constexpr (Counting)
                count(ids);
        }
        m_Count = 0;
    }

private:
    static constexpr int kCapacity = 1024;
    static __m512i kLane()
    {
        return _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    }

    const unsigned char* m_Table;
    __m512i m_Rotate[tIndexTerms::kMax];
    __m512i m_Mask[tIndexTerms::kMax];
    int m_Terms = 0;
    int m_Count = 0;
    // Room for one step beyond the capacity check: compressed stores write
    // sixteen lanes.
    std::uint32_t m_Pixels[kCapacity + 16];
    std::int32_t m_At[kCapacity + 16];
};

#include "TableCountAvx512.inc"
#include "TableRowsAvx512.inc"

std::uint32_t TableIndex(const tIndexTerms& terms, const unsigned char* pixel)
{
    const std::uint32_t p =
        static_cast<std::uint32_t>(pixel[0]) | (static_cast<std::uint32_t>(pixel[1]) << 8) |
        (static_cast<std::uint32_t>(pixel[2]) << 16) | (static_cast<std::uint32_t>(pixel[3]) << 24);
    std::uint32_t index = 0;
    for (int k = 0; k < terms.Count; ++k)
    {
        const std::uint32_t r = terms.Rotate[k];
        index |= ((p >> r) | (p << ((32 - r) & 31))) & terms.Mask[k];
    }
    return index;
}

template <bool Wide, bool HasMask>
class CSetsKernel
{
public:
    explicit CSetsKernel(const tRowBand& band)
        : m_Table(band.Table),
          m_Terms(band.Terms),
          m_Channels(band.Sets->Count),
          m_Counting(band.Counts != nullptr),
          m_Writing(band.Map != nullptr),
          m_Doubts(band.Terms, band.Table),
          m_Slots(m_Counting, Wide)
    {
        const tChannelSets& sets = *band.Sets;
        for (int k = 0; k < m_Channels; ++k)
        {
            m_Low[k] = LoadLut(sets.Low[k]);
            if constexpr (Wide)
                m_High[k] = LoadLut(sets.High[k]);
            // Byte k of each of 32 pixels in two registers, twice over.
            int byte = sets.Byte[k];
            if (band.Bgr && (byte == 0 || byte == 2))
                byte = 2 - byte;
            alignas(64) unsigned char bytes[64];
            for (int i = 0; i < 64; ++i)
                bytes[i] = static_cast<unsigned char>(4 * (i % 32) + byte);
            m_Pick[k] = _mm512_load_si512(bytes);
        }
        m_LowID = LoadLut(sets.LowID);
        m_HighID = LoadLut(sets.HighID);
        if (!m_Counting)
            return;
        // Every ID but 0 is a slot's: colours that never win have none.
        alignas(64) unsigned char bits[2][256] = {};
        for (int b = 0; b < 8; ++b)
        {
            m_SlotID[b] = sets.LowID[1 << b];
            m_SlotID[8 + b] = sets.HighID[1 << b];
            bits[0][m_SlotID[b]] = static_cast<unsigned char>(1 << b);
            bits[1][m_SlotID[8 + b]] = static_cast<unsigned char>(1 << b);
        }
        bits[0][0] = 0;
        bits[1][0] = 0;
        m_LowBits = LoadLut(bits[0]);
        m_HighBits = LoadLut(bits[1]);
    }

    // Counts: every pixel of the steps by its slot bits (doubts by those of
    // the ID the table gives them), ID 0 as what is left; a row's last few
    // pixels one by one.
    bool CountsItself() const { return m_Counting; }

    void Run(const unsigned char* row, const unsigned char* maskRow, unsigned char* out,
             std::int32_t width)
    {
        if (!m_Counting)
            Steps<false, true>(row, maskRow, out, width);
        else if (m_Writing)
            Steps<true, true>(row, maskRow, out, width);
        else
            Steps<true, false>(row, maskRow, out, width);
    }

    // Adds the pixels counted so far.
    void AddCounts(tSubCounts& counts)
    {
        if (m_Staged != 0)
        {
            for (int q = m_Staged; q < 4; ++q)
                m_Stage[q] = _mm_setzero_si128();
            PushIds();
        }
        m_Slots.AddTo(counts, m_SlotID);
    }

private:
    // Pushes the slot bits of the 64 IDs staged.
    void PushIds()
    {
        const __m512i ids = _mm512_load_si512(m_Stage);
        m_Slots.Push(Lookup(m_LowBits, ids), Wide ? Lookup(m_HighBits, ids) : ids);
        m_Staged = 0;
    }

    // Writing false: the sure pixels' IDs are not written (counting needs
    // none of them).
    template <bool Counting, bool Writing>
    void Steps(const unsigned char* row, const unsigned char* maskRow, unsigned char* out,
               std::int32_t width)
    {
        // Locals: the map's byte stores could alias the members.
        const unsigned char* const table = m_Table;
        const int channels = m_Channels;
        tLut low[4];
        tLut high[4];
        __m512i pick[4];
        for (int k = 0; k < channels; ++k)
        {
            low[k] = m_Low[k];
            if constexpr (Wide)
                high[k] = m_High[k];
            pick[k] = m_Pick[k];
        }
        const tLut lowID = m_LowID;
        const tLut highID = m_HighID;
        const tIndexTerms terms = m_Terms;
        const __m512i one = _mm512_set1_epi8(1);
        const std::int32_t steps = width / 64 * 64;
        CDoubts& doubts = m_Doubts;
        // The doubts' IDs, sixteen at a time, staged until there are 64.
        const auto countIds = [this](__m128i ids)
        {
            m_Stage[m_Staged++] = ids;
            if (m_Staged == 4)
                PushIds();
        };
        for (std::int32_t x = 0; x < steps; x += 64)
        {
            const unsigned char* pixels = row + 4 * std::ptrdiff_t{x};
            const __m512i p0 = _mm512_loadu_si512(pixels);
            const __m512i p1 = _mm512_loadu_si512(pixels + 64);
            const __m512i p2 = _mm512_loadu_si512(pixels + 128);
            const __m512i p3 = _mm512_loadu_si512(pixels + 192);
            __m512i lo = _mm512_set1_epi8(-1);
            __m512i hi = _mm512_set1_epi8(-1);
            for (int k = 0; k < channels; ++k)
            {
                const __m512i first = _mm512_permutex2var_epi8(p0, pick[k], p1);
                const __m512i second = _mm512_permutex2var_epi8(p2, pick[k], p3);
                const __m512i v = _mm512_inserti64x4(first, _mm512_castsi512_si256(second), 1);
                lo = _mm512_and_si512(lo, Lookup(low[k], v));
                if constexpr (Wide)
                    hi = _mm512_and_si512(hi, Lookup(high[k], v));
            }
            // At most one slot: lo and hi each hold at most one bit, and not
            // both hold one.
            const __mmask64 loSingle = _mm512_testn_epi8_mask(lo, _mm512_sub_epi8(lo, one));
            __mmask64 sure = loSingle;
            if constexpr (Wide)
            {
                const __mmask64 loNone = _mm512_testn_epi8_mask(lo, lo);
                const __mmask64 hiNone = _mm512_testn_epi8_mask(hi, hi);
                const __mmask64 hiSingle = _mm512_testn_epi8_mask(hi, _mm512_sub_epi8(hi, one));
                sure = (loSingle & hiNone) | (hiSingle & loNone);
            }
            __mmask64 selected = ~__mmask64{0};
            if constexpr (HasMask)
            {
                const __m512i m = _mm512_loadu_si512(maskRow + x);
                selected = _mm512_test_epi8_mask(m, m);
            }
            if constexpr (Writing)
            {
                __m512i ids = Lookup(lowID, lo);
                if constexpr (Wide)
                    ids = _mm512_or_si512(ids, Lookup(highID, hi));
                if constexpr (HasMask)
                    ids = _mm512_maskz_mov_epi8(selected, ids);
                _mm512_storeu_si512(out + x, ids);
            }
            if constexpr (Counting)
            {
                const __mmask64 counted = selected & sure;
                m_Slots.Push(_mm512_maskz_mov_epi8(counted, lo),
                             _mm512_maskz_mov_epi8(counted, hi));
            }
            const __mmask64 doubt = selected & ~sure;
            if (doubt != 0)
            {
                // Only the quarters that hold a pixel in doubt: compressing
                // is not cheap.
                const __m512i* quarters[4] = {&p0, &p1, &p2, &p3};
                for (int q = 0; q < 4; ++q)
                {
                    const auto lanes = static_cast<__mmask16>(doubt >> (16 * q));
                    if (lanes != 0)
                        doubts.Add(*quarters[q], lanes, x + 16 * q);
                }
                if (doubts.Full())
                    doubts.Resolve<Writing, Counting>(out, countIds);
            }
        }
        doubts.Resolve<Writing, Counting>(out, countIds);
        if constexpr (Counting)
            m_Slots.AddPixels(static_cast<std::uint64_t>(steps));
        for (std::int32_t x = steps; x < width; ++x)
        {
            const unsigned char id = table[TableIndex(terms, row + 4 * std::ptrdiff_t{x})];
            out[x] = HasMask && maskRow[x] == 0 ? 0 : id;
            if constexpr (Counting)
                m_Slots.AddOne(x, out[x]);
        }
    }

    const unsigned char* m_Table;
    tIndexTerms m_Terms;
    int m_Channels;
    bool m_Counting;
    bool m_Writing;
    tLut m_Low[4];
    tLut m_High[4];
    __m512i m_Pick[4];
    tLut m_LowID;
    tLut m_HighID;
    CDoubts m_Doubts;
    // Counting: the pixels by slot, each slot's ID and each ID's slot bit,
    // and doubts' IDs waiting to be counted.
    CSlotCounts m_Slots;
    unsigned char m_SlotID[16];
    tLut m_LowBits;  // an ID's slot bit among the low slots, or 0
    tLut m_HighBits;
    alignas(64) __m128i m_Stage[4];
    int m_Staged = 0;
};

#include "TableRowDriver.inc"

template <bool Wide>
void RowsWithSets(const tRowBand& band)
{
    if (band.Mask != nullptr)
        DriveRows<CSetsKernel<Wide, true>>(band);
    else
        DriveRows<CSetsKernel<Wide, false>>(band);
}

}  // namespace

void ClassifyRows(const tRowBand& band)
{
    if (band.Sets == nullptr)
        DriveForTerms<CRowKernel, tIndexTerms::kMax>(band);
    else if (band.Sets->Wide)
        RowsWithSets<true>(band);
    else
        RowsWithSets<false>(band);
}

}  // namespace Zivir::Table::Avx512Vbmi
