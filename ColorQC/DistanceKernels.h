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
    const float* Pairs;         // [slot][k][raw byte][square, ratio]
    const int* SlotAndNaNOfID;  // [256]: the slot, and 1 << 16 where its margins are NaN
    int NoClass;                // the slot of pixels of no class (all NaN)
    int UsedCount;              // channels in use, 0..4
    bool Roots;                 // sums as their square roots (the distances)
    int Channel[4];             // byte of each within a pixel
};

namespace Avx2
{
// Sums of squares (their roots with Roots) into sums, margins into worsts,
// for the first width rounded down to eight pixels; returns how many.
std::int32_t SlotPass(const tSlotTables& t, const unsigned char* row, const unsigned char* ids,
                      float* sums, float* worsts, std::int32_t width);
}  // namespace Avx2

namespace Avx512
{
// The same, sixteen pixels a step (width rounded down to sixteen).
std::int32_t SlotPass(const tSlotTables& t, const unsigned char* row, const unsigned char* ids,
                      float* sums, float* worsts, std::int32_t width);
}  // namespace Avx512

// The first pass a code path (CCodePaths' index) runs: the plain pass below
// AVX2 and on other processors, the AVX-512 pass (AVX-512 F) from the avx512
// path up.
enum class enWidePass
{
    ePlain,
    eAvx2,
    eAvx512
};
enWidePass WidePassOf(int codePath);

}  // namespace Zivir::QC

#endif
