/*
 * Builds the class rows and their colour IDs from a label image, from named rectangles, or from a
 * saved classifier, and teaches the classifier host in a fixed sequence. All IDs are taken from
 * the host first; then StartTeach, one teach call per label class or rectangle, and EndTeach run
 * in that order. TeachFromLabels and TeachFromRects also fill a caller's vector that maps each
 * label class or rectangle to its ID. TaughtPixels uses those vectors to regroup the same taught
 * pixels by ID. ClassInfo turns the rows back into what a classifier file stores.
 */
#include "Teach.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "AppError.h"

namespace colorclass
{

namespace
{

std::string HexColor(const tRgb& color)
{
    return FormatText("#%02x%02x%02x", color[0], color[1], color[2]);
}

}  // namespace

std::vector<tClassRow> TeachFromLabels(CClassifierHost& host, const tRgbaImage& image,
                                       const tLabelClasses& labels,
                                       const std::vector<tSceneClass>& knownNames,
                                       std::vector<int>& idOfClass)
{
    std::vector<tClassRow> rows;
    // Label classes are numbered from 1, with 0 in ClassOf meaning no class. The vector therefore
    // has one slot more than there are colours, and slot 0 keeps ID 0.
    idOfClass.assign(labels.Colors.size() + 1, 0);
    for (std::size_t k = 1; k <= labels.Colors.size(); ++k)
    {
        tClassRow row;
        row.Id = host.NewColorId();
        row.Label = HexColor(labels.Colors[k - 1]);
        row.Name = row.Label;
        // The loop does not stop at the first match, so if two known names share a colour, the
        // later one wins.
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
        // Each label class gets its own full-image mask, with 1 where ClassOf equals k. The image
        // is scanned once per class.
        std::transform(labels.ClassOf.begin(), labels.ClassOf.end(), mask.begin(),
                       [k](std::uint8_t c) { return c == k ? 1 : 0; });
        host.TeachMasked(image, mask, idOfClass[k]);
    }
    host.EndTeach();
    return rows;
}

std::vector<int> ClassOfRect(const std::vector<tTeachRect>& rects, std::vector<std::string>* names)
{
    std::vector<int> classOfRect;
    std::map<std::string, int> classOfName;
    int classes = 0;
    for (std::size_t i = 0; i < rects.size(); ++i)
    {
        const std::string& given = rects[i].Name;
        const auto found = classOfName.find(given);
        // An empty name is never looked up or stored, so every unnamed rectangle starts a new
        // class. For example, names "a", "", "a", "rect-2" give classes [1, 2, 1, 2] and names
        // ["a", "rect-2"].
        if (!given.empty() && found != classOfName.end())
        {
            classOfRect.push_back(found->second);
            continue;
        }
        // The check runs before a new class is numbered, so at most 255 classes are created,
        // numbered 1 to 255.
        if (classes == 255)
        {
            throw CUsageError("more than 255 classes given with --teach");
        }
        const std::string name = given.empty() ? "rect-" + std::to_string(i + 1) : given;
        classOfName[name] = ++classes;
        classOfRect.push_back(classes);
        if (names != nullptr)
        {
            names->push_back(name);
        }
    }
    return classOfRect;
}

std::vector<tClassRow> TeachFromRects(CClassifierHost& host, const tRgbaImage& image,
                                      const std::vector<tTeachRect>& rects,
                                      std::vector<int>& idOfRect)
{
    // Every rectangle is checked before any ID is taken or anything is taught, so a bad rectangle
    // leaves the host untouched.
    for (const tTeachRect& rect : rects)
    {
        CheckInside(rect, image, "--teach");
    }
    // Rectangles that share a name teach one class.
    std::vector<std::string> names;
    const std::vector<int> classOfRect = ClassOfRect(rects, &names);
    std::vector<tClassRow> rows;
    for (const std::string& name : names)
    {
        tClassRow row;
        row.Id = host.NewColorId();
        row.Name = name;
        rows.push_back(row);
    }
    idOfRect.clear();
    for (const int k : classOfRect)
    {
        // Class numbers from ClassOfRect start at 1, so class k is the row at index k - 1.
        idOfRect.push_back(rows[static_cast<std::size_t>(k) - 1].Id);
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

std::vector<tClassRow> LoadClasses(CClassifierHost& host, const std::string& path, bool* bare)
{
    bool isBare = false;
    const Zivir::tClassifierInfo info = host.Load(path, &isBare);
    if (bare != nullptr)
    {
        *bare = isBare;
    }
    std::vector<tClassRow> classes;
    for (const Zivir::tClassInfo& entry : info.Classes)
    {
        tClassRow row;
        row.Id = entry.ID;
        row.Name = entry.Name;
        // A bare stream leaves Color empty, so the display colour is decided as for a taught
        // classifier.
        if (!isBare)
        {
            row.Color = entry.Color;
        }
        classes.push_back(row);
    }
    return classes;
}

Zivir::tClassifierInfo ClassInfo(const std::vector<tClassRow>& rows,
                                 const std::vector<tRgb>& colors)
{
    Zivir::tClassifierInfo info;
    for (const tClassRow& row : rows)
    {
        // Colours are indexed by class ID, so colors must have more entries than the largest ID;
        // otherwise at() throws std::out_of_range.
        info.Classes.push_back({row.Id, row.Name, colors.at(static_cast<std::size_t>(row.Id))});
    }
    return info;
}

std::vector<tTaughtPixels> TaughtPixels(const tRgbaImage& image,
                                        const std::optional<tLabelClasses>& labels,
                                        const std::vector<int>& idOfClass,
                                        const std::vector<tTeachRect>& rects,
                                        const std::vector<int>& idOfRect)
{
    // By colour ID while collecting; the classes in ID order at the end.
    std::vector<std::vector<std::uint32_t>> byId(256);
    // When labels are given, the rectangles and idOfRect are ignored.
    if (labels)
    {
        for (std::size_t i = 0; i < image.PixelCount(); ++i)
        {
            const std::uint8_t k = labels->ClassOf[i];
            if (k != 0)
            {
                std::uint32_t pixel;
                // The four RGBA bytes are copied into one 32-bit value in memory order, in the
                // same form PixelsOf returns for rectangles.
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
    // ID 0 is skipped and empty IDs are dropped. Each group is moved out, which leaves byId's
    // vectors unspecified after this loop.
    for (int id = 1; id < 256; ++id)
    {
        if (!byId[static_cast<std::size_t>(id)].empty())
        {
            taught.push_back({id, std::move(byId[static_cast<std::size_t>(id)])});
        }
    }
    return taught;
}

}  // namespace colorclass
