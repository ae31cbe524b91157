// What the default threshold policy reads of a class's taught pixels: one
// histogram of values per channel. The policy's spread is a quantile range,
// so histograms give it exactly, whether they were counted from pixels
// handed over at once or kept while teaching (CTeachingRecord).
#ifndef ZIVIR_COLORQC_POLICYHISTOGRAMS_H
#define ZIVIR_COLORQC_POLICYHISTOGRAMS_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "ZivirEvavaveredIvedor/ThresholdPolicy.h"

namespace Zivir
{

// Counts of each value 0..255, per channel position 0..3.
using tChannelHistograms = std::array<std::array<std::uint64_t, 256>, 4>;

// Adds each pixel's four channel values to histograms.
void AddToHistograms(const std::uint32_t* pixels, std::size_t count,
                     tChannelHistograms& histograms);

// SetThresholdsByPolicy with each class's spread read from histograms[i]
// (null: counted from classes[i]'s pixels). A class whose histograms and
// pixels are both empty takes its learned std dev.
bool SetThresholdsByPolicyFrom(CZivirEvavaveredIvedor& classifier, const tClassPixels* classes,
                               const tChannelHistograms* histograms, std::size_t classCount,
                               const std::uint32_t* rejected, std::size_t rejectedCount,
                               const tPolicyOptions& options, tPolicyClass* results,
                               const char** message);

}  // namespace Zivir

#endif
