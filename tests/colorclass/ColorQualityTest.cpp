// colorclass's colour quality control: colour spaces, the hard-light scene,
// distance maps and thresholds tuned against counter-examples. Each test
// runs the program and checks what it wrote against a direct computation.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ClassifierHost.h"
#include "Pictures.h"
#include "Report.h"
#include "TestSupport.h"
#include "ZivirEvavaveredIvedor/ColorSpaces.h"

namespace
{

using namespace colorclass_test;

double AgreementOf(const fs::path& out)
{
    return std::stod(ReadSummary(out / "summary.txt").Values.at("agreement").at(0));
}

// A (height, width) float32 .npy file as colorclass writes it.
std::vector<float> ReadNpy(const fs::path& path, int width, int height)
{
    const std::string bytes = ReadText(path);
    EXPECT_EQ(bytes.compare(0, 8, std::string("\x93NUMPY\x01\x00", 8)), 0);
    const std::size_t headerLength =
        static_cast<unsigned char>(bytes[8]) + 256u * static_cast<unsigned char>(bytes[9]);
    const std::string header = bytes.substr(10, headerLength);
    EXPECT_NE(header.find("'descr': '<f4'"), std::string::npos) << header;
    EXPECT_NE(
        header.find("'shape': (" + std::to_string(height) + ", " + std::to_string(width) + ")"),
        std::string::npos)
        << header;
    EXPECT_EQ((10 + headerLength) % 64, 0u);
    std::vector<float> values(static_cast<std::size_t>(width) * height);
    EXPECT_EQ(bytes.size(), 10 + headerLength + values.size() * sizeof(float));
    if (bytes.size() == 10 + headerLength + values.size() * sizeof(float))
    {
        std::memcpy(values.data(), bytes.data() + 10 + headerLength, values.size() * sizeof(float));
    }
    return values;
}

TEST(ColorSpaces, HardLightIsSeparatedBetterInLabAndChromaticity)
{
    const fs::path dir = WorkDir();
    const auto agreement = [&](const std::string& lighting, const std::string& space)
    {
        const fs::path out = dir / (lighting + "-" + space);
        const tRun run = RunColorClass(
            {"--scene", lighting, "--space", space, "--out", out.string(), "--repeat", "1"}, dir);
        EXPECT_EQ(run.ExitCode, 0) << run.Err;
        EXPECT_EQ(ReadSummary(out / "summary.txt").Values.at("space").at(0), space);
        return AgreementOf(out);
    };
    const double even = agreement("even", "rgb");
    const double rgb = agreement("shadows", "rgb");
    // The hard light costs RGB boxes several points; Lab and chromaticity
    // take the shading in their lightness channel.
    EXPECT_LT(rgb, even - 0.03);
    EXPECT_GT(agreement("shadows", "lab"), rgb + 0.05);
    EXPECT_GT(agreement("shadows", "chroma"), rgb + 0.05);
    EXPECT_GT(agreement("shadows", "hsv"), rgb + 0.05);
}

TEST(ColorSpaces, ASavedClassifierKeepsItsSpace)
{
    const fs::path dir = WorkDir();
    const fs::path taught = dir / "taught";
    const fs::path classifier = dir / "lab.cls";
    tRun run = RunColorClass({"--scene", "shadows", "--space", "lab", "--save", classifier.string(),
                              "--out", taught.string(), "--repeat", "1"},
                             dir);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    // Loaded without --space, the picture is converted into the saved space.
    const fs::path loaded = taught.string() + "-loaded";
    run = RunColorClass({(taught / "scene.png").string(), "--load", classifier.string(), "--out",
                         loaded.string(), "--repeat", "1"},
                        dir);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_NE(run.Out.find(", space lab\n"), std::string::npos) << run.Out;
    EXPECT_EQ(ReadIds(loaded / "map-ids.png"), ReadIds(taught / "map-ids.png"));
    // A batch converts every picture too.
    const fs::path csv = dir / "batch.csv";
    run = RunColorClass({"--batch", (taught / "scene.png").string(), "--load", classifier.string(),
                         "--csv", csv.string()},
                        dir);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const tSummary summary = ReadSummary(taught / "summary.txt");
    const std::string csvText = ReadText(csv);
    const double unclassified = static_cast<double>(summary.MapPixels.at(0)) / (640.0 * 400.0);
    char share[32];
    std::snprintf(share, sizeof share, "%.6f", unclassified);
    EXPECT_NE(csvText.find(share), std::string::npos) << csvText << " lacks " << share;
}

// The red and the cyan of the picture below keep their hue shift in the
// file, in the map and through --load.
void CheckRedKeepsItsHueShift(const fs::path& image, const fs::path& classifier,
                              const fs::path& taught, const std::string& cyanName, tRun run,
                              const fs::path& dir)
{
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const std::string bytes = ReadText(classifier);
    ASSERT_GT(bytes.size(), 28u);
    std::int32_t fields[2] = {};
    std::memcpy(fields, bytes.data() + 20, sizeof fields);
    EXPECT_EQ(fields[0], 3);
    // Red's hues lie about 0, cyan's about 128: the wrap falls between them.
    EXPECT_GE(std::min({fields[1], 256 - fields[1], std::abs(fields[1] - 128)}), 32) << fields[1];
    const std::string heading = ", space hsv, hue shift " + std::to_string(fields[1]) + "\n";
    EXPECT_NE(run.Out.find(heading), std::string::npos) << run.Out;
    // Both sides of the wrap are red, cyan is cyan, the grey bar nothing.
    const std::vector<int> ids = ReadIds(taught / "map-ids.png");
    ASSERT_EQ(ids.size(), 64u * 32u);
    const tSummary summary = ReadSummary(taught / "summary.txt");
    const int red = summary.IdOfName.at("red");
    const int cyan = summary.IdOfName.at(cyanName);
    for (std::int32_t y = 0; y < 32; ++y)
    {
        const bool bar = y >= 14 && y < 18;
        EXPECT_EQ(ids[static_cast<std::size_t>(y * 64 + 5)], bar ? 0 : red) << "row " << y;
        EXPECT_EQ(ids[static_cast<std::size_t>(y * 64 + 45)], bar ? 0 : cyan) << "row " << y;
    }
    const fs::path loaded = taught.string() + "-loaded";
    run = RunColorClass(
        {image.string(), "--load", classifier.string(), "--out", loaded.string(), "--repeat", "1"},
        dir);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_NE(run.Out.find(heading), std::string::npos) << run.Out;
    EXPECT_EQ(ReadIds(loaded / "map-ids.png"), ids);
}

// A red class straddles hue 0: colorclass turns HSV hues so that it does
// not, and the saved file keeps that shift (HSV and the shift in their own
// fields), so the loaded classifier converts pictures as it was taught.
TEST(ColorSpaces, ARedHsvClassKeepsItsHueShiftThroughSaveAndLoad)
{
    const fs::path dir = WorkDir();
    // Left half red hues on both sides of 0 (a little blue or green in it),
    // right half cyan hues on both sides of 128; a grey bar across the middle.
    colorclass::tRgbaImage picture(64, 32);
    for (std::int32_t y = 0; y < picture.Height; ++y)
    {
        for (std::int32_t x = 0; x < picture.Width; ++x)
        {
            std::uint8_t* p = picture.At(x, y);
            const auto step = static_cast<std::uint8_t>(4 * (y % 8));
            const bool red = x < 32;
            const bool above = y % 2 == 0;  // hue just above 0, else just below
            p[0] = red ? 230 : 30;
            p[1] = static_cast<std::uint8_t>(red ? (above ? step : 0) : (above ? 200 + step : 200));
            p[2] = static_cast<std::uint8_t>(red ? (above ? 0 : step) : (above ? 200 : 200 + step));
            p[3] = 255;
            if (y >= 14 && y < 18)
            {
                p[0] = p[1] = p[2] = 128;
            }
        }
    }
    const fs::path image = dir / "reds.png";
    colorclass::WritePng(image.string(), picture, false);
    // The cyan taught by an unnamed rectangle ahead of the red must not be
    // pooled with it when the shift is chosen (pooled, their mean hue is
    // red's, and the wrap would fall on cyan).
    for (const bool unnamedFirst : {false, true})
    {
        SCOPED_TRACE(unnamedFirst ? "unnamed cyan first" : "named");
        const fs::path classifier = dir / (unnamedFirst ? "hsv-unnamed.cls" : "hsv.cls");
        const fs::path taught = dir / (unnamedFirst ? "taught-unnamed" : "taught");
        const std::vector<std::string> teach =
            unnamedFirst
                ? std::vector<std::string>{"--teach", "40,0,8,8", "--teach", "0,0,32,14:red"}
                : std::vector<std::string>{"--teach", "0,0,32,14:red", "--teach", "40,0,8,8:cyan"};
        std::vector<std::string> args = {image.string(), "--space", "hsv"};
        args.insert(args.end(), teach.begin(), teach.end());
        args.insert(args.end(),
                    {"--save", classifier.string(), "--out", taught.string(), "--repeat", "1"});
        CheckRedKeepsItsHueShift(image, classifier, taught, unnamedFirst ? "rect-1" : "cyan",
                                 RunColorClass(args, dir), dir);
    }
}

// distance.npy against the distance computed here: from the saved learned
// means and the map, on the picture converted pixel by pixel.
// The tables speak each space's own channels: the heading, the class
// table's columns and the sample statistics name them, and Lab's figures
// read in L* (0..100) and signed a*, b*, as the saved classifier's bytes
// give them through the space's scale and offset.
TEST(ColorSpaces, TablesNameTheSpacesChannelsInTheirUnits)
{
    const fs::path dir = WorkDir();
    for (const char* space : {"rgb", "lab", "hsv", "chroma"})
    {
        SCOPED_TRACE(space);
        const fs::path saved = dir / (std::string(space) + ".cls");
        const tRun run = RunColorClass({"--space", space, "--save", saved.string(), "--out",
                                        (dir / space).string(), "--repeat", "1", "--no-table"},
                                       dir);
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        colorclass::CClassifierHost host;
        host.Load(saved.string());
        const Zivir::tSpaceChannels channels = Zivir::SpaceChannels(host.ColorSpace());
        const std::string names =
            std::string(channels.Names[0]) + " " + channels.Names[1] + " " + channels.Names[2];
        EXPECT_NE(run.Out.find(", channels " + names + ", 8 bits"), std::string::npos) << run.Out;
        const std::vector<std::string> sample = LinesStartingWith(run.Out, "Sample statistics:");
        ASSERT_EQ(sample.size(), 1u);
        EXPECT_NE(sample[0].find("(" + names + ")"), std::string::npos) << sample[0];
        const std::string columns = colorclass::FormatText("%7s%7s%7s", channels.Names[0],
                                                           channels.Names[1], channels.Names[2]);
        EXPECT_NE(run.Out.find(columns + "  " + columns + "  " + columns), std::string::npos)
            << run.Out;
        if (std::string(space) != "rgb")
        {
            EXPECT_EQ(run.Out.find(colorclass::FormatText("%7s%7s%7s", "R", "G", "B")),
                      std::string::npos)
                << run.Out;
        }

        // Class 1's row: ID, name, pixels, then mean, std dev and threshold.
        const std::vector<std::string> rows = LinesStartingWith(run.Out, "  1  ");
        ASSERT_FALSE(rows.empty());
        std::istringstream row(rows[0]);
        std::string id, name, pixels;
        double mean[3], spread[3];
        row >> id >> name >> pixels >> mean[0] >> mean[1] >> mean[2] >> spread[0] >> spread[1] >>
            spread[2];
        ASSERT_TRUE(row) << rows[0];
        const colorclass::tLearnedClass learned = host.Learned(1);
        for (int c = 0; c < 3; ++c)
        {
            EXPECT_NEAR(mean[c], learned.Mean[c] * channels.Scale[c] + channels.Offset[c], 0.051)
                << "channel " << c;
            EXPECT_NEAR(spread[c], std::sqrt(learned.Variance[c]) * channels.Scale[c], 0.051)
                << "channel " << c;
        }
    }
}

TEST(DistanceMap, EqualsTheDistanceToTheMeanOfTheMappedOrNearestClass)
{
    const fs::path dir = WorkDir();
    const fs::path out = dir / "out";
    const fs::path classifier = dir / "lab.cls";
    const tRun run = RunColorClass({"--scene", "shadows", "--space", "lab", "--distance", "--save",
                                    classifier.string(), "--out", out.string(), "--repeat", "1"},
                                   dir);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_NE(run.Out.find("Distance to the class mean, ΔE*ab"), std::string::npos) << run.Out;

    const colorclass::tRgbaImage scene = colorclass::ReadPng((out / "scene.png").string());
    const std::vector<int> ids = ReadIds(out / "map-ids.png");
    const std::vector<float> distances = ReadNpy(out / "distance.npy", 640, 400);
    colorclass::CClassifierHost host;
    host.Load(classifier.string());
    std::vector<std::array<float, 4>> means(256);
    for (const int id : host.ColorIds())
    {
        means[static_cast<std::size_t>(id)] = host.Learned(id).Mean;
    }
    float scale[4];
    Zivir::ColorSpaceUnits(Zivir::ColorSpaceAttr(Zivir::enColorSpace::eLab), scale);
    const auto distanceTo = [&](std::uint32_t lab, int id)
    {
        double sum = 0.0;
        for (int c = 0; c < 3; ++c)
        {
            const double d = (static_cast<double>((lab >> (8 * c)) & 0xFF) -
                              means[static_cast<std::size_t>(id)][static_cast<std::size_t>(c)]) *
                             scale[c];
            sum += d * d;
        }
        return std::sqrt(sum);
    };
    int checked = 0;
    for (std::size_t i = 0; i < ids.size(); ++i)
    {
        std::uint32_t rgba;
        std::memcpy(&rgba, scene.Pixels.data() + 4 * i, sizeof rgba);
        const std::uint32_t lab = Zivir::ConvertPixel(rgba, Zivir::enColorSpace::eLab);
        double expected = 0.0;
        if (ids[i] != 0)
        {
            expected = distanceTo(lab, ids[i]);
        }
        else
        {
            expected = INFINITY;
            for (const int id : host.ColorIds())
            {
                expected = std::min(expected, distanceTo(lab, id));
            }
        }
        ASSERT_NEAR(distances[i], expected, 1e-3 * (1.0 + expected)) << "pixel " << i;
        ++checked;
    }
    EXPECT_EQ(checked, 640 * 400);
    const colorclass::tRgbaImage heat = colorclass::ReadPng((out / "distance.png").string());
    EXPECT_GT(heat.Width, 640);  // the map and its colour bar
    EXPECT_GE(heat.Height, 400);
}

// With share 0 no class's box may take a pixel of a --reject rectangle: there
// the map holds 0 only, though the classes were taught without it.
TEST(AutoThresholds, NoClassTakesARejectedPixel)
{
    const fs::path dir = WorkDir();
    // Under hard light the taught boxes grow wide. The yellow part is not
    // taught; it and two stains are to be rejected.
    const std::vector<std::string> classes = {"--scene",  "shadows",
                                              "--teach",  "10,10,40,20:belt",
                                              "--teach",  "600,370,20,20:belt",
                                              "--teach",  "80,80,60,40:green-board",
                                              "--teach",  "290,70,20,20:red-cap",
                                              "--teach",  "185,210,12,10:blue-part",
                                              "--sigma",  "8",
                                              "--repeat", "1"};
    const std::vector<std::array<int, 4>> rejects = {
        {240, 280, 40, 16}, {415, 245, 10, 10}, {36, 186, 8, 8}};
    const auto run = [&](const std::string& name, bool tuned)
    {
        std::vector<std::string> args = classes;
        if (tuned)
        {
            args.push_back("--auto-thresholds");
            for (const auto& [x, y, w, h] : rejects)
            {
                args.push_back("--reject");
                args.push_back(std::to_string(x) + "," + std::to_string(y) + "," +
                               std::to_string(w) + "," + std::to_string(h));
            }
        }
        args.push_back("--out");
        args.push_back((dir / name).string());
        const tRun result = RunColorClass(args, dir);
        EXPECT_EQ(result.ExitCode, 0) << result.Err;
        EXPECT_EQ(result.Out.find("Thresholds tuned against counter-examples") != std::string::npos,
                  tuned)
            << result.Out;
        // Classified pixels inside the reject rectangles.
        const std::vector<int> ids = ReadIds(dir / name / "map-ids.png");
        int taken = 0;
        for (const auto& [x0, y0, w, h] : rejects)
        {
            for (int y = y0; y < y0 + h; ++y)
            {
                for (int x = x0; x < x0 + w; ++x)
                {
                    taken += ids[static_cast<std::size_t>(y) * 640 + x] != 0;
                }
            }
        }
        return taken;
    };
    EXPECT_EQ(run("tuned", true), 0);
    // Untuned, the same boxes take some of them: the tuning keeps them out.
    EXPECT_GT(run("untuned", false), 0);
}

}  // namespace
