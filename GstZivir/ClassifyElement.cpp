/*
 * Implements a GStreamer video filter that classifies every pixel of packed RGB-family frames with
 * a compiled colour table and attaches per-class counts, and optionally objects, to each buffer. A
 * CTableLoader works off the streaming thread; its callback swaps the shared table pointer under
 * TableMutex, and each frame takes its own reference through CurrentTable, so a new table applies
 * only between frames. Start waits for any pending load and refuses to leave READY without a
 * table. SetInfo derives the pixel layout and the overlay map from the negotiated caps. Every
 * frame then passes through ClassifyFrame, in place for passthrough and overlay, or into a
 * separate GRAY8 output frame in map mode.
 */
#include "ClassifyElement.h"

#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ClassifyMeta.h"
#include "CountsReport.h"
#include "FrameObjects.h"
#include "LoadedTable.h"
#include "Overlay.h"
#include "TableLoader.h"

namespace ZivirGst
{
namespace
{
// Stored in tClassifyState::Mode and registered as GEnum values by ModeType; only eModeMap changes
// the caps and turns off in-place processing.
enum enMode : int
{
    eModePassthrough = 0,
    eModeOverlay = 1,
    eModeMap = 2
};

// Starts at 1 because GObject reserves property ID 0; SetProperty and GetProperty switch on these
// values.
enum enProperty : guint
{
    ePropClassifier = 1,
    ePropThreads,
    ePropMode,
    ePropAlpha,
    ePropObjects,
    ePropMinArea,
    ePropReportEvery
};

// The packed 8-bit RGB layouts accepted on the sink pad, also reused by TransformCaps when it maps
// GRAY8 caps back to the sink side.
constexpr const char* kFrameFormats = "{ RGB, BGR, RGBA, BGRA, RGBx, BGRx }";

// What one element holds besides GStreamer's part; nothing is shared between
// elements.
struct tClassifyState
{
    // The table frames use: read once per frame under the mutex, so a new
    // table takes effect between two frames.
    std::mutex TableMutex;
    // Shared, so a frame still being classified keeps its table alive while the loader swaps in a
    // new one.
    std::shared_ptr<const tLoadedTable> Table;
    std::string LoadError;  // the last load's failure, "" after a success
    // Created in InitInstance with a callback into TableLoaded; as part of the state it is
    // destroyed in Finalize.
    std::unique_ptr<CTableLoader> Loader;

    // Properties (read by the streaming thread while playing).
    std::mutex PropertyMutex;
    // Guarded by PropertyMutex because a string cannot be atomic; the numeric properties below use
    // std::atomic instead.
    std::string ClassifierPath;
    std::atomic<int> Threads{0};
    int Mode = eModePassthrough;  // changes in NULL and READY only
    std::atomic<double> Alpha{0.5};
    bool Objects = false;  // changes in NULL and READY only
    std::atomic<guint> MinArea{1};
    std::atomic<guint> ReportEvery{30};

    // Streaming thread only.
    CTableLoader::tDone Done;
    // Sized to width x height bytes in SetInfo for the overlay mode and left empty otherwise;
    // TransformFrameInPlace takes an empty map to mean counts only.
    std::vector<std::uint8_t> Map;  // the map of the overlay mode
    Zivir::tObjectList ObjectList;  // the frame's objects, its memory kept between frames
    CColorTable::tPixelLayout Layout;
    // Pixel stride and the byte offsets of components 0, 1 and 2, as BlendClassColors needs them.
    tPixelBytes Bytes;
    CCountsReport Report;
};

// Parent must stay the first member so that Self can cast any GObject pointer to this struct.
// State lives on the heap because GObject zero-fills instance memory and runs no C++ constructors.
struct tClassifyElement
{
    GstVideoFilter Parent;
    tClassifyState* State;
};

struct tClassifyElementClass
{
    GstVideoFilterClass ParentClass;
};

// Initialised in InitClass.
GST_DEBUG_CATEGORY_STATIC(g_Debug);

// Registers the enum once, on first use. values is static because g_enum_register_static keeps the
// pointer, and the all-zero entry ends the list.
GType ModeType()
{
    static const GType type = []
    {
        static const GEnumValue values[] = {
            {eModePassthrough, "Frame untouched, metadata only", "passthrough"},
            {eModeOverlay, "Class colours blended onto the frame (see alpha)", "overlay"},
            {eModeMap, "Output GRAY8 frames holding each pixel's class ID", "map"},
            {0, nullptr, nullptr}};
        return g_enum_register_static("ZivirClassifyMode", values);
    }();
    return type;
}

tClassifyElement* Self(gpointer object) { return reinterpret_cast<tClassifyElement*>(object); }

// Called on the loader's thread: the new table takes the place of the old
// one; a failure keeps the old one and says why.
void TableLoaded(tClassifyElement* self, std::shared_ptr<const tLoadedTable> table,
                 const std::string& error)
{
    // Runs on the loader's thread, so every field it touches is written under TableMutex.
    tClassifyState& state = *self->State;
    bool hadTable = false;
    {
        std::lock_guard<std::mutex> lock(state.TableMutex);
        hadTable = state.Table != nullptr;
        // A failed load brings a null table, which leaves the table in use untouched.
        if (table != nullptr)
            state.Table = std::move(table);
        state.LoadError = error;
    }
    // With a table in place the failure goes to the bus as a warning. Without one it is only
    // logged, because Start then turns LoadError into an element error.
    if (!error.empty() && hadTable)
        GST_ELEMENT_WARNING(self, RESOURCE, READ,
                            ("%s; the classifier in use is kept", error.c_str()), (nullptr));
    else if (!error.empty())
        GST_WARNING_OBJECT(self, "%s", error.c_str());
}

std::shared_ptr<const tLoadedTable> CurrentTable(tClassifyState& state)
{
    // Returns a copy of the pointer, so the caller uses the table without holding the mutex.
    std::lock_guard<std::mutex> lock(state.TableMutex);
    return state.Table;
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec)
{
    tClassifyElement* self = Self(object);
    tClassifyState& state = *self->State;
    switch (id)
    {
        case ePropClassifier:
        {
            const gchar* path = g_value_get_string(value);
            {
                std::lock_guard<std::mutex> lock(state.PropertyMutex);
                // A null or empty path clears the stored path but keeps whatever table is loaded.
                state.ClassifierPath = path != nullptr ? path : "";
            }
            if (path != nullptr && *path != '\0')
                state.Loader->Request(path, state.Threads.load());
            break;
        }
        case ePropThreads:
            state.Threads = g_value_get_int(value);
            break;
        case ePropMode:
            // Mode and Objects are plain fields; their param specs allow changes only in NULL and
            // READY, when no streaming thread reads them.
            state.Mode = g_value_get_enum(value);
            break;
        case ePropAlpha:
            state.Alpha = g_value_get_double(value);
            break;
        case ePropObjects:
            state.Objects = g_value_get_boolean(value);
            break;
        case ePropMinArea:
            state.MinArea = g_value_get_uint(value);
            break;
        case ePropReportEvery:
            state.ReportEvery = g_value_get_uint(value);
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
            break;
    }
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* spec)
{
    tClassifyState& state = *Self(object)->State;
    switch (id)
    {
        case ePropClassifier:
        {
            std::lock_guard<std::mutex> lock(state.PropertyMutex);
            // An empty path is reported as NULL, matching the spec's default.
            g_value_set_string(
                value, state.ClassifierPath.empty() ? nullptr : state.ClassifierPath.c_str());
            break;
        }
        case ePropThreads:
            g_value_set_int(value, state.Threads);
            break;
        case ePropMode:
            g_value_set_enum(value, state.Mode);
            break;
        case ePropAlpha:
            g_value_set_double(value, state.Alpha);
            break;
        case ePropObjects:
            g_value_set_boolean(value, state.Objects);
            break;
        case ePropMinArea:
            g_value_set_uint(value, state.MinArea);
            break;
        case ePropReportEvery:
            g_value_set_uint(value, state.ReportEvery);
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
            break;
    }
}

// READY to PAUSED: a classifier must be there, loaded (waiting for a load
// still running).
gboolean Start(GstBaseTransform* transform)
{
    tClassifyElement* self = Self(transform);
    tClassifyState& state = *self->State;
    // Lets a load requested just before this call finish, so its table or its error is seen below.
    state.Loader->WaitIdle();
    // Each run starts a fresh reporting period.
    state.Report.Reset();
    std::lock_guard<std::mutex> lock(state.TableMutex);
    if (state.Table != nullptr)
        return TRUE;
    // An empty LoadError means no load has failed since the last success; with no table either, no
    // usable path was ever given.
    if (state.LoadError.empty())
        GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND,
                          ("no classifier: set the classifier property to a classifier or colour "
                           "model file"),
                          (nullptr));
    else
        GST_ELEMENT_ERROR(self, RESOURCE, READ, ("%s", state.LoadError.c_str()), (nullptr));
    return FALSE;
}

// The map mode turns any accepted frame into GRAY8 of the same size and
// back; the other modes keep the caps.
GstCaps* TransformCaps(GstBaseTransform* transform, GstPadDirection direction, GstCaps* caps,
                       GstCaps* filter)
{
    tClassifyState& state = *Self(transform)->State;
    GstCaps* result = nullptr;
    if (state.Mode != eModeMap)
    {
        // Passthrough and overlay work in place, so caps are the same on both pads.
        result = gst_caps_ref(caps);
    }
    else
    {
        // Map mode keeps each structure's size and rate fields and swaps only the format. The
        // colour-related fields are removed because they belong to the RGB side.
        result = gst_caps_new_empty();
        for (guint i = 0; i < gst_caps_get_size(caps); ++i)
        {
            GstStructure* structure = gst_structure_copy(gst_caps_get_structure(caps, i));
            gst_structure_remove_fields(structure, "format", "colorimetry", "chroma-site", nullptr);
            // Sink caps become source caps, so the output is GRAY8. In the other direction the
            // sink side accepts any of the RGB formats.
            if (direction == GST_PAD_SINK)
            {
                gst_structure_set(structure, "format", G_TYPE_STRING, "GRAY8", nullptr);
            }
            else
            {
                // Parsed from the same format string so the format field receives the whole list
                // value.
                GstCaps* formats = gst_caps_from_string(
                    (std::string("video/x-raw, format=(string)") + kFrameFormats).c_str());
                gst_structure_set_value(
                    structure, "format",
                    gst_structure_get_value(gst_caps_get_structure(formats, 0), "format"));
                gst_caps_unref(formats);
            }
            // gst_caps_merge_structure skips a structure that the result already expresses.
            result = gst_caps_merge_structure(result, structure);
        }
    }
    if (filter != nullptr)
    {
        // GST_CAPS_INTERSECT_FIRST keeps the filter's order of preference.
        GstCaps* filtered = gst_caps_intersect_full(filter, result, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(result);
        result = filtered;
    }
    return result;
}

gboolean SetInfo(GstVideoFilter* filter, GstCaps*, GstVideoInfo* in, GstCaps*, GstVideoInfo*)
{
    tClassifyElement* self = Self(filter);
    tClassifyState& state = *self->State;
    // The product is taken in 64 bits so it cannot overflow before the check; for example 50000 x
    // 50000 = 2.5e9 exceeds 2^31 - 1 and is rejected.
    const std::int64_t pixels =
        static_cast<std::int64_t>(GST_VIDEO_INFO_WIDTH(in)) * GST_VIDEO_INFO_HEIGHT(in);
    if (pixels > std::numeric_limits<std::int32_t>::max())
    {
        GST_ELEMENT_ERROR(self, STREAM, FORMAT,
                          ("frames of %d x %d are too large: at most 2^31 - 1 pixels",
                           GST_VIDEO_INFO_WIDTH(in), GST_VIDEO_INFO_HEIGHT(in)),
                          (nullptr));
        return FALSE;
    }
    const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(in);
    // In these formats byte 0 holds blue; RGB, RGBA and RGBx use the RGB order.
    const bool bgr = format == GST_VIDEO_FORMAT_BGR || format == GST_VIDEO_FORMAT_BGRA ||
                     format == GST_VIDEO_FORMAT_BGRx;
    // 3 for RGB and BGR, 4 for the formats with alpha or padding.
    state.Layout.BytesPerPixel = GST_VIDEO_INFO_COMP_PSTRIDE(in, 0);
    state.Layout.Order = bgr ? CColorTable::eOrderBgr : CColorTable::eOrderRgb;
    // GstVideoInfo numbers the components R, G, B, so for BGRx the three offsets are 2, 1 and 0.
    state.Bytes = {GST_VIDEO_INFO_COMP_PSTRIDE(in, 0), GST_VIDEO_INFO_COMP_POFFSET(in, 0),
                   GST_VIDEO_INFO_COMP_POFFSET(in, 1), GST_VIDEO_INFO_COMP_POFFSET(in, 2)};
    const bool needsMap = state.Mode == eModeOverlay;
    try
    {
        // Only the overlay mode needs a separate map: map mode writes into the output frame, and
        // passthrough counts only. A caps change reallocates the map.
        state.Map.assign(needsMap ? static_cast<std::size_t>(pixels) : 0, 0);
    }
    catch (const std::bad_alloc&)
    {
        GST_ELEMENT_ERROR(self, RESOURCE, NO_SPACE_LEFT, ("out of memory for the class map"),
                          (nullptr));
        return FALSE;
    }
    // Map mode produces a new GRAY8 buffer, so it cannot transform in place.
    gst_base_transform_set_in_place(GST_BASE_TRANSFORM(filter), state.Mode != eModeMap);
    return TRUE;
}

tColorInterfaceImage ImageOf(const GstVideoFrame* frame, const tLoadedTable& table)
{
    // All accepted formats are packed, so plane 0 holds every channel. The colour space comes from
    // the table, not from the caps.
    return {static_cast<const unsigned char*>(GST_VIDEO_FRAME_PLANE_DATA(frame, 0)),
            GST_VIDEO_FRAME_WIDTH(frame),
            GST_VIDEO_FRAME_HEIGHT(frame),
            GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0),
            table.Table.GetColorSpace(),
            nullptr,
            0};
}

// Classifies one frame into map (or counts only when map is null) and, with
// objects on, lists its objects in the same pass; attaches the meta to
// buffer and posts the period's message when it is due.
GstFlowReturn ClassifyFrame(tClassifyElement* self, const GstVideoFrame* frame,
                            const tMembershipMapImage* map, GstBuffer* buffer,
                            const tLoadedTable& table)
{
    tClassifyState& state = *self->State;
    const tColorInterfaceImage image = ImageOf(frame, table);
    // One count per class ID, filled by Classify or Count, or afterwards by CountsFromObjects.
    std::uint32_t counts[256];
    const char* message = "";
    bool ok = false;
    // With objects on, the pixel counts are derived from the object list below, so ClassifyObjects
    // receives no counts array.
    if (state.Objects)
        ok = table.Table.ClassifyObjects(&image, state.Layout, map, EveryObject(), state.ObjectList,
                                         nullptr, state.Threads, &message);
    else if (map != nullptr)
        ok = table.Table.Classify(&image, state.Layout, map, state.Threads, counts, &message);
    else
        ok = table.Table.Count(&image, state.Layout, state.Threads, counts, &message);
    if (!ok)
    {
        GST_ELEMENT_ERROR(self, STREAM, FAILED, ("cannot classify the frame: %s", message),
                          (nullptr));
        return GST_FLOW_ERROR;
    }
    // Filled only by AttachObjects and read only when objects are on.
    std::uint32_t objects[256];
    if (state.Objects)
        CountsFromObjects(state.ObjectList, static_cast<std::int64_t>(image.Width) * image.Height,
                          counts);
    // The meta must exist first, because AttachObjects adds the objects to it.
    tZivirClassifyMeta* meta = AddClassifyMeta(buffer, counts);
    if (state.Objects)
        AttachObjects(buffer, meta, state.ObjectList, state.MinArea, table, objects);
    // When a period is complete, TakeMessage builds the message and starts the next period.
    if (state.Report.AddFrame(counts, state.Objects ? objects : nullptr, state.ReportEvery))
        gst_element_post_message(GST_ELEMENT(self),
                                 state.Report.TakeMessage(GST_OBJECT(self), table));
    return GST_FLOW_OK;
}

GstFlowReturn TransformFrameInPlace(GstVideoFilter* filter, GstVideoFrame* frame)
{
    tClassifyElement* self = Self(filter);
    tClassifyState& state = *self->State;
    // Never null: Start refuses to start without a table, and TableLoaded never stores a null one.
    const std::shared_ptr<const tLoadedTable> table = CurrentTable(state);
    // An empty map means passthrough mode, so only counts (or objects) are produced and the frame
    // is left untouched.
    if (state.Map.empty())
        return ClassifyFrame(self, frame, nullptr, frame->buffer, *table);
    // Map is tightly packed, so its stride equals the frame width.
    const tMembershipMapImage map{state.Map.data(), GST_VIDEO_FRAME_WIDTH(frame),
                                  GST_VIDEO_FRAME_HEIGHT(frame), GST_VIDEO_FRAME_WIDTH(frame)};
    const GstFlowReturn result = ClassifyFrame(self, frame, &map, frame->buffer, *table);
    // Blending happens only after a successful classification, so a failed frame is never painted
    // with stale IDs.
    if (result == GST_FLOW_OK && state.Mode == eModeOverlay)
        BlendClassColors(static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, 0)),
                         GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0), state.Bytes, map.Width, map.Height,
                         map.pData, map.Stride, table->Colors,
                         static_cast<int>(std::lround(state.Alpha * 256.0)));
    return result;
}

// The map mode: the class IDs go straight into the GRAY8 output frame.
GstFlowReturn TransformFrame(GstVideoFilter* filter, GstVideoFrame* in, GstVideoFrame* out)
{
    tClassifyElement* self = Self(filter);
    const std::shared_ptr<const tLoadedTable> table = CurrentTable(*self->State);
    // The GRAY8 plane's stride can exceed its width, so the map uses the frame's own stride.
    const tMembershipMapImage map{static_cast<unsigned char*>(GST_VIDEO_FRAME_PLANE_DATA(out, 0)),
                                  GST_VIDEO_FRAME_WIDTH(out), GST_VIDEO_FRAME_HEIGHT(out),
                                  GST_VIDEO_FRAME_PLANE_STRIDE(out, 0)};
    return ClassifyFrame(self, in, &map, out->buffer, *table);
}

// A flush starts the next period afresh; what came before the seek is gone.
gboolean SinkEvent(GstBaseTransform* transform, GstEvent* event)
{
    // The frame count is kept across the flush; only the period's sums are cleared. The event is
    // then passed on to the parent class.
    if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP)
        Self(transform)->State->Report.Reset();
    return GST_BASE_TRANSFORM_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(transform)))
        ->sink_event(transform, event);
}

void Finalize(GObject* object)
{
    tClassifyElement* self = Self(object);
    // The state is deleted here because GObject frees the instance memory without running
    // destructors. This must happen before the parent's finalize.
    delete self->State;
    self->State = nullptr;
    G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

void InitInstance(GTypeInstance* instance, gpointer)
{
    tClassifyElement* self = Self(instance);
    self->State = new tClassifyState;
    // The raw self pointer stays valid for the loader's lifetime, because the loader is owned by
    // the state and is deleted in Finalize.
    self->State->Loader = std::make_unique<CTableLoader>(
        [self](std::shared_ptr<const tLoadedTable> table, const std::string& error)
        { TableLoaded(self, std::move(table), error); });
}

void InstallProperties(GObjectClass* object)
{
    const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    // PLAYING-mutable properties are read per frame through atomics or locks. READY-only
    // properties keep Mode and Objects fixed while streaming.
    const auto playing = static_cast<GParamFlags>(flags | GST_PARAM_MUTABLE_PLAYING);
    const auto ready = static_cast<GParamFlags>(flags | GST_PARAM_MUTABLE_READY);
    g_object_class_install_property(
        object, ePropClassifier,
        g_param_spec_string(
            "classifier", "Classifier",
            "A classifier file (or bare saved classifier) or a learned colour model file, told "
            "apart by content. Loaded and compiled off the streaming thread; set while playing, "
            "the new table takes over between two frames, and a file that fails to load keeps "
            "the one in use and posts a warning",
            nullptr, playing));
    g_object_class_install_property(
        object, ePropThreads,
        g_param_spec_int("threads", "Threads",
                         "Most threads classifying one frame (0: the host's worker-thread setting, "
                         "VEK_WORKER_THREADS, or one per processor)",
                         0, 1024, 0, playing));
    g_object_class_install_property(
        object, ePropMode,
        g_param_spec_enum("mode", "Mode",
                          "passthrough: frame untouched, metadata only; overlay: class colours "
                          "blended onto the frame; map: GRAY8 output of class IDs",
                          ModeType(), eModePassthrough, ready));
    g_object_class_install_property(
        object, ePropAlpha,
        g_param_spec_double("alpha", "Alpha",
                            "Opacity of the class colours in the overlay mode (0: invisible, 1: "
                            "opaque)",
                            0.0, 1.0, 0.5, playing));
    g_object_class_install_property(
        object, ePropObjects,
        g_param_spec_boolean("objects", "Objects",
                             "Find the objects of each class (8-connected regions) in the same "
                             "pass as the classification and attach them: class, box, area and "
                             "centroid in the buffer's meta, and a region-of-interest meta named "
                             "after the class for each; at most 4096 a frame",
                             FALSE, ready));
    g_object_class_install_property(
        object, ePropMinArea,
        g_param_spec_uint("min-area", "Minimum area",
                          "Smallest object attached and counted in the bus message, in pixels (the "
                          "pixel counts take every object)",
                          1, G_MAXINT32, 1, playing));
    g_object_class_install_property(
        object, ePropReportEvery,
        g_param_spec_uint("report-every", "Report every",
                          "Frames between two zivir-counts bus messages (0: none)", 0, G_MAXINT32,
                          30, playing));
}

void InitClass(gpointer klass, gpointer)
{
    GObjectClass* object = G_OBJECT_CLASS(klass);
    object->set_property = SetProperty;
    object->get_property = GetProperty;
    object->finalize = Finalize;
    InstallProperties(object);

    GstElementClass* element = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_static_metadata(
        element, "Zivir colour classifier", "Filter/Analyzer/Video",
        "Classifies every pixel with a compiled colour table and attaches the pixels and objects "
        "per class as metadata",
        "ZivirEvavaveredIvedor");
    // The sink pad accepts only the RGB formats; the source pad adds GRAY8 for map mode.
    const std::string frames = std::string("video/x-raw, format=(string)") + kFrameFormats;
    GstCaps* sink = gst_caps_from_string(frames.c_str());
    GstCaps* source = gst_caps_from_string(
        (std::string("video/x-raw, format=(string){ RGB, BGR, RGBA, BGRA, RGBx, BGRx, GRAY8 }"))
            .c_str());
    gst_element_class_add_pad_template(
        element, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, sink));
    gst_element_class_add_pad_template(
        element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, source));
    // The pad templates keep their own references, so these caps are released here.
    gst_caps_unref(sink);
    gst_caps_unref(source);

    GstBaseTransformClass* transform = GST_BASE_TRANSFORM_CLASS(klass);
    transform->start = Start;
    transform->transform_caps = TransformCaps;
    transform->sink_event = SinkEvent;
    GstVideoFilterClass* filter = GST_VIDEO_FILTER_CLASS(klass);
    filter->set_info = SetInfo;
    filter->transform_frame_ip = TransformFrameInPlace;
    filter->transform_frame = TransformFrame;
    // Marks the enum as part of the plugin's interface so that inspection tools describe it.
    gst_type_mark_as_plugin_api(ModeType(), static_cast<GstPluginAPIFlags>(0));
    GST_DEBUG_CATEGORY_INIT(g_Debug, "zivirclassify", 0, "Zivir colour classifier");
}
}  // namespace

GType ClassifyElementType()
{
    static const GType type = []
    {
        // The class and instance sizes let GObject allocate both structs; InitClass and
        // InitInstance are the only hooks set.
        const GTypeInfo info = {
            sizeof(tClassifyElementClass), nullptr, nullptr,      InitClass, nullptr, nullptr,
            sizeof(tClassifyElement),      0,       InitInstance, nullptr};
        // Registers the meta's API type together with the element, so it exists before any buffer
        // carries the meta.
        ClassifyMetaApiType();
        return g_type_register_static(GST_TYPE_VIDEO_FILTER, "ZivirClassify", &info,
                                      static_cast<GTypeFlags>(0));
    }();
    return type;
}
}  // namespace ZivirGst
