// The objects of a classified frame as the element attaches them: the
// pixels per class summed from every object, the objects of at least
// min-area pixels into the buffer's meta and, for each, a region-of-interest
// meta named after its class.
#pragma once

#include <gst/gst.h>

#include <cstddef>
#include <cstdint>

#include "LoadedTable.h"
#include "ZivirEvavaveredIvedor/ColorObjects.h"
#include "ZivirEvavaveredIvedor/GstClassifyMeta.h"

namespace ZivirGst
{
// Most objects attached to one buffer (the meta's list and as many
// region-of-interest metas); the meta says when a frame had more.
constexpr std::size_t kMaxAttachedObjects = 4096;

// The options that list every object of every class (the pixel counts are
// summed from them), without mean colours.
Zivir::tObjectOptions EveryObject();

// counts (256) receives the pixels of each class ID of a width x height
// frame whose objects, all of them, are in list; ID 0 the rest.
void CountsFromObjects(const Zivir::tObjectList& list, std::int64_t pixels, std::uint32_t* counts);

// Attaches to buffer (writable) the objects of list with at least minArea
// pixels, at most kMaxAttachedObjects: into meta, and each as a
// GstVideoRegionOfInterestMeta whose type is its class's name in table.
// perClass (256) receives the objects of each class with at least minArea
// pixels, those not attached included.
void AttachObjects(GstBuffer* buffer, tZivirClassifyMeta* meta, const Zivir::tObjectList& list,
                   std::int64_t minArea, const tLoadedTable& table, std::uint32_t* perClass);
}  // namespace ZivirGst
