// The plugin "zivir": its one element, zivirclassify.
#include <gst/gst.h>

#include "ClassifyElement.h"

namespace
{
// Registers the single element with rank none, so GStreamer never picks it when autoplugging.
gboolean InitPlugin(GstPlugin* plugin)
{
    return gst_element_register(plugin, "zivirclassify", GST_RANK_NONE,
                                ZivirGst::ClassifyElementType());
}
}  // namespace

// Exports the descriptor GStreamer reads when it scans the plugin, with the version taken from the
// ZIVIR_PLUGIN_VERSION macro.
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, zivir,
                  "Colour classification of video frames with a compiled colour table", InitPlugin,
                  ZIVIR_PLUGIN_VERSION, "unknown", "ZivirEvavaveredIvedor", "ZivirEvavaveredIvedor")
