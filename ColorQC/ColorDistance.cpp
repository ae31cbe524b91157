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
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "DistanceKernels.h"
#include "ZivirEvavaveredIvedor/CodePaths.h"
#include "ZivirEvavaveredIvedor/ColorSpaces.h"
#include "ZivirEvavaveredIvedor/ColorTable.h"
#include "ZivirShared/CodePaths.h"
#include "ZivirShared/ImageChecks.h"
#include "ZivirShared/RuleSnapshot.h"

using Zivir::tRuleSnapshot;

namespace
{

constexpr std::size_t kPairsPerSlot = Zivir::QC::kPairsPerSlot;

// Per class (slot) and channel in use, by raw byte value: the squared,
// scaled difference of the masked value from the class mean, and the
// difference over the class threshold.
struct tDistanceTables
{
    int UsedCount = 0;
    int UsedChannel[4] = {};
    int Slots = 0;
    int SlotOfID[256] = {};
    unsigned char IDOfSlot[256] = {};
    int NaNRatios[257] = {};  // some ratio of the slot is NaN: margins are NaN
    // By ID: the slot in the low 16 bits, its NaNRatios above them (one
    // lookup for both in the wide passes).
    int SlotAndNaNOfID[256] = {};
    // [slot][k][raw byte][square, ratio]: one address per slot and pixel;
    // one slot more than there are classes, all NaN, for pixels of no class.
    std::vector<float> Pairs;
    // [k][raw byte][slot]: the squares again, all slots side by side, for
    // the nearest class of a pixel of none. SlotStride is Slots rounded up
    // to four.
    std::vector<float> SquaresBySlot;
    int SlotStride = 0;

    const float* PairsOf(int slot) const
    {
        return Pairs.data() + static_cast<std::size_t>(slot) * kPairsPerSlot;
    }
};

}  // namespace

struct CColorDistance::tCompiled
{
    CColorTable Table;  // empty where the classifier does not fit in a table
    std::unique_ptr<CZivirEvavaveredIvedor> Classifier;  // then this classifies
    IMG_ATTR ColorSpace = IMG_ATTR_NONE;
    int CodePath = 0;  // selected at Compile
    tDistanceTables Tables;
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
    if (const char* fault = Zivir::CheckImageIn(image, space))
        return fault;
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

Zivir::QC::enWidePass Zivir::QC::WidePassOf(int codePath)
{
#if defined(__x86_64__)
    if (codePath >= static_cast<int>(enCodePath::eAvx512))
        return enWidePass::eAvx512;
    if (codePath == static_cast<int>(enCodePath::eAvx2))
        return enWidePass::eAvx2;
#else
    static_cast<void>(codePath);  // the wide passes are built for x86-64 only
#endif
    return enWidePass::ePlain;
}

CColorDistance::CColorDistance() noexcept = default;
CColorDistance::~CColorDistance() = default;
CColorDistance::CColorDistance(CColorDistance&& other) noexcept = default;
CColorDistance& CColorDistance::operator=(CColorDistance&& other) noexcept = default;

bool CColorDistance::IsCompiled() const noexcept { return m_Compiled != nullptr; }

const char* CColorDistance::GetCodePath() const noexcept
{
    return m_Compiled ? CCodePaths::GetName(m_Compiled->CodePath) : "";
}

bool CColorDistance::Compile(const CZivirEvavaveredIvedor& classifier, const char** message)
{
    try
    {
        const char* failure = nullptr;
        const int codePath = CCodePaths::GetSelected(&failure);
        if (codePath < 0)
            return Fail(message, failure);
        tRuleSnapshot snapshot;
        if (!Zivir::TakeRuleSnapshot(classifier, snapshot, &failure))
            return Fail(message, failure);
        auto compiled = std::make_unique<tCompiled>();
        if (!CColorTable::CanCompile(snapshot.UseComponents, snapshot.BitResolution) ||
            !compiled->Table.Compile(classifier))
            compiled->Classifier = std::make_unique<CZivirEvavaveredIvedor>(classifier);
        compiled->ColorSpace = snapshot.ColorSpace;
        compiled->CodePath = codePath;
        tDistanceTables& tables = compiled->Tables;
        for (int c = 0; c < snapshot.Channels; ++c)
        {
            if (snapshot.ChnUsed[c])
                tables.UsedChannel[tables.UsedCount++] = c;
        }
        float units[4];
        Zivir::ColorSpaceUnits(snapshot.ColorSpace, units);
        const auto keep = static_cast<unsigned>((0xFF00u >> snapshot.BitResolution) & 0xFFu);

        tables.Slots = static_cast<int>(snapshot.Colors.size());
        std::fill(std::begin(tables.SlotOfID), std::end(tables.SlotOfID), tables.Slots);
        tables.Pairs.assign((snapshot.Colors.size() + 1) * kPairsPerSlot, 0.0f);
        std::fill(tables.Pairs.end() - kPairsPerSlot, tables.Pairs.end(), kNaN);
        tables.NaNRatios[tables.Slots] = 1;
        tables.SlotStride = (tables.Slots + 3) / 4 * 4;
        tables.SquaresBySlot.assign(4 * 256 * static_cast<std::size_t>(tables.SlotStride), 0.0f);
        for (std::size_t slot = 0; slot < snapshot.Colors.size(); ++slot)
        {
            const Zivir::tRuleColor& color = snapshot.Colors[slot];
            tables.SlotOfID[color.ID] = static_cast<int>(slot);
            tables.IDOfSlot[slot] = static_cast<unsigned char>(color.ID);
            for (int k = 0; k < tables.UsedCount; ++k)
            {
                const int c = tables.UsedChannel[k];
                float* pairs = tables.Pairs.data() + (slot * 4 + k) * 256 * 2;
                for (unsigned raw = 0; raw < 256; ++raw)
                {
                    const double d = std::fabs(color.Mean[c] - static_cast<double>(raw & keep));
                    const double scaled = d * units[c];
                    pairs[2 * raw] = static_cast<float>(scaled * scaled);
                    tables.SquaresBySlot[(static_cast<std::size_t>(k) * 256 + raw) *
                                             static_cast<std::size_t>(tables.SlotStride) +
                                         slot] = pairs[2 * raw];
                    pairs[2 * raw + 1] = Ratio(d, color.Threshold[c]);
                    tables.NaNRatios[slot] =
                        tables.NaNRatios[slot] || std::isnan(pairs[2 * raw + 1]);
                }
            }
        }
        for (int id = 0; id < 256; ++id)
            tables.SlotAndNaNOfID[id] =
                tables.SlotOfID[id] | (tables.NaNRatios[tables.SlotOfID[id]] << 16);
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

namespace
{

// A pixel of no class: the nearest mean, box ignored, lowest ID on a tie.
// Its slot (-1 when no mean is a number). The sums of all slots are formed
// four at a time, then searched in slot order.
[[gnu::noinline]] int NearestSlot(const tDistanceTables& t, const unsigned char* p)
{
    constexpr int kMaxStride = 256;
    alignas(16) float sums[kMaxStride];
    const auto stride = static_cast<std::size_t>(t.SlotStride);
#if defined(__x86_64__)
    for (int s = 0; s < t.SlotStride; s += 4)
        _mm_store_ps(sums + s, _mm_setzero_ps());
    for (int k = 0; k < t.UsedCount; ++k)
    {
        const float* squares = t.SquaresBySlot.data() +
                               (static_cast<std::size_t>(k) * 256 + p[t.UsedChannel[k]]) * stride;
        for (int s = 0; s < t.SlotStride; s += 4)
            _mm_store_ps(sums + s, _mm_add_ps(_mm_load_ps(sums + s), _mm_loadu_ps(squares + s)));
    }
#else
    // The same float additions in the same order, one lane at a time.
    for (int s = 0; s < t.SlotStride; ++s)
        sums[s] = 0.0f;
    for (int k = 0; k < t.UsedCount; ++k)
    {
        const float* squares = t.SquaresBySlot.data() +
                               (static_cast<std::size_t>(k) * 256 + p[t.UsedChannel[k]]) * stride;
        for (int s = 0; s < t.SlotStride; ++s)
            sums[s] += squares[s];
    }
#endif
    int slot = -1;
    float best = 0.0f;
    for (int s = 0; s < t.Slots; ++s)
    {
        if (sums[s] < best || (slot < 0 && !std::isnan(sums[s])))
        {
            best = sums[s];
            slot = s;
        }
    }
    return slot;
}

// A square root, correctly rounded as every pass takes it.
float Root(float square)
{
#if defined(__x86_64__)
    return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(square)));
#else
    return std::sqrt(square);
#endif
}

// The squared distance and margin of a pixel for a slot; the extra slot
// after the classes' (Slots) holds NaN, for pixels of no class.
template <int Used>
void PixelOf(const float* pairs, const int* channel, const unsigned char* p, int nanRatios,
             bool noClass, float* sum, float* worst)
{
    float s = 0.0f;
    float w = 0.0f;
#pragma GCC unroll 4
    for (int k = 0; k < Used; ++k)
    {
        const float* pair = pairs + (k * 256 + p[channel[k]]) * 2;
        s += pair[0];
        w = pair[1] > w ? pair[1] : w;
    }
    *sum = noClass ? kNaN : s;
    // A NaN threshold leaves the margin unknown.
    *worst = nanRatios ? kNaN : w;
}

// One row, in two passes: every pixel by the slot of its class (no
// branches), then the few of no class: their nearest class, box ignored.
// Finally the square roots, four at a time. Used: channels in use.
template <int Used>
void MeasureRowOf(const tDistanceTables& t, [[maybe_unused]] Zivir::QC::enWidePass pass,
                  const unsigned char* row, const unsigned char* mask, unsigned char* ids,
                  float* distance, float* margin, float* scratch, std::int32_t width)
{
    int channel[Used > 0 ? Used : 1] = {};
#pragma GCC unroll 4
    for (int k = 0; k < Used; ++k)
        channel[k] = t.UsedChannel[k];
    // Locals: the byte stores below could alias the tables' fields.
    const float* const allPairs = t.Pairs.data();
    const int* const slotOfID = t.SlotOfID;
    const int* const nanRatios = t.NaNRatios;
    const int noClass = t.Slots;
    float* sums = distance ? distance : scratch;
    float* worsts = margin ? margin : scratch + width;
    // The wide passes take the leading pixels (their roots too), the loop
    // below the rest.
    std::int32_t done = 0;
#if defined(__x86_64__)
    if (pass != Zivir::QC::enWidePass::ePlain)
    {
        const Zivir::QC::tSlotTables tables{
            allPairs,
            t.SlotAndNaNOfID,
            noClass,
            Used,
            distance != nullptr,
            {channel[0], Used > 1 ? channel[1 % Used] : 0, Used > 2 ? channel[2 % Used] : 0,
             Used > 3 ? channel[3 % Used] : 0}};
        done = pass == Zivir::QC::enWidePass::eAvx512
                   ? Zivir::QC::Avx512::SlotPass(tables, row, ids, sums, worsts, width)
                   : Zivir::QC::Avx2::SlotPass(tables, row, ids, sums, worsts, width);
    }
#endif
    for (std::int32_t x = done; x < width; ++x)
    {
        const int slot = slotOfID[ids[x]];
        PixelOf<Used>(allPairs + static_cast<std::size_t>(slot) * kPairsPerSlot, channel,
                      row + 4 * std::ptrdiff_t{x}, nanRatios[slot], slot == noClass, sums + x,
                      worsts + x);
    }
    if (distance != nullptr)
    {
        std::int32_t x = done;
#if defined(__x86_64__)
        for (; x + 4 <= width; x += 4)
            _mm_storeu_ps(distance + x, _mm_sqrt_ps(_mm_loadu_ps(distance + x)));
#endif
        for (; x < width; ++x)
            distance[x] = Root(distance[x]);
    }
    // The few pixels of no class, found a block of bytes at a time.
    for (std::int32_t x = 0; x < width; ++x)
    {
        const void* zero = std::memchr(ids + x, 0, static_cast<std::size_t>(width - x));
        if (zero == nullptr)
            break;
        x = static_cast<std::int32_t>(static_cast<const unsigned char*>(zero) - ids);
        if (mask != nullptr && mask[x] == 0)
            continue;
        const int slot = NearestSlot(t, row + 4 * std::ptrdiff_t{x});
        if (slot < 0)
            continue;
        ids[x] = t.IDOfSlot[slot];
        PixelOf<Used>(allPairs + static_cast<std::size_t>(slot) * kPairsPerSlot, channel,
                      row + 4 * std::ptrdiff_t{x}, nanRatios[slot], false, sums + x, worsts + x);
        if (distance != nullptr)
            distance[x] = Root(distance[x]);
    }
}

void MeasureRow(const tDistanceTables& t, Zivir::QC::enWidePass pass, const unsigned char* row,
                const unsigned char* mask, unsigned char* ids, float* distance, float* margin,
                float* scratch, std::int32_t width)
{
    switch (t.UsedCount)
    {
        case 0:
            return MeasureRowOf<0>(t, pass, row, mask, ids, distance, margin, scratch, width);
        case 1:
            return MeasureRowOf<1>(t, pass, row, mask, ids, distance, margin, scratch, width);
        case 2:
            return MeasureRowOf<2>(t, pass, row, mask, ids, distance, margin, scratch, width);
        case 3:
            return MeasureRowOf<3>(t, pass, row, mask, ids, distance, margin, scratch, width);
        default:
            return MeasureRowOf<4>(t, pass, row, mask, ids, distance, margin, scratch, width);
    }
}

}  // namespace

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
    std::vector<std::vector<float>> scratch;
    std::vector<std::unique_ptr<CZivirEvavaveredIvedor>> classifiers;
    try
    {
        rowIDs.resize(static_cast<std::size_t>(bands));
        scratch.resize(static_cast<std::size_t>(bands));
        classifiers.resize(static_cast<std::size_t>(bands));
        for (int band = 0; band < bands; ++band)
        {
            const auto index = static_cast<std::size_t>(band);
            const auto width = static_cast<std::size_t>(image->Width);
            if (maps->pNearest == nullptr)
                rowIDs[index].resize(width);
            // Where the host wants no distance or no margin, they are
            // still computed, into this.
            if (maps->pDistance == nullptr || maps->pMargin == nullptr)
                scratch[index].resize(2 * width);
            if (t.Classifier)
                classifiers[static_cast<std::size_t>(band)] =
                    std::make_unique<CZivirEvavaveredIvedor>(*t.Classifier);
        }
    }
    catch (const std::bad_alloc&)
    {
        return Fail(message, "Out of memory for the color distance");
    }

    const Zivir::QC::enWidePass pass = Zivir::QC::WidePassOf(t.CodePath);
    const auto measureRows = [&t, pass, image, maps](std::int32_t first, std::int32_t end,
                                                     std::vector<unsigned char>& ownIDs,
                                                     std::vector<float>& ownScratch,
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
            MeasureRow(t.Tables, pass, row, mask, ids, distance, margin, ownScratch.data(),
                       image->Width);
        }
    };

    if (bands <= 1)
    {
        measureRows(0, image->Height, rowIDs[0], scratch[0], classifiers[0].get());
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
                        rowIDs[band], scratch[band], classifiers[band].get());
        }
    }
    if (message != nullptr)
        *message = "";
    return true;
}
