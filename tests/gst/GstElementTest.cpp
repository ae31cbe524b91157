// The element zivirclassify as an application meets it: frames of every
// format pushed through a harness and checked against the colour table on
// the same pixels; pipelines with their bus messages; hostile streams.
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "TestClassifiers.h"
#include "ZivirEvavaveredIvedor/ClassifierFile.h"
#include "ZivirEvavaveredIvedor/ColorModel.h"
#include "ZivirEvavaveredIvedor/ColorObjects.h"
#include "ZivirEvavaveredIvedor/ColorTable.h"
#include "ZivirEvavaveredIvedor/GstClassifyMeta.h"
#include "ZivirShared/SplitMix64.h"

namespace
{
using tCounts = std::array<std::uint32_t, 256>;

// The bars classifier's class names by ID.
const char* const kBarNames[] = {"",        "white", "yellow", "cyan", "green",
                                 "magenta", "red",   "blue",   "black"};

// The table the element should run, compiled here from the same file.
CColorTable CompileTable(const std::vector<unsigned char>& file)
{
    // Load and compile failures are recorded without stopping the test, and the table is returned
    // as it stands, so the comparisons that follow fail as well.
    CZivirEvavaveredIvedor classifier;
    std::string error;
    EXPECT_TRUE(
        Zivir::LoadClassifierFile(file.data(), file.size(), classifier, nullptr, nullptr, &error))
        << error;
    CColorTable table;
    EXPECT_TRUE(table.Compile(classifier));
    return table;
}

CColorTable::tPixelLayout LayoutOf(const GstVideoInfo& info)
{
    // Only the three blue-first formats are read in BGR order. The bytes per pixel come from the
    // first component's stride: 3 for RGB and BGR, 4 for the alpha and padded formats.
    const GstVideoFormat f = GST_VIDEO_INFO_FORMAT(&info);
    const bool bgr =
        f == GST_VIDEO_FORMAT_BGR || f == GST_VIDEO_FORMAT_BGRA || f == GST_VIDEO_FORMAT_BGRx;
    return {GST_VIDEO_INFO_COMP_PSTRIDE(&info, 0),
            bgr ? CColorTable::eOrderBgr : CColorTable::eOrderRgb};
}

// The table's map (width x height, packed) and counts of a mapped frame.
void Expected(const CColorTable& table, const GstVideoFrame& frame, std::vector<std::uint8_t>* map,
              tCounts* counts)
{
    const int w = GST_VIDEO_FRAME_WIDTH(&frame), h = GST_VIDEO_FRAME_HEIGHT(&frame);
    // The image rows use the frame's own stride, so padding at a row's end is skipped rather than
    // read as pixels.
    const tColorInterfaceImage image{
        static_cast<const unsigned char*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
        w,
        h,
        GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0),
        table.GetColorSpace(),
        nullptr,
        0};
    // The expected map is packed (stride equal to width) and starts at zero. Callers pass zeroed
    // counts for Classify to fill.
    map->assign(static_cast<std::size_t>(w) * h, 0);
    const tMembershipMapImage out{map->data(), w, h, w};
    const char* message = "";
    // A failed ASSERT here returns only from this function, so the caller goes on comparing with a
    // partial map.
    ASSERT_TRUE(table.Classify(&image, LayoutOf(frame.info), &out, 1, counts->data(), &message))
        << message;
}

// The counts of each zivirclassify meta of buffer, in the order attached.
std::vector<tCounts> MetaCounts(GstBuffer* buffer)
{
    // Only metas of the zivirclassify API type are visited, in the order they were attached. A
    // buffer without one gives an empty list, so comparing with a one-element list catches both a
    // missing and a repeated meta.
    std::vector<tCounts> all;
    gpointer state = nullptr;
    while (GstMeta* meta =
               gst_buffer_iterate_meta_filtered(buffer, &state, ZivirClassifyMetaApiType()))
    {
        tCounts counts;
        std::memcpy(counts.data(), reinterpret_cast<tZivirClassifyMeta*>(meta)->Counts,
                    sizeof counts);
        all.push_back(counts);
    }
    return all;
}

class GstElementTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The plugin from the build tree and a registry of the tests' own,
        // scanned in this process (a sanitizer build's plugin loads only where
        // the sanitizer runs, not in GStreamer's scanner helper); a value the
        // caller set wins.
        setenv("GST_PLUGIN_PATH", ZIVIR_GST_PLUGIN_DIR, 0);
        // The last argument 0 keeps any value already in the environment.
        setenv("GST_REGISTRY", ZIVIR_GST_TEST_REGISTRY, 0);
        setenv("GST_REGISTRY_FORK", "no", 0);
        // gst_init runs once for the suite, after the variables are set, so that the plugin and
        // registry paths are seen when it scans.
        gst_init(nullptr, nullptr);
    }

    void SetUp() override
    {
        // mkdtemp writes the created name into pattern in place, so pattern is then the folder's
        // path.
        char pattern[] = "/tmp/zivir-gst-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_Dir = pattern;
        // The classifier bytes are also kept in memory so that the tests compile their expected
        // tables from exactly what the element loads.
        m_Bars = ZivirGstTest::BarsClassifier();
        m_DarkLight = ZivirGstTest::DarkLightClassifier();
        ASSERT_TRUE(ZivirGstTest::WriteFile(Path("bars.clf"), m_Bars));
        ASSERT_TRUE(ZivirGstTest::WriteFile(Path("darklight.clf"), m_DarkLight));
    }
    // Removes the folder and everything the test wrote in it.
    void TearDown() override { std::system(("rm -rf " + m_Dir).c_str()); }

    std::string Path(const char* name) const { return m_Dir + "/" + name; }

    std::string m_Dir;
    std::vector<unsigned char> m_Bars;
    std::vector<unsigned char> m_DarkLight;
};

// --- Frames through a harness ----------------------------------------------

// A frame of the format: bar colours with noise, and random pixels.
GstBuffer* NoisyFrame(const GstVideoInfo& info, std::uint64_t seed)
{
    // The byte loop below fills width times bytes-per-pixel bytes of each row. That includes the
    // alpha or padding byte of 4-byte formats, but not any padding after the row's last pixel.
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    GstVideoFrame frame;
    gst_video_frame_map(&frame, &info, buffer, GST_MAP_WRITE);
    Zivir::CSplitMix64 random(seed);
    const int bytes = GST_VIDEO_INFO_COMP_PSTRIDE(&info, 0);
    for (int y = 0; y < GST_VIDEO_INFO_HEIGHT(&info); ++y)
    {
        auto* row = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)) +
                    y * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
        for (int x = 0; x < GST_VIDEO_INFO_WIDTH(&info) * bytes; ++x)
        {
            const std::uint64_t r = random.Next();
            // About one byte in four is fully random; the rest are near black (0 to 15) or near
            // white (240 to 255). Most pixels therefore sit near the bars' pure colours. For
            // example, bit 8 set and bits 16-19 equal to 7 give 240 + 7 = 247.
            row[x] = (r & 3) == 0
                         ? static_cast<std::uint8_t>(r >> 8)
                         : static_cast<std::uint8_t>(((r >> 8) & 1) * 240 + ((r >> 16) & 15));
        }
    }
    gst_video_frame_unmap(&frame);
    return buffer;
}

// Tears the harness down when it leaves scope, including when a failed ASSERT returns early.
struct tHarnessRun
{
    GstHarness* Harness = nullptr;
    ~tHarnessRun()
    {
        if (Harness != nullptr)
            gst_harness_teardown(Harness);
    }
};

GstHarness* ClassifyHarness(const std::string& classifier, const char* mode, double alpha = 0.5,
                            bool objects = false, guint minArea = 1)
{
    GstElement* element = gst_element_factory_make("zivirclassify", nullptr);
    EXPECT_NE(element, nullptr) << "plugin not found (GST_PLUGIN_PATH)";
    if (element == nullptr)
        return nullptr;
    // mode is set from its string nick, which gst_util_set_object_arg turns into the property's
    // enum value.
    gst_util_set_object_arg(G_OBJECT(element), "mode", mode);
    g_object_set(element, "classifier", classifier.c_str(), "alpha", alpha, "threads", 2, "objects",
                 objects, "min-area", minArea, nullptr);
    // The harness links to the element's sink and src pads. A missing plugin gives null and a
    // recorded failure instead.
    return gst_harness_new_with_element(element, "sink", "src");
}

GstVideoInfo InfoOf(GstVideoFormat format, int width, int height)
{
    GstVideoInfo info;
    // The info carries only format and size; the framerate is added in SetCaps.
    gst_video_info_set_format(&info, format, width, height);
    return info;
}

void SetCaps(GstHarness* harness, const GstVideoInfo& info)
{
    GstCaps* caps = gst_video_info_to_caps(&info);
    // The framerate is set to 30/1 on the caps before they are sent as the harness's source caps,
    // and this must happen before the first push.
    gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, 30, 1, nullptr);
    gst_harness_set_src_caps(harness, caps);
}

// The display colour of each class ID of a classifier file.
std::array<std::array<std::uint8_t, 3>, 256> DisplayColors(const std::vector<unsigned char>& file)
{
    CZivirEvavaveredIvedor classifier;
    Zivir::tClassifierInfo info;
    EXPECT_TRUE(Zivir::LoadClassifierFile(file.data(), file.size(), classifier, &info));
    // IDs the file does not list keep {0,0,0}.
    std::array<std::array<std::uint8_t, 3>, 256> colors{};
    for (const Zivir::tClassInfo& entry : info.Classes)
        colors[entry.ID] = entry.Color;
    return colors;
}

// Pushes one frame in the mode and checks what comes out against the table:
// the map (map), the frame unchanged (passthrough) or, at full opacity, the
// class colours on classified pixels and the rest unchanged (overlay); the
// counts always.
void CheckFrame(const std::string& path, const std::vector<unsigned char>& file,
                GstVideoFormat format, const char* mode, int width, int height, std::uint64_t seed)
{
    SCOPED_TRACE(std::string(gst_video_format_to_string(format)) + " " + mode + " " +
                 std::to_string(width) + "x" + std::to_string(height));
    const CColorTable table = CompileTable(file);
    const auto colors = DisplayColors(file);
    // Opacity 1.0 makes an overlaid pixel exactly its class colour, so overlay output can be
    // compared byte for byte.
    tHarnessRun run{ClassifyHarness(path, mode, 1.0)};
    ASSERT_NE(run.Harness, nullptr);
    const GstVideoInfo info = InfoOf(format, width, height);
    SetCaps(run.Harness, info);
    GstBuffer* input = NoisyFrame(info, seed);
    GstVideoFrame in;
    ASSERT_TRUE(gst_video_frame_map(&in, &info, input, GST_MAP_READ));
    std::vector<std::uint8_t> map;
    tCounts counts{};
    Expected(table, in, &map, &counts);
    const auto* first = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&in, 0));
    // The input's bytes are copied before the push, because the push hands the buffer to the
    // element, which may write the overlay into it.
    const std::vector<std::uint8_t> original(first, first + GST_VIDEO_INFO_SIZE(&info));
    gst_video_frame_unmap(&in);
    // The push takes the reference to input; after this line the test no longer owns it.
    ASSERT_EQ(gst_harness_push(run.Harness, input), GST_FLOW_OK);
    GstBuffer* output = gst_harness_pull(run.Harness);
    ASSERT_NE(output, nullptr);
    const std::vector<tCounts> metas = MetaCounts(output);
    // Exactly one meta is required, and its 256 counts must equal the table's on the same pixels.
    ASSERT_EQ(metas.size(), 1u);
    EXPECT_EQ(metas[0], counts);

    const std::string kind = mode;
    // In map mode the output is a GRAY8 frame of the same size and is mapped with its own info;
    // the other modes keep the input's format.
    const GstVideoInfo outInfo =
        kind == "map" ? InfoOf(GST_VIDEO_FORMAT_GRAY8, width, height) : info;
    GstVideoFrame out;
    ASSERT_TRUE(gst_video_frame_map(&out, &outInfo, output, GST_MAP_READ));
    const auto* data = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&out, 0));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&out, 0);
    const int bytes = GST_VIDEO_INFO_COMP_PSTRIDE(&info, 0);
    int wrong = 0, overlaid = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const std::uint8_t id = map[static_cast<std::size_t>(y) * width + x];
            if (kind == "map")
            {
                // GRAY8 rows may be padded, so the output's stride is used, not the width.
                wrong += data[y * stride + x] != id;
                continue;
            }
            const std::uint8_t* pixel = data + y * stride + x * bytes;
            // In passthrough and overlay the output has the input's layout, so one stride and
            // pixel size address both.
            const std::uint8_t* before = original.data() + y * stride + x * bytes;
            overlaid += kind == "overlay" && id != 0;
            for (int c = 0; c < 3; ++c)
            {
                // The component offset finds channel c inside the pixel. For BGRx, red is at
                // offset 2 and is compared with colors[id][0]. Only the three colour channels are
                // checked; the alpha or padding byte is not.
                const int at = GST_VIDEO_INFO_COMP_POFFSET(&info, c);
                wrong += pixel[at] != (kind == "overlay" && id != 0 ? colors[id][c] : before[at]);
            }
        }
    EXPECT_EQ(wrong, 0);
    if (kind == "overlay")
    {
        // Without any classified pixel, overlay would just be compared against the unchanged
        // frame, proving nothing.
        EXPECT_GT(overlaid, 0) << "the frame holds no classified pixel: the check shows nothing";
    }
    gst_video_frame_unmap(&out);
    gst_buffer_unref(output);
}
}  // namespace

TEST_F(GstElementTest, EveryFormatAndModeMatchesTheTableOnTheSamePixels)
{
    // Six formats times three modes make 18 runs, each with its own seed from 1 to 18. At width 37
    // an RGB row holds 111 bytes and GStreamer rounds its stride up to 112, which leaves one
    // padding byte per row.
    const GstVideoFormat formats[] = {GST_VIDEO_FORMAT_RGB,  GST_VIDEO_FORMAT_BGR,
                                      GST_VIDEO_FORMAT_RGBA, GST_VIDEO_FORMAT_BGRA,
                                      GST_VIDEO_FORMAT_RGBx, GST_VIDEO_FORMAT_BGRx};
    std::uint64_t seed = 1;
    for (GstVideoFormat format : formats)
        for (const char* mode : {"map", "passthrough", "overlay"})
            // An odd width: the 3-byte formats' rows end in padding.
            CheckFrame(Path("bars.clf"), m_Bars, format, mode, 37, 23, seed++);
}

namespace
{
// A frame of isolated red pixels, one every `step` pixels each way, over a
// grey no class takes, with a red block of 5 x 4 at the top left and a
// blue stripe along the bottom row.
GstBuffer* SpottedFrame(const GstVideoInfo& info, int step)
{
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    GstVideoFrame frame;
    gst_video_frame_map(&frame, &info, buffer, GST_MAP_WRITE);
    const int w = GST_VIDEO_INFO_WIDTH(&info), h = GST_VIDEO_INFO_HEIGHT(&info);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            auto* pixel = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)) +
                          y * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0) +
                          x * GST_VIDEO_INFO_COMP_PSTRIDE(&info, 0);
            // Spots lie on the step grid but never in the last two rows. Row h-2 stays grey, so no
            // spot touches the blue bottom stripe and the stripe stays one object of its own. The
            // 5 x 4 block absorbs the grid spots inside it.
            const bool red = (x % step == 0 && y % step == 0 && y < h - 2) || (x < 5 && y < 4);
            const bool blue = y == h - 1;
            const std::uint8_t rgb[3] = {static_cast<std::uint8_t>(red    ? 255
                                                                   : blue ? 0
                                                                          : 128),
                                         static_cast<std::uint8_t>(red || blue ? 0 : 128),
                                         static_cast<std::uint8_t>(blue  ? 255
                                                                   : red ? 0
                                                                         : 128)};
            for (int c = 0; c < 3; ++c)
                pixel[GST_VIDEO_INFO_COMP_POFFSET(&info, c)] = rgb[c];
        }
    gst_video_frame_unmap(&frame);
    return buffer;
}

// The objects the element should attach: those of the table's map (found
// by Zivir::FindObjects on it) of at least minArea pixels.
std::vector<Zivir::tObject> ObjectsOfTheMap(const std::vector<std::uint8_t>& map, int width,
                                            int height, std::int64_t minArea)
{
    // The const_cast only fits the image struct's pointer type; FindObjects is given this map to
    // read.
    const tMembershipMapImage image{const_cast<std::uint8_t*>(map.data()), width, height, width};
    Zivir::tObjectOptions options;
    options.MinArea = minArea;
    // No colour image is passed, so no mean colour is asked for.
    options.MeanColor = false;
    Zivir::tObjectList list;
    const char* message = "";
    EXPECT_TRUE(Zivir::FindObjects(&image, nullptr, options, list, nullptr, 1, &message))
        << message;
    return list.Objects;
}
}  // namespace

// With objects on: the same counts, and the objects of the table's map in
// the meta and as region-of-interest metas named after their classes; more
// than the element attaches are cut and say so.
TEST_F(GstElementTest, ObjectsAreThoseOfTheTablesMap)
{
    // Each case changes format, mode, size, spot spacing and min-area. The last case is 200 x 202
    // with step 2: 100 columns of spots (x 0 to 198) and 100 rows (y 0 to 198), far beyond the
    // 4096 objects the element is expected to attach.
    const CColorTable table = CompileTable(m_Bars);
    struct tCase
    {
        GstVideoFormat Format;
        const char* Mode;
        int Width, Height, Step;
        guint MinArea;
    } cases[] = {
        {GST_VIDEO_FORMAT_RGB, "passthrough", 41, 29, 3, 1},
        {GST_VIDEO_FORMAT_BGRx, "map", 64, 48, 4, 1},
        {GST_VIDEO_FORMAT_BGRA, "overlay", 64, 48, 4, 2},
        {GST_VIDEO_FORMAT_RGBx, "passthrough", 33, 17, 5, 20},
        // 100 x 100 single red pixels: more objects than a buffer carries.
        {GST_VIDEO_FORMAT_BGR, "passthrough", 200, 202, 2, 1},
    };
    for (const tCase& c : cases)
    {
        SCOPED_TRACE(std::string(gst_video_format_to_string(c.Format)) + " " + c.Mode +
                     " min-area " + std::to_string(c.MinArea));
        tHarnessRun run{ClassifyHarness(Path("bars.clf"), c.Mode, 0.5, true, c.MinArea)};
        ASSERT_NE(run.Harness, nullptr);
        const GstVideoInfo info = InfoOf(c.Format, c.Width, c.Height);
        SetCaps(run.Harness, info);
        GstBuffer* input = SpottedFrame(info, c.Step);
        GstVideoFrame in;
        ASSERT_TRUE(gst_video_frame_map(&in, &info, input, GST_MAP_READ));
        std::vector<std::uint8_t> map;
        tCounts counts{};
        Expected(table, in, &map, &counts);
        gst_video_frame_unmap(&in);
        const std::vector<Zivir::tObject> expected =
            ObjectsOfTheMap(map, c.Width, c.Height, c.MinArea);
        ASSERT_EQ(gst_harness_push(run.Harness, input), GST_FLOW_OK);
        GstBuffer* output = gst_harness_pull(run.Harness);
        ASSERT_NE(output, nullptr);
        const tZivirClassifyMeta* meta = ZivirFindClassifyMeta(output);
        ASSERT_NE(meta, nullptr);
        EXPECT_EQ(std::vector<std::uint32_t>(meta->Counts, meta->Counts + 256),
                  std::vector<std::uint32_t>(counts.begin(), counts.end()));
        // The element is expected to attach the first 4096 objects, in the order FindObjects gives
        // them, and to flag the cut when there were more.
        const std::size_t attached = std::min<std::size_t>(expected.size(), 4096);
        ASSERT_EQ(meta->ObjectCount, attached);
        EXPECT_EQ(meta->ObjectsTruncated, expected.size() > attached);
        gpointer state = nullptr;
        std::size_t i = 0;
        // Region-of-interest metas are visited in attach order and paired by index with both the
        // classify meta's objects and the expected list.
        while (GstMeta* roi = gst_buffer_iterate_meta_filtered(
                   output, &state, GST_VIDEO_REGION_OF_INTEREST_META_API_TYPE))
        {
            // Stops before indexing past the attached count if the element adds an extra region
            // meta.
            ASSERT_LT(i, attached);
            const Zivir::tObject& want = expected[i];
            const tZivirObject& got = meta->Objects[i];
            EXPECT_EQ(got.ClassId, want.ClassId) << "object " << i;
            EXPECT_EQ(got.Area, want.Area) << "object " << i;
            EXPECT_EQ(std::make_tuple(got.Left, got.Top, got.Width, got.Height),
                      std::make_tuple(want.Left, want.Top, want.Width, want.Height))
                << "object " << i;
            EXPECT_DOUBLE_EQ(got.CentroidX, want.CentroidX) << "object " << i;
            EXPECT_DOUBLE_EQ(got.CentroidY, want.CentroidY) << "object " << i;
            const auto* region = reinterpret_cast<GstVideoRegionOfInterestMeta*>(roi);
            // Each region's type is the quark of its class name; for example class 6 must be named
            // red.
            EXPECT_STREQ(g_quark_to_string(region->roi_type), kBarNames[want.ClassId]);
            EXPECT_EQ(
                std::make_tuple(region->x, region->y, region->w, region->h),
                std::make_tuple(static_cast<guint>(want.Left), static_cast<guint>(want.Top),
                                static_cast<guint>(want.Width), static_cast<guint>(want.Height)));
            ++i;
        }
        EXPECT_EQ(i, attached);
        gst_buffer_unref(output);
    }
}

TEST_F(GstElementTest, ALearnedModelFileClassifiesLikeItsCompiledTable)
{
    const std::vector<unsigned char> file = ZivirGstTest::BarsModel();
    ASSERT_TRUE(ZivirGstTest::WriteFile(Path("bars.knn"), file));
    Zivir::CColorModel model;
    // The expected table is compiled in-process from the same model bytes the element is given.
    ASSERT_TRUE(model.Load(file.data(), file.size()));
    CColorTable table;
    ASSERT_TRUE(model.Compile(table, 8, 2));
    tHarnessRun run{ClassifyHarness(Path("bars.knn"), "map")};
    ASSERT_NE(run.Harness, nullptr);
    const GstVideoInfo info = InfoOf(GST_VIDEO_FORMAT_RGBA, 40, 30);
    SetCaps(run.Harness, info);
    GstBuffer* input = NoisyFrame(info, 7);
    GstVideoFrame in;
    ASSERT_TRUE(gst_video_frame_map(&in, &info, input, GST_MAP_READ));
    std::vector<std::uint8_t> map;
    tCounts counts{};
    Expected(table, in, &map, &counts);
    gst_video_frame_unmap(&in);
    ASSERT_EQ(gst_harness_push(run.Harness, input), GST_FLOW_OK);
    GstBuffer* output = gst_harness_pull(run.Harness);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(MetaCounts(output), std::vector<tCounts>{counts});
    // 40 x 30 = 1200 pixels, so at least one must be outside the unclassified count for the check
    // to show anything.
    EXPECT_GT(40 * 30 - counts[0], 0u) << "the model classifies nothing: the check shows nothing";
    GstMapInfo out;
    ASSERT_TRUE(gst_buffer_map(output, &out, GST_MAP_READ));
    EXPECT_TRUE(std::equal(map.begin(), map.end(), out.data));  // GRAY8 rows of 40: no padding
    gst_buffer_unmap(output, &out);
    gst_buffer_unref(output);
}

TEST_F(GstElementTest, CapsRenegotiatedToAnotherSizeMidStream)
{
    const CColorTable table = CompileTable(m_Bars);
    tHarnessRun run{ClassifyHarness(Path("bars.clf"), "map")};
    ASSERT_NE(run.Harness, nullptr);
    // The sizes shrink, grow and then return to an earlier size. 3 x 1 is the smallest, and 17 x
    // 300 makes BGRx rows short and the frame tall.
    const std::pair<int, int> sizes[] = {{64, 48}, {17, 300}, {64, 48}, {3, 1}};
    std::uint64_t seed = 100;
    for (const auto& [width, height] : sizes)
    {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const GstVideoInfo info = InfoOf(GST_VIDEO_FORMAT_BGRx, width, height);
        // New caps are sent before each frame, so every push follows a renegotiation.
        SetCaps(run.Harness, info);
        GstBuffer* input = NoisyFrame(info, seed++);
        GstVideoFrame in;
        ASSERT_TRUE(gst_video_frame_map(&in, &info, input, GST_MAP_READ));
        std::vector<std::uint8_t> map;
        tCounts counts{};
        Expected(table, in, &map, &counts);
        gst_video_frame_unmap(&in);
        ASSERT_EQ(gst_harness_push(run.Harness, input), GST_FLOW_OK);
        GstBuffer* output = gst_harness_pull(run.Harness);
        ASSERT_NE(output, nullptr);
        EXPECT_EQ(MetaCounts(output), std::vector<tCounts>{counts});
        const GstVideoInfo gray = InfoOf(GST_VIDEO_FORMAT_GRAY8, width, height);
        GstVideoFrame out;
        ASSERT_TRUE(gst_video_frame_map(&out, &gray, output, GST_MAP_READ));
        int wrong = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                wrong +=
                    static_cast<const std::uint8_t*>(out.data[0])[y * out.info.stride[0] + x] !=
                    map[static_cast<std::size_t>(y) * width + x];
        EXPECT_EQ(wrong, 0);
        gst_video_frame_unmap(&out);
        gst_buffer_unref(output);
    }
}

// --- Pipelines ---------------------------------------------------------------
namespace
{
// What reached the sink: each frame's metas, and the counts of each table
// on that frame's pixels.
struct tSinkRecord
{
    // Guards the lists, because the probe pushes from the streaming thread while the test reads
    // them after Run.
    std::mutex Mutex;
    // A null entry is skipped, and its counts stay zero for every frame.
    const CColorTable* Tables[2] = {nullptr, nullptr};
    // One entry per frame reaching the sink; Metas, TableCounts and ObjectsPerClass are pushed
    // together, so index i is the same frame in each.
    std::vector<std::vector<tCounts>> Metas;
    std::vector<std::array<tCounts, 2>> TableCounts;
    std::vector<tCounts> ObjectsPerClass;  // of the first meta
};

GstPadProbeReturn RecordFrame(GstPad* pad, GstPadProbeInfo* info, gpointer data)
{
    auto* record = static_cast<tSinkRecord*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    GstVideoInfo video;
    // If the pad has no caps yet, or they cannot be parsed, the frame is still recorded, with zero
    // table counts.
    const bool parsed = caps != nullptr && gst_video_info_from_caps(&video, caps);
    if (caps != nullptr)
        gst_caps_unref(caps);
    std::array<tCounts, 2> counts{};
    GstVideoFrame frame;
    if (parsed && gst_video_frame_map(&frame, &video, buffer, GST_MAP_READ))
    {
        std::vector<std::uint8_t> map;
        for (int i = 0; i < 2; ++i)
            if (record->Tables[i] != nullptr)
                Expected(*record->Tables[i], frame, &map, &counts[i]);
        gst_video_frame_unmap(&frame);
    }
    tCounts objects{};
    // Objects are counted per class from the first classify meta only; a buffer without one
    // records all zeros.
    if (const tZivirClassifyMeta* meta = ZivirFindClassifyMeta(buffer))
        for (guint i = 0; i < meta->ObjectCount; ++i)
            ++objects[meta->Objects[i].ClassId];
    // The lock covers only the pushes; the classification above runs outside it.
    std::lock_guard<std::mutex> lock(record->Mutex);
    record->ObjectsPerClass.push_back(objects);
    record->Metas.push_back(MetaCounts(buffer));
    record->TableCounts.push_back(counts);
    // The buffer passes on unchanged.
    return GST_PAD_PROBE_OK;
}

// A pipeline from a gst-launch description with a probe on the element
// named "sink"; runs it to EOS, an error or a timeout.
class CPipeline
{
public:
    explicit CPipeline(const std::string& description)
    {
        GError* error = nullptr;
        m_Pipeline = gst_parse_launch(description.c_str(), &error);
        // Parse errors are recorded without stopping the test; gst_parse_launch may still return a
        // pipeline along with an error.
        EXPECT_EQ(error, nullptr) << (error != nullptr ? error->message : "");
        if (error != nullptr)
            g_error_free(error);
        GstElement* sink =
            m_Pipeline != nullptr ? gst_bin_get_by_name(GST_BIN(m_Pipeline), "sink") : nullptr;
        if (sink != nullptr)
        {
            GstPad* pad = gst_element_get_static_pad(sink, "sink");
            // The probe is handed &Record. Copying is deleted so that this pointer stays valid for
            // the object's life.
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, RecordFrame, &Record, nullptr);
            gst_object_unref(pad);
            gst_object_unref(sink);
        }
    }
    ~CPipeline()
    {
        // Report structures are freed first, then the pipeline is brought to NULL before its last
        // reference is dropped.
        for (tReport& report : Reports)
            gst_structure_free(report.Fields);
        if (m_Pipeline != nullptr)
        {
            gst_element_set_state(m_Pipeline, GST_STATE_NULL);
            gst_object_unref(m_Pipeline);
        }
    }
    GstElement* Pipeline() { return m_Pipeline; }
    GstElement* Element(const char* name)
    {
        GstElement* element = gst_bin_get_by_name(GST_BIN(m_Pipeline), name);
        // The reference is dropped at once, so the pointer is borrowed: it stays valid only while
        // the pipeline holds the element.
        gst_object_unref(element);  // the pipeline keeps it
        return element;
    }

    // Plays until EOS or an error (false on a timeout of 20 s between two
    // messages); onMessage sees every message first.
    bool Run(const std::function<void(GstMessage*)>& onMessage = {})
    {
        if (m_Pipeline == nullptr)
            return false;
        // Each Run starts from PLAYING and ends in NULL, so calling Run again starts the stream
        // over.
        gst_element_set_state(m_Pipeline, GST_STATE_PLAYING);
        GstBus* bus = gst_element_get_bus(m_Pipeline);
        bool ended = false;
        while (!ended)
        {
            // Waits at most 20 s for each message; messages of other types are not returned here.
            GstMessage* message = gst_bus_timed_pop_filtered(
                bus, 20 * GST_SECOND,
                static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR |
                                            GST_MESSAGE_WARNING | GST_MESSAGE_ELEMENT));
            // A timeout leaves ended false, so Run returns false.
            if (message == nullptr)
                break;
            // The callback runs on the test's thread, before this loop's own handling, so it can
            // set properties or seek while frames flow.
            if (onMessage)
                onMessage(message);
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR ||
                GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING)
            {
                GError* error = nullptr;
                if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
                    gst_message_parse_error(message, &error, nullptr);
                else
                    gst_message_parse_warning(message, &error, nullptr);
                (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR ? Errors : Warnings)
                    .push_back(error->message);
                g_error_free(error);
            }
            // zivir-counts structures are copied along with the name of the element that posted
            // them, because the message is released below.
            if (const GstStructure* s = gst_message_get_structure(message);
                GST_MESSAGE_TYPE(message) == GST_MESSAGE_ELEMENT &&
                gst_structure_has_name(s, "zivir-counts"))
                Reports.push_back(
                    {GST_OBJECT_NAME(GST_MESSAGE_SRC(message)), gst_structure_copy(s)});
            // Warnings are recorded but do not end the loop; only EOS or an error does.
            ended = GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS ||
                    GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
            gst_message_unref(message);
        }
        gst_object_unref(bus);
        gst_element_set_state(m_Pipeline, GST_STATE_NULL);
        return ended;
    }

    struct tReport
    {
        // The name of the posting element, for example z, a or b.
        std::string Source;
        GstStructure* Fields;  // freed with the pipeline
    };
    tSinkRecord Record;
    std::vector<std::string> Errors;
    std::vector<std::string> Warnings;
    std::vector<tReport> Reports;

    CPipeline(const CPipeline&) = delete;
    CPipeline& operator=(const CPipeline&) = delete;

private:
    GstElement* m_Pipeline = nullptr;
};

// Every frame that reached the sink carried one meta, with the counts of
// the first table on its pixels.
void ExpectEachFrameCountedByTheTable(const tSinkRecord& record)
{
    // A failure stops only this helper, at the first frame that differs. Each frame must carry
    // exactly one meta, equal to the first table's counts on that frame's pixels.
    for (std::size_t i = 0; i < record.Metas.size(); ++i)
        ASSERT_EQ(record.Metas[i], std::vector<tCounts>{record.TableCounts[i][0]}) << "frame " << i;
}

}  // namespace

TEST_F(GstElementTest, BusMessagesGiveTheSharesOfTheFramesCounts)
{
    const CColorTable bars = CompileTable(m_Bars);
    // 30 frames with a report every 10 give three reports, after frames 10, 20 and 30. Each report
    // covers 10 x 160 x 120 = 192000 pixels.
    CPipeline pipeline(
        "videotestsrc num-buffers=30 ! video/x-raw,format=BGRx,width=160,height=120 "
        "! zivirclassify name=z classifier=" +
        Path("bars.clf") + " report-every=10 ! fakesink name=sink");
    pipeline.Record.Tables[0] = &bars;
    ASSERT_TRUE(pipeline.Run());
    EXPECT_TRUE(pipeline.Errors.empty());
    ASSERT_EQ(pipeline.Record.Metas.size(), 30u);
    ExpectEachFrameCountedByTheTable(pipeline.Record);
    ASSERT_EQ(pipeline.Reports.size(), 3u);
    for (std::size_t r = 0; r < 3; ++r)
    {
        const GstStructure* fields = pipeline.Reports[r].Fields;
        guint64 frame = 0, pixels = 0;
        guint frames = 0;
        ASSERT_TRUE(gst_structure_get_uint64(fields, "frame", &frame));
        ASSERT_TRUE(gst_structure_get_uint(fields, "frames", &frames));
        ASSERT_TRUE(gst_structure_get_uint64(fields, "pixels", &pixels));
        EXPECT_EQ(frame, 10 * (r + 1));
        EXPECT_EQ(frames, 10u);
        EXPECT_EQ(pixels, 10u * 160 * 120);
        // Sums the recorded meta counts of the ten frames in report r's window, frames 10r to
        // 10r+9.
        std::array<std::uint64_t, 256> sums{};
        for (std::size_t i = 10 * r; i < 10 * (r + 1); ++i)
            for (int id = 0; id < 256; ++id)
                sums[id] += pipeline.Record.Metas[i][0][id];
        const GstStructure* shares =
            gst_value_get_structure(gst_structure_get_value(fields, "shares"));
        ASSERT_NE(shares, nullptr);
        // Only the eight named classes appear in shares; ID 0 is reported separately as
        // unclassified.
        EXPECT_EQ(gst_structure_n_fields(shares), 8);
        for (int id = 1; id <= 8; ++id)
        {
            double share = -1;
            ASSERT_TRUE(gst_structure_get_double(shares, kBarNames[id], &share)) << kBarNames[id];
            // A share is the class's summed count over the window's pixels; for example 38400
            // white pixels out of 192000 give 0.2.
            EXPECT_DOUBLE_EQ(share, static_cast<double>(sums[id]) / static_cast<double>(pixels))
                << kBarNames[id];
        }
        double unclassified = -1;
        ASSERT_TRUE(gst_structure_get_double(fields, "unclassified", &unclassified));
        EXPECT_DOUBLE_EQ(unclassified, static_cast<double>(sums[0]) / static_cast<double>(pixels));
    }
    // The bars are recognised: the check above compares something.
    double white = 0;
    gst_structure_get_double(
        gst_value_get_structure(gst_structure_get_value(pipeline.Reports[0].Fields, "shares")),
        "white", &white);
    // Requires white to cover more than 5% of the first window, so the equality checks compare
    // real values.
    EXPECT_GT(white, 0.05);
}

TEST_F(GstElementTest, BusMessagesCountTheLastFramesObjectsByName)
{
    const CColorTable bars = CompileTable(m_Bars);
    // Four frames with a report every 2 give reports after frames 2 and 4. Only objects of at
    // least 30 pixels are kept.
    CPipeline pipeline(
        "videotestsrc num-buffers=4 pattern=smpte "
        "! video/x-raw,format=RGB,width=160,height=120 "
        "! zivirclassify name=z objects=true min-area=30 report-every=2 classifier=" +
        Path("bars.clf") + " ! fakesink name=sink");
    pipeline.Record.Tables[0] = &bars;
    ASSERT_TRUE(pipeline.Run());
    EXPECT_TRUE(pipeline.Errors.empty());
    ExpectEachFrameCountedByTheTable(pipeline.Record);
    ASSERT_EQ(pipeline.Record.ObjectsPerClass.size(), 4u);
    ASSERT_EQ(pipeline.Reports.size(), 2u);
    for (std::size_t r = 0; r < 2; ++r)
    {
        // Each report's object counts are those of the last frame in its window: frame 1 for the
        // first report, frame 3 for the second.
        const tCounts& last = pipeline.Record.ObjectsPerClass[2 * r + 1];
        const GstStructure* objects =
            gst_value_get_structure(gst_structure_get_value(pipeline.Reports[r].Fields, "objects"));
        ASSERT_NE(objects, nullptr);
        guint total = 0;
        for (int id = 1; id <= 8; ++id)
        {
            guint count = 0;
            ASSERT_TRUE(gst_structure_get_uint(objects, kBarNames[id], &count)) << kBarNames[id];
            EXPECT_EQ(count, last[id]) << kBarNames[id];
            total += count;
        }
        EXPECT_GT(total, 0u) << "the bars hold no object: the check shows nothing";
    }
}

TEST_F(GstElementTest, RefusalsAreOneLineErrorsThatEndThePipeline)
{
    // Seven bytes that are not a classifier file.
    ASSERT_TRUE(ZivirGstTest::WriteFile(Path("garbage.clf"), {'n', 'o', 't', ' ', 'a', ' ', 'f'}));
    const std::string source = "videotestsrc num-buffers=5 ! capsfilter name=caps ! ";
    struct tCase
    {
        std::string Pipeline;
        std::string Says;
        // Every case but the last uses caps the element accepts, so only the classifier setting
        // can fail.
        const char* Caps = "video/x-raw,format=RGB";
    } cases[] = {
        {source + "zivirclassify ! fakesink", "no classifier"},
        {source + "zivirclassify classifier=" + Path("missing.clf") + " ! fakesink",
         "no such file"},
        {source + "zivirclassify classifier=" + m_Dir + " ! fakesink", "not a regular file"},
        {source + "zivirclassify classifier=" + Path("garbage.clf") + " ! fakesink",
         "cannot load classifier"},
        // Set once linked: the source is told to give what the element
        // cannot take.
        {source + "zivirclassify classifier=" + Path("bars.clf") + " ! fakesink", "not-negotiated",
         "video/x-raw,format=I420"},
    };
    for (const tCase& c : cases)
    {
        SCOPED_TRACE(c.Pipeline);
        CPipeline pipeline(c.Pipeline);
        GstCaps* caps = gst_caps_from_string(c.Caps);
        // The capsfilter's caps are set after parsing, through its name, before the pipeline
        // plays.
        g_object_set(pipeline.Element("caps"), "caps", caps, nullptr);
        gst_caps_unref(caps);
        // Run returns true only on EOS or an error within 20 s between messages, so a refusal must
        // end the stream rather than stall it.
        ASSERT_TRUE(pipeline.Run()) << "no error and no EOS: the pipeline stalled";
        ASSERT_EQ(pipeline.Errors.size(), 1u);
        // The error text must be a single line.
        EXPECT_EQ(pipeline.Errors[0].find('\n'), std::string::npos) << pipeline.Errors[0];
        // The negotiation failure is described in the debug text; its
        // message is GStreamer's own.
        if (c.Says == "not-negotiated")
            EXPECT_TRUE(pipeline.Record.Metas.empty());
        else
            EXPECT_NE(pipeline.Errors[0].find(c.Says), std::string::npos) << pipeline.Errors[0];
    }
}

namespace
{
// A live pattern that moves (ball), so that each frame differs, at 100
// frames/s; the element named z reports every 10 frames.
std::string LivePipeline(const std::string& classifier, int frames)
{
    // A live source delivers frames at 100 per second, so 60 frames take about 0.6 s. This leaves
    // time for the test to act on a report while frames are still flowing. The moving ball makes
    // each frame differ.
    return "videotestsrc is-live=true pattern=ball num-buffers=" + std::to_string(frames) +
           " ! video/x-raw,format=RGBx,width=64,height=48,framerate=100/1 ! zivirclassify name=z "
           "classifier=" +
           classifier + " report-every=10 ! fakesink name=sink";
}
}  // namespace

TEST_F(GstElementTest, GarbageReplacingTheFileWhilePlayingKeepsTheTableInUse)
{
    const CColorTable bars = CompileTable(m_Bars);
    const std::string path = Path("bars.clf");
    CPipeline pipeline(LivePipeline(path, 60));
    pipeline.Record.Tables[0] = &bars;
    bool replaced = false;
    ASSERT_TRUE(pipeline.Run(
        [&](GstMessage* message)
        {
            // Acts on the first element message, the report after frame 10. If writing the file
            // fails, replaced stays false and the next report tries again.
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ELEMENT && !replaced)
            {
                replaced = ZivirGstTest::WriteFile(path, {'g', 'a', 'r', 'b', 'a', 'g', 'e'});
                // Setting the property again makes the element reload the path it already holds,
                // which now holds garbage.
                g_object_set(pipeline.Element("z"), "classifier", path.c_str(), nullptr);
            }
        }));
    EXPECT_TRUE(pipeline.Errors.empty());
    // Exactly one warning, for the one failed reload; the old table must count all 60 frames.
    ASSERT_EQ(pipeline.Warnings.size(), 1u);
    EXPECT_NE(pipeline.Warnings[0].find("the classifier in use is kept"), std::string::npos)
        << pipeline.Warnings[0];
    ASSERT_EQ(pipeline.Record.Metas.size(), 60u);
    ExpectEachFrameCountedByTheTable(pipeline.Record);
}

TEST_F(GstElementTest, AClassifierSetWhilePlayingTakesOverBetweenTwoFrames)
{
    const CColorTable bars = CompileTable(m_Bars);
    const CColorTable darkLight = CompileTable(m_DarkLight);
    CPipeline pipeline(LivePipeline(Path("bars.clf"), 60));
    pipeline.Record.Tables[0] = &bars;
    pipeline.Record.Tables[1] = &darkLight;
    bool set = false;
    ASSERT_TRUE(pipeline.Run(
        [&](GstMessage* message)
        {
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ELEMENT && !set)
            {
                // Set once, from the test's thread, while the streaming thread keeps classifying.
                g_object_set(pipeline.Element("z"), "classifier", Path("darklight.clf").c_str(),
                             nullptr);
                set = true;
            }
        }));
    EXPECT_TRUE(pipeline.Errors.empty() && pipeline.Warnings.empty());
    ASSERT_EQ(pipeline.Record.Metas.size(), 60u);
    // Every frame is wholly one table's; once the new one is in, it stays.
    int table = 0, switches = 0;
    for (std::size_t i = 0; i < 60; ++i)
    {
        const auto& metas = pipeline.Record.Metas[i];
        ASSERT_EQ(metas.size(), 1u);
        const auto& expected = pipeline.Record.TableCounts[i];
        // The two tables must give different counts on each frame; otherwise the frame could not
        // be assigned to either one.
        ASSERT_NE(expected[0], expected[1]) << "frame " << i << " cannot tell the tables apart";
        // -1 marks counts that match neither table, as a frame classified partly by each would
        // give.
        const int now = metas[0] == expected[0] ? 0 : metas[0] == expected[1] ? 1 : -1;
        ASSERT_NE(now, -1) << "frame " << i << " was classified by neither table alone";
        // Exactly one change, ending on table 1: the switch happens between frames and is never
        // undone.
        switches += now != table;
        table = now;
    }
    EXPECT_EQ(table, 1);
    EXPECT_EQ(switches, 1);
}

TEST_F(GstElementTest, FlushingSeeksAndEosNeitherStallNorLoseTheMeta)
{
    const CColorTable bars = CompileTable(m_Bars);
    // The source is not live, so how many frames pass before each seek lands depends on thread
    // timing. The checks below are therefore lower bounds.
    CPipeline pipeline(
        "videotestsrc num-buffers=100 pattern=ball "
        "! video/x-raw,format=BGR,width=40,height=30,framerate=50/1 "
        "! zivirclassify name=z report-every=10 classifier=" +
        Path("bars.clf") + " ! fakesink name=sink");
    pipeline.Record.Tables[0] = &bars;
    int seeks = 0;
    ASSERT_TRUE(pipeline.Run(
        [&](GstMessage* message)
        {
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ELEMENT && seeks < 3)
            {
                // Back to the start, from the application's thread, as a player does.
                ++seeks;
                // A flushing seek to 0 on each of the first three reports; each one discards
                // frames in flight and restarts the stream.
                EXPECT_TRUE(gst_element_seek_simple(pipeline.Pipeline(), GST_FORMAT_TIME,
                                                    GST_SEEK_FLAG_FLUSH, 0));
            }
        }));
    EXPECT_EQ(seeks, 3);
    EXPECT_TRUE(pipeline.Errors.empty());
    // Every frame that did reach the sink must still carry its one meta, with the right counts.
    ASSERT_GE(pipeline.Record.Metas.size(), 40u);
    ExpectEachFrameCountedByTheTable(pipeline.Record);
    EXPECT_GE(pipeline.Reports.size(), 4u);
}

TEST_F(GstElementTest, TwoElementsInOnePipelineShareNothing)
{
    const CColorTable bars = CompileTable(m_Bars);
    const CColorTable darkLight = CompileTable(m_DarkLight);
    // Two elements in series, each with its own classifier and report interval.
    CPipeline pipeline(
        "videotestsrc num-buffers=20 ! video/x-raw,format=BGRA,width=64,height=48 "
        "! zivirclassify name=a report-every=5 classifier=" +
        Path("bars.clf") + " ! zivirclassify name=b report-every=4 classifier=" +
        Path("darklight.clf") + " ! fakesink name=sink");
    pipeline.Record.Tables[0] = &bars;
    pipeline.Record.Tables[1] = &darkLight;
    ASSERT_TRUE(pipeline.Run());
    EXPECT_TRUE(pipeline.Errors.empty());
    ASSERT_EQ(pipeline.Record.Metas.size(), 20u);
    for (std::size_t i = 0; i < 20; ++i)
    {
        const auto& expected = pipeline.Record.TableCounts[i];
        // Each frame carries two metas, a's then b's, and each must equal its own table's counts.
        // Both tables are computed on the pixels at the sink, so the test also requires that
        // neither element changes those pixels here.
        EXPECT_EQ(pipeline.Record.Metas[i], (std::vector<tCounts>{expected[0], expected[1]}))
            << "frame " << i;
    }
    int fromA = 0, fromB = 0;
    for (const auto& report : pipeline.Reports)
    {
        const GstStructure* shares =
            gst_value_get_structure(gst_structure_get_value(report.Fields, "shares"));
        const bool a = report.Source == "a";
        (a ? fromA : fromB)++;
        // Each report names only its own classifier's classes: white belongs to bars, dark to
        // darklight.
        EXPECT_EQ(gst_structure_has_field(shares, "white"), a);
        EXPECT_EQ(gst_structure_has_field(shares, "dark"), !a);
    }
    // 20 frames give a, reporting every 5, four reports, and give b, reporting every 4, five.
    EXPECT_EQ(fromA, 4);
    EXPECT_EQ(fromB, 5);
}

// A simulated GigE Vision camera (Aravis's fake camera) on 127.0.0.1, read by
// aravissrc. Discovery broadcasts on every interface, so the camera and the
// pipeline run in a network namespace of their own holding only loopback:
// the test runs itself again in there, beside the camera, and stops both.
TEST_F(GstElementTest, SimulatedGigEVisionCameraThroughTheElement)
{
    // The outer run sets the namespace up and starts this same test again inside it. The
    // environment variable marks the inner run, which takes the branch below.
    if (std::getenv("ZIVIR_IN_CAMERA_NAMESPACE") == nullptr)
    {
        if (std::system("unshare -n true 2>/dev/null") != 0)
            GTEST_SKIP() << "network namespaces are not allowed here (unshare -n fails), and the "
                            "simulated camera's discovery must not broadcast outside one";
        char self[4096] = {};
        // readlink does not add a terminator; the zeroed buffer, read up to one byte short, keeps
        // one.
        ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
        const std::string script =
            "ip link set lo up || exit 3; "
            "arv-fake-gv-camera-0.8 -i 127.0.0.1 & camera=$!; "
            // Up once it listens on the GigE Vision control port.
            "for i in $(seq 50); do ss -uln | grep -q 127.0.0.1:3956 && break; sleep 0.2; done; "
            "ZIVIR_IN_CAMERA_NAMESPACE=1 timeout 90 " +
            std::string(self) +
            " --gtest_filter=*SimulatedGigEVisionCamera*; status=$?; "
            "kill $camera; wait $camera; exit $status";
        // The whole script is limited to 120 s, which leaves room for the inner run's own 90 s.
        const int status = std::system(("timeout 120 unshare -n sh -c '" + script + "'").c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the run in the camera's namespace failed (above)";
        return;
    }
    const CColorTable bars = CompileTable(m_Bars);
    CPipeline pipeline(
        "aravissrc num-buffers=100 ! videoconvert ! zivirclassify name=z "
        "report-every=100 classifier=" +
        Path("bars.clf") + " ! fakesink name=sink");
    pipeline.Record.Tables[0] = &bars;
    ASSERT_TRUE(pipeline.Run());
    ASSERT_TRUE(pipeline.Errors.empty()) << pipeline.Errors[0];
    ASSERT_EQ(pipeline.Record.Metas.size(), 100u);
    ExpectEachFrameCountedByTheTable(pipeline.Record);
    std::uint64_t classified = 0;
    for (const auto& counts : pipeline.Record.TableCounts)
        for (int id = 1; id < 256; ++id)
            classified += counts[0][id];
    EXPECT_GT(classified, 0u) << "the camera's frames hold no classified pixel";
    ASSERT_EQ(pipeline.Reports.size(), 1u);
    guint64 frame = 0;
    gst_structure_get_uint64(pipeline.Reports[0].Fields, "frame", &frame);
    // The single report comes after the 100th frame.
    EXPECT_EQ(frame, 100u);
}
