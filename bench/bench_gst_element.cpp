// The element zivirclassify's cost over the colour table alone: 1920 x 1080
// BGRx frames of the benchmark scene pushed through a harness in the
// passthrough mode, beside the table's own call on the same frame with the
// same thread count: with counts only, CColorTable::Count; with objects on,
// CColorTable::ClassifyObjects with the options the element uses (every
// object, no mean colour). Each iteration times both, in an order that
// turns, and the counter element_x_table is the median of the iterations'
// ratios (the element's frame rate over the table call's): a busy machine
// slows both alike within an iteration.
//
//   build/default/bench/bench_gst_element
//
// The plugin is taken from the build tree unless GST_PLUGIN_PATH names
// another folder.
//
// The frame is pushed as one buffer that wraps the scene's pixels, pulled
// back and pushed again: the run stops with an error if the element ever
// hands back other memory (a copy).
#include <benchmark/benchmark.h>
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchScene.h"
#include "ZivirEvavaveredIvedor/ClassifierFile.h"
#include "ZivirEvavaveredIvedor/ColorObjects.h"
#include "ZivirEvavaveredIvedor/ColorTable.h"
#include "ZivirEvavaveredIvedor/GstClassifyMeta.h"

namespace
{
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kColors = 16;

// Drops every meta of a frame before it is pushed again (the element's and
// the regions of interest).
gboolean RemoveMeta(GstBuffer*, GstMeta** meta, gpointer)
{
    *meta = nullptr;
    return TRUE;
}

// Why the frame that came back is not the one pushed with the element's
// meta (null when it is); its metas are dropped for the next push.
const char* CheckAndStrip(GstBuffer* buffer, const guint8* pixels)
{
    GstMapInfo map;
    if (buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_READ))
        return "no frame came back";
    const bool same = map.data == pixels;
    gst_buffer_unmap(buffer, &map);
    if (!same)
        return "the element copied the frame";
    if (ZivirFindClassifyMeta(buffer) == nullptr)
        return "the frame came back without its meta";
    gst_buffer_foreach_meta(buffer, RemoveMeta, nullptr);
    return nullptr;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// The scene's classifier, compiled here and written to a file for the
// element; "" on success, else what failed.
std::string PrepareClassifier(const std::string& path, CColorTable* table)
{
    CZivirEvavaveredIvedor classifier;
    if (!ZivirBench::TeachClassifier(classifier, ZivirBench::MakePalette(kColors), 8))
        return "teaching the scene's classifier failed";
    std::vector<unsigned char> file;
    std::string error;
    if (!Zivir::SaveClassifierFile(classifier, {}, &file, &error))
        return error;
    FILE* out = std::fopen(path.c_str(), "wb");
    const bool written =
        out != nullptr && std::fwrite(file.data(), 1, file.size(), out) == file.size();
    if (out != nullptr)
        std::fclose(out);
    if (!written)
        return "cannot write " + path;
    return table->Compile(classifier) ? "" : "compiling the table failed";
}

// objects: off, or on with this min-area (0: off).
void ElementVersusTable(benchmark::State& state, int threads, unsigned minArea)
{
    const bool objects = minArea > 0;
    const std::string path = "/tmp/zivir-bench-gst-" + std::to_string(getpid()) + ".clf";
    CColorTable table;
    const std::string failure = PrepareClassifier(path, &table);
    if (!failure.empty())
    {
        state.SkipWithError(failure.c_str());
        return;
    }
    ZivirBench::tFrame& frame = ZivirBench::GetFrame(kWidth, kHeight, kColors);
    const tColorInterfaceImage image = frame.Image();
    const CColorTable::tPixelLayout bgrx{4, CColorTable::eOrderBgr};

    GstElement* element = gst_element_factory_make("zivirclassify", nullptr);
    if (element == nullptr)
    {
        std::remove(path.c_str());
        state.SkipWithError("zivirclassify not found: set GST_PLUGIN_PATH to the built plugin");
        return;
    }
    g_object_set(element, "classifier", path.c_str(), "threads", threads, "report-every", 0u,
                 "objects", objects, "min-area", std::max(minArea, 1u), nullptr);
    GstHarness* harness = gst_harness_new_with_element(element, "sink", "src");
    gst_object_unref(element);
    gst_harness_set_src_caps_str(harness,
                                 "video/x-raw,format=BGRx,width=1920,height=1080,framerate=60/1");
    auto* pixels = reinterpret_cast<guint8*>(frame.m_Pixels.data());
    const gsize bytes = frame.m_Pixels.size() * 4;
    GstBuffer* buffer = gst_buffer_new_wrapped_full(static_cast<GstMemoryFlags>(0), pixels, bytes,
                                                    0, bytes, nullptr, nullptr);
    std::uint32_t counts[256];
    Zivir::tObjectOptions everyObject;
    everyObject.MeanColor = false;
    Zivir::tObjectList list;
    std::vector<double> ratios;
    int turn = 0;
    const char* error = nullptr;
    for (auto _ : state)
    {
        double seconds[2] = {};  // the element, the table's call
        for (int step = 0; step < 2 && error == nullptr; ++step)
        {
            const int which = (turn + step) % 2;
            const auto start = std::chrono::steady_clock::now();
            bool ok = false;
            if (which == 0)
            {
                ok = gst_harness_push(harness, buffer) == GST_FLOW_OK;
                buffer = gst_harness_pull(harness);
            }
            else
            {
                ok = objects ? table.ClassifyObjects(&image, bgrx, nullptr, everyObject, list,
                                                     nullptr, threads)
                             : table.Count(&image, bgrx, threads, counts);
            }
            seconds[which] =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!ok)
                error = which == 0 ? "the element refused the frame" : "the table's call failed";
            else if (which == 0)
                error = CheckAndStrip(buffer, pixels);
            benchmark::ClobberMemory();
        }
        if (error != nullptr)
            break;
        ++turn;
        ratios.push_back(seconds[1] / seconds[0]);
    }
    if (buffer != nullptr)
        gst_buffer_unref(buffer);
    gst_harness_teardown(harness);
    std::remove(path.c_str());
    if (error != nullptr)
    {
        state.SkipWithError(error);
        return;
    }
    state.SetItemsProcessed(state.iterations() * 2 * static_cast<std::int64_t>(kWidth) * kHeight);
    state.counters["element_x_table"] = Median(ratios);
    if (objects)
        state.counters["objects"] = static_cast<double>(list.Objects.size());
}
}  // namespace

int main(int argc, char** argv)
{
    g_setenv("GST_PLUGIN_PATH", ZIVIR_GST_PLUGIN_BUILD_DIR, FALSE);
    gst_init(&argc, &argv);
    for (int threads : {1, 2})
    {
        const std::string suffix = "/1920x1080/BGRx/threads:" + std::to_string(threads);
        benchmark::RegisterBenchmark(("PassthroughCounts" + suffix).c_str(), ElementVersusTable,
                                     threads, 0u)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        for (unsigned minArea : {1u, 64u})
            benchmark::RegisterBenchmark(
                ("PassthroughObjects" + suffix + "/min_area:" + std::to_string(minArea)).c_str(),
                ElementVersusTable, threads, minArea)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
