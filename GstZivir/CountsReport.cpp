/*
 * Accumulates per-class pixel counts over one reporting period and turns them into an element
 * message. AddFrame sums each frame and reports when the period is due; TakeMessage normalises the
 * sums and ends with Reset. Reset keeps m_FrameCount, so frame keeps rising across periods and
 * flushes.
 */
#include "CountsReport.h"

#include <algorithm>
#include <numeric>

namespace ZivirGst
{
bool CCountsReport::AddFrame(const std::uint32_t* counts, const std::uint32_t* objects,
                             unsigned reportEvery)
{
    for (int id = 0; id < 256; ++id)
        m_Pixels[id] += counts[id];
    // Objects are replaced, not summed: the message carries the last frame's counts.
    m_HasObjects = objects != nullptr;
    if (objects != nullptr)
        std::copy(objects, objects + 256, m_Objects.begin());
    ++m_Frames;
    ++m_FrameCount;
    return reportEvery > 0 && m_Frames >= reportEvery;
}

GstMessage* CCountsReport::TakeMessage(GstObject* source, const tLoadedTable& table)
{
    const std::uint64_t pixels =
        std::accumulate(m_Pixels.begin(), m_Pixels.end(), std::uint64_t{0});
    // With zero pixels every share comes out 0 instead of dividing by zero.
    const double scale = pixels > 0 ? 1.0 / static_cast<double>(pixels) : 0.0;
    GstStructure* shares = gst_structure_new_empty("shares");
    GstStructure* objects = gst_structure_new_empty("objects");
    // ID 0 is reported as unclassified, and IDs without a name are left out.
    for (int id = 1; id < 256; ++id)
    {
        const std::string& name = table.Names[id];
        if (name.empty())
            continue;
        gst_structure_set(shares, name.c_str(), G_TYPE_DOUBLE,
                          static_cast<double>(m_Pixels[id]) * scale, nullptr);
        gst_structure_set(objects, name.c_str(), G_TYPE_UINT, m_Objects[id], nullptr);
    }
    GstStructure* report = gst_structure_new(
        "zivir-counts", "frame", G_TYPE_UINT64, static_cast<guint64>(m_FrameCount), "frames",
        G_TYPE_UINT, m_Frames, "pixels", G_TYPE_UINT64, static_cast<guint64>(pixels),
        "unclassified", G_TYPE_DOUBLE, static_cast<double>(m_Pixels[0]) * scale, "shares",
        GST_TYPE_STRUCTURE, shares, nullptr);
    if (m_HasObjects)
        gst_structure_set(report, "objects", GST_TYPE_STRUCTURE, objects, nullptr);
    // gst_structure_set stored copies of the substructures, so these originals are freed.
    gst_structure_free(shares);
    gst_structure_free(objects);
    Reset();
    return gst_message_new_element(source, report);
}

void CCountsReport::Reset()
{
    m_Pixels.fill(0);
    m_Objects.fill(0);
    m_Frames = 0;
}
}  // namespace ZivirGst
