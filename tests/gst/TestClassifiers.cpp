/*
 * Builds the classifier files the element's tests read, entirely in memory. Each builder describes
 * its classes as names, taught pixels and one threshold, and Save turns that list into file bytes.
 * Save first takes a new ID per class and records the class name and its first pixel's three
 * channels. It then teaches every pixel in one StartTeach/EndTeach session, sets each class's
 * threshold afterwards and serialises the classifier with the class list. BarsModel goes another
 * way and teaches a colour model one pixel per class. WriteFile puts any of the byte vectors on
 * disk.
 */
#include "TestClassifiers.h"

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "ZivirEvavaveredIvedor/ClassifierFile.h"
#include "ZivirEvavaveredIvedor/ColorModel.h"
#include "ZivirEvavaveredIvedor/ZivirEvavaveredIvedor.h"

namespace ZivirGstTest
{
namespace
{
// One class to teach. Pixels must hold at least one entry, because Save reads its first pixel.
// Threshold is used on all three channels.
struct tTaughtClass
{
    std::string Name;
    std::vector<std::uint32_t> Pixels;  // channel c in bits 8c..8c+7
    float Threshold;
};

// Turns a false result into a runtime_error named after the step, so any failed call stops the
// whole file build.
void Check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(what);
}

std::vector<unsigned char> Save(const std::vector<tTaughtClass>& classes)
{
    CZivirEvavaveredIvedor classifier;
    // Every file is created with the same arguments, so all of them share one format.
    Check(classifier.Create(static_cast<IMG_ATTR>(1), 0x07, 6, 0), "Create");
    Zivir::tClassifierInfo info;
    for (const tTaughtClass& taught : classes)
    {
        int id = 0;
        Check(classifier.GetNewColorID(id), "GetNewColorID");
        // The first pixel becomes the class's recorded colour, channel 0 from bits 0 to 7 and so
        // on: Rgb(255, 255, 0) is recorded as {255, 255, 0}.
        const std::uint32_t first = taught.Pixels.front();
        info.Classes.push_back(
            {id,
             taught.Name,
             {static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(first >> 8),
              static_cast<std::uint8_t>(first >> 16)}});
    }
    Check(classifier.StartTeach(), "StartTeach");
    // info.Classes[i] belongs to classes[i] because both lists were filled in the same order.
    for (std::size_t i = 0; i < classes.size(); ++i)
        for (std::uint32_t pixel : classes[i].Pixels)
            Check(classifier.TeachPixel(pixel, info.Classes[i].ID), "TeachPixel");
    Check(classifier.EndTeach(), "EndTeach");
    for (std::size_t i = 0; i < classes.size(); ++i)
    {
        float thresholds[3] = {classes[i].Threshold, classes[i].Threshold, classes[i].Threshold};
        Check(classifier.SetRunThreshold(info.Classes[i].ID, thresholds), "SetRunThreshold");
    }
    std::vector<unsigned char> file;
    std::string error;
    // The error text is collected but not used; only the step name reaches the exception.
    Check(Zivir::SaveClassifierFile(classifier, info, &file, &error), "SaveClassifierFile");
    return file;
}

std::uint32_t Rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b)
{
    // Packs r into bits 0 to 7, g into 8 to 15 and b into 16 to 23: Rgb(255, 255, 0) is 0x00FFFF.
    return r | g << 8 | b << 16;
}

// The bars' names and full-level colours, ID i + 1 for entry i.
const std::pair<const char*, std::uint32_t> kBars[] = {
    {"white", Rgb(255, 255, 255)}, {"yellow", Rgb(255, 255, 0)},  {"cyan", Rgb(0, 255, 255)},
    {"green", Rgb(0, 255, 0)},     {"magenta", Rgb(255, 0, 255)}, {"red", Rgb(255, 0, 0)},
    {"blue", Rgb(0, 0, 255)},      {"black", Rgb(0, 0, 0)}};
}  // namespace

std::vector<unsigned char> BarsClassifier()
{
    std::vector<tTaughtClass> classes;
    for (const auto& [name, color] : kBars)
        classes.push_back({name, {color}, 40.0f});
    return Save(classes);
}

std::vector<unsigned char> BarsModel()
{
    Zivir::CColorModel model(Zivir::enColorSpace::eRgb);
    int id = 0;
    for (const auto& [name, color] : kBars)
    {
        // The increment comes before teaching, so the IDs run 1 to 8 in the order of kBars.
        ++id;
        Check(model.TeachPixels(&color, 1, id) && model.SetClassName(id, name), "TeachPixels");
    }
    Check(model.SetNeighbours(1, 1, 60.0), "SetNeighbours");
    return model.Save();
}

std::vector<unsigned char> GrayClassifier()
{
    tTaughtClass gray{"gray", {}, 0.0f};
    // Levels 0, 4, …, 252 make 64 taught grays. Levels 253 to 255 lie within 4 of 252.
    for (std::uint32_t v = 0; v < 256; v += 4)
        gray.Pixels.push_back(Rgb(v, v, v));
    // Wide enough for every level between two taught ones, too narrow for
    // any colour.
    gray.Threshold = 4.0f;
    return Save({gray});
}

std::vector<unsigned char> DarkLightClassifier()
{
    // 32 + 96 and 224 − 96 both give 128, so the two classes meet at 128 on every channel.
    return Save({{"dark", {Rgb(32, 32, 32)}, 96.0f}, {"light", {Rgb(224, 224, 224)}, 96.0f}});
}

bool WriteFile(const std::string& path, const std::vector<unsigned char>& bytes)
{
    // trunc replaces any existing file. The result is the stream state after the write, which is
    // false if opening or writing failed.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}
}  // namespace ZivirGstTest
