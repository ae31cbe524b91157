// Distance, margin and nearest-class maps. The class of each pixel comes from
// the compiled colour table (or, where none fits, a copy of the classifier);
// the distances from per-class, per-channel tables indexed by the raw byte:
// its masked value's squared, scaled difference from the class mean and its
// difference over the class threshold.
#include "ZivirEvavaveredIvedor/ColorDistance.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <vector>

#include "RuleSnapshot.h"
#include "ZivirEvavaveredIvedor/ColorSpaces.h"
#include "ZivirEvavaveredIvedor/ColorTable.h"

using Zivir::Table::tRuleSnapshot;

struct CColorDistance::tCompiled
{
    CColorTable Table;  // empty where the classifier does not fit in a table
    std::unique_ptr<CZivirEvavaveredIvedor> Classifier;  // then this classifies
    IMG_ATTR ColorSpace = IMG_ATTR_NONE;
    int UsedCount = 0;
    int UsedChannel[4] = {};
    int Slots = 0;
    int SlotOfID[256] = {};
    unsigned char IDOfSlot[256] = {};
    std::vector<float> Squares;  // [slot][k][raw byte]
    std::vector<float> Ratios;   // [slot][k][raw byte]

    const float* SquaresOf(int slot, int k) const
    {
        return Squares.data() + (static_cast<std::size_t>(slot) * 4 + k) * 256;
    }
    const float* RatiosOf(int slot, int k) const
    {
        return Ratios.data() + (static_cast<std::size_t>(slot) * 4 + k) * 256;
    }
};

namespace
{

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

bool Fail(const char** message, const char* text)
{
    if (message != nullptr)
        *message = text;
    return false;
}

float Ratio(double difference, double threshold)
{
    if (std::isnan(threshold) || std::isnan(difference))
        return kNaN;
    if (difference == 0.0)
        return 0.0f;
    if (threshold <= 0.0)
        return std::numeric_limits<float>::infinity();
    return static_cast<float>(difference / threshold);
}

const char* CheckArguments(const CColorDistance& distance, IMG_ATTR space,
                           const tColorInterfaceImage* image, const tDistanceMaps* maps,
                           int threads)
{
    if (!distance.IsCompiled())
        return "Color distance has not been compiled";
    if (image == nullptr || image->pPixels == nullptr)
        return "No color pixels";
    if (image->Width < 1 || image->Height < 1 ||
        static_cast<std::int64_t>(image->Width) * image->Height >
            std::numeric_limits<std::int32_t>::max())
        return "Bad image size";
    if (static_cast<std::uint64_t>(static_cast<std::uint32_t>(image->Stride)) <
        4u * static_cast<std::uint64_t>(image->Width))
        return "Bad stride";
    if (image->ColorSpace != space)
        return "Cannot work with input image color space";
    if (maps == nullptr ||
        (maps->pDistance == nullptr && maps->pMargin == nullptr && maps->pNearest == nullptr))
        return "No output maps";
    if ((maps->pDistance != nullptr && maps->DistanceStride < image->Width) ||
        (maps->pMargin != nullptr && maps->MarginStride < image->Width) ||
        (maps->pNearest != nullptr && maps->NearestStride < image->Width))
        return "Output map stride below image width";
    if (threads < 0)
        return "Bad thread count";
    return nullptr;
}

}  // namespace

CColorDistance::CColorDistance() noexcept = default;
CColorDistance::~CColorDistance() = default;
CColorDistance::CColorDistance(CColorDistance&& other) noexcept = default;
CColorDistance& CColorDistance::operator=(CColorDistance&& other) noexcept = default;

bool CColorDistance::IsCompiled() const noexcept { return m_Compiled != nullptr; }

bool CColorDistance::Compile(const CZivirEvavaveredIvedor& classifier, const char** message)
{
    try
    {
        tRuleSnapshot snapshot;
        const char* failure = nullptr;
        if (!Zivir::Table::TakeRuleSnapshot(classifier, snapshot, &failure))
            return Fail(message, failure);
        auto compiled = std::make_unique<tCompiled>();
        if (!CColorTable::CanCompile(snapshot.UseComponents, snapshot.BitResolution) ||
            !compiled->Table.Compile(classifier))
            compiled->Classifier = std::make_unique<CZivirEvavaveredIvedor>(classifier);
        compiled->ColorSpace = snapshot.ColorSpace;
        for (int c = 0; c < snapshot.Channels; ++c)
        {
            if (snapshot.ChnUsed[c])
                compiled->UsedChannel[compiled->UsedCount++] = c;
        }
        float units[4];
        Zivir::ColorSpaceUnits(snapshot.ColorSpace, units);
        const auto keep = static_cast<unsigned>((0xFF00u >> snapshot.BitResolution) & 0xFFu);

        std::fill(std::begin(compiled->SlotOfID), std::end(compiled->SlotOfID), -1);
        compiled->Slots = static_cast<int>(snapshot.Colors.size());
        compiled->Squares.assign(snapshot.Colors.size() * 4 * 256, 0.0f);
        compiled->Ratios.assign(snapshot.Colors.size() * 4 * 256, 0.0f);
        for (std::size_t slot = 0; slot < snapshot.Colors.size(); ++slot)
        {
            const Zivir::Table::tRuleColor& color = snapshot.Colors[slot];
            compiled->SlotOfID[color.ID] = static_cast<int>(slot);
            compiled->IDOfSlot[slot] = static_cast<unsigned char>(color.ID);
            for (int k = 0; k < compiled->UsedCount; ++k)
            {
                const int c = compiled->UsedChannel[k];
                float* squares = compiled->Squares.data() + (slot * 4 + k) * 256;
                float* ratios = compiled->Ratios.data() + (slot * 4 + k) * 256;
                for (unsigned raw = 0; raw < 256; ++raw)
                {
                    const double d = std::fabs(color.Mean[c] - static_cast<double>(raw & keep));
                    const double scaled = d * units[c];
                    squares[raw] = static_cast<float>(scaled * scaled);
                    ratios[raw] = Ratio(d, color.Threshold[c]);
                }
            }
        }
        m_Compiled = std::move(compiled);
        if (message != nullptr)
            *message = "";
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return Fail(message, "Out of memory for the color distance");
    }
}

bool CColorDistance::Measure(const tColorInterfaceImage* image, const tDistanceMaps* maps,
                             int threads, const char** message) const
{
    if (const char* failure = CheckArguments(
            *this, m_Compiled ? m_Compiled->ColorSpace : IMG_ATTR_NONE, image, maps, threads))
        return Fail(message, failure);
    const tCompiled& t = *m_Compiled;

    // What each band needs is had before any band starts: nothing throws in
    // a parallel region.
    const int bands = CColorTable::GetBandCount(image->Width, image->Height, threads);
    std::vector<std::vector<unsigned char>> rowIDs;
    std::vector<std::unique_ptr<CZivirEvavaveredIvedor>> classifiers;
    try
    {
        rowIDs.resize(static_cast<std::size_t>(bands));
        classifiers.resize(static_cast<std::size_t>(bands));
        for (int band = 0; band < bands; ++band)
        {
            if (maps->pNearest == nullptr)
                rowIDs[static_cast<std::size_t>(band)].resize(
                    static_cast<std::size_t>(image->Width));
            if (t.Classifier)
                classifiers[static_cast<std::size_t>(band)] =
                    std::make_unique<CZivirEvavaveredIvedor>(*t.Classifier);
        }
    }
    catch (const std::bad_alloc&)
    {
        return Fail(message, "Out of memory for the color distance");
    }

    const auto measureRows = [&t, image, maps](std::int32_t first, std::int32_t end,
                                               std::vector<unsigned char>& ownIDs,
                                               CZivirEvavaveredIvedor* classifier)
    {
        for (std::int32_t y = first; y < end; ++y)
        {
            const unsigned char* row = image->pPixels + std::ptrdiff_t{y} * image->Stride;
            const unsigned char* mask =
                image->pMask ? image->pMask + std::ptrdiff_t{y} * image->MaskStride : nullptr;
            unsigned char* ids = maps->pNearest
                                     ? maps->pNearest + std::ptrdiff_t{y} * maps->NearestStride
                                     : ownIDs.data();
            const tColorInterfaceImage rowImage{
                row, image->Width, 1, image->Stride, image->ColorSpace, mask, image->MaskStride};
            const tMembershipMapImage rowMap{ids, image->Width, 1, image->Width};
            if (classifier)
                classifier->Classify(&rowImage, &rowMap, nullptr);
            else
                t.Table.Classify(&rowImage, &rowMap, 1);
            float* distance = maps->pDistance
                                  ? maps->pDistance + std::ptrdiff_t{y} * maps->DistanceStride
                                  : nullptr;
            float* margin =
                maps->pMargin ? maps->pMargin + std::ptrdiff_t{y} * maps->MarginStride : nullptr;
            for (std::int32_t x = 0; x < image->Width; ++x)
            {
                const unsigned char* p = row + 4 * std::ptrdiff_t{x};
                float sum = kNaN;
                float worst = kNaN;
                const bool selected = mask == nullptr || mask[x] != 0;
                int slot = selected ? t.SlotOfID[ids[x]] : -1;
                if (selected && slot < 0)
                {
                    // No class: the nearest mean, box ignored, lowest ID on a tie.
                    for (int s = 0; s < t.Slots; ++s)
                    {
                        float candidate = 0.0f;
                        for (int k = 0; k < t.UsedCount; ++k)
                            candidate += t.SquaresOf(s, k)[p[t.UsedChannel[k]]];
                        if (candidate < sum || (std::isnan(sum) && !std::isnan(candidate)))
                        {
                            sum = candidate;
                            slot = s;
                        }
                    }
                    ids[x] = slot >= 0 ? t.IDOfSlot[slot] : 0;
                }
                if (slot >= 0)
                {
                    sum = 0.0f;
                    worst = 0.0f;
                    for (int k = 0; k < t.UsedCount; ++k)
                    {
                        const unsigned char v = p[t.UsedChannel[k]];
                        sum += t.SquaresOf(slot, k)[v];
                        const float ratio = t.RatiosOf(slot, k)[v];
                        // NaN sticks: a NaN threshold leaves the margin unknown.
                        if (std::isnan(ratio) || std::isnan(worst))
                            worst = kNaN;
                        else if (ratio > worst)
                            worst = ratio;
                    }
                }
                if (distance)
                    distance[x] = slot >= 0 ? std::sqrt(sum) : kNaN;
                if (margin)
                    margin[x] = slot >= 0 ? worst : kNaN;
            }
        }
    };

    if (bands <= 1)
    {
        measureRows(0, image->Height, rowIDs[0], classifiers[0].get());
    }
    else
    {
#pragma omp parallel num_threads(bands)
        {
            const std::int64_t team = omp_get_num_threads();
            const std::int64_t member = omp_get_thread_num();
            const auto band = static_cast<std::size_t>(member);
            measureRows(static_cast<std::int32_t>(image->Height * member / team),
                        static_cast<std::int32_t>(image->Height * (member + 1) / team),
                        rowIDs[band], classifiers[band].get());
        }
    }
    if (message != nullptr)
        *message = "";
    return true;
}
