/*
 * Formats a tReport as text: the heading, class table, run timings and pixels per class on a
 * stream, and the line-per-keyword summary.txt. On the stream, figures are converted to the colour
 * space's own units with the scale and offset of Zivir::SpaceChannels; summary.txt keeps the raw
 * values. A component selector is a bit mask where bit c marks channel c as used, and most helpers
 * walk c from 0 to 3 and skip unset bits. FormatText is the shared printf-style formatter behind
 * nearly every line.
 */
#include "Report.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <fstream>

#include "AppError.h"
#include "Options.h"
#include "ZivirEvavaveredIvedor/ColorSpaces.h"

namespace colorclass
{

namespace
{

// Linear search returning the first row with that ID, or nullptr when none has it.
const tClassRow* FindClass(const tReport& report, int id)
{
    for (const tClassRow& row : report.Classes)
    {
        if (row.Id == id)
        {
            return &row;
        }
    }
    return nullptr;
}

// "R G B" ("L* a* b*", ...) for the used channels, in columns.
std::string ChannelHeader(IMG_ATTR space, std::uint8_t components)
{
    const Zivir::tSpaceChannels channels = Zivir::SpaceChannels(space);
    std::string header;
    for (int c = 0; c < 4; ++c)
    {
        if ((components >> c) & 1)
        {
            // Each name is right-aligned in 7 columns, the width of the "%7.1f" figures, so
            // headers sit over their values.
            header += FormatText("%7s", channels.Names[c]);
        }
    }
    return header;
}

// What a channel figure is: a value, a spread (standard deviation,
// threshold) or a variance; each reads differently in the space's units.
enum class enFigure
{
    eValue,
    eSpread,
    eVariance
};

// The used channels' figures in the space's own units (Lab: L* 0..100,
// a* and b* signed).
std::string OwnValues(IMG_ATTR space, std::uint8_t components, const std::array<float, 4>& values,
                      enFigure figure, const char* format)
{
    const Zivir::tSpaceChannels channels = Zivir::SpaceChannels(space);
    std::string text;
    for (int c = 0; c < 4; ++c)
    {
        if (((components >> c) & 1) == 0)
        {
            continue;
        }
        // A value gets scale and offset; a spread only the scale, since the offset cancels in
        // differences; a variance the scale squared. Example with scale 2, offset -10: value 30
        // gives 50, spread 3 gives 6, variance 4 gives 16.
        const double scale = channels.Scale[c];
        double value = values[c];
        switch (figure)
        {
            case enFigure::eValue:
                value = value * scale + channels.Offset[c];
                break;
            case enFigure::eSpread:
                value *= scale;
                break;
            case enFigure::eVariance:
                value *= scale * scale;
                break;
        }
        text += FormatText(format, value);
    }
    return text;
}

// Raw values with no unit conversion, for the summary file.
std::string ChannelValues(std::uint8_t components, const std::array<float, 4>& values,
                          const char* format)
{
    std::string text;
    for (int c = 0; c < 4; ++c)
    {
        if ((components >> c) & 1)
        {
            text += FormatText(format, static_cast<double>(values[c]));
        }
    }
    return text;
}

std::array<float, 4> StdDev(const std::array<float, 4>& variance)
{
    std::array<float, 4> result{};
    for (int c = 0; c < 4; ++c)
    {
        // A zero or negative variance gives 0 instead of the NaN that sqrt would give for a
        // negative one.
        result[c] = variance[c] > 0.0f ? std::sqrt(variance[c]) : 0.0f;
    }
    return result;
}

// Standard deviations, -1 for the channels not in use.
std::array<float, 4> StdDevOrUnused(std::uint8_t components, const std::array<float, 4>& variance)
{
    std::array<float, 4> result = StdDev(variance);
    for (int c = 0; c < 4; ++c)
    {
        if (((components >> c) & 1) == 0)
        {
            // -1 marks unused channels, so the summary always writes four columns and a reader can
            // tell which ones are real.
            result[c] = -1.0f;
        }
    }
    return result;
}

double MpixelPerSecond(double pixels, double seconds)
{
    // A zero or negative duration gives 0 rather than a division by zero.
    return seconds > 0.0 ? pixels / seconds / 1e6 : 0.0;
}

// The first call, which is what one run of the path costs; with more calls
// also the fastest.
std::string Timing(double pixels, const tCallTimes& times)
{
    // Example: 2,000,000 pixels in 0.004 s print as 4.00 ms and 500.0 Mpixel/s.
    std::string text = FormatText("%.2f ms for %.0f pixels = %.1f Mpixel/s", times.First() * 1e3,
                                  pixels, MpixelPerSecond(pixels, times.First()));
    if (times.Calls() > 1)
    {
        text += FormatText(" (first of %d calls; fastest %.2f ms = %.1f Mpixel/s)", times.Calls(),
                           times.Fastest() * 1e3, MpixelPerSecond(pixels, times.Fastest()));
    }
    return text;
}

}  // namespace

std::string ClassName(const tReport& report, int id)
{
    // ID 0 always has this name; an ID with no class row prints as "?".
    if (id == 0)
    {
        return "unclassified";
    }
    const tClassRow* row = FindClass(report, id);
    return row != nullptr ? row->Name : "?";
}

std::string ChannelNames(IMG_ATTR space, std::uint8_t components)
{
    const Zivir::tSpaceChannels channels = Zivir::SpaceChannels(space);
    std::string names;
    for (int c = 0; c < 4; ++c)
    {
        if ((components >> c) & 1)
        {
            // Names are separated by single spaces, with no leading space.
            names += (names.empty() ? "" : " ") + std::string(channels.Names[c]);
        }
    }
    return names;
}

std::string FormatText(const char* format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    // vsnprintf truncates text longer than 511 characters to fit the buffer; an encoding error
    // returns a negative length and yields an empty string.
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return length < 0 ? std::string() : std::string(buffer);
}

void PrintHeading(std::ostream& out, const tReport& report)
{
    out << "Input: " << report.Source << ", " << report.Width << "x" << report.Height
        << " pixels\n";
    out << "Classifier: \"" << report.ClassifierName << "\" version " << report.ClassifierVersion
        << ", channels " << ChannelNames(report.Space, report.Components) << ", "
        << report.BitResolution << " bits";
    // The space, and any hue shift, is printed only when the classifier does not work in plain
    // RGBA.
    if (report.Space != kColorSpaceRgba)
    {
        out << ", space " << SpaceName(report.Space);
        Zivir::enColorSpace kind{};
        int hueShift = 0;
        // The hue shift appears only when the space value decodes and the shift is not zero.
        if (Zivir::DecodeColorSpace(report.Space, kind, hueShift) && hueShift != 0)
        {
            out << ", hue shift " << hueShift;
        }
    }
    out << "\n";
}

void PrintClassTable(std::ostream& out, const tReport& report)
{
    const std::string channels = ChannelHeader(report.Space, report.Components);
    // The width of one channel group, 7 per used channel (21 for three), so "mean" and "std dev"
    // are padded to sit over their columns.
    const std::size_t group = channels.size();
    out << "\nClasses:\n";
    out << FormatText(" ID  %-14s %10s", "name", "pixels") << "  "
        << FormatText("%-*s", static_cast<int>(group), "mean") << "  "
        << FormatText("%-*s", static_cast<int>(group), "std dev") << "  threshold\n";
    // The second header line repeats the channel names under the mean, std dev and threshold
    // groups.
    out << FormatText("     %-14s %10s", "", "") << "  " << channels << "  " << channels << "  "
        << channels << "\n";
    for (const tClassRow& row : report.Classes)
    {
        // Thresholds are spreads: scaled into the space's units without the offset.
        out << FormatText("%3d  %-14s %10u", row.Id, row.Name.c_str(), row.Learned.PixelCount)
            << "  "
            << OwnValues(report.Space, report.Components, row.Learned.Mean, enFigure::eValue,
                         "%7.1f")
            << "  "
            << OwnValues(report.Space, report.Components, StdDev(row.Learned.Variance),
                         enFigure::eSpread, "%7.1f")
            << "  "
            << OwnValues(report.Space, report.Components, row.Thresholds, enFigure::eSpread,
                         "%7.1f")
            << "\n";
    }
}

void PrintRun(std::ostream& out, const tReport& report)
{
    const tRunResult& run = report.Run;
    const double pixels = static_cast<double>(report.Width) * report.Height;
    out << "\n";
    // The first case that applies is printed: table timings, then why the table was not used, then
    // why it was not compiled.
    if (report.Table)
    {
        const tTableRun& table = *report.Table;
        out << FormatText("Compile table: %.2f ms, %s, %s", table.CompileSeconds * 1e3,
                          FormatTableSize(table.Entries).c_str(), table.CodePath.c_str())
            << "\n";
        out << FormatText("Classify (table, %d thread%s): ", table.Threads,
                          table.Threads == 1 ? "" : "s")
            << Timing(pixels, table.Times) << "\n";
    }
    else if (!report.TableNotUsed.empty())
    {
        out << "Table not used: " << report.TableNotUsed << "\n";
    }
    else if (!report.TableNotCompiled.empty())
    {
        out << "Table not compiled: " << report.TableNotCompiled << "\n";
    }
    // The image classification timing is printed in every case, with or without a table.
    out << "Classify (image): " << Timing(pixels, run.Times) << "\n";
    out << "Overall class: " << run.OverallClass << " (" << ClassName(report, run.OverallClass)
        << ")\n";
    out << "Sample statistics: " << run.SamplePixels << " pixels, mean"
        << OwnValues(report.Space, report.Components, run.SampleMean, enFigure::eValue, " %.1f")
        << ", variance"
        << OwnValues(report.Space, report.Components, run.SampleVariance, enFigure::eVariance,
                     " %.1f")
        << " (" << ChannelNames(report.Space, report.Components) << ")\n";

    PrintPixelsPerClass(out, report);
    if (report.Agreement)
    {
        // Agreement is a fraction of pixels, printed as a percentage: 0.9512 shows as 95.12 %.
        out << FormatText("\nAgreement with the label image: %.2f %% of pixels",
                          100.0 * *report.Agreement)
            << "\n";
    }
}

void PrintPixelsPerClass(std::ostream& out, const tReport& report)
{
    const double pixels = static_cast<double>(report.Width) * report.Height;
    // A plain pointer to the optional's value, or null, so each line can test it cheaply.
    const tMapObjects* objects = report.Objects ? &*report.Objects : nullptr;
    out << "\nPixels per class:\n";
    out << FormatText(" ID  %-14s %10s %8s", "name", "pixels", "share");
    if (objects != nullptr)
    {
        // The objects listed: those of the least area asked for.
        out << FormatText("  %8s", "objects");
    }
    out << "\n";
    auto line = [&](int id)
    {
        const std::size_t count = report.PixelsPerId[id];
        out << FormatText("%3d  %-14s %10zu %7.2f %%", id, ClassName(report, id).c_str(), count,
                          pixels > 0 ? 100.0 * static_cast<double>(count) / pixels : 0.0);
        // ID 0 gets no object count, which leaves its objects column blank.
        if (objects != nullptr && id != 0)
        {
            out << FormatText("  %8u", objects->List.SelectedPerClass[id]);
        }
        out << "\n";
    };
    for (const tClassRow& row : report.Classes)
    {
        line(row.Id);
    }
    // The unclassified row comes after the class rows.
    line(0);
    if (objects != nullptr)
    {
        // "pixel" gets its plural form for any least area other than 1.
        out << FormatText("Objects: %zu, %d-connected, of at least %lld pixel%s (%s, %.2f ms)",
                          objects->List.Objects.size(), objects->Connectivity,
                          static_cast<long long>(objects->MinArea),
                          objects->MinArea == 1 ? "" : "s",
                          objects->FromTable ? "listed by the table as it classified"
                                             : "listed from the map",
                          objects->Seconds * 1e3)
            << "\n";
    }
}

void WriteSummary(const std::string& path, const tReport& report)
{
    // Truncates any earlier summary; the first line names the format and its version 1.
    std::ofstream file(path, std::ios::trunc);
    const double pixels = static_cast<double>(report.Width) * report.Height;
    file << "colorclass-summary 1\n";
    file << "image " << report.Width << " " << report.Height << "\n";
    file << "components " << ComponentsName(report.Components) << "\n";
    file << "bits " << report.BitResolution << "\n";
    file << "space " << SpaceName(report.Space) << "\n";
    // The figures below stay in byte steps, whatever the space.
    file << "channel_names " << ChannelNames(report.Space, report.Components) << "\n";
    for (const tClassRow& row : report.Classes)
    {
        // The name goes last: it is the only free text.
        file << "class " << row.Id << " " << row.Learned.PixelCount << " " << row.Label << " "
             << row.Name << "\n";
    }
    for (const tClassRow& row : report.Classes)
    {
        // Both lines always carry four values (mask 0x0F), so a reader can split them at fixed
        // positions.
        file << "class_std " << row.Id
             << ChannelValues(0x0F, StdDevOrUnused(report.Components, row.Learned.Variance),
                              " %.4f")
             << "\n";
        file << "class_threshold " << row.Id << ChannelValues(0x0F, row.Thresholds, " %.4f")
             << "\n";
    }
    file << "overall_class " << report.Run.OverallClass << "\n";
    file << "sample_pixels " << report.Run.SamplePixels << "\n";
    file << "sample_mean" << ChannelValues(0x0F, report.Run.SampleMean, " %.4f") << "\n";
    file << "sample_variance" << ChannelValues(0x0F, report.Run.SampleVariance, " %.4f") << "\n";
    for (int id = 0; id < 256; ++id)
    {
        // A line is written for every ID that has pixels or a class row, so a class with no
        // pixels, and an ID in the map with no class, both get one.
        if (report.PixelsPerId[id] != 0 || FindClass(report, id) != nullptr)
        {
            file << "pixels " << id << " " << report.PixelsPerId[id] << "\n";
        }
    }
    if (report.Objects)
    {
        file << "objects_connectivity " << report.Objects->Connectivity << "\n";
        file << "objects_min_area " << report.Objects->MinArea << "\n";
        file << "objects_source " << (report.Objects->FromTable ? "table" : "map") << "\n";
        for (const tClassRow& row : report.Classes)
        {
            file << "objects " << row.Id << " "
                 << report.Objects->List.SelectedPerClass[static_cast<std::size_t>(row.Id)] << "\n";
        }
    }
    // Records whether the map came from the table or from the image classifier.
    file << "map_source " << (report.Table ? "table" : "image") << "\n";
    file << FormatText("classify_ms %.4f\n", report.Run.Times.First() * 1e3);
    file << FormatText("mpixel_per_s %.2f\n", MpixelPerSecond(pixels, report.Run.Times.First()));
    if (report.Table)
    {
        const tTableRun& table = *report.Table;
        file << "table_entries " << table.Entries << "\n";
        file << "table_code_path " << table.CodePath << "\n";
        file << FormatText("table_compile_ms %.4f\n", table.CompileSeconds * 1e3);
        file << "table_threads " << table.Threads << "\n";
        file << FormatText("table_classify_ms %.4f\n", table.Times.First() * 1e3);
        file << FormatText("table_mpixel_per_s %.2f\n",
                           MpixelPerSecond(pixels, table.Times.First()));
    }
    else if (!report.TableNotUsed.empty())
    {
        file << "table_not_used " << report.TableNotUsed << "\n";
    }
    else if (!report.TableNotCompiled.empty())
    {
        file << "table_not_compiled " << report.TableNotCompiled << "\n";
    }
    if (report.Agreement)
    {
        file << FormatText("agreement %.6f\n", *report.Agreement);
    }
    // Closing flushes, and the stream state then also reflects a failed open or write, reported as
    // CAppError.
    file.close();
    if (!file)
    {
        throw CAppError("cannot write '" + path + "'");
    }
}

void PrintTuning(std::ostream& out, const std::vector<tTuningRow>& rows,
                 const std::vector<tClassRow>& classes, bool policy)
{
    out << "\nThresholds tuned against counter-examples (the --reject rectangles and the other "
           "classes' taught pixels):\n";
    // The policy layout has no k column: it shows what the policy box took wrongly and what it
    // still takes.
    if (policy)
    {
        // Narrowed per channel: no single k; what the policy box took wrongly.
        out << FormatText(" ID  %-14s  %13s  %13s  %11s\n", "name", "own accepted", "taken wrongly",
                          "still taken");
    }
    else
    {
        out << FormatText(" ID  %-14s %6s  %13s  %15s\n", "name", "k", "own accepted",
                          "counter taken");
    }
    for (const tTuningRow& row : rows)
    {
        std::string name;
        // The name of the last class with that ID; an ID with no class row prints an empty name.
        for (const tClassRow& c : classes)
        {
            if (c.Id == row.Id)
            {
                name = c.Name;
            }
        }
        if (policy)
        {
            out << FormatText("%3d  %-14s  %12.2f%%  %13llu  %11llu\n", row.Id, name.c_str(),
                              row.OwnAccepted * 100.0,
                              static_cast<unsigned long long>(row.CounterExamples),
                              static_cast<unsigned long long>(row.CounterAccepted));
            continue;
        }
        out << FormatText("%3d  %-14s %6.2f  %12.2f%%  %7llu of %llu\n", row.Id, name.c_str(),
                          row.K, row.OwnAccepted * 100.0,
                          static_cast<unsigned long long>(row.CounterAccepted),
                          static_cast<unsigned long long>(row.CounterExamples));
    }
}

// Median and largest finite distance per class measured against.
void PrintDistances(std::ostream& out, const tDistanceMap& distances,
                    const std::vector<std::uint8_t>& map, const std::vector<tClassRow>& classes)
{
    out << "\nDistance to the class mean, " << distances.Units
        << " (unclassified pixels: to the nearest class):\n";
    out << FormatText(" ID  %-14s %12s %10s %10s %10s\n", "name", "pixels", "median", "p99",
                      "unclass.");
    // One pass: per class its own pixels' distances, and those of the
    // unclassified pixels nearest to it.
    std::vector<std::vector<float>> inside(256);
    std::vector<std::vector<float>> outside(256);
    // Non-finite distances are left out of every figure.
    for (std::size_t i = 0; i < map.size(); ++i)
    {
        if (std::isfinite(distances.Distance[i]))
        {
            (map[i] != 0 ? inside : outside)[distances.Class[i]].push_back(distances.Distance[i]);
        }
    }
    for (const tClassRow& row : classes)
    {
        // The element at index (n - 1) * percent / 100, rounded down: with 11 values the median is
        // index 5. nth_element reorders the vector partly, which later calls tolerate. An empty
        // list gives NaN.
        const auto quantile = [](std::vector<float>& values, int percent) -> double
        {
            if (values.empty())
            {
                return std::nan("");
            }
            const auto at =
                values.begin() + static_cast<std::ptrdiff_t>((values.size() - 1) * percent / 100);
            std::nth_element(values.begin(), at, values.end());
            return *at;
        };
        std::vector<float>& own = inside[static_cast<std::size_t>(row.Id)];
        const double median = quantile(own, 50);
        const double p99 = quantile(own, 99);
        // The last column is the median distance of the unclassified pixels nearest to this class.
        out << FormatText("%3d  %-14s %12zu %10.2f %10.2f %10.2f\n", row.Id, row.Name.c_str(),
                          own.size(), median, p99,
                          quantile(outside[static_cast<std::size_t>(row.Id)], 50));
    }
}

}  // namespace colorclass
