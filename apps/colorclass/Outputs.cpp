/*
 * Turns a classification report and the RGB picture into the files of a single-picture run.
 * DisplayColors picks one colour per ID; RenderMap uses it for map.png, and RenderCompare reuses
 * the same colours for the teaching-rectangle marks and the legend, so the two pictures agree.
 * WriteOutputs expects outDir to exist already, which CreateOutputFolder makes sure of. It builds
 * every file path through one lambda that records the path, and names the recorded files on the
 * stream only after all writes have returned, so an exception from any writer leaves that list
 * unprinted.
 */
#include "Outputs.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "AppError.h"
#include "Drawing.h"
#include "Pictures.h"
#include "Render.h"

namespace colorclass
{

std::vector<tRgb> DisplayColors(const tReport& report, const tRgbaImage& image)
{
    // Learned means are displayable RGB only when the classifier works in the RGBA space; in Lab,
    // HSV or chroma they are not colours, so those channels fall back to the pixel means below.
    const bool meansAreRgb = report.Space == kColorSpaceRgba;
    // Per-ID sums of the input's R, G and B over the pixels the map gave that ID. The 256 rows
    // cover every uint8 ID, so a map value indexes them without a check; alpha, byte 3 of each
    // pixel, is skipped.
    std::vector<std::array<double, 3>> sums(256, {0.0, 0.0, 0.0});
    for (std::size_t i = 0; i < image.PixelCount(); ++i)
    {
        for (int c = 0; c < 3; ++c)
        {
            sums[report.Run.Map[i]][c] += image.Pixels[i * 4 + c];
        }
    }
    // IDs without a class row stay black; RenderMap draws ID 0 in its unclassified style whatever
    // its entry holds.
    std::vector<tRgb> colors(256, tRgb{0, 0, 0});
    for (const tClassRow& row : report.Classes)
    {
        // A saved colour, which a loaded class brings, takes precedence over both kinds of mean.
        if (row.Color)
        {
            colors[static_cast<std::size_t>(row.Id)] = *row.Color;
            continue;
        }
        for (int c = 0; c < 3; ++c)
        {
            // Mid-grey is kept when neither source applies. Example: an RGB space with components
            // 0x03 ("rg") and a class with no mapped pixels gets learned R and G, and 128 for B.
            double value = 128.0;
            if (meansAreRgb && ((report.Components >> c) & 1))
            {
                value = row.Learned.Mean[c];
            }
            else if (report.PixelsPerId[row.Id] != 0)
            {
                // The mean of the class's mapped pixels; for example, three pixels with R 10, 20
                // and 60 give 30.
                value = sums[row.Id][c] / static_cast<double>(report.PixelsPerId[row.Id]);
            }
            // Rounded, then clamped so a mean outside the byte range cannot wrap: 255.6 rounds to
            // 256 and becomes 255. The long literals match lround's type, which std::clamp needs
            // to deduce its argument.
            colors[row.Id][c] = static_cast<std::uint8_t>(std::clamp(std::lround(value), 0l, 255l));
        }
    }
    return colors;
}

namespace
{

// The input beside the map with a legend below; on the input half the
// teaching rectangles marked in their class colour, the counter-examples in
// black (DrawMarkedRect adds the rings that show on any background).
tRgbaImage RenderCompare(const tOptions& options, const tReport& report, const tRgbaImage& image,
                         const tRgbaImage& map, const std::vector<tRgb>& colors,
                         const std::vector<int>& idOfRect)
{
    // The input occupies the left part from x 0, so teaching rectangles, given in input
    // coordinates, are marked there without an offset.
    tRgbaImage compare = RenderSideBySide(image, map);
    const auto mark = [&compare](const tTeachRect& rect, const tRgb& color)
    {
        DrawMarkedRect(compare, static_cast<std::int32_t>(rect.X),
                       static_cast<std::int32_t>(rect.Y), static_cast<std::int32_t>(rect.Width),
                       static_cast<std::int32_t>(rect.Height), color);
    };
    for (std::size_t i = 0; i < options.TeachRects.size(); ++i)
    {
        // IdOfRect is indexed like TeachRects: entry i is the colour ID of rectangle i.
        mark(options.TeachRects[i], colors[static_cast<std::size_t>(idOfRect[i])]);
    }
    for (const tTeachRect& rect : options.RejectRects)
    {
        mark(rect, tRgb{0, 0, 0});
    }
    if (report.Objects)
    {
        // On the map, numbered as the rows of objects.csv.
        std::vector<tNumberedBox> boxes;
        const std::vector<Zivir::tObject>& objects = report.Objects->List.Objects;
        for (std::size_t i = 0; i < objects.size(); ++i)
        {
            // Boxes are shifted right by the input width plus the gap to land on the map half;
            // numbering starts at 1.
            boxes.push_back({objects[i].Left + image.Width + kSideBySideGap, objects[i].Top,
                             objects[i].Width, objects[i].Height, i + 1});
        }
        compare = DrawNumberedBoxes(compare, boxes);
    }
    std::vector<std::pair<std::string, tRgb>> legend;
    for (const tClassRow& row : report.Classes)
    {
        // One legend line per class, in the report's order, in the same colour the map uses.
        legend.emplace_back(FormatText("%d %s", row.Id, row.Name.c_str()),
                            colors[static_cast<std::size_t>(row.Id)]);
    }
    // The unclassified swatch is black for eBlack; for the checkerboard it is one grey, 54,
    // between the board's shades 36 and 72.
    legend.emplace_back("unclassified", options.Unclassified == enUnclassifiedStyle::eBlack
                                            ? tRgb{0, 0, 0}
                                            : tRgb{54, 54, 54});
    return AddLegend(compare, legend);
}

}  // namespace

std::filesystem::path CreateOutputFolder(const std::string& folder)
{
    const std::filesystem::path outDir(folder);
    std::error_code error;
    // The error_code overload reports failure instead of throwing; an existing directory is not an
    // error.
    std::filesystem::create_directories(outDir, error);
    // is_directory catches a path that already exists as a regular file; with no error code to
    // quote, that case gets its own message.
    if (error || !std::filesystem::is_directory(outDir))
    {
        throw CAppError("cannot create the output folder '" + folder +
                        "': " + (error ? error.message() : "a file of that name is in the way"));
    }
    return outDir;
}

void WriteOutputs(const tOptions& options, const tReport& report, const tOutputSources& sources,
                  const std::filesystem::path& outDir, std::ostream& out)
{
    const tRgbaImage& image = sources.Image;
    // Computed once, so map.png, the map half of compare.png and the legend all show the same
    // colours.
    const std::vector<tRgb> colors = DisplayColors(report, image);
    const tRgbaImage map =
        RenderMap(report.Run.Map, image.Width, image.Height, colors, options.Unclassified);
    std::vector<std::string> written;
    // Stores the full path and returns a reference to the stored string. Each caller uses it at
    // once, before the next emplace_back can move the vector's storage.
    const auto next = [&](const char* name) -> const std::string&
    { return written.emplace_back((outDir / name).string()); };
    const auto write = [&](const char* name, const tRgbaImage& picture)
    { WritePng(next(name), picture, false); };

    write("map.png", map);
    write("compare.png", RenderCompare(options, report, image, map, colors, sources.IdOfRect));
    // Distance outputs exist only when a distance map was passed: a heat picture and the raw
    // values as an .npy array.
    if (sources.Distances != nullptr)
    {
        const tDistanceMap& distances = *sources.Distances;
        write("distance.png", DrawHeatMap(distances.Distance, image.Width, image.Height,
                                          HeatScale(distances.Distance), distances.Units));
        WriteNpy(next("distance.npy"), distances.Distance, image.Width, image.Height);
    }
    // The raw IDs, one grey level per pixel, for tools that need the class numbers rather than
    // colours.
    WriteGrayPng(next("map-ids.png"), report.Run.Map, image.Width, image.Height);
    // Only when the input is the built-in scene: the scene and its label picture are written next
    // to the results.
    if (sources.Scene != nullptr)
    {
        write("scene.png", sources.Scene->Image);
        write("scene-labels.png", sources.Scene->Labels);
    }
    // The object list goes to a file only when objects were computed.
    if (report.Objects)
    {
        WriteObjectsCsv(next("objects.csv"), *report.Objects, report.Classes);
    }
    WriteSummary(next("summary.txt"), report);

    // Only file names are listed; the folder is printed once, as an absolute normalised path.
    out << "\nWrote:";
    for (const std::string& path : written)
    {
        out << " " << std::filesystem::path(path).filename().string();
    }
    out << "\nOutput folder: " << std::filesystem::absolute(outDir).lexically_normal().string()
        << "\n";
}

}  // namespace colorclass
