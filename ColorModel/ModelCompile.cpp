// Compiling a model into a colour table, coarse to fine.
//
// The entries form a cube of side 2^b, split into top cubes that threads
// take one at a time. A cube's converted colours span a box in the model's
// space. For a taught colour t, every colour of the box lies between t's
// nearest and farthest distance to the box. Let R be the K-th smallest
// farthest distance: each colour of the box then has K taught colours no
// farther than R, so a taught colour whose nearest distance exceeds R is
// never among its K nearest, and is dropped from the cube's candidates
// (and its sub-cubes'). When the remaining candidates share one class and
// the gate is decided for the whole box, the cube is filled at once; small
// cubes ask the rule entry by entry, among the candidates.
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "NeighbourVote.h"
#include "WorkerThreads.h"
#include "ZivirEvavaveredIvedor/ColorModel.h"

namespace Zivir
{

namespace
{

using Model::tMetric;
using Model::tRule;

// Below this side a cube is decided entry by entry.
constexpr int kLeafSide = 2;

// The candidates of one cube and what is known of them.
struct tCandidates
{
    std::vector<std::uint32_t> Colors;
    std::vector<std::int32_t> Near, Far;
};

class CCubeSolver
{
public:
    CCubeSolver(const tMetric& metric, const tRule& rule, int bits, std::uint8_t* ids)
        : m_Metric(metric), m_Rule(rule), m_Side(1 << bits), m_Ids(ids), m_Levels(bits + 2)
    {
    }

    // Decides the top cube at (x0, y0, z0) of side `side`, whose converted
    // colours are `colors` (three bytes each, x fastest).
    void Solve(int x0, int y0, int z0, int side, const std::uint8_t* colors,
               const std::vector<std::uint32_t>& taught)
    {
        m_Origin[0] = x0;
        m_Origin[1] = y0;
        m_Origin[2] = z0;
        m_TopSide = side;
        m_Colors = colors;
        SolveCube(0, 0, 0, side, taught.data(), taught.size(), 0);
    }

private:
    void SolveCube(int x, int y, int z, int side, const std::uint32_t* candidates,
                   std::size_t count, int depth)
    {
        std::int32_t lo[3] = {255, 255, 255};
        std::int32_t hi[3] = {0, 0, 0};
        for (int k = 0; k < side; ++k)
            for (int j = 0; j < side; ++j)
            {
                const std::uint8_t* q = At(x, y + j, z + k);
                for (int i = 0; i < side; ++i, q += 3)
                    for (int c = 0; c < 3; ++c)
                    {
                        lo[c] = std::min<std::int32_t>(lo[c], q[c]);
                        hi[c] = std::max<std::int32_t>(hi[c], q[c]);
                    }
            }

        tCandidates& level = m_Levels[static_cast<std::size_t>(depth)];
        Measure(candidates, count, lo, hi, level);
        const std::int32_t reach = KthLeast(level.Far.data(), count);

        // The candidates that can be among some colour's K nearest, with
        // their classes counted.
        std::vector<std::uint32_t>& kept = level.Colors;
        kept.clear();
        std::int32_t leastNear = level.Near[0];
        std::int32_t leastFar = level.Far[0];
        for (std::size_t n = 0; n < count; ++n)
        {
            leastNear = std::min(leastNear, level.Near[n]);
            leastFar = std::min(leastFar, level.Far[n]);
            if (level.Near[n] <= reach)
                kept.push_back(candidates[n]);
        }
        if (static_cast<double>(leastNear) > m_Rule.GateLimit)
            return;  // every colour of the cube is too far from all taught ones
        const int sure = SureClass(kept, static_cast<double>(leastFar) <= m_Rule.GateLimit);
        if (sure >= 0)
        {
            if (sure != 0)
                Fill(x, y, z, side, static_cast<std::uint8_t>(sure));
            return;
        }
        if (side <= kLeafSide)
        {
            m_Measures.resize(kept.size());
            for (int k = 0; k < side; ++k)
                for (int j = 0; j < side; ++j)
                    for (int i = 0; i < side; ++i)
                        Entry(x + i, y + j, z + k) = static_cast<std::uint8_t>(
                            Model::Vote(m_Metric, m_Rule, kept.data(), kept.size(),
                                        At(x + i, y + j, z + k), m_Measures.data()));
            return;
        }
        // The children's lists live one level further down: kept stays valid.
        const int half = side / 2;
        for (int k = 0; k < 2; ++k)
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 2; ++i)
                    SolveCube(x + i * half, y + j * half, z + k * half, half, kept.data(),
                              kept.size(), depth + 1);
    }

    // Each candidate's least and greatest measure to the box [lo, hi].
    void Measure(const std::uint32_t* candidates, std::size_t count, const std::int32_t* lo,
                 const std::int32_t* hi, tCandidates& level) const
    {
        level.Near.resize(count);
        level.Far.resize(count);
        std::int32_t* nearOut = level.Near.data();
        std::int32_t* farOut = level.Far.data();
        const std::int32_t w0 = m_Metric.Weight[0], w1 = m_Metric.Weight[1],
                           w2 = m_Metric.Weight[2];
        const std::int32_t lo0 = lo[0], lo1 = lo[1], lo2 = lo[2];
        const std::int32_t hi0 = hi[0], hi1 = hi[1], hi2 = hi[2];
        const auto gap = [](std::int32_t t, std::int32_t l, std::int32_t h)
        { return std::max(std::max(l - t, t - h), 0); };
        const auto span = [](std::int32_t t, std::int32_t l, std::int32_t h)
        { return std::max(t - l, h - t); };
        for (std::size_t n = 0; n < count; ++n)
        {
            const std::uint32_t color = candidates[n];
            const auto t0 = static_cast<std::int32_t>(color & 0xFF);
            const auto t1 = static_cast<std::int32_t>((color >> 8) & 0xFF);
            const auto t2 = static_cast<std::int32_t>((color >> 16) & 0xFF);
            const std::int32_t n0 = gap(t0, lo0, hi0), n1 = gap(t1, lo1, hi1),
                               n2 = gap(t2, lo2, hi2);
            const std::int32_t f0 = span(t0, lo0, hi0), f1 = span(t1, lo1, hi1),
                               f2 = span(t2, lo2, hi2);
            nearOut[n] = w0 * n0 * n0 + w1 * n1 * n1 + w2 * n2 * n2;
            farOut[n] = w0 * f0 * f0 + w1 * f1 * f1 + w2 * f2 * f2;
        }
    }

    // The K-th least of values[0..count).
    std::int32_t KthLeast(const std::int32_t* values, std::size_t count) const
    {
        std::int32_t best[64];
        int held = 0;
        for (std::size_t n = 0; n < count; ++n)
        {
            const std::int32_t v = values[n];
            if (held == m_Rule.K && v >= best[held - 1])
                continue;
            int at = held < m_Rule.K ? held++ : held - 1;
            for (; at > 0 && v < best[at - 1]; --at)
                best[at] = best[at - 1];
            best[at] = v;
        }
        return best[held - 1];
    }

    // The class every colour of the cube gets, when the votes decide it
    // whatever K of the kept candidates are nearest: a class with n of the T
    // candidates has between K - (T - n) and min(n, K) of the votes. -1 when
    // not decided. gatePasses: every colour has a taught colour within the
    // gate.
    int SureClass(const std::vector<std::uint32_t>& kept, bool gatePasses)
    {
        const auto total = static_cast<int>(kept.size());
        m_Seen.clear();
        for (std::uint32_t color : kept)
        {
            const int cls = static_cast<int>(color >> 24);
            if (m_Count[cls]++ == 0)
                m_Seen.push_back(cls);
        }
        int top = m_Seen.front();
        bool anyCanReach = false;
        for (int cls : m_Seen)
        {
            if (m_Count[cls] > m_Count[top] || (m_Count[cls] == m_Count[top] && cls < top))
                top = cls;
            anyCanReach |= cls != 0 && std::min(m_Count[cls], m_Rule.K) >= m_Rule.Votes;
        }
        int sure = -1;
        if (!anyCanReach)
            sure = 0;  // no class can reach the vote threshold
        else
        {
            const int least = m_Rule.K - (total - m_Count[top]);
            bool wins = least >= 1;
            for (int cls : m_Seen)
                if (cls != top)
                {
                    const int most = std::min(m_Count[cls], m_Rule.K);
                    wins = wins && (most < least || (most == least && top < cls));
                }
            if (wins && top == 0)
                sure = 0;
            else if (wins && least >= m_Rule.Votes && gatePasses)
                sure = top;
        }
        for (int cls : m_Seen)
            m_Count[cls] = 0;
        return sure;
    }

    const std::uint8_t* At(int x, int y, int z) const
    {
        return m_Colors + 3 * ((static_cast<std::size_t>(z) * m_TopSide + y) * m_TopSide + x);
    }

    std::uint8_t& Entry(int x, int y, int z)
    {
        const auto side = static_cast<std::size_t>(m_Side);
        return m_Ids[(static_cast<std::size_t>(m_Origin[2] + z) * side +
                      static_cast<std::size_t>(m_Origin[1] + y)) *
                         side +
                     static_cast<std::size_t>(m_Origin[0] + x)];
    }

    void Fill(int x, int y, int z, int side, std::uint8_t cls)
    {
        for (int k = 0; k < side; ++k)
            for (int j = 0; j < side; ++j)
                std::fill_n(&Entry(x, y + j, z + k), side, cls);
    }

    const tMetric m_Metric;
    const tRule m_Rule;
    const int m_Side;
    std::uint8_t* const m_Ids;
    int m_Origin[3] = {};
    int m_TopSide = 1;
    const std::uint8_t* m_Colors = nullptr;
    std::vector<tCandidates> m_Levels;  // by depth
    std::vector<std::int32_t> m_Measures;
    std::vector<int> m_Seen;
    int m_Count[256] = {};
};

// The model-space colours of the entries of a cube, three bytes each, x
// fastest.
void ConvertCube(enColorSpace space, int hueShift, int x0, int y0, int z0, int side,
                 const std::uint8_t* middle, std::uint8_t* out)
{
    for (int z = z0; z < z0 + side; ++z)
        for (int y = y0; y < y0 + side; ++y)
            for (int x = x0; x < x0 + side; ++x, out += 3)
            {
                const std::uint32_t rgb =
                    middle[x] | std::uint32_t{middle[y]} << 8 | std::uint32_t{middle[z]} << 16;
                const std::uint32_t q = ConvertPixel(rgb, space, hueShift);
                out[0] = static_cast<std::uint8_t>(q);
                out[1] = static_cast<std::uint8_t>(q >> 8);
                out[2] = static_cast<std::uint8_t>(q >> 16);
            }
}

}  // namespace

bool CColorModel::Compile(CColorTable& table, int bitResolution, int threads,
                          const char** message) const
{
    const auto fail = [message](const char* text)
    {
        if (message != nullptr)
            *message = text;
        return false;
    };
    if (bitResolution < 1 || bitResolution > 8)
        return fail("Bit resolution must be 1..8");
    if (threads < 0)
        return fail("Bad thread count");
    try
    {
        const int side = 1 << bitResolution;
        const std::size_t entries = std::size_t{1} << (3 * bitResolution);
        std::vector<std::uint8_t> ids(entries, 0);
        // The raw value each entry's kept bits stand for: the middle of
        // those it covers.
        std::uint8_t middle[256];
        for (int v = 0; v < side; ++v)
            middle[v] = static_cast<std::uint8_t>(
                bitResolution == 8 ? v : (v << (8 - bitResolution)) | (1 << (7 - bitResolution)));

        if (!m_Colors.empty())
        {
            const tMetric metric = Model::MakeMetric(m_Space);
            const tRule rule = Model::MakeRule(metric, m_K, m_Votes, m_Gate, m_Colors.size());
            const int top = std::max(1, side / 4);
            const int perSide = side / top;
            const int cubes = perSide * perSide * perSide;
            // threads = 0: the host's setting, the same on every thread
            // (OpenMP's default is per thread).
            const int team = threads == 0 ? Zivir::LoadTimeWorkerThreads() : threads;
            bool outOfMemory = false;
#pragma omp parallel num_threads(team)
            {
                CCubeSolver solver(metric, rule, bitResolution, ids.data());
                std::vector<std::uint8_t> colors;
#pragma omp for schedule(dynamic, 1)
                for (int cube = 0; cube < cubes; ++cube)
                {
                    try
                    {
                        colors.resize(3 * static_cast<std::size_t>(top) * top * top);
                        ConvertCube(m_Space, m_HueShift, cube % perSide * top,
                                    cube / perSide % perSide * top,
                                    cube / (perSide * perSide) * top, top, middle, colors.data());
                        solver.Solve(cube % perSide * top, cube / perSide % perSide * top,
                                     cube / (perSide * perSide) * top, top, colors.data(),
                                     m_Colors);
                    }
                    catch (const std::bad_alloc&)
                    {
#pragma omp atomic write
                        outOfMemory = true;
                    }
                }
            }
            if (outOfMemory)
                return fail("Out of memory for compiling the model");
        }
        return table.CompileFromIds(ColorSpaceAttr(enColorSpace::eRgb), 0x7, bitResolution,
                                    ids.data(), ids.size(), message);
    }
    catch (const std::bad_alloc&)
    {
        return fail("Out of memory for compiling the model");
    }
}

}  // namespace Zivir
