/*
 * Turns a label picture into one class number per pixel, and scores a membership map against those
 * numbers. ScanLabels gives each new colour that is neither black nor fully transparent the next
 * class number in raster order, so Colors lists the colours in the order they first appear.
 * Agreement then compares a map with the class IDs that those numbers are mapped to.
 */
#include "Labels.h"

#include <unordered_map>

#include "AppError.h"

namespace colorclass
{

tLabelClasses ScanLabels(const tRgbaImage& labels, const std::string& path)
{
    // Class numbers are single bytes and 0 means unlabelled, so 1..255 are the only numbers a
    // class can have.
    constexpr std::size_t kMaxClasses = 255;
    tLabelClasses result;
    result.ClassOf.assign(labels.PixelCount(), 0);
    std::unordered_map<std::uint32_t, std::uint8_t> classOfColor;
    for (std::size_t i = 0; i < labels.PixelCount(); ++i)
    {
        const std::uint8_t* pixel = &labels.Pixels[i * 4];
        // Packs red, green and blue into one key and leaves alpha out, so two pixels that differ
        // only in a nonzero alpha share a class; for example, (0x12, 0x34, 0x56) becomes 0x123456.
        const std::uint32_t rgb = (std::uint32_t{pixel[0]} << 16) | (std::uint32_t{pixel[1]} << 8) |
                                  std::uint32_t{pixel[2]};
        if (rgb == 0 || pixel[3] == 0)
        {
            continue;
        }
        auto found = classOfColor.find(rgb);
        if (found == classOfColor.end())
        {
            // The limit is tested only when a new colour appears, so a picture with exactly 255
            // colours passes and a 256th colour throws.
            if (result.Colors.size() == kMaxClasses)
            {
                throw CAppError("label image '" + path +
                                "' has more than 255 colours; at most 255 classes can be taught");
            }
            result.Colors.push_back({pixel[0], pixel[1], pixel[2]});
            // The new class number is the list's size after the push: the first colour gets 1 and
            // the 255th gets 255, so the cast to a byte never wraps.
            found =
                classOfColor.emplace(rgb, static_cast<std::uint8_t>(result.Colors.size())).first;
        }
        result.ClassOf[i] = found->second;
    }
    if (result.Colors.empty())
    {
        throw CAppError("label image '" + path + "' marks no class: every pixel is black");
    }
    return result;
}

double Agreement(const tLabelClasses& labels, const std::vector<int>& idOfClass,
                 const std::vector<std::uint8_t>& map)
{
    std::size_t right = 0;
    for (std::size_t i = 0; i < map.size(); ++i)
    {
        const std::uint8_t k = labels.ClassOf[i];
        // Unlabelled pixels expect ID 0, and class k expects idOfClass[k]; with an identity
        // idOfClass, class 3 expects map ID 3.
        const int expected = k == 0 ? 0 : idOfClass[k];
        right += map[i] == expected ? 1 : 0;
    }
    // An empty map scores 0 rather than dividing by zero; otherwise, for example, 900 matches out
    // of 1000 pixels give 0.9.
    return map.empty() ? 0.0 : static_cast<double>(right) / static_cast<double>(map.size());
}

}  // namespace colorclass
