// The neighbour rule's arithmetic, shared by the model's own per-colour
// answer and the compiler's boundary cubes, so that both give one result.
#ifndef ZIVIR_COLORMODEL_NEIGHBOURVOTE_H
#define ZIVIR_COLORMODEL_NEIGHBOURVOTE_H

#include <cstddef>
#include <cstdint>

#include "ZivirEvavaveredIvedor/ColorSpaces.h"

namespace Zivir::Model
{

// Distances in exact integers: a colour difference (d0, d1, d2) in bytes of
// the space has the measure w0 d0^2 + w1 d1^2 + w2 d2^2, which is the
// squared distance in the space's units times Unit (CIELab: channel 0 holds
// L* x 255 / 100, so w = (400, 2601, 2601) and Unit = 2601; the other
// spaces: w = 1, Unit = 1). Measures stay below 2^29, so equal distances
// compare equal and every bound below is exact.
struct tMetric
{
    std::int32_t Weight[3];
    double Unit;
};

tMetric MakeMetric(enColorSpace space);

struct tRule
{
    int K;             // min(k, taught pixels)
    int Votes;         // needed by the winner
    double GateLimit;  // largest measure that passes the gate; infinity for none
};

// pixels: the taught pixels, every colour counted as often as it was taught.
tRule MakeRule(const tMetric& metric, int k, int votes, double gate, std::uint64_t pixels);

// A taught colour's pixel count as the vote sees it: no colour can hold
// more than the K votes there are, so counts above K act as K.
inline int VoteWeight(std::uint32_t count, int k)
{
    return count < static_cast<std::uint32_t>(k) ? static_cast<int>(count) : k;
}

// The class that the taught colours (three bytes, class in bits 24..31, each
// taught by counts[i] >= 1 pixels) give the colour q (three bytes in the
// model's space): the K nearest taught pixels vote. colors must hold every
// taught colour that can be among q's K nearest. measures: room for count
// values.
int Vote(const tMetric& metric, const tRule& rule, const std::uint32_t* colors,
         const std::uint32_t* counts, std::size_t count, const std::uint8_t* q,
         std::int32_t* measures);

}  // namespace Zivir::Model

#endif
