/*
 * Registers the classify buffer meta and its API type once each, and attaches it to buffers with a
 * copy of 256 class counts. InitMeta zeroes a new meta and FreeMeta releases its object array. On
 * buffer copies, TransformMeta builds an equal meta on the destination, so each buffer owns its
 * own objects.
 */
#include "ClassifyMeta.h"

#include <cstring>

namespace ZivirGst
{
namespace
{
gboolean InitMeta(GstMeta* meta, gpointer, GstBuffer*)
{
    auto* classify = reinterpret_cast<tZivirClassifyMeta*>(meta);
    std::memset(classify->Counts, 0, sizeof classify->Counts);
    classify->ObjectCount = 0;
    classify->Objects = nullptr;
    classify->ObjectsTruncated = FALSE;
    return TRUE;
}

void FreeMeta(GstMeta* meta, GstBuffer*)
{
    auto* classify = reinterpret_cast<tZivirClassifyMeta*>(meta);
    // Objects is allocated with GLib and owned by this meta.
    g_free(classify->Objects);
    classify->Objects = nullptr;
}

// Copies travel with the buffer; any other transform (scaling, cropping)
// changes what the counts describe, so the meta is dropped then.
gboolean TransformMeta(GstBuffer* destination, GstMeta* meta, GstBuffer*, GQuark type, gpointer)
{
    if (!GST_META_TRANSFORM_IS_COPY(type))
        return FALSE;
    const auto* source = reinterpret_cast<const tZivirClassifyMeta*>(meta);
    tZivirClassifyMeta* copy = AddClassifyMeta(destination, source->Counts);
    if (source->ObjectCount > 0)
    {
        // A deep copy, so each buffer frees only its own array.
        copy->Objects = static_cast<tZivirObject*>(
            g_memdup2(source->Objects, sizeof(tZivirObject) * source->ObjectCount));
        copy->ObjectCount = source->ObjectCount;
    }
    copy->ObjectsTruncated = source->ObjectsTruncated;
    return TRUE;
}

const GstMetaInfo* ClassifyMetaInfo()
{
    // Registered on the first call only; later calls return the same info.
    static const GstMetaInfo* info =
        gst_meta_register(ClassifyMetaApiType(), "ZivirClassifyMeta", sizeof(tZivirClassifyMeta),
                          InitMeta, FreeMeta, TransformMeta);
    return info;
}
}  // namespace

GType ClassifyMetaApiType()
{
    static const GType type = []
    {
        static const gchar* tags[] = {nullptr};
        return gst_meta_api_type_register(ZIVIR_CLASSIFY_META_API_NAME, tags);
    }();
    return type;
}

tZivirClassifyMeta* AddClassifyMeta(GstBuffer* buffer, const std::uint32_t* counts)
{
    auto* meta = reinterpret_cast<tZivirClassifyMeta*>(
        gst_buffer_add_meta(buffer, ClassifyMetaInfo(), nullptr));
    std::memcpy(meta->Counts, counts, sizeof meta->Counts);
    return meta;
}
}  // namespace ZivirGst
