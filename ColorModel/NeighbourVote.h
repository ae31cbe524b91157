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
    int K;             // min(k, taught colours)
    int Votes;         // needed by the winner
    double GateLimit;  // largest measure that passes the gate; infinity for none
};

tRule MakeRule(const tMetric& metric, int k, int votes, double gate, std::size_t colors);

// The class that the taught colours (three bytes, class in bits 24..31) give
// the colour q (three bytes in the model's space). colors must hold every
// taught colour that can be among q's rule.K nearest. measures: room for
// count values.
int Vote(const tMetric& metric, const tRule& rule, const std::uint32_t* colors, std::size_t count,
         const std::uint8_t* q, std::int32_t* measures);

}  // namespace Zivir::Model

#endif
