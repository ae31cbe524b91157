// The element zivirclassify's cost over the colour table alone: 1920 x 1080
// BGRx frames of the benchmark scene pushed through a harness in the
// passthrough mode (counts, no map), beside CColorTable::Count on the same
// frame with the same thread count. Each iteration times both, in an order
// that turns, and the counter element_x_count is the median of the
// iterations' ratios (the element's frame rate over Count's): a busy
// machine slows both alike within an iteration.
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
#include "ZivirEvavaveredIvedor/ColorTable.h"
#include "ZivirEvavaveredIvedor/GstClassifyMeta.h"

namespace
{
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kColors = 16;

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

void ElementVersusCount(benchmark::State& state, int threads)
{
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
                 nullptr);
    GstHarness* harness = gst_harness_new_with_element(element, "sink", "src");
    gst_object_unref(element);
    gst_harness_set_src_caps_str(harness,
                                 "video/x-raw,format=BGRx,width=1920,height=1080,framerate=60/1");
    auto* pixels = reinterpret_cast<guint8*>(frame.m_Pixels.data());
    const gsize bytes = frame.m_Pixels.size() * 4;
    GstBuffer* buffer = gst_buffer_new_wrapped_full(static_cast<GstMemoryFlags>(0), pixels, bytes,
                                                    0, bytes, nullptr, nullptr);
    std::uint32_t counts[256];
    std::vector<double> ratios;
    int turn = 0;
    const char* error = nullptr;
    for (auto _ : state)
    {
        double seconds[2] = {};  // the element, Count
        for (int step = 0; step < 2 && error == nullptr; ++step)
        {
            const int which = (turn + step) % 2;
            const auto start = std::chrono::steady_clock::now();
            if (which == 0)
            {
                if (gst_harness_push(harness, buffer) != GST_FLOW_OK)
                    error = "the element refused the frame";
                buffer = gst_harness_pull(harness);
                GstMapInfo map;
                if (buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_READ))
                    error = "no frame came back";
                else if (map.data != pixels || (gst_buffer_unmap(buffer, &map), false))
                    error = "the element copied the frame";
                else if (tZivirClassifyMeta* meta = ZivirFindClassifyMeta(buffer))
                    gst_buffer_remove_meta(buffer, &meta->Meta);
                else
                    error = "the frame came back without its meta";
            }
            else if (!table.Count(&image, bgrx, threads, counts))
            {
                error = "Count failed";
            }
            seconds[which] =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
    state.counters["element_x_count"] = Median(ratios);
}
}  // namespace

int main(int argc, char** argv)
{
    g_setenv("GST_PLUGIN_PATH", ZIVIR_GST_PLUGIN_BUILD_DIR, FALSE);
    gst_init(&argc, &argv);
    for (int threads : {1, 2})
        benchmark::RegisterBenchmark(
            ("PassthroughCounts/1920x1080/BGRx/threads:" + std::to_string(threads)).c_str(),
            ElementVersusCount, threads)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
