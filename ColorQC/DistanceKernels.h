// The first pass over a row of the distance maps, per instruction set: for
// every pixel, its squared distance and margin for the slot of its class.
// Plain records and declarations only: included by translation units of
// different processor levels.
#ifndef ZIVIR_COLORQC_DISTANCEKERNELS_H
#define ZIVIR_COLORQC_DISTANCEKERNELS_H

#include <cstdint>

namespace Zivir::QC
{

constexpr int kPairsPerSlot = 4 * 256 * 2;

struct tSlotTables
{
    const float* Pairs;     // [slot][k][raw byte][square, ratio]
    const int* SlotOfID;    // [256]
    const int* NaNMargins;  // [slot]: nonzero where margins are NaN
    int NoClass;            // the slot of pixels of no class (all NaN)
    int UsedCount;          // channels in use, 0..4
    int Channel[4];         // byte of each within a pixel
};

namespace Avx2
{
// Sums of squares into sums[0..width), margins into worsts[0..width).
void SlotPass(const tSlotTables& t, const unsigned char* row, const unsigned char* ids, float* sums,
              float* worsts, std::int32_t width);
}  // namespace Avx2

// Whether the AVX2 pass may run: the processor has it and
// ZIVIR_COLORTABLE_CODE_PATH does not cap the code path at sse2.
bool UseAvx2();

}  // namespace Zivir::QC

#endif
