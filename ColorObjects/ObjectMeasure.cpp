#include "ObjectMeasure.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace Zivir::Objects
{

namespace
{

// Sums of squares of coordinates pass 64 bits on large frames (an object
// of 2^31 pixels with coordinates near 2^16).
__extension__ typedef __int128 tWide;

// The sum of x^2 over the columns of a run, x0..end - 1: in 64 bits on
// frames narrower than 2^20 (m (m + 1) (2m + 1) < 2^62), where a division
// of 128 bits would cost more than the rest of the run.
tWide SquaresOf(std::int64_t x0, std::int64_t end)
{
    const auto upTo = [](std::int64_t m) -> std::uint64_t
    { return m < 0 ? 0 : static_cast<std::uint64_t>(m) * (m + 1) * (2 * m + 1) / 6; };
    if (end < (std::int64_t{1} << 20))
        return upTo(end - 1) - upTo(x0 - 1);
    const auto wideUpTo = [](std::int64_t m) -> tWide
    { return m < 0 ? 0 : tWide{m} * (m + 1) * (2 * m + 1) / 6; };
    return wideUpTo(end - 1) - wideUpTo(x0 - 1);
}

// One object's sums over its runs, in exact integers.
struct tSums
{
    std::int64_t Area = 0;
    std::int64_t SumX = 0;
    std::int64_t SumY = 0;
    tWide SumXX = 0;
    tWide SumXY = 0;
    tWide SumYY = 0;
    std::int64_t Perimeter = 0;
    std::int64_t Euler = 0;
    std::int32_t Left = INT32_MAX;
    std::int32_t Right = -1;
    std::int32_t Top = INT32_MAX;
    std::int32_t Bottom = -1;
    std::uint8_t Class = 0;

    void AddRun(const tRun& run, std::int32_t y)
    {
        const std::int64_t n = run.End - run.X0;
        const std::int64_t sumX = n * (run.X0 + run.End - 1) / 2;
        Area += n;
        SumX += sumX;
        SumY += n * y;
        SumXX += SquaresOf(run.X0, run.End);
        // Each run's terms fit 64 bits (x, y and n under 2^31 with
        // width x height under 2^31); their sums may not.
        SumXY += sumX * y;
        SumYY += n * y * y;
        // Two ends and the top and bottom sides of each pixel; the sides it
        // shares with the object's runs above are taken off by the pairs.
        Perimeter += 2 + 2 * n;
        Euler += 1;
        Left = std::min(Left, run.X0);
        Right = std::max(Right, run.End - 1);
        Top = std::min(Top, y);
        Bottom = std::max(Bottom, y);
        Class = run.Class;
    }
};

// The central moment sum(a b) - sum(a) sum(b) / area, rounded once.
double Central(tWide sumAB, std::int64_t sumA, std::int64_t sumB, std::int64_t area)
{
    return static_cast<double>(sumAB * area - tWide{sumA} * sumB) / static_cast<double>(area);
}

void AddColors(const tPictureView& picture, std::int32_t y, const tRun& run,
               std::array<std::uint64_t, 4>& sums)
{
    const unsigned char* p =
        picture.Pixels + y * picture.Stride + std::ptrdiff_t{picture.PixelBytes} * run.X0;
    std::uint64_t s[4] = {0, 0, 0, 0};
    for (std::int32_t x = run.X0; x < run.End; ++x, p += picture.PixelBytes)
    {
        s[0] += p[0];
        s[1] += p[1];
        s[2] += p[2];
        s[3] += picture.PixelBytes == 4 ? p[3] : 255u;
    }
    if (picture.Bgr)
        std::swap(s[0], s[2]);
    for (int c = 0; c < 4; ++c)
        sums[c] += s[c];
}

constexpr std::uint32_t kNumbered = 0x80000000u;

// Numbers the objects in the raster order of their first runs and leaves
// each run's link as kNumbered | its object's number; returns the count.
std::uint32_t NumberObjects(std::vector<tRun>& runs)
{
    std::uint32_t count = 0;
    for (std::uint32_t i = 0; i < runs.size(); ++i)
    {
        // Every link points at a smaller index, already numbered, or at the
        // run itself: a root.
        const std::uint32_t parent = runs[i].Parent;
        runs[i].Parent = parent == i ? kNumbered | count++ : runs[parent].Parent;
    }
    return count;
}

tObject MakeObject(const tSums& s, const std::array<std::uint64_t, 4>* colors, std::int32_t width,
                   std::int32_t height)
{
    tObject o{};
    o.ClassId = s.Class;
    o.Area = s.Area;
    o.Left = s.Left;
    o.Top = s.Top;
    o.Width = s.Right - s.Left + 1;
    o.Height = s.Bottom - s.Top + 1;
    const auto area = static_cast<double>(s.Area);
    o.CentroidX = static_cast<double>(s.SumX) / area;
    o.CentroidY = static_cast<double>(s.SumY) / area;
    o.Mu20 = Central(s.SumXX, s.SumX, s.SumX, s.Area);
    o.Mu11 = Central(s.SumXY, s.SumX, s.SumY, s.Area);
    o.Mu02 = Central(s.SumYY, s.SumY, s.SumY, s.Area);
    o.Perimeter = s.Perimeter;
    o.Holes = 1 - s.Euler;
    o.TouchesBorder = s.Left == 0 || s.Top == 0 || s.Right == width - 1 || s.Bottom == height - 1;
    for (int c = 0; c < 4; ++c)
        o.MeanColor[c] = colors != nullptr ? static_cast<double>((*colors)[c]) / area : 0.0;
    return o;
}

}  // namespace

void MeasureObjects(tFrameRuns& frame, const tPictureView& picture, const tObjectOptions& options,
                    tObjectList& list, const tLabelImage* labels)
{
    list.Objects.clear();
    list.FoundPerClass.fill(0);
    list.SelectedPerClass.fill(0);
    list.Truncated = false;
    std::vector<tRun>& runs = frame.Runs;
    const std::uint32_t count = NumberObjects(runs);
    const auto objectOf = [&runs](std::uint32_t run) { return runs[run].Parent & ~kNumbered; };

    std::vector<tSums> sums(count);
    const bool colored = picture.Pixels != nullptr && options.MeanColor;
    std::vector<std::array<std::uint64_t, 4>> colors(colored ? count : 0);
    for (std::int32_t y = 0; y < frame.Height; ++y)
    {
        const std::uint32_t first = frame.RowStarts[static_cast<std::size_t>(y)];
        const std::uint32_t end = frame.RowStarts[static_cast<std::size_t>(y) + 1];
        for (std::uint32_t r = first; r < end; ++r)
        {
            sums[objectOf(r)].AddRun(runs[r], y);
            if (colored)
                AddColors(picture, y, runs[r], colors[objectOf(r)]);
        }
        if (y == 0)
            continue;
        // Each touching pair joins two runs of one object: one link less
        // for the Euler number, and the columns they share are no edge.
        ForEachTouchingPair(runs.data(), frame.RowStarts[static_cast<std::size_t>(y) - 1], first,
                            runs.data(), first, end, frame.Connectivity,
                            [&](std::uint32_t, std::uint32_t b, std::int32_t overlap)
                            {
                                tSums& s = sums[objectOf(b)];
                                s.Euler -= 1;
                                s.Perimeter -= 2 * std::int64_t{overlap};
                            });
    }

    // Selection: place[i] is 1 for a selected object, then its place in
    // the list plus 1 (0: not listed).
    std::vector<std::uint32_t> place(count, 0);
    std::size_t total = 0;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const tSums& s = sums[i];
        ++list.FoundPerClass[s.Class];
        const bool onBorder =
            s.Left == 0 || s.Top == 0 || s.Right == frame.Width - 1 || s.Bottom == frame.Height - 1;
        if (s.Area < options.MinArea || s.Area > options.MaxArea ||
            (onBorder && !options.KeepBorderObjects))
            continue;
        ++list.SelectedPerClass[s.Class];
        place[i] = 1;
        ++total;
    }
    // The order: object numbers are in raster order already, so each
    // class's objects go to their class's stretch of the list in turn. The
    // sums are read in order and written to one stream per class: a pass
    // over the list in its order would read them at random, a cache miss
    // per object on frames of millions.
    std::array<std::size_t, 256> next{};
    for (std::size_t c = 1; c < next.size(); ++c)
        next[c] = options.Order == enObjectOrder::eByClass
                      ? next[c - 1] + list.SelectedPerClass[c - 1]
                      : 0;
    const std::size_t listed = std::min(total, options.MaxObjects);
    list.Truncated = total > listed;
    list.Objects.resize(listed);
    std::size_t raster = 0;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        if (place[i] == 0)
            continue;
        const std::size_t k =
            options.Order == enObjectOrder::eByClass ? next[sums[i].Class]++ : raster++;
        if (k >= listed)
        {
            place[i] = 0;
            continue;
        }
        place[i] = static_cast<std::uint32_t>(k + 1);
        list.Objects[k] =
            MakeObject(sums[i], colored ? &colors[i] : nullptr, frame.Width, frame.Height);
    }
    if (labels == nullptr)
        return;

    for (std::int32_t y = 0; y < frame.Height; ++y)
    {
        std::uint32_t* row = labels->pData + y * labels->Stride;
        std::fill(row, row + frame.Width, 0u);
        const std::uint32_t end = frame.RowStarts[static_cast<std::size_t>(y) + 1];
        for (std::uint32_t r = frame.RowStarts[static_cast<std::size_t>(y)]; r < end; ++r)
            std::fill(row + runs[r].X0, row + runs[r].End, place[objectOf(r)]);
    }
}

}  // namespace Zivir::Objects
