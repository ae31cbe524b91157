/*
 * Prints one warning per report class whose map fits its teaching badly. It first counts, for each
 * class id, the pixels taught to it (from labels and from rectangles) and how many of them the map
 * kept. With TaughtRangeCounts set, it also counts mapped pixels outside the taught areas whose
 * RGB lies within that class's taught range. These counts feed Zivir::JudgeFit, with a second
 * verdict from ShareBeyondFloors when the first is too wide.
 */
#include "FitWarnings.h"

#include <algorithm>
#include <array>

#include "ZivirEvavaveredIvedor/ThresholdPolicy.h"

namespace colorclass
{

namespace
{

// Per class, the least and greatest value of each RGB channel of its taught
// pixels (empty: lo above hi).
struct tRange
{
    // Lo starts at 255 and Hi at 0, so the first Add sets both, and an empty range holds no pixel.
    std::array<std::uint8_t, 3> Lo{255, 255, 255};
    std::array<std::uint8_t, 3> Hi{0, 0, 0};

    void Add(const std::uint8_t* p)
    {
        for (std::size_t c = 0; c < 3; ++c)
        {
            Lo[c] = std::min(Lo[c], p[c]);
            Hi[c] = std::max(Hi[c], p[c]);
        }
    }
    bool Holds(const std::uint8_t* p) const
    {
        for (std::size_t c = 0; c < 3; ++c)
            if (p[c] < Lo[c] || p[c] > Hi[c])
                return false;
        return true;
    }
};

}  // namespace

void PrintFitWarnings(const tOptions& options, const tFitInput& input, const tReport& report,
                      std::ostream& out)
{
    const std::vector<std::uint8_t>& map = input.Map;
    const std::uint8_t* pixels = input.Image.Pixels.data();
    // The tables have 256 entries, one for each possible map id.
    std::vector<std::uint64_t> taught(256), kept(256);
    std::vector<tRange> ranges(256);
    std::vector<bool> inTaughtArea(input.TaughtRangeCounts ? map.size() : 0);
    const auto teach = [&](std::size_t i, std::size_t id)
    {
        ++taught[id];
        // A taught pixel counts as kept only when the map gave it to the same class.
        kept[id] += map[i] == id;
        if (input.TaughtRangeCounts)
        {
            // Pixels are RGBA, so pixel i starts at byte 4 × i.
            ranges[id].Add(pixels + 4 * i);
            inTaughtArea[i] = true;
        }
    };
    if (input.Labels != nullptr && !input.IdOfClass.empty())
    {
        for (std::size_t i = 0; i < map.size(); ++i)
        {
            const auto id = static_cast<std::size_t>(input.IdOfClass[input.Labels->ClassOf[i]]);
            // Label classes that map to id 0 are not taught.
            if (id != 0)
                teach(i, id);
        }
    }
    for (std::size_t r = 0; r < input.IdOfRect.size(); ++r)
    {
        const tTeachRect& rect = options.TeachRects[r];
        const auto id = static_cast<std::size_t>(input.IdOfRect[r]);
        // Each rectangle is looked up by the same index in options.TeachRects, and its pixels are
        // indexed as y × width + x. A pixel covered both by a label and a rectangle is counted
        // twice.
        for (std::int64_t y = rect.Y; y < rect.Y + rect.Height; ++y)
            for (std::int64_t x = rect.X; x < rect.X + rect.Width; ++x)
                teach(static_cast<std::size_t>(y * input.Image.Width + x), id);
    }
    // Pixels outside the taught areas whose colour the class was taught.
    std::vector<std::uint64_t> familiar(256);
    for (std::size_t i = 0; input.TaughtRangeCounts && i < map.size(); ++i)
        familiar[map[i]] += !inTaughtArea[i] && ranges[map[i]].Holds(pixels + 4 * i);
    const auto total = static_cast<double>(map.size());
    for (const tClassRow& row : report.Classes)
    {
        const auto id = static_cast<std::size_t>(row.Id);
        const double own =
            taught[id] != 0 ? static_cast<double>(kept[id]) / static_cast<double>(taught[id]) : 1.0;
        const double share = static_cast<double>(report.PixelsPerId[id]) / total;
        // Familiar pixels count as taught, so a uniform background taught in one patch and given
        // to its class does not look far beyond its teaching.
        const double taughtShare = static_cast<double>(taught[id] + familiar[id]) / total;
        Zivir::enFit fit = Zivir::JudgeFit(own, share, taughtShare);
        if (fit == Zivir::enFit::eTooWide && input.ShareBeyondFloors)
        {
            // Half the picture may be a background of the class's own
            // colour: too wide only when what it takes is not.
            fit = Zivir::JudgeFit(own, share, taughtShare, input.ShareBeyondFloors(row.Id));
        }
        if (fit != Zivir::enFit::eFits)
        {
            out << FormatText(
                       "Warning: class %d (%s) takes %.1f %% of its taught pixels and "
                       "%.1f %% of the picture: %s",
                       row.Id, row.Name.c_str(), own * 100.0, share * 100.0, Zivir::FitAdvice(fit))
                << "\n";
        }
    }
}

}  // namespace colorclass
