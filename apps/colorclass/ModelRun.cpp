/*
 * Runs colorclass with a nearest-neighbour colour model, from the picture to the outputs. RunModel
 * reads the picture or generates the built-in scene and finds any labels. It then either loads a
 * model file or builds a model and teaches it through TeachModel. It saves the model if asked,
 * compiles it with CompileModel, classifies the whole picture through the resulting table and
 * optionally lists objects. Finally it hands the map and counts to the shared printing,
 * fit-warning and output writers, while the class rows built along the way give each model class
 * ID its display name.
 */
#include "ModelRun.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "AppError.h"
#include "ClassifierHost.h"
#include "ColorQuality.h"
#include "FileIo.h"
#include "FitWarnings.h"
#include "Labels.h"
#include "MapObjects.h"
#include "Outputs.h"
#include "Report.h"
#include "Scene.h"
#include "TableHost.h"

namespace colorclass
{

namespace
{

// The compile's progress on a terminal, once it has taken a second.
struct tCompileProgressLine
{
    // When the compile began; progress is held back until a second has passed since then.
    std::chrono::steady_clock::time_point Start;
    // Set once a progress line has been printed, so that CompileModel knows to erase it
    // afterwards.
    bool Shown;
};

void ShowCompileProgress(double done, void* context)
{
    auto& line = *static_cast<tCompileProgressLine*>(context);
    // Under a second nothing is printed, so short compiles leave the terminal untouched.
    if (std::chrono::steady_clock::now() - line.Start < std::chrono::seconds(1))
        return;
    // The carriage return rewrites the same line each time; done is a fraction, so 0.374 prints "
    // 37 %".
    std::fprintf(stderr, "\rCompiling the model: %3.0f %%", done * 100.0);
    std::fflush(stderr);
    line.Shown = true;
}

Zivir::enColorSpace ModelSpace(std::int32_t space)
{
    // Values 1..4 are used as the enum's own values; anything else, including 0, falls back to
    // eLab.
    return space >= 1 && space <= 4 ? static_cast<Zivir::enColorSpace>(space)
                                    : Zivir::enColorSpace::eLab;
}

// Teaches every pixel of the rectangle under one ID; ID 0 teaches counter-examples.
void Teach(Zivir::CColorModel& model, const tRgbaImage& image, const tTeachRect& rect, int id)
{
    const std::vector<std::uint32_t> pixels = PixelsOf(image, rect);
    const char* message = nullptr;
    if (!model.TeachPixels(pixels.data(), pixels.size(), id, &message))
        throw CAppError(std::string("cannot teach the model: ") + message);
}

// A picture as read (RGBA, whole, unmasked), as the model reads it.
tColorInterfaceImage DescribeRgbaPicture(const tRgbaImage& image)
{
    tColorInterfaceImage desc = DescribeImage(image);
    // Overrides whatever colour space DescribeImage sets with RGBA, because the model reads the
    // picture as read.
    desc.ColorSpace = kColorSpaceRgba;
    return desc;
}

// The classes taught from the rectangles (those of one name as one class)
// or from the labels, then the counter-examples.
std::vector<tClassRow> TeachModel(const tOptions& options, const tRgbaImage& image,
                                  const tLabelClasses* labels, const tScene* scene,
                                  Zivir::CColorModel& model, std::vector<int>& idOfRect)
{
    std::vector<tClassRow> rows;
    if (labels != nullptr)
    {
        // ClassOf has one byte per pixel with 0 for unlabelled, so it serves directly as a map
        // with a stride of the width, and label class k becomes model class k.
        tMembershipMapImage map{const_cast<std::uint8_t*>(labels->ClassOf.data()), image.Width,
                                image.Height, image.Width};
        const tColorInterfaceImage desc = DescribeRgbaPicture(image);
        const char* message = nullptr;
        if (!model.TeachLabels(&desc, &map, &message))
            throw CAppError(std::string("cannot teach the model: ") + message);
        for (std::size_t k = 0; k < labels->Colors.size(); ++k)
        {
            const tRgb& c = labels->Colors[k];
            tClassRow row;
            row.Id = static_cast<int>(k + 1);
            // The default name is the colour's hex text; for example, (255, 128, 0) gives #ff8000.
            row.Label = FormatText("#%02x%02x%02x", c[0], c[1], c[2]);
            row.Name = row.Label;
            // A scene class whose label colour matches renames the row; when several match, the
            // last one wins.
            for (const tSceneClass& known : scene ? scene->Classes : std::vector<tSceneClass>{})
                if (known.LabelColor == c)
                    row.Name = known.Name;
            rows.push_back(row);
        }
    }
    else
    {
        std::map<std::string, int> idOfName;
        // idOfRect gets one entry per --teach rectangle, in option order, holding the class ID
        // that rectangle taught; the labels branch leaves it untouched.
        idOfRect.clear();
        for (std::size_t i = 0; i < options.TeachRects.size(); ++i)
        {
            const tTeachRect& rect = options.TeachRects[i];
            CheckInside(rect, image, "--teach");
            const std::string name =
                rect.Name.empty() ? "rect-" + std::to_string(i + 1) : rect.Name;
            if (idOfName.count(name) == 0)
            {
                // IDs are bytes with 0 reserved, so the 256th new name is refused before it is
                // added.
                if (rows.size() == 255)
                    throw CUsageError("more than 255 classes given with --teach");
                tClassRow row;
                // IDs run 1, 2, 3 in the order each name first appears; a repeated name reuses the
                // ID it already has.
                row.Id = static_cast<int>(rows.size() + 1);
                row.Name = name;
                idOfName[name] = row.Id;
                rows.push_back(row);
            }
            idOfRect.push_back(idOfName[name]);
            Teach(model, image, rect, idOfName[name]);
        }
    }
    for (const tTeachRect& rect : options.RejectRects)
    {
        CheckInside(rect, image, "--reject");
        // Counter-examples are taught after all classes, under ID 0.
        Teach(model, image, rect, 0);
    }
    for (const tClassRow& row : rows)
        model.SetClassName(row.Id, row.Name);  // a name the file cannot hold stays out
    return rows;
}

}  // namespace

bool IsModelFileAt(const std::string& path)
{
    // A file that cannot be opened is no model; its reader says why.
    const int fd = OpenRegularFile(path);
    if (fd < 0)
        return false;
    // Exactly as many bytes as the magic are read; a shorter file gives a short read and counts as
    // no model.
    unsigned char head[sizeof Zivir::CColorModel::kFileMagic] = {};
    // A short read and an error both leave read false, and the descriptor is closed in either
    // case.
    const bool read = ::read(fd, head, sizeof head) == static_cast<ssize_t>(sizeof head);
    ::close(fd);
    return read && Zivir::CColorModel::IsModelFile(head, sizeof head);
}

Zivir::CColorModel LoadModelFile(const std::string& path)
{
    // The file is read whole, capped at the model's file-size limit, before Load parses it.
    const std::vector<unsigned char> bytes =
        ReadRegularFile(path, Zivir::CColorModel::kMaxFileBytes);
    Zivir::CColorModel model;
    const char* message = nullptr;
    if (!model.Load(bytes.data(), bytes.size(), &message))
        throw CAppError("'" + path + "': " + message);
    return model;
}

CColorTable CompileModel(const Zivir::CColorModel& model, int bitResolution, std::ostream& out)
{
    CColorTable table;
    const char* message = nullptr;
    const auto start = std::chrono::steady_clock::now();
    // The line starts hidden; it is passed as the context of the progress callback.
    tCompileProgressLine line{start, false};
    Zivir::CColorModel::tCompileProgress progress;
    // Progress is wired up only when stderr is a terminal; otherwise the callback stays unset and
    // nothing is drawn.
    if (isatty(fileno(stderr)) != 0)
    {
        progress.Report = ShowCompileProgress;
        progress.Context = &line;
    }
    const bool compiled = model.Compile(table, bitResolution, 0, &message, &progress);
    // After the return, \033[K clears to the end of the line, erasing the progress text before the
    // summary is printed.
    if (line.Shown)
        std::fprintf(stderr, "\r\033[K");
    // EstimatedWork is read after the call. When a failed compile was over the budget, the message
    // also gives the estimate, the bit count and the budget.
    if (!compiled && progress.EstimatedWork > Zivir::CColorModel::kMaxCompileWork)
        throw CAppError(FormatText(
            "cannot compile the model: %s: about %.2g distance "
            "evaluations at %d bits, the budget is %.2g",
            message, progress.EstimatedWork, bitResolution, Zivir::CColorModel::kMaxCompileWork));
    if (!compiled)
        throw CAppError(std::string("cannot compile the model: ") + message);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out << FormatText(
               "Compile model (k %d, votes %d, %s, %zu taught colours, %d bits): %.2f ms, "
               "%s, %s",
               model.GetNeighbours(), model.GetVotes(),
               SpaceName(static_cast<std::int32_t>(model.GetSpace())), model.GetColorCount(),
               bitResolution, seconds * 1e3, FormatTableSize(table.GetEntryCount()).c_str(),
               CColorTable::GetCodePath())
        << "\n";
    return table;
}

// Returns null on success, so the caller can test the returned message directly in an if.
const char* ClassifyWithModelTable(const CColorTable& table, const tRgbaImage& image, int threads,
                                   std::uint8_t* map, std::uint32_t* counts)
{
    const tColorInterfaceImage desc = DescribeRgbaPicture(image);
    const tMembershipMapImage mapDesc{map, image.Width, image.Height, image.Width};
    const char* message = nullptr;
    return table.Classify(&desc, &mapDesc, threads, counts, &message) ? nullptr : message;
}

void RunModel(const tOptions& options, std::ostream& out)
{
    tReport report;
    std::optional<tScene> scene;
    tRgbaImage image;
    if (options.ImagePath.empty())
    {
        // With no image path the built-in scene is used, under shadows or even light.
        scene = GenerateScene(options.Shadows ? enSceneLighting::eShadows : enSceneLighting::eEven);
        image = scene->Image;
        report.Source = "built-in inspection scene";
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
        // Labels must match the picture pixel for pixel, because ClassOf is later used as a map of
        // the picture's size.
        if (labelImage.Width != image.Width || labelImage.Height != image.Height)
            throw CAppError(FormatText("label image '%s' is %dx%d pixels but the image is %dx%d",
                                       options.LabelPath.c_str(), labelImage.Width,
                                       labelImage.Height, image.Width, image.Height));
        labels = ScanLabels(labelImage, options.LabelPath);
    }
    else if (scene && options.TeachRects.empty() && options.LoadPath.empty())
    {
        labels = ScanLabels(scene->Labels, "built-in scene labels");
    }
    // The output folder is created before any teaching or compiling.
    const std::filesystem::path outDir = CreateOutputFolder(options.OutDir);

    Zivir::CColorModel model;
    std::vector<int> idOfRect;
    if (!options.LoadPath.empty())
    {
        model = LoadModelFile(options.LoadPath);
        // Loaded classes are numbered 1..GetHighestClass; a class without a stored name is called
        // class-N.
        for (int id = 1; id <= model.GetHighestClass(); ++id)
        {
            tClassRow row;
            row.Id = id;
            row.Name = model.GetClassName(id).empty() ? "class-" + std::to_string(id)
                                                      : model.GetClassName(id);
            report.Classes.push_back(row);
        }
        out << "Loaded a nearest-neighbour model of " << report.Classes.size() << " classes from '"
            << options.LoadPath << "'\n";
    }
    else
    {
        // Without --space the number 2 is passed to ModelSpace, which maps 1..4 to the enum and
        // anything else to eLab.
        model = Zivir::CColorModel(ModelSpace(options.SpaceGiven ? options.Space : 2));
        const char* message = nullptr;
        // A k, votes and gate combination that the model rejects is a command-line error.
        if (!model.SetNeighbours(options.K, options.Votes, options.Gate, &message))
            throw CUsageError(std::string("--model knn: ") + message);
        report.Classes = TeachModel(options, image, labels ? &*labels : nullptr,
                                    scene ? &*scene : nullptr, model, idOfRect);
        out << "Taught a nearest-neighbour model of " << report.Classes.size() << " classes ("
            << model.GetColorCount() << " distinct colours";
        if (!options.RejectRects.empty())
            out << ", " << options.RejectRects.size() << " counter-example rectangles";
        out << ")\n";
    }
    out << FormatText("Model: %d nearest neighbours in %s, at least %d votes, ",
                      model.GetNeighbours(), SpaceName(static_cast<std::int32_t>(model.GetSpace())),
                      model.GetVotes())
        << (std::isinf(model.GetGate()) ? std::string("no distance gate")
                                        : FormatText("gate %g", model.GetGate()))
        << "\n";
    if (!options.SavePath.empty())
    {
        // Saved before compiling, so a model that is too large to compile is still written.
        const std::vector<unsigned char> file = model.Save();
        ReplaceFile(options.SavePath, file);
        out << "Saved the model to '" << options.SavePath << "' (" << file.size() << " bytes)\n";
    }

    const CColorTable table = CompileModel(model, options.BitResolution, out);
    report.ClassifierName = "k nearest neighbours";
    // Bits 0 to 2 select red, green and blue, in the channel numbering of --components.
    report.Components = 0x07;
    report.BitResolution = options.BitResolution;
    report.Space = static_cast<IMG_ATTR>(model.GetSpace());
    // Width is widened to size_t before multiplying, so a large picture's pixel count does not
    // overflow int.
    report.Run.Map.assign(static_cast<std::size_t>(image.Width) * image.Height, 0);
    // Filled by the table's Classify, one count per byte ID; it is read only after a successful
    // call.
    std::uint32_t counts[256];
    const auto start = std::chrono::steady_clock::now();
    if (const char* message =
            ClassifyWithModelTable(table, image, options.Threads, report.Run.Map.data(), counts))
        throw CAppError(std::string("cannot classify: ") + message);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The max with 1e-9 keeps the rate finite when the timer reads 0.
    const double pixels = static_cast<double>(image.Width) * image.Height;
    out << FormatText("Classify (model table): %.3f ms, %.1f Mpixel/s", seconds * 1e3,
                      pixels / std::max(seconds, 1e-9) / 1e6)
        << "\n";
    for (int id = 0; id < 256; ++id)
        report.PixelsPerId[id] = counts[id];
    if (options.Objects)
        report.Objects = FindMapObjects(options, report.Run.Map, image.Width, image.Height, &image);
    PrintPixelsPerClass(out, report);
    // Taught from labels, label class k is model class k.
    std::vector<int> idOfClass(256);
    // An identity mapping: index k holds k.
    for (std::size_t k = 0; k < idOfClass.size(); ++k)
        idOfClass[k] = static_cast<int>(k);
    // Labels reach the fit warnings only when they taught this model; with --load they are left
    // out, since the model's classes came from the file.
    PrintFitWarnings(options,
                     {image,
                      report.Run.Map,
                      labels && options.LoadPath.empty() ? &*labels : nullptr,
                      idOfClass,
                      idOfRect,
                      true,
                      {}},
                     report, out);
    // Passes the rectangles' class IDs and, when one was generated, the scene to the output
    // writers.
    WriteOutputs(options, report, {image, idOfRect, nullptr, scene ? &*scene : nullptr}, outDir,
                 out);
}

}  // namespace colorclass
