// End-to-end tests of colorclass: each runs the program as a user would and
// checks its exit status, its messages and the files it wrote.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ClassifierHost.h"
#include "PngIo.h"
#include "Scene.h"

namespace
{

namespace fs = std::filesystem;
using colorclass::tRgbaImage;

// Result of one program run; ExitCode stays -1 when the process did not exit normally.
struct tRun
{
    int ExitCode = -1;
    std::string Out;
    std::string Err;
};

// A missing file yields empty text rather than an error, so a run that wrote nothing compares as
// "".
std::string ReadText(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteBytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
}

// Wraps the argument in single quotes for the shell; each embedded quote becomes '\'' (close,
// escaped quote, reopen), so it's becomes 'it'\''s'.
std::string Quote(const std::string& arg)
{
    std::string quoted = "'";
    for (const char c : arg)
    {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// A fresh folder per test.
fs::path WorkDir()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterised test names contain '/', which would otherwise create nested folders.
    std::replace(name.begin(), name.end(), '/', '_');
    const fs::path dir = fs::path(COLORCLASS_WORK_DIR) / name;
    // Clearing the folder keeps outputs of an earlier run from satisfying this run's checks.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Runs the program through the shell with stdout and stderr redirected into files in dir, then
// reads them back; a later run in the same dir overwrites them.
tRun RunColorClass(const std::vector<std::string>& args, const fs::path& dir)
{
    std::string command = Quote(COLORCLASS_EXE);
    for (const std::string& arg : args)
    {
        command += " " + Quote(arg);
    }
    const fs::path out = dir / "stdout.txt";
    const fs::path err = dir / "stderr.txt";
    command += " > " + Quote(out.string()) + " 2> " + Quote(err.string());
    const int status = std::system(command.c_str());
    tRun run;
    // A run killed by a signal reports -1, which no expected exit code matches.
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.Out = ReadText(out);
    run.Err = ReadText(err);
    return run;
}

// summary.txt: "key values..." lines; class lines are "class ID PIXELS LABEL NAME".
struct tSummary
{
    // Keyed by a line's first word; class_threshold and class_std lines are keyed by "word ID"
    // instead, so each class keeps its own entry.
    std::map<std::string, std::vector<std::string>> Values;
    std::map<std::string, int> IdOfLabel;  // "#rrggbb" -> class ID
    std::map<std::string, int> IdOfName;
    std::map<int, long> TaughtPixels;
    std::map<int, long> MapPixels;
};

// Lines are split on whitespace; a line whose key recurs replaces the earlier one in Values.
tSummary ReadSummary(const fs::path& path)
{
    tSummary summary;
    std::istringstream text(ReadText(path));
    std::string line;
    while (std::getline(text, line))
    {
        std::istringstream words(line);
        std::string key;
        words >> key;
        std::vector<std::string> values;
        for (std::string word; words >> word;)
        {
            values.push_back(word);
        }
        // A class line must carry exactly four values: ID, taught pixels, "#rrggbb" label and
        // name.
        if (key == "class" && values.size() == 4)
        {
            const int id = std::stoi(values[0]);
            summary.TaughtPixels[id] = std::stol(values[1]);
            summary.IdOfLabel[values[2]] = id;
            summary.IdOfName[values[3]] = id;
        }
        else if ((key == "class_threshold" || key == "class_std") && !values.empty())
        {
            // For example "class_threshold 3 7 0 9 0" is stored under "class_threshold 3" as {7,
            // 0, 9, 0}.
            summary.Values[key + " " + values[0]] = {values.begin() + 1, values.end()};
        }
        else if (key == "pixels" && values.size() == 2)
        {
            summary.MapPixels[std::stoi(values[0])] = std::stol(values[1]);
        }
        else
        {
            // Any other line, including a class or pixels line with the wrong number of values,
            // lands here under its first word.
            summary.Values[key] = values;
        }
    }
    return summary;
}

// Eight bytes hold '#', six hex digits and the terminator; {255, 0, 16} gives "#ff0010".
std::string Hex(const std::uint8_t* rgb)
{
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
    return text;
}

// Reads map-ids.png: the class ID of each pixel.
std::vector<int> ReadIds(const fs::path& path)
{
    const tRgbaImage ids = colorclass::ReadPng(path.string());
    std::vector<int> result(ids.PixelCount());
    for (std::size_t i = 0; i < result.size(); ++i)
    {
        // ReadPng returns every pixel as RGBA, and a grey map decodes with equal channels, so the
        // red byte alone carries the ID.
        result[i] = ids.Pixels[i * 4];
    }
    return result;
}

// The built-in scene, as a PNG file, for tests that pass an image.
fs::path WriteScene(const fs::path& dir)
{
    // Written without alpha, as RGB.
    const fs::path path = dir / "scene.png";
    colorclass::WritePng(path.string(), colorclass::GenerateScene().Image, false);
    return path;
}

// Teaching rectangles on the built-in scene (see Scene.cpp for the parts).
const std::vector<std::string> kSceneRects = {
    "--teach", "10,10,40,20:belt",        "--teach", "600,370,20,20:belt",
    "--teach", "80,80,60,40:green-board", "--teach", "290,70,20,20:red-cap",
    "--teach", "560,60,20,20:red-cap",    "--teach", "240,280,40,16:yellow-part",
    "--teach", "185,210,12,10:blue-part",
};

TEST(BuiltInScene, MapMatchesTheGroundTruth)
{
    const fs::path dir = WorkDir();
    const fs::path out = dir / "out";
    // With no image argument the program works on its built-in scene.
    const tRun run = RunColorClass({"--out", out.string(), "--repeat", "1"}, dir);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
    // The printed folder is compared in absolute, normalised form, since --out was given as the
    // test's path.
    EXPECT_NE(run.Out.find("Output folder: " + fs::absolute(out).lexically_normal().string()),
              std::string::npos)
        << run.Out;

    const tRgbaImage scene = colorclass::ReadPng((out / "scene.png").string());
    const tRgbaImage labels = colorclass::ReadPng((out / "scene-labels.png").string());
    const std::vector<int> ids = ReadIds(out / "map-ids.png");
    const tSummary summary = ReadSummary(out / "summary.txt");
    ASSERT_EQ(scene.Width, 640);
    ASSERT_EQ(scene.Height, 400);
    ASSERT_EQ(ids.size(), labels.PixelCount());
    // The scene has five label colours, each matched to one class ID by the summary.
    ASSERT_EQ(summary.IdOfLabel.size(), 5u);

    // Per label class: how many of its pixels the map gives the class's ID.
    std::map<int, std::pair<long, long>> rightOfClass;  // ID (0: unlabelled) -> right, all
    long right = 0;
    std::map<int, long> histogram;
    for (std::size_t i = 0; i < ids.size(); ++i)
    {
        const std::uint8_t* label = &labels.Pixels[i * 4];
        int expected = 0;
        // Black label pixels are unlabelled and must map to ID 0.
        if (label[0] != 0 || label[1] != 0 || label[2] != 0)
        {
            const auto found = summary.IdOfLabel.find(Hex(label));
            // A label colour the summary does not list stops the test, as it would make every
            // later count meaningless.
            ASSERT_NE(found, summary.IdOfLabel.end()) << Hex(label);
            expected = found->second;
        }
        const bool ok = ids[i] == expected;
        right += ok ? 1 : 0;
        // first counts the pixels mapped correctly, second all pixels of that expected class.
        rightOfClass[expected].first += ok ? 1 : 0;
        rightOfClass[expected].second += 1;
        ++histogram[ids[i]];
    }
    const double agreement = static_cast<double>(right) / static_cast<double>(ids.size());
    // 99.87 % of the pixels get their true class; the misses are noise at the
    // darkest and brightest corners of the lighting gradient.
    EXPECT_GE(agreement, 0.995);
    // The program's own agreement figure must equal this recount to within 1e-6.
    EXPECT_NEAR(std::stod(summary.Values.at("agreement").at(0)), agreement, 1e-6);
    for (const auto& [id, counts] : rightOfClass)
    {
        // Every class, including the unlabelled ID 0, must reach 98 % on its own, so a small class
        // cannot hide behind the large belt.
        EXPECT_GE(static_cast<double>(counts.first) / counts.second, 0.98) << "class " << id;
    }
    // Ensures the check above really covered ID 0 rather than finding no unlabelled pixels.
    EXPECT_GT(rightOfClass[0].second, 0) << "the scene has unlabelled stains";

    // The printed shares and sample statistics describe this map and image.
    for (const auto& [id, count] : histogram)
    {
        // at() throws when the summary lacks an ID the map uses, and gtest reports that as a
        // failure.
        EXPECT_EQ(summary.MapPixels.at(id), count) << "class " << id;
    }
    // 640 x 400 = 256000, so the statistics cover the whole image.
    EXPECT_EQ(summary.Values.at("sample_pixels").at(0), "256000");
    for (int c = 0; c < 3; ++c)
    {
        double sum = 0.0;
        for (std::size_t i = 0; i < scene.PixelCount(); ++i)
        {
            sum += scene.Pixels[i * 4 + c];
        }
        // Each channel's printed mean must match the mean recomputed from scene.png to within
        // 0.01.
        EXPECT_NEAR(std::stod(summary.Values.at("sample_mean").at(c)),
                    sum / static_cast<double>(scene.PixelCount()), 0.01)
            << "channel " << c;
    }
    EXPECT_EQ(summary.Values.at("overall_class").at(0),
              std::to_string(summary.IdOfName.at("belt")));

    const tRgbaImage compare = colorclass::ReadPng((out / "compare.png").string());
    // Width is twice the scene's 640 plus 8, that is 1288; the height stays 400.
    EXPECT_EQ(compare.Width, 2 * 640 + 8);
    EXPECT_EQ(compare.Height, 400);
}

TEST(Teach, RectanglesOfOneNameTeachOneClass)
{
    const fs::path dir = WorkDir();
    // The scene is passed as a file here, so teaching uses the rectangles below and sigma 4.
    std::vector<std::string> args = {WriteScene(dir).string(), "--sigma", "4", "--out",
                                     (dir / "out").string()};
    args.insert(args.end(), kSceneRects.begin(), kSceneRects.end());
    const tRun run = RunColorClass(args, dir);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;

    const tSummary summary = ReadSummary(dir / "out" / "summary.txt");
    ASSERT_EQ(summary.IdOfName.size(), 5u);
    // Both belt rectangles feed one class: 40 x 20 + 20 x 20 = 1200 pixels; the two red-cap ones
    // give 800 and blue-part 120.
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
        // Links each scene label colour to the ID the program gave the class of the same name,
        // since IDs are assigned at run time.
        idOfSceneLabel[Hex(sceneClass.LabelColor.data())] = summary.IdOfName.at(sceneClass.Name);
    }
    long right = 0;
    for (std::size_t i = 0; i < ids.size(); ++i)
    {
        const std::uint8_t* label = &scene.Labels.Pixels[i * 4];
        const bool unlabelled = label[0] == 0 && label[1] == 0 && label[2] == 0;
        right += ids[i] == (unlabelled ? 0 : idOfSceneLabel.at(Hex(label))) ? 1 : 0;
    }
    EXPECT_GE(static_cast<double>(right) / static_cast<double>(ids.size()), 0.97);
}

// The library takes one threshold per used channel, packed; what it holds
// afterwards shows whether each value reached its channel.
TEST(Thresholds, ReachTheUsedChannels)
{
    // Used marks the channels named by --components; with Sigma above 0 the expected threshold is
    // derived from the printed std dev, otherwise Fixed holds it.
    struct tCase
    {
        std::vector<std::string> Args;
        std::array<bool, 4> Used;
        double Sigma;  // 0: fixed values below
        double Floor;
        std::array<double, 4> Fixed;
    };
    // "rb" with 7,9 puts 7 on red and 9 on blue; "ga" with a single 11 gives both green and alpha
    // 11; the empty case expects sigma 3 with floor 4 on red, green and blue.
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
        {{}, {true, true, true, false}, 3, 4, {}},
    };
    const fs::path dir = WorkDir();
    for (const tCase& thresholdCase : cases)
    {
        std::vector<std::string> args = thresholdCase.Args;
        // All cases share one output folder, so each reads the summary its own run just wrote.
        args.insert(args.end(), {"--out", (dir / "out").string(), "--repeat", "1"});
        std::string trace;
        for (const std::string& arg : thresholdCase.Args)
        {
            trace += arg + " ";
        }
        // Failures are tagged with the case's arguments; the default case's tag is empty.
        SCOPED_TRACE(trace);
        const tRun run = RunColorClass(args, dir);
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        const tSummary summary = ReadSummary(dir / "out" / "summary.txt");
        ASSERT_EQ(summary.IdOfName.size(), 5u);
        for (const auto& [name, id] : summary.IdOfName)
        {
            const std::vector<std::string>& thresholds =
                summary.Values.at("class_threshold " + std::to_string(id));
            const std::vector<std::string>& stdDevs =
                summary.Values.at("class_std " + std::to_string(id));
            for (int c = 0; c < 4; ++c)
            {
                double expected = thresholdCase.Fixed[c];
                if (thresholdCase.Sigma > 0)
                {
                    // For example with sigma 2 and floor 15 a std dev of 3.1 gives max(6.2, 15) =
                    // 15; unused channels expect 0.
                    expected = thresholdCase.Used[c]
                                   ? std::max(thresholdCase.Sigma * std::stod(stdDevs.at(c)),
                                              thresholdCase.Floor)
                                   : 0.0;
                }
                // The tolerance allows for the rounding of the printed numbers.
                EXPECT_NEAR(std::stod(thresholds.at(c)), expected, 1e-3)
                    << name << " channel " << c;
            }
        }
    }
}

TEST(SaveLoad, LoadedClassifierGivesTheSameMap)
{
    const fs::path dir = WorkDir();
    const std::string image = std::string(COLORCLASS_DATA_DIR) + "/ihc.png";
    const std::string saved = (dir / "ihc.cls").string();
    // Teaches three classes on ihc.png with sigma 2.5 and saves the classifier for the second run.
    const tRun first =
        RunColorClass({image, "--teach", "364,216,10,10:dab", "--teach", "438,304,8,6:nuclei",
                       "--teach", "4,308,24,40:background", "--sigma", "2.5", "--out",
                       (dir / "taught").string(), "--save", saved},
                      dir);
    ASSERT_EQ(first.ExitCode, 0) << first.Err;
    // Loads the saved classifier without --sigma, so any threshold recomputed from the default
    // would change the map.
    const tRun second =
        RunColorClass({image, "--load", saved, "--out", (dir / "loaded").string()}, dir);
    ASSERT_EQ(second.ExitCode, 0) << second.Err;

    // Same thresholds (kept from the file, not recomputed with the default
    // sigma), so the same map.
    EXPECT_EQ(ReadIds(dir / "taught" / "map-ids.png"), ReadIds(dir / "loaded" / "map-ids.png"));
    const tSummary taught = ReadSummary(dir / "taught" / "summary.txt");
    const tSummary loaded = ReadSummary(dir / "loaded" / "summary.txt");
    // The taught pixel counts must also come back from the saved file unchanged.
    EXPECT_EQ(taught.TaughtPixels, loaded.TaughtPixels);
    EXPECT_EQ(taught.MapPixels, loaded.MapPixels);
}

// Files for the bad-input cases, made once.
class BadInput : public ::testing::Test
{
protected:
    // Shared by every test of the suite and filled once in SetUpTestSuite.
    static fs::path s_Dir;

    // gtest calls this once before the suite's first test.
    static void SetUpTestSuite()
    {
        s_Dir = fs::path(COLORCLASS_WORK_DIR) / "BadInput";
        fs::remove_all(s_Dir);
        fs::create_directories(s_Dir);
        const fs::path scene = WriteScene(s_Dir);
        const std::string png = ReadText(scene);
        WriteBytes(s_Dir / "text.png", "this is not a picture\n");
        // Half of a valid PNG passes the signature check but fails in decoding.
        WriteBytes(s_Dir / "truncated.png", png.substr(0, png.size() / 2));
        // A plain file at the path the output folder would take, so creating that folder fails.
        WriteBytes(s_Dir / "blocker", "a file where the output folder should go\n");
        WriteBytes(s_Dir / "empty.cls", "");
        // Four hundred copies of one byte: no PNG signature and no classifier layout.
        WriteBytes(s_Dir / "garbage.cls", std::string(400, '\x5a'));

        colorclass::WritePng((s_Dir / "small-labels.png").string(), tRgbaImage(10, 10), false);
        colorclass::WritePng((s_Dir / "black-labels.png").string(), tRgbaImage(640, 400), false);
        tRgbaImage many(640, 400);
        // Red runs 1..200 and green is 0 or 1, so the first 300 pixels hold 300 distinct non-black
        // colours, more than 255 classes.
        for (std::size_t i = 0; i < 300; ++i)
        {
            many.Pixels[i * 4] = static_cast<std::uint8_t>(1 + i % 200);
            many.Pixels[i * 4 + 1] = static_cast<std::uint8_t>(i / 200);
        }
        colorclass::WritePng((s_Dir / "many-labels.png").string(), many, false);

        // A good saved classifier, then damaged copies of it.
        colorclass::CClassifierHost host;
        host.Create(0x07, 8);
        const colorclass::tScene sceneData = colorclass::GenerateScene();
        std::vector<int> ids;
        // IDs are taken before StartTeach, as TeachRect needs them.
        for (int k = 0; k < 3; ++k)
        {
            ids.push_back(host.NewColorId());
        }
        host.StartTeach();
        for (int k = 0; k < 3; ++k)
        {
            // Three 10 x 10 patches at x = 10, 30 and 50, all at y = 10.
            host.TeachRect(sceneData.Image, 10 + 20 * k, 10, 10, 10, ids[k]);
        }
        host.EndTeach();
        for (const int id : ids)
        {
            host.SetThresholds(id, {20.0, 20.0, 20.0, 0.0});
        }
        // Set before trying so a thrown Save can clear it; the cases that damage good.cls then
        // fail instead of running.
        s_SaveWorks = true;
        try
        {
            host.Save((s_Dir / "good.cls").string());
        }
        catch (const std::exception&)
        {
            s_SaveWorks = false;
            return;
        }
        const std::string good = ReadText(s_Dir / "good.cls");
        // Drops the last 40 bytes.
        WriteBytes(s_Dir / "cut.cls", good.substr(0, good.size() - 40));
        // Appends 136 zero bytes after an otherwise intact classifier.
        WriteBytes(s_Dir / "padded.cls", good + std::string(136, '\0'));
        // The learned statistics lie in the first half of the stream.
        std::string poisoned = good;
        // Overwrites bytes 200 to 299 with 0xff.
        std::fill(poisoned.begin() + 200, poisoned.begin() + 300, '\xff');
        WriteBytes(s_Dir / "poisoned.cls", poisoned);
    }

    static bool s_SaveWorks;
};

fs::path BadInput::s_Dir;
bool BadInput::s_SaveWorks = false;

// One bad-input run: the arguments, the expected exit code and a fragment that must appear in the
// error line.
struct tBadCase
{
    const char* What;
    std::vector<std::string> Args;  // "@" stands for the folder of the fixtures
    int ExitCode;
    const char* Message;  // part of the one-line error
    bool NeedsSavedClassifier = false;
};

TEST_F(BadInput, OneLineErrorAndExitCode)
{
    // Option, rectangle and usage errors expect exit code 2, unreadable or damaged files and data
    // 1.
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
        {"empty rectangle", {"--teach", "0,0,0,5"}, 2, "width and height must be at least 1"},
        {"malformed rectangle", {"--teach", "1,2,3"}, 2, "expected X,Y,W,H[:NAME]"},
        {"bad class name", {"--teach", "1,2,3,4:a b"}, 2, "a class name may hold"},
        {"missing classifier", {"--load", "@/nothing.cls"}, 1, "cannot open"},
        {"empty classifier", {"--load", "@/empty.cls"}, 1, "cannot read a saved classifier"},
        {"foreign data", {"--load", "@/garbage.cls"}, 1, "cannot load a classifier"},
        {"cut-off classifier", {"--load", "@/cut.cls"}, 1, "cannot load a classifier", true},
        {"classifier with trailing bytes",
         {"--load", "@/padded.cls"},
         1,
         "holds a damaged classifier",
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
    };
    const std::string dir = s_Dir.string();
    // Replaces every '@' in the text with the fixture folder.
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
        // Marks the case as failed rather than skipping it quietly.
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
        // Gives each run an output folder inside the fixture folder unless the case names its own
        // --out.
        if (std::find(args.begin(), args.end(), "--out") == args.end())
        {
            args.push_back("--out");
            args.push_back((s_Dir / "out").string());
        }
        const tRun run = RunColorClass(args, s_Dir);
        EXPECT_EQ(run.ExitCode, badCase.ExitCode) << run.Err;
        const std::string prefix = "colorclass: error: ";
        // rfind at position 0 returns 0 only when the error text starts with the prefix.
        EXPECT_EQ(run.Err.rfind(prefix, 0), 0u) << run.Err;
        // Exactly one newline, so the error is a single line.
        EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << run.Err;
        // The expected fragment is expanded too, since several messages quote the path.
        EXPECT_NE(run.Err.find(expand(badCase.Message)), std::string::npos) << run.Err;
    }
}

}  // namespace
