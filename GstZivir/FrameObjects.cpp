/*
 * Turns a classified frame's object list into per-class pixel totals and buffer metadata.
 * CountsFromObjects sums object areas into a 256-entry array and gives class 0 whatever the
 * objects leave uncovered. AttachObjects first counts the objects that pass the area filter, for
 * each class. It then copies up to kMaxAttachedObjects of them into a heap array on the meta and
 * adds one region-of-interest meta per copied object, typed by its class's quark from the loaded
 * table. Both functions clear the caller's 256-entry array before filling it.
 */
#include "FrameObjects.h"

#include <gst/video/gstvideometa.h>

#include <algorithm>

namespace ZivirGst
{
Zivir::tObjectOptions EveryObject()
{
    Zivir::tObjectOptions options;
    // Mean colours are switched off, so listing objects skips that per-object work.
    options.MeanColor = false;
    return options;
}

void CountsFromObjects(const Zivir::tObjectList& list, std::int64_t pixels, std::uint32_t* counts)
{
    // The loop below only adds, so every class starts at zero.
    std::fill(counts, counts + 256, 0u);
    std::int64_t classified = 0;
    for (const Zivir::tObject& object : list.Objects)
    {
        // ClassId indexes the 256-entry array directly, so it must be below 256.
        counts[object.ClassId] += static_cast<std::uint32_t>(object.Area);
        classified += object.Area;
    }
    // Class 0 is overwritten with the remainder: 100 pixels with objects of 30 and 20 gives
    // counts[0] = 50.
    counts[0] = static_cast<std::uint32_t>(pixels - classified);
}

void AttachObjects(GstBuffer* buffer, tZivirClassifyMeta* meta, const Zivir::tObjectList& list,
                   std::int64_t minArea, const tLoadedTable& table, std::uint32_t* perClass)
{
    // The array is cleared because the filter below only increments it.
    std::fill(perClass, perClass + 256, 0u);
    std::size_t kept = 0;
    for (const Zivir::tObject& object : list.Objects)
        if (object.Area >= minArea)
        {
            ++perClass[object.ClassId];
            ++kept;
        }
    // With 5000 kept objects, 4096 are attached and ObjectsTruncated becomes true.
    const std::size_t attached = std::min(kept, kMaxAttachedObjects);
    meta->ObjectsTruncated = kept > attached;
    // With no kept objects, Objects and ObjectCount are left as they were.
    if (attached == 0)
        return;
    meta->Objects = g_new(tZivirObject, attached);
    meta->ObjectCount = static_cast<guint>(attached);
    std::size_t at = 0;
    // The second pass applies the same filter in the same order as the first, so the array fills
    // with the first attached objects and the loop stops once it is full.
    for (const Zivir::tObject& object : list.Objects)
    {
        if (object.Area < minArea)
            continue;
        if (at == attached)
            break;
        meta->Objects[at++] = {static_cast<std::uint8_t>(object.ClassId),
                               object.Left,
                               object.Top,
                               object.Width,
                               object.Height,
                               static_cast<std::uint32_t>(object.Area),
                               object.CentroidX,
                               object.CentroidY};
        // A class without a name has quark 0 here, because NameQuarks is zero-initialised and set
        // only for non-empty names.
        gst_buffer_add_video_region_of_interest_meta_id(
            buffer, table.NameQuarks[object.ClassId], static_cast<guint>(object.Left),
            static_cast<guint>(object.Top), static_cast<guint>(object.Width),
            static_cast<guint>(object.Height));
    }
}
}  // namespace ZivirGst
