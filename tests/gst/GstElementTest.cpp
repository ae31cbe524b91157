// The element zivirclassify as an application meets it: frames of every
// format pushed through a harness and checked against the colour table on
// the same pixels; pipelines with their bus messages; hostile streams.
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "TestClassifiers.h"
#include "ZivirEvavaveredIvedor/ClassifierFile.h"
#include "ZivirEvavaveredIvedor/ColorTable.h"
#include "ZivirEvavaveredIvedor/GstClassifyMeta.h"
#include "ZivirShared/SplitMix64.h"

namespace
{
using tCounts = std::array<std::uint32_t, 256>;

// The table the element should run, compiled here from the same file.
CColorTable CompileTable(const std::vector<unsigned char>& file)
{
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
    const tColorInterfaceImage image{
        static_cast<const unsigned char*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
        w,
        h,
        GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0),
        table.GetColorSpace(),
        nullptr,
        0};
    map->assign(static_cast<std::size_t>(w) * h, 0);
    const tMembershipMapImage out{map->data(), w, h, w};
    const char* message = "";
    ASSERT_TRUE(table.Classify(&image, LayoutOf(frame.info), &out, 1, counts->data(), &message))
        << message;
}

// The counts of each zivirclassify meta of buffer, in the order attached.
std::vector<tCounts> MetaCounts(GstBuffer* buffer)
{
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
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

    void SetUp() override
    {
        char pattern[] = "/tmp/zivir-gst-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_Dir = pattern;
        m_Bars = ZivirGstTest::BarsClassifier();
        m_DarkLight = ZivirGstTest::DarkLightClassifier();
        ASSERT_TRUE(ZivirGstTest::WriteFile(Path("bars.clf"), m_Bars));
        ASSERT_TRUE(ZivirGstTest::WriteFile(Path("darklight.clf"), m_DarkLight));
    }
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
            row[x] = (r & 3) == 0
                         ? static_cast<std::uint8_t>(r >> 8)
                         : static_cast<std::uint8_t>(((r >> 8) & 1) * 192 + ((r >> 16) & 15));
        }
    }
    gst_video_frame_unmap(&frame);
    return buffer;
}

struct tHarnessRun
{
    GstHarness* Harness = nullptr;
    ~tHarnessRun()
    {
        if (Harness != nullptr)
            gst_harness_teardown(Harness);
    }
};

GstHarness* ClassifyHarness(const std::string& classifier, const char* mode, double alpha = 0.5)
{
    GstElement* element = gst_element_factory_make("zivirclassify", nullptr);
    EXPECT_NE(element, nullptr) << "plugin not found (GST_PLUGIN_PATH)";
    if (element == nullptr)
        return nullptr;
    gst_util_set_object_arg(G_OBJECT(element), "mode", mode);
    g_object_set(element, "classifier", classifier.c_str(), "alpha", alpha, "threads", 2, nullptr);
    return gst_harness_new_with_element(element, "sink", "src");
}

GstVideoInfo InfoOf(GstVideoFormat format, int width, int height)
{
    GstVideoInfo info;
    gst_video_info_set_format(&info, format, width, height);
    return info;
}

void SetCaps(GstHarness* harness, const GstVideoInfo& info)
{
    GstCaps* caps = gst_video_info_to_caps(&info);
    gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, 30, 1, nullptr);
    gst_harness_set_src_caps(harness, caps);
}

// The display colour of each class ID of a classifier file.
std::array<std::array<std::uint8_t, 3>, 256> DisplayColors(const std::vector<unsigned char>& file)
{
    CZivirEvavaveredIvedor classifier;
    Zivir::tClassifierInfo info;
    EXPECT_TRUE(Zivir::LoadClassifierFile(file.data(), file.size(), classifier, &info));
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
    const std::vector<std::uint8_t> original(first, first + GST_VIDEO_INFO_SIZE(&info));
    gst_video_frame_unmap(&in);
    ASSERT_EQ(gst_harness_push(run.Harness, input), GST_FLOW_OK);
    GstBuffer* output = gst_harness_pull(run.Harness);
    ASSERT_NE(output, nullptr);
    const std::vector<tCounts> metas = MetaCounts(output);
    ASSERT_EQ(metas.size(), 1u);
    EXPECT_EQ(metas[0], counts);

    const std::string kind = mode;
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
                wrong += data[y * stride + x] != id;
                continue;
            }
            const std::uint8_t* pixel = data + y * stride + x * bytes;
            const std::uint8_t* before = original.data() + y * stride + x * bytes;
            overlaid += kind == "overlay" && id != 0;
            for (int c = 0; c < 3; ++c)
            {
                const int at = GST_VIDEO_INFO_COMP_POFFSET(&info, c);
                wrong += pixel[at] != (kind == "overlay" && id != 0 ? colors[id][c] : before[at]);
            }
        }
    EXPECT_EQ(wrong, 0);
    if (kind == "overlay")
    {
        EXPECT_GT(overlaid, 0) << "the frame holds no classified pixel: the check shows nothing";
    }
    gst_video_frame_unmap(&out);
    gst_buffer_unref(output);
}
}  // namespace

TEST_F(GstElementTest, EveryFormatAndModeMatchesTheTableOnTheSamePixels)
{
    const GstVideoFormat formats[] = {GST_VIDEO_FORMAT_RGB,  GST_VIDEO_FORMAT_BGR,
                                      GST_VIDEO_FORMAT_RGBA, GST_VIDEO_FORMAT_BGRA,
                                      GST_VIDEO_FORMAT_RGBx, GST_VIDEO_FORMAT_BGRx};
    std::uint64_t seed = 1;
    for (GstVideoFormat format : formats)
        for (const char* mode : {"map", "passthrough", "overlay"})
            // An odd width: the 3-byte formats' rows end in padding.
            CheckFrame(Path("bars.clf"), m_Bars, format, mode, 37, 23, seed++);
}

TEST_F(GstElementTest, CapsRenegotiatedToAnotherSizeMidStream)
{
    const CColorTable table = CompileTable(m_Bars);
    tHarnessRun run{ClassifyHarness(Path("bars.clf"), "map")};
    ASSERT_NE(run.Harness, nullptr);
    const std::pair<int, int> sizes[] = {{64, 48}, {17, 300}, {64, 48}, {3, 1}};
    std::uint64_t seed = 100;
    for (const auto& [width, height] : sizes)
    {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const GstVideoInfo info = InfoOf(GST_VIDEO_FORMAT_BGRx, width, height);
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
