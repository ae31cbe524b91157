// End-to-end tests of colorclass: each runs the program as a user would and
// checks its exit status, its messages and the files it wrote.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "AppError.h"
#include "ClassifierHost.h"
#include "Options.h"
#include "Pictures.h"
#include "Report.h"
#include "Scene.h"
#include "TableHost.h"
#include "TestSupport.h"
#include "ZivirEvavaveredIvedor/ColorTable.h"

namespace
{

using namespace colorclass_test;
using colorclass::tRgbaImage;

// Teaching rectangles on the built-in scene (see Scene.cpp for the parts).
const std::vector<std::string> kSceneRects = {
    "--teach", "10,10,40,20:belt",        "--teach", "600,370,20,20:belt",
    "--teach", "80,80,60,40:green-board", "--teach", "290,70,20,20:red-cap",
    "--teach", "560,60,20,20:red-cap",    "--teach", "240,280,40,16:yellow-part",
    "--teach", "185,210,12,10:blue-part",
};

// Runs colorclass with no input picture, so it classifies its built-in scene, with --repeat 1 for
// a single timed call. The scene's label picture, written as scene-labels.png, is the ground truth
// that map-ids.png is scored against pixel by pixel.
TEST(BuiltInScene, MapMatchesTheGroundTruth)
{
    const fs::path dir = WorkDir();
    const fs::path out = dir / "out";
    const tRun run = RunColorClass({"--out", out.string(), "--repeat", "1"}, dir);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
    // The report must name the output folder as an absolute, lexically normalised path, so a
    // relative --out has to show up resolved.
    EXPECT_NE(run.Out.find("Output folder: " + fs::absolute(out).lexically_normal().string()),
              std::string::npos)
        << run.Out;

    const tRgbaImage scene = colorclass::ReadPng((out / "scene.png").string());
    const tRgbaImage labels = colorclass::ReadPng((out / "scene-labels.png").string());
    // ReadIds yields one class ID per map pixel, in the same pixel order as the label picture,
    // which is why its length must equal the label picture's pixel count.
    const std::vector<int> ids = ReadIds(out / "map-ids.png");
    const tSummary summary = ReadSummary(out / "summary.txt");
    ASSERT_EQ(scene.Width, 640);
    ASSERT_EQ(scene.Height, 400);
    ASSERT_EQ(ids.size(), labels.PixelCount());
    // The built-in scene labels five classes, so the summary must map exactly five label colours
    // to IDs.
    ASSERT_EQ(summary.IdOfLabel.size(), 5u);

    // Per label class: how many of its pixels the map gives the class's ID.
    std::map<int, std::pair<long, long>> rightOfClass;  // ID (0: unlabelled) -> right, all
    long right = 0;
    std::map<int, long> histogram;
    for (std::size_t i = 0; i < ids.size(); ++i)
    {
        // Pixels are RGBA, four bytes each. Pure black in the label picture marks a pixel of no
        // class, whose expected map ID stays 0.
        const std::uint8_t* label = &labels.Pixels[i * 4];
        int expected = 0;
        if (label[0] != 0 || label[1] != 0 || label[2] != 0)
        {
            // Hex(label) is the key format of IdOfLabel. A label colour that the summary does not
            // list stops the test at once instead of counting as a miss.
            const auto found = summary.IdOfLabel.find(Hex(label));
            ASSERT_NE(found, summary.IdOfLabel.end()) << Hex(label);
            expected = found->second;
        }
        const bool ok = ids[i] == expected;
        right += ok ? 1 : 0;
        rightOfClass[expected].first += ok ? 1 : 0;
        rightOfClass[expected].second += 1;
        // The histogram counts the map's own IDs, whatever the truth says, so it can be compared
        // with the summary's MapPixels below.
        ++histogram[ids[i]];
    }
    const double agreement = static_cast<double>(right) / static_cast<double>(ids.size());
    // 99.87 % of the pixels get their true class; the misses are noise at the
    // darkest and brightest corners of the lighting gradient.
    EXPECT_GE(agreement, 0.995);
    // The program's own agreement figure must equal the share recounted here to within 1e-6.
    EXPECT_NEAR(std::stod(summary.Values.at("agreement").at(0)), agreement, 1e-6);
    // Each class, the unlabelled one included, must reach 98 % on its own, so a small class cannot
    // hide its misses inside the overall share.
    for (const auto& [id, counts] : rightOfClass)
    {
        EXPECT_GE(static_cast<double>(counts.first) / counts.second, 0.98) << "class " << id;
    }
    // operator[] would insert a zero pair if no pixel were expected to be 0, so this fails unless
    // unlabelled pixels exist and class 0 was really covered by the per-class check.
    EXPECT_GT(rightOfClass[0].second, 0) << "the scene has unlabelled stains";

    // The printed shares and sample statistics describe this map and image.
    for (const auto& [id, count] : histogram)
    {
        // at() throws if the summary lacks an ID the map uses, and gtest reports that as a
        // failure, so every ID in the map must have its count printed.
        EXPECT_EQ(summary.MapPixels.at(id), count) << "class " << id;
    }
    // The whole 640 x 400 scene is sampled: 256000 pixels.
    EXPECT_EQ(summary.Values.at("sample_pixels").at(0), "256000");
    // Recomputes the mean of each of the first three channels over every pixel of scene.png and
    // compares it with sample_mean, allowing 0.01.
    for (int c = 0; c < 3; ++c)
    {
        double sum = 0.0;
        for (std::size_t i = 0; i < scene.PixelCount(); ++i)
        {
            sum += scene.Pixels[i * 4 + c];
        }
        EXPECT_NEAR(std::stod(summary.Values.at("sample_mean").at(c)),
                    sum / static_cast<double>(scene.PixelCount()), 0.01)
            << "channel " << c;
    }
    // overall_class must hold the belt's ID, looked up through the class names the summary lists.
    EXPECT_EQ(summary.Values.at("overall_class").at(0),
              std::to_string(summary.IdOfName.at("belt")));

    // The input and the map side by side, the legend strip below them.
    const tRgbaImage compare = colorclass::ReadPng((out / "compare.png").string());
    // Two 640-pixel panels plus 8 more columns make 1288. The height exceeds 400 because the
    // legend strip sits below the panels.
    EXPECT_EQ(compare.Width, 2 * 640 + 8);
    EXPECT_GT(compare.Height, 400);
    // The first 640 pixels (2560 bytes) of compare.png's top row must equal the scene's top row,
    // so the left panel starts at the top-left corner with the input unchanged.
    EXPECT_TRUE(
        std::equal(scene.Pixels.begin(), scene.Pixels.begin() + 640 * 4, compare.Pixels.begin()));
}

// The seven kSceneRects rectangles include two for belt and two for red-cap. Rectangles sharing a
// name must merge into one class, which leaves five classes.
TEST(Teach, RectanglesOfOneNameTeachOneClass)
{
    const fs::path dir = WorkDir();
    // WriteScene stores the scene as a PNG in the work folder, so this run reads a picture file
    // with --sigma 4 instead of generating the scene.
    std::vector<std::string> args = {WriteScene(dir).string(), "--sigma", "4", "--out",
                                     (dir / "out").string()};
    args.insert(args.end(), kSceneRects.begin(), kSceneRects.end());
    const tRun run = RunColorClass(args, dir);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;

    const tSummary summary = ReadSummary(dir / "out" / "summary.txt");
    ASSERT_EQ(summary.IdOfName.size(), 5u);
    // Both belt rectangles count: 40 x 20 + 20 x 20 = 1200 pixels. The two 20 x 20 red-cap patches
    // give 800, and the single 12 x 10 blue-part patch gives 120.
    EXPECT_EQ(summary.TaughtPixels.at(summary.IdOfName.at("belt")), 40 * 20 + 20 * 20);
    EXPECT_EQ(summary.TaughtPixels.at(summary.IdOfName.at("red-cap")), 2 * 20 * 20);
    EXPECT_EQ(summary.TaughtPixels.at(summary.IdOfName.at("blue-part")), 12 * 10);

    // Taught from a few small patches (which miss the rims of the shaded
    // parts), the map still matches the truth for 97.4 % of the pixels.
    const colorclass::tScene scene = colorclass::GenerateScene();
    const std::vector<int> ids = ReadIds(dir / "out" / "map-ids.png");
    std::map<std::string, int> idOfSceneLabel;
    for (const colorclass::tSceneClass& sceneClass : scene.Classes)
    {
        // Maps each scene label colour, in Hex form, to the ID the run gave the class of that
        // name. at() fails if a scene class was left untaught.
        idOfSceneLabel[Hex(sceneClass.LabelColor.data())] = summary.IdOfName.at(sceneClass.Name);
    }
    long right = 0;
    for (std::size_t i = 0; i < ids.size(); ++i)
    {
        const std::uint8_t* label = &scene.Labels.Pixels[i * 4];
        const bool unlabelled = label[0] == 0 && label[1] == 0 && label[2] == 0;
        // An unlabelled pixel expects ID 0, and a labelled one expects the ID of its class's name.
        right += ids[i] == (unlabelled ? 0 : idOfSceneLabel.at(Hex(label))) ? 1 : 0;
    }
    EXPECT_GE(static_cast<double>(right) / static_cast<double>(ids.size()), 0.97);
}

// Rectangles that touch the image's edges are inside: the checks that catch
// overflow must not cost the last row or column.
TEST(Teach, RectanglesAtTheEdgesFit)
{
    // Each case pairs a rectangle string with the number of pixels it must teach.
    struct tCase
    {
        const char* Rect;
        long Pixels;
    };
    // Each rectangle ends exactly on the last column (x + w = 640) or the last row (y + h = 400),
    // or covers the whole image. All of them must be accepted in full.
    const std::vector<tCase> cases = {
        {"0,0,640,400", 640 * 400},
        {"639,399,1,1", 1},
        {"630,0,10,400", 10 * 400},
        {"0,390,640,10", 640 * 10},
    };
    const fs::path dir = WorkDir();
    const std::string scene = WriteScene(dir).string();
    for (const tCase& rectCase : cases)
    {
        SCOPED_TRACE(rectCase.Rect);
        // The class is always named "edge". The same output folder serves every case, and its
        // summary is read right after each run.
        const tRun run = RunColorClass({scene, "--teach", std::string(rectCase.Rect) + ":edge",
                                        "--out", (dir / "out").string(), "--repeat", "1"},
                                       dir);
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        const tSummary summary = ReadSummary(dir / "out" / "summary.txt");
        EXPECT_EQ(summary.TaughtPixels.at(summary.IdOfName.at("edge")), rectCase.Pixels);
    }
}

// compare.png marks every teaching and reject rectangle so that it shows on
// a white area as well as on a black one: on each side of each rectangle one
// of the rings just outside it contrasts with the background along its whole
// length.
TEST(Teach, RectanglesShowOnWhiteAndBlackAreas)
{
    // Left half white paper, right half black ink.
    tRgbaImage picture(80, 40);
    // Columns 0 to 39 become opaque white and columns 40 to 79 opaque black, over all 40 rows.
    for (std::int32_t y = 0; y < picture.Height; ++y)
    {
        for (std::int32_t x = 0; x < picture.Width; ++x)
        {
            const std::uint8_t level = x < 40 ? 255 : 0;
            std::uint8_t* pixel = picture.At(x, y);
            pixel[0] = pixel[1] = pixel[2] = level;
            pixel[3] = 255;
        }
    }
    const fs::path dir = WorkDir();
    const fs::path input = dir / "paper-and-ink.png";
    colorclass::WritePng(input.string(), picture, false);

    struct tRect
    {
        std::int32_t X, Y, W, H;
        // The grey level of the half the rectangle lies in, which its frame must contrast with.
        int Background;  // the level around it
    };
    // The first and third rectangles lie in the white half and the second in the black one. Their
    // rings, up to three pixels out, stay within their own half and inside the 80 x 40 picture;
    // for example, the second's third ring starts at column 47.
    const std::vector<tRect> rects = {
        {10, 6, 10, 10, 255}, {50, 6, 10, 10, 0}, {10, 26, 8, 8, 255}};
    // Two taught classes plus one reject rectangle, which needs --auto-thresholds, so compare.png
    // must frame both kinds of rectangle.
    const tRun run = RunColorClass(
        {input.string(), "--teach", "10,6,10,10:paper", "--teach", "50,6,10,10:ink",
         "--auto-thresholds", "--reject", "10,26,8,8", "--out", (dir / "out").string()},
        dir);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const tRgbaImage compare = colorclass::ReadPicture((dir / "out" / "compare.png").string());

    // A pixel contrasts only if each of R, G and B differs from the background by at least 128. A
    // mid grey therefore fails on both white and black; on white, every channel must be 127 or
    // less.
    const auto contrasts = [&](const tRect& rect, std::int32_t x, std::int32_t y)
    {
        // The picture's own x and y index compare.png directly, which works because the input
        // panel sits at its top-left corner.
        const std::uint8_t* pixel = compare.At(x, y);
        for (int c = 0; c < 3; ++c)
        {
            if (std::abs(int{pixel[c]} - rect.Background) < 128)
            {
                return false;
            }
        }
        return true;
    };
    for (const tRect& rect : rects)
    {
        SCOPED_TRACE(::testing::Message() << rect.X << "," << rect.Y);
        // Side s of ring r: its pixels from (x0, y0) in steps (dx, dy).
        for (int side = 0; side < 4; ++side)
        {
            bool shown = false;
            // A side passes as soon as one of rings 1 to 3 contrasts along its whole length,
            // corners included. Once a ring passes, the outer rings are not checked.
            for (std::int32_t ring = 1; ring <= 3 && !shown; ++ring)
            {
                // Ring r lies r pixels outside the rectangle. For the first rectangle, ring 1
                // spans columns 9 to 20 and rows 5 to 16.
                const std::int32_t left = rect.X - ring;
                const std::int32_t top = rect.Y - ring;
                const std::int32_t right = rect.X + rect.W - 1 + ring;
                const std::int32_t bottom = rect.Y + rect.H - 1 + ring;
                bool all = true;
                if (side < 2)
                {
                    const std::int32_t y = side == 0 ? top : bottom;
                    for (std::int32_t x = left; x <= right; ++x)
                    {
                        // && stops calling contrasts after the first failing pixel, which leaves
                        // the result unchanged and saves work.
                        all = all && contrasts(rect, x, y);
                    }
                }
                else
                {
                    const std::int32_t x = side == 2 ? left : right;
                    for (std::int32_t y = top; y <= bottom; ++y)
                    {
                        all = all && contrasts(rect, x, y);
                    }
                }
                shown = all;
            }
            EXPECT_TRUE(shown) << "side " << side;
        }
    }
}

// The library takes one threshold per used channel, packed; what it holds
// afterwards shows whether each value reached its channel.
TEST(Thresholds, ReachTheUsedChannels)
{
    // Used marks the channels the --components list selects, in r, g, b, a order. With Sigma above
    // 0, a used channel's expected threshold is the larger of Sigma times the class's standard
    // deviation and Floor. With Sigma 0, the Fixed values are expected as they stand.
    struct tCase
    {
        std::vector<std::string> Args;
        std::array<bool, 4> Used;
        double Sigma;  // 0: fixed values below
        double Floor;
        std::array<double, 4> Fixed;
    };
    // "rb" with "7,9" puts 7 on r and 9 on b. "ga" with a single value gives 11 to both g and a.
    // The last case gives no components and no --min-threshold, and is expected to act as rgb with
    // a floor of 4.
    const std::vector<tCase> cases = {
        {{"--components", "rb", "--threshold", "7,9"},
         {true, false, true, false},
         0,
         0,
         {7, 0, 9, 0}},
        {{"--components", "ga", "--threshold", "11"},
         {false, true, false, true},
         0,
         0,
         {0, 11, 0, 11}},
        {{"--components", "gb", "--sigma", "2", "--min-threshold", "15"},
         {false, true, true, false},
         2,
         15,
         {}},
        {{"--sigma", "3"}, {true, true, true, false}, 3, 4, {}},
    };
    const fs::path dir = WorkDir();
    for (const tCase& thresholdCase : cases)
    {
        std::vector<std::string> args = thresholdCase.Args;
        args.insert(args.end(), {"--out", (dir / "out").string(), "--repeat", "1"});
        // The trace joins only the case's own arguments, so the failure message names the case and
        // not the output path.
        std::string trace;
        for (const std::string& arg : thresholdCase.Args)
        {
            trace += arg + " ";
        }
        SCOPED_TRACE(trace);
        const tRun run = RunColorClass(args, dir);
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        const tSummary summary = ReadSummary(dir / "out" / "summary.txt");
        ASSERT_EQ(summary.IdOfName.size(), 5u);
        for (const auto& [name, id] : summary.IdOfName)
        {
            // class_threshold N and class_std N each hold four values, one per channel in r, g, b,
            // a order. at() fails if a class lacks them.
            const std::vector<std::string>& thresholds =
                summary.Values.at("class_threshold " + std::to_string(id));
            const std::vector<std::string>& stdDevs =
                summary.Values.at("class_std " + std::to_string(id));
            for (int c = 0; c < 4; ++c)
            {
                double expected = thresholdCase.Fixed[c];
                if (thresholdCase.Sigma > 0)
                {
                    // Example: with sigma 2 and a green deviation of 5, the product 10 is raised
                    // to the floor 15. Unused channels must hold 0.
                    expected = thresholdCase.Used[c]
                                   ? std::max(thresholdCase.Sigma * std::stod(stdDevs.at(c)),
                                              thresholdCase.Floor)
                                   : 0.0;
                }
                EXPECT_NEAR(std::stod(thresholds.at(c)), expected, 1e-3)
                    << name << " channel " << c;
            }
        }
    }
}

// Teaches the IHC picture with sigma 2.5 and saves the classifier. A second run then loads it
// without --sigma and classifies the same picture.
TEST(SaveLoad, LoadedClassifierGivesTheSameMap)
{
    const fs::path dir = WorkDir();
    const std::string image = std::string(COLORCLASS_DATA_DIR) + "/ihc.png";
    const std::string saved = (dir / "ihc.cls").string();
    const tRun first =
        RunColorClass({image, "--teach", "364,216,10,10:dab", "--teach", "438,304,8,6:nuclei",
                       "--teach", "4,308,24,40:background", "--sigma", "2.5", "--out",
                       (dir / "taught").string(), "--save", saved},
                      dir);
    ASSERT_EQ(first.ExitCode, 0) << first.Err;
    const tRun second =
        RunColorClass({image, "--load", saved, "--out", (dir / "loaded").string()}, dir);
    ASSERT_EQ(second.ExitCode, 0) << second.Err;

    // Same thresholds (kept from the file, not recomputed with the default
    // sigma), so the same map.
    EXPECT_EQ(ReadIds(dir / "taught" / "map-ids.png"), ReadIds(dir / "loaded" / "map-ids.png"));
    const tSummary taught = ReadSummary(dir / "taught" / "summary.txt");
    const tSummary loaded = ReadSummary(dir / "loaded" / "summary.txt");
    // The loaded run must report the same taught pixel counts and the same per-class map counts as
    // the run that taught.
    EXPECT_EQ(taught.TaughtPixels, loaded.TaughtPixels);
    EXPECT_EQ(taught.MapPixels, loaded.MapPixels);
}

// Names and display colours are saved with the classifier: a loaded
// classifier shows its classes by name in the table, the summary and the
// legend, and draws them in the colours they were taught with, whatever
// picture it classifies. A bare stream still loads, as class-ID.
TEST(SaveLoad, NamesAndColoursTravelWithTheFile)
{
    const fs::path dir = WorkDir();
    const std::string saved = (dir / "scene.cls").string();
    // Teaches from the built-in scene's labels in the lab space, with no --teach, and saves the
    // classifier with its names and colours.
    const tRun taught = RunColorClass(
        {"--space", "lab", "--out", (dir / "taught").string(), "--repeat", "1", "--save", saved},
        dir);
    ASSERT_EQ(taught.ExitCode, 0) << taught.Err;

    const std::string file = ReadText(saved);
    CZivirEvavaveredIvedor classifier;
    Zivir::tClassifierInfo info;
    std::string error;
    // LoadClassifierFile parses the saved file from memory into classifier and info. On failure,
    // error receives the reason, which is printed with the failed assertion.
    ASSERT_TRUE(Zivir::LoadClassifierFile(reinterpret_cast<const unsigned char*>(file.data()),
                                          file.size(), classifier, &info, nullptr, &error))
        << error;
    // The file must record the colour space that --space lab selected.
    EXPECT_EQ(info.ColorSpace, static_cast<IMG_ATTR>(2));
    std::vector<std::string> names;
    for (const Zivir::tClassInfo& entry : info.Classes)
    {
        names.push_back(entry.Name);
    }
    // The comparison is order-sensitive: names must come back in exactly this order.
    EXPECT_EQ(names, (std::vector<std::string>{"belt", "red-cap", "green-board", "blue-part",
                                               "yellow-part"}));

    // Every classified pixel of a map drawn in the saved colour of its class.
    const auto expectSavedColours = [&](const fs::path& out)
    {
        const std::vector<int> ids = ReadIds(out / "map-ids.png");
        const colorclass::tRgbaImage map = colorclass::ReadPng((out / "map.png").string());
        ASSERT_EQ(ids.size(), map.PixelCount());
        std::set<int> seen;
        for (std::size_t i = 0; i < ids.size(); ++i)
        {
            for (const Zivir::tClassInfo& entry : info.Classes)
            {
                if (entry.ID == ids[i] && seen.insert(ids[i]).second)
                {
                    EXPECT_EQ(map.Pixels[4 * i], entry.Color[0]) << entry.Name;
                    EXPECT_EQ(map.Pixels[4 * i + 1], entry.Color[1]) << entry.Name;
                    EXPECT_EQ(map.Pixels[4 * i + 2], entry.Color[2]) << entry.Name;
                }
            }
        }
        // At least two listed classes must appear, so the check covers more than one colour.
        EXPECT_GE(seen.size(), 2u) << out;
    };
    expectSavedColours(dir / "taught");

    // Another picture (hard light and shadows): the colours stay those saved,
    // not the means of its own pixels.
    const tRun loaded = RunColorClass(
        {"--scene", "shadows", "--load", saved, "--out", (dir / "loaded").string()}, dir);
    ASSERT_EQ(loaded.ExitCode, 0) << loaded.Err;
    expectSavedColours(dir / "loaded");
    const tSummary summary = ReadSummary(dir / "loaded" / "summary.txt");
    for (const Zivir::tClassInfo& entry : info.Classes)
    {
        // The loaded run's summary must know each class by its saved name.
        EXPECT_EQ(summary.IdOfName.count(entry.Name), 1u) << entry.Name;
        // Each class must appear as a table row: its ID right-aligned in three columns, two
        // spaces, then the name padded to 14 characters.
        EXPECT_NE(
            loaded.Out.find(colorclass::FormatText("%3d  %-14s", entry.ID, entry.Name.c_str())),
            std::string::npos)
            << loaded.Out;
    }

    // The library's bare stream of the same classifier: today's class-ID names.
    std::uint32_t size = 0;
    // GetStorageSize reports how many bytes Save needs, and the buffer is sized to exactly that
    // before Save fills it.
    ASSERT_TRUE(classifier.GetStorageSize(size, 0));
    std::string stream(size, '\0');
    ASSERT_TRUE(classifier.Save(reinterpret_cast<unsigned char*>(stream.data()), size));
    WriteBytes(dir / "bare.cls", stream);
    const tRun bare = RunColorClass({"--scene", "shadows", "--load", (dir / "bare.cls").string(),
                                     "--out", (dir / "bare").string()},
                                    dir);
    ASSERT_EQ(bare.ExitCode, 0) << bare.Err;
    // The stream carries no names, so its classes are called class-ID and class-2 must exist. Its
    // map must equal the named file's map: names and colours do not change how pixels are
    // classified.
    EXPECT_EQ(ReadSummary(dir / "bare" / "summary.txt").IdOfName.count("class-2"), 1u);
    EXPECT_EQ(ReadIds(dir / "bare" / "map-ids.png"), ReadIds(dir / "loaded" / "map-ids.png"));
}

// The pixel count of a timing line "PREFIX T ms for P pixels = R Mpixel/s",
// followed with more than one call by " (first of RUNS calls; fastest T ms
// = R Mpixel/s)"; 0 when the line has another form.
std::size_t TimedPixels(const std::string& line, const std::string& prefix, int runs)
{
    // rfind(prefix, 0) tests whether line starts with prefix. Any other line yields 0.
    if (line.rfind(prefix, 0) != 0)
    {
        return 0;
    }
    const std::string rest = line.substr(prefix.size());
    double ms = -1.0;
    unsigned long pixels = 0;
    double rate = -1.0;
    int end = -1;
    // %n stores how many characters were consumed and is not counted in sscanf's return value.
    // Three fields therefore mean ms, pixels and rate all parsed, and end marks where the fixed
    // part stops.
    if (std::sscanf(rest.c_str(), "%lf ms for %lu pixels = %lf Mpixel/s%n", &ms, &pixels, &rate,
                    &end) != 3 ||
        ms < 0.0 || rate < 0.0)
    {
        return 0;
    }
    const std::string more = rest.substr(static_cast<std::size_t>(end));
    // With a single run nothing may follow the rate; any trailing text makes the line wrong.
    if (runs == 1)
    {
        return more.empty() ? pixels : 0;
    }
    int calls = 0;
    double fastest = -1.0;
    double fastestRate = -1.0;
    int moreEnd = -1;
    // Example: "12.5 ms for 256000 pixels = 20.5 Mpixel/s (first of 2 calls; fastest 11.0 ms =
    // 23.3 Mpixel/s)" gives 256000 when runs is 2.
    const int fields =
        std::sscanf(more.c_str(), " (first of %d calls; fastest %lf ms = %lf Mpixel/s)%n", &calls,
                    &fastest, &fastestRate, &moreEnd);
    // moreEnd stays -1 unless the closing parenthesis matched, and it must reach the end of the
    // line so nothing trails. The fastest call may be no slower than the first, and its rate no
    // lower.
    const bool ok = fields == 3 && moreEnd == static_cast<int>(more.size()) && calls == runs &&
                    fastest >= 0.0 && fastest <= ms && fastestRate >= rate;
    return ok ? pixels : 0;
}

// The table size of "Compile table: T ms, SIZE UNIT, CODE-PATH" in bytes; 0
// when the line has another form.
std::size_t CompiledBytes(const std::string& line, const std::string& codePath)
{
    double ms = -1.0;
    unsigned long size = 0;
    char unit[8] = {};
    int end = -1;
    // %7[a-zA-Z] reads at most seven letters into unit, leaving room for the terminator. A comma
    // must follow, and %n marks the position after it.
    const int fields = std::sscanf(line.c_str(), "Compile table: %lf ms, %lu %7[a-zA-Z],%n", &ms,
                                   &size, unit, &end);
    // end < 0 catches a line where the unit is not followed by a comma, because three fields still
    // parse there. After the comma, exactly one space and the code path must end the line.
    if (fields != 3 || end < 0 || ms < 0.0 ||
        line.substr(static_cast<std::size_t>(end)) != " " + codePath)
    {
        return 0;
    }
    // Example: "16 MiB" gives 16 x 1048576 = 16777216 bytes. Any unit not listed gives 0.
    const std::map<std::string, std::size_t> units = {
        {"byte", 1}, {"bytes", 1}, {"KiB", 1024}, {"MiB", 1024 * 1024}};
    const auto found = units.find(unit);
    return found != units.end() ? size * found->second : 0;
}

// What the table library says when it refuses a classifier of this channel
// selection and bit resolution.
std::string TableRefusal(std::uint8_t components, int bits)
{
    // Builds a one-class classifier for the given channels and bits, taught from a 20 x 20 patch
    // of the scene, with threshold 20 on all four channels.
    colorclass::CClassifierHost host;
    host.Create(components, bits);
    const int id = host.NewColorId();
    host.StartTeach();
    host.TeachRect(colorclass::GenerateScene().Image, 10, 10, 20, 20, id);
    host.EndTeach();
    host.SetThresholds(id, {20.0, 20.0, 20.0, 20.0});
    CColorTable table;
    const char* message = nullptr;
    // Compile must fail for these settings. message then holds the library's reason, which the
    // caller expects on the program's "Table not used:" line. A missing message returns "", which
    // the caller rejects.
    EXPECT_FALSE(table.Compile(host.Object(), &message));
    return message != nullptr ? message : "";
}

// A 97x5 strip of the scene across the green board, the belt and a red cap:
// an odd width, and fewer rows than some thread counts ask for.
fs::path WriteStrip(const fs::path& dir)
{
    const tRgbaImage scene = colorclass::GenerateScene().Image;
    tRgbaImage strip(97, 5);
    for (std::int32_t y = 0; y < strip.Height; ++y)
    {
        // Each strip row copies 97 RGBA pixels (388 bytes) from scene row 78 + y, starting at
        // column 190, giving 485 pixels in all.
        std::copy(scene.At(190, 78 + y), scene.At(190, 78 + y) + 4 * strip.Width, strip.At(0, y));
    }
    const fs::path path = dir / "strip.png";
    colorclass::WritePng(path.string(), strip, false);
    return path;
}

// Every run classifies with the table where it fits and with the classifier's
// own Classify (image); the map files must not depend on which one made them,
// nor on the number of threads.
TEST(Table, MapsEqualThoseOfTheClassifier)
{
    struct tCase
    {
        const char* What;
        // An empty Input uses the built-in scene.
        std::vector<std::string> Input;  // image and teaching; "@" is the test's folder
        std::string Components;
        int Bits;
        std::string Threads;  // --threads value, "" for none
        // An environment assignment passed to both runs, or "" for none.
        std::string Env;
        int ExpectedThreads;  // 0: the table does not fit
    };
    const std::string ihc = std::string(COLORCLASS_DATA_DIR) + "/ihc.png";
    // The table holds 1 << (bits x channels) entries. rgba at 6 bits needs 2^24, the same as rgb
    // at 8 bits. rgba at 7 or 8 bits would need 2^28 or 2^32, and CanCompile must refuse them.
    const std::vector<tCase> cases = {
        // The default is the host's setting, but never more bands than the
        // frame pays for: the 256 kpx scene runs on one thread.
        {"scene, default threads", {}, "rgb", 8, "", "VEK_WORKER_THREADS=3", 1},
        {"scene, --threads 0 is the default", {}, "rgb", 8, "0", "VEK_WORKER_THREADS=1", 1},
        {"scene, one thread", {}, "rgb", 8, "1", "", 1},
        {"scene, three threads", {}, "rgb", 8, "3", "", 3},
        {"scene, two channels at 5 bits", {}, "gb", 5, "2", "", 2},
        {"scene, the largest table: rgba at 6 bits", {}, "rgba", 6, "2", "", 2},
        {"scene, one channel at 2 bits", {}, "r", 2, "2", "", 2},
        {"scene, the smallest rgb table: 1 bit", {}, "rgb", 1, "3", "", 3},
        {"IHC picture",
         {ihc, "--teach", "364,216,10,10:dab", "--teach", "438,304,8,6:nuclei", "--teach",
          "4,308,24,40:background"},
         "rgb",
         7,
         "2",
         "",
         2},
        {"strip of 485 pixels: too small to split into bands",
         {"@/strip.png", "--teach", "0,0,20,5:green", "--teach", "30,0,20,5:belt", "--teach",
          "80,0,15,5:red"},
         "rgb",
         8,
         "8",
         "",
         1},
        {"rgba at 7 bits does not fit", {}, "rgba", 7, "", "", 0},
        {"rgba at 8 bits does not fit", {}, "rgba", 8, "", "", 0},
    };
    const fs::path dir = WorkDir();
    // The strip is written once before the loop, and the "@/strip.png" case reads it.
    WriteStrip(dir);

    for (const tCase& tableCase : cases)
    {
        SCOPED_TRACE(tableCase.What);
        std::vector<std::string> config;
        for (const std::string& arg : tableCase.Input)
        {
            // An argument starting with '@' has its leading "@/" replaced: substr(2) drops it, and
            // the rest is joined to the test's folder.
            config.push_back(arg[0] == '@' ? (dir / arg.substr(2)).string() : arg);
        }
        // Both runs share the image, teaching, channels, bits and --repeat 2, so every timing line
        // must carry the "first of 2 calls" tail.
        config.insert(config.end(), {"--components", tableCase.Components, "--bits",
                                     std::to_string(tableCase.Bits), "--repeat", "2"});

        std::vector<std::string> tableArgs = config;
        // --table on asks for the table wherever it can compile, so the size rule of --table auto
        // plays no part here.
        tableArgs.insert(tableArgs.end(), {"--out", (dir / "table").string(), "--table", "on"});
        if (!tableCase.Threads.empty())
        {
            tableArgs.insert(tableArgs.end(), {"--threads", tableCase.Threads});
        }
        std::vector<std::string> imageArgs = config;
        // --no-table makes this run classify through the classifier's image path only, which gives
        // the reference the table run is checked against.
        imageArgs.insert(imageArgs.end(), {"--out", (dir / "image").string(), "--no-table"});

        const tRun table = RunColorClass(tableArgs, dir, tableCase.Env);
        ASSERT_EQ(table.ExitCode, 0) << table.Err;
        // stderr must stay empty with either path, including when the table is refused.
        EXPECT_EQ(table.Err, "");
        const tRun image = RunColorClass(imageArgs, dir, tableCase.Env);
        ASSERT_EQ(image.ExitCode, 0) << image.Err;
        EXPECT_EQ(image.Err, "");

        // The same pictures, whichever path made them; and a map with
        // something in it, or agreeing would prove little.
        for (const char* file : {"map-ids.png", "map.png"})
        {
            // The PNG files must match byte for byte, not only as decoded pixels.
            EXPECT_EQ(ReadText(dir / "table" / file), ReadText(dir / "image" / file)) << file;
        }
        const std::vector<int> ids = ReadIds(dir / "table" / "map-ids.png");
        // At least three distinct IDs must appear, so the two paths cannot agree merely on a
        // trivially uniform map.
        EXPECT_GE(std::set<int>(ids.begin(), ids.end()).size(), 3u);
        const tSummary tableSummary = ReadSummary(dir / "table" / "summary.txt");
        const tSummary imageSummary = ReadSummary(dir / "image" / "summary.txt");
        EXPECT_EQ(tableSummary.MapPixels, imageSummary.MapPixels);
        EXPECT_EQ(tableSummary.Values.at("overall_class"), imageSummary.Values.at("overall_class"));

        // Table run: the compile, then both timings; or why there is no table.
        const std::vector<std::string> compiles = LinesStartingWith(table.Out, "Compile table");
        const std::vector<std::string> tableTimes = LinesStartingWith(table.Out, "Classify (table");
        const std::vector<std::string> refusals = LinesStartingWith(table.Out, "Table not used");
        const std::vector<std::string> imageTimes =
            LinesStartingWith(table.Out, "Classify (image)");
        // The table run must also print exactly one Classify (image) timing, covering every pixel
        // of the map.
        ASSERT_EQ(imageTimes.size(), 1u) << table.Out;
        EXPECT_EQ(TimedPixels(imageTimes[0], "Classify (image): ", 2), ids.size()) << imageTimes[0];
        const std::uint8_t components = colorclass::ParseComponents(tableCase.Components);
        // CanCompile must return true exactly when the case expects the table to fit.
        EXPECT_EQ(CColorTable::CanCompile(components, tableCase.Bits),
                  tableCase.ExpectedThreads > 0);
        if (tableCase.ExpectedThreads > 0)
        {
            EXPECT_TRUE(refusals.empty()) << table.Out;
            // One byte per masked pixel value.
            const std::size_t entries = std::size_t{1}
                                        << (static_cast<std::size_t>(tableCase.Bits) *
                                            tableCase.Components.size());
            ASSERT_EQ(compiles.size(), 1u) << table.Out;
            EXPECT_EQ(CompiledBytes(compiles[0], CColorTable::GetCodePath()), entries)
                << compiles[0];
            ASSERT_EQ(tableTimes.size(), 1u) << table.Out;
            const int threads = tableCase.ExpectedThreads;
            // For example, "Classify (table, 3 threads): ". One thread takes the singular
            // "thread".
            const std::string prefix = "Classify (table, " + std::to_string(threads) +
                                       (threads == 1 ? " thread): " : " threads): ");
            EXPECT_EQ(TimedPixels(tableTimes[0], prefix, 2), ids.size()) << tableTimes[0];
            // The summary must record that the map came from the table, along with its thread
            // count and entry count.
            EXPECT_EQ(tableSummary.Values.at("map_source").at(0), "table");
            EXPECT_EQ(tableSummary.Values.at("table_threads").at(0), std::to_string(threads));
            EXPECT_EQ(tableSummary.Values.at("table_entries").at(0), std::to_string(entries));
        }
        else
        {
            EXPECT_TRUE(compiles.empty()) << table.Out;
            EXPECT_TRUE(tableTimes.empty()) << table.Out;
            // The refusal must repeat the library's own non-empty reason, as TableRefusal obtains
            // it, after "Table not used: ".
            const std::string reason = TableRefusal(components, tableCase.Bits);
            EXPECT_NE(reason, "");
            ASSERT_EQ(refusals.size(), 1u) << table.Out;
            EXPECT_EQ(refusals[0], "Table not used: " + reason);
            EXPECT_EQ(tableSummary.Values.at("map_source").at(0), "image");
            EXPECT_EQ(tableSummary.Values.count("table_entries"), 0u);
            EXPECT_EQ(tableSummary.Values.count("table_not_used"), 1u);
        }

        // --no-table: no table, no word about one, only Classify (image).
        EXPECT_TRUE(LinesStartingWith(image.Out, "Compile table").empty()) << image.Out;
        EXPECT_TRUE(LinesStartingWith(image.Out, "Classify (table").empty()) << image.Out;
        EXPECT_TRUE(LinesStartingWith(image.Out, "Table not used").empty()) << image.Out;
        const std::vector<std::string> noTableTimes =
            LinesStartingWith(image.Out, "Classify (image)");
        ASSERT_EQ(noTableTimes.size(), 1u) << image.Out;
        EXPECT_EQ(TimedPixels(noTableTimes[0], "Classify (image): ", 2), ids.size())
            << noTableTimes[0];
        EXPECT_EQ(imageSummary.Values.at("map_source").at(0), "image");
        EXPECT_EQ(imageSummary.Values.count("table_entries"), 0u);
        EXPECT_EQ(imageSummary.Values.count("table_not_used"), 0u);
    }
}

// --table auto compiles the table only when the pixels to classify (the
// picture times --repeat) reach a quarter of its entries; the map is the same
// whichever path made it, and the report names the path it took.
TEST(Table, AutoCompilesOnlyWhenThePixelsPay)
{
    struct tCase
    {
        const char* What;
        std::vector<std::string> Args;
        // Line must begin a line of the run's output when no table is used. For a refusal, only
        // the "Table not used: " prefix is fixed.
        const char* MapSource;  // "table" or "image"
        const char* Line;       // the line about the table, when there is no table
    };
    // The built-in scene: 256000 pixels.
    const std::vector<tCase> cases = {
        {"a 16 MiB table for one picture",
         {"--bits", "8"},
         "image",
         "Table not compiled: 256000 pixels to classify do not pay for a 16 MiB table (it pays "
         "from 4194304; --table on compiles it)"},
        {"17 calls pay for it", {"--bits", "8", "--repeat", "17"}, "table", ""},
        {"a 256 KiB table pays at once", {"--bits", "6"}, "table", ""},
        {"--table on", {"--bits", "8", "--table", "on"}, "table", ""},
        {"too large to fit", {"--components", "rgba", "--bits", "8"}, "image", "Table not used: "},
    };
    // Example: 8-bit rgb has 2^24 entries, a quarter of which is 4194304. One picture of 256000
    // pixels falls short, 16 calls give 4096000 and still fall short, and 17 calls give 4352000
    // and pay. 6-bit rgb has 2^18 = 262144 entries, a quarter of which, 65536, is below one
    // picture.
    const fs::path dir = WorkDir();
    for (const tCase& tableCase : cases)
    {
        SCOPED_TRACE(tableCase.What);
        std::vector<std::string> args = tableCase.Args;
        args.insert(args.end(), {"--out", (dir / "auto").string()});
        const tRun run = RunColorClass(args, dir);
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        std::vector<std::string> offArgs = tableCase.Args;
        // The same arguments with --table off give the reference map, and the auto map must match
        // it byte for byte.
        offArgs.insert(offArgs.end(), {"--out", (dir / "off").string(), "--table", "off"});
        const tRun off = RunColorClass(offArgs, dir);
        ASSERT_EQ(off.ExitCode, 0) << off.Err;
        EXPECT_EQ(ReadText(dir / "auto" / "map-ids.png"), ReadText(dir / "off" / "map-ids.png"));

        const tSummary summary = ReadSummary(dir / "auto" / "summary.txt");
        EXPECT_EQ(summary.Values.at("map_source").at(0), tableCase.MapSource);
        const bool table = std::string(tableCase.MapSource) == "table";
        EXPECT_EQ(LinesStartingWith(run.Out, "Compile table: ").size(), table ? 1u : 0u) << run.Out;
        EXPECT_EQ(LinesStartingWith(run.Out, "Classify (table, ").size(), table ? 1u : 0u)
            << run.Out;
        if (!table)
        {
            // Prefixing "\n" requires Line to start a line of output that is not the first line.
            EXPECT_NE(run.Out.find(std::string("\n") + tableCase.Line), std::string::npos)
                << run.Out;
        }
        // table_not_compiled may appear only for the case whose line says so. rfind on an empty
        // Line returns npos, so the cases that use the table expect no such key.
        EXPECT_EQ(summary.Values.count("table_not_compiled"),
                  std::string(tableCase.Line).rfind("Table not compiled", 0) == 0 ? 1u : 0u);
    }
}

// The run stops rather than write a map the table and the classifier
// disagree on.
TEST(Table, DisagreementIsAnInternalError)
{
    // A 7 x 4 map: 28 pixels.
    constexpr std::int32_t kWidth = 7;
    constexpr std::int32_t kHeight = 4;
    colorclass::tTableResult good;
    for (std::int32_t i = 0; i < kWidth * kHeight; ++i)
    {
        // A pixel whose index is a multiple of 5 gets 0, and every other pixel gets 1 + i % 3
        // (pixel 0 gets 0, pixel 1 gets 2, pixel 2 gets 3). Counts tallies each ID, so good is
        // consistent with itself.
        good.Map.push_back(static_cast<std::uint8_t>(i % 5 == 0 ? 0 : 1 + i % 3));
        ++good.Counts[good.Map.back()];
    }
    const std::vector<std::uint8_t> classifierMap = good.Map;
    // An identical map with matching counts must pass without throwing.
    EXPECT_NO_THROW(colorclass::CheckSameMap(good, classifierMap, kWidth));

    struct tCase
    {
        const char* What;
        std::size_t Pixel;  // changed in the table's map, or
        int CountOf;        // the table's count of this ID raised by one, or -1
        std::string Message;
    };
    // Pixel 2 x 7 + 3 = 17 lies at x 3, y 2, and pixel 27 at (6, 3). ID 7 never occurs in good, so
    // each change is a real mismatch. Pixel 0 holds 0 in good, so only the first message can name
    // the classifier's ID in full. The count cases leave Pixel unused.
    const std::vector<tCase> cases = {
        {"first pixel", 0, -1, "at pixel (0, 0): table ID 7, classifier ID 0"},
        {"inside", 2 * kWidth + 3, -1, "at pixel (3, 2): table ID 7, classifier ID "},
        {"last pixel", kWidth * kHeight - 1, -1, "at pixel (6, 3): table ID 7, classifier ID "},
        {"count of a used ID", 0, 2, "pixels of ID 2, its map holds"},
        {"count of an unused ID", 0, 200, "the table counted 1 pixels of ID 200, its map holds 0"},
    };
    for (const tCase& badCase : cases)
    {
        SCOPED_TRACE(badCase.What);
        colorclass::tTableResult bad = good;
        if (badCase.CountOf < 0)
        {
            bad.Map[badCase.Pixel] = 7;
        }
        else
        {
            // Raising a count leaves the map untouched, so only the count check can catch it. ID
            // 200 occurs nowhere in the map, so its expected count is 0.
            ++bad.Counts[static_cast<std::size_t>(badCase.CountOf)];
        }
        try
        {
            colorclass::CheckSameMap(bad, classifierMap, kWidth);
            // Reached only if CheckSameMap returned without throwing.
            ADD_FAILURE() << "no error";
        }
        catch (const colorclass::CAppError& error)
        {
            // Every mismatch must carry kExitInternal and a message that starts with "internal
            // error: ".
            EXPECT_EQ(error.ExitCode(), colorclass::kExitInternal);
            const std::string message = error.what();
            EXPECT_EQ(message.rfind("internal error: ", 0), 0u) << message;
            EXPECT_NE(message.find(badCase.Message), std::string::npos) << message;
        }
    }
    // A table map one pixel shorter than the classifier's must throw CInternalError.
    colorclass::tTableResult shorter = good;
    shorter.Map.pop_back();
    EXPECT_THROW(colorclass::CheckSameMap(shorter, classifierMap, kWidth),
                 colorclass::CInternalError);
}

// Files for the bad-input cases, made once.
class BadInput : public ::testing::Test
{
protected:
    // The folder holding every fixture, set once per process in SetUpTestSuite.
    static fs::path s_Dir;

    static void SetUpTestSuite()
    {
        // One folder per process: ctest may run this suite's tests at once.
        s_Dir = fs::path(COLORCLASS_WORK_DIR) / ("BadInput-" + std::to_string(getpid()));
        // remove_all clears anything left under the same process ID before the fixtures are
        // written again.
        fs::remove_all(s_Dir);
        fs::create_directories(s_Dir);
        const fs::path scene = WriteScene(s_Dir);
        const std::string png = ReadText(scene);
        // text.png has a .png name but holds text. truncated.png keeps only the first half of a
        // real PNG's bytes.
        WriteBytes(s_Dir / "text.png", "this is not a picture\n");
        WriteBytes(s_Dir / "truncated.png", png.substr(0, png.size() / 2));
        // blocker is a plain file, so using it as --out must fail to create a folder there.
        WriteBytes(s_Dir / "blocker", "a file where the output folder should go\n");
        WriteBytes(s_Dir / "empty.cls", "");
        // garbage.cls is 400 copies of a single byte value and holds no saved classifier.
        // empty.cls has no bytes at all.
        WriteBytes(s_Dir / "garbage.cls", std::string(400, '\x5a'));
        fs::create_directories(s_Dir / "empty-folder");

        // The 10 x 10 picture must be refused as the wrong size for the 640 x 400 scene. The 640 x
        // 400 one is written as constructed, and its run must report that it marks no class.
        colorclass::WritePng((s_Dir / "small-labels.png").string(), tRgbaImage(10, 10), false);
        colorclass::WritePng((s_Dir / "black-labels.png").string(), tRgbaImage(640, 400), false);
        tRgbaImage many(640, 400);
        // The first 300 pixels get red 1 + i % 200 and green i / 200: red 1 to 200 with green 0,
        // then red 1 to 100 with green 1. That makes 300 distinct non-black colours, more than 255
        // classes.
        for (std::size_t i = 0; i < 300; ++i)
        {
            many.Pixels[i * 4] = static_cast<std::uint8_t>(1 + i % 200);
            many.Pixels[i * 4 + 1] = static_cast<std::uint8_t>(i / 200);
        }
        colorclass::WritePng((s_Dir / "many-labels.png").string(), many, false);

        // A good saved classifier, then damaged copies of it.
        colorclass::CClassifierHost host;
        // Three IDs, each taught from a 10 x 10 patch at x = 10, 30 and 50, y = 10, with threshold
        // 20 on the first three channels and 0 on the fourth.
        host.Create(0x07, 8);
        const colorclass::tScene sceneData = colorclass::GenerateScene();
        std::vector<int> ids;
        for (int k = 0; k < 3; ++k)
        {
            ids.push_back(host.NewColorId());
        }
        host.StartTeach();
        for (int k = 0; k < 3; ++k)
        {
            host.TeachRect(sceneData.Image, 10 + 20 * k, 10, 10, 10, ids[k]);
        }
        host.EndTeach();
        for (const int id : ids)
        {
            host.SetThresholds(id, {20.0, 20.0, 20.0, 0.0});
        }
        // s_SaveWorks starts true. If saving throws, it becomes false and setup returns before the
        // damaged copies are written, so the cases that need them fail with their own message.
        s_SaveWorks = true;
        try
        {
            host.Save((s_Dir / "good.cls").string(), Zivir::tClassifierInfo{});
        }
        catch (const std::exception&)
        {
            s_SaveWorks = false;
            return;
        }
        const std::string file = ReadText(s_Dir / "good.cls");
        // cut-file.cls drops the last 40 bytes. changed-file.cls keeps the length but flips one
        // bit (0x10) of the middle byte.
        WriteBytes(s_Dir / "cut-file.cls", file.substr(0, file.size() - 40));
        std::string changed = file;
        changed[file.size() / 2] ^= 0x10;
        WriteBytes(s_Dir / "changed-file.cls", changed);
        // Bare streams, as the library saves them: colorclass checks what a
        // damaged one could carry in.
        std::uint32_t size = 0;
        std::string good;
        // The bare stream comes from the library's own Save, and s_SaveWorks takes its result.
        if (host.Object().GetStorageSize(size, 0))
        {
            good.resize(size);
            s_SaveWorks = host.Object().Save(reinterpret_cast<unsigned char*>(good.data()), size);
        }
        WriteBytes(s_Dir / "cut.cls", good.substr(0, good.size() - 40));
        // cut.cls is 40 bytes short, and padded.cls has 136 zero bytes after the stream.
        WriteBytes(s_Dir / "padded.cls", good + std::string(136, '\0'));
        // The learned statistics lie in the first half of the stream.
        std::string poisoned = good;
        // Bytes 200 to 299 of the stream are overwritten with 0xff, and the length is kept.
        std::fill(poisoned.begin() + 200, poisoned.begin() + 300, '\xff');
        WriteBytes(s_Dir / "poisoned.cls", poisoned);
    }

    // Whether the library saved, checked by every case with NeedsSavedClassifier set.
    static bool s_SaveWorks;
};

fs::path BadInput::s_Dir;
bool BadInput::s_SaveWorks = false;

struct tBadCase
{
    const char* What;
    std::vector<std::string> Args;  // "@" stands for the folder of the fixtures
    int ExitCode;
    // Matched as a substring of stderr, after each '@' is replaced by the fixture folder.
    const char* Message;  // part of the one-line error
    // Set when the case reads good.cls or a copy made from the library's save.
    bool NeedsSavedClassifier = false;
};

// Every case must fail with its exit code and a one-line error naming the cause. In this table, 2
// marks what the command line gets wrong, including rectangles outside the picture and numbers out
// of range; 1 marks what files and folders hold or lack.
TEST_F(BadInput, OneLineErrorAndExitCode)
{
    // Cases without a picture use the built-in scene, whose 640 x 400 size appears in the
    // messages. 4294967297 (2^32 + 1) is 1 when cut to 32 bits, and 9223372032559908512 +
    // 4294967297 exceeds 2^63 - 1.
    const std::vector<tBadCase> cases = {
        {"missing image",
         {"@/nothing.png", "--teach", "0,0,5,5"},
         1,
         "cannot open '@/nothing.png': No such file"},
        {"image is a folder", {"@", "--teach", "0,0,5,5"}, 1, "it is a directory"},
        {"not a PNG", {"@/text.png", "--teach", "0,0,5,5"}, 1, "'@/text.png' is not a PNG file"},
        {"cut-off PNG", {"@/truncated.png", "--teach", "0,0,5,5"}, 1, "cannot decode"},
        {"missing labels", {"--labels", "@/nothing.png"}, 1, "cannot open"},
        {"label size",
         {"@/scene.png", "--labels", "@/small-labels.png"},
         1,
         "is 10x10 pixels but the image is 640x400"},
        {"too many classes", {"--labels", "@/many-labels.png"}, 1, "more than 255 colours"},
        {"no class in labels", {"--labels", "@/black-labels.png"}, 1, "marks no class"},
        {"rectangle outside",
         {"@/scene.png", "--teach", "630,390,20,20:x"},
         2,
         "reaches outside the 640x400 image"},
        {"rectangle at negative x", {"--teach", "-1,0,5,5"}, 2, "reaches outside"},
        // Sums that overflow 64 bits, or values that wrap in 32, must not
        // pass for inside.
        {"x at 2^63 - 1",
         {"@/scene.png", "--teach", "9223372036854775807,0,1,1"},
         2,
         "reaches outside the 640x400 image"},
        {"y + height wrapping past 2^63",
         {"@/scene.png", "--teach", "0,9223372032559908512,1,4294967297"},
         2,
         "reaches outside the 640x400 image"},
        {"width at 2^63 - 1",
         {"@/scene.png", "--teach", "1,0,9223372036854775807,1"},
         2,
         "reaches outside the 640x400 image"},
        {"height 2^32 + 1, 1 in 32 bits",
         {"@/scene.png", "--teach", "0,0,1,4294967297"},
         2,
         "reaches outside the 640x400 image"},
        {"width 2^32, 0 in 32 bits",
         {"@/scene.png", "--teach", "0,0,4294967296,1"},
         2,
         "reaches outside the 640x400 image"},
        {"x at 2^31 - 1", {"@/scene.png", "--teach", "2147483647,0,2,1"}, 2, "reaches outside"},
        {"x at -2^63",
         {"@/scene.png", "--teach", "-9223372036854775808,0,1,1"},
         2,
         "reaches outside"},
        {"one past the right edge", {"@/scene.png", "--teach", "631,0,10,1"}, 2, "reaches outside"},
        {"one past the bottom edge",
         {"@/scene.png", "--teach", "0,391,1,10"},
         2,
         "reaches outside"},
        {"number beyond 64 bits",
         {"@/scene.png", "--teach", "0,0,9223372036854775808,1"},
         2,
         "'9223372036854775808' is out of range"},
        {"empty rectangle", {"--teach", "0,0,0,5"}, 2, "width and height must be at least 1"},
        {"malformed rectangle", {"--teach", "1,2,3"}, 2, "expected X,Y,W,H[:NAME]"},
        {"bad class name", {"--teach", "1,2,3,4:a b"}, 2, "a class name may hold"},
        {"unknown colour space", {"--space", "xyz"}, 2, "--space: 'xyz' is none of rgb"},
        {"unknown lighting", {"--scene", "dark"}, 2, "--scene: 'dark' is neither even nor"},
        {"lighting with a picture",
         {"@/scene.png", "--teach", "0,0,5,5", "--scene", "shadows"},
         2,
         "--scene picks a built-in scene"},
        {"space of a loaded classifier",
         {"--load", "@/good.cls", "--space", "lab"},
         2,
         "holds a classifier of the rgb space",
         true},
        {"reject without tuning", {"--reject", "0,0,5,5"}, 2, "act through --auto-thresholds"},
        {"reject share without tuning", {"--reject-share", "0.1"}, 2, "act through"},
        {"reject share above 1",
         {"--auto-thresholds", "--reject-share", "1.5"},
         2,
         "--reject-share: 1.5 is outside 0..1"},
        {"named reject rectangle",
         {"--auto-thresholds", "--reject", "0,0,5,5:x"},
         2,
         "--reject 0,0,5,5:x: expected X,Y,W,H"},
        {"reject rectangle outside",
         {"--auto-thresholds", "--reject", "9223372036854775807,0,1,1"},
         2,
         "--reject 9223372036854775807,0,1,1: the rectangle reaches outside the 640x400"},
        {"tuning a loaded classifier",
         {"--load", "@/good.cls", "--auto-thresholds"},
         2,
         "--auto-thresholds needs the taught pixels"},
        {"tuning and fixed thresholds",
         {"--auto-thresholds", "--threshold", "5"},
         2,
         "either --auto-thresholds or --threshold"},
        {"distance with a value", {"--distance=yes"}, 2, "--distance takes no value"},
        {"distance in a batch",
         {"--batch", "@/scene.png", "--load", "@/good.cls", "--distance"},
         2,
         "--distance does not apply to --batch",
         true},
        {"missing classifier", {"--load", "@/nothing.cls"}, 1, "cannot open"},
        {"empty classifier", {"--load", "@/empty.cls"}, 1, "cannot read a saved classifier"},
        {"foreign data", {"--load", "@/garbage.cls"}, 1, "cannot load a classifier"},
        {"cut-off classifier", {"--load", "@/cut.cls"}, 1, "cannot load a classifier", true},
        {"classifier with trailing bytes",
         {"--load", "@/padded.cls"},
         1,
         "its length does not match its contents",
         true},
        {"cut-off classifier file",
         {"--load", "@/cut-file.cls"},
         1,
         "damaged classifier file: it announces",
         true},
        {"changed classifier file",
         {"--load", "@/changed-file.cls"},
         1,
         "damaged classifier file: its checksum does not match its contents",
         true},
        {"classifier with broken statistics",
         {"--load", "@/poisoned.cls"},
         1,
         "holds a damaged classifier",
         true},
        {"output folder blocked", {"--out", "@/blocker"}, 1, "cannot create the output folder"},
        {"unknown option", {"--frobnicate"}, 2, "unknown option --frobnicate"},
        {"option without value", {"--out"}, 2, "--out needs a value"},
        {"bits out of range", {"--bits", "9"}, 2, "--bits: 9 is outside 1..8"},
        {"sigma not a number", {"--sigma", "abc"}, 2, "--sigma: 'abc' is not a number"},
        {"sigma zero", {"--sigma", "0"}, 2, "--sigma: must be greater than 0"},
        {"threshold count", {"--threshold", "5,6"}, 2, "give one value or 3"},
        {"components", {"--components", "rgbx"}, 2, "not a channel list"},
        {"components number", {"--components", "16"}, 2, "outside 1..15"},
        {"labels and rectangles",
         {"--labels", "x.png", "--teach", "0,0,1,1"},
         2,
         "either --labels or --teach"},
        {"image without classes", {"@/scene.png"}, 2, "no classes for"},
        {"load with bits", {"--load", "x.cls", "--bits", "4"}, 2, "drop them with --load"},
        {"negative threads", {"--threads", "-1"}, 2, "--threads: -1 is outside 0..1024"},
        {"too many threads", {"--threads", "1025"}, 2, "--threads: 1025 is outside 0..1024"},
        {"threads not a number", {"--threads", "two"}, 2, "--threads: 'two' is not a whole number"},
        {"threads a fraction", {"--threads", "1.5"}, 2, "--threads: '1.5' is not a whole number"},
        {"threads empty", {"--threads="}, 2, "--threads: '' is not a whole number"},
        {"threads without a table",
         {"--no-table", "--threads", "2"},
         2,
         "--threads sets the table's threads, and the table is off: drop --threads, or let the "
         "table run"},
        {"no-table with a value", {"--no-table=yes"}, 2, "--no-table takes no value"},
        {"table use unknown", {"--table", "maybe"}, 2, "--table: 'maybe' is none of auto, on, off"},
        {"threads with the table off",
         {"--table", "off", "--threads", "2"},
         2,
         "--threads sets the table's threads, and the table is off: drop --threads, or let the "
         "table run"},
        {"two images", {"@/scene.png", "@/scene.png"}, 2, "more than one input image"},
        {"batch without a classifier", {"--batch", "@"}, 2, "--batch needs --load FILE"},
        {"batch without pictures",
         {"--batch", "--load", "@/good.cls"},
         2,
         "--batch needs at least one folder or picture file"},
        {"batch with a value", {"--batch=@", "--load", "x.cls"}, 2, "--batch takes no value"},
        {"batch with rectangles",
         {"--batch", "@", "--load", "x.cls", "--teach", "0,0,1,1"},
         2,
         "--teach does not apply to --batch"},
        {"batch with --save",
         {"--batch", "@", "--load", "x.cls", "--save", "y.cls"},
         2,
         "--save does not apply to --batch"},
        {"batch with --repeat",
         {"--batch", "@", "--load", "x.cls", "--repeat", "2"},
         2,
         "--repeat does not apply to --batch"},
        {"csv without batch", {"--csv", "x.csv"}, 2, "--csv is the table of --batch"},
        {"batch of an empty folder",
         {"--batch", "@/empty-folder", "--load", "@/good.cls"},
         1,
         "no pictures to classify",
         true},
        {"batch CSV not writable",
         {"--batch", "@/scene.png", "--load", "@/good.cls", "--csv", "@/nothing/batch.csv"},
         1,
         "cannot write '@/nothing/batch.csv'",
         true},
        {"batch with a damaged classifier",
         {"--batch", "@/scene.png", "--load", "@/poisoned.cls"},
         1,
         "holds a damaged classifier",
         true},
    };
    const std::string dir = s_Dir.string();
    // Replaces every '@' in a string with the fixture folder, in both arguments and messages, so
    // expected paths match the paths printed.
    auto expand = [&](std::string text)
    {
        for (std::size_t at; (at = text.find('@')) != std::string::npos;)
        {
            text.replace(at, 1, dir);
        }
        return text;
    };
    for (const tBadCase& badCase : cases)
    {
        SCOPED_TRACE(badCase.What);
        // Without a saved classifier, such a case fails with a clear reason instead of a
        // misleading message mismatch.
        if (badCase.NeedsSavedClassifier && !s_SaveWorks)
        {
            ADD_FAILURE() << "no saved classifier to damage: the library cannot save";
            continue;
        }
        std::vector<std::string> args;
        for (const std::string& arg : badCase.Args)
        {
            args.push_back(expand(arg));
        }
        // Every run gets an output folder inside the fixture folder unless the case sets --out
        // itself, as the blocked-folder case does.
        if (std::find(args.begin(), args.end(), "--out") == args.end())
        {
            args.push_back("--out");
            args.push_back((s_Dir / "out").string());
        }
        const tRun run = RunColorClass(args, s_Dir);
        // Printing stderr with a wrong exit code shows which error the program hit instead.
        EXPECT_EQ(run.ExitCode, badCase.ExitCode) << run.Err;
        const std::string prefix = "colorclass: error: ";
        // stderr must start with "colorclass: error: " and hold exactly one newline, so the whole
        // error stays on one line.
        EXPECT_EQ(run.Err.rfind(prefix, 0), 0u) << run.Err;
        EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << run.Err;
        EXPECT_NE(run.Err.find(expand(badCase.Message)), std::string::npos) << run.Err;
    }
}

}  // namespace
