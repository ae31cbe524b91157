#include "App.h"

#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

#include "AppError.h"
#include "ClassifierHost.h"
#include "ColorQuality.h"
#include "FitWarnings.h"
#include "Labels.h"
#include "MapObjects.h"
#include "ModelRun.h"
#include "Outputs.h"
#include "Pictures.h"
#include "Report.h"
#include "Scene.h"
#include "TableHost.h"
#include "Teach.h"
#include "Thresholds.h"
#include "ZivirEvavaveredIvedor/ColorSpaces.h"
#include "ZivirEvavaveredIvedor/ThresholdPolicy.h"

namespace colorclass
{

namespace
{

// What one run learns on its way from the picture to the files.
struct tRun
{
    std::optional<tScene> Scene;  // when the input is the built-in scene
    tRgbaImage Image;             // the picture as people see it, RGB
    tRgbaImage Converted;         // the picture in the classifier's space, unless that is RGB
    std::optional<tLabelClasses> Labels;
    CClassifierHost Host;
    std::vector<int> IdOfClass;  // per label class
    std::vector<int> IdOfRect;   // per teaching rectangle
    bool KeepSaved = false;      // a loaded classifier keeps its saved thresholds
    bool AlphaFromRule = false;
    bool Policy = false;             // thresholds by the default policy
    std::vector<tTuningRow> Tuning;  // with --auto-thresholds
    std::optional<tDistanceMap> Distances;
    tReport Report;

    // The picture the classifier sees: in its colour space.
    const tRgbaImage& Working() const
    {
        return Host.ColorSpace() == kColorSpaceRgba ? Image : Converted;
    }
};

// Read: the picture (or the built-in scene) and the label image to teach
// from, when there is one.
void ReadInput(const tOptions& options, tRun& run)
{
    if (options.ImagePath.empty())
    {
        run.Scene =
            GenerateScene(options.Shadows ? enSceneLighting::eShadows : enSceneLighting::eEven);
        run.Image = run.Scene->Image;
        run.Report.Source = options.Shadows ? "built-in inspection scene, hard light and shadows"
                                            : "built-in inspection scene";
    }
    else
    {
        run.Image = ReadPicture(options.ImagePath);
        run.Report.Source = "'" + options.ImagePath + "'";
    }
    run.Report.Width = run.Image.Width;
    run.Report.Height = run.Image.Height;

    if (!options.LabelPath.empty())
    {
        const tRgbaImage labelImage = ReadPicture(options.LabelPath);
        if (labelImage.Width != run.Image.Width || labelImage.Height != run.Image.Height)
        {
            throw CAppError(FormatText("label image '%s' is %dx%d pixels but the image is %dx%d",
                                       options.LabelPath.c_str(), labelImage.Width,
                                       labelImage.Height, run.Image.Width, run.Image.Height));
        }
        run.Labels = ScanLabels(labelImage, options.LabelPath);
    }
    else if (run.Scene && options.TeachRects.empty() && options.LoadPath.empty())
    {
        run.Labels = ScanLabels(run.Scene->Labels, "built-in scene labels");
    }
}

// Teach: the classifier taught from the labels or rectangles, or loaded.
void Teach(const tOptions& options, tRun& run)
{
    tReport& report = run.Report;
    if (!options.LoadPath.empty())
    {
        report.Classes = LoadClasses(run.Host, options.LoadPath);
        CheckLoadedSpace(options, run.Host);
    }
    else
    {
        IMG_ATTR space = static_cast<IMG_ATTR>(options.Space);
        if (space == Zivir::ColorSpaceAttr(Zivir::enColorSpace::eHsv))
        {
            // The classes to come, by label colour or rectangle name.
            std::vector<int> byLabel(256);
            // Grouped as TeachFromRects will teach them.
            const std::vector<int> byRect = ClassOfRect(options.TeachRects);
            for (std::size_t k = 0; k < byLabel.size(); ++k)
            {
                byLabel[k] = static_cast<int>(k);
            }
            for (const tTeachRect& rect : options.TeachRects)
            {
                CheckInside(rect, run.Image, "--teach");
            }
            const int shift = ChooseHueShift(
                TaughtPixels(run.Image, run.Labels, byLabel, options.TeachRects, byRect), options);
            space = Zivir::ColorSpaceAttr(Zivir::enColorSpace::eHsv, shift);
        }
        run.Host.Create(options.Components, options.BitResolution, space);
    }
    // The classifier sees the picture in its colour space; people see RGB.
    if (run.Host.ColorSpace() != kColorSpaceRgba)
    {
        run.Converted = ToColorSpace(run.Image, run.Host.ColorSpace());
    }
    if (options.LoadPath.empty())
    {
        report.Classes =
            run.Labels
                ? TeachFromLabels(run.Host, run.Working(), *run.Labels,
                                  run.Scene ? run.Scene->Classes : std::vector<tSceneClass>{},
                                  run.IdOfClass)
                : TeachFromRects(run.Host, run.Working(), options.TeachRects, run.IdOfRect);
    }
    report.Space = run.Host.ColorSpace();
    for (const tTeachRect& rect : options.RejectRects)
    {
        CheckInside(rect, run.Image, "--reject");
    }
    report.ClassifierName = run.Host.Name();
    report.ClassifierVersion = run.Host.Version();
    report.Components = run.Host.Components();
    report.BitResolution = run.Host.BitResolution();
}

// Threshold: by the default policy (narrowed against counter-examples with
// --auto-thresholds), by the --sigma rule (tuned with --auto-thresholds), or
// as saved.
void Threshold(const tOptions& options, tRun& run)
{
    run.KeepSaved = !options.LoadPath.empty() && !options.ThresholdRuleGiven;
    run.Policy = options.LoadPath.empty() && !options.ThresholdRuleGiven;
    if (!options.AutoThresholds && !run.Policy)
    {
        run.AlphaFromRule = SetClassThresholds(options, run.Host, run.Report.Classes);
        return;
    }
    std::vector<std::uint32_t> rejected;
    for (const tTeachRect& rect : options.RejectRects)
    {
        const std::vector<std::uint32_t> pixels = PixelsOf(run.Working(), rect);
        rejected.insert(rejected.end(), pixels.begin(), pixels.end());
    }
    const std::vector<tTaughtPixels> taught =
        TaughtPixels(run.Working(), run.Labels, run.IdOfClass, options.TeachRects, run.IdOfRect);
    run.Tuning = run.Policy ? PolicyClassThresholds(run.Host, taught, rejected, options)
                            : TuneClassThresholds(run.Host, taught, rejected, options);
    for (tClassRow& row : run.Report.Classes)
    {
        row.Learned = run.Host.Learned(row.Id);
        row.Thresholds = run.Host.Thresholds(row.Id);
    }
}

// Report, first half: the classifier, where its classes came from, the
// threshold rule and the class table.
void PrintClassifier(const tOptions& options, const tRun& run, std::ostream& out)
{
    const tReport& report = run.Report;
    PrintHeading(out, report);
    if (!options.LoadPath.empty())
    {
        out << "Loaded " << report.Classes.size() << " classes from '" << options.LoadPath << "'"
            << (run.KeepSaved ? " with their saved thresholds" : "") << "\n";
        if (run.AlphaFromRule)
        {
            out << kAlphaFromRuleNote << "\n";
        }
    }
    else
    {
        out << "Taught " << report.Classes.size() << " classes from "
            << (run.Labels ? (options.LabelPath.empty() ? std::string("the scene's label image")
                                                        : "'" + options.LabelPath + "'")
                           : std::to_string(options.TeachRects.size()) + " rectangles")
            << "\n";
    }
    if (run.Policy)
    {
        double floors[4];
        Zivir::DefaultFloors(report.Space, floors);
        const bool lab = report.Space == Zivir::ColorSpaceAttr(Zivir::enColorSpace::eLab);
        const bool rgb = report.Space == Zivir::ColorSpaceAttr(Zivir::enColorSpace::eRgb);
        out << FormatText(
                   "Thresholds: per class and channel max(3 x robust spread, floor %s, "
                   "half the distance to the nearest class)%s",
                   lab ? "16 ΔE*ab"
                   : rgb
                       ? FormatText("a fifth of the class colour's length, at least %g", floors[0])
                             .c_str()
                       : FormatText("%g/%g/%g", floors[0], floors[1], floors[2]).c_str(),
                   options.AutoThresholds ? ", narrowed against the counter-examples" : "")
            << "\n";
    }
    else if (options.AutoThresholds)
    {
        out << FormatText(
                   "Thresholds: k x learned std dev, at least %g, k up to %g as the "
                   "counter-examples allow",
                   options.MinThreshold, options.SigmaGiven ? options.Sigma : 6.0)
            << "\n";
    }
    else if (!run.KeepSaved)
    {
        out << (options.Thresholds.empty()
                    ? FormatText("Thresholds: %g x learned std dev, at least %g", options.Sigma,
                                 options.MinThreshold)
                    : std::string("Thresholds: fixed by --threshold"))
            << "\n";
    }
    PrintClassTable(out, report);
    if (!run.Tuning.empty() && options.AutoThresholds)
    {
        PrintTuning(out, run.Tuning, report.Classes, run.Policy);
    }
}

// The table, when it fits and (with --table auto) the pixels to classify pay
// for compiling it: it makes the map, which must be the classifier's.
void ClassifyWithTable(const tOptions& options, tRun& run)
{
    tReport& report = run.Report;
    const std::size_t entries = TableEntries(run.Host.Components(), run.Host.BitResolution());
    const std::uint64_t pixels =
        run.Image.PixelCount() * static_cast<std::uint64_t>(options.Repeat);
    if (options.Table == enTableUse::eAuto && entries != 0 && pixels < PixelsThatPayFor(entries))
    {
        report.TableNotCompiled = FormatText(
            "%llu pixels to classify do not pay for a %s table (it pays from %llu; "
            "--table on compiles it)",
            static_cast<unsigned long long>(pixels), FormatTableSize(entries).c_str(),
            static_cast<unsigned long long>(PixelsThatPayFor(entries)));
        return;
    }
    CTableHost table;
    if (!table.Compile(run.Host.Object()))
    {
        report.TableNotUsed = table.Reason();
        return;
    }
    tTableResult result = table.Classify(run.Working(), options.Threads, options.Repeat);
    CheckSameMap(result, report.Run.Map, run.Image.Width);
    // Equal, but the table's is the map a host that uses it would get.
    report.Run.Map = std::move(result.Map);
    report.Table = result.Run;
    // Objects in the same pass as the map, when the table reads the picture
    // as read (their mean colours are of that picture).
    if (options.Objects && run.Host.ColorSpace() == kColorSpaceRgba)
    {
        report.Objects = ClassifyMapObjects(options, table.Table(), run.Image, report.Run.Map);
    }
}

// Classify: the classifier's own Classify (image) always runs (it gives the
// overall class and the sample statistics, and the map the table must
// match); the table makes the map when it is used.
void Classify(const tOptions& options, tRun& run)
{
    tReport& report = run.Report;
    report.Run = run.Host.Classify(run.Working(), options.Repeat);
    if (options.Table != enTableUse::eOff)
    {
        ClassifyWithTable(options, run);
    }
    for (const std::uint8_t id : report.Run.Map)
    {
        ++report.PixelsPerId[id];
    }
    if (run.Labels && !run.IdOfClass.empty())
    {
        report.Agreement = Agreement(*run.Labels, run.IdOfClass, report.Run.Map);
    }
    if (options.Distance)
    {
        run.Distances = MeasureDistances(run.Host, run.Working(), options.Threads);
    }
}

// The share of the pixels the map gives class id that lie beyond its
// floors (Zivir::ShareBeyondFloors).
double ShareBeyondFloors(tRun& run, int id)
{
    const std::vector<std::uint8_t>& map = run.Report.Run.Map;
    const tRgbaImage& working = run.Working();
    std::vector<std::uint32_t> taken;
    for (std::size_t i = 0; i < map.size(); ++i)
    {
        std::uint32_t pixel = 0;
        if (map[i] == id)
        {
            std::memcpy(&pixel, &working.Pixels[4 * i], sizeof pixel);
            taken.push_back(pixel);
        }
    }
    double share = 1.0;
    const char* message = nullptr;
    if (!Zivir::ShareBeyondFloors(run.Host.Object(), id, taken.data(), taken.size(), share,
                                  &message))
        throw CAppError(std::string("cannot judge the fit: ") + message);
    return share;
}
}  // namespace

void RunColorClass(const tOptions& options, std::ostream& out)
{
    if (options.NearestNeighbours || (!options.LoadPath.empty() && IsModelFileAt(options.LoadPath)))
    {
        RunModel(options, out);
        return;
    }
    tRun run;
    ReadInput(options, run);
    const std::filesystem::path outDir = CreateOutputFolder(options.OutDir);
    Teach(options, run);
    Threshold(options, run);
    PrintClassifier(options, run, out);
    Classify(options, run);
    if (options.Objects && !run.Report.Objects)
    {
        run.Report.Objects = FindMapObjects(options, run.Report.Run.Map, run.Image.Width,
                                            run.Image.Height, &run.Image);
    }
    if (!options.SavePath.empty())
    {
        // With the colours the pictures draw the classes in.
        const std::size_t size = run.Host.Save(
            options.SavePath, ClassInfo(run.Report.Classes, DisplayColors(run.Report, run.Image)));
        out << "\nSaved the classifier to '" << options.SavePath << "' (" << size << " bytes)\n";
    }
    PrintRun(out, run.Report);
    PrintFitWarnings(
        options,
        {run.Image, run.Report.Run.Map, run.Labels ? &*run.Labels : nullptr, run.IdOfClass,
         run.IdOfRect, false, [&run](int id) { return ShareBeyondFloors(run, id); }},
        run.Report, out);
    if (run.Distances)
    {
        PrintDistances(out, *run.Distances, run.Report.Run.Map, run.Report.Classes);
    }
    WriteOutputs(options, run.Report,
                 {run.Image, run.IdOfRect, run.Distances ? &*run.Distances : nullptr,
                  run.Scene ? &*run.Scene : nullptr},
                 outDir, out);
}

}  // namespace colorclass
