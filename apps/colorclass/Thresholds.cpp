#include "Thresholds.h"

#include <array>

#include "AppError.h"
#include "ZivirEvavaveredIvedor/SigmaThresholds.h"

namespace colorclass
{

namespace
{

// The threshold rule: K x learned standard deviation with a floor, or the
// fixed values of --threshold (one for all used channels, or one each).
std::array<double, 4> RuleThresholds(const tOptions& options, std::uint8_t components,
                                     const tLearnedClass& learned)
{
    std::array<double, 4> thresholds{};
    const int used = CountChannels(components);
    const std::size_t given = options.Thresholds.size();
    if (given != 0 && given != 1 && given != static_cast<std::size_t>(used))
    {
        throw CUsageError("--threshold: give one value or " + std::to_string(used) +
                          " (one per used channel, " + ComponentsName(components) + ")");
    }
    int index = 0;
    for (int c = 0; c < 4; ++c)
    {
        if (((components >> c) & 1) == 0)
        {
            continue;
        }
        if (given != 0)
        {
            thresholds[c] = options.Thresholds[given == 1 ? 0 : index];
        }
        else
        {
            thresholds[c] =
                Zivir::SigmaThreshold(learned.Variance[c], options.Sigma, options.MinThreshold);
        }
        ++index;
    }
    return thresholds;
}

}  // namespace

bool SetClassThresholds(const tOptions& options, CClassifierHost& host,
                        std::vector<tClassRow>& classes)
{
    // A loaded classifier keeps its own unless a rule is given; its stream
    // holds none for alpha, so alpha gets the rule.
    const bool keepSaved = !options.LoadPath.empty() && !options.ThresholdRuleGiven;
    if (keepSaved)
    {
        host.SetAlphaThresholdsFromSigma(options.Sigma, options.MinThreshold);
    }
    for (tClassRow& row : classes)
    {
        row.Learned = host.Learned(row.Id);
        if (!keepSaved)
        {
            host.SetThresholds(row.Id, RuleThresholds(options, host.Components(), row.Learned));
        }
        row.Thresholds = host.Thresholds(row.Id);
    }
    return keepSaved && host.ChannelUsed(3) && !classes.empty();
}

}  // namespace colorclass
