// The colour table's classify-and-label pass against labelling its own map
// afterwards (Zivir::FindObjects on the map Classify writes, with the same
// picture): the same objects, label image and map in every pixel layout,
// with and without a map and a mask, on 1, 2, 3 and the default number of
// threads. Run once per code path, as the table's other tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ZivirEvavaveredIvedor/ColorObjects.h"
#include "ZivirEvavaveredIvedor/ColorTable.h"
#include "ZivirShared/SplitMix64.h"
#include "support/ObjectChecks.h"

namespace
{

// One colour-space attribute is shared by every image, classifier and table here, so they all
// agree.
constexpr IMG_ATTR kSpace = static_cast<IMG_ATTR>(3);
using Layout = CColorTable::tPixelLayout;

// A frame of blobs, each in one of the colours (a few levels of noise
// around it), over pixels of any colour, with a mask that leaves a few out.
struct Scene
{
    int Width;
    int Height;
    std::vector<std::uint32_t> Pixels;
    // One byte per pixel; zero leaves the pixel out.
    std::vector<unsigned char> Mask;
};

// Fills the frame with random 32-bit pixels and masks out about 2% of them. It then paints width *
// height / 300 discs (462 for 420 x 330) of radius Between(1, 30), clipped to the frame, each in a
// colour picked from colours. The same seed gives the same scene.
Scene Blobs(int width, int height, const std::vector<std::uint32_t>& colours, std::uint64_t seed)
{
    Zivir::CSplitMix64 random(seed);
    Scene s{width, height, {}, {}};
    s.Pixels.resize(static_cast<std::size_t>(width) * height);
    s.Mask.resize(s.Pixels.size());
    for (std::uint32_t& p : s.Pixels)
        p = static_cast<std::uint32_t>(random.Next());
    for (unsigned char& m : s.Mask)
        m = random.Chance(0.02) ? 0 : 1;
    for (int b = 0; b < width * height / 300; ++b)
    {
        const std::uint32_t colour =
            colours[static_cast<std::size_t>(random.Below(static_cast<int>(colours.size())))];
        const int cx = random.Below(width);
        const int cy = random.Below(height);
        const int r = random.Between(1, 30);
        for (int y = std::max(0, cy - r); y <= std::min(height - 1, cy + r); ++y)
            for (int x = std::max(0, cx - r); x <= std::min(width - 1, cx + r); ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
                    s.Pixels[static_cast<std::size_t>(y) * width + x] =
                        colour ^ static_cast<std::uint32_t>(random.Below(4));
    }
    return s;
}

// A classifier of `count` colours, each accepting its colour and the
// scene's noise around it.
std::unique_ptr<CZivirEvavaveredIvedor> Taught(const std::vector<std::uint32_t>& colours)
{
    // Each colour gets its own ID, is taught from that single pixel in its own teaching period,
    // and gets thresholds of 4 on the three colour channels.
    auto c = std::make_unique<CZivirEvavaveredIvedor>();
    EXPECT_TRUE(c->Create(kSpace, 0x07, 8, 0));
    for (const std::uint32_t colour : colours)
    {
        int id = 0;
        EXPECT_TRUE(c->GetNewColorID(id));
        EXPECT_TRUE(c->StartTeach());
        EXPECT_TRUE(c->TeachPixel(colour, id));
        EXPECT_TRUE(c->EndTeach());
        // The blob noise moves channel 0 by at most 3, inside the 4 set here.
        float thresholds[4] = {4, 4, 4, 0};
        EXPECT_TRUE(c->SetRunThreshold(id, thresholds));
    }
    return c;
}

std::vector<std::uint32_t> Colours(int count, std::uint64_t seed)
{
    Zivir::CSplitMix64 random(seed);
    std::vector<std::uint32_t> colours;
    for (int k = 0; k < count; ++k)
        colours.push_back(static_cast<std::uint32_t>(random.Next()) & 0x00F8F8F8u);
    return colours;
}

// The scene's pixels in a layout, and the four-byte picture they stand for.
struct Laid
{
    std::vector<unsigned char> Bytes;
    // The same pixels as four-byte values, used as the reference picture for FindObjects.
    std::vector<std::uint32_t> Opaque;
};

Laid LayOut(const Scene& s, const Layout& layout)
{
    Laid l;
    for (std::uint32_t p : s.Pixels)
    {
        // Three-byte layouts carry no top byte, so the reference gets 0xFF there.
        if (layout.BytesPerPixel == 3)
            p |= 0xFF000000u;
        l.Opaque.push_back(p);
        const unsigned char c[4] = {
            static_cast<unsigned char>(p), static_cast<unsigned char>(p >> 8),
            static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 24)};
        // BGR swaps bytes 0 and 2. For example, 0xFF305078 lays out as 78 50 30 FF in RGB and 30
        // 50 78 FF in BGR.
        const bool bgr = layout.Order == CColorTable::eOrderBgr;
        l.Bytes.push_back(bgr ? c[2] : c[0]);
        l.Bytes.push_back(c[1]);
        l.Bytes.push_back(bgr ? c[0] : c[2]);
        if (layout.BytesPerPixel == 4)
            l.Bytes.push_back(c[3]);
    }
    return l;
}

// Runs every layout, with and without the mask, at connectivity 8 and 4. For each, it builds the
// reference once: Classify on one thread, then FindObjects on that map with the unmasked four-byte
// picture. It then checks that ClassifyObjects gives the same objects and labels at each thread
// count, and the same map whenever one is passed.
void ExpectFusedEqualsLabellingTheMap(const CColorTable& table, const Scene& scene,
                                      const std::string& what)
{
    const Layout layouts[] = {{4, CColorTable::eOrderRgb},
                              {4, CColorTable::eOrderBgr},
                              {3, CColorTable::eOrderRgb},
                              {3, CColorTable::eOrderBgr}};
    const int w = scene.Width;
    const int h = scene.Height;
    // Computed in size_t so width times height is not formed in int.
    const auto cells = static_cast<std::size_t>(w) * h;
    for (const Layout& layout : layouts)
        for (const bool masked : {false, true})
            for (const int connectivity : {8, 4})
            {
                const Laid laid = LayOut(scene, layout);
                // Only the laid-out image carries the mask; the reference picture has none, so the
                // mask reaches FindObjects only through the map Classify writes.
                const tColorInterfaceImage image{laid.Bytes.data(),
                                                 w,
                                                 h,
                                                 w * layout.BytesPerPixel,
                                                 kSpace,
                                                 masked ? scene.Mask.data() : nullptr,
                                                 w};
                const tColorInterfaceImage opaque{
                    reinterpret_cast<const unsigned char*>(laid.Opaque.data()),
                    w,
                    h,
                    4 * w,
                    kSpace,
                    nullptr,
                    0};
                Zivir::tObjectOptions options;
                options.Connectivity = connectivity;
                std::vector<unsigned char> map(cells);
                const tMembershipMapImage mapDesc{map.data(), w, h, w};
                // Builds the reference map on one thread.
                ASSERT_TRUE(table.Classify(&image, layout, &mapDesc, 1));
                Zivir::tObjectList expected;
                std::vector<std::uint32_t> expectedLabels(cells);
                const Zivir::tLabelImage expectedLabelDesc{expectedLabels.data(), w, h, w};
                ASSERT_TRUE(Zivir::FindObjects(&mapDesc, &opaque, options, expected,
                                               &expectedLabelDesc, 1));
                // Requiring more than ten objects keeps the comparison from passing on nearly
                // empty lists.
                ASSERT_GT(expected.Objects.size(), 10u);
                // 0 asks for the default number of threads.
                for (const int threads : {1, 2, 3, 0})
                    for (const bool withMap : {true, false})
                    {
                        const std::string how =
                            what + ", " + std::to_string(layout.BytesPerPixel) + " bytes" +
                            (layout.Order == CColorTable::eOrderBgr ? " bgr" : " rgb") +
                            (masked ? ", masked" : "") + ", connectivity " +
                            std::to_string(connectivity) + ", threads " + std::to_string(threads) +
                            (withMap ? ", map" : ", no map");
                        // Prefilled with 0xA5 so a pass that writes no map can be told from one
                        // that does.
                        std::vector<unsigned char> fusedMap(cells, 0xA5);
                        const tMembershipMapImage fusedMapDesc{fusedMap.data(), w, h, w};
                        // The 0xDEADBEEF fill lets the comparison with expectedLabels catch any
                        // label left unwritten.
                        std::vector<std::uint32_t> labels(cells, 0xDEADBEEF);
                        const Zivir::tLabelImage labelDesc{labels.data(), w, h, w};
                        Zivir::tObjectList got;
                        const char* message = nullptr;
                        ASSERT_TRUE(
                            table.ClassifyObjects(&image, layout, withMap ? &fusedMapDesc : nullptr,
                                                  options, got, &labelDesc, threads, &message))
                            << how << ": " << message;
                        EXPECT_STREQ(message, "");
                        ZivirTest::ExpectSameObjects(expected, got, how);
                        EXPECT_EQ(expectedLabels, labels) << how;
                        if (withMap)
                            EXPECT_EQ(map, fusedMap) << how;
                        else
                            EXPECT_EQ(fusedMap, std::vector<unsigned char>(cells, 0xA5)) << how;
                    }
            }
}

TEST(ColorTableObjectsTest, FusedPassEqualsLabellingItsOwnMap)
{
    // Few colours (counted by slots on the wide paths; channel sets on
    // VBMI), then many; frames large enough for two and three row bands.
    for (const int count : {5, 40})
    {
        // The seeds derive from count, so the 5- and 40-colour runs use different colours and
        // scenes.
        const std::vector<std::uint32_t> colours = Colours(count, 100 + count);
        const std::unique_ptr<CZivirEvavaveredIvedor> classifier = Taught(colours);
        CColorTable table;
        ASSERT_TRUE(table.Compile(*classifier));
        ExpectFusedEqualsLabellingTheMap(table, Blobs(420, 330, colours, count),
                                         std::to_string(count) + " colours");
    }
    // A table of entry IDs: 255 classes over the cube's cells.
    std::vector<std::uint8_t> ids(4096);
    Zivir::CSplitMix64 random(7);
    for (std::uint8_t& id : ids)
        id = static_cast<std::uint8_t>(random.Below(256));
    CColorTable table;
    // CompileFromIds builds the table from the entries directly, without a classifier.
    ASSERT_TRUE(table.CompileFromIds(kSpace, 0x07, 4, ids.data(), ids.size()));
    ExpectFusedEqualsLabellingTheMap(table, Blobs(300, 250, Colours(30, 9), 3), "255 classes");
}

TEST(ColorTableObjectsTest, BadArgumentsFailBeforeAnythingIsWritten)
{
    const std::vector<std::uint32_t> colours = Colours(3, 1);
    const std::unique_ptr<CZivirEvavaveredIvedor> classifier = Taught(colours);
    CColorTable table;
    ASSERT_TRUE(table.Compile(*classifier));
    // 40 x 30 gives 1200 pixels, matching the sentinel-filled map and labels below.
    const Scene scene = Blobs(40, 30, colours, 1);
    const tColorInterfaceImage image{reinterpret_cast<const unsigned char*>(scene.Pixels.data()),
                                     40,
                                     30,
                                     160,
                                     kSpace,
                                     nullptr,
                                     0};
    std::vector<unsigned char> map(1200, 0xA5);
    const tMembershipMapImage mapDesc{map.data(), 40, 30, 40};
    // One row shorter than the image.
    const tMembershipMapImage shortMap{map.data(), 40, 29, 40};
    std::vector<std::uint32_t> labels(1200, 7);
    const Zivir::tLabelImage labelDesc{labels.data(), 40, 30, 40};
    // One column narrower than the image.
    const Zivir::tLabelImage narrowLabels{labels.data(), 39, 30, 40};
    Zivir::tObjectOptions bad;
    // The expected message accepts only connectivity 4 or 8.
    bad.Connectivity = 6;
    struct Case
    {
        std::string Expected;
        const CColorTable* Table;
        const tMembershipMapImage* Map;
        const Zivir::tLabelImage* Labels;
        Zivir::tObjectOptions Options;
        int Threads;
    };
    // A table that was never compiled.
    const CColorTable empty;
    const std::vector<Case> cases = {
        {"Color table has not been compiled", &empty, &mapDesc, &labelDesc, {}, 1},
        {"Membership map too small for image", &table, &shortMap, &labelDesc, {}, 1},
        {"Bad thread count", &table, &mapDesc, &labelDesc, {}, -1},
        {"Bad label image", &table, &mapDesc, &narrowLabels, {}, 1},
        {"Bad object options: connectivity 4 or 8", &table, &mapDesc, &labelDesc, bad, 1},
    };
    for (const Case& c : cases)
    {
        Zivir::tObjectList list;
        // Two stale objects, so each refusal must be seen to leave the list empty.
        list.Objects.resize(2);
        const char* message = nullptr;
        EXPECT_FALSE(c.Table->ClassifyObjects(&image, c.Map, c.Options, list, c.Labels, c.Threads,
                                              &message));
        EXPECT_EQ(std::string(message), c.Expected);
        EXPECT_TRUE(list.Objects.empty());
        // No refusal changes the map or the labels, so every check runs before anything is
        // written.
        EXPECT_EQ(map, std::vector<unsigned char>(1200, 0xA5)) << c.Expected;
        EXPECT_EQ(labels, std::vector<std::uint32_t>(1200, 7)) << c.Expected;
    }
    // Too many runs: the map is written, the list refused.
    Zivir::tObjectOptions few;
    // The 40 x 30 frame of random pixels and blobs has more than 10 runs; the map is still
    // written, and then the list is refused.
    few.MaxRuns = 10;
    Zivir::tObjectList list;
    const char* message = nullptr;
    EXPECT_FALSE(table.ClassifyObjects(&image, &mapDesc, few, list, nullptr, 2, &message));
    EXPECT_STREQ(message, "Too many runs for the object list (tObjectOptions::MaxRuns)");
}

}  // namespace
