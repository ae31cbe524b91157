// The teaching record: per class, the histograms the default policy reads.
#include "ZivirEvavaveredIvedor/TeachingRecord.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <vector>

#include "PolicyHistograms.h"
#include "ZivirShared/ImageChecks.h"
#include "ZivirShared/Messages.h"

namespace Zivir
{

namespace
{

// One class's histograms, a type of this file alone: the containers made of
// it stay out of the library's exports.
struct tClassHistograms : tChannelHistograms
{
};

}  // namespace

// An ordered map, so class IDs come out ascending and each ID has one set of histograms.
struct CTeachingRecord::tClasses
{
    std::map<int, tClassHistograms> ByID;

    // The class's histograms, made empty on first use. Not operator[]: it
    // constructs through std::piecewise_construct, a variable that an
    // unoptimised build would export from the library.
    tClassHistograms& Of(int colorID)
    {
        // emplace leaves an existing class's counts alone and inserts zeros only for a new ID.
        return ByID.emplace(colorID, tClassHistograms{}).first->second;
    }
};

namespace
{

// Class IDs are 1..255.
bool ValidID(int colorID) { return colorID >= 1 && colorID <= 255; }

const char* const kOutOfMemory = "Out of memory for the teaching record";

}  // namespace

CTeachingRecord::CTeachingRecord() noexcept = default;
CTeachingRecord::~CTeachingRecord() = default;
CTeachingRecord::CTeachingRecord(CTeachingRecord&& other) noexcept = default;
CTeachingRecord& CTeachingRecord::operator=(CTeachingRecord&& other) noexcept = default;

// m_Classes is already empty when the copy assignment runs. A failed allocation leaves the copy
// empty instead of throwing.
CTeachingRecord::CTeachingRecord(const CTeachingRecord& other) noexcept { *this = other; }

CTeachingRecord& CTeachingRecord::operator=(const CTeachingRecord& other) noexcept
{
    if (this == &other)
        return *this;
    try
    {
        // Deep-copies the map, so the two records share nothing afterwards.
        m_Classes = other.m_Classes ? std::make_unique<tClasses>(*other.m_Classes) : nullptr;
    }
    catch (const std::bad_alloc&)
    {
        m_Classes.reset();
    }
    return *this;
}

bool CTeachingRecord::Teach(CZivirEvavaveredIvedor& classifier, const tColorInterfaceImage* image,
                            int colorID, const char** message)
{
    // The classifier is taught first and the record follows only on success. If recording then
    // fails, the classifier keeps what it learned.
    if (!classifier.Teach(image, colorID))
        return Fail(message, classifier.GetLastErrorString());
    return Record(image, colorID, message);
}

bool CTeachingRecord::TeachPixel(CZivirEvavaveredIvedor& classifier, std::uint32_t pixel,
                                 int colorID, const char** message)
{
    if (!classifier.TeachPixel(pixel, colorID))
        return Fail(message, classifier.GetLastErrorString());
    return RecordPixels(&pixel, 1, colorID, message);
}

bool CTeachingRecord::Record(const tColorInterfaceImage* image, int colorID, const char** message)
{
    if (!ValidID(colorID))
        return Fail(message, "Bad class ID for the teaching record");
    if (const char* refusal = CheckImage(image, enPixelCount::eUnbounded))
        return Fail(message, refusal);
    try
    {
        // Counted aside first: a failure records nothing.
        tChannelHistograms added{};
        // A buffer of one row's width, reused for each row; count tracks how many pixels the mask
        // let through.
        std::vector<std::uint32_t> row(static_cast<std::size_t>(image->Width));
        for (std::int32_t y = 0; y < image->Height; ++y)
        {
            const unsigned char* pixels = image->pPixels + std::ptrdiff_t{y} * image->Stride;
            const unsigned char* mask = image->pMask != nullptr
                                            ? image->pMask + std::ptrdiff_t{y} * image->MaskStride
                                            : nullptr;
            std::size_t count = 0;
            for (std::int32_t x = 0; x < image->Width; ++x)
            {
                // With a mask, only pixels whose mask byte is nonzero are recorded.
                if (mask == nullptr || mask[x] != 0)
                    std::memcpy(&row[count++], pixels + 4 * std::ptrdiff_t{x}, sizeof row[0]);
            }
            AddToHistograms(row.data(), count, added);
        }
        // The map is made on first use, after the counting, so a failed count leaves the record as
        // it was.
        if (!m_Classes)
            m_Classes = std::make_unique<tClasses>();
        tChannelHistograms& kept = m_Classes->Of(colorID);
        for (std::size_t c = 0; c < 4; ++c)
        {
            for (std::size_t v = 0; v < 256; ++v)
                kept[c][v] += added[c][v];
        }
    }
    catch (const std::bad_alloc&)
    {
        return Fail(message, kOutOfMemory);
    }
    return Succeed(message);
}

bool CTeachingRecord::RecordPixels(const std::uint32_t* pixels, std::size_t count, int colorID,
                                   const char** message)
{
    if (!ValidID(colorID))
        return Fail(message, "Bad class ID for the teaching record");
    if (pixels == nullptr && count != 0)
        return Fail(message, "NULL pointer for the teaching record");
    try
    {
        if (!m_Classes)
            m_Classes = std::make_unique<tClasses>();
        // Counts go straight into the kept histograms; only the map's allocation can throw, and
        // that happens before any count changes.
        AddToHistograms(pixels, count, m_Classes->Of(colorID));
    }
    catch (const std::bad_alloc&)
    {
        return Fail(message, kOutOfMemory);
    }
    return Succeed(message);
}

// Forgetting an unknown ID changes nothing.
void CTeachingRecord::Forget(int colorID) noexcept
{
    if (m_Classes)
        m_Classes->ByID.erase(colorID);
}

void CTeachingRecord::Clear() noexcept { m_Classes.reset(); }

std::size_t CTeachingRecord::ClassCount() const noexcept
{
    return m_Classes ? m_Classes->ByID.size() : 0;
}

// ids must have room for ClassCount() entries and receives them in ascending order.
void CTeachingRecord::GetClassIDs(int* ids) const noexcept
{
    if (!m_Classes || ids == nullptr)
        return;
    for (const auto& entry : m_Classes->ByID)
        *ids++ = entry.first;
}

// Counts channel 0's histogram. AddHistogram on channels 1..3 leaves this total unchanged.
std::uint64_t CTeachingRecord::PixelCount(int colorID) const noexcept
{
    if (!m_Classes)
        return 0;
    const auto found = m_Classes->ByID.find(colorID);
    std::uint64_t count = 0;
    if (found != m_Classes->ByID.end())
    {
        for (const std::uint64_t n : found->second[0])
            count += n;
    }
    return count;
}

// Copies 256 counts. Returns false for an unknown class, a bad channel or a null buffer.
bool CTeachingRecord::GetHistogram(int colorID, int channel, std::uint64_t* counts) const noexcept
{
    if (!m_Classes || counts == nullptr || channel < 0 || channel > 3)
        return false;
    const auto found = m_Classes->ByID.find(colorID);
    if (found == m_Classes->ByID.end())
        return false;
    const auto& histogram = found->second[static_cast<std::size_t>(channel)];
    std::copy(histogram.begin(), histogram.end(), counts);
    return true;
}

// Adds to one channel's histogram and creates the class if it is absent. The other channels keep
// their counts.
bool CTeachingRecord::AddHistogram(int colorID, int channel, const std::uint64_t* counts,
                                   const char** message)
{
    if (!ValidID(colorID))
        return Fail(message, "Bad class ID for the teaching record");
    if (channel < 0 || channel > 3)
        return Fail(message, "Bad channel for the teaching record");
    if (counts == nullptr)
        return Fail(message, "NULL pointer for the teaching record");
    try
    {
        if (!m_Classes)
            m_Classes = std::make_unique<tClasses>();
        auto& histogram = m_Classes->Of(colorID)[static_cast<std::size_t>(channel)];
        for (std::size_t v = 0; v < 256; ++v)
            histogram[v] += counts[v];
    }
    catch (const std::bad_alloc&)
    {
        return Fail(message, kOutOfMemory);
    }
    return Succeed(message);
}

// Each class is passed with no pixels and its recorded histograms, so the policy reads its spread
// from them. OwnAccepted becomes NaN because no own pixels remain to test. results may be null.
bool SetThresholdsByPolicy(CZivirEvavaveredIvedor& classifier, const CTeachingRecord& record,
                           const std::uint32_t* rejected, std::size_t rejectedCount,
                           const tPolicyOptions& options, tPolicyClass* results,
                           const char** message)
{
    if (options.OthersAreCounterExamples)
        return Fail(message, "Teaching record keeps no pixels for counter-examples");
    try
    {
        const std::size_t count = record.ClassCount();
        std::vector<int> ids(count);
        record.GetClassIDs(ids.data());
        std::vector<tClassPixels> classes;
        // Zero-filled, so a class with no counts in a channel passes empty histograms.
        std::vector<tChannelHistograms> histograms(count);
        for (std::size_t i = 0; i < count; ++i)
        {
            classes.push_back({ids[i], nullptr, 0});
            for (int c = 0; c < 4; ++c)
                record.GetHistogram(ids[i], c, histograms[i][static_cast<std::size_t>(c)].data());
        }
        // The results are written to a buffer first, so the caller's results stay untouched when
        // the policy fails.
        std::vector<tPolicyClass> found(count);
        if (!SetThresholdsByPolicyFrom(classifier, classes.data(), histograms.data(), count,
                                       rejected, rejectedCount, options, found.data(), message))
            return false;
        for (std::size_t i = 0; i < count && results != nullptr; ++i)
        {
            results[i] = found[i];
            results[i].OwnAccepted = std::numeric_limits<double>::quiet_NaN();
        }
    }
    catch (const std::bad_alloc&)
    {
        return Fail(message, kOutOfMemory);
    }
    // On success, the message is left as SetThresholdsByPolicyFrom set it.
    return true;
}

}  // namespace Zivir
