// The row kernels of the colour table, one namespace per instruction set.
//
// This header is included by translation units compiled for different
// processor levels, so it declares only plain records and functions: nothing
// inline that a higher level could compile and the linker share with a
// lower one.
#ifndef ZIVIR_COLORTABLE_TABLEKERNELS_H
#define ZIVIR_COLORTABLE_TABLEKERNELS_H

#include <cstddef>
#include <cstdint>

#include "ZivirShared/CodePaths.h"

namespace Zivir::Table
{

// A pixel's table index: the OR over the terms of (pixel rotated right by
// Rotate) & Mask. Bit ranges that move by the same amount share one term.
struct tIndexTerms
{
    static constexpr int kMax = 8;
    int Count;  // 1..kMax
    std::uint32_t Rotate[kMax];
    std::uint32_t Mask[kMax];
};

// For tables where at most 16 colours can win a pixel: per channel in use,
// the set of those colours (slots 0..15, ascending IDs) that accept each raw
// byte value, split into its low and high 8 slots. A pixel whose sets meet
// in one slot or none is decided without the table; the table answers the
// rest. Every slot's colour wins each pixel of its box that no other slot
// accepts.
struct tChannelSets
{
    int Count;    // channels in use, 1..4
    int Byte[4];  // byte of each within a pixel
    bool Wide;    // more than 8 slots
    alignas(64) unsigned char Low[4][256];
    alignas(64) unsigned char High[4][256];
    alignas(64) unsigned char LowID[256];   // a one-slot low byte: its ID; else 0
    alignas(64) unsigned char HighID[256];  // the same for the high byte
};

// For tables whose entries hold at most 16 IDs besides 0: the slot
// (0..15) of each ID, found from its two nibbles. Per nibble value, the
// slots whose ID has it as low nibble, and those whose ID has it as high
// nibble, split into the low and high 8 slots: an ID's slot is the one in
// both sets, and ID 0 (no slot's) is in none.
struct tIdSlots
{
    int Count;  // 1..16
    unsigned char Id[16];
    alignas(16) unsigned char LowNibble[2][16];
    alignas(16) unsigned char HighNibble[2][16];
    // When the IDs have different low nibbles and lie in Base..Base + 127
    // (Base 1..128): each slot's bit at (ID - Base) mod 16, so that one
    // byte shuffle of ID - Base (mod 256) finds it, and ID 0, whose
    // difference has its top bit set, finds none. Base 0: not so.
    int Base;
    alignas(16) unsigned char FromBase[2][16];
};

// The slots of ids (count of them, none 0, all different); false when
// there are more than 16.
bool MakeIdSlots(const int* ids, int count, tIdSlots& slots);

// A band of rows to classify. The table is followed by at least
// kTablePadding readable bytes, so a kernel may read 4 bytes at any index.
struct tRowBand
{
    const unsigned char* Table;
    tIndexTerms Terms;            // for the pixels' channel order
    const unsigned char* Pixels;  // first pixel of the band's first row
    std::ptrdiff_t Stride;
    const unsigned char* Mask;  // null: every pixel is selected
    std::ptrdiff_t MaskStride;
    unsigned char* Map;  // first byte of the band's first map row; null: counts only
    std::ptrdiff_t MapStride;
    std::int32_t Width;
    std::int32_t Rows;
    const tChannelSets* Sets;  // null: table reads only
    int PixelBytes;            // 4, or 3: read as four bytes with 255 last
    bool Bgr;                  // bytes 0 and 2 of each pixel swapped
    std::uint32_t* Counts;     // null, or 256 counters the band's IDs are added to
    const tIdSlots* Slots;     // null, or the slots of every ID the table holds
    // Null, or called with each row's IDs once the row is written (in the
    // map, which it needs), while they are still in the cache.
    void (*RowDone)(void* context, const unsigned char* ids);
    void* RowContext;
};

constexpr std::size_t kTablePadding = 64;

// Counts of IDs in four sets, so that runs of one ID do not wait on one
// counter; a row driver adds them up at the end of its band.
struct tSubCounts
{
    std::uint32_t Of[4][256];
    void Clear();
    void AddTo(std::uint32_t* counts) const;
};

using tClassifyRows = void (*)(const tRowBand& band);

namespace Sse2
{
void ClassifyRows(const tRowBand& band);
}
namespace Avx2
{
void ClassifyRows(const tRowBand& band);
}
namespace Avx512
{
void ClassifyRows(const tRowBand& band);
}
namespace Avx512Vbmi
{
void ClassifyRows(const tRowBand& band);
}

// The row kernel of a code path.
tClassifyRows RowKernel(enCodePath path);

}  // namespace Zivir::Table

#endif
