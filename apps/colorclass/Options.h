// The command line of colorclass: what the options ask for (tOptions), its
// parser and help. The options themselves are described in OptionTable.cpp.
#ifndef COLORCLASS_OPTIONS_H
#define COLORCLASS_OPTIONS_H

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace colorclass
{

// A teaching rectangle, --teach X,Y,W,H[:NAME].
struct tTeachRect
{
    std::int64_t X = 0;
    std::int64_t Y = 0;
    std::int64_t Width = 0;
    std::int64_t Height = 0;
    std::string Name;  // empty: the rectangle is a class of its own
    std::string Text;  // as given, for messages
};

// When the classifier is compiled into a lookup table (--table).
enum class enTableUse
{
    eAuto,  // when the pixels to classify pay for compiling it
    eOn,    // whenever it fits
    eOff    // never: the classifier's own Classify (image) makes the map
};

enum class enUnclassifiedStyle
{
    eChecker,
    eBlack
};

struct tOptions
{
    bool ShowHelp = false;
    bool ShowVersion = false;
    bool ShowHelpMarkdown = false;         // --help-markdown: the docs' option table
    std::string ImagePath;                 // empty: the built-in scene
    bool Batch = false;                    // --batch: classify every picture of BatchInputs
    std::vector<std::string> BatchInputs;  // folders and picture files
    std::string CsvPath;                   // --csv; empty: OutDir/batch.csv
    std::string LabelPath;
    std::vector<tTeachRect> TeachRects;
    std::string LoadPath;
    std::string SavePath;
    std::string OutDir = "colorclass-out";
    std::uint8_t Components = 0x07;  // bit c: channel c takes part (0 R, 1 G, 2 B, 3 A)
    int BitResolution = 8;
    double Sigma = 3.0;
    double MinThreshold = 4.0;
    std::vector<double> Thresholds;  // explicit override: one value, or one per used channel
    bool ComponentsGiven = false;
    bool BitsGiven = false;
    bool SigmaGiven = false;
    bool MinThresholdGiven = false;
    bool ThresholdRuleGiven = false;  // --sigma, --min-threshold or --threshold
    int Repeat = 1;
    bool RepeatGiven = false;
    bool UnclassifiedGiven = false;
    enTableUse Table = enTableUse::eAuto;  // --table, --no-table
    bool ThreadsGiven = false;
    int Threads = 0;  // row bands of the table's Classify; 0: the OpenMP default
    enUnclassifiedStyle Unclassified = enUnclassifiedStyle::eChecker;
    // Colour quality control.
    std::int32_t Space = 1;  // --space: 1 rgb, 2 lab, 3 hsv, 4 chroma (the classifier's value)
    bool SpaceGiven = false;
    int HueShift = 0;  // --hue-shift: HSV hue steps; chosen from the taught colours when not given
    bool HueShiftGiven = false;
    bool Shadows = false;  // --scene shadows: the built-in scene under hard light
    bool AutoThresholds = false;
    std::vector<tTeachRect> RejectRects;  // --reject: pixels no class may take
    double RejectShare = 0.0;             // --reject-share: of them, the most a class may take
    bool RejectShareGiven = false;
    bool Distance = false;  // --distance: distance.png and distance.npy
    // --model knn: a learned colour model (ModelRun.h) in place of the boxes.
    bool NearestNeighbours = false;
    int K = 5;                                              // --k
    int Votes = 3;                                          // --votes
    double Gate = std::numeric_limits<double>::infinity();  // --gate; infinity: none
    bool ModelParametersGiven = false;                      // --k, --votes or --gate
    // --objects: the connected regions of each class, listed and counted.
    bool Objects = false;
    std::int64_t MinArea = 1;           // --min-area: the smallest object listed, in pixels
    int Connectivity = 8;               // --connectivity: 8 or 4
    bool ObjectSelectionGiven = false;  // --min-area or --connectivity
};

// The --space names by value (1..4), and the value of a name (0: unknown).
const char* SpaceName(std::int32_t space);
std::int32_t SpaceOfName(const std::string& name);

// Parses argv[1..]; throws CUsageError with a one-line message.
tOptions ParseOptions(int argc, const char* const* argv);

// Parses a component selector: letters from "rgba" ("rgb", "ga", ...) or a
// number 1..15. Throws CUsageError.
std::uint8_t ParseComponents(const std::string& text);

// Number of channels set in a component selector.
int CountChannels(std::uint8_t components);

// "rgb", "rga", ... for a selector.
std::string ComponentsName(std::uint8_t components);

// --help: made from the option table.
std::string UsageText();

// The option table of docs/colorclass.md, in Markdown.
std::string OptionsMarkdown();

}  // namespace colorclass

#endif
