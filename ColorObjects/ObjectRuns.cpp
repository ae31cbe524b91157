/*
 * Lists the runs of the selected classes row by row and joins touching runs of one class with a
 * union-find. Each CBandRuns scans its own rows through AddRow, which finds runs with RunEnd,
 * counts them against the budget shared by all bands and joins the new row to the previous one.
 * JoinBands then concatenates the bands in row order, shifting their indices, and joins each seam.
 * JoinRuns keeps the smaller index as root, so each root ends up at its object's first run
 * whichever thread or order made the joins.
 */
#include "ObjectRuns.h"

#include <bit>
#include <cstring>
#include <new>
#include <utility>

namespace Zivir::Objects
{

std::uint32_t FindRoot(tRun* runs, std::uint32_t i)
{
    while (runs[i].Parent != i)
    {
        // Path halving: each step points the run at its grandparent, shortening later searches.
        runs[i].Parent = runs[runs[i].Parent].Parent;
        i = runs[i].Parent;
    }
    return i;
}

void JoinRuns(tRun* runs, std::uint32_t a, std::uint32_t b)
{
    a = FindRoot(runs, a);
    b = FindRoot(runs, b);
    // The smaller index stays the root, so that an object's root is its
    // first run in raster order whatever the order of the joins.
    if (a < b)
        runs[b].Parent = a;
    else if (b < a)
        runs[a].Parent = b;
}

namespace
{

// One past the last column of the run that starts at x: eight IDs at a
// time, the first that differs found from the bits of their difference.
std::int32_t RunEnd(const unsigned char* ids, std::int32_t x, std::int32_t width)
{
    // The run's ID copied into all eight bytes, so a zero byte of the XOR marks a matching ID.
    const std::uint64_t same = ids[x] * 0x0101010101010101ull;
    std::int32_t end = x + 1;
    if constexpr (std::endian::native == std::endian::little)
    {
        for (; end + 8 <= width; end += 8)
        {
            std::uint64_t word;
            std::memcpy(&word, ids + end, sizeof word);
            // On little-endian the lowest set bit lies in the first differing byte; for example a
            // difference of 0xFF0000 has 16 trailing zeros, giving end + 2.
            if (const std::uint64_t differ = word ^ same; differ != 0)
                return end + std::countr_zero(differ) / 8;
        }
    }
    // Finishes the last columns when fewer than eight remain, or the whole row on other byte
    // orders.
    while (end < width && ids[end] == ids[x])
        ++end;
    return end;
}

}  // namespace

CBandRuns::CBandRuns(std::int32_t width, int connectivity, const std::bitset<256>& classes,
                     std::atomic<std::size_t>& budget, std::size_t maxRuns)
    : m_Width(width), m_Connectivity(connectivity), m_Budget(budget), m_MaxRuns(maxRuns)
{
    for (int id = 0; id < 256; ++id)
        m_Labelled[id] = id != 0 && classes[static_cast<std::size_t>(id)];
    RowStarts.push_back(0);
}

bool CBandRuns::AddRow(const unsigned char* ids) noexcept
{
    // Another band may already have spent the shared budget; stopping here saves scanning a row
    // that would fail anyway.
    if (m_Budget.load(std::memory_order_relaxed) > m_MaxRuns)
        return false;
    try
    {
        const auto first = static_cast<std::uint32_t>(Runs.size());
        std::int32_t x = 0;
        while (x < m_Width)
        {
            const unsigned char id = ids[x];
            const std::int32_t end = RunEnd(ids, x, m_Width);
            if (m_Labelled[id])
            {
                const auto index = static_cast<std::uint32_t>(Runs.size());
                // Each new run starts as its own root.
                Runs.push_back(tRun{x, end, index, id});
            }
            x = end;
        }
        const auto end = static_cast<std::uint32_t>(Runs.size());
        // fetch_add returns the total before this row, so the row's own count is added back; bands
        // adding at once can each pass the limit by up to one row before they stop.
        if (m_Budget.fetch_add(end - first, std::memory_order_relaxed) + (end - first) > m_MaxRuns)
            return false;
        // The last entry is the previous row's end, which equals first, so the one before it is
        // that row's start; on a band's first row above equals first, the range is empty, and the
        // seam is left to JoinBands.
        const std::uint32_t above = RowStarts.size() >= 2 ? RowStarts[RowStarts.size() - 2] : first;
        // Taken after every push_back, since they may have moved the vector.
        tRun* runs = Runs.data();
        ForEachTouchingPair(runs, above, first, runs, first, end, m_Connectivity,
                            [runs](std::uint32_t a, std::uint32_t b, std::int32_t)
                            { JoinRuns(runs, a, b); });
        RowStarts.push_back(end);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        // Runs may hold part of a row; the band is unusable.
        return false;
    }
}

void JoinBands(std::vector<CBandRuns>& bands, std::int32_t width, int connectivity,
               tFrameRuns& frame)
{
    std::size_t runs = 0;
    std::size_t rows = 0;
    for (const CBandRuns& band : bands)
    {
        runs += band.Runs.size();
        // Each band's RowStarts has one more entry than it has rows.
        rows += band.RowStarts.size() - 1;
    }
    frame.Width = width;
    frame.Height = static_cast<std::int32_t>(rows);
    frame.Connectivity = connectivity;
    if (bands.size() == 1)
    {
        // A single band needs no index shift, so it is moved whole.
        frame.Runs = std::move(bands[0].Runs);
        frame.RowStarts = std::move(bands[0].RowStarts);
        return;
    }
    frame.Runs.clear();
    frame.RowStarts.clear();
    frame.Runs.reserve(runs);
    frame.RowStarts.reserve(rows + 1);
    frame.RowStarts.push_back(0);
    for (CBandRuns& band : bands)
    {
        const auto offset = static_cast<std::uint32_t>(frame.Runs.size());
        // The frame index of this band's first row; the row before it is the previous band's last.
        const auto seamRow = static_cast<std::uint32_t>(frame.RowStarts.size() - 1);
        for (const tRun& run : band.Runs)
            frame.Runs.push_back(tRun{run.X0, run.End, run.Parent + offset, run.Class});
        for (std::size_t r = 1; r < band.RowStarts.size(); ++r)
            frame.RowStarts.push_back(band.RowStarts[r] + offset);
        // The band's first row against the previous band's last.
        if (seamRow > 0 && band.RowStarts.size() > 1)
        {
            // Taken after the band's runs are appended, since appending may move the vector.
            tRun* all = frame.Runs.data();
            ForEachTouchingPair(
                all, frame.RowStarts[seamRow - 1], frame.RowStarts[seamRow], all,
                frame.RowStarts[seamRow], frame.RowStarts[seamRow + 1], connectivity,
                [all](std::uint32_t a, std::uint32_t b, std::int32_t) { JoinRuns(all, a, b); });
        }
        // Assigning empty vectors frees the band's memory before the next band is copied, so the
        // frame and all the bands are never held at once.
        band.Runs = std::vector<tRun>();
        band.RowStarts = std::vector<std::uint32_t>();
    }
}

}  // namespace Zivir::Objects
