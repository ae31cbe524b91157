// colorclass's options, each described once: its name, its argument, its
// group and texts for --help and for the docs, and what it does to tOptions.
//
// To add an option:
//   1. add its field (with the default) to tOptions in Options.h;
//   2. add one record below, in the group where --help should list it; a
//      switch has no Argument; Apply parses the value with the helpers of
//      OptionValues.h, so that a bad value is a one-line usage error;
//   3. if it excludes or needs other options, add that check to
//      CheckCombinations in Options.cpp (and to CheckBatchOptions when it
//      has no meaning for --batch);
//   4. paste the output of `colorclass --help-markdown` over the option table
//      in docs/colorclass.md; the test colorclass.Help.DocsTableIsTheOptionTable
//      fails until the two agree.
#include "OptionTable.h"

#include "AppError.h"
#include "OptionValues.h"

namespace colorclass
{

namespace
{

// More row bands than this only adds thread start-up to the run.
constexpr long long kMaxThreads = 1024;
// No picture has more pixels (a side is at most 32768).
constexpr long long kMaxMinArea = 1ll << 31;

using enum enOptionSection;

// Pairs each enOptionSection with the heading text that its group of options is listed under.
const tOptionSection kSections[] = {
    {eClasses, "Classes (one of)"},
    {eClassifier, "Classifier"},
    {eColorQuality, "Colour quality control (docs/color-qc.md)"},
    {eSpeed, "Speed"},
    {eBatch, "Batch"},
    {eObjects, "Objects"},
    {eOutput, "Output"},
};

// One record per option, with designated initialisers naming each field. A record without Argument
// is a switch whose Apply ignores the value string. The last record names no Section, so it keeps
// that field's default.
const tOptionRecord kOptions[] = {
    // Classes.
    {.Name = "--labels",
     .Argument = "FILE",
     .Section = eClasses,
     .Help = "label PNG of the same size: each distinct non-black colour marks the pixels of one "
             "class (at most 255)",
     .Doc = "label PNG of the image's size: each distinct non-black colour marks one class (at "
            "most 255); black or fully transparent pixels belong to none",
     .Apply = [](tOptions& o, const std::string& v) { o.LabelPath = v; }},
    {.Name = "--teach",
     .Argument = "X,Y,W,H[:NAME]",
     .Section = eClasses,
     .Help = "a rectangle of IMAGE to teach from; repeatable, rectangles with the same NAME form "
             "one class",
     .Doc = "teach from a rectangle of the image; repeatable; rectangles with the same NAME form "
            "one class, a rectangle without NAME is a class of its own",
     .Apply = [](tOptions& o, const std::string& v)
     { o.TeachRects.push_back(ParseTeachRect("--teach", v)); }},
    {.Name = "--load",
     .Argument = "FILE",
     .Section = eClasses,
     .Help = "a classifier saved with --save (or a bare saved stream)",
     .Doc = "use a classifier saved with `--save` instead of teaching (a bare stream of the "
            "library's `Save` loads too)",
     .Apply = [](tOptions& o, const std::string& v) { o.LoadPath = v; }},

    // Classifier.
    {.Name = "--components",
     .Argument = "LIST",
     .Section = eClassifier,
     .Help = "channels taking part: letters of rgba, or a number 1..15 (bit 0 red .. bit 3 "
             "alpha); default rgb",
     .Doc = "channels taking part: letters of `rgba` (`rgb`, `gb`, `rgba`, ...) or the selector "
            "number 1..15; default `rgb`",
     .Apply =
         [](tOptions& o, const std::string& v)
     {
         // ParseComponents accepts either letters of rgba or a number; the result is the channel
         // bit mask, with bit 0 for red through bit 3 for alpha.
         o.Components = ParseComponents(v);
         // The Given flags record that the user set the option, so later checks can tell an
         // explicit value from the default in the field.
         o.ComponentsGiven = true;
     }},
    {.Name = "--bits",
     .Argument = "N",
     .Section = eClassifier,
     .Help = "high bits kept per channel, 1..8; default 8",
     .Doc = "high bits kept of each channel, 1..8; default 8",
     .Apply =
         [](tOptions& o, const std::string& v)
     {
         // ParseIntegerIn has already limited the value to 1..8, so the narrowing cast to int
         // cannot lose anything.
         o.BitResolution = static_cast<int>(ParseIntegerIn(v, "--bits", 1, 8));
         o.BitsGiven = true;
     }},
    {.Name = "--sigma",
     .Argument = "K",
     .Section = eClassifier,
     .Help = "threshold = K x learned standard deviation, per class and channel, instead of the "
             "default policy (README: thresholds); 3 when only --min-threshold is given",
     .Doc = "threshold of each class and channel = K × the learned standard deviation, instead "
            "of the default policy (see the README); 3 when only `--min-threshold` is given",
     .Apply =
         [](tOptions& o, const std::string& v)
     {
         // Any value from 0 to 100 passes, 0 included; the ranges of the other Apply lambdas
         // likewise live only in their parse calls.
         o.Sigma = ParseNumberIn(v, "--sigma", 0.0, 100.0);
         o.SigmaGiven = true;
     }},
    {.Name = "--min-threshold",
     .Argument = "T",
     .Section = eClassifier,
     .Help = "lower limit of that threshold (selects the --sigma rule too); default 4",
     .Apply =
         [](tOptions& o, const std::string& v)
     {
         // The limit lies in 0..255, the range of one 8-bit channel.
         o.MinThreshold = ParseNumberIn(v, "--min-threshold", 0.0, 255.0);
         o.MinThresholdGiven = true;
     }},
    {.Name = "--threshold",
     .Argument = "T[,T...]",
     .Section = eClassifier,
     .Help = "fixed thresholds for every class instead: one value, or one per used channel in "
             "channel order",
     .Apply =
         [](tOptions& o, const std::string& v)
     {
         // Clearing first makes a repeated --threshold replace the earlier list instead of adding
         // to it.
         o.Thresholds.clear();
         // Each comma-separated part is parsed on its own, so 10,20,30 gives three thresholds and
         // a bad part is reported under --threshold.
         for (const std::string& part : Split(v, ','))
         {
             o.Thresholds.push_back(ParseNumberIn(part, "--threshold", 0.0, 255.0));
         }
         // The count is checked after parsing, so five valid values are refused here rather than
         // in the parser; four is one per channel of rgba.
         if (o.Thresholds.size() > 4)
         {
             // A usage error, so the run ends with the bad-command-line status and no output is
             // written.
             throw CUsageError("--threshold: at most 4 values, one per channel");
         }
     }},
    {.Name = "--model",
     .Argument = "box|knn",
     .Section = eClassifier,
     .Help = "box: a tolerance box per class (default); knn: a learned model, the k nearest "
             "taught pixels vote, --reject rectangles as counter-examples (space lab unless "
             "--space), compiled into the table",
     .Doc = "`box`: a tolerance box per class (default); `knn`: a learned colour model, the k "
            "nearest taught pixels vote (a colour taught by N pixels counts N times) and "
            "`--reject` rectangles teach counter-examples (in CIELab unless `--space` names "
            "another space), compiled into the lookup table (a model over the compile budget is "
            "refused with its estimate; progress on a terminal past a second)",
     .Apply =
         [](tOptions& o, const std::string& v)
     {
         // Only exactly box or knn passes; the check runs before the flag is set, so a bad value
         // leaves it unchanged.
         if (v != "box" && v != "knn")
             throw CUsageError("--model: '" + v + "' is neither box nor knn");
         // True for knn and false for box, so a later --model box undoes an earlier knn.
         o.NearestNeighbours = v == "knn";
     }},
    {.Name = "--k",
     .Argument = "N",
     .Section = eClassifier,
     .Help = "--model knn: neighbours that vote, 1..64; default 5",
     .Doc = "`--model knn`: neighbours that vote, 1..64; default 5",
     .Apply =
         [](tOptions& o, const std::string& v)
     {
         // k lies in 1..64; the knn model receives it with the votes and gate through
         // SetNeighbours.
         o.K = static_cast<int>(ParseIntegerIn(v, "--k", 1, 64));
         // --k, --votes and --gate all set this one flag, so a check can tell whether any model
         // parameter was given.
         o.ModelParametersGiven = true;
     }},
    {.Name = "--votes",
     .Argument = "V",
     .Section = eClassifier,
     .Help = "--model knn: votes the winner needs, 1..k, else no class; default 3",
     .Doc = "`--model knn`: votes the winning class needs, 1..k, else no class; default 3",
     .Apply =
         [](tOptions& o, const std::string& v)
     {
         // Only 1..64 is checked here; the 1..k rule in the help text needs k, which may come
         // later on the line, so this lambda cannot test it.
         o.Votes = static_cast<int>(ParseIntegerIn(v, "--votes", 1, 64));
         // Shares ModelParametersGiven with --k and --gate.
         o.ModelParametersGiven = true;
     }},
    {.Name = "--gate",
     .Argument = "D",
     .Section = eClassifier,
     .Help = "--model knn: no class for colours farther than D from every taught one, in the "
             "space's units (Delta E in lab); default none",
     .Doc = "`--model knn`: no class for colours farther than D from every taught colour, in "
            "the space's units (ΔE in `lab`); default none",
     .Apply =
         [](tOptions& o, const std::string& v)
     {
         // The lower bound of 0.001 keeps a zero gate out.
         o.Gate = ParseNumberIn(v, "--gate", 0.001, 1000.0);
         // Marks a model parameter as given, just as --k and --votes do.
         o.ModelParametersGiven = true;
     }},
    {.Name = "--save",
     .Argument = "FILE",
     .Section = eClassifier,
     .Help = "write the trained classifier, with its class names and colours, to FILE",
     .Doc = "write the trained classifier: the library's saved stream (`GetStorageSize`, "
            "`Save`) in a classifier file with the class names, display colours and colour "
            "space (`ClassifierFile.h`)",
     .Apply = [](tOptions& o, const std::string& v) { o.SavePath = v; }},

    // Colour quality control.
    {.Name = "--space",
     .Argument = "rgb|lab|hsv|chroma",
     .Section = eColorQuality,
     .Help = "classify in rgb (default), lab (CIELab), hsv or chroma (normalised chromaticity); "
             "a loaded classifier brings its own space",
     .Doc = "classify in that colour space (the picture is converted first; a saved classifier "
            "keeps its space, which `--load` and `--batch` use); see [color-qc.md](color-qc.md)",
     .Apply =
         [](tOptions& o, const std::string& v)
     {
         // SpaceOfName returns 0 for a name it does not know, and that 0 is the only error signal
         // tested here.
         o.Space = SpaceOfName(v);
         if (o.Space == 0)
         {
             // Lists the four accepted names in the message.
             throw CUsageError("--space: '" + v + "' is none of rgb, lab, hsv, chroma");
         }
         // Set only after a valid name, so a refused --space never counts as given.
         o.SpaceGiven = true;
     }},
    {.Name = "--hue-shift",
     .Argument = "N",
     .Section = eColorQuality,
     .Help = "with --space hsv: turn hues by N steps of 256 (default: chosen from the taught "
             "colours so that no class straddles red's wrap); saved with the classifier",
     .Doc = "with `--space hsv`: turn hues by N of 256 steps; by default chosen from the taught "
            "colours so that no class straddles the wrap at red; saved with the classifier",
     .Apply =
         [](tOptions& o, const std::string& v)
     {
         // Accepts 0..255, a turn in steps of 256 where 256 would equal 0.
         o.HueShift = static_cast<int>(ParseIntegerIn(v, "--hue-shift", 0, 255));
         // Records that the hue shift was set explicitly, as opposed to chosen from the taught
         // colours.
         o.HueShiftGiven = true;
     }},
    {.Name = "--auto-thresholds",
     .Section = eColorQuality,
     .Help = "narrow the boxes until the rule gives no counter-example (the --reject "
             "rectangles, the other classes' pixels) a wrong class; with --sigma K, per class "
             "the largest k up to K instead",
     .Doc = "narrow the default policy's boxes, channel by channel, until the rule gives none "
            "of the counter-examples (the `--reject` rectangles and the other classes' taught "
            "pixels) a wrong class; with `--sigma K`, per class the largest k up to K whose "
            "box takes none; not with `--load` or `--threshold`",
     .Apply = [](tOptions& o, const std::string&) { o.AutoThresholds = true; }},
    {.Name = "--reject",
     .Argument = "X,Y,W,H",
     .Section = eColorQuality,
     .Help = "a rectangle no class may take; repeatable",
     .Doc = "pixels no class may take (with `--auto-thresholds`); repeatable",
     .Apply = [](tOptions& o, const std::string& v)
     { o.RejectRects.push_back(ParseTeachRect("--reject", v)); }},
    {.Name = "--reject-share",
     .Argument = "P",
     .Section = eColorQuality,
     .Help = "the share of counter-examples a class may take, 0..1; default 0",
     .Doc = "the share of its counter-examples a class may take, 0..1; default 0",
     .Apply =
         [](tOptions& o, const std::string& v)
     {
         // The share lies in 0..1, where 0 lets a class take no counter-example at all.
         o.RejectShare = ParseNumberIn(v, "--reject-share", 0.0, 1.0);
         // Records that the share was given, alongside the value.
         o.RejectShareGiven = true;
     }},
    {.Name = "--distance",
     .Section = eColorQuality,
     .Help = "write distance.png (heat map, colour bar in the space's units) and distance.npy "
             "(float32)",
     .Doc = "write `distance.png` (heat map with a colour bar in the space's units) and "
            "`distance.npy` (float32, height × width)",
     .Apply = [](tOptions& o, const std::string&) { o.Distance = true; }},
    {.Name = "--scene",
     .Argument = "even|shadows",
     .Section = eColorQuality,
     .Help = "the built-in scene under even light (default) or shadows: hard light with cast "
             "shadows",
     .Doc = "the built-in scene under even light (default) or hard light with cast shadows",
     .Apply =
         [](tOptions& o, const std::string& v) {
             // ParseChoice returns the index of the matched word, so shadows, at index 1, sets
             // Shadows and even clears it.
             o.Shadows = ParseChoice(v, "--scene", {"even", "shadows"}) == 1;
         }},

    // Speed.
    {.Name = "--table",
     .Argument = "auto|on|off",
     .Section = eSpeed,
     .Help = "when to compile the classifier into a lookup table that makes the map: auto "
             "(default) when the pixels to classify pay for the compile, on whenever it fits, "
             "off never",
     .Doc = "when to compile the classifier into a lookup table that makes the map: `auto` (the "
            "default) when the pixels to classify (width × height × `--repeat`) reach a quarter "
            "of the table's entries, and in a batch once the pictures classified so far do; "
            "`on` whenever it fits; `off` never. The map is the same either way",
     .Apply =
         [](tOptions& o, const std::string& v)
     {
         // The array is indexed by ParseChoice's result, so its order must follow the word list:
         // auto, on, off.
         const enTableUse uses[] = {enTableUse::eAuto, enTableUse::eOn, enTableUse::eOff};
         // An unmatched word is refused by ParseChoice before the array is indexed.
         o.Table = uses[ParseChoice(v, "--table", {"auto", "on", "off"})];
     }},
    {.Name = "--no-table",
     .Section = eSpeed,
     .Help = "the same as --table off: the map comes from the classifier's own Classify (image) "
             "alone",
     .Doc = "the same as `--table off`: the map comes from the classifier's `Classify` (image) "
            "alone",
     .Apply = [](tOptions& o, const std::string&) { o.Table = enTableUse::eOff; }},
    {.Name = "--threads",
     .Argument = "N",
     .Section = eSpeed,
     .Help = "threads of the table's Classify; default 0 = the host's worker-thread setting: "
             "VEK_WORKER_THREADS, or one per core (but one less from 3 cores up), one per "
             "2^20 pixels at most",
     .Doc = "threads of the table's `Classify`, 0..1024; 0 (the default) is the host's "
            "worker-thread setting, read when the classifier library is loaded: "
            "`VEK_WORKER_THREADS`, or one per processor, leaving one to the host on machines with "
            "three or more; with 0, one thread per 2^20 pixels at most (a smaller frame runs on "
            "the calling thread), and never more than the image has rows, nor more than one per "
            "65,536 pixels. Not with `--no-table`",
     .Apply =
         [](tOptions& o, const std::string& v)
     {
         // 0 is accepted and means the host's worker-thread setting; kMaxThreads caps explicit
         // counts.
         o.Threads = static_cast<int>(ParseIntegerIn(v, "--threads", 0, kMaxThreads));
         // Records that --threads was given, so that checks of option combinations can see it.
         o.ThreadsGiven = true;
     }},
    {.Name = "--repeat",
     .Argument = "N",
     .Section = eSpeed,
     .Help = "classify N times: the time of the first call, and of the fastest; default 1",
     .Doc = "classify N times and report the time of the first call (the one a single run "
            "takes) and of the fastest; default 1",
     .Apply =
         [](tOptions& o, const std::string& v)
     {
         // Between 1 and 1000 calls; the default of 1 times a single run.
         o.Repeat = static_cast<int>(ParseIntegerIn(v, "--repeat", 1, 1000));
         // Records that --repeat was given explicitly.
         o.RepeatGiven = true;
     }},

    // Batch.
    {.Name = "--batch",
     .Section = eBatch,
     .Help = "classify every picture given (a folder gives its files) with the classifier of "
             "--load; one CSV row per picture, a damaged picture reported in its row",
     .Doc = "classify every picture given (a folder gives its files) with the classifier of "
            "`--load`; see [Batch mode](#batch-mode)",
     .NoValue = "the pictures and folders follow it",
     .Apply = [](tOptions& o, const std::string&) { o.Batch = true; }},
    {.Name = "--csv",
     .Argument = "FILE",
     .Section = eBatch,
     .Help = "the CSV of --batch; default DIR/batch.csv",
     .Doc = "the table `--batch` writes; default `DIR/batch.csv` in the `--out` folder",
     .Apply =
         [](tOptions& o, const std::string& v)
     {
         // An empty name is refused here, because the default path is used only when no --csv is
         // given.
         if (v.empty())
         {
             throw CUsageError("--csv: the file name is empty");
         }
         // Any other non-empty text is kept as the path, unchecked until the file is written.
         o.CsvPath = v;
     }},

    // Objects.
    {.Name = "--objects",
     .Section = eObjects,
     .Help = "find the objects of each class (connected regions of one class): objects.csv, one "
             "row each, their counts in the summary, numbered boxes on compare.png; with --batch "
             "a count per class in the CSV",
     .Doc = "find the objects of each class, the connected regions of its pixels: `objects.csv` "
            "lists them (see [Objects](#objects)), the summary counts them per class and "
            "`compare.png` frames each in a numbered box; with `--batch`, an `objects_NAME` "
            "column per class counts them in each picture",
     .Apply = [](tOptions& o, const std::string&) { o.Objects = true; }},
    {.Name = "--min-area",
     .Argument = "N",
     .Section = eObjects,
     .Help = "--objects: list and count only objects of at least N pixels; default 1",
     .Doc = "`--objects`: list and count only the objects of at least N pixels, 0..2^31; "
            "default 1",
     .Apply =
         [](tOptions& o, const std::string& v)
     {
         // The area may go up to 2^31, as kMaxMinArea allows.
         o.MinArea = ParseIntegerIn(v, "--min-area", 0, kMaxMinArea);
         // --min-area and --connectivity share this flag, so a check can see that an object
         // selection was given.
         o.ObjectSelectionGiven = true;
     }},
    {.Name = "--connectivity",
     .Argument = "4|8",
     .Section = eObjects,
     .Help = "--objects: 8 (default) joins pixels that touch at a side or a corner, 4 only at a "
             "side",
     .Doc = "`--objects`: `8` (the default) joins the pixels of a class that touch at a side or "
            "a corner into one object, `4` only those that share a side",
     .Apply =
         [](tOptions& o, const std::string& v)
     {
         // Index 0 is the word 4; the only other accepted word, 8, gives 8.
         o.Connectivity = ParseChoice(v, "--connectivity", {"4", "8"}) == 0 ? 4 : 8;
         // Shared with --min-area.
         o.ObjectSelectionGiven = true;
     }},

    // Output.
    {.Name = "--out",
     .Argument = "DIR",
     .Section = eOutput,
     .Help = "output folder; default colorclass-out",
     .Doc = "output folder, created if needed; default `colorclass-out`",
     .Apply =
         [](tOptions& o, const std::string& v)
     {
         // An empty folder name is refused, so the output folder always has a name.
         if (v.empty())
         {
             throw CUsageError("--out: the folder name is empty");
         }
         // The default folder stays in place unless a non-empty name is given.
         o.OutDir = v;
     }},
    {.Name = "--unclassified",
     .Argument = "checker|black",
     .Section = eOutput,
     .Help = "how unclassified pixels look: checker (default) or black",
     .Doc = "how pixels of no class are drawn; default `checker`",
     .Apply =
         [](tOptions& o, const std::string& v)
     {
         // The array is indexed by ParseChoice's result, so it must follow the word order:
         // checker, then black.
         const enUnclassifiedStyle styles[] = {enUnclassifiedStyle::eChecker,
                                               enUnclassifiedStyle::eBlack};
         o.Unclassified = styles[ParseChoice(v, "--unclassified", {"checker", "black"})];
         // Records that the style was set explicitly.
         o.UnclassifiedGiven = true;
     }},
    {.Name = "--help",
     .Alias = "-h",
     .Section = eOutput,
     .Help = "this text",
     .Apply = [](tOptions& o, const std::string&) { o.ShowHelp = true; }},
    {.Name = "--version",
     .Section = eOutput,
     .Help = "program and classifier version",
     .Apply = [](tOptions& o, const std::string&) { o.ShowVersion = true; }},
    {.Name = "--help-markdown",
     .Help = "the option table of docs/colorclass.md",
     .Apply = [](tOptions& o, const std::string&) { o.ShowHelpMarkdown = true; }},
};

}  // namespace

// The span views an array with static storage, so it stays valid for the whole run.
std::span<const tOptionRecord> OptionTable() { return kOptions; }

// The span views the static list of sections.
std::span<const tOptionSection> OptionSections() { return kSections; }

const char* UsageHead()
{
    // A raw string: its line breaks and spacing are printed exactly as they stand, including the
    // indent of the second usage line.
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
)";
}

const char* UsageTail()
{
    // A raw string ending in a newline, like UsageHead's text, so whatever is printed after it
    // starts on a fresh line.
    return R"(When the work pays for it (see --table), the trained classifier is also
compiled into a lookup table (when it fits: bits x channels at most 24) that
makes the map; Classify (image) still runs, for the overall class, the sample
statistics and a check that both maps are the same.

Writes DIR/map.png (each class in its learned mean colour), DIR/compare.png
(input beside the map, a legend below), DIR/map-ids.png (gray, value = class ID) and
DIR/summary.txt; with the built-in scene also DIR/scene.png and
DIR/scene-labels.png; with --distance DIR/distance.png and DIR/distance.npy;
with --objects DIR/objects.csv. --batch writes the CSV only: file, width,
height, pixels, the share of each class ID (0: none), with --objects the
objects of each class, overall_class, read_ms, classify_ms, error. Exit status: 0 success, 1 failure (in a batch: a
picture could not be classified), 2 bad command line, 3 internal error.

The classifier's name "Cuboid Thresold + Euclidian Distance" is spelt so on
purpose: every saved classifier holds it and --load refuses another, so it is
part of the saved format. Do not correct it.
)";
}

}  // namespace colorclass
