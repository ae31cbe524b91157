// colorclass --batch: every picture of a folder with one saved classifier, one
// CSV row each, checked against single runs of the same pictures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Batch.h"
#include "ClassifierHost.h"
#include "Pictures.h"
#include "Scene.h"
#include "TestSupport.h"

namespace
{

using namespace colorclass_test;
using colorclass::tRgbaImage;

// A folder of pictures (PNG, TIFF, JPEG, one cut-off JPEG) and a classifier
// saved from the built-in scene.
class Batch : public ::testing::Test
{
protected:
    // Folder shared by every test of the suite; SetUpTestSuite fills it once per process, and the
    // tests only read from it or copy out of it.
    static fs::path s_Dir;

    static void SetUpTestSuite()
    {
        // One folder per process: ctest may run this suite's tests at once.
        s_Dir = fs::path(COLORCLASS_WORK_DIR) / ("Batch-" + std::to_string(getpid()));
        fs::remove_all(s_Dir);
        const fs::path pictures = s_Dir / "pictures";
        fs::create_directories(pictures / "subfolder");
        const tRgbaImage scene = colorclass::GenerateScene().Image;
        colorclass::WritePng((pictures / "a-scene.png").string(), scene, false);
        // A 97×5 strip of the scene. Each row is copied as 4 * Width bytes starting at pixel (190,
        // 78 + y), so At must give a byte pointer into RGBA data with 4 bytes per pixel.
        tRgbaImage strip(97, 5);
        for (std::int32_t y = 0; y < strip.Height; ++y)
        {
            std::copy(scene.At(190, 78 + y), scene.At(190, 78 + y) + 4 * strip.Width,
                      strip.At(0, y));
        }
        colorclass::WritePng((pictures / "b-strip.png").string(), strip, false);
        // A 120×90 cut of the scene from (500, 290), copied row by row in the same way as the
        // strip.
        tRgbaImage corner(120, 90);
        for (std::int32_t y = 0; y < corner.Height; ++y)
        {
            std::copy(scene.At(500, 290 + y), scene.At(500, 290 + y) + 4 * corner.Width,
                      corner.At(0, y));
        }
        colorclass::WritePng((pictures / "c-corner.png").string(), corner, false);
        // Other formats of the same pictures are made by colorclass's own
        // tests of the readers; here a copy with a name that says nothing.
        fs::copy_file(pictures / "b-strip.png", pictures / "d-no-extension");
        const std::string png = ReadText(pictures / "a-scene.png");
        // Only the first third of a valid PNG is kept, so reading fails. This is the one picture
        // every batch test expects as failed.
        WriteBytes(pictures / "e-damaged.png", png.substr(0, png.size() / 3));
        // Neither hidden files nor subfolders are part of the batch.
        colorclass::WritePng((pictures / ".hidden.png").string(), strip, false);
        colorclass::WritePng((pictures / "subfolder" / "inner.png").string(), strip, false);
        // The comma in this name makes its CSV field need quoting.
        colorclass::WritePng((s_Dir / "given, by name.png").string(), corner, false);

        // Teaches the classes belt, board and cap on the scene and saves the classifier as
        // scene.cls. Later tests look these three names up in the summary and in the share
        // columns.
        const tRun taught =
            RunColorClass({(pictures / "a-scene.png").string(), "--teach", "10,10,40,20:belt",
                           "--teach", "80,80,60,40:board", "--teach", "290,70,20,20:cap", "--out",
                           (s_Dir / "taught").string(), "--repeat", "1", "--save",
                           (s_Dir / "scene.cls").string()},
                          s_Dir);
        ASSERT_EQ(taught.ExitCode, 0) << taught.Err;
        // The same teaching with --bits 4, saved as scene-4bit.cls. The auto-table test needs one
        // classifier whose table is small enough to pay after one picture.
        const tRun coarse = RunColorClass(
            {(pictures / "a-scene.png").string(), "--teach", "10,10,40,20:belt", "--teach",
             "80,80,60,40:board", "--teach", "290,70,20,20:cap", "--bits", "4", "--out",
             (s_Dir / "taught-4bit").string(), "--save", (s_Dir / "scene-4bit.cls").string()},
            s_Dir);
        ASSERT_EQ(coarse.ExitCode, 0) << coarse.Err;
    }
};

// Out-of-class definition of the static member that SetUpTestSuite assigns.
fs::path Batch::s_Dir;

TEST_F(Batch, RowsAgreeWithSingleRunsAndTheDamagedPictureIsReported)
{
    const fs::path dir = WorkDir();
    const std::string classifier = (s_Dir / "scene.cls").string();
    const std::string folder = (s_Dir / "pictures").string();
    const std::string named = (s_Dir / "given, by name.png").string();
    // Expected row order: the folder's visible entries, sorted, then the picture given by name, in
    // the order the arguments came.
    const std::vector<std::string> expectedFiles = {
        folder + "/a-scene.png",    folder + "/b-strip.png",   folder + "/c-corner.png",
        folder + "/d-no-extension", folder + "/e-damaged.png", named};
    // Index of e-damaged.png in expectedFiles; this is progress line [5/6].
    const std::size_t damaged = 4;

    // Rows of both runs are kept so that, after the loop, the table and no-table runs can be
    // compared row by row.
    std::map<bool, std::vector<std::map<std::string, std::string>>> rowsOf;  // by --no-table
    for (const bool noTable : {false, true})
    {
        SCOPED_TRACE(noTable ? "--no-table" : "table");
        const fs::path csv = dir / (noTable ? "image.csv" : "table.csv");
        std::vector<std::string> args = {"--batch",  folder,  named,       "--load",
                                         classifier, "--csv", csv.string()};
        // The table from the start, whether these pictures pay for it or not.
        args.insert(args.end(), {"--table", noTable ? "off" : "on"});
        const tRun run = RunColorClass(args, dir);
        // Exit code 1 because one picture failed. The message on stderr counts failures against
        // all six pictures and points to the CSV.
        EXPECT_EQ(run.ExitCode, 1) << run.Err;
        EXPECT_EQ(run.Err,
                  "colorclass: error: 1 of 6 pictures could not be classified; see the "
                  "error column of '" +
                      csv.string() + "'\n");

        std::vector<std::string> header;
        // ReadCsv fills the header and gives one map per row, keyed by column name. That is why
        // rows are read with at("file"), at("error") and so on.
        rowsOf[noTable] = ReadCsv(csv, header);
        const auto& rows = rowsOf[noTable];
        ASSERT_EQ(rows.size(), expectedFiles.size());
        EXPECT_EQ(header.front(), "file");
        EXPECT_EQ(header.back(), "error");

        // Plain lines, one per picture, then the throughput.
        const std::vector<std::string> lines = LinesStartingWith(run.Out, "[");
        ASSERT_EQ(lines.size(), expectedFiles.size()) << run.Out;
        double pixelSum = 0.0;
        for (std::size_t i = 0; i < rows.size(); ++i)
        {
            SCOPED_TRACE(expectedFiles[i]);
            EXPECT_EQ(rows[i].at("file"), expectedFiles[i]);
            // Progress prefix is one-based. For example, the damaged picture at index 4 gets
            // "[5/6] <path>: ".
            const std::string prefix =
                "[" + std::to_string(i + 1) + "/6] " + expectedFiles[i] + ": ";
            // rfind(prefix, 0) == 0 is a starts-with test: the search can only match at position
            // 0.
            EXPECT_EQ(lines[i].rfind(prefix, 0), 0u) << lines[i];
            if (i == damaged)
            {
                // A failed picture has empty data columns. Its progress line is the prefix
                // followed by exactly the CSV's error text.
                EXPECT_NE(rows[i].at("error").find("cannot decode '" + expectedFiles[i] + "'"),
                          std::string::npos)
                    << rows[i].at("error");
                EXPECT_EQ(rows[i].at("pixels"), "");
                EXPECT_EQ(rows[i].at("overall_class"), "");
                EXPECT_EQ(lines[i], prefix + "error: " + rows[i].at("error"));
                continue;
            }
            EXPECT_EQ(rows[i].at("error"), "");
            pixelSum += std::stod(rows[i].at("pixels"));

            // The same picture, classified alone with the same classifier.
            const fs::path single = dir / ("single-" + std::to_string(i));
            // Each good picture is classified again on its own with the same classifier. Its
            // summary.txt then gives the reference values for the batch row.
            const tRun alone = RunColorClass(
                {expectedFiles[i], "--load", classifier, "--out", single.string(), "--repeat", "1"},
                dir);
            ASSERT_EQ(alone.ExitCode, 0) << alone.Err;
            const tSummary summary = ReadSummary(single / "summary.txt");
            const std::vector<std::string>& size = summary.Values.at("image");
            EXPECT_EQ(rows[i].at("width"), size.at(0));
            EXPECT_EQ(rows[i].at("height"), size.at(1));
            const double pixels = std::stod(size.at(0)) * std::stod(size.at(1));
            EXPECT_EQ(std::stod(rows[i].at("pixels")), pixels);
            EXPECT_EQ(rows[i].at("overall_class"), summary.Values.at("overall_class").at(0));
            // Everything after the last ", " of the line is copied from the line itself, so that
            // tail is not checked. The pixel count and overall class before it must match the CSV.
            EXPECT_EQ(lines[i], prefix + rows[i].at("pixels") + " pixels, overall class " +
                                    rows[i].at("overall_class") + ", " +
                                    lines[i].substr(lines[i].rfind(", ") + 2));
            // One share column per class, by the name saved with it, and share_0.
            double shares = 0.0;
            // The summary has to name exactly the three taught classes. Their IDs are not fixed,
            // so each share_<name> column is mapped to the ID its name has in the summary; share_0
            // maps to ID 0.
            ASSERT_EQ(summary.IdOfName.size(), 3u);
            std::map<std::string, int> idOfColumn = {{"share_0", 0}};
            for (const char* name : {"belt", "board", "cap"})
            {
                ASSERT_EQ(summary.IdOfName.count(name), 1u) << name;
                idOfColumn[std::string("share_") + name] = summary.IdOfName.at(name);
            }
            // Four share columns in the header: share_0 plus one per taught class.
            EXPECT_EQ(std::count_if(header.begin(), header.end(),
                                    [](const std::string& column)
                                    { return column.rfind("share_", 0) == 0; }),
                      4);
            for (const auto& [name, id] : idOfColumn)
            {
                const auto column = rows[i].find(name);
                ASSERT_NE(column, rows[i].end()) << name;
                const auto counted = summary.MapPixels.find(id);
                // Expected share is the class's pixel count in the single run's map divided by
                // width * height. A class absent from the map counts as 0.
                const double expected =
                    counted == summary.MapPixels.end() ? 0.0 : counted->second / pixels;
                EXPECT_NEAR(std::stod(column->second), expected, 5e-7) << name;
                shares += std::stod(column->second);
            }
            // The four shares must add up to 1 (within 1e-5), so no pixel is left out of the
            // columns.
            EXPECT_NEAR(shares, 1.0, 1e-5);
            EXPECT_GE(std::stod(rows[i].at("read_ms")), 0.0);
            EXPECT_GE(std::stod(rows[i].at("classify_ms")), 0.0);
        }

        // There is one totals line. Its five-of-six count covers the damaged picture.
        const std::vector<std::string> totals = LinesStartingWith(run.Out, "Classified ");
        ASSERT_EQ(totals.size(), 1u) << run.Out;
        double mpixel = -1.0;
        double seconds = -1.0;
        // sscanf returns the number of fields it filled, so 2 means both the Mpixel and seconds
        // values were parsed.
        ASSERT_EQ(std::sscanf(totals[0].c_str(),
                              "Classified 5 of 6 pictures (1 failed): %lf Mpixel in %lf s", &mpixel,
                              &seconds),
                  2)
            << totals[0];
        // Mpixel printed must agree with the sum of the CSV pixel columns of the five good
        // pictures divided by 1e6, within 0.006.
        EXPECT_NEAR(mpixel, pixelSum / 1e6, 0.006);
        const std::vector<std::string> throughput = LinesStartingWith(run.Out, "Throughput: ");
        ASSERT_EQ(throughput.size(), 1u) << run.Out;
        double pictures = -1.0;
        double rate = -1.0;
        double reading = -1.0;
        double classifying = -1.0;
        ASSERT_EQ(std::sscanf(throughput[0].c_str(),
                              "Throughput: %lf pictures/s, %lf Mpixel/s (reading %lf s, "
                              "classifying %lf s)",
                              &pictures, &rate, &reading, &classifying),
                  4)
            << throughput[0];
        EXPECT_GT(pictures, 0.0);
        EXPECT_GT(rate, 0.0);
        // Reading and classifying time are parts of the total. The 0.002 s allowance covers the
        // printed values being rounded separately.
        EXPECT_LE(reading + classifying, seconds + 0.002);
        // A "Compile table: " line appears only when the table is on.
        EXPECT_EQ(LinesStartingWith(run.Out, "Compile table: ").size(), noTable ? 0u : 1u)
            << run.Out;
        EXPECT_EQ(LinesStartingWith(run.Out, "CSV: ").size(), 1u);
    }

    // The table and the classifier's own Classify give the same rows.
    for (std::size_t i = 0; i < expectedFiles.size(); ++i)
    {
        // Timing columns differ from run to run, so they are dropped before the two runs' rows are
        // compared.
        auto withoutTimes = [](std::map<std::string, std::string> row)
        {
            row.erase("read_ms");
            row.erase("classify_ms");
            return row;
        };
        // Only the way of classifying differs between the two runs, so every remaining column,
        // errors included, must be equal.
        EXPECT_EQ(withoutTimes(rowsOf[false][i]), withoutTimes(rowsOf[true][i])) << i;
    }
}

// With --table auto the batch classifies with Classify (image) until the
// pixels classified pay for the table, then compiles it once for the rest;
// the rows are the same as without a table.
TEST_F(Batch, AutoCompilesTheTableOnceThePicturesPayForIt)
{
    const fs::path dir = WorkDir();
    const std::string folder = (s_Dir / "pictures").string();
    struct tCase
    {
        const char* What;
        std::string Classifier;
        std::string ExpectedNote;    // the line before "Pictures: "
        std::string CompiledBefore;  // the progress line the compile comes before; "": none
    };
    // Both notes set the threshold at one pixel per four table entries: 4096 / 4 = 1024 and
    // 16777216 / 4 = 4194304.
    const std::vector<tCase> cases = {
        // 4096 entries pay from 1024 pixels: the first picture (the scene) pays.
        {"4 bits", (s_Dir / "scene-4bit.cls").string(),
         "Table: compiled once the pictures classified reach 1024 pixels (--table on compiles it "
         "first)",
         "[2/5] "},
        // 16 MiB pay from 4194304 pixels: five small pictures do not.
        {"8 bits", (s_Dir / "scene.cls").string(),
         "Table: compiled once the pictures classified reach 4194304 pixels (--table on "
         "compiles it first)",
         ""},
    };
    for (const tCase& autoCase : cases)
    {
        SCOPED_TRACE(autoCase.What);
        std::map<std::string, std::vector<std::map<std::string, std::string>>> rowsOf;
        // The "auto" run is checked against an "off" run of the same classifier. The string copy
        // lets each run build its CSV name.
        for (const std::string table : {"auto", "off"})
        {
            const fs::path csv = dir / (table + ".csv");
            const tRun run = RunColorClass({"--batch", folder, "--load", autoCase.Classifier,
                                            "--csv", csv.string(), "--table", table},
                                           dir);
            // Exit code 1 comes from e-damaged.png in the folder; with no named extra picture the
            // batch has five pictures.
            EXPECT_EQ(run.ExitCode, 1) << run.Err;  // the damaged picture
            std::vector<std::string> header;
            for (auto row : ReadCsv(csv, header))
            {
                row.erase("read_ms");
                row.erase("classify_ms");
                rowsOf[table].push_back(row);
            }
            if (table == "off")
            {
                continue;
            }
            // Exactly one "Table: " line, and it is the note expected for this classifier.
            EXPECT_EQ(LinesStartingWith(run.Out, "Table: "),
                      std::vector<std::string>{autoCase.ExpectedNote})
                << run.Out;
            const std::vector<std::string> compiles = LinesStartingWith(run.Out, "Compile table: ");
            if (autoCase.CompiledBefore.empty())
            {
                EXPECT_TRUE(compiles.empty()) << run.Out;
                continue;
            }
            ASSERT_EQ(compiles.size(), 1u) << run.Out;
            // The compile line reports from which picture on the table is used. Here that is
            // picture 2, since the scene alone passes 1024 pixels.
            EXPECT_NE(compiles[0].find(" (from picture 2 on)"), std::string::npos) << compiles[0];
            // Output order: the compile comes after "[1/5] " and before the progress line named in
            // CompiledBefore.
            const std::size_t compiledAt = run.Out.find("Compile table: ");
            EXPECT_LT(run.Out.find("[1/5] "), compiledAt) << run.Out;
            EXPECT_GT(run.Out.find(autoCase.CompiledBefore), compiledAt) << run.Out;
        }
        // With auto, the rows still match the off run: compiling in the middle of the batch does
        // not change any result.
        EXPECT_EQ(rowsOf["auto"], rowsOf["off"]);
        EXPECT_EQ(rowsOf["auto"].size(), 5u);
    }
}

// On a terminal the progress is a bar redrawn in place; only the damaged
// picture gets a line of its own.
// A folder of entries that cannot be read: each gets its error row, and a
// FIFO without a writer stalls neither the batch nor a single run (the
// shell's timeout turns a stall into a failure).
TEST_F(Batch, EntriesThatCannotBeReadGetErrorRows)
{
    const fs::path dir = WorkDir();
    const fs::path odd = dir / "odd";
    fs::create_directories(odd);
    fs::copy_file(s_Dir / "pictures" / "b-strip.png", odd / "a-picture.png");
    // Three kinds of entry that cannot be opened as a file: a link to nothing, two links pointing
    // at each other, and a FIFO that no process writes to.
    fs::create_symlink(odd / "nowhere", odd / "b-dangling");
    fs::create_symlink(odd / "c-loop-2", odd / "c-loop-1");
    fs::create_symlink(odd / "c-loop-1", odd / "c-loop-2");
    ASSERT_EQ(::mkfifo((odd / "d-fifo").c_str(), 0600), 0);
    const std::string classifier = (s_Dir / "scene.cls").string();
    const fs::path csv = dir / "odd.csv";
    // Without the timeout, a read that blocks on the FIFO would hang the test instead of ending
    // it.
    const std::string exe = "timeout 60 " + Quote(COLORCLASS_EXE);
    const tRun run = RunShell(exe + " --batch " + Quote(odd.string()) + " --load " +
                                  Quote(classifier) + " --csv " + Quote(csv.string()),
                              dir);
    EXPECT_EQ(run.ExitCode, 1) << run.Err;
    std::vector<std::string> header;
    const auto rows = ReadCsv(csv, header);
    const std::string base = odd.string() + "/";
    // Expected rows in sorted order. Each error must begin with the given text; the link errors
    // end with the system's message for the failed open.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {base + "a-picture.png", ""},
        {base + "b-dangling", "cannot open '" + base + "b-dangling': No such file or directory"},
        {base + "c-loop-1",
         "cannot open '" + base + "c-loop-1': Too many levels of symbolic links"},
        {base + "c-loop-2",
         "cannot open '" + base + "c-loop-2': Too many levels of symbolic links"},
        {base + "d-fifo", "cannot read '" + base + "d-fifo': nothing came for 1000 ms"},
    };
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
    {
        EXPECT_EQ(rows[i].at("file"), expected[i].first);
        // Only the start of each error is compared, so anything the program adds after it is not
        // checked.
        EXPECT_EQ(rows[i].at("error").rfind(expected[i].second, 0), 0u) << rows[i].at("error");
    }

    // The FIFO alone.
    const tRun alone = RunShell(exe + " " + Quote(base + "d-fifo") + " --load " +
                                    Quote(classifier) + " --out " + Quote((dir / "out").string()),
                                dir);
    EXPECT_EQ(alone.ExitCode, 1);
    EXPECT_EQ(
        alone.Err.rfind("colorclass: error: cannot read '" + base + "d-fifo': nothing came", 0), 0u)
        << alone.Err;

    // A picture whose name a spreadsheet would run, given by name.
    fs::copy_file(odd / "a-picture.png", dir / "=1+2.png");
    const tRun formula =
        RunShell("cd " + Quote(dir.string()) + " && " + exe + " --batch =1+2.png --load " +
                     Quote(classifier) + " --csv " + Quote(csv.string()),
                 dir);
    EXPECT_EQ(formula.ExitCode, 0) << formula.Err;
    EXPECT_NE(ReadText(csv).find("\n\"'=1+2.png\","), std::string::npos) << ReadText(csv);
}

TEST_F(Batch, ProgressBarOnATerminal)
{
    const fs::path dir = WorkDir();
    const fs::path csv = dir / "batch.csv";
    std::string command = Quote(COLORCLASS_EXE);
    for (const std::string& arg :
         {std::string("--batch"), (s_Dir / "pictures").string(), std::string("--load"),
          (s_Dir / "scene.cls").string(), std::string("--csv"), csv.string()})
    {
        command += " " + Quote(arg);
    }
    // script(1) runs the program on a pseudo-terminal of its own.
    const tRun run = RunShell("script -qec " + Quote(command) + " /dev/null < /dev/null", dir);
    EXPECT_EQ(run.ExitCode, 1) << run.Out;
    // The bar is 24 characters wide and redrawn after a carriage return. After 1 of 5 pictures, 24
    // * 1 / 5 = 4.8 gives 4 '#' followed by 20 '.'.
    EXPECT_NE(run.Out.find("\r[" + std::string(24, '#') + "] 5/5"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("\r[" + std::string(4, '#') + std::string(20, '.') + "] 1/5"),
              std::string::npos)
        << run.Out;
    // On a terminal no good picture gets a plain line; only the damaged one, fifth in sorted
    // order, does.
    EXPECT_EQ(run.Out.find(" pixels, overall class "), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("[5/5] " + (s_Dir / "pictures").string() + "/e-damaged.png: error: "),
              std::string::npos)
        << run.Out;
    // No picture was passed by name here, so the totals count five pictures, not six.
    EXPECT_NE(run.Out.find("Classified 4 of 5 pictures (1 failed)"), std::string::npos) << run.Out;
    std::vector<std::string> header;
    EXPECT_EQ(ReadCsv(csv, header).size(), 5u);
}

TEST(BatchCsv, FieldsAreQuotedWhenNeeded)
{
    struct tCase
    {
        std::string Text;
        std::string Field;
        std::string Cell;  // what a spreadsheet shows; "" for the text itself
    };
    const std::vector<tCase> cases = {
        {"plain.png", "plain.png", ""},
        {"a, b.png", "\"a, b.png\"", ""},
        {"say \"hi\".tif", "\"say \"\"hi\"\".tif\"", ""},
        {"two\nlines", "\"two\nlines\"", ""},
        {"", "", ""},
        {"a=b+c-d@e.png", "a=b+c-d@e.png", ""},
        // Formulas to a spreadsheet: kept as text.
        {"=HYPERLINK(\"http://x\").png", "\"'=HYPERLINK(\"\"http://x\"\").png\"",
         "'=HYPERLINK(\"http://x\").png"},
        {"+1.png", "\"'+1.png\"", "'+1.png"},
        {"-2+3.png", "\"'-2+3.png\"", "'-2+3.png"},
        {"@SUM(A1).png", "\"'@SUM(A1).png\"", "'@SUM(A1).png"},
        {"\t=1.png", "\"'\t=1.png\"", "'\t=1.png"},
    };
    for (const tCase& csvCase : cases)
    {
        SCOPED_TRACE(csvCase.Text);
        EXPECT_EQ(colorclass::CsvField(csvCase.Text), csvCase.Field);
        // Parsing the field back with CsvFields must give one cell. That cell is the text itself,
        // or the apostrophe form for a formula.
        EXPECT_EQ(CsvFields(colorclass::CsvField(csvCase.Text)),
                  std::vector<std::string>{csvCase.Cell.empty() ? csvCase.Text : csvCase.Cell});
    }
}

TEST(BatchCsv, ShareColumnsAreNamedAndUnique)
{
    // Builds class rows with only Id and Name set, which is all ClassColumns is given here besides
    // the flag and the prefix.
    const auto rows = [](std::vector<std::pair<int, std::string>> classes)
    {
        std::vector<colorclass::tClassRow> result;
        for (const auto& [id, name] : classes)
        {
            colorclass::tClassRow row;
            row.Id = id;
            row.Name = name;
            result.push_back(row);
        }
        return result;
    };
    EXPECT_EQ(colorclass::ClassColumns(rows({{1, "wood"}, {3, "saucer"}}), false, "share_"),
              (std::vector<std::string>{"share_wood", "share_saucer"}));
    // A class named like the unclassified column keeps a column of its own.
    EXPECT_EQ(colorclass::ClassColumns(rows({{1, "0"}, {2, "1"}, {4, "0#1"}}), false, "share_"),
              (std::vector<std::string>{"share_0#1", "share_1", "share_0#1#4"}));
    // A bare stream holds no names: today's columns by ID.
    EXPECT_EQ(colorclass::ClassColumns(rows({{1, "class-1"}, {3, "class-3"}}), true, "share_"),
              (std::vector<std::string>{"share_1", "share_3"}));
}

TEST_F(Batch, ABareStreamGivesColumnsByID)
{
    const fs::path dir = WorkDir();
    colorclass::CClassifierHost host;
    host.Load((s_Dir / "scene.cls").string());
    // The classifier's raw stream is saved without the file wrapper that Load reads. That leaves a
    // bare stream, which holds no class names.
    std::uint32_t size = 0;
    ASSERT_TRUE(host.Object().GetStorageSize(size, 0));
    std::string stream(size, '\0');
    ASSERT_TRUE(host.Object().Save(reinterpret_cast<unsigned char*>(stream.data()), size));
    WriteBytes(dir / "bare.cls", stream);

    const fs::path csv = dir / "bare.csv";
    const tRun run = RunColorClass({"--batch", (s_Dir / "pictures" / "a-scene.png").string(),
                                    "--load", (dir / "bare.cls").string(), "--csv", csv.string()},
                                   dir);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    std::vector<std::string> header;
    ASSERT_EQ(ReadCsv(csv, header).size(), 1u);
    // Header columns 4 to 7 are the share columns. With no names they are numbered by ID, from
    // share_0 for unclassified to share_3.
    EXPECT_EQ(std::vector<std::string>(header.begin() + 4, header.begin() + 8),
              (std::vector<std::string>{"share_0", "share_1", "share_2", "share_3"}));
}

TEST(BatchList, FoldersGiveEveryVisibleEntrySorted)
{
    const fs::path dir = WorkDir();
    // Arguments are two folders, a loose file and a path that does not exist, given with "two"
    // first to show that argument order is kept.
    fs::create_directories(dir / "one" / "nested");
    fs::create_directories(dir / "two");
    for (const char* name : {"one/b", "one/a", "one/.hidden", "one/nested/x", "two/z", "loose"})
    {
        WriteBytes(dir / name, "x");
    }
    // Entries that are no readable file are listed all the same, to be
    // reported; a link to a folder is a folder.
    fs::create_symlink(dir / "nowhere", dir / "one" / "c-dangling");
    fs::create_symlink(dir / "one" / "d-loop-2", dir / "one" / "d-loop-1");
    fs::create_symlink(dir / "one" / "d-loop-1", dir / "one" / "d-loop-2");
    ASSERT_EQ(::mkfifo((dir / "one" / "e-fifo").c_str(), 0600), 0);
    // The directory link is a folder inside a folder, so, like nested/, it is left out of the
    // listing.
    fs::create_directory_symlink(dir / "two", dir / "one" / "f-folder-link");
    const std::string base = dir.string();
    const std::vector<colorclass::tBatchEntry> entries = colorclass::ListBatchPictures(
        {base + "/two", base + "/one", base + "/loose", base + "/missing"});
    std::vector<std::string> paths;
    for (const colorclass::tBatchEntry& entry : entries)
    {
        paths.push_back(entry.Path);
        EXPECT_EQ(entry.Error, "");
    }
    // Each folder's entries are sorted by name, folders keep their argument order, and the missing
    // path is still listed, to be reported when it is read.
    const std::vector<std::string> expected = {
        base + "/two/z",          base + "/one/a",        base + "/one/b",
        base + "/one/c-dangling", base + "/one/d-loop-1", base + "/one/d-loop-2",
        base + "/one/e-fifo",     base + "/loose",        base + "/missing"};
    EXPECT_EQ(paths, expected);
}

}  // namespace
