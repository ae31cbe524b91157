#include "App.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>

#include "AppError.h"
#include "ClassifierHost.h"
#include "ColorQuality.h"
#include "Drawing.h"
#include "Labels.h"
#include "Pictures.h"
#include "Render.h"
#include "Report.h"
#include "Scene.h"
#include "TableHost.h"
#include "ZivirEvavaveredIvedor/SigmaThresholds.h"

namespace colorclass
{

namespace
{

std::string HexColor(const tRgb& color)
{
    return FormatText("#%02x%02x%02x", color[0], color[1], color[2]);
}

// Teaches one class per label colour; returns the rows (ID, name, label) and,
// per label class k, its colour ID.
std::vector<tClassRow> TeachFromLabels(CClassifierHost& host, const tRgbaImage& image,
                                       const tLabelClasses& labels,
                                       const std::vector<tSceneClass>& knownNames,
                                       std::vector<int>& idOfClass)
{
    std::vector<tClassRow> rows;
    idOfClass.assign(labels.Colors.size() + 1, 0);
    for (std::size_t k = 1; k <= labels.Colors.size(); ++k)
    {
        tClassRow row;
        row.Id = host.NewColorId();
        row.Label = HexColor(labels.Colors[k - 1]);
        row.Name = row.Label;
        for (const tSceneClass& known : knownNames)
        {
            if (known.LabelColor == labels.Colors[k - 1])
            {
                row.Name = known.Name;
            }
        }
        idOfClass[k] = row.Id;
        rows.push_back(row);
    }
    host.StartTeach();
    std::vector<std::uint8_t> mask(image.PixelCount());
    for (std::size_t k = 1; k <= labels.Colors.size(); ++k)
    {
        std::transform(labels.ClassOf.begin(), labels.ClassOf.end(), mask.begin(),
                       [k](std::uint8_t c) { return c == k ? 1 : 0; });
        host.TeachMasked(image, mask, idOfClass[k]);
    }
    host.EndTeach();
    return rows;
}

// Teaches the rectangles; idOfRect receives the colour ID of each.
std::vector<tClassRow> TeachFromRects(CClassifierHost& host, const tRgbaImage& image,
                                      const std::vector<tTeachRect>& rects,
                                      std::vector<int>& idOfRect)
{
    for (const tTeachRect& rect : rects)
    {
        CheckInside(rect, image, "--teach");
    }
    // Rectangles that share a name teach one class.
    std::vector<tClassRow> rows;
    idOfRect.clear();
    std::map<std::string, int> idOfName;
    for (std::size_t i = 0; i < rects.size(); ++i)
    {
        const std::string& name = rects[i].Name;
        if (!name.empty() && idOfName.count(name) != 0)
        {
            idOfRect.push_back(idOfName[name]);
            continue;
        }
        if (rows.size() == 255)
        {
            throw CUsageError("more than 255 classes given with --teach");
        }
        tClassRow row;
        row.Id = host.NewColorId();
        row.Name = name.empty() ? "rect-" + std::to_string(i + 1) : name;
        idOfName[row.Name] = row.Id;
        idOfRect.push_back(row.Id);
        rows.push_back(row);
    }
    host.StartTeach();
    for (std::size_t i = 0; i < rects.size(); ++i)
    {
        const tTeachRect& rect = rects[i];
        host.TeachRect(image, static_cast<std::int32_t>(rect.X), static_cast<std::int32_t>(rect.Y),
                       static_cast<std::int32_t>(rect.Width),
                       static_cast<std::int32_t>(rect.Height), idOfRect[i]);
    }
    host.EndTeach();
    return rows;
}

// The threshold rule: K x learned standard deviation with a floor, or the
// fixed values of --threshold (one for all used channels, or one each).
std::array<double, 4> RuleThresholds(const tOptions& options, std::uint8_t components,
                                     const tLearnedClass& learned)
{
    std::array<double, 4> thresholds{};
    const int used = CountChannels(components);
    const std::size_t given = options.Thresholds.size();
    if (given != 0 && given != 1 && given != static_cast<std::size_t>(used))
    {
        throw CUsageError("--threshold: give one value or " + std::to_string(used) +
                          " (one per used channel, " + ComponentsName(components) + ")");
    }
    int index = 0;
    for (int c = 0; c < 4; ++c)
    {
        if (((components >> c) & 1) == 0)
        {
            continue;
        }
        if (given != 0)
        {
            thresholds[c] = options.Thresholds[given == 1 ? 0 : index];
        }
        else
        {
            thresholds[c] =
                Zivir::SigmaThreshold(learned.Variance[c], options.Sigma, options.MinThreshold);
        }
        ++index;
    }
    return thresholds;
}

// Colour to draw each ID in: the learned mean of the used channels; a channel
// not in use has no learned mean, so it takes the mean of the pixels mapped to
// the class. In another colour space than RGB the learned means are no RGB
// colours: every channel takes the mean of the mapped pixels (image is the
// RGB picture).
std::vector<tRgb> DisplayColors(const tReport& report, const tRgbaImage& image)
{
    const bool meansAreRgb = report.Space == kColorSpaceRgba;
    std::vector<std::array<double, 3>> sums(256, {0.0, 0.0, 0.0});
    for (std::size_t i = 0; i < image.PixelCount(); ++i)
    {
        for (int c = 0; c < 3; ++c)
        {
            sums[report.Run.Map[i]][c] += image.Pixels[i * 4 + c];
        }
    }
    std::vector<tRgb> colors(256, tRgb{0, 0, 0});
    for (const tClassRow& row : report.Classes)
    {
        for (int c = 0; c < 3; ++c)
        {
            double value = 128.0;
            if (meansAreRgb && ((report.Components >> c) & 1))
            {
                value = row.Learned.Mean[c];
            }
            else if (report.PixelsPerId[row.Id] != 0)
            {
                value = sums[row.Id][c] / static_cast<double>(report.PixelsPerId[row.Id]);
            }
            colors[row.Id][c] = static_cast<std::uint8_t>(std::clamp(std::lround(value), 0l, 255l));
        }
    }
    return colors;
}

// The pixels each class was taught: by label colour, or by rectangle.
std::vector<tTaughtPixels> TaughtPixels(const tRgbaImage& image,
                                        const std::optional<tLabelClasses>& labels,
                                        const std::vector<int>& idOfClass,
                                        const std::vector<tTeachRect>& rects,
                                        const std::vector<int>& idOfRect)
{
    // By colour ID while collecting; the classes in ID order at the end.
    std::vector<std::vector<std::uint32_t>> byId(256);
    if (labels)
    {
        for (std::size_t i = 0; i < image.PixelCount(); ++i)
        {
            const std::uint8_t k = labels->ClassOf[i];
            if (k != 0)
            {
                std::uint32_t pixel;
                std::memcpy(&pixel, image.Pixels.data() + 4 * i, sizeof pixel);
                byId[static_cast<std::size_t>(idOfClass[k])].push_back(pixel);
            }
        }
    }
    else
    {
        for (std::size_t i = 0; i < rects.size(); ++i)
        {
            const std::vector<std::uint32_t> pixels = PixelsOf(image, rects[i]);
            std::vector<std::uint32_t>& into = byId[static_cast<std::size_t>(idOfRect[i])];
            into.insert(into.end(), pixels.begin(), pixels.end());
        }
    }
    std::vector<tTaughtPixels> taught;
    for (int id = 1; id < 256; ++id)
    {
        if (!byId[static_cast<std::size_t>(id)].empty())
        {
            taught.push_back({id, std::move(byId[static_cast<std::size_t>(id)])});
        }
    }
    return taught;
}

void PrintTuning(std::ostream& out, const std::vector<tTuningRow>& rows,
                 const std::vector<tClassRow>& classes)
{
    out << "\nThresholds tuned against counter-examples (the --reject rectangles and the other "
           "classes' taught pixels):\n";
    out << FormatText(" ID  %-14s %6s  %13s  %15s\n", "name", "k", "own accepted", "counter taken");
    for (const tTuningRow& row : rows)
    {
        std::string name;
        for (const tClassRow& c : classes)
        {
            if (c.Id == row.Id)
            {
                name = c.Name;
            }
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
    for (std::size_t i = 0; i < map.size(); ++i)
    {
        if (std::isfinite(distances.Distance[i]))
        {
            (map[i] != 0 ? inside : outside)[distances.Class[i]].push_back(distances.Distance[i]);
        }
    }
    for (const tClassRow& row : classes)
    {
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
        out << FormatText("%3d  %-14s %12zu %10.2f %10.2f %10.2f\n", row.Id, row.Name.c_str(),
                          own.size(), median, p99,
                          quantile(outside[static_cast<std::size_t>(row.Id)], 50));
    }
}

std::string Join(const std::filesystem::path& dir, const char* name)
{
    return (dir / name).string();
}

}  // namespace

bool SetClassThresholds(const tOptions& options, CClassifierHost& host,
                        std::vector<tClassRow>& classes)
{
    // A loaded classifier keeps its own unless a rule is given; its stream
    // holds none for alpha, so alpha gets the rule.
    const bool keepSaved = !options.LoadPath.empty() && !options.ThresholdRuleGiven;
    bool alphaFromRule = false;
    for (tClassRow& row : classes)
    {
        row.Learned = host.Learned(row.Id);
        std::array<double, 4> thresholds = RuleThresholds(options, host.Components(), row.Learned);
        if (keepSaved)
        {
            const std::array<float, 4> saved = host.Thresholds(row.Id);
            for (int c = 0; c < 3; ++c)
            {
                thresholds[c] = saved[c];
            }
            alphaFromRule = alphaFromRule || host.ChannelUsed(3);
        }
        host.SetThresholds(row.Id, thresholds);
        row.Thresholds = host.Thresholds(row.Id);
    }
    return alphaFromRule;
}

std::vector<tClassRow> LoadClasses(CClassifierHost& host, const std::string& path)
{
    host.Load(path);
    std::vector<tClassRow> classes;
    for (const int id : host.ColorIds())
    {
        tClassRow row;
        row.Id = id;
        row.Name = "class-" + std::to_string(id);  // the stream holds no names
        classes.push_back(row);
    }
    return classes;
}

void RunColorClass(const tOptions& options, std::ostream& out)
{
    // Input image and, for the built-in scene, its labels.
    std::optional<tScene> scene;
    tRgbaImage image;
    tReport report;
    if (options.ImagePath.empty())
    {
        scene = GenerateScene(options.Shadows ? enSceneLighting::eShadows : enSceneLighting::eEven);
        image = scene->Image;
        report.Source = options.Shadows ? "built-in inspection scene, hard light and shadows"
                                        : "built-in inspection scene";
    }
    else
    {
        image = ReadPicture(options.ImagePath);
        report.Source = "'" + options.ImagePath + "'";
    }
    report.Width = image.Width;
    report.Height = image.Height;

    std::optional<tLabelClasses> labels;
    if (!options.LabelPath.empty())
    {
        const tRgbaImage labelImage = ReadPicture(options.LabelPath);
        if (labelImage.Width != image.Width || labelImage.Height != image.Height)
        {
            throw CAppError(FormatText("label image '%s' is %dx%d pixels but the image is %dx%d",
                                       options.LabelPath.c_str(), labelImage.Width,
                                       labelImage.Height, image.Width, image.Height));
        }
        labels = ScanLabels(labelImage, options.LabelPath);
    }
    else if (scene && options.TeachRects.empty() && options.LoadPath.empty())
    {
        labels = ScanLabels(scene->Labels, "built-in scene labels");
    }

    const std::filesystem::path outDir(options.OutDir);
    std::error_code error;
    std::filesystem::create_directories(outDir, error);
    if (error || !std::filesystem::is_directory(outDir))
    {
        throw CAppError("cannot create the output folder '" + options.OutDir +
                        "': " + (error ? error.message() : "a file of that name is in the way"));
    }

    // Classifier: taught here, or loaded.
    CClassifierHost host;
    std::vector<int> idOfClass;  // per label class
    std::vector<int> idOfRect;   // per teaching rectangle
    if (!options.LoadPath.empty())
    {
        report.Classes = LoadClasses(host, options.LoadPath);
        CheckLoadedSpace(options, host);
    }
    else
    {
        host.Create(options.Components, options.BitResolution,
                    static_cast<IMG_ATTR>(options.Space));
    }
    // The classifier sees the picture in its colour space; people see RGB.
    const bool inRgb = host.ColorSpace() == kColorSpaceRgba;
    const tRgbaImage converted = inRgb ? tRgbaImage() : ToColorSpace(image, host.ColorSpace());
    const tRgbaImage& working = inRgb ? image : converted;
    if (options.LoadPath.empty())
    {
        report.Classes =
            labels ? TeachFromLabels(host, working, *labels,
                                     scene ? scene->Classes : std::vector<tSceneClass>{}, idOfClass)
                   : TeachFromRects(host, working, options.TeachRects, idOfRect);
    }
    report.Space = host.ColorSpace();
    for (const tTeachRect& rect : options.RejectRects)
    {
        CheckInside(rect, image, "--reject");
    }
    report.ClassifierName = host.Name();
    report.ClassifierVersion = host.Version();
    report.Components = host.Components();
    report.BitResolution = host.BitResolution();

    const bool keepSaved = !options.LoadPath.empty() && !options.ThresholdRuleGiven;
    bool alphaFromRule = false;
    std::vector<tTuningRow> tuning;
    if (options.AutoThresholds)
    {
        std::vector<std::uint32_t> rejected;
        for (const tTeachRect& rect : options.RejectRects)
        {
            const std::vector<std::uint32_t> pixels = PixelsOf(working, rect);
            rejected.insert(rejected.end(), pixels.begin(), pixels.end());
        }
        tuning = TuneClassThresholds(
            host, TaughtPixels(working, labels, idOfClass, options.TeachRects, idOfRect), rejected,
            options);
        for (tClassRow& row : report.Classes)
        {
            row.Learned = host.Learned(row.Id);
            row.Thresholds = host.Thresholds(row.Id);
        }
    }
    else
    {
        alphaFromRule = SetClassThresholds(options, host, report.Classes);
    }

    PrintHeading(out, report);
    if (!options.LoadPath.empty())
    {
        out << "Loaded " << report.Classes.size() << " classes from '" << options.LoadPath << "'"
            << (keepSaved ? " with their saved thresholds" : "") << "\n";
        if (alphaFromRule)
        {
            out << kAlphaFromRuleNote << "\n";
        }
    }
    else
    {
        out << "Taught " << report.Classes.size() << " classes from "
            << (labels ? (options.LabelPath.empty() ? std::string("the scene's label image")
                                                    : "'" + options.LabelPath + "'")
                       : std::to_string(options.TeachRects.size()) + " rectangles")
            << "\n";
    }
    if (options.AutoThresholds)
    {
        out << FormatText(
                   "Thresholds: k x learned std dev, at least %g, k up to %g as the "
                   "counter-examples allow",
                   options.MinThreshold, options.SigmaGiven ? options.Sigma : 6.0)
            << "\n";
    }
    else if (!keepSaved)
    {
        out << (options.Thresholds.empty()
                    ? FormatText("Thresholds: %g x learned std dev, at least %g", options.Sigma,
                                 options.MinThreshold)
                    : std::string("Thresholds: fixed by --threshold"))
            << "\n";
    }
    PrintClassTable(out, report);
    if (!tuning.empty())
    {
        PrintTuning(out, tuning, report.Classes);
    }

    if (!options.SavePath.empty())
    {
        const std::uint32_t size = host.Save(options.SavePath);
        out << "\nSaved the classifier to '" << options.SavePath << "' (" << size << " bytes)\n";
    }

    // The classifier's own Classify (image) always runs: it gives the overall
    // class and the sample statistics, and the map the table must match.
    report.Run = host.Classify(working, options.Repeat);
    if (!options.NoTable)
    {
        CTableHost table;
        if (table.Compile(host.Object()))
        {
            tTableResult result = table.Classify(working, options.Threads, options.Repeat);
            CheckSameMap(result, report.Run.Map, image.Width);
            // Equal, but the table's is the map a host that uses it would get.
            report.Run.Map = std::move(result.Map);
            report.Table = result.Run;
        }
        else
        {
            report.TableNotUsed = table.Reason();
        }
    }
    for (const std::uint8_t id : report.Run.Map)
    {
        ++report.PixelsPerId[id];
    }
    if (labels && !idOfClass.empty())
    {
        report.Agreement = Agreement(*labels, idOfClass, report.Run.Map);
    }
    PrintRun(out, report);
    std::optional<tDistanceMap> distances;
    if (options.Distance)
    {
        distances = MeasureDistances(host, working, options.Threads);
        PrintDistances(out, *distances, report.Run.Map, report.Classes);
    }

    const std::vector<tRgb> colors = DisplayColors(report, image);
    const tRgbaImage map =
        RenderMap(report.Run.Map, image.Width, image.Height, colors, options.Unclassified);
    std::vector<std::string> written;
    auto write = [&](const char* name, const tRgbaImage& picture)
    {
        written.push_back(Join(outDir, name));
        WritePng(written.back(), picture, false);
    };
    write("map.png", map);
    // The teaching rectangles, framed on the input half in their class colour
    // inside a white frame; counter-examples in black inside white.
    tRgbaImage compare = RenderSideBySide(image, map);
    const auto frame = [&compare](const tTeachRect& rect, const tRgb& color)
    {
        const auto x = static_cast<std::int32_t>(rect.X);
        const auto y = static_cast<std::int32_t>(rect.Y);
        const auto w = static_cast<std::int32_t>(rect.Width);
        const auto h = static_cast<std::int32_t>(rect.Height);
        DrawFrame(compare, x - 1, y - 1, w + 2, h + 2, tRgb{255, 255, 255});
        DrawFrame(compare, x, y, w, h, color);
    };
    for (std::size_t i = 0; i < options.TeachRects.size(); ++i)
    {
        frame(options.TeachRects[i], colors[static_cast<std::size_t>(idOfRect[i])]);
    }
    for (const tTeachRect& rect : options.RejectRects)
    {
        frame(rect, tRgb{0, 0, 0});
    }
    std::vector<std::pair<std::string, tRgb>> legend;
    for (const tClassRow& row : report.Classes)
    {
        legend.emplace_back(FormatText("%d %s", row.Id, row.Name.c_str()),
                            colors[static_cast<std::size_t>(row.Id)]);
    }
    legend.emplace_back("unclassified", options.Unclassified == enUnclassifiedStyle::eBlack
                                            ? tRgb{0, 0, 0}
                                            : tRgb{54, 54, 54});
    write("compare.png", AddLegend(compare, legend));
    if (distances)
    {
        write("distance.png", DrawHeatMap(distances->Distance, image.Width, image.Height,
                                          HeatScale(distances->Distance), distances->Units));
        written.push_back(Join(outDir, "distance.npy"));
        WriteNpy(written.back(), distances->Distance, image.Width, image.Height);
    }
    written.push_back(Join(outDir, "map-ids.png"));
    WriteGrayPng(written.back(), report.Run.Map, image.Width, image.Height);
    if (scene)
    {
        write("scene.png", scene->Image);
        write("scene-labels.png", scene->Labels);
    }
    written.push_back(Join(outDir, "summary.txt"));
    WriteSummary(written.back(), report);

    out << "\nWrote:";
    for (const std::string& path : written)
    {
        out << " " << std::filesystem::path(path).filename().string();
    }
    out << "\nOutput folder: " << std::filesystem::absolute(outDir).lexically_normal().string()
        << "\n";
}

}  // namespace colorclass
