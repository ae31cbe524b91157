// What colorclass prints and the machine-readable summary it writes.
#ifndef COLORCLASS_REPORT_H
#define COLORCLASS_REPORT_H

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ClassifierHost.h"
#include "ColorQuality.h"
#include "MapObjects.h"
#include "Render.h"
#include "TableHost.h"

namespace colorclass
{

struct tClassRow
{
    int Id = 0;
    std::string Name;
    std::string Label = "-";    // its colour in the label image, "#rrggbb"
    std::optional<tRgb> Color;  // display colour saved with a loaded classifier
    tLearnedClass Learned;
    std::array<float, 4> Thresholds{};  // as the classifier holds them
};

struct tReport
{
    std::string Source;  // what was classified, for the heading
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::string ClassifierName;
    int ClassifierVersion = 0;
    std::uint8_t Components = 0;
    int BitResolution = 0;
    IMG_ATTR Space = kColorSpaceRgba;  // the classifier's colour space
    std::vector<tClassRow> Classes;
    tRunResult Run;                  // Classify (image), but the map is the table's when it ran
    std::optional<tTableRun> Table;  // when the table made the map
    std::string TableNotUsed;        // why it did not fit, unless --table off
    std::string TableNotCompiled;    // why --table auto left it out: too few pixels
    std::array<std::size_t, 256> PixelsPerId{};  // from the membership map
    std::optional<double> Agreement;             // with the label image, when there is one
    std::optional<tMapObjects> Objects;          // with --objects
};

std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The names of the used channels in the space's own terms, "R G B",
// "L* a* b*", "H S V", "r g s" (ColorSpaces.h's SpaceChannels).
std::string ChannelNames(IMG_ATTR space, std::uint8_t components);

// The class's name; "unclassified" for 0, "?" for an ID of no class.
std::string ClassName(const tReport& report, int id);

void PrintHeading(std::ostream& out, const tReport& report);
void PrintClassTable(std::ostream& out, const tReport& report);
void PrintRun(std::ostream& out, const tReport& report);
// Pixels (and share) of each class and of none, with its objects when the
// report has them.
void PrintPixelsPerClass(std::ostream& out, const tReport& report);
// The table of --auto-thresholds: each class's k (the --sigma rule; policy: none,
// the boxes narrow per channel) and what its box takes.
void PrintTuning(std::ostream& out, const std::vector<tTuningRow>& rows,
                 const std::vector<tClassRow>& classes, bool policy);

// Per class the median and 99th percentile of its pixels' distances, and the
// median of the unclassified pixels nearest to it.
void PrintDistances(std::ostream& out, const tDistanceMap& distances,
                    const std::vector<std::uint8_t>& map, const std::vector<tClassRow>& classes);

void WriteSummary(const std::string& path, const tReport& report);

}  // namespace colorclass

#endif
