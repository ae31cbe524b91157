// colorclass with a learned colour model: a uniform background taught as a
// class keeps its colour and draws no fit warning, a class that spreads over
// what it was not taught does; model files load by content wherever a
// classifier file loads (--load, --batch); an empty or too costly model is
// refused in one line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Pictures.h"
#include "TestSupport.h"
#include "ZivirEvavaveredIvedor/ColorModel.h"

namespace
{

using namespace colorclass_test;

constexpr int kWidth = 240, kHeight = 160;
const std::uint8_t kTable[3] = {236, 236, 232};

// Candies on a white table: a uniform table (one colour) and three discs
// shaded from their colour towards white at a highlight, so that the
// candies hold many distinct pale colours near the table's.
colorclass::tRgbaImage CandiesOnATable()
{
    colorclass::tRgbaImage image(kWidth, kHeight);
    const int centres[3][2] = {{50, 60}, {120, 60}, {190, 100}};
    const double colours[3][3] = {{200, 30, 40}, {40, 70, 190}, {240, 130, 20}};
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
        {
            std::uint8_t* p = image.At(x, y);
            std::copy(kTable, kTable + 3, p);
            p[3] = 255;
            for (int c = 0; c < 3; ++c)
            {
                const double dx = x - centres[c][0], dy = y - centres[c][1];
                if (dx * dx + dy * dy >= 30.0 * 30.0)
                    continue;
                // Lit from the top left; the highlight nearly white.
                const double lit =
                    0.55 + 0.45 * std::max(0.0, 1.0 - ((dx + 8) * (dx + 8) + (dy + 8) * (dy + 8)) /
                                                          1800.0);
                const double glow =
                    0.9 *
                    std::max(0.0, 1.0 - ((dx + 10) * (dx + 10) + (dy + 10) * (dy + 10)) / 100.0);
                for (int ch = 0; ch < 3; ++ch)
                    p[ch] = static_cast<std::uint8_t>(
                        std::lround(colours[c][ch] * lit * (1.0 - glow) + 250.0 * glow));
            }
        }
    return image;
}

const std::vector<std::string> kCandyRects = {
    "--teach", "30,40,40,40:red", "--teach", "100,40,40,40:blue", "--teach", "170,80,40,40:orange"};

std::vector<std::string> Args(const fs::path& picture, const fs::path& out,
                              std::vector<std::string> extra)
{
    std::vector<std::string> args = {picture.string(), "--model",   "knn", "--space", "lab",
                                     "--out",          out.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

TEST(ModelRun, UniformBackgroundTaughtAsAClassKeepsItsColourWithoutWarning)
{
    const fs::path dir = WorkDir();
    const fs::path picture = dir / "candies.png";
    colorclass::WritePng(picture.string(), CandiesOnATable(), false);

    std::vector<std::string> withTable = kCandyRects;
    withTable.insert(withTable.end(), {"--teach", "0,110,60,50:table"});
    const tRun run = RunColorClass(Args(picture, dir / "table", withTable), dir);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Out.find("Warning:"), std::string::npos) << run.Out;
    const std::vector<int> ids = ReadIds(dir / "table" / "map-ids.png");
    const tSummary summary = ReadSummary(dir / "table" / "summary.txt");
    const int table = summary.IdOfName.at("table");
    const colorclass::tRgbaImage image = CandiesOnATable();
    long tablePixels = 0, tableKept = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (std::equal(kTable, kTable + 3, image.Pixels.data() + 4 * (y * kWidth + x)))
            {
                ++tablePixels;
                tableKept += ids[static_cast<std::size_t>(y * kWidth + x)] == table;
            }
    EXPECT_EQ(tableKept, tablePixels);
    EXPECT_GT(tablePixels, kWidth * kHeight / 2);

    // Without the table class, a candy class spreads over the table it was
    // never taught: the warning says so.
    const tRun wide = RunColorClass(Args(picture, dir / "candies", kCandyRects), dir);
    ASSERT_EQ(wide.ExitCode, 0) << wide.Err;
    EXPECT_EQ(LinesStartingWith(wide.Out, "Warning: class ").size(), 1u) << wide.Out;
    EXPECT_NE(wide.Out.find("of the picture: its box takes half of the picture or more"),
              std::string::npos)
        << wide.Out;
}

TEST(ModelRun, ModelFilesLoadByContentWhereClassifierFilesLoad)
{
    const fs::path dir = WorkDir();
    const fs::path picture = dir / "candies.png";
    colorclass::WritePng(picture.string(), CandiesOnATable(), false);
    std::vector<std::string> save = kCandyRects;
    save.insert(save.end(),
                {"--teach", "0,110,60,50:table", "--save", (dir / "saved.cls").string()});
    ASSERT_EQ(RunColorClass(Args(picture, dir / "taught", save), dir).ExitCode, 0);

    const tRun loaded = RunColorClass({picture.string(), "--load", (dir / "saved.cls").string(),
                                       "--out", (dir / "loaded").string()},
                                      dir);
    ASSERT_EQ(loaded.ExitCode, 0) << loaded.Err;
    EXPECT_NE(loaded.Out.find("Loaded a nearest-neighbour model of 4 classes"), std::string::npos)
        << loaded.Out;
    EXPECT_EQ(ReadIds(dir / "loaded" / "map-ids.png"), ReadIds(dir / "taught" / "map-ids.png"));

    fs::create_directories(dir / "pictures");
    fs::copy_file(picture, dir / "pictures" / "a.png");
    const tRun batch =
        RunColorClass({"--batch", (dir / "pictures").string(), "--load",
                       (dir / "saved.cls").string(), "--csv", (dir / "batch.csv").string()},
                      dir);
    ASSERT_EQ(batch.ExitCode, 0) << batch.Err;
    EXPECT_NE(ReadText(dir / "batch.csv").find("a.png"), std::string::npos);
}

// A model file that asks for more than the compile budget, and an empty
// one: each refused in one line (the former with its estimate), by a
// single run and by a batch.
TEST(ModelRun, CostlyAndEmptyModelFilesAreRefusedInOneLine)
{
    const fs::path dir = WorkDir();
    Zivir::CColorModel crafted(Zivir::enColorSpace::eRgb);
    ASSERT_TRUE(crafted.SetNeighbours(64, 1, INFINITY));
    std::vector<std::uint32_t> byClass[2];
    for (std::uint32_t r = 0; r < 40; ++r)
        for (std::uint32_t g = 0; g < 40; ++g)
            for (std::uint32_t b = 0; b < 40; ++b)
                byClass[(r + g + b) % 2].push_back((100 + r) | (100 + g) << 8 | (100 + b) << 16);
    for (int cls = 1; cls <= 2; ++cls)
        ASSERT_TRUE(crafted.TeachPixels(byClass[cls - 1].data(), byClass[cls - 1].size(), cls));
    const std::vector<unsigned char> costly = crafted.Save();
    WriteBytes(dir / "costly.model", std::string(costly.begin(), costly.end()));
    const std::vector<unsigned char> empty = Zivir::CColorModel().Save();
    WriteBytes(dir / "empty.model", std::string(empty.begin(), empty.end()));
    const fs::path scene = WriteScene(dir);
    fs::create_directories(dir / "pictures");
    fs::copy_file(scene, dir / "pictures" / "scene.png");

    struct tCase
    {
        const char* File;
        const char* Message;
    };
    for (const tCase& c :
         {tCase{"costly.model",
                "colorclass: error: cannot compile the model: Model too costly to compile (over "
                "the compile budget): about "},
          tCase{"empty.model",
                "colorclass: error: cannot compile the model: Model has no taught colours to "
                "compile\n"}})
    {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{scene.string(), "--load", (dir / c.File).string(), "--out",
                                       (dir / "out").string()},
              std::vector<std::string>{"--batch", (dir / "pictures").string(), "--load",
                                       (dir / c.File).string(), "--csv",
                                       (dir / "batch.csv").string()}})
        {
            const tRun run = RunColorClass(args, dir);
            EXPECT_EQ(run.ExitCode, 1) << c.File;
            EXPECT_EQ(run.Err.rfind(c.Message, 0), 0u) << run.Err;
            EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << run.Err;
        }
    }
}

}  // namespace
