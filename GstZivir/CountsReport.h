// The bus message "zivir-counts": every report-every frames, the share of
// the period's pixels each class got and the objects of the period's last
// frame, both by class name.
#pragma once

#include <gst/gst.h>

#include <array>
#include <cstdint>

#include "LoadedTable.h"

namespace ZivirGst
{
// Sums the frames of one period between two messages.
class CCountsReport
{
public:
    // Adds one frame's counts (256) and its objects per class ID (256, or
    // null when objects are off). Returns whether the period is complete:
    // every reportEvery frames (never for 0).
    bool AddFrame(const std::uint32_t* counts, const std::uint32_t* objects, unsigned reportEvery);
    // The message for the period so far, from source, with the classes of
    // table; starts the next period. The structure:
    //   zivir-counts, frame (guint64: frames classified so far), frames (guint:
    //   frames in the period), pixels (guint64), unclassified (gdouble: the
    //   share of ID 0), shares (structure "shares": class name -> gdouble),
    //   and with objects on, objects (structure "objects": class name ->
    //   guint, the last frame's objects).
    GstMessage* TakeMessage(GstObject* source, const tLoadedTable& table);
    // Forgets the period (after a flush); the frame count stays.
    void Reset();

private:
    std::array<std::uint64_t, 256> m_Pixels{};
    std::array<std::uint32_t, 256> m_Objects{};
    bool m_HasObjects = false;
    unsigned m_Frames = 0;
    std::uint64_t m_FrameCount = 0;
};
}  // namespace ZivirGst
