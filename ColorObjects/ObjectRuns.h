// The runs of a membership map, joined into objects: listed band by band
// (a band per thread), the runs of one class that touch in adjacent rows
// joined by a union-find whose roots are each object's first run, and the
// bands joined at their seams. Shared by the free function on a map and the
// colour table's classify-and-label pass.
#ifndef ZIVIR_COLOROBJECTS_OBJECTRUNS_H
#define ZIVIR_COLOROBJECTS_OBJECTRUNS_H

#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Zivir::Objects
{

// A maximal stretch of one class in a row.
struct tRun
{
    std::int32_t X0;       // first column
    std::int32_t End;      // one past the last column
    std::uint32_t Parent;  // union-find link, never above the run's own index
    std::uint8_t Class;
};

// Calls touch(a, b, overlap) for every run a of the row above and b of the
// row below that have the same class and touch under the connectivity;
// overlap is the number of columns they share (0 for a diagonal touch).
template <class F>
void ForEachTouchingPair(const tRun* above, std::uint32_t aFirst, std::uint32_t aEnd,
                         const tRun* below, std::uint32_t bFirst, std::uint32_t bEnd,
                         int connectivity, F&& touch)
{
    // 8-connected runs also touch when one ends in the column before the
    // other starts.
    const std::int32_t reach = connectivity == 8 ? 1 : 0;
    std::uint32_t i = aFirst;
    for (std::uint32_t j = bFirst; j < bEnd; ++j)
    {
        const tRun& b = below[j];
        while (i < aEnd && above[i].End + reach <= b.X0)
            ++i;
        for (std::uint32_t k = i; k < aEnd && above[k].X0 < b.End + reach; ++k)
        {
            if (above[k].Class != b.Class)
                continue;
            const std::int32_t from = above[k].X0 > b.X0 ? above[k].X0 : b.X0;
            const std::int32_t to = above[k].End < b.End ? above[k].End : b.End;
            touch(k, j, to > from ? to - from : 0);
        }
    }
}

// The root of run i (path halving).
std::uint32_t FindRoot(tRun* runs, std::uint32_t i);
// Joins the objects of runs a and b; the root is the smaller index.
void JoinRuns(tRun* runs, std::uint32_t a, std::uint32_t b);

// The runs of one band of rows, each joined to the runs above it.
class CBandRuns
{
public:
    // budget counts the runs of every band of one call; a band fails once it
    // passes maxRuns.
    CBandRuns(std::int32_t width, int connectivity, const std::bitset<256>& classes,
              std::atomic<std::size_t>& budget, std::size_t maxRuns);

    // Lists the runs of the band's next row (width IDs) and joins them.
    // False when the budget is spent or memory is out; the band is then
    // unusable.
    bool AddRow(const unsigned char* ids) noexcept;

    std::vector<tRun> Runs;                // in raster order
    std::vector<std::uint32_t> RowStarts;  // first run of each row, then the end

private:
    std::int32_t m_Width;
    int m_Connectivity;
    bool m_Labelled[256];
    std::atomic<std::size_t>& m_Budget;
    std::size_t m_MaxRuns;
};

// The runs of a whole frame, bands joined.
struct tFrameRuns
{
    std::vector<tRun> Runs;
    std::vector<std::uint32_t> RowStarts;  // Height + 1 entries
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    int Connectivity = 8;
};

// The bands, in row order, as one frame (the bands are emptied); their
// seams joined. Throws std::bad_alloc.
void JoinBands(std::vector<CBandRuns>& bands, std::int32_t width, int connectivity,
               tFrameRuns& frame);

}  // namespace Zivir::Objects

#endif
