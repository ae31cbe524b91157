// The colour QC over arbitrary classifiers, thresholds and pictures:
// - the distance, margin and nearest-class maps equal a direct computation
//   from the classifier's learned means and RUN thresholds, with the
//   classifier's own Classify as the rule;
// - thresholds tuned from counter-examples (TuneThresholds) are never
//   negative, keep to the allowed share, and each k is the largest allowed:
//   a box a little wider takes more counter-examples than the share allows;
// - the default policy's thresholds (SetThresholdsByPolicy) lie between its
//   lowest box and its policy box, and each channel narrowed by a
//   counter-example is as wide as the share allows, given the others.
// The input is read byte by byte (FuzzColorQCInput.h); past its end every
// byte reads 0.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "FuzzColorQCInput.h"
#include "FuzzSupport.h"
#include "ZivirEvavaveredIvedor/ColorDistance.h"
#include "ZivirEvavaveredIvedor/ColorSpaces.h"
#include "ZivirEvavaveredIvedor/CounterExampleThresholds.h"
#include "ZivirEvavaveredIvedor/ThresholdPolicy.h"
#include "ZivirEvavaveredIvedor/ZivirEvavaveredIvedor.h"

namespace
{

using namespace ZivirFuzz;

struct tClass
{
    int ID;
    std::vector<std::uint32_t> Pixels;
};

// What the checks need to know of the classifier, read through its API.
struct tView
{
    bool Used[4] = {};
    std::uint32_t Keep = 0;  // the bits a channel keeps at its resolution
    float Units[4] = {};
    std::vector<int> IDs;
    std::vector<std::array<float, 4>> Means;
    std::vector<std::array<float, 4>> Thresholds;

    double Value(std::uint32_t pixel, int c) const
    {
        return static_cast<double>((pixel >> (8 * c)) & Keep & 0xFFu);
    }
    double Distance(std::size_t slot, std::uint32_t pixel) const
    {
        double sum = 0.0;
        for (int c = 0; c < 4; ++c)
        {
            if (Used[c])
            {
                const double d = (Value(pixel, c) - Means[slot][c]) * Units[c];
                sum += d * d;
            }
        }
        return std::sqrt(sum);
    }
    // The largest |x - mean| / threshold, with 0 / 0 as 0 and x / 0 as
    // infinity; NaN when a threshold is NaN.
    double Margin(std::size_t slot, std::uint32_t pixel) const
    {
        double margin = 0.0;
        for (int c = 0; c < 4; ++c)
        {
            if (!Used[c])
                continue;
            const double d = std::fabs(Value(pixel, c) - Means[slot][c]);
            const double t = Thresholds[slot][c];
            if (std::isnan(t))
                return std::numeric_limits<double>::quiet_NaN();
            const double r =
                d == 0.0 ? 0.0 : (t <= 0.0 ? std::numeric_limits<double>::infinity() : d / t);
            margin = std::max(margin, r);
        }
        return margin;
    }
};

tView ViewOf(CZivirEvavaveredIvedor& classifier)
{
    tView view;
    classifier.GetChnsUsed(view.Used);
    view.Keep = (0xFF00u >> classifier.GetBitResolution()) & 0xFFu;
    Zivir::ColorSpaceUnits(classifier.GetColorSpace(), view.Units);
    std::vector<int> ids;
    classifier.GetColorIDs(&ids);
    for (int id : ids)
    {
        std::array<float, 4> mean{};
        std::array<float, 4> thresholds{};
        if (!classifier.GetLearnedColorMean(id, mean.data()))
            continue;  // an ID without taught pixels takes no part
        ZIVIR_FUZZ_CHECK(classifier.GetRunThreshold(id, thresholds.data()));
        view.IDs.push_back(id);
        view.Means.push_back(mean);
        view.Thresholds.push_back(thresholds);
    }
    return view;
}

bool Near(double measured, double expected, double scale)
{
    if (std::isnan(expected) || std::isnan(measured))
        return std::isnan(expected) && std::isnan(measured);
    if (std::isinf(expected) || std::isinf(measured))
        return expected == measured;
    return std::fabs(measured - expected) <= 1e-4 * std::max(1.0, scale);
}

// The maps of a small picture against the direct computation.
void CheckDistances(CZivirEvavaveredIvedor& classifier, CInput& in)
{
    const int width = 1 + in.Byte() % 8;
    const int height = 1 + in.Byte() % 4;
    const bool masked = (in.Byte() & 1) != 0;
    const int threads = in.Byte() % 3;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    std::vector<unsigned char> mask(pixels.size(), 1);
    for (std::size_t n = 0; n < pixels.size(); ++n)
    {
        pixels[n] = in.Pixel();
        if (masked)
            mask[n] = in.Byte() & 1;
    }
    const tColorInterfaceImage image{reinterpret_cast<const unsigned char*>(pixels.data()),
                                     width,
                                     height,
                                     width * 4,
                                     classifier.GetColorSpace(),
                                     masked ? mask.data() : nullptr,
                                     width};
    CColorDistance distance;
    const char* message = nullptr;
    if (!distance.Compile(classifier, &message))
    {
        ZIVIR_FUZZ_CHECK(!classifier.CanRun());
        return;
    }
    std::vector<float> distances(pixels.size()), margins(pixels.size());
    std::vector<unsigned char> nearest(pixels.size(), 0xEE);
    const tDistanceMaps maps{distances.data(), width, margins.data(), width, nearest.data(), width};
    ZIVIR_FUZZ_CHECK(distance.Measure(&image, &maps, threads, &message));

    const tView view = ViewOf(classifier);
    for (std::size_t n = 0; n < pixels.size(); ++n)
    {
        if (mask[n] == 0 || view.IDs.empty())
        {
            ZIVIR_FUZZ_CHECK(std::isnan(distances[n]) && std::isnan(margins[n]));
            ZIVIR_FUZZ_CHECK(nearest[n] == 0);
            continue;
        }
        const int ruled = classifier.Classify(pixels[n]);
        std::size_t slot = 0;
        if (ruled != 0)
        {
            ZIVIR_FUZZ_CHECK(nearest[n] == ruled);
            slot = static_cast<std::size_t>(std::find(view.IDs.begin(), view.IDs.end(), ruled) -
                                            view.IDs.begin());
            ZIVIR_FUZZ_CHECK(slot < view.IDs.size());
        }
        else
        {
            // The nearest mean, box ignored, the lower ID on a tie; a near
            // tie (rounding apart) may go either way.
            double best = std::numeric_limits<double>::infinity();
            for (std::size_t s = 0; s < view.IDs.size(); ++s)
                best = std::min(best, view.Distance(s, pixels[n]));
            bool found = false;
            for (std::size_t s = 0; s < view.IDs.size() && !found; ++s)
            {
                if (view.IDs[s] == nearest[n])
                {
                    ZIVIR_FUZZ_CHECK(Near(view.Distance(s, pixels[n]), best, best));
                    slot = s;
                    found = true;
                }
            }
            ZIVIR_FUZZ_CHECK(found);
        }
        const double expected = view.Distance(slot, pixels[n]);
        ZIVIR_FUZZ_CHECK(Near(distances[n], expected, expected));
        const double margin = view.Margin(slot, pixels[n]);
        ZIVIR_FUZZ_CHECK(Near(margins[n], margin, margin));
    }
}

// Every pixel of every class and the rejected ones: (pixel, owner ID), the
// owner 0 for a rejected pixel.
std::vector<std::pair<std::uint32_t, int>> CounterCandidates(
    const std::vector<tClass>& classes, const std::vector<std::uint32_t>& rejected, bool others)
{
    std::vector<std::pair<std::uint32_t, int>> all;
    for (std::uint32_t p : rejected)
        all.emplace_back(p, 0);
    for (const tClass& c : classes)
    {
        for (std::uint32_t p : c.Pixels)
        {
            if (others)
                all.emplace_back(p, c.ID);
        }
    }
    return all;
}

constexpr double kEdge = 1e-4;

std::uint64_t Allowed(double share, std::uint64_t counterExamples)
{
    return static_cast<std::uint64_t>(std::floor(share * static_cast<double>(counterExamples)));
}

// Counter-examples of class id inside a box (thresholds by channel
// position), each threshold moved by slack: the means read back are floats,
// the rule's are not, so a value right at the edge may go either way.
std::uint64_t InsideBox(const tView& view, std::size_t slot, const double* thresholds,
                        const std::vector<std::pair<std::uint32_t, int>>& counter, int id,
                        double slack)
{
    std::uint64_t inside = 0;
    for (const auto& [pixel, owner] : counter)
    {
        if (owner == id)
            continue;
        bool in = true;
        for (int c = 0; c < 4 && in; ++c)
            in = !view.Used[c] ||
                 std::fabs(view.Value(pixel, c) - view.Means[slot][c]) <= thresholds[c] + slack;
        inside += in;
    }
    return inside;
}

void CheckTuning(CZivirEvavaveredIvedor& classifier, const std::vector<tClass>& classes,
                 const std::vector<std::uint32_t>& rejected, CInput& in)
{
    Zivir::tCounterExampleOptions options;
    options.MaxK = in.Byte() / 16.0;
    options.Minimum = in.Byte() / 8.0 + (in.Byte() & 1 ? 0.1 : 0.0);  // 0.1 is not a float
    options.MaxShare = (in.Byte() % 5) / 8.0;
    options.OthersAreCounterExamples = (in.Byte() & 1) != 0;

    std::vector<Zivir::tClassPixels> given;
    for (const tClass& c : classes)
        given.push_back({c.ID, c.Pixels.data(), c.Pixels.size()});
    std::vector<Zivir::tClassTuning> results(given.size());
    const char* message = nullptr;
    if (!Zivir::TuneThresholds(classifier, given.data(), given.size(), rejected.data(),
                               rejected.size(), options, results.data(), &message))
        return;

    const tView view = ViewOf(classifier);
    const auto counterAll = CounterCandidates(classes, rejected, options.OthersAreCounterExamples);
    for (std::size_t i = 0; i < classes.size(); ++i)
    {
        const Zivir::tClassTuning& r = results[i];
        ZIVIR_FUZZ_CHECK(r.K >= 0.0 && r.K <= options.MaxK);
        const std::size_t slot = static_cast<std::size_t>(
            std::find(view.IDs.begin(), view.IDs.end(), r.ID) - view.IDs.begin());
        ZIVIR_FUZZ_CHECK(slot < view.IDs.size());
        for (int c = 0; c < 4; ++c)
        {
            ZIVIR_FUZZ_CHECK(!(r.Thresholds[c] < 0.0f) && !std::isnan(r.Thresholds[c]));
            ZIVIR_FUZZ_CHECK(r.Thresholds[c] == view.Thresholds[slot][c]);
        }
        std::uint64_t examples = rejected.size();
        for (const tClass& c : classes)
            examples += options.OthersAreCounterExamples && c.ID != r.ID ? c.Pixels.size() : 0;
        ZIVIR_FUZZ_CHECK(r.CounterExamples == examples);
        const std::uint64_t allowed = Allowed(options.MaxShare, examples);
        double box[4];
        for (int c = 0; c < 4; ++c)
            box[c] = r.Thresholds[c];
        ZIVIR_FUZZ_CHECK(InsideBox(view, slot, box, counterAll, r.ID, -kEdge) <= r.CounterAccepted);
        ZIVIR_FUZZ_CHECK(InsideBox(view, slot, box, counterAll, r.ID, kEdge) >= r.CounterAccepted);
        ZIVIR_FUZZ_CHECK(r.K == 0.0 || r.CounterAccepted <= allowed);
        if (r.K >= options.MaxK)
            continue;
        // A box a little wider takes more than the share allows.
        float variance[4] = {};
        ZIVIR_FUZZ_CHECK(classifier.GetLearnedColorVariance(r.ID, variance));
        const double wider = r.K * 1.001 + 1e-9;
        for (int c = 0; c < 4; ++c)
        {
            const double sigma = variance[c] > 0.0f ? std::sqrt(double{variance[c]}) : 0.0;
            box[c] = std::max(wider * sigma, options.Minimum);
        }
        ZIVIR_FUZZ_CHECK(InsideBox(view, slot, box, counterAll, r.ID, kEdge) > allowed);
    }
}

// Counter-examples the rule gives class id wrongly.
std::uint64_t TakenWrongly(CZivirEvavaveredIvedor& classifier,
                           const std::vector<std::pair<std::uint32_t, int>>& counter, int id)
{
    std::uint64_t taken = 0;
    for (const auto& [pixel, owner] : counter)
        taken += owner != id && classifier.Classify(pixel) == id;
    return taken;
}

void CheckPolicy(CZivirEvavaveredIvedor& classifier, const std::vector<tClass>& classes,
                 const std::vector<std::uint32_t>& rejected, CInput& in)
{
    Zivir::tPolicyOptions options;
    options.K = in.Byte() / 32.0;
    options.NeighbourShare = in.Byte() / 256.0;
    options.MaxShare = (in.Byte() % 5) / 8.0;
    options.OthersAreCounterExamples = (in.Byte() & 1) != 0;
    if (in.Byte() & 1)
    {
        for (double& floor : options.Floor)
            floor = in.Byte() / 4.0;
    }
    std::vector<Zivir::tClassPixels> given;
    for (const tClass& c : classes)
        given.push_back({c.ID, c.Pixels.data(), c.Pixels.size()});
    std::vector<Zivir::tPolicyClass> results(given.size());
    const char* message = nullptr;
    if (!Zivir::SetThresholdsByPolicy(classifier, given.data(), given.size(), rejected.data(),
                                      rejected.size(), options, results.data(), &message))
        return;

    const tView view = ViewOf(classifier);
    const auto counter = CounterCandidates(classes, rejected, options.OthersAreCounterExamples);
    for (std::size_t i = 0; i < classes.size(); ++i)
    {
        const Zivir::tPolicyClass& r = results[i];
        const std::size_t slot = static_cast<std::size_t>(
            std::find(view.IDs.begin(), view.IDs.end(), r.ID) - view.IDs.begin());
        ZIVIR_FUZZ_CHECK(slot < view.IDs.size());
        std::uint64_t examples = rejected.size();
        for (const tClass& c : classes)
            examples += options.OthersAreCounterExamples && c.ID != r.ID ? c.Pixels.size() : 0;
        const std::uint64_t allowed = Allowed(options.MaxShare, examples);
        const std::uint64_t taken = TakenWrongly(classifier, counter, r.ID);
        for (int c = 0; c < 4; ++c)
        {
            if (!view.Used[c])
                continue;
            const float t = r.Thresholds[c];
            ZIVIR_FUZZ_CHECK(t >= 0.0f && std::isfinite(t) && t == view.Thresholds[slot][c]);
            ZIVIR_FUZZ_CHECK(t <= r.Box[c] && r.Box[c] >= r.Floor[c]);
            const float low = std::min(
                r.Box[c],
                static_cast<float>(std::max(2.0 * r.Spread[c], 0.25 * double{r.Floor[c]})));
            // low is formed from the float spread reported: near enough.
            ZIVIR_FUZZ_CHECK(t >= low * (1.0f - 1e-6f) - 1e-6f);
            // Narrowed below its box and not held at its lowest: one step
            // wider takes more than the share allows.
            if (t >= r.Box[c] || t <= low * (1.0f + 1e-6f) + 1e-6f || taken > allowed)
                continue;
            CZivirEvavaveredIvedor wider(classifier);
            float packed[4] = {};
            int k = 0;
            for (int u = 0; u < 4; ++u)
            {
                if (view.Used[u])
                    packed[k++] = u == c ? std::nextafter(t, std::numeric_limits<float>::max())
                                         : r.Thresholds[u];
            }
            ZIVIR_FUZZ_CHECK(wider.SetRunThreshold(r.ID, packed));
            ZIVIR_FUZZ_CHECK(TakenWrongly(wider, counter, r.ID) > allowed);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CInput in(data, size);
    CZivirEvavaveredIvedor classifier;
    if (!classifier.Create(in.Space(), static_cast<std::uint8_t>(in.Byte() & 0x0F),
                           1 + in.Byte() % 8, 0))
        return 0;
    const int classCount = 1 + in.Byte() % 4;
    std::vector<tClass> classes;
    classifier.StartTeach();
    for (int i = 0; i < classCount; ++i)
    {
        tClass c;
        if (!classifier.GetNewColorID(c.ID))
            return 0;
        const int count = 1 + in.Byte() % 12;
        for (int n = 0; n < count; ++n)
        {
            c.Pixels.push_back(in.Pixel());
            ZIVIR_FUZZ_CHECK(classifier.TeachPixel(c.Pixels.back(), c.ID));
        }
        classes.push_back(std::move(c));
    }
    if (!classifier.EndTeach())
        return 0;
    std::vector<std::uint32_t> rejected(in.Byte() % 16);
    for (std::uint32_t& p : rejected)
        p = in.Pixel();

    switch (in.Byte() % 3)
    {
        case 0:  // thresholds as given, NaN, 0 and infinity among them
            for (const tClass& c : classes)
            {
                float thresholds[4];
                for (float& t : thresholds)
                    t = in.Threshold();
                classifier.SetRunThreshold(c.ID, thresholds);
            }
            break;
        case 1:
            CheckTuning(classifier, classes, rejected, in);
            break;
        default:
            CheckPolicy(classifier, classes, rejected, in);
            break;
    }
    CheckDistances(classifier, in);
    return 0;
}
