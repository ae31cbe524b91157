/*
 * Applies the shared pixel rule. Among taught IDs up to highestID, a pixel goes to the one whose
 * mean is nearest in Euclidean distance. An ID is only eligible when every compared channel lies
 * within that ID's threshold. A result of 0 means no ID accepted the pixel. HighestUsedColorID
 * bounds that scan by the highest flagged ID.
 */
#include "ColorRule.h"

#include <cmath>

namespace Zivir
{

int HighestUsedColorID(const bool* colorIDUsed)
{
    for (int id = 255; id >= 1; --id)
    {
        if (colorIDUsed[id])
            return id;
    }
    return 0;
}

int ClassifyPixel(const tColorRule& rule, std::uint32_t pixel, int highestID)
{
    const std::uint32_t masked = pixel & rule.BitMask;
    // Channel 3 is compared only when it is in use. Channels 0..2 are always compared, and an
    // unused one has distance 0.
    const int channels = rule.ChnUsed[3] ? 4 : 3;
    double x[4];
    for (int c = 0; c < channels; ++c)
        x[c] = static_cast<double>((masked >> (8 * c)) & 0xFFu);

    // A distance of 100000 or more can never win. The strict < below lets ties keep the lower ID.
    double best = 100000.0;
    int result = 0;
    for (int id = 1; id <= highestID; ++id)
    {
        const CZivirEvavaveredIvedor::tStatData& stats = rule.ColorStats[id];
        if (stats.PixelCount == 0)
            continue;
        const double* thresholds = rule.RunThresholds[id];
        double d[4];
        bool rejected = false;
        for (int c = 0; c < channels; ++c)
        {
            // For example, mean 120 and value 128 give d = 8, which a threshold of 5 rejects. An
            // unused channel gives 0, which only a negative threshold rejects.
            d[c] = rule.ChnUsed[c] ? std::fabs(stats.Mean[c] - x[c]) : 0.0;
            if (d[c] > thresholds[c])
            {
                rejected = true;
                break;
            }
        }
        if (rejected)
            continue;
        double sumSq = 0.0;
        for (int c = 0; c < channels; ++c)
            sumSq += d[c] * d[c];
        const double dist = std::sqrt(sumSq);
        if (dist < best)
        {
            best = dist;
            result = id;
        }
    }
    return result;
}

}  // namespace Zivir
