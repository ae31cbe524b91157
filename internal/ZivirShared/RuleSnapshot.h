// What the nearest-accepted-colour rule of a classifier reads, copied out of
// it exactly (doubles as the classifier holds them): the colour table paints
// from it, the colour quality control measures and tunes with it.
#ifndef ZIVIR_SHARED_RULESNAPSHOT_H
#define ZIVIR_SHARED_RULESNAPSHOT_H

#include <cstdint>
#include <vector>

#include "ZivirEvavaveredIvedor/ZivirEvavaveredIvedor.h"

namespace Zivir
{

// One colour the rule looks at: an ID up to the highest used one that holds
// taught pixels (whether or not it is still flagged in use).
struct tRuleColor
{
    int ID;
    double Mean[4];
    double Threshold[4];
};

struct tRuleSnapshot
{
    IMG_ATTR ColorSpace = IMG_ATTR_NONE;
    std::uint8_t UseComponents = 0;
    int BitResolution = 8;
    bool ChnUsed[4] = {};
    int Channels = 3;                // 4 when channel 3 is used, else 3
    std::vector<tRuleColor> Colors;  // ascending IDs
};

// Takes the snapshot from a copy of classifier, which is left unchanged.
// Fails, with a constant message, when the classifier cannot run. May throw
// std::bad_alloc.
bool TakeRuleSnapshot(const CZivirEvavaveredIvedor& classifier, tRuleSnapshot& snapshot,
                      const char** message);

}  // namespace Zivir

#endif
