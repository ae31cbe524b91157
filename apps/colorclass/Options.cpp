/*
 * Reads the command line into tOptions by looking up each argument in OptionTable and calling that
 * record's Apply with its value. Arguments that are not options are collected as inputs. Unless
 * help or version was asked for, TakeInputs and CheckCombinations then judge the options as a
 * whole, since many rules involve several options. The same table, grouped in the order of
 * OptionSections, gives the --help text and the Markdown option table. The file also holds helpers
 * that turn channel masks and colour-space codes into names and back.
 */
#include "Options.h"
#include "ModelRun.h"

#include <cstring>
#include <sstream>
#include <utility>

#include "AppError.h"
#include "OptionTable.h"
#include "OptionValues.h"
#include "ZivirEvavaveredIvedor/ColorSpaces.h"

namespace colorclass
{

namespace
{

// A letter's position gives its bit in a component mask: r is 1, g is 2, b is 4 and a is 8.
constexpr char kChannelLetters[] = "rgba";

// --help: the option column and the text column, and the line width.
constexpr std::size_t kHelpIndent = 2;
// The help text starts at column 26 and lines end by column 78, so help is wrapped to 52
// characters.
constexpr std::size_t kHelpTextColumn = 26;
constexpr std::size_t kHelpWidth = 78;

// Exact match against the name or the alias; the first record in table order wins. A
// "--name=value" argument is split before it gets here.
const tOptionRecord* FindOption(const std::string& name)
{
    for (const tOptionRecord& option : OptionTable())
    {
        if (name == option.Name || (option.Alias != nullptr && name == option.Alias))
        {
            return &option;
        }
    }
    return nullptr;
}

// "-h, --help" or "--teach X,Y,W,H[:NAME]".
std::string Synopsis(const tOptionRecord& option)
{
    std::string text = option.Alias != nullptr ? std::string(option.Alias) + ", " : "";
    text += option.Name;
    if (option.Argument != nullptr)
    {
        text += std::string(" ") + option.Argument;
    }
    return text;
}

// The words of text in lines of at most width characters.
std::vector<std::string> Wrap(const std::string& text, std::size_t width)
{
    // Starting with one empty line means an empty or blank text still yields one line, so
    // UsageText prints the synopsis of such an option. A word longer than width is not broken; it
    // gets a line of its own.
    std::vector<std::string> lines(1);
    std::istringstream words(text);
    std::string word;
    while (words >> word)
    {
        std::string& line = lines.back();
        if (!line.empty() && line.size() + 1 + word.size() > width)
        {
            lines.push_back(word);
        }
        else
        {
            line += (line.empty() ? "" : " ") + word;
        }
    }
    return lines;
}

// --model knn: the options of the boxes have nothing to act on.
void CheckModelOptions(const tOptions& options)
{
    // More votes than neighbours could never be reached.
    if (options.Votes > options.K)
    {
        throw CUsageError("--votes: at most --k (" + std::to_string(options.K) + ")");
    }
    // Each true entry is an option the user gave that --model knn ignores; only the first one
    // found is reported.
    const std::pair<bool, const char*> unused[] = {
        {options.ComponentsGiven, "--components"},
        {options.ThresholdRuleGiven, "--sigma, --min-threshold and --threshold"},
        {options.AutoThresholds, "--auto-thresholds"},
        {options.RejectShareGiven, "--reject-share"},
        {options.Distance, "--distance"},
        {options.Table == enTableUse::eOff, "--no-table"},
    };
    for (const auto& [given, name] : unused)
    {
        if (given)
        {
            throw CUsageError(std::string(name) + " does not apply to --model knn");
        }
    }
}

// Options that cannot go together, or need one another.
void CheckCombinations(const tOptions& options)
{
    if (options.SigmaGiven && options.Sigma <= 0.0)
    {
        throw CUsageError("--sigma: must be greater than 0");
    }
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
        // A model's table takes its bit resolution when it is compiled.
        if (options.ComponentsGiven || (options.BitsGiven && !IsModelFileAt(options.LoadPath)))
        {
            // --components always fails with --load. --bits passes only when IsModelFileAt accepts
            // LoadPath.
            throw CUsageError(
                "--components and --bits come from the saved classifier; drop them with --load");
        }
    }
    if (options.Shadows && !options.ImagePath.empty())
    {
        throw CUsageError("--scene picks a built-in scene; drop it with IMAGE");
    }
    // The model's own parameters are allowed only with --model knn, and its unused options are
    // refused only then.
    if (options.NearestNeighbours)
    {
        CheckModelOptions(options);
    }
    else if (options.ModelParametersGiven)
    {
        throw CUsageError("--k, --votes and --gate set the learned model: add --model knn");
    }
    // Rejected areas and shares feed the automatic thresholds, unless the knn model uses them.
    if ((!options.RejectRects.empty() || options.RejectShareGiven) && !options.AutoThresholds &&
        !options.NearestNeighbours)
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
    // With --load the hue shift is refused whatever --space says.
    if (options.HueShiftGiven && (options.Space != 3 || !options.LoadPath.empty()))
    {
        throw CUsageError(options.LoadPath.empty()
                              ? "--hue-shift turns HSV hues: give it with --space hsv"
                              : "--hue-shift: a loaded classifier brings its own");
    }
    if (options.Table == enTableUse::eOff && options.ThreadsGiven)
    {
        // Said the same for --no-table and --table off: either may be the
        // one given.
        throw CUsageError(
            "--threads sets the table's threads, and the table is off: drop --threads, or let "
            "the table run");
    }
    // Selection settings without --objects would have nothing to act on.
    if (options.ObjectSelectionGiven && !options.Objects)
    {
        throw CUsageError("--min-area and --connectivity select objects: add --objects");
    }
    // ImagePath stays empty in batch mode, so this check and the --scene check apply only to a
    // single picture.
    if (!options.ImagePath.empty() && options.LabelPath.empty() && options.TeachRects.empty() &&
        options.LoadPath.empty())
    {
        throw CUsageError("no classes for '" + options.ImagePath +
                          "': give --labels FILE, --teach X,Y,W,H[:NAME] or --load FILE");
    }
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

// The arguments that are no options: the picture, or the batch's pictures
// and folders.
void TakeInputs(tOptions& options, const std::vector<std::string>& inputs)
{
    // The batch options are checked before the inputs, so a missing --load is reported even when
    // no inputs are given.
    if (options.Batch)
    {
        CheckBatchOptions(options);
        if (inputs.empty())
        {
            throw CUsageError("--batch needs at least one folder or picture file");
        }
        options.BatchInputs = inputs;
        return;
    }
    if (!options.CsvPath.empty())
    {
        throw CUsageError("--csv is the table of --batch; drop it for a single picture");
    }
    // Only the first two inputs are named in the message.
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

}  // namespace

// Text with a leading digit is read as a mask from 1 to 15, so "7" means rgb. Any other text is
// read as channel letters: "gb" gives 2|4 = 6, "rgba" gives 15, and "rr" fails as given twice.
// Empty text takes the letter path and fails with "select at least one channel".
std::uint8_t ParseComponents(const std::string& text)
{
    const std::string what = "--components";
    if (!text.empty() && text[0] >= '0' && text[0] <= '9')
    {
        return static_cast<std::uint8_t>(ParseIntegerIn(text, what, 1, 15));
    }
    std::uint8_t components = 0;
    for (const char c : text)
    {
        const char* at = std::strchr(kChannelLetters, c);
        // strchr finds the terminating '\0' of kChannelLetters. The c == '\0' test stops an
        // embedded NUL in the string from passing as a channel.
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

// Counts the set bits among the low four, so 6 gives 2; any higher bits are ignored.
int CountChannels(std::uint8_t components)
{
    int count = 0;
    for (int c = 0; c < 4; ++c)
    {
        count += (components >> c) & 1;
    }
    return count;
}

// The reverse of the letter form, in rgba order: 6 gives "gb", 13 gives "rba", and 0 gives "none".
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

// argv[0] is skipped. A value is taken either after '=' in a "--" argument, or from the next
// argument, even if that one begins with '-'. This lets "--teach -5,0,10,10" work.
tOptions ParseOptions(int argc, const char* const* argv)
{
    tOptions options;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i)
    {
        std::string arg = argv[i];
        std::optional<std::string> value;  // given as --name=value
        // Only "--" arguments are split at '='. Thus "-h=x" is looked up whole and fails as an
        // unknown option. "--labels=" gives a present but empty value, which is passed on to
        // Apply.
        if (const std::size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != arg.npos)
        {
            value = arg.substr(eq + 1);
            arg.resize(eq);
        }
        const tOptionRecord* option = FindOption(arg);
        if (option == nullptr)
        {
            // A lone "-" is too short to count as an option, so it becomes an input.
            if (arg.size() > 1 && arg[0] == '-')
            {
                throw CUsageError("unknown option " + arg + " (see --help)");
            }
            inputs.push_back(arg);
            continue;
        }
        if (option->Argument == nullptr && value)
        {
            throw CUsageError(
                arg + " takes no value" +
                (option->NoValue != nullptr ? std::string(": ") + option->NoValue : ""));
        }
        if (option->Argument != nullptr && !value)
        {
            if (i + 1 >= argc)
            {
                throw CUsageError(arg + " needs a value");
            }
            value = argv[++i];
        }
        option->Apply(options, value.value_or(""));
    }

    // Help, version and Markdown output return before the input and combination checks. An Apply
    // that threw earlier in the loop has already stopped the parse.
    if (options.ShowHelp || options.ShowVersion || options.ShowHelpMarkdown)
    {
        return options;
    }
    TakeInputs(options, inputs);
    // This is set before CheckCombinations because CheckModelOptions reads it.
    options.ThresholdRuleGiven =
        options.SigmaGiven || options.MinThresholdGiven || !options.Thresholds.empty();
    CheckCombinations(options);
    return options;
}

const char* SpaceName(std::int32_t space)
{
    static const char* const kNames[] = {"rgb", "lab", "hsv", "chroma"};
    Zivir::enColorSpace kind{};
    int hueShift = 0;
    // HSV with a hue shift is HSV.
    return Zivir::DecodeColorSpace(static_cast<IMG_ATTR>(space), kind, hueShift)
               ? kNames[static_cast<int>(kind) - 1]
               : "unknown";
}

std::int32_t SpaceOfName(const std::string& name)
{
    // Tries the codes 1 to 4 through SpaceName and returns 0 when no name matches.
    for (std::int32_t space = 1; space <= 4; ++space)
    {
        if (name == SpaceName(space))
        {
            return space;
        }
    }
    return 0;
}

std::string UsageText()
{
    std::string text = UsageHead();
    // Each section scans the whole table. A record whose section is not in OptionSections is never
    // printed.
    for (const tOptionSection& section : OptionSections())
    {
        text += std::string("\n") + section.Title + ":\n";
        for (const tOptionRecord& option : OptionTable())
        {
            if (option.Section != section.Id)
            {
                continue;
            }
            std::string line = std::string(kHelpIndent, ' ') + Synopsis(option);
            for (const std::string& words : Wrap(option.Help, kHelpWidth - kHelpTextColumn))
            {
                // A synopsis that leaves less than a two-space gap before column 26 is printed on
                // its own line. For example "  --teach X,Y,W,H[:NAME]" is 24 characters, so 24 + 2
                // is not more than 26, and the help starts on the same line after padding.
                if (line.size() + 2 > kHelpTextColumn)
                {
                    text += line + "\n";
                    line.clear();
                }
                // After the first line, line is empty, so resize pads it to 26 spaces of indent.
                line.resize(kHelpTextColumn, ' ');
                text += line + words + "\n";
                line.clear();
            }
        }
    }
    return text + "\n" + UsageTail();
}

std::string OptionsMarkdown()
{
    std::string text = "| option | meaning |\n|---|---|\n";
    for (const tOptionSection& section : OptionSections())
    {
        for (const tOptionRecord& option : OptionTable())
        {
            if (option.Section != section.Id)
            {
                continue;
            }
            std::string synopsis = "`" + Synopsis(option) + "`";
            // The Markdown text falls back to the plain help when a record has no Doc.
            std::string meaning = option.Doc != nullptr ? option.Doc : option.Help;
            // A '|' inside a cell would end it.
            for (std::string* cell : {&synopsis, &meaning})
            {
                // The search restarts at at + 2 because the inserted backslash moves the '|' to at
                // + 1. For example "a|b|c" becomes "a\|b\|c".
                for (std::size_t at = cell->find('|'); at != cell->npos;
                     at = cell->find('|', at + 2))
                {
                    cell->insert(at, "\\");
                }
            }
            text += "| " + synopsis + " | " + meaning + " |\n";
        }
    }
    return text;
}

}  // namespace colorclass
