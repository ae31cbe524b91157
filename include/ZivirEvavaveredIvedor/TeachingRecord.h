// CTeachingRecord: what the default threshold policy needs of a teaching,
// kept while a host teaches, so that one call after teaching gives every
// class the default policy's box (the same boxes as SetThresholdsByPolicy
// given the taught pixels, without counter-examples).
//
// The classifier's own thresholds stay what the host sets: a classifier
// taught and never given thresholds takes no pixel. A host that wants the
// default boxes teaches through a record (or tells it what it taught) and
// then calls SetThresholdsByPolicy with it:
//
//     Zivir::CTeachingRecord record;
//     classifier.StartTeach();
//     record.Teach(classifier, &image, id);   // instead of classifier.Teach
//     classifier.EndTeach();
//     Zivir::SetThresholdsByPolicy(classifier, record);
//
// The record keeps, per class, one histogram of values per channel (8 KiB a
// class), never the pixels: the policy's spread is a quantile range of each
// channel's values, which the histograms give exactly.
//
// Errors: every failure returns false and, when the call was given a message
// pointer, sets it to a constant text (the classifier's GetLastErrorString
// when the classifier refused); success sets it to "". Nothing throws.
//
// Threads: a call that changes the record must not overlap any other call on
// it; const calls may run at once.
//
// C++17.
#ifndef ZIVIREVAVAVEREDIVEDOR_TEACHINGRECORD_H
#define ZIVIREVAVAVEREDIVEDOR_TEACHINGRECORD_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ZivirEvavaveredIvedor/ColorClassifier.h"
#include "ZivirEvavaveredIvedor/ColorQCExport.h"
#include "ZivirEvavaveredIvedor/ThresholdPolicy.h"
#include "ZivirEvavaveredIvedor/ZivirEvavaveredIvedor.h"

namespace Zivir
{

/// Per class and channel, the histogram of the values taught (see the
/// file's description).
class ZIVIR_COLORQC_API CTeachingRecord
{
public:
    /// An empty record.
    CTeachingRecord() noexcept;
    /// Frees the histograms.
    ~CTeachingRecord();
    /// A copy of other's histograms; out of memory leaves the copy empty
    /// (ClassCount 0).
    CTeachingRecord(const CTeachingRecord& other) noexcept;
    /// Takes other's histograms; other is left empty.
    CTeachingRecord(CTeachingRecord&& other) noexcept;
    /// Replaces the histograms with a copy of other's (empty when out of
    /// memory).
    CTeachingRecord& operator=(const CTeachingRecord& other) noexcept;
    /// Replaces the histograms with other's; other is left empty.
    CTeachingRecord& operator=(CTeachingRecord&& other) noexcept;

    /// Teaches image to class colorID of the classifier (its Teach) and, when
    /// the classifier took it, records its pixels (those the mask selects).
    /// Fails when the classifier refuses (nothing recorded) or with "Out of
    /// memory for the teaching record" (the classifier taught, nothing
    /// recorded).
    bool Teach(CZivirEvavaveredIvedor& classifier, const tColorInterfaceImage* image, int colorID,
               const char** message = nullptr);
    /// Teaches one pixel (the classifier's TeachPixel) and records it.
    bool TeachPixel(CZivirEvavaveredIvedor& classifier, std::uint32_t pixel, int colorID,
                    const char** message = nullptr);
    /// Records image's pixels (those the mask selects, 4 bytes each) for
    /// class colorID without teaching them: for a host that teaches by
    /// itself. Fails, recording nothing, on "Bad class ID for the teaching
    /// record" (not 1..255), the classifier's refusals of the image itself
    /// ("No color pixels", "Bad image size", "Bad stride"), or "Out of memory
    /// for the teaching record".
    bool Record(const tColorInterfaceImage* image, int colorID, const char** message = nullptr);
    /// Records count pixels for class colorID without teaching them. Fails
    /// on "Bad class ID for the teaching record", "NULL pointer for the
    /// teaching record" (null pixels, count not 0) or "Out of memory for the
    /// teaching record".
    bool RecordPixels(const std::uint32_t* pixels, std::size_t count, int colorID,
                      const char** message = nullptr);
    /// Forgets class colorID (after the classifier's ResetColorID or
    /// RemoveColorID).
    void Forget(int colorID) noexcept;
    /// Forgets every class (after the classifier's ResetTeach).
    void Clear() noexcept;

    /// Classes recorded.
    std::size_t ClassCount() const noexcept;
    /// The IDs of the classes recorded, ascending, into ids[0..ClassCount()).
    void GetClassIDs(int* ids) const noexcept;
    /// Pixels recorded for class colorID (0 when none).
    std::uint64_t PixelCount(int colorID) const noexcept;
    /// Copies class colorID's histogram of channel position channel (0..3)
    /// into counts[0..255]; false (counts untouched) when the class is not
    /// recorded, the channel is outside 0..3 or counts is null.
    bool GetHistogram(int colorID, int channel, std::uint64_t* counts) const noexcept;
    /// Adds counts[0..255] to class colorID's histogram of channel position
    /// channel: how a record saved as its histograms (GetHistogram) is
    /// restored. The failures of RecordPixels, or "Bad channel for the
    /// teaching record".
    bool AddHistogram(int colorID, int channel, const std::uint64_t* counts,
                      const char** message = nullptr);

private:
    struct tClasses;
    std::unique_ptr<tClasses> m_Classes;
};

/// Sets the thresholds of every recorded class by the default policy, as
/// SetThresholdsByPolicy given their taught pixels would (options.K, Floor,
/// NeighbourShare and NeighbourReach apply), then narrows them against the
/// rejected pixels (options.MaxShare) as it does. The other classes' taught
/// pixels cannot be counter-examples: the record keeps no pixels. results,
/// when not null, receives ClassCount() entries in ascending ID order; their
/// OwnAccepted is NaN (not counted). Classes the record does not hold keep
/// their thresholds. Fails with the failures of SetThresholdsByPolicy (a
/// recorded class the classifier holds no taught pixels for: "Class has no
/// taught pixels"), or "Teaching record keeps no pixels for
/// counter-examples" when options.OthersAreCounterExamples is set; nothing
/// is set then. Never throws.
///
/// Threads: it changes the classifier, so no other call on the classifier
/// may overlap it; the record is only read.
ZIVIR_COLORQC_API bool SetThresholdsByPolicy(CZivirEvavaveredIvedor& classifier,
                                             const CTeachingRecord& record,
                                             const std::uint32_t* rejected = nullptr,
                                             std::size_t rejectedCount = 0,
                                             const tPolicyOptions& options = tPolicyOptions{},
                                             tPolicyClass* results = nullptr,
                                             const char** message = nullptr);

}  // namespace Zivir

#endif
