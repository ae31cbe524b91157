// The default threshold policy and its narrowing against counter-examples.
// The rule is applied here as the classifier applies it (ColorRule.cpp), on
// a snapshot of its means and on float thresholds as it holds them, so what
// the narrowing counts is what classification will do.
#include "ZivirEvavaveredIvedor/ThresholdPolicy.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <new>
#include <numbers>
#include <utility>
#include <vector>

#include "PolicyHistograms.h"
#include "ZivirEvavaveredIvedor/ColorSpaces.h"
#include "ZivirShared/RuleSnapshot.h"

namespace Zivir
{

namespace
{

constexpr std::size_t kMaxPixels = std::size_t{1} << 28;

// RGB: the floor is this share of the class's colour length (the darkening
// by a fifth that a shaded side brings), and never below kRgbLeastFloor.
constexpr double kRgbShade = 0.2;
constexpr double kRgbLeastFloor = 8.0;

using tBox = std::array<float, 4>;

// A distinct masked counter-example value, how often it came, and the ID of
// the class it was taught for (0 for a rejected pixel).
struct tCounter
{
    std::uint32_t Value;
    std::uint32_t Owner;
    std::uint64_t Weight;
};

struct tRule
{
    const tRuleSnapshot* Snapshot;
    std::vector<tBox> Boxes;  // per snapshot colour
    std::uint32_t BitMask;

    void Distances(std::size_t colour, std::uint32_t value, double* d) const
    {
        const tRuleSnapshot& s = *Snapshot;
        const std::uint32_t masked = value & BitMask;
        for (int c = 0; c < 4; ++c)
        {
            const double x = static_cast<double>((masked >> (8 * c)) & 0xFFu);
            d[c] = c < s.Channels && s.ChnUsed[c] ? std::fabs(s.Colors[colour].Mean[c] - x) : 0.0;
        }
    }

    bool Inside(const double* d, const tBox& box) const
    {
        for (int c = 0; c < Snapshot->Channels; ++c)
        {
            if (d[c] > static_cast<double>(box[static_cast<std::size_t>(c)]))
                return false;
        }
        return true;
    }

    // The index of the colour the rule gives value, or -1: the nearest
    // mean among the boxes that hold it, the lowest ID on a tie.
    int Classify(std::uint32_t value) const
    {
        double best = 100000.0;
        int result = -1;
        for (std::size_t i = 0; i < Snapshot->Colors.size(); ++i)
        {
            double d[4];
            Distances(i, value, d);
            if (!Inside(d, Boxes[i]))
                continue;
            double sumSq = 0.0;
            for (int c = 0; c < Snapshot->Channels; ++c)
                sumSq += d[c] * d[c];
            const double dist = std::sqrt(sumSq);
            if (dist < best)
            {
                best = dist;
                result = static_cast<int>(i);
            }
        }
        return result;
    }

    // Each colour's distance from value (into distance), and the nearest and
    // second nearest colours whose boxes hold it (-1 for none), as Classify
    // orders them: the lower index first on a tie.
    std::pair<int, int> Rank(std::uint32_t value, std::vector<double>& distance) const
    {
        int best = -1;
        int second = -1;
        for (std::size_t i = 0; i < Snapshot->Colors.size(); ++i)
        {
            double d[4];
            Distances(i, value, d);
            double sumSq = 0.0;
            for (int c = 0; c < Snapshot->Channels; ++c)
                sumSq += d[c] * d[c];
            distance[i] = std::sqrt(sumSq);
            if (!Inside(d, Boxes[i]))
                continue;
            const int at = static_cast<int>(i);
            if (best < 0 || distance[i] < distance[static_cast<std::size_t>(best)])
            {
                second = best;
                best = at;
            }
            else if (second < 0 || distance[i] < distance[static_cast<std::size_t>(second)])
            {
                second = at;
            }
        }
        return {best, second};
    }
};

// The width of the central 95 % of one channel's values over 3.92 (the
// standard deviation of a normal distribution), from its histogram: a
// highlight or two in a rectangle do not widen it, a shaded half of a
// taught region does.
double RobustSpread(const std::array<std::uint64_t, 256>& histogram)
{
    std::uint64_t count = 0;
    for (const std::uint64_t n : histogram)
        count += n;
    // The value below which at most `share` of the pixels lie.
    const auto quantile = [&histogram, count](double share)
    {
        const double limit = share * static_cast<double>(count);
        std::uint64_t seen = 0;
        for (std::size_t v = 0; v < histogram.size(); ++v)
        {
            seen += histogram[v];
            if (static_cast<double>(seen) > limit)
                return static_cast<double>(v);
        }
        return 255.0;
    };
    return (quantile(0.975) - quantile(0.025)) / 3.92;
}

bool Empty(const tChannelHistograms& histograms)
{
    for (const std::uint64_t n : histograms[0])
    {
        if (n != 0)
            return false;
    }
    return true;
}

// The distinct values of pixels under the mask, with their counts, owned by
// owner; appended to out. A radix sort, one pass per byte the mask keeps:
// millions of pixels cost a few passes over them, not a comparison sort.
void AddDistinct(const std::uint32_t* pixels, std::size_t count, std::uint32_t mask,
                 std::uint32_t owner, std::vector<tCounter>& out)
{
    std::vector<std::uint32_t> values(count);
    std::vector<std::uint32_t> spare(count);
    for (std::size_t i = 0; i < count; ++i)
        values[i] = pixels[i] & mask;
    for (int shift = 0; shift < 32; shift += 8)
    {
        if (((mask >> shift) & 0xFFu) == 0)
            continue;
        std::array<std::size_t, 257> start{};
        for (const std::uint32_t v : values)
            ++start[((v >> shift) & 0xFFu) + 1];
        for (std::size_t b = 1; b < start.size(); ++b)
            start[b] += start[b - 1];
        for (const std::uint32_t v : values)
            spare[start[(v >> shift) & 0xFFu]++] = v;
        values.swap(spare);
    }
    for (std::size_t i = 0; i < values.size();)
    {
        std::size_t j = i;
        while (j < values.size() && values[j] == values[i])
            ++j;
        out.push_back({values[i], owner, j - i});
        i = j;
    }
}

// The largest float below d (so a value at distance d falls outside), not
// below zero.
float JustBelow(double d)
{
    float t = static_cast<float>(d);
    while (t > 0.0f && static_cast<double>(t) >= d)
        t = std::nextafter(t, 0.0f);
    return std::max(t, 0.0f);
}

// The policy box of a class, before counter-examples.
tBox Policy(const tPolicyClass& result)
{
    tBox box{};
    std::copy(std::begin(result.Box), std::end(result.Box), box.begin());
    return box;
}

// Narrows box (of snapshot colour `colour`) until the counter-examples it
// takes weigh at most `allowed`, then widens each channel as far as that
// allows given the others; channels never below `low`, never above `high`.
// `taken` lists the counter-examples the rule gives it wrongly when they lie
// inside its box.
void Narrow(const tRule& rule, std::size_t colour, const std::vector<const tCounter*>& taken,
            std::uint64_t allowed, const tBox& low, const tBox& high, tBox& box)
{
    const int channels = rule.Snapshot->Channels;
    std::vector<std::array<double, 4>> d(taken.size());
    for (std::size_t n = 0; n < taken.size(); ++n)
        rule.Distances(colour, taken[n]->Value, d[n].data());
    const auto weightInside = [&]()
    {
        std::uint64_t w = 0;
        for (std::size_t n = 0; n < taken.size(); ++n)
            w += rule.Inside(d[n].data(), box) ? taken[n]->Weight : 0;
        return w;
    };
    // Greedy cuts: each time the cut of one channel that leaves out the most
    // weight for the least share of the box lost.
    std::vector<std::pair<double, std::uint64_t>> order;
    for (int guard = 0; guard < 4096 && weightInside() > allowed; ++guard)
    {
        double bestScore = -1.0;
        int bestChannel = -1;
        float bestCut = 0.0f;
        for (int c = 0; c < channels; ++c)
        {
            const auto cc = static_cast<std::size_t>(c);
            if (!rule.Snapshot->ChnUsed[c] || !(box[cc] > low[cc]))
                continue;
            order.clear();
            for (std::size_t n = 0; n < taken.size(); ++n)
            {
                if (rule.Inside(d[n].data(), box) && d[n][cc] > static_cast<double>(low[cc]))
                    order.emplace_back(d[n][cc], taken[n]->Weight);
            }
            std::sort(order.begin(), order.end(), std::greater<>());
            std::uint64_t removed = 0;
            for (std::size_t n = 0; n < order.size(); ++n)
            {
                removed += order[n].second;
                if (n + 1 < order.size() && order[n + 1].first == order[n].first)
                    continue;
                const float cut = std::max(JustBelow(order[n].first), low[cc]);
                const double lost = std::log((static_cast<double>(box[cc]) + 1.0) /
                                             (static_cast<double>(cut) + 1.0));
                const double score = static_cast<double>(removed) / (lost + 1e-9);
                if (score > bestScore)
                {
                    bestScore = score;
                    bestChannel = c;
                    bestCut = cut;
                }
            }
        }
        if (bestChannel < 0)
            break;  // what is left lies within the lowest box
        box[static_cast<std::size_t>(bestChannel)] = bestCut;
    }
    // Each channel as wide as the share allows, given the others.
    for (int pass = 0; pass < 4; ++pass)
    {
        bool grown = false;
        for (int c = 0; c < channels; ++c)
        {
            const auto cc = static_cast<std::size_t>(c);
            if (!rule.Snapshot->ChnUsed[c])
                continue;
            order.clear();
            for (std::size_t n = 0; n < taken.size(); ++n)
            {
                tBox open = box;
                open[cc] = std::numeric_limits<float>::max();
                if (rule.Inside(d[n].data(), open))
                    order.emplace_back(d[n][cc], taken[n]->Weight);
            }
            std::sort(order.begin(), order.end());
            float widest = high[cc];
            std::uint64_t inside = 0;
            for (const auto& [distance, weight] : order)
            {
                if (distance > static_cast<double>(high[cc]))
                    break;
                inside += weight;
                if (inside > allowed)
                {
                    widest = JustBelow(distance);
                    break;
                }
            }
            if (widest > box[cc])
            {
                box[cc] = widest;
                grown = true;
            }
        }
        if (!grown)
            break;
    }
}

bool Fail(const char** message, const char* text)
{
    if (message != nullptr)
        *message = text;
    return false;
}

}  // namespace

void DefaultFloors(IMG_ATTR space, double* floors)
{
    const double black[4] = {};
    PolicyFloors(space, black, floors);
}

void PolicyFloors(IMG_ATTR space, const double* mean, double* floors)
{
    enColorSpace kind = enColorSpace::eRgb;
    int hueShift = 0;
    DecodeColorSpace(space, kind, hueShift);
    const double levels[4][3] = {{kRgbLeastFloor, kRgbLeastFloor, kRgbLeastFloor},
                                 {16.0 * 255.0 / 100.0, 16.0, 16.0},
                                 {8.0, 48.0, 64.0},
                                 {16.0, 16.0, 48.0}};
    const int row = kind == enColorSpace::eLab      ? 1
                    : kind == enColorSpace::eHsv    ? 2
                    : kind == enColorSpace::eChroma ? 3
                                                    : 0;
    for (int c = 0; c < 3; ++c)
        floors[c] = levels[row][c];
    floors[3] = 4.0;
    if (row == 0)
    {
        // A shade of an RGB colour is the colour scaled, so it lies its
        // share of darkening times the colour's length away: a dark class
        // keeps out the dark background a fixed floor would take, a bright
        // one reaches its shaded side.
        const double length = std::sqrt(mean[0] * mean[0] + mean[1] * mean[1] + mean[2] * mean[2]);
        for (int c = 0; c < 3; ++c)
            floors[c] = std::max(kRgbLeastFloor, kRgbShade * length);
    }
}

void AddToHistograms(const std::uint32_t* pixels, std::size_t count, tChannelHistograms& histograms)
{
    for (std::size_t i = 0; i < count; ++i)
    {
        for (std::size_t c = 0; c < 4; ++c)
            ++histograms[c][(pixels[i] >> (8 * c)) & 0xFFu];
    }
}

bool SetThresholdsByPolicy(CZivirEvavaveredIvedor& classifier, const tClassPixels* classes,
                           std::size_t classCount, const std::uint32_t* rejected,
                           std::size_t rejectedCount, const tPolicyOptions& options,
                           tPolicyClass* results, const char** message)
{
    return SetThresholdsByPolicyFrom(classifier, classes, nullptr, classCount, rejected,
                                     rejectedCount, options, results, message);
}

bool SetThresholdsByPolicyFrom(CZivirEvavaveredIvedor& classifier, const tClassPixels* classes,
                               const tChannelHistograms* histograms, std::size_t classCount,
                               const std::uint32_t* rejected, std::size_t rejectedCount,
                               const tPolicyOptions& options, tPolicyClass* results,
                               const char** message)
{
    if ((classes == nullptr && classCount != 0) || (rejected == nullptr && rejectedCount != 0) ||
        (results == nullptr && classCount != 0))
        return Fail(message, "NULL pointer for the threshold policy");
    if (!(options.K >= 0.0) || !std::isfinite(options.K) || !(options.NeighbourShare >= 0.0) ||
        !std::isfinite(options.NeighbourShare) || std::isnan(options.NeighbourReach) ||
        !(options.MaxShare >= 0.0 && options.MaxShare <= 1.0))
        return Fail(message, "Bad threshold policy options");
    for (double floor : options.Floor)
    {
        if (!std::isfinite(floor))
            return Fail(message, "Bad threshold policy options");
    }
    std::size_t total = rejectedCount;
    for (std::size_t i = 0; i < classCount; ++i)
    {
        if (classes[i].Pixels == nullptr && classes[i].Count != 0)
            return Fail(message, "NULL pointer for the threshold policy");
        total += classes[i].Count;
        if (classes[i].Count > kMaxPixels || total > kMaxPixels)
            return Fail(message, "Too many pixels for the threshold policy (at most 2^28)");
    }
    try
    {
        tRuleSnapshot snapshot;
        const char* failure = nullptr;
        if (!TakeRuleSnapshot(classifier, snapshot, &failure))
            return Fail(message, failure);
        const auto keep = (0xFF00u >> snapshot.BitResolution) & 0xFFu;
        tRule rule{&snapshot, {}, 0};
        for (int c = 0; c < 4; ++c)
            rule.BitMask |= snapshot.ChnUsed[c] ? keep << (8 * c) : 0u;
        for (const tRuleColor& color : snapshot.Colors)
        {
            tBox box{};
            for (std::size_t c = 0; c < 4; ++c)
                box[c] = static_cast<float>(color.Threshold[c]);
            rule.Boxes.push_back(box);
        }
        const auto indexOf = [&snapshot](int id) -> std::size_t
        {
            for (std::size_t i = 0; i < snapshot.Colors.size(); ++i)
            {
                if (snapshot.Colors[i].ID == id)
                    return i;
            }
            return snapshot.Colors.size();
        };
        std::vector<std::size_t> colourOf(classCount);
        for (std::size_t i = 0; i < classCount; ++i)
        {
            colourOf[i] = indexOf(classes[i].ID);
            if (colourOf[i] == snapshot.Colors.size())
                return Fail(message, "Class has no taught pixels");
        }
        const double reach = options.NeighbourReach >= 0.0 ? options.NeighbourReach : 2.0;

        // The policy boxes.
        std::vector<tBox> low(classCount);
        tChannelHistograms counted{};
        for (std::size_t i = 0; i < classCount; ++i)
        {
            const tRuleColor& color = snapshot.Colors[colourOf[i]];
            const tChannelHistograms* histogram = histograms != nullptr ? &histograms[i] : nullptr;
            if (histogram == nullptr)
            {
                counted = {};
                AddToHistograms(classes[i].Pixels, classes[i].Count, counted);
                histogram = &counted;
            }
            const bool learnedSpread = Empty(*histogram);
            float variance[4] = {};
            if (learnedSpread && !classifier.GetLearnedColorVariance(classes[i].ID, variance))
                return Fail(message, classifier.GetLastErrorString());
            // The nearest other mean.
            const tRuleColor* neighbour = nullptr;
            double nearest = std::numeric_limits<double>::infinity();
            for (const tRuleColor& other : snapshot.Colors)
            {
                if (other.ID == color.ID)
                    continue;
                double sumSq = 0.0;
                for (int c = 0; c < snapshot.Channels; ++c)
                {
                    const double d = snapshot.ChnUsed[c] ? color.Mean[c] - other.Mean[c] : 0.0;
                    sumSq += d * d;
                }
                if (sumSq < nearest)
                {
                    nearest = sumSq;
                    neighbour = &other;
                }
            }
            tPolicyClass& result = results[i];
            result = tPolicyClass{};
            result.ID = classes[i].ID;
            double mean[4] = {};
            for (int c = 0; c < 4; ++c)
                mean[c] = snapshot.ChnUsed[c] ? color.Mean[c] : 0.0;
            double floors[4];
            PolicyFloors(snapshot.ColorSpace, mean, floors);
            for (int c = 0; c < 4; ++c)
            {
                if (options.Floor[c] >= 0.0)
                    floors[c] = options.Floor[c];
                result.Floor[c] = static_cast<float>(floors[c]);
            }
            tBox box{};
            for (int c = 0; c < 4; ++c)
            {
                const auto cc = static_cast<std::size_t>(c);
                if (!snapshot.ChnUsed[c])
                    continue;
                const double spread =
                    !learnedSpread ? RobustSpread((*histogram)[cc])
                                   : (variance[c] > 0.0f ? std::sqrt(double{variance[c]}) : 0.0);
                double t = std::max(options.K * spread, floors[c]);
                // Towards the neighbour only as far as the class's own
                // variation reaches: a uniform rectangle keeps its floor
                // rather than growing into colours nobody taught.
                if (neighbour != nullptr)
                    t = std::max(t, std::min(options.NeighbourShare *
                                                 std::fabs(color.Mean[c] - neighbour->Mean[c]),
                                             reach * options.K * spread));
                box[cc] = static_cast<float>(t);
                result.Spread[c] = static_cast<float>(spread);
                result.Box[c] = box[cc];
                // Never narrowed below the spread of what it was taught, nor
                // below a quarter of the floor: a reject area of nearly the
                // class's own colour must not leave the class nothing.
                low[i][cc] =
                    std::min(box[cc], static_cast<float>(std::max(2.0 * spread, 0.25 * floors[c])));
            }
            rule.Boxes[colourOf[i]] = box;
        }

        // Counter-examples and each class's own pixels: distinct masked
        // values, with their weight.
        std::vector<tCounter> counters;
        AddDistinct(rejected, rejectedCount, rule.BitMask, 0, counters);
        std::vector<std::vector<tCounter>> own(classCount);
        std::vector<std::uint64_t> counterTotal(classCount, rejectedCount);
        for (std::size_t i = 0; i < classCount; ++i)
        {
            AddDistinct(classes[i].Pixels, classes[i].Count, rule.BitMask,
                        static_cast<std::uint32_t>(classes[i].ID), own[i]);
            if (!options.OthersAreCounterExamples)
                continue;
            counters.insert(counters.end(), own[i].begin(), own[i].end());
            for (std::size_t j = 0; j < classCount; ++j)
                counterTotal[j] += classes[j].ID != classes[i].ID ? classes[i].Count : 0;
        }
        // Rounds: a pixel one class leaves may go to another.
        std::vector<std::vector<const tCounter*>> taken(classCount);
        for (int round = 0; round < 64; ++round)
        {
            for (auto& list : taken)
                list.clear();
            for (const tCounter& counter : counters)
            {
                const int at = rule.Classify(counter.Value);
                if (at < 0)
                    continue;
                const int id = snapshot.Colors[static_cast<std::size_t>(at)].ID;
                if (static_cast<std::uint32_t>(id) == counter.Owner)
                    continue;
                for (std::size_t i = 0; i < classCount; ++i)
                {
                    if (colourOf[i] == static_cast<std::size_t>(at))
                        taken[i].push_back(&counter);
                }
            }
            // The classes that take more than their share.
            std::vector<std::size_t> over;
            std::vector<std::uint64_t> allowedOf(classCount);
            for (std::size_t i = 0; i < classCount; ++i)
            {
                std::uint64_t weight = 0;
                for (const tCounter* counter : taken[i])
                    weight += counter->Weight;
                if (round == 0)
                    results[i].CounterExamples = weight;
                allowedOf[i] = static_cast<std::uint64_t>(
                    std::floor(options.MaxShare * static_cast<double>(counterTotal[i])));
                if (weight > allowedOf[i])
                    over.push_back(i);
            }
            if (over.empty())
                break;
            // What each may take when it narrows or widens again: every
            // counter-example its policy box would give it (the other boxes
            // as they are now), not only what it takes now, so a channel cut
            // in an earlier round widens again when another channel's cut
            // now keeps that counter-example out. One pass ranks each
            // counter-example's boxes for all of them.
            std::vector<std::vector<const tCounter*>> contenders(classCount);
            std::vector<double> distance(snapshot.Colors.size());
            for (const tCounter& counter : counters)
            {
                const auto [best, second] = rule.Rank(counter.Value, distance);
                for (std::size_t i : over)
                {
                    const std::size_t colour = colourOf[i];
                    double d[4];
                    rule.Distances(colour, counter.Value, d);
                    if (counter.Owner == static_cast<std::uint32_t>(classes[i].ID) ||
                        !rule.Inside(d, Policy(results[i])))
                        continue;
                    // Inside its box it wins against the nearest other box.
                    const int other = best == static_cast<int>(colour) ? second : best;
                    const auto o = static_cast<std::size_t>(other);
                    if (other < 0 || distance[colour] < distance[o] ||
                        (distance[colour] == distance[o] && colour < o))
                        contenders[i].push_back(&counter);
                }
            }
            bool narrowed = false;
            for (std::size_t i : over)
            {
                tBox& box = rule.Boxes[colourOf[i]];
                const tBox before = box;
                Narrow(rule, colourOf[i], contenders[i], allowedOf[i], low[i], Policy(results[i]),
                       box);
                narrowed = narrowed || box != before;
            }
            if (!narrowed)
                break;
        }

        for (std::size_t i = 0; i < classCount; ++i)
        {
            tPolicyClass& result = results[i];
            const tBox& box = rule.Boxes[colourOf[i]];
            for (std::size_t c = 0; c < 4; ++c)
                result.Thresholds[c] = box[c];
            std::uint64_t accepted = 0;
            for (const tCounter& counter : counters)
            {
                if (counter.Owner != static_cast<std::uint32_t>(result.ID) &&
                    (counter.Owner == 0 || options.OthersAreCounterExamples))
                {
                    double d[4];
                    rule.Distances(colourOf[i], counter.Value, d);
                    accepted += rule.Inside(d, box) ? counter.Weight : 0;
                }
            }
            result.CounterAccepted = accepted;
            std::uint64_t kept = 0;
            for (const tCounter& value : own[i])
                kept +=
                    rule.Classify(value.Value) == static_cast<int>(colourOf[i]) ? value.Weight : 0;
            result.OwnAccepted = classes[i].Count != 0 ? static_cast<double>(kept) /
                                                             static_cast<double>(classes[i].Count)
                                                       : 0.0;
        }
        // Found first, then set: a failure in between restores what was there.
        std::vector<tBox> saved;
        for (std::size_t i = 0; i < classCount; ++i)
        {
            float packed[4] = {};
            float old[4] = {};
            int n = 0;
            if (!classifier.GetRunThreshold(classes[i].ID, old))
                return Fail(message, classifier.GetLastErrorString());
            saved.push_back({old[0], old[1], old[2], old[3]});
            for (int c = 0; c < 4; ++c)
            {
                if (snapshot.ChnUsed[c])
                    packed[n++] = results[i].Thresholds[c];
            }
            if (!classifier.SetRunThreshold(classes[i].ID, packed))
            {
                const char* why = classifier.GetLastErrorString();
                for (std::size_t j = 0; j < saved.size(); ++j)
                {
                    float back[4] = {};
                    int m = 0;
                    for (std::size_t c = 0; c < 4; ++c)
                    {
                        if (snapshot.ChnUsed[c])
                            back[m++] = saved[j][c];
                    }
                    classifier.SetRunThreshold(classes[j].ID, back);
                }
                return Fail(message, why);
            }
        }
        if (message != nullptr)
            *message = "";
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return Fail(message, "Out of memory for the threshold policy");
    }
}

enFit JudgeFit(double ownAccepted, double pictureShare, double taughtShare, double beyondFloors)
{
    if (ownAccepted < 0.25)
        return enFit::eTooNarrow;
    if (pictureShare >= 0.5 && pictureShare > 4.0 * taughtShare && beyondFloors >= 0.1)
        return enFit::eTooWide;
    return enFit::eFits;
}

bool ShareBeyondFloors(CZivirEvavaveredIvedor& classifier, int colorID, const std::uint32_t* pixels,
                       std::size_t count, double& share, const char** message)
{
    if (pixels == nullptr && count != 0)
        return Fail(message, "NULL pointer for the threshold policy");
    float learned[4] = {};
    bool used[4] = {};
    if (!classifier.GetLearnedColorMean(colorID, learned) || !classifier.GetChnsUsed(used))
        return Fail(message, classifier.GetLastErrorString());
    double mean[4] = {};
    for (int c = 0; c < 4; ++c)
        mean[c] = used[c] ? double{learned[c]} : 0.0;
    double floors[4];
    PolicyFloors(classifier.GetColorSpace(), mean, floors);
    std::size_t beyond = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        for (int c = 0; c < 4; ++c)
        {
            const double x = static_cast<double>((pixels[i] >> (8 * c)) & 0xFFu);
            if (used[c] && std::fabs(x - mean[c]) > floors[c])
            {
                ++beyond;
                break;
            }
        }
    }
    share = count != 0 ? static_cast<double>(beyond) / static_cast<double>(count) : 0.0;
    if (message != nullptr)
        *message = "";
    return true;
}

const char* FitAdvice(enFit fit)
{
    switch (fit)
    {
        case enFit::eTooNarrow:
            return "its box takes almost none of its own taught pixels: teach another rectangle "
                   "(on the shaded side too) or try another colour space";
        case enFit::eTooWide:
            return "its box takes half of the picture or more: mark a reject area on what it "
                   "should leave, or try another colour space";
        case enFit::eFits:
            break;
    }
    return "";
}

int ChooseHueShift(const std::uint8_t* hues, const std::uint8_t* saturations,
                   const std::uint8_t* classOf, std::size_t count)
{
    if (hues == nullptr || saturations == nullptr || classOf == nullptr)
        return 0;
    std::array<double, 256> sx{};
    std::array<double, 256> sy{};
    std::array<double, 256> weight{};
    constexpr double kStep = 2.0 * std::numbers::pi / 256.0;
    for (std::size_t i = 0; i < count; ++i)
    {
        const double w = saturations[i];
        sx[classOf[i]] += w * std::cos(kStep * hues[i]);
        sy[classOf[i]] += w * std::sin(kStep * hues[i]);
        weight[classOf[i]] += w;
    }
    std::vector<double> means;
    for (std::size_t k = 0; k < 256; ++k)
    {
        if (weight[k] > 0.0)
        {
            double angle = std::atan2(sy[k], sx[k]) / kStep;
            means.push_back(angle < 0.0 ? angle + 256.0 : angle);
        }
    }
    if (means.empty())
        return 0;
    std::sort(means.begin(), means.end());
    double widest = -1.0;
    double middle = 0.0;
    for (std::size_t i = 0; i < means.size(); ++i)
    {
        const double from = means[i];
        const double to = i + 1 < means.size() ? means[i + 1] : means[0] + 256.0;
        if (to - from > widest)
        {
            widest = to - from;
            middle = (from + to) / 2.0;
        }
    }
    // Shifted hue = hue + shift (mod 256): the middle of the gap goes to 0.
    const long shift = std::lround(256.0 - middle);
    return static_cast<int>(((shift % 256) + 256) % 256);
}

}  // namespace Zivir
