// The element zivirclassify: a video filter that runs a compiled colour
// table on every frame and attaches the counts per class (and the objects)
// as metadata; see docs/camera-streams.md.
#pragma once

#include <gst/gst.h>

namespace ZivirGst
{
// The element's GType, registered on the first call.
GType ClassifyElementType();
}  // namespace ZivirGst
