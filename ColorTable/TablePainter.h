// Building the table: the shape of its index, and the ID of every entry.
#ifndef ZIVIR_COLORTABLE_TABLEPAINTER_H
#define ZIVIR_COLORTABLE_TABLEPAINTER_H

#include <cstddef>
#include <cstdint>

#include "TableKernels.h"
#include "ZivirShared/RuleSnapshot.h"

namespace Zivir::Table
{

// The index of an entry holds the b kept bits (the field value) of each
// channel in use. Large tables are laid out in bricks: the low LowBits bits
// of every field come first, so that the entries of a small colour cube,
// which a noisy colour's pixels read, share cache lines; then the rest of
// each field. Field k is the k-th channel in use.
struct tTableGeometry
{
    int Bits = 8;             // bit resolution b
    int UsedCount = 0;        // channels in use
    int UsedChannel[4] = {};  // ascending
    int LowBits = 0;          // of each field, in the brick part of the index
    int LowAt[4] = {};        // where field k's low bits go in the index
    int HighAt[4] = {};       // where the rest of field k goes
    std::size_t Entries = 1;  // 2^(b x UsedCount)
    tIndexTerms Terms{};

    // The index of the entry with these field values.
    std::size_t IndexOf(const int* fields) const
    {
        std::size_t index = 0;
        for (int k = 0; k < UsedCount; ++k)
        {
            const auto v = static_cast<std::size_t>(fields[k]);
            index |= (v & ((std::size_t{1} << LowBits) - 1)) << LowAt[k];
            index |= (v >> LowBits) << HighAt[k];
        }
        return index;
    }
};

// False when the table would exceed maxEntries. bricks asks for the brick
// layout where it pays off; it costs more work per pixel to index, which
// only kernels with a vector rotate do cheaply.
bool MakeTableGeometry(std::uint8_t useComponents, int bitResolution, std::size_t maxEntries,
                       bool bricks, tTableGeometry& geometry);

// The index terms of a geometry for pixels whose bytes 0 and 2 hold
// channels 0 and 2 (bgr false) or channels 2 and 0 (bgr true).
tIndexTerms MakeIndexTerms(const tTableGeometry& geometry, bool bgr);

// Fills the zeroed table with the rule's ID for every entry, in bands on up
// to `threads` threads (the same table for any count). May throw
// std::bad_alloc.
void PaintTable(const tRuleSnapshot& snapshot, const tTableGeometry& geometry, unsigned char* table,
                int threads);

// The per-channel sets of the colours that can win; false when there are
// more than 16 of them or one might lose a pixel that it alone accepts (NaN
// or huge distances), and for tables without a channel in use. May throw
// std::bad_alloc.
bool MakeChannelSets(const tRuleSnapshot& snapshot, const tTableGeometry& geometry,
                     tChannelSets& sets);

}  // namespace Zivir::Table

#endif
