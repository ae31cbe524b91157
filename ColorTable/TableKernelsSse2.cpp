// Baseline row kernel (x86-64, SSE2): one table read per pixel. Plain C++,
// so it is also the kernel of other processors.
#include <cstring>

#include "TableKernels.h"

namespace Zivir::Table::Sse2
{

namespace
{

// The index terms by value, so that they stay in registers.
template <int Terms>
struct tTerms
{
    std::uint32_t Rotate[Terms];
    std::uint32_t Mask[Terms];
};

template <int Terms>
std::uint32_t IndexOf(std::uint32_t p, const tTerms<Terms>& terms)
{
    std::uint32_t index = 0;
#pragma GCC unroll 8
    for (int k = 0; k < Terms; ++k)
    {
        const std::uint32_t r = terms.Rotate[k];
        index |= ((p >> r) | (p << ((32 - r) & 31))) & terms.Mask[k];
    }
    return index;
}

// Eight pixels a step: four 8-byte loads, eight table reads, one 8-byte
// store.
template <int Terms, bool HasMask>
class CRowKernel
{
public:
    explicit CRowKernel(const tRowBand& band) : m_Table(band.Table)
    {
        for (int k = 0; k < Terms; ++k)
        {
            m_Terms.Rotate[k] = band.Terms.Rotate[k];
            m_Terms.Mask[k] = band.Terms.Mask[k];
        }
    }

    void Run(const unsigned char* row, const unsigned char* mask, unsigned char* out,
             std::int32_t width) const
    {
        // Locals: a store through a byte pointer could alias the members.
        const tTerms<Terms> terms = m_Terms;
        const unsigned char* const table = m_Table;
        std::int32_t x = 0;
        for (; x + 8 <= width; x += 8)
        {
            std::uint64_t ids = 0;
            for (int i = 0; i < 8; i += 2)
            {
                std::uint64_t pair;
                std::memcpy(&pair, row + 4 * std::ptrdiff_t{x + i}, sizeof pair);
                const std::uint64_t first =
                    table[IndexOf<Terms>(static_cast<std::uint32_t>(pair), terms)];
                const std::uint64_t second =
                    table[IndexOf<Terms>(static_cast<std::uint32_t>(pair >> 32), terms)];
                ids |= (first | (second << 8)) << (8 * i);
            }
            if constexpr (HasMask)
            {
                std::uint64_t selected;
                std::memcpy(&selected, mask + x, sizeof selected);
                // 0xFF in every byte whose mask byte is nonzero.
                const std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
                const std::uint64_t nonzero = (((selected & low7) + low7) | selected) & ~low7;
                ids &= (nonzero >> 7) * 0xFF;
            }
            std::memcpy(out + x, &ids, sizeof ids);
        }
        for (; x < width; ++x)
        {
            std::uint32_t p;
            std::memcpy(&p, row + 4 * std::ptrdiff_t{x}, sizeof p);
            const unsigned char id = table[IndexOf<Terms>(p, terms)];
            out[x] = HasMask && mask[x] == 0 ? 0 : id;
        }
    }

private:
    tTerms<Terms> m_Terms;
    const unsigned char* m_Table;
};

// Eight IDs a step: the ID of the current run counted in a register when
// all eight are that ID, else one by one.
constexpr std::int32_t kCountBlock = 8;

void CountIds(const unsigned char* ids, std::int32_t n, tSubCounts& counts)
{
    std::uint64_t run = ids[0];
    std::uint64_t runWord = run * 0x0101010101010101ull;
    std::uint64_t inRun = 0;
    for (std::int32_t i = 0; i < n; i += 8)
    {
        std::uint64_t word;
        std::memcpy(&word, ids + i, sizeof word);
        if (word == runWord)
        {
            inRun += 8;
            continue;
        }
        if (word == (word & 0xFF) * 0x0101010101010101ull)
        {
            // A new run starts.
            counts.Of[0][run] += static_cast<std::uint32_t>(inRun);
            run = word & 0xFF;
            runWord = word;
            inRun = 8;
            continue;
        }
        for (int k = 0; k < 8; ++k)
            ++counts.Of[k & 3][ids[i + k]];
    }
    counts.Of[0][run] += static_cast<std::uint32_t>(inRun);
}

void WidenPixels(const unsigned char* in, std::int32_t count, unsigned char* out)
{
    for (std::int32_t i = 0; i < count; ++i)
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

}  // namespace Zivir::Table::Sse2
