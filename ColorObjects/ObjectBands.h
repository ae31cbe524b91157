// One call's row bands of runs, scanned on any threads and then joined and
// measured on the calling thread; and the argument checks every call that
// lists objects shares.
#ifndef ZIVIR_COLOROBJECTS_OBJECTBANDS_H
#define ZIVIR_COLOROBJECTS_OBJECTBANDS_H

#include <atomic>
#include <cstdint>
#include <vector>

#include "ObjectMeasure.h"
#include "ObjectRuns.h"
#include "ZivirEvavaveredIvedor/ColorObjects.h"

namespace Zivir::Objects
{

inline constexpr const char* kOutOfMemory = "Out of memory for the object list";

// "Bad label image" when labels is not null and cannot hold a frame of
// width x height; else null.
const char* CheckLabelImage(const tLabelImage* labels, std::int32_t width, std::int32_t height);
// The options' failure message, or null.
const char* CheckObjectOptions(const tObjectOptions& options);

// The chunks of rows of one frame, each scanned into a band of runs of its
// own, so that the joined result does not depend on which thread scanned
// which chunk.
class CBandSet
{
public:
    // chunks: 1..height. Throws std::bad_alloc.
    CBandSet(std::int32_t width, std::int32_t height, int chunks, const tObjectOptions& options);
    CBandSet(const CBandSet&) = delete;
    CBandSet& operator=(const CBandSet&) = delete;

    int ChunkCount() const { return m_Chunks; }
    std::int32_t FirstRow(int chunk) const;
    std::int32_t EndRow(int chunk) const;
    CBandRuns& Band(int chunk) { return m_Bands[static_cast<std::size_t>(chunk)]; }
    // A band could not take a row: the call fails.
    void Fail() { m_Failed.store(true, std::memory_order_relaxed); }
    bool Failed() const { return m_Failed.load(std::memory_order_relaxed); }

    // Once every chunk is scanned: joins the bands and measures the
    // objects. Null, or the failure's message. Throws std::bad_alloc.
    const char* Finish(const tPictureView& picture, tObjectList& list, const tLabelImage* labels);

private:
    std::int32_t m_Width;
    std::int32_t m_Height;
    int m_Chunks;
    const tObjectOptions& m_Options;
    std::atomic<std::size_t> m_Budget{0};
    std::atomic<bool> m_Failed{false};
    std::vector<CBandRuns> m_Bands;
};

}  // namespace Zivir::Objects

#endif
