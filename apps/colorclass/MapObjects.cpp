/*
 * Lists the connected regions of a membership map through the Zivir objects library and writes
 * them to objects.csv. FindMapObjects wraps an existing map, and the picture when mean colours are
 * wanted, in the library's image descriptors. ClassifyMapObjects instead has the colour table
 * classify and list in one pass, then requires that its map equal the classifier's. Both start
 * from Listed, which copies the selection into the result, and both time only the library call.
 * WriteObjectsCsv writes a header of the class column and ObjectColumns, then one row per listed
 * object.
 */
#include "MapObjects.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>

#include "AppError.h"
#include "Batch.h"
#include "ClassifierHost.h"
#include "Report.h"

namespace colorclass
{

namespace
{

// The shortest text that reads back to the same double.
std::string Exact(double value)
{
    // 32 bytes hold the shortest round-trip text of any double; if to_chars still fails, the field
    // reads nan.
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : std::string("nan");
}

// The options of the command line as the objects library takes them.
Zivir::tObjectOptions Selection(const tOptions& options, bool meanColor)
{
    Zivir::tObjectOptions selection;
    selection.Connectivity = options.Connectivity;
    selection.MinArea = options.MinArea;
    // Mean colours are requested only when a picture is passed, so the picture descriptor and this
    // flag must agree.
    selection.MeanColor = meanColor;
    return selection;
}

// Copies the selection into the result so that it can be reported with the objects.
tMapObjects Listed(const tOptions& options)
{
    tMapObjects objects;
    objects.Connectivity = options.Connectivity;
    objects.MinArea = options.MinArea;
    return objects;
}

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

tMapObjects FindMapObjects(const tOptions& options, const std::vector<std::uint8_t>& map,
                           std::int32_t width, std::int32_t height, const tRgbaImage* picture)
{
    tMapObjects objects = Listed(options);
    // The descriptor takes a non-const pointer, hence the cast; the row stride equals the width
    // because the IDs are packed one byte per pixel with no padding.
    const tMembershipMapImage mapDesc{const_cast<std::uint8_t*>(map.data()), width, height, width};
    // Without a picture the descriptor stays value-initialised, and null is passed in its place
    // below.
    const tColorInterfaceImage pictureDesc =
        picture != nullptr ? DescribeImage(*picture) : tColorInterfaceImage{};
    const char* message = nullptr;
    const auto start = std::chrono::steady_clock::now();
    if (!Zivir::FindObjects(&mapDesc, picture != nullptr ? &pictureDesc : nullptr,
                            Selection(options, picture != nullptr), objects.List, nullptr,
                            options.Threads, &message))
    {
        throw CAppError(std::string("cannot list the objects: ") + message);
    }
    // Seconds covers only the listing call, not the building of the descriptors.
    objects.Seconds = SecondsSince(start);
    return objects;
}

tMapObjects ClassifyMapObjects(const tOptions& options, const CColorTable& table,
                               const tRgbaImage& picture,
                               const std::vector<std::uint8_t>& classifierMap)
{
    tMapObjects objects = Listed(options);
    objects.FromTable = true;
    // The table writes its own map into this buffer, one byte per pixel, so that it can be
    // compared with the classifier's map afterwards.
    std::vector<std::uint8_t> map(picture.PixelCount());
    const tMembershipMapImage mapDesc{map.data(), picture.Width, picture.Height, picture.Width};
    const tColorInterfaceImage pictureDesc = DescribeImage(picture);
    const char* message = nullptr;
    const auto start = std::chrono::steady_clock::now();
    if (!table.ClassifyObjects(&pictureDesc, &mapDesc, Selection(options, true), objects.List,
                               nullptr, options.Threads, &message))
    {
        throw CAppError(std::string("cannot list the objects: ") + message);
    }
    objects.Seconds = SecondsSince(start);
    // The two maps must be identical. The first differing index becomes x = at % width and y = at
    // / width; for example, index 1030 in a 512-wide picture is pixel (6, 2).
    if (map != classifierMap)
    {
        const auto at = static_cast<std::size_t>(
            std::mismatch(map.begin(), map.end(), classifierMap.begin()).first - map.begin());
        throw CInternalError(FormatText(
            "the table's map as it lists objects differs from the classifier's at pixel (%zu, "
            "%zu)",
            at % static_cast<std::size_t>(picture.Width),
            at / static_cast<std::size_t>(picture.Width)));
    }
    return objects;
}

const std::vector<std::string>& ObjectColumns()
{
    // A function-local static: it is built once, on the first call, and the same vector is
    // returned by reference on every call after that.
    static const std::vector<std::string> kColumns = {
        "class_id",   "area",           "left",    "top",     "width",   "height",
        "centroid_x", "centroid_y",     "mu20",    "mu11",    "mu02",    "perimeter",
        "holes",      "touches_border", "mean_c0", "mean_c1", "mean_c2", "mean_c3"};
    return kColumns;
}

void WriteObjectsCsv(const std::string& path, const tMapObjects& objects,
                     const std::vector<tClassRow>& classes)
{
    // Indexed directly by class ID, so 256 entries cover every byte ID; an ID that has no class
    // row gets an empty name field.
    std::vector<std::string> names(256);
    for (const tClassRow& row : classes)
    {
        // Each name is put through CsvField once here, rather than once per object row.
        names[static_cast<std::size_t>(row.Id)] = CsvField(row.Name);
    }
    // Truncates any existing file, so a rerun replaces the old list instead of appending to it.
    std::ofstream file(path, std::ios::trunc);
    if (!file)
    {
        throw CAppError("cannot write '" + path + "': " + std::strerror(errno));
    }
    file << "class";
    for (const std::string& column : ObjectColumns())
    {
        file << "," << column;
    }
    file << "\n";
    for (const Zivir::tObject& o : objects.List.Objects)
    {
        // Integer fields are streamed as they are; the doubles go through Exact so that they read
        // back unchanged.
        file << names[static_cast<std::size_t>(o.ClassId)] << "," << o.ClassId << "," << o.Area
             << "," << o.Left << "," << o.Top << "," << o.Width << "," << o.Height << ","
             << Exact(o.CentroidX) << "," << Exact(o.CentroidY) << "," << Exact(o.Mu20) << ","
             << Exact(o.Mu11) << "," << Exact(o.Mu02) << "," << o.Perimeter << "," << o.Holes << ","
             << (o.TouchesBorder ? 1 : 0);
        // Every entry of MeanColor becomes one column, in order, after touches_border.
        for (const double mean : o.MeanColor)
        {
            file << "," << Exact(mean);
        }
        file << "\n";
    }
    // Closing flushes the buffer, and the stream is tested again so that a failed write or flush
    // is reported, not only a failed open.
    file.close();
    if (!file)
    {
        throw CAppError("cannot write '" + path + "'");
    }
}

}  // namespace colorclass
