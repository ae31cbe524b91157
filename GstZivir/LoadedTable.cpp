/*
 * Reads a classifier file under a size bound and tells a learned colour model from a classifier by
 * its first bytes. It compiles either one into a fresh tLoadedTable and fills in the name, display
 * colour and name quark of each class. LoadTable first calls ReadBoundedFile, then branches to
 * CompileModel or CompileClassifier. Both write into the same table, and the quarks are built last
 * from whichever names were set. Allocation failure anywhere inside becomes an error string
 * instead of an exception.
 */
#include "LoadedTable.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "ZivirEvavaveredIvedor/ClassifierFile.h"
#include "ZivirEvavaveredIvedor/ColorModel.h"
#include "ZivirEvavaveredIvedor/ColorSpaces.h"

namespace ZivirGst
{
namespace
{
// A colour for model classes, which carry no display colour: hues spread by
// the golden angle so that neighbouring IDs differ.
std::array<std::uint8_t, 3> PaletteColor(int id)
{
    // For id 1, 137 % 360 = 137 and 137 / 60 = 2.28, giving sector 2 and f = 0.28, so the colour
    // is {0, 255, 72}.
    const double hue = static_cast<double>((id * 137) % 360) / 60.0;
    // hue lies in 0 up to just under 6, so sector is 0 to 5, and 5 takes the default branch.
    const int sector = static_cast<int>(hue);
    const double f = hue - sector;
    // up ramps from 0 to 255 across a sector, and down falls from 255 to 0.
    const auto up = static_cast<std::uint8_t>(255.0 * f);
    const auto down = static_cast<std::uint8_t>(255.0 * (1.0 - f));
    switch (sector)
    {
        case 0:
            return {255, up, 0};
        case 1:
            return {down, 255, 0};
        case 2:
            return {0, 255, up};
        case 3:
            return {0, down, 255};
        case 4:
            return {up, 0, 255};
        default:
            return {255, 0, down};
    }
}

bool ReadBoundedFile(const std::string& path, std::vector<unsigned char>* bytes, std::string* error)
{
    struct stat info
    {
    };
    // Any stat failure gets the same "no such file" message, whatever the errno.
    if (stat(path.c_str(), &info) != 0)
    {
        *error = "cannot read classifier '" + path + "': no such file";
        return false;
    }
    // A pipe or device could block the loader for ever; a file has a size.
    if (!S_ISREG(info.st_mode))
    {
        *error = "cannot read classifier '" + path + "': not a regular file";
        return false;
    }
    // The size is checked before the buffer is sized, so no oversized allocation happens.
    if (static_cast<std::uint64_t>(info.st_size) > MaxClassifierFileBytes())
    {
        *error = "cannot read classifier '" + path + "': larger than " +
                 std::to_string(MaxClassifierFileBytes()) + " bytes";
        return false;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
    {
        *error = "cannot read classifier '" + path + "': cannot open it";
        return false;
    }
    // One byte more than the bound shows a file that grew since stat.
    bytes->resize(MaxClassifierFileBytes() + 1);
    const std::size_t got = std::fread(bytes->data(), 1, bytes->size(), file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed || got > MaxClassifierFileBytes())
    {
        *error = "cannot read classifier '" + path + "': read failed or file grew";
        return false;
    }
    // The vector is shrunk to the bytes actually read.
    bytes->resize(got);
    return true;
}

bool CompileModel(const std::vector<unsigned char>& bytes, int threads, tLoadedTable* loaded,
                  std::string* error)
{
    Zivir::CColorModel model;
    // message starts empty, and Load or Compile point it at their text on failure.
    const char* message = "";
    if (!model.Load(bytes.data(), bytes.size(), &message) ||
        !model.Compile(loaded->Table, 8, threads, &message))
    {
        *error = message;
        return false;
    }
    // Only IDs 1 through the highest class get names and colours, and ID 0 keeps an empty name.
    for (int id = 1; id <= model.GetHighestClass(); ++id)
    {
        loaded->Names[id] = model.GetClassName(id);
        if (loaded->Names[id].empty())
            loaded->Names[id] = Zivir::DefaultClassName(id);
        // Model classes get a colour from the palette, since the model supplies none.
        loaded->Colors[id] = PaletteColor(id);
    }
    return true;
}

bool CompileClassifier(const std::vector<unsigned char>& bytes, tLoadedTable* loaded,
                       std::string* error)
{
    CZivirEvavaveredIvedor classifier;
    Zivir::tClassifierInfo info;
    // LoadClassifierFile writes its own text into *error, so this path returns without setting a
    // message.
    if (!Zivir::LoadClassifierFile(bytes.data(), bytes.size(), classifier, &info, nullptr, error))
        return false;
    // Frames reach the element as RGB; a classifier taught in another space
    // would need every frame converted first.
    Zivir::enColorSpace space = Zivir::enColorSpace::eRgb;
    int hueShift = 0;
    // If DecodeColorSpace fails, space stays eRgb and loading goes on.
    if (Zivir::DecodeColorSpace(classifier.GetColorSpace(), space, hueShift) &&
        space != Zivir::enColorSpace::eRgb)
    {
        *error = "the classifier works in " +
                 std::string(Zivir::SpaceChannels(classifier.GetColorSpace()).Space) +
                 ", the element classifies RGB frames";
        return false;
    }
    const char* message = "";
    if (!loaded->Table.Compile(classifier, &message))
    {
        *error = message;
        return false;
    }
    // Each class in the file's list sets the name and colour at its ID, and the entries not listed
    // keep their defaults.
    for (const Zivir::tClassInfo& entry : info.Classes)
    {
        loaded->Names[entry.ID] = entry.Name;
        loaded->Colors[entry.ID] = entry.Color;
    }
    return true;
}
}  // namespace

std::size_t MaxClassifierFileBytes() noexcept
{
    // A single bound covers both formats, because the format is known only after the bytes have
    // been read.
    return std::max(Zivir::kMaxClassifierFileBytes, Zivir::CColorModel::kMaxFileBytes);
}

std::shared_ptr<const tLoadedTable> LoadTable(const std::string& path, int threads,
                                              std::string* error)
{
    try
    {
        std::vector<unsigned char> bytes;
        if (!ReadBoundedFile(path, &bytes, error))
            return nullptr;
        // make_shared can throw bad_alloc, and that is caught below.
        auto loaded = std::make_shared<tLoadedTable>();
        std::string why;
        // The first bytes choose the model path or the classifier path.
        const bool ok = Zivir::CColorModel::IsModelFile(bytes.data(), bytes.size())
                            ? CompileModel(bytes, threads, loaded.get(), &why)
                            : CompileClassifier(bytes, loaded.get(), &why);
        if (!ok)
        {
            *error = "cannot load classifier '" + path + "': " + why;
            return nullptr;
        }
        // ID 0 is skipped, and IDs with empty names keep quark 0.
        for (int id = 1; id < 256; ++id)
            if (!loaded->Names[id].empty())
                loaded->NameQuarks[id] = g_quark_from_string(loaded->Names[id].c_str());
        return loaded;
    }
    catch (const std::bad_alloc&)
    {
        *error = "cannot load classifier '" + path + "': out of memory";
        return nullptr;
    }
}
}  // namespace ZivirGst
