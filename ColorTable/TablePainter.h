// Building the table: the shape of its index, and the ID of every entry.
#ifndef ZIVIR_COLORTABLE_TABLEPAINTER_H
#define ZIVIR_COLORTABLE_TABLEPAINTER_H

#include <cstddef>
#include <cstdint>

#include "RuleSnapshot.h"
#include "TableKernels.h"

namespace Zivir::Table
{

// The index of an entry holds the kept bits of each channel in use, channel
// order from the lowest bits up: field k (bits k*b .. k*b+b-1) is the k-th
// channel in use, shifted down by the 8 - b dropped bits.
struct tTableGeometry
{
    int Bits = 8;             // bit resolution b
    int UsedCount = 0;        // channels in use
    int UsedChannel[4] = {};  // ascending
    std::size_t Entries = 1;  // 2^(b x UsedCount)
    tIndexTerms Terms{};
};

// False when the table would exceed maxEntries.
bool MakeTableGeometry(std::uint8_t useComponents, int bitResolution, std::size_t maxEntries,
                       tTableGeometry& geometry);

// Fills the zeroed table with the rule's ID for every entry. May throw
// std::bad_alloc.
void PaintTable(const tRuleSnapshot& snapshot, const tTableGeometry& geometry,
                unsigned char* table);

}  // namespace Zivir::Table

#endif
