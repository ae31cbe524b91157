// Registers the element's buffer meta (ZivirEvavaveredIvedor/GstClassifyMeta.h)
// and attaches it.
#pragma once

#include <cstdint>

#include "ZivirEvavaveredIvedor/GstClassifyMeta.h"

namespace ZivirGst
{
// The meta's API type, registered on the first call.
GType ClassifyMetaApiType();
// Attaches a meta holding counts (256 entries) and no objects to buffer,
// which must be writable.
tZivirClassifyMeta* AddClassifyMeta(GstBuffer* buffer, const std::uint32_t* counts);
}  // namespace ZivirGst
