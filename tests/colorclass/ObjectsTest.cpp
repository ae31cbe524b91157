// colorclass --objects: objects.csv, the counts in the summary, the printed
// table and the batch CSV, and the numbered boxes of compare.png, on a
// picture drawn here whose objects are known by construction.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "Pictures.h"
#include "TestSupport.h"

namespace
{

using namespace colorclass_test;
using colorclass::tRgbaImage;

using tColor = std::array<int, 3>;
// Each colour is written into the picture exactly, so an object's mean_c0..mean_c2 must come back
// as these same integers.
constexpr tColor kRed = {200, 30, 30};
constexpr tColor kBlue = {30, 30, 200};
constexpr tColor kGreen = {30, 160, 30};

// One row of objects.csv as the picture's construction gives it.
struct tExpectedObject
{
    // The class name as taught; ExpectRow looks up the expected class_id from it through the
    // summary.
    std::string Class;
    int Area;
    // Bounding box in pixels: Left and Top are its first column and row, Width and Height its
    // extent.
    int Left, Top, Width, Height;
    double CentroidX, CentroidY;
    // Central second moments summed over the object's pixels, not divided by the area; this is
    // what the ring and bar figures below require.
    double Mu20, Mu11, Mu02;
    // Pixel edges that border anything outside the object, holes and the picture's edge included.
    int Perimeter;
    int Holes;
    bool TouchesBorder;
    tColor Color;
};

// A red square ring 7 x 7 around a 3 x 3 hole, a red dot, two blue pixels
// that touch at a corner only, a green bar at the right edge; black (no
// class) elsewhere. Everything sits low enough for the boxes' numbers to go
// above them.
constexpr std::int32_t kWidth = 60;
constexpr std::int32_t kHeight = 50;
// Ring: the 7 x 7 block has 49 pixels and the 3 x 3 hole takes 9, so the area is 40 and the
// centroid is the middle at 7,19; Mu20 is 7 x (9+4+1+0+1+4+9) = 196 less the hole's 3 x (1+0+1) =
// 6, so 190; the perimeter is 28 outer plus 12 inner edges.
const tExpectedObject kRing = {"red", 40, 4, 16, 7, 7, 7.0, 19.0, 190, 0, 190, 40, 1, false, kRed};
const tExpectedObject kDot = {"red", 1, 30, 40, 1, 1, 30.0, 40.0, 0, 0, 0, 4, 0, false, kRed};
// The two diagonal pixels as one 8-connected object: the centroid is halfway, each offset is 0.5,
// so each moment is 0.25 + 0.25, and the perimeter is two lone squares of 4 edges.
const tExpectedObject kBluePair = {"blue", 2,   25,  20, 2, 2,     25.5, 20.5,
                                   0.5,    0.5, 0.5, 8,  0, false, kBlue};
// Under 4-connectivity the pair splits into these two single pixels.
const tExpectedObject kBlueUpper = {"blue", 1, 25, 20, 1, 1,     25.0, 20.0,
                                    0,      0, 0,  4,  0, false, kBlue};
const tExpectedObject kBlueLower = {"blue", 1, 26, 21, 1, 1,     26.0, 21.0,
                                    0,      0, 0,  4,  0, false, kBlue};
// The bar covers columns 55..59 of a 60-wide picture, so it touches the border; Mu20 is 3 x
// (4+1+0+1+4) = 30, Mu02 is 5 x (1+0+1) = 10, and the perimeter of 2 x (5+3) still counts the edge
// along the border.
const tExpectedObject kBar = {"green", 15, 55, 30, 5, 3,    57.0,  31.0,
                              30,      0,  10, 16, 0, true, kGreen};

// The teaching rectangles: one per class, inside its pixels.
const std::vector<std::string> kTeach = {"--teach",        "4,16,7,2:red", "--teach",
                                         "25,20,1,1:blue", "--teach",      "55,30,5,3:green"};

fs::path WriteObjectsPicture(const fs::path& dir)
{
    // Every pixel starts black with alpha 255, which gives the mean_c3 of 255 that ExpectRow
    // expects.
    tRgbaImage image(kWidth, kHeight);
    for (std::int32_t y = 0; y < kHeight; ++y)
    {
        for (std::int32_t x = 0; x < kWidth; ++x)
        {
            std::uint8_t* p = image.At(x, y);
            p[0] = p[1] = p[2] = 0;
            p[3] = 255;
        }
    }
    // The lambda does no bounds checking; each rectangle painted below lies inside the 60 x 50
    // picture, the bar ending exactly at column 59.
    const auto paint = [&image](std::int32_t x0, std::int32_t y0, std::int32_t w, std::int32_t h,
                                const tColor& color)
    {
        for (std::int32_t y = y0; y < y0 + h; ++y)
        {
            for (std::int32_t x = x0; x < x0 + w; ++x)
            {
                for (int c = 0; c < 3; ++c)
                {
                    image.At(x, y)[c] = static_cast<std::uint8_t>(color[c]);
                }
            }
        }
    };
    paint(4, 16, 7, 7, kRed);
    // The hole is painted after the ring, so the ring's middle turns back to the black of no
    // class.
    paint(6, 18, 3, 3, {0, 0, 0});
    paint(30, 40, 1, 1, kRed);
    // The two blue pixels share only a corner, so whether they form one object depends on the
    // connectivity.
    paint(25, 20, 1, 1, kBlue);
    paint(26, 21, 1, 1, kBlue);
    paint(55, 30, 5, 3, kGreen);
    const fs::path path = dir / "objects.png";
    colorclass::WritePng(path.string(), image, false);
    return path;
}

void ExpectRow(const std::map<std::string, std::string>& row, const tExpectedObject& expected,
               int classId)
{
    // Each failure is labelled with the object's class and top-left corner, since rows of one
    // class differ only by position.
    SCOPED_TRACE(expected.Class + " at " + std::to_string(expected.Left) + "," +
                 std::to_string(expected.Top));
    EXPECT_EQ(row.at("class"), expected.Class);
    EXPECT_EQ(std::stoi(row.at("class_id")), classId);
    // Integers and halves are all stored as doubles, so a single loop can compare every numeric
    // column.
    const std::pair<const char*, double> numbers[] = {
        {"area", expected.Area},
        {"left", expected.Left},
        {"top", expected.Top},
        {"width", expected.Width},
        {"height", expected.Height},
        {"centroid_x", expected.CentroidX},
        {"centroid_y", expected.CentroidY},
        {"mu20", expected.Mu20},
        {"mu11", expected.Mu11},
        {"mu02", expected.Mu02},
        {"perimeter", expected.Perimeter},
        {"holes", expected.Holes},
        {"touches_border", expected.TouchesBorder ? 1 : 0},
        {"mean_c0", expected.Color[0]},
        {"mean_c1", expected.Color[1]},
        {"mean_c2", expected.Color[2]},
        {"mean_c3", 255},
    };
    // Together with class and class_id, these 17 columns account for the 19 header columns checked
    // by the test.
    for (const auto& [column, value] : numbers)
    {
        // Every figure here is exact in binary: the text must read back to it.
        EXPECT_EQ(std::stod(row.at(column)), value) << column;
    }
}

struct tObjectsCase
{
    const char* Name;
    std::vector<std::string> Options;
    std::vector<const tExpectedObject*> Rows;  // by class, then first pixel
    std::map<std::string, long> Counts;        // per class name
};

// Each case runs on the same picture, writing into its own output directory named after the case.
TEST(Objects, CsvSummaryAndTableListTheObjectsOfEachClass)
{
    // In 8-connected cases red has 2 objects (ring and dot) and blue 1; 4-connectivity splits blue
    // into 2; --min-area 2 drops every 1-pixel object, which leaves blue with none in the last
    // case.
    const std::vector<tObjectsCase> cases = {
        {"8-connected",
         {"--objects"},
         {&kRing, &kDot, &kBluePair, &kBar},
         {{"red", 2}, {"blue", 1}, {"green", 1}}},
        // The table lists them as it classifies.
        {"8-connected, by the table",
         {"--objects", "--table", "on"},
         {&kRing, &kDot, &kBluePair, &kBar},
         {{"red", 2}, {"blue", 1}, {"green", 1}}},
        {"4-connected, by the table",
         {"--objects", "--connectivity", "4", "--table", "on"},
         {&kRing, &kDot, &kBlueUpper, &kBlueLower, &kBar},
         {{"red", 2}, {"blue", 2}, {"green", 1}}},
        {"4-connected",
         {"--objects", "--connectivity", "4"},
         {&kRing, &kDot, &kBlueUpper, &kBlueLower, &kBar},
         {{"red", 2}, {"blue", 2}, {"green", 1}}},
        {"at least 2 pixels",
         {"--objects", "--min-area", "2"},
         {&kRing, &kBluePair, &kBar},
         {{"red", 1}, {"blue", 1}, {"green", 1}}},
        {"4-connected, at least 2 pixels",
         {"--objects", "--connectivity", "4", "--min-area", "2"},
         {&kRing, &kBar},
         {{"red", 1}, {"blue", 0}, {"green", 1}}},
    };
    const fs::path dir = WorkDir();
    const fs::path picture = WriteObjectsPicture(dir);
    for (const tObjectsCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const fs::path out = dir / c.Name;
        std::vector<std::string> args = {picture.string(), "--out", out.string()};
        args.insert(args.end(), kTeach.begin(), kTeach.end());
        args.insert(args.end(), c.Options.begin(), c.Options.end());
        const tRun run = RunColorClass(args, dir);
        ASSERT_EQ(run.ExitCode, 0) << run.Err;

        const tSummary summary = ReadSummary(out / "summary.txt");
        std::vector<std::string> header;
        const auto rows = ReadCsv(out / "objects.csv", header);
        // The class column, class_id and the 17 figures that ExpectRow reads.
        ASSERT_EQ(header.size(), 19u);
        EXPECT_EQ(header.front(), "class");
        // Rows are compared by position, so the program's row order must match the order in each
        // case's list.
        ASSERT_EQ(rows.size(), c.Rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i)
        {
            ExpectRow(rows[i], *c.Rows[i], summary.IdOfName.at(c.Rows[i]->Class));
        }
        // The counts in the summary and beside the pixels in the printed table.
        for (const auto& [name, count] : c.Counts)
        {
            const int id = summary.IdOfName.at(name);
            EXPECT_EQ(summary.Objects.at(id), count) << name;
            // The class table, then the pixels per class.
            const std::vector<std::string> lines =
                LinesStartingWith(run.Out, "  " + std::to_string(id) + "  " + name + " ");
            ASSERT_EQ(lines.size(), 2u) << run.Out;
            // The substring starts at the last space, and stol skips that leading space.
            EXPECT_EQ(std::stol(lines[1].substr(lines[1].rfind(' '))), count) << lines[1];
        }
        const auto given = [&c](const std::string& option)
        { return std::find(c.Options.begin(), c.Options.end(), option) != c.Options.end(); };
        // Without --connectivity the summary must report 8, and without --table it must report map
        // as the source.
        EXPECT_EQ(summary.Values.at("objects_connectivity").at(0),
                  given("--connectivity") ? "4" : "8");
        EXPECT_EQ(summary.Values.at("objects_source").at(0), given("--table") ? "table" : "map");
    }
}

// Each listed object is framed on the map's half of compare.png: a white
// ring just outside its box, a black one outside that.
TEST(Objects, CompareFramesEachObjectOnTheMap)
{
    const fs::path dir = WorkDir();
    const fs::path picture = WriteObjectsPicture(dir);
    std::vector<std::string> args = {picture.string(), "--out",          (dir / "out").string(),
                                     "--objects",      "--unclassified", "black"};
    args.insert(args.end(), kTeach.begin(), kTeach.end());
    const tRun run = RunColorClass(args, dir);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const tRgbaImage compare = colorclass::ReadPng((dir / "out" / "compare.png").string());
    // The map half of compare.png is taken to begin 8 columns past the picture's width, so map
    // column x lies at kWidth + 8 + x.
    const std::int32_t mapLeft = kWidth + 8;
    const auto rgb = [&compare](std::int32_t x, std::int32_t y)
    {
        const std::uint8_t* p = compare.At(x, y);
        return tColor{p[0], p[1], p[2]};
    };
    for (const tExpectedObject* o : {&kRing, &kDot, &kBluePair, &kBar})
    {
        SCOPED_TRACE(o->Class + " at " + std::to_string(o->Left) + "," + std::to_string(o->Top));
        // For the dot, Height / 2 is 0, so the row checked is the dot's own row.
        const std::int32_t middle = o->Top + o->Height / 2;
        EXPECT_EQ(rgb(mapLeft + o->Left - 1, middle), (tColor{255, 255, 255}));
        EXPECT_EQ(rgb(mapLeft + o->Left - 2, middle), (tColor{0, 0, 0}));
        // The number sits above the box: white label, dark digits.
        int white = 0;
        int dark = 0;
        // The label is looked for from 13 rows to 3 rows above the box; every object's Top is at
        // least 16, so these rows stay inside the image.
        for (std::int32_t y = o->Top - 13; y < o->Top - 2; ++y)
        {
            for (std::int32_t x = mapLeft + o->Left - 2; x < mapLeft + o->Left + 4; ++x)
            {
                const tColor c = rgb(x, y);
                white += c == tColor{255, 255, 255};
                dark += c[0] < 100 && c[1] < 100 && c[2] < 100;
            }
        }
        EXPECT_GT(white, 0);
        EXPECT_GT(dark, 0);
    }
    // Without --objects the same places show the black of no class.
    const tRun plain = RunColorClass(
        {picture.string(), "--out", (dir / "plain").string(), "--unclassified", "black", "--teach",
         "4,16,7,2:red", "--teach", "25,20,1,1:blue", "--teach", "55,30,5,3:green"},
        dir);
    ASSERT_EQ(plain.ExitCode, 0) << plain.Err;
    const tRgbaImage unframed = colorclass::ReadPng((dir / "plain" / "compare.png").string());
    // Row 19 is the ring's middle, the same place where the framed run found white one column left
    // of the box.
    const std::uint8_t* p = unframed.At(mapLeft + kRing.Left - 1, kRing.Top + 3);
    EXPECT_EQ((tColor{p[0], p[1], p[2]}), (tColor{0, 0, 0}));
}

TEST(Objects, BatchCountsTheObjectsOfEachClassPerPicture)
{
    const fs::path dir = WorkDir();
    const fs::path picture = WriteObjectsPicture(dir);
    // The classifier is taught and saved once, then reused by every batch run below.
    std::vector<std::string> teach = {picture.string(), "--out", (dir / "taught").string(),
                                      "--save", (dir / "objects.cls").string()};
    teach.insert(teach.end(), kTeach.begin(), kTeach.end());
    const tRun taught = RunColorClass(teach, dir);
    ASSERT_EQ(taught.ExitCode, 0) << taught.Err;

    // Each pair holds a connectivity and the blue count expected with it; red stays at 2 in both,
    // because the ring's pixels are side-connected.
    for (const auto& [connectivity, blue] : {std::pair{"8", "1"}, std::pair{"4", "2"}})
    {
        SCOPED_TRACE(std::string("--connectivity ") + connectivity);
        const fs::path csv = dir / (std::string("batch-") + connectivity + ".csv");
        // The batch is given the single picture file rather than a directory, and the CSV holds
        // one row for it.
        const tRun run =
            RunColorClass({"--batch", picture.string(), "--load", (dir / "objects.cls").string(),
                           "--csv", csv.string(), "--objects", "--connectivity", connectivity},
                          dir);
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        std::vector<std::string> header;
        const auto rows = ReadCsv(csv, header);
        ASSERT_EQ(rows.size(), 1u);
        // The counts follow the shares, before the overall class.
        const std::vector<std::string> middle(header.begin() + 5, header.end() - 4);
        EXPECT_EQ(middle,
                  (std::vector<std::string>{"share_red", "share_blue", "share_green", "objects_red",
                                            "objects_blue", "objects_green"}));
        EXPECT_EQ(rows[0].at("objects_red"), "2");
        EXPECT_EQ(rows[0].at("objects_blue"), blue);
        EXPECT_EQ(rows[0].at("objects_green"), "1");
    }
}

TEST(Objects, BadSelectionsAreRefusedInOneLine)
{
    // Each case gives options only and no picture, and expects the exact error text, exit code 2
    // and no objects.csv.
    const struct
    {
        std::vector<std::string> Options;
        std::string Message;
    } cases[] = {
        {{"--objects", "--connectivity", "6"}, "--connectivity: '6' is neither 4 nor 8"},
        {{"--objects", "--min-area", "-1"}, "--min-area: -1 is outside 0..2147483648"},
        {{"--objects", "--min-area", "many"}, "--min-area: 'many' is not a whole number"},
        {{"--min-area", "5"}, "--min-area and --connectivity select objects: add --objects"},
        {{"--connectivity", "4"}, "--min-area and --connectivity select objects: add --objects"},
    };
    const fs::path dir = WorkDir();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Message);
        // Every case writes into the same out directory, so the objects.csv check holds for each
        // run in turn.
        std::vector<std::string> args = {"--out", (dir / "out").string()};
        args.insert(args.end(), c.Options.begin(), c.Options.end());
        const tRun run = RunColorClass(args, dir);
        EXPECT_EQ(run.ExitCode, 2);
        EXPECT_EQ(run.Err, "colorclass: error: " + c.Message + "\n");
        EXPECT_FALSE(fs::exists(dir / "out" / "objects.csv"));
    }
}

}  // namespace
