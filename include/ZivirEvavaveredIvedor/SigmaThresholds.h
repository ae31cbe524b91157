// RUN thresholds from the learned spread of each class: threshold =
// max(k x learned standard deviation, minimum), per channel in use. The rule
// the example host, colorclass and the Python package share, with the
// fix-up of a loaded classifier's alpha thresholds.
//
// Threads: SigmaThreshold is a pure function; the others change the
// classifier, so no other call on it may overlap them. Nothing throws.
//
// Header only; C++17; uses the classifier's public operations.
#ifndef ZIVIREVAVAVEREDIVEDOR_SIGMATHRESHOLDS_H
#define ZIVIREVAVAVEREDIVEDOR_SIGMATHRESHOLDS_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "ZivirEvavaveredIvedor/ZivirEvavaveredIvedor.h"

namespace Zivir
{

// The threshold of one channel from its learned variance (a negative or NaN
// variance counts as 0).
inline double SigmaThreshold(double variance, double k, double minimum)
{
    const double spread = variance > 0.0 ? std::sqrt(variance) : 0.0;
    return std::max(k * spread, minimum);
}

// The taught pixel count of class id and, when it holds pixels, their
// variance per channel (else variance stays as given). False, with the
// classifier's message, when the classifier refuses.
inline bool ReadLearnedSpread(CZivirEvavaveredIvedor& classifier, int id, std::uint32_t& count,
                              float* variance /* [4] */)
{
    return classifier.GetLearnedPixelCount(id, count) &&
           (count == 0 || classifier.GetLearnedColorVariance(id, variance));
}

// Sets the thresholds of class id from one value per channel position
// (thresholds[c] for channel c), passing those of the channels in use, in
// channel order, as SetRunThreshold takes them.
inline bool SetChannelThresholds(CZivirEvavaveredIvedor& classifier, int id, const bool* used,
                                 const float* thresholds /* [4] */)
{
    float packed[4] = {};
    int n = 0;
    for (int c = 0; c < 4; ++c)
    {
        if (used[c])
            packed[n++] = thresholds[c];
    }
    return classifier.SetRunThreshold(id, packed);
}

// Sets the thresholds of every class that holds taught pixels by the rule;
// classes without pixels keep theirs. The classifier must not be teaching.
// False, with the classifier's message, when an operation fails; the
// classes set before the failure keep their new thresholds.
inline bool SetThresholdsFromSigma(CZivirEvavaveredIvedor& classifier, double k, double minimum)
{
    bool used[4] = {};
    if (!classifier.GetChnsUsed(used))
        return false;
    std::vector<int> ids;
    classifier.GetColorIDs(&ids);
    for (int id : ids)
    {
        std::uint32_t count = 0;
        float variance[4] = {};
        if (!ReadLearnedSpread(classifier, id, count, variance))
            return false;
        if (count == 0)
            continue;
        float thresholds[4] = {};
        for (int c = 0; c < 4; ++c)
            thresholds[c] = static_cast<float>(SigmaThreshold(variance[c], k, minimum));
        if (!SetChannelThresholds(classifier, id, used, thresholds))
            return false;
    }
    return true;
}

// After Load: the saved stream holds no alpha (channel 3) thresholds, so a
// loaded classifier that uses channel 3 takes them from the rule, while
// channels 0..2 keep the saved ones. Every class is set, one without taught
// pixels to minimum. Nothing changes when channel 3 is not in use. False,
// with the classifier's message, when an operation fails; the classes set
// before the failure keep their new thresholds.
inline bool SetAlphaThresholdsFromSigma(CZivirEvavaveredIvedor& classifier, double k,
                                        double minimum)
{
    bool used[4] = {};
    if (!classifier.GetChnsUsed(used))
        return false;
    if (!used[3])
        return true;
    std::vector<int> ids;
    classifier.GetColorIDs(&ids);
    for (int id : ids)
    {
        std::uint32_t count = 0;
        float variance[4] = {};
        float thresholds[4] = {};
        if (!ReadLearnedSpread(classifier, id, count, variance) ||
            !classifier.GetRunThreshold(id, thresholds))
            return false;
        thresholds[3] = static_cast<float>(SigmaThreshold(variance[3], k, minimum));
        if (!SetChannelThresholds(classifier, id, used, thresholds))
            return false;
    }
    return true;
}

}  // namespace Zivir

#endif
