// The nearest-accepted-colour rule over a read-only view of a classifier's
// tables. The class builds the view from its own fields; the membership map
// and the tests use the same view, so every path applies one rule.
#ifndef ZIVIR_COLORRULE_H
#define ZIVIR_COLORRULE_H

#include <cstdint>

#include "ZivirEvavaveredIvedor/ZivirEvavaveredIvedor.h"

namespace Zivir
{

struct tColorRule
{
    const CZivirEvavaveredIvedor::tStatData* ColorStats;  // [256]
    const double (*RunThresholds)[4];                     // [256][4]
    const bool* ColorIDUsed;                              // [256]
    const bool* ChnUsed;                                  // [4]
    std::uint32_t BitMask;
};

// Largest ID in 1..255 flagged in use, 0 when none.
int HighestUsedColorID(const bool* colorIDUsed);

// The rule for one pixel, looking at IDs 1..highestID only.
int ClassifyPixel(const tColorRule& rule, std::uint32_t pixel, int highestID);

// The rule for one pixel, finding the highest used ID afresh.
inline int ClassifyPixel(const tColorRule& rule, std::uint32_t pixel)
{
    return ClassifyPixel(rule, pixel, HighestUsedColorID(rule.ColorIDUsed));
}

}  // namespace Zivir

#endif
