#include "Options.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <sstream>
#include <utility>

#include "AppError.h"

namespace colorclass
{

namespace
{

constexpr char kChannelLetters[] = "rgba";

// More row bands than this only adds thread start-up to the run.
constexpr long long kMaxThreads = 1024;

long long ParseInteger(const std::string& text, const std::string& what)
{
    long long value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec == std::errc::result_out_of_range && ptr == end)
    {
        throw CUsageError(what + ": '" + text + "' is out of range");
    }
    if (text.empty() || ec != std::errc() || ptr != end)
    {
        throw CUsageError(what + ": '" + text + "' is not a whole number");
    }
    return value;
}

double ParseNumber(const std::string& text, const std::string& what)
{
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value))
    {
        throw CUsageError(what + ": '" + text + "' is not a number");
    }
    return value;
}

double ParseNumberIn(const std::string& text, const std::string& what, double low, double high)
{
    const double value = ParseNumber(text, what);
    if (value < low || value > high)
    {
        std::ostringstream range;
        range << low << ".." << high;
        throw CUsageError(what + ": " + text + " is outside " + range.str());
    }
    return value;
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos)
        {
            return parts;
        }
        start = at + 1;
    }
}

// --teach X,Y,W,H[:NAME] or, without a name, --reject X,Y,W,H.
tTeachRect ParseTeachRect(const std::string& option, const std::string& text)
{
    const std::string what = option + " " + text;
    tTeachRect rect;
    rect.Text = text;
    std::string numbers = text;
    if (const std::size_t colon = text.find(':'); colon != std::string::npos)
    {
        if (option != "--teach")
        {
            throw CUsageError(what + ": expected X,Y,W,H");
        }
        numbers = text.substr(0, colon);
        rect.Name = text.substr(colon + 1);
        if (rect.Name.empty() || rect.Name.size() > 40)
        {
            throw CUsageError(what + ": the class name must have 1 to 40 characters");
        }
        for (const char c : rect.Name)
        {
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
            if (!ok)
            {
                throw CUsageError(what +
                                  ": a class name may hold letters, digits, '-', '_' and '.'");
            }
        }
    }
    const std::vector<std::string> parts = Split(numbers, ',');
    if (parts.size() != 4)
    {
        throw CUsageError(
            what + (option == "--teach" ? ": expected X,Y,W,H[:NAME]" : ": expected X,Y,W,H"));
    }
    rect.X = ParseInteger(parts[0], what);
    rect.Y = ParseInteger(parts[1], what);
    rect.Width = ParseInteger(parts[2], what);
    rect.Height = ParseInteger(parts[3], what);
    if (rect.Width < 1 || rect.Height < 1)
    {
        throw CUsageError(what + ": width and height must be at least 1");
    }
    return rect;
}

// Batch mode classifies with one saved classifier and writes a table: the
// options that teach or make pictures have nothing to act on.
void CheckBatchOptions(const tOptions& options)
{
    if (options.LoadPath.empty())
    {
        throw CUsageError("--batch needs --load FILE: the one classifier for every picture");
    }
    const std::pair<bool, const char*> unused[] = {
        {!options.LabelPath.empty(), "--labels"},
        {!options.TeachRects.empty(), "--teach"},
        {!options.SavePath.empty(), "--save"},
        {options.RepeatGiven, "--repeat"},
        {options.UnclassifiedGiven, "--unclassified"},
        {options.Shadows, "--scene"},
        {options.AutoThresholds, "--auto-thresholds"},
        {!options.RejectRects.empty(), "--reject"},
        {options.Distance, "--distance"},
    };
    for (const auto& [given, name] : unused)
    {
        if (given)
        {
            throw CUsageError(std::string(name) + " does not apply to --batch");
        }
    }
}

}  // namespace

std::uint8_t ParseComponents(const std::string& text)
{
    const std::string what = "--components";
    if (!text.empty() && text[0] >= '0' && text[0] <= '9')
    {
        const long long value = ParseInteger(text, what);
        if (value < 1 || value > 15)
        {
            throw CUsageError(what + ": " + text + " is outside 1..15");
        }
        return static_cast<std::uint8_t>(value);
    }
    std::uint8_t components = 0;
    for (const char c : text)
    {
        const char* at = std::strchr(kChannelLetters, c);
        if (c == '\0' || at == nullptr)
        {
            throw CUsageError(what + ": '" + text +
                              "' is not a channel list such as rgb, rgba or gb");
        }
        const auto bit = static_cast<std::uint8_t>(1u << (at - kChannelLetters));
        if ((components & bit) != 0)
        {
            throw CUsageError(what + ": channel '" + std::string(1, c) + "' given twice");
        }
        components = static_cast<std::uint8_t>(components | bit);
    }
    if (components == 0)
    {
        throw CUsageError(what + ": select at least one channel");
    }
    return components;
}

int CountChannels(std::uint8_t components)
{
    int count = 0;
    for (int c = 0; c < 4; ++c)
    {
        count += (components >> c) & 1;
    }
    return count;
}

std::string ComponentsName(std::uint8_t components)
{
    std::string name;
    for (int c = 0; c < 4; ++c)
    {
        if ((components >> c) & 1)
        {
            name += kChannelLetters[c];
        }
    }
    return name.empty() ? "none" : name;
}

tOptions ParseOptions(int argc, const char* const* argv)
{
    tOptions options;
    bool sigmaGiven = false;
    bool floorGiven = false;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i)
    {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        if (arg.rfind("--", 0) == 0)
        {
            if (const std::size_t eq = arg.find('='); eq != std::string::npos)
            {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasValue = true;
            }
        }
        auto next = [&]() -> std::string
        {
            if (hasValue)
            {
                return value;
            }
            if (i + 1 >= argc)
            {
                throw CUsageError(arg + " needs a value");
            }
            return argv[++i];
        };

        if (arg == "-h" || arg == "--help")
        {
            options.ShowHelp = true;
        }
        else if (arg == "--version")
        {
            options.ShowVersion = true;
        }
        else if (arg == "--labels")
        {
            options.LabelPath = next();
        }
        else if (arg == "--teach")
        {
            options.TeachRects.push_back(ParseTeachRect("--teach", next()));
        }
        else if (arg == "--load")
        {
            options.LoadPath = next();
        }
        else if (arg == "--save")
        {
            options.SavePath = next();
        }
        else if (arg == "--out")
        {
            options.OutDir = next();
            if (options.OutDir.empty())
            {
                throw CUsageError("--out: the folder name is empty");
            }
        }
        else if (arg == "--components")
        {
            options.Components = ParseComponents(next());
            options.ComponentsGiven = true;
        }
        else if (arg == "--bits")
        {
            const std::string text = next();
            const long long bits = ParseInteger(text, "--bits");
            if (bits < 1 || bits > 8)
            {
                throw CUsageError("--bits: " + text + " is outside 1..8");
            }
            options.BitResolution = static_cast<int>(bits);
            options.BitsGiven = true;
        }
        else if (arg == "--sigma")
        {
            options.Sigma = ParseNumberIn(next(), "--sigma", 0.0, 100.0);
            sigmaGiven = true;
        }
        else if (arg == "--min-threshold")
        {
            options.MinThreshold = ParseNumberIn(next(), "--min-threshold", 0.0, 255.0);
            floorGiven = true;
        }
        else if (arg == "--threshold")
        {
            options.Thresholds.clear();
            for (const std::string& part : Split(next(), ','))
            {
                options.Thresholds.push_back(ParseNumberIn(part, "--threshold", 0.0, 255.0));
            }
            if (options.Thresholds.size() > 4)
            {
                throw CUsageError("--threshold: at most 4 values, one per channel");
            }
        }
        else if (arg == "--repeat")
        {
            const std::string text = next();
            const long long repeat = ParseInteger(text, "--repeat");
            if (repeat < 1 || repeat > 1000)
            {
                throw CUsageError("--repeat: " + text + " is outside 1..1000");
            }
            options.Repeat = static_cast<int>(repeat);
            options.RepeatGiven = true;
        }
        else if (arg == "--batch")
        {
            if (hasValue)
            {
                throw CUsageError("--batch takes no value: the pictures and folders follow it");
            }
            options.Batch = true;
        }
        else if (arg == "--csv")
        {
            options.CsvPath = next();
            if (options.CsvPath.empty())
            {
                throw CUsageError("--csv: the file name is empty");
            }
        }
        else if (arg == "--no-table")
        {
            if (hasValue)
            {
                throw CUsageError("--no-table takes no value");
            }
            options.NoTable = true;
        }
        else if (arg == "--threads")
        {
            const std::string text = next();
            const long long threads = ParseInteger(text, "--threads");
            if (threads < 0 || threads > kMaxThreads)
            {
                throw CUsageError("--threads: " + text + " is outside 0.." +
                                  std::to_string(kMaxThreads));
            }
            options.Threads = static_cast<int>(threads);
            options.ThreadsGiven = true;
        }
        else if (arg == "--unclassified")
        {
            const std::string style = next();
            if (style == "checker")
            {
                options.Unclassified = enUnclassifiedStyle::eChecker;
            }
            else if (style == "black")
            {
                options.Unclassified = enUnclassifiedStyle::eBlack;
            }
            else
            {
                throw CUsageError("--unclassified: '" + style + "' is neither checker nor black");
            }
            options.UnclassifiedGiven = true;
        }
        else if (arg == "--space")
        {
            const std::string name = next();
            options.Space = SpaceOfName(name);
            if (options.Space == 0)
            {
                throw CUsageError("--space: '" + name + "' is none of rgb, lab, hsv, chroma");
            }
            options.SpaceGiven = true;
        }
        else if (arg == "--scene")
        {
            const std::string lighting = next();
            if (lighting != "even" && lighting != "shadows")
            {
                throw CUsageError("--scene: '" + lighting + "' is neither even nor shadows");
            }
            options.Shadows = lighting == "shadows";
        }
        else if (arg == "--reject")
        {
            options.RejectRects.push_back(ParseTeachRect("--reject", next()));
        }
        else if (arg == "--reject-share")
        {
            options.RejectShare = ParseNumberIn(next(), "--reject-share", 0.0, 1.0);
            options.RejectShareGiven = true;
        }
        else if (arg == "--auto-thresholds" || arg == "--distance")
        {
            if (hasValue)
            {
                throw CUsageError(arg + " takes no value");
            }
            (arg == "--distance" ? options.Distance : options.AutoThresholds) = true;
        }
        else if (arg.size() > 1 && arg[0] == '-')
        {
            throw CUsageError("unknown option " + arg + " (see --help)");
        }
        else
        {
            inputs.push_back(arg);
        }
    }

    if (options.ShowHelp || options.ShowVersion)
    {
        return options;
    }
    if (options.Batch)
    {
        CheckBatchOptions(options);
        if (inputs.empty())
        {
            throw CUsageError("--batch needs at least one folder or picture file");
        }
        options.BatchInputs = inputs;
    }
    else
    {
        if (!options.CsvPath.empty())
        {
            throw CUsageError("--csv is the table of --batch; drop it for a single picture");
        }
        if (inputs.size() > 1)
        {
            throw CUsageError("more than one input image: '" + inputs[0] + "' and '" + inputs[1] +
                              "' (classify many with --batch)");
        }
        if (!inputs.empty())
        {
            options.ImagePath = inputs[0];
        }
    }
    if (sigmaGiven && options.Sigma <= 0.0)
    {
        throw CUsageError("--sigma: must be greater than 0");
    }
    options.SigmaGiven = sigmaGiven;
    options.ThresholdRuleGiven = sigmaGiven || floorGiven || !options.Thresholds.empty();
    if (!options.LabelPath.empty() && !options.TeachRects.empty())
    {
        throw CUsageError("give either --labels or --teach, not both");
    }
    if (!options.LoadPath.empty())
    {
        if (!options.LabelPath.empty() || !options.TeachRects.empty())
        {
            throw CUsageError("--load cannot be combined with --labels or --teach");
        }
        if (options.ComponentsGiven || options.BitsGiven)
        {
            throw CUsageError(
                "--components and --bits come from the saved classifier; drop them with --load");
        }
    }
    if (options.Shadows && !options.ImagePath.empty())
    {
        throw CUsageError("--scene picks a built-in scene; drop it with IMAGE");
    }
    if ((!options.RejectRects.empty() || options.RejectShareGiven) && !options.AutoThresholds)
    {
        throw CUsageError("--reject and --reject-share act through --auto-thresholds");
    }
    if (options.AutoThresholds && !options.LoadPath.empty())
    {
        throw CUsageError("--auto-thresholds needs the taught pixels: not with --load");
    }
    if (options.AutoThresholds && !options.Thresholds.empty())
    {
        throw CUsageError("give either --auto-thresholds or --threshold, not both");
    }
    if (options.NoTable && options.ThreadsGiven)
    {
        throw CUsageError("--threads sets the table's threads; drop it with --no-table");
    }
    if (!options.ImagePath.empty() && options.LabelPath.empty() && options.TeachRects.empty() &&
        options.LoadPath.empty())
    {
        throw CUsageError("no classes for '" + options.ImagePath +
                          "': give --labels FILE, --teach X,Y,W,H[:NAME] or --load FILE");
    }
    return options;
}

const char* SpaceName(std::int32_t space)
{
    static const char* const kNames[] = {"rgb", "lab", "hsv", "chroma"};
    return space >= 1 && space <= 4 ? kNames[space - 1] : "unknown";
}

std::int32_t SpaceOfName(const std::string& name)
{
    for (std::int32_t space = 1; space <= 4; ++space)
    {
        if (name == SpaceName(space))
        {
            return space;
        }
    }
    return 0;
}

const char* UsageText()
{
    return R"(Usage: colorclass [IMAGE] [options]
       colorclass --batch DIR|FILE... --load FILE [options]

Teaches colour classes, classifies every pixel of IMAGE and writes the
membership map. Without IMAGE it runs on a built-in synthetic inspection
scene and teaches from that scene's label image.

Pictures are PNG (gray, palette, RGB, RGBA; 8 or 16 bit), JPEG (gray, YCbCr,
RGB) or TIFF (gray, RGB, RGBA in 8 or 16 bit, strips or tiles; most other
layouts too), recognised by their first bytes, and read as 8-bit RGBA
(16-bit samples as round(v / 257)): classifier channel 0 = red, 1 = green,
2 = blue, 3 = alpha. Files larger than 1024 MiB are refused.

Classes (one of):
  --labels FILE           label PNG of the same size: each distinct non-black
                          colour marks the pixels of one class (at most 255)
  --teach X,Y,W,H[:NAME]  a rectangle of IMAGE to teach from; repeatable,
                          rectangles with the same NAME form one class
  --load FILE             a classifier saved with --save

Classifier:
  --components LIST       channels taking part: letters of rgba, or a number
                          1..15 (bit 0 red .. bit 3 alpha); default rgb
  --bits N                high bits kept per channel, 1..8; default 8
  --sigma K               threshold = K x learned standard deviation, per
                          class and channel; default 3
  --min-threshold T       lower limit of that threshold; default 4
  --threshold T[,T...]    fixed thresholds for every class instead: one value,
                          or one per used channel in channel order
  --save FILE             write the trained classifier to FILE

Colour quality control (docs/color-qc.md):
  --space SPACE           classify in rgb (default), lab (CIELab), hsv or
                          chroma (normalised chromaticity); a loaded
                          classifier brings its own space
  --auto-thresholds       per class the largest k (up to --sigma, default 6
                          here) whose box takes no counter-example: the
                          --reject rectangles and the other classes' pixels
  --reject X,Y,W,H        a rectangle no class may take; repeatable
  --reject-share P        the share of counter-examples a class may take,
                          0..1; default 0
  --distance              write distance.png (heat map, colour bar in the
                          space's units) and distance.npy (float32)
  --scene LIGHT           the built-in scene under even light (default) or
                          shadows: hard light with cast shadows

Speed:
  --no-table              skip the lookup table: the map comes from the
                          classifier's own Classify (image) alone
  --threads N             threads of the table's Classify; default 0 = the
                          process's OpenMP default: VEK_WORKER_THREADS, or
                          one per core (but one less from 3 cores up)
  --repeat N              classify N times, report the fastest; default 3

Batch:
  --batch                 classify every picture given (a folder gives its
                          files) with the classifier of --load; one CSV row
                          per picture, a damaged picture reported in its row
  --csv FILE              the CSV of --batch; default DIR/batch.csv

Output:
  --out DIR               output folder; default colorclass-out
  --unclassified STYLE    how unclassified pixels look: checker (default)
                          or black
  -h, --help              this text
  --version               program and classifier version

Unless --no-table is given, the trained classifier is also compiled into a
lookup table (when it fits: bits x channels at most 24) that makes the map;
Classify (image) still runs, for the overall class, the sample statistics and
a check that both maps are the same.

Writes DIR/map.png (each class in its learned mean colour), DIR/compare.png
(input beside the map, a legend below), DIR/map-ids.png (gray, value = class ID) and
DIR/summary.txt; with the built-in scene also DIR/scene.png and
DIR/scene-labels.png; with --distance DIR/distance.png and DIR/distance.npy.
--batch writes the CSV only: file, width, height,
pixels, the share of each class ID (0: none), overall_class, read_ms,
classify_ms, error. Exit status: 0 success, 1 failure (in a batch: a
picture could not be classified), 2 bad command line, 3 internal error.
)";
}

}  // namespace colorclass
