// Tuning each class's k against its counter-examples. For a pixel p and a
// class, the least k whose box holds p is the largest |x_c - mean_c| / sigma_c
// over the channels whose distance exceeds the minimum (0 when none does):
// so sorting the counter-examples by it finds the widest box at once. The
// thresholds set are floats; the counts are then taken again with the rule's
// own test, and k shrinks until they hold.
#include "ZivirEvavaveredIvedor/CounterExampleThresholds.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "ZivirEvavaveredIvedor/SigmaThresholds.h"
#include "ZivirShared/RuleSnapshot.h"

namespace Zivir
{

namespace
{

// One class's box: Color points into the snapshot's Colors, so it is valid only while the snapshot
// lives. Sigma is the per-channel square root of the learned variance, or 0 where that is not
// positive. BitMask keeps the bits the rule's resolution uses.
struct tClassBox
{
    const tRuleColor* Color;
    double Sigma[4];
    std::uint32_t BitMask;
};

// The rule's own test of the box.
bool Inside(const tRuleSnapshot& s, const tClassBox& box, const float* thresholds,
            std::uint32_t pixel)
{
    // Masking first makes the test compare the values the rule sees at its bit resolution.
    const std::uint32_t masked = pixel & box.BitMask;
    for (int c = 0; c < s.Channels; ++c)
    {
        // Unused channels give distance 0 and never reject. The test is strict, so a distance
        // equal to its threshold is inside.
        const double x = static_cast<double>((masked >> (8 * c)) & 0xFFu);
        const double d = s.ChnUsed[c] ? std::fabs(box.Color->Mean[c] - x) : 0.0;
        if (d > static_cast<double>(thresholds[c]))
            return false;
    }
    return true;
}

// Returns infinity when a used channel beyond the floor has sigma 0, since no finite k admits it.
// Example: mean 100, value 110, sigma 4, minimum 5 give d = 10 > 5, so k = 2.5.
double LeastK(const tRuleSnapshot& s, const tClassBox& box, double minimum, std::uint32_t pixel)
{
    const std::uint32_t masked = pixel & box.BitMask;
    double k = 0.0;
    for (int c = 0; c < s.Channels; ++c)
    {
        if (!s.ChnUsed[c])
            continue;
        const double d = std::fabs(box.Color->Mean[c] - ((masked >> (8 * c)) & 0xFFu));
        // The box's floor is the minimum as the float the threshold becomes.
        if (!(d > static_cast<double>(static_cast<float>(minimum))))
            continue;
        k = std::max(
            k, box.Sigma[c] > 0.0 ? d / box.Sigma[c] : std::numeric_limits<double>::infinity());
    }
    return k;
}

// Fills all four entries; unused channels get 0.
void ThresholdsFor(const tRuleSnapshot& s, const tClassBox& box, double k, double minimum,
                   float* thresholds)
{
    for (int c = 0; c < 4; ++c)
    {
        const double variance = box.Sigma[c] * box.Sigma[c];
        thresholds[c] =
            s.ChnUsed[c] ? static_cast<float>(SigmaThreshold(variance, k, minimum)) : 0.0f;
    }
}

// Counts with the float thresholds, the same test the rule applies.
std::uint64_t CountInside(const tRuleSnapshot& s, const tClassBox& box, const float* thresholds,
                          const std::vector<std::uint32_t>& pixels)
{
    std::uint64_t inside = 0;
    for (std::uint32_t p : pixels)
        inside += Inside(s, box, thresholds, p);
    return inside;
}

// Always returns false, so callers can return its result directly.
bool Fail(const char** message, const char* text)
{
    if (message != nullptr)
        *message = text;
    return false;
}

}  // namespace

bool TuneThresholds(CZivirEvavaveredIvedor& classifier, const tClassPixels* classes,
                    std::size_t classCount, const std::uint32_t* rejected,
                    std::size_t rejectedCount, const tCounterExampleOptions& options,
                    tClassTuning* results, const char** message)
{
    // A null pointer is accepted only with a zero count.
    if ((classes == nullptr && classCount != 0) || (rejected == nullptr && rejectedCount != 0) ||
        (results == nullptr && classCount != 0))
        return Fail(message, "NULL pointer for counter-example tuning");
    // The negated comparisons also reject NaN: NaN >= 0 is false.
    if (!(options.MaxK >= 0.0) || !std::isfinite(options.MaxK) || !std::isfinite(options.Minimum) ||
        !(options.MaxShare >= 0.0 && options.MaxShare <= 1.0))
        return Fail(message, "Bad counter-example options");
    try
    {
        tRuleSnapshot snapshot;
        const char* failure = nullptr;
        if (!TakeRuleSnapshot(classifier, snapshot, &failure))
            return Fail(message, failure);
        // Keeps the top BitResolution bits of a byte: resolution 3 gives 0x1FE0 & 0xFF = 0xE0,
        // resolution 8 gives 0xFF.
        const auto keep = (0xFF00u >> snapshot.BitResolution) & 0xFFu;
        std::uint32_t bitMask = 0;
        for (int c = 0; c < 4; ++c)
            bitMask |= snapshot.ChnUsed[c] ? keep << (8 * c) : 0u;

        std::vector<tClassBox> boxes(classCount);
        for (std::size_t i = 0; i < classCount; ++i)
        {
            const auto found =
                std::find_if(snapshot.Colors.begin(), snapshot.Colors.end(),
                             [&](const tRuleColor& color) { return color.ID == classes[i].ID; });
            // Every class must already exist in the snapshot; otherwise nothing is set.
            if (found == snapshot.Colors.end())
                return Fail(message, "Class has no taught pixels");
            if (classes[i].Pixels == nullptr && classes[i].Count != 0)
                return Fail(message, "NULL pointer for counter-example tuning");
            float variance[4] = {};
            if (!classifier.GetLearnedColorVariance(classes[i].ID, variance))
                return Fail(message, classifier.GetLastErrorString());
            boxes[i].Color = &*found;
            boxes[i].BitMask = bitMask;
            for (int c = 0; c < 4; ++c)
                boxes[i].Sigma[c] = variance[c] > 0.0f ? std::sqrt(double{variance[c]}) : 0.0;
        }

        // Every class's thresholds are found first, then set: a failure in
        // between sets none.
        std::vector<std::uint32_t> counter;
        std::vector<double> leastK;
        for (std::size_t i = 0; i < classCount; ++i)
        {
            const tClassBox& box = boxes[i];
            // The counter-examples are the rejected pixels plus, with the option set, the pixels
            // of every class with a different ID. Entries sharing an ID never count against each
            // other.
            counter.assign(rejected, rejected + rejectedCount);
            for (std::size_t j = 0; options.OthersAreCounterExamples && j < classCount; ++j)
            {
                if (classes[j].ID != classes[i].ID)
                    counter.insert(counter.end(), classes[j].Pixels,
                                   classes[j].Pixels + classes[j].Count);
            }
            leastK.clear();
            for (std::uint32_t p : counter)
                leastK.push_back(LeastK(snapshot, box, options.Minimum, p));
            std::sort(leastK.begin(), leastK.end());
            // Example: 10 counter-examples and MaxShare 0.25 give allowed = 2. If the sorted least
            // k's are 0, 0.5, 1.2, ..., k becomes the double just below 1.2, which admits the
            // first two.
            const auto allowed = static_cast<std::size_t>(
                std::floor(options.MaxShare * static_cast<double>(counter.size())));
            // When leastK[allowed] exceeds MaxK (infinity included) or there are no more than
            // allowed counter-examples, MaxK stands.
            double k = options.MaxK;
            if (allowed < leastK.size() && leastK[allowed] <= k)
                k = std::max(0.0, std::nextafter(leastK[allowed], 0.0));

            tClassTuning& result = results[i];
            result.ID = classes[i].ID;
            ThresholdsFor(snapshot, box, k, options.Minimum, result.Thresholds);
            result.CounterAccepted = CountInside(snapshot, box, result.Thresholds, counter);
            // Rounding to float may widen the box by a hair: narrow until
            // the rule agrees, by a factor that stays in (0, 1).
            for (int step = 0; step < 64 && k > 0.0 && result.CounterAccepted > allowed; ++step)
            {
                // The factor is 1 - min(0.5, 1e-6 × 2^step): steps shrink by 1e-6, 2e-6, and so
                // on, and halve from step 19 onward. The last step drops k to 0.
                k = step < 63 ? k * (1.0 - std::min(0.5, 1e-6 * std::ldexp(1.0, step))) : 0.0;
                ThresholdsFor(snapshot, box, k, options.Minimum, result.Thresholds);
                result.CounterAccepted = CountInside(snapshot, box, result.Thresholds, counter);
            }
            result.K = k;
            result.CounterExamples = counter.size();
            std::uint64_t own = 0;
            for (std::size_t n = 0; n < classes[i].Count; ++n)
                own += Inside(snapshot, box, result.Thresholds, classes[i].Pixels[n]);
            // The share of the class's own pixels inside the final box, or 0 for a class with no
            // pixels.
            result.OwnAccepted =
                classes[i].Count ? static_cast<double>(own) / static_cast<double>(classes[i].Count)
                                 : 0.0;
        }
        for (std::size_t i = 0; i < classCount; ++i)
        {
            // The thresholds of the used channels are packed in channel order, leaving out unused
            // ones.
            float packed[4] = {};
            int n = 0;
            for (int c = 0; c < 4; ++c)
            {
                if (snapshot.ChnUsed[c])
                    packed[n++] = results[i].Thresholds[c];
            }
            if (!classifier.SetRunThreshold(classes[i].ID, packed))
                return Fail(message, classifier.GetLastErrorString());
        }
        // Success leaves the empty string in message.
        if (message != nullptr)
            *message = "";
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return Fail(message, "Out of memory for counter-example tuning");
    }
}

}  // namespace Zivir
