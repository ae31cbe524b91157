// The metadata the GStreamer element zivirclassify (plugin "zivir", built
// with the package when GStreamer's development files are there) attaches to
// every buffer it classifies: the number of pixels of each class ID and,
// when its objects property is on, the objects found. Each object is also
// attached as a GstVideoRegionOfInterestMeta whose type is the class name,
// which standard overlay elements draw.
//
// The meta's API type is registered by the plugin when it loads; a host
// finds it by name (ZivirFindClassifyMeta below), so it links nothing of the
// plugin. The meta travels with the buffer through elements that copy
// metadata.
//
// C++17 (also plain C); needs GStreamer's headers (pkg-config gstreamer-1.0).
#ifndef ZIVIREVAVAVEREDIVEDOR_GSTCLASSIFYMETA_H
#define ZIVIREVAVAVEREDIVEDOR_GSTCLASSIFYMETA_H

#include <gst/gst.h>
#include <stdint.h>

// The name of the meta's API type.
#define ZIVIR_CLASSIFY_META_API_NAME "ZivirClassifyMetaAPI"

// One object: a connected region of one class ID (never 0).
typedef struct tZivirObject
{
    uint8_t ClassId;   // the region's class ID, 1..255
    int32_t Left;      // box: first column
    int32_t Top;       // box: first row
    int32_t Width;     // box: columns
    int32_t Height;    // box: rows
    uint32_t Area;     // pixels of the region
    double CentroidX;  // mean column of its pixels
    double CentroidY;  // mean row of its pixels
} tZivirObject;

// What a classified buffer carries.
typedef struct tZivirClassifyMeta
{
    GstMeta Meta;               // GStreamer's part of every meta
    uint32_t Counts[256];       // pixels of each class ID in the frame; ID 0: none
    guint ObjectCount;          // objects in Objects (0 when objects are off)
    tZivirObject* Objects;      // owned by the meta; null when ObjectCount is 0; by class ID,
                                // then by first pixel in raster order; those of at least the
                                // element's min-area pixels, at most 4096
    gboolean ObjectsTruncated;  // whether the frame held more such objects than listed
} tZivirClassifyMeta;

// The meta's API type, or 0 when no plugin registered it yet (load it first,
// e.g. by making a zivirclassify element).
static inline GType ZivirClassifyMetaApiType(void)
{
    return g_type_from_name(ZIVIR_CLASSIFY_META_API_NAME);
}

// The meta of buffer, or NULL when it has none.
static inline tZivirClassifyMeta* ZivirFindClassifyMeta(GstBuffer* buffer)
{
    GType api = ZivirClassifyMetaApiType();
    return api == 0 ? NULL : (tZivirClassifyMeta*)gst_buffer_get_meta(buffer, api);
}

#endif
