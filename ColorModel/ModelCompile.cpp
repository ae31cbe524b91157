// Compiling a model into a colour table, coarse to fine.
//
// The entries form a cube of side 2^b, split into top cubes that threads
// take one at a time. A cube's converted colours span a box in the model's
// space. For a taught colour t, every colour of the box lies between t's
// nearest and farthest distance to the box. Let R be the farthest distance
// within which the taught pixels first number K (colours ordered by their
// farthest distance, each counting its pixels): each colour of the box then
// has K taught pixels no farther than R, so a taught colour whose nearest
// distance exceeds R is never among its K nearest, and is dropped from the
// cube's candidates (and its sub-cubes'). When the remaining candidates'
// pixels decide the vote for one class whichever K of them are nearest,
// and the gate is decided for the whole box, the cube is filled at once;
// small cubes ask the rule entry by entry, among the candidates.
//
// The work is counted in distance evaluations (a candidate measured against
// a cube's box or an entry). A first pass solves a sample of the cubes of a
// sampling side, the same few in every top cube, with the cubes above them
// that lead there: their work scaled to all cubes is the estimate a model is
// refused for before the real work, and the share done that progress tells.
// The real pass stops at twice the budget, however the sample fell.
#include <omp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "NeighbourVote.h"
#include "WorkerThreads.h"
#include "ZivirEvavaveredIvedor/ColorModel.h"
#include "ZivirShared/SplitMix64.h"

namespace Zivir
{

namespace
{

using Model::tMetric;
using Model::tRule;

// Below this side a cube is decided entry by entry.
constexpr int kLeafSide = 2;
// Work a thread adds up before it shares it (and looks at the clock).
constexpr double kWorkBatch = 1 << 20;

// The candidates of one cube and what is known of them.
struct tCandidates
{
    std::vector<std::uint32_t> Colors, Weights;
    std::vector<std::int32_t> Near, Far;
};

// Work shared by the threads of one pass: its sum, and whether it is over.
struct tSharedWork
{
    std::atomic<double> Done{0.0};
    std::atomic<bool> Stop{false};
    std::atomic<int> Finished{0};  // top cubes done before any stop
    double Limit = 0.0;            // the pass stops beyond it (0: no limit)
};

class CCubeSolver
{
public:
    CCubeSolver(const tMetric& metric, const tRule& rule, int bits, std::uint8_t* ids,
                tSharedWork& shared)
        : m_Metric(metric),
          m_Rule(rule),
          m_Side(1 << bits),
          m_Ids(ids),
          m_Shared(shared),
          m_Levels(static_cast<std::size_t>(bits) + 2)
    {
    }

    // Decides the top cube at (x0, y0, z0) of side `side`, whose converted
    // colours are `colors` (three bytes each, x fastest); with samples, only
    // the cubes of side sampleSide at those origins (in the top cube), and
    // those above them.
    void Solve(int x0, int y0, int z0, int side, const std::uint8_t* colors,
               const std::uint32_t* taught, const std::uint32_t* weights, std::size_t count,
               const std::vector<std::array<int, 3>>* samples = nullptr, int sampleSide = 0)
    {
        m_Samples = samples;
        m_SampleSide = sampleSide;
        ChooseScales(side);
        m_Origin[0] = x0;
        m_Origin[1] = y0;
        m_Origin[2] = z0;
        m_TopSide = side;
        m_Colors = colors;
        BuildBoxes();
        SolveCube(0, 0, 0, side, taught, weights, count, 0);
    }

    // Hands the work not yet shared to the other threads' sum.
    void Flush()
    {
        const double total = m_Shared.Done.fetch_add(m_Unshared) + m_Unshared;
        m_Unshared = 0.0;
        if (m_Shared.Limit > 0.0 && total > m_Shared.Limit)
            m_Shared.Stop = true;
    }

private:
    // Work done in a cube of the given side, as much as all cubes of that
    // side would do when only a sample of them is solved.
    void AddWork(double work, int side)
    {
        int level = 0;
        while ((1 << level) < std::max(side, m_SampleSide))
            ++level;
        m_Unshared += work * m_Scale[level];
        if (m_Unshared >= kWorkBatch)
            Flush();
    }

    void SolveCube(int x, int y, int z, int side, const std::uint32_t* candidates,
                   const std::uint32_t* weights, std::size_t count, int depth)
    {
        if (m_Shared.Stop.load(std::memory_order_relaxed) || !Sampled(x, y, z, side))
            return;
        std::int32_t lo[3], hi[3];
        const std::uint8_t* box = side == 1 ? At(x, y, z) : Box(x, y, z, side);
        for (int c = 0; c < 3; ++c)
        {
            lo[c] = box[c];
            hi[c] = box[side == 1 ? c : 3 + c];
        }

        tCandidates& level = m_Levels[static_cast<std::size_t>(depth)];
        Measure(candidates, count, lo, hi, level);
        AddWork(static_cast<double>(count), side);
        const std::int32_t reach = Reach(level.Far.data(), weights, count);

        // The candidates that can be among some colour's K nearest.
        level.Colors.clear();
        level.Weights.clear();
        std::int32_t leastNear = level.Near[0];
        std::int32_t leastFar = level.Far[0];
        for (std::size_t n = 0; n < count; ++n)
        {
            leastNear = std::min(leastNear, level.Near[n]);
            leastFar = std::min(leastFar, level.Far[n]);
            if (level.Near[n] <= reach)
            {
                level.Colors.push_back(candidates[n]);
                level.Weights.push_back(weights[n]);
            }
        }
        if (static_cast<double>(leastNear) > m_Rule.GateLimit)
            return;  // every colour of the cube is too far from all taught ones
        const int sure = SureClass(level, static_cast<double>(leastFar) <= m_Rule.GateLimit);
        if (sure >= 0)
        {
            if (sure != 0)
                Fill(x, y, z, side, static_cast<std::uint8_t>(sure));
            return;
        }
        if (side <= kLeafSide)
        {
            m_Measures.resize(level.Colors.size());
            for (int k = 0; k < side; ++k)
                for (int j = 0; j < side; ++j)
                    for (int i = 0; i < side; ++i)
                        Entry(x + i, y + j, z + k) = static_cast<std::uint8_t>(Model::Vote(
                            m_Metric, m_Rule, level.Colors.data(), level.Weights.data(),
                            level.Colors.size(), At(x + i, y + j, z + k), m_Measures.data()));
            AddWork(static_cast<double>(level.Colors.size()) * side * side * side, side);
            return;
        }
        // The children's lists live one level further down: this one stays
        // valid.
        const int half = side / 2;
        for (int k = 0; k < 2; ++k)
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 2; ++i)
                    SolveCube(x + i * half, y + j * half, z + k * half, half, level.Colors.data(),
                              level.Weights.data(), level.Colors.size(), depth + 1);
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

    // The least measure within which the candidates' pixels number K:
    // values[n] is candidate n's, weights[n] its pixels as the vote counts
    // them. The K least values hold it (each candidate holds a pixel).
    std::int32_t Reach(const std::int32_t* values, const std::uint32_t* weights,
                       std::size_t count) const
    {
        std::uint64_t best[64];
        int held = 0;
        for (std::size_t n = 0; n < count; ++n)
        {
            const std::uint64_t v =
                static_cast<std::uint64_t>(values[n]) << 8 | static_cast<std::uint64_t>(weights[n]);
            if (held == m_Rule.K && v >= best[held - 1])
                continue;
            int at = held < m_Rule.K ? held++ : held - 1;
            for (; at > 0 && v < best[at - 1]; --at)
                best[at] = best[at - 1];
            best[at] = v;
        }
        int pixels = 0;
        for (int i = 0; i < held; ++i)
        {
            pixels += static_cast<int>(best[i] & 0xFF);
            if (pixels >= m_Rule.K)
                return static_cast<std::int32_t>(best[i] >> 8);
        }
        return static_cast<std::int32_t>(best[held - 1] >> 8);
    }

    // The class every colour of the cube gets, when the votes decide it
    // whatever K of the kept candidates' pixels are nearest: a class with n
    // of their T pixels (each colour's counted up to K) has between
    // K - (T - n) and min(n, K) of the votes. -1 when not decided.
    // gatePasses: every colour has a taught colour within the gate.
    int SureClass(const tCandidates& kept, bool gatePasses)
    {
        int total = 0;
        m_Seen.clear();
        for (std::size_t n = 0; n < kept.Colors.size(); ++n)
        {
            const int cls = static_cast<int>(kept.Colors[n] >> 24);
            if (m_Count[cls] == 0)
                m_Seen.push_back(cls);
            m_Count[cls] += static_cast<int>(kept.Weights[n]);
            total += static_cast<int>(kept.Weights[n]);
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
    // Per level (cubes of side 2^level), how many cubes of the top cube there
    // are for each one the pass solves: 1 without samples.
    void ChooseScales(int topSide)
    {
        std::fill(std::begin(m_Scale), std::end(m_Scale), 1.0);
        if (m_Samples == nullptr)
            return;
        for (int level = 0; (1 << level) <= topSide; ++level)
        {
            const int side = std::max(1 << level, m_SampleSide);
            std::vector<std::array<int, 3>> cubes;
            for (const std::array<int, 3>& o : *m_Samples)
            {
                const std::array<int, 3> cube = {o[0] / side, o[1] / side, o[2] / side};
                if (std::find(cubes.begin(), cubes.end(), cube) == cubes.end())
                    cubes.push_back(cube);
            }
            m_Scale[level] = std::pow(static_cast<double>(topSide / side), 3.0) /
                             static_cast<double>(cubes.size());
        }
    }

    // Whether the cube is solved in this pass: always without samples;
    // with them, when one lies within it (or it within one).
    bool Sampled(int x, int y, int z, int side) const
    {
        if (m_Samples == nullptr)
            return true;
        const int reach = std::max(side, m_SampleSide);
        for (const std::array<int, 3>& s : *m_Samples)
            if (s[0] / reach == x / reach && s[1] / reach == y / reach && s[2] / reach == z / reach)
                return true;
        return false;
    }

    // The boxes of the converted colours of every cube of side 2 and more
    // in the top cube (lo and hi, three bytes each), level by level from
    // side 2, each level's cubes x fastest: each from its eight halves.
    void BuildBoxes()
    {
        m_BoxLevels.clear();
        std::size_t size = 0;
        for (int side = 2; side <= m_TopSide; side *= 2)
        {
            m_BoxLevels.push_back(size);
            const std::size_t n = static_cast<std::size_t>(m_TopSide / side);
            size += 6 * n * n * n;
        }
        m_Boxes.resize(size);
        for (int side = 2; side <= m_TopSide; side *= 2)
        {
            const int half = side / 2;
            for (int z = 0; z < m_TopSide; z += side)
                for (int y = 0; y < m_TopSide; y += side)
                    for (int x = 0; x < m_TopSide; x += side)
                    {
                        std::uint8_t* box = &m_Boxes[BoxIndex(x, y, z, side)];
                        std::fill_n(box, 3, std::uint8_t{255});
                        std::fill_n(box + 3, 3, std::uint8_t{0});
                        for (int k = 0; k < 2; ++k)
                            for (int j = 0; j < 2; ++j)
                                for (int i = 0; i < 2; ++i)
                                {
                                    const int cx = x + i * half, cy = y + j * half,
                                              cz = z + k * half;
                                    const std::uint8_t* part =
                                        half == 1 ? At(cx, cy, cz) : Box(cx, cy, cz, half);
                                    for (int c = 0; c < 3; ++c)
                                    {
                                        box[c] = std::min(box[c], part[c]);
                                        box[3 + c] =
                                            std::max(box[3 + c], part[half == 1 ? c : 3 + c]);
                                    }
                                }
                    }
        }
    }

    std::size_t BoxIndex(int x, int y, int z, int side) const
    {
        int level = 0;
        while ((2 << level) < side)
            ++level;
        const auto n = static_cast<std::size_t>(m_TopSide / side);
        return m_BoxLevels[static_cast<std::size_t>(level)] +
               6 * ((static_cast<std::size_t>(z / side) * n + static_cast<std::size_t>(y / side)) *
                        n +
                    static_cast<std::size_t>(x / side));
    }

    const std::uint8_t* Box(int x, int y, int z, int side) const
    {
        return &m_Boxes[BoxIndex(x, y, z, side)];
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
    tSharedWork& m_Shared;
    const std::vector<std::array<int, 3>>* m_Samples = nullptr;
    int m_SampleSide = 0;
    double m_Scale[9] = {};  // by level, see ChooseScales
    double m_Unshared = 0.0;
    int m_Origin[3] = {};
    int m_TopSide = 1;
    const std::uint8_t* m_Colors = nullptr;
    std::vector<std::uint8_t> m_Boxes;
    std::vector<std::size_t> m_BoxLevels;  // where each level's boxes start
    std::vector<tCandidates> m_Levels;     // by depth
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

// The top cubes of a table and the converted colours of their entries, the
// passes' shared input.
struct tTopCubes
{
    int Side = 1;     // of one top cube
    int PerSide = 1;  // top cubes along an axis
    int Count = 1;
    std::vector<std::uint8_t> Colors;  // per cube, Side^3 entries of three bytes

    int X(int cube) const { return cube % PerSide * Side; }
    int Y(int cube) const { return cube / PerSide % PerSide * Side; }
    int Z(int cube) const { return cube / (PerSide * PerSide) * Side; }
    std::size_t Offset(int cube) const
    {
        return 3 * static_cast<std::size_t>(cube) * Side * Side * Side;
    }
    const std::uint8_t* ColorsOf(int cube) const { return Colors.data() + Offset(cube); }
};

// Sampled cubes per top cube in the estimating pass.
constexpr int kSamplesPerTopCube = 8;

// The origins (within a top cube of side topSide) of the cubes of side
// sampleSide that the estimating pass solves: the same few in every top
// cube, all of them when there are no more.
std::vector<std::array<int, 3>> ChooseSamples(int topSide, int sampleSide)
{
    const int perSide = topSide / sampleSide;
    const int cubes = perSide * perSide * perSide;
    std::vector<int> chosen(static_cast<std::size_t>(cubes));
    for (int i = 0; i < cubes; ++i)
        chosen[static_cast<std::size_t>(i)] = i;
    CSplitMix64 rng(0x5A17);  // partial Fisher-Yates: the first few
    const int count = std::min(cubes, kSamplesPerTopCube);
    for (int i = 0; i < count; ++i)
        std::swap(chosen[static_cast<std::size_t>(i)],
                  chosen[static_cast<std::size_t>(i + rng.Below(cubes - i))]);
    std::vector<std::array<int, 3>> samples;
    for (int i = 0; i < count; ++i)
    {
        const int c = chosen[static_cast<std::size_t>(i)];
        samples.push_back({c % perSide * sampleSide, c / perSide % perSide * sampleSide,
                           c / (perSide * perSide) * sampleSide});
    }
    return samples;
}

// One pass over the top cubes on `team` threads (with samples: the
// estimating pass). With a report, the calling thread tells the share of
// `expected` done now and then. False when memory ran out.
bool RunPass(const tMetric& metric, const tRule& rule, int bits, std::uint8_t* ids,
             const tTopCubes& top, const std::vector<std::uint32_t>& taught,
             const std::vector<std::uint32_t>& weights, int team, tSharedWork& shared,
             const std::vector<std::array<int, 3>>* samples, int sampleSide,
             CColorModel::tCompileProgress* progress, double expected)
{
    bool outOfMemory = false;
    const bool reports = progress != nullptr && progress->Report != nullptr && expected > 0.0;
    auto lastReport = std::chrono::steady_clock::now();
#pragma omp parallel num_threads(team)
    {
        CCubeSolver solver(metric, rule, bits, ids, shared);
        const bool reporter = reports && omp_get_thread_num() == 0;
#pragma omp for schedule(dynamic, 1)
        for (int cube = 0; cube < top.Count; ++cube)
        {
            try
            {
                solver.Solve(top.X(cube), top.Y(cube), top.Z(cube), top.Side, top.ColorsOf(cube),
                             taught.data(), weights.data(), taught.size(), samples, sampleSide);
            }
            catch (const std::bad_alloc&)
            {
#pragma omp atomic write
                outOfMemory = true;
                shared.Stop = true;
            }
            solver.Flush();
            if (!shared.Stop)
                ++shared.Finished;
            if (reporter &&
                std::chrono::steady_clock::now() - lastReport > std::chrono::milliseconds(100))
            {
                progress->Report(std::min(0.99, shared.Done.load() / expected), progress->Context);
                lastReport = std::chrono::steady_clock::now();
            }
        }
    }
    return !outOfMemory;
}

}  // namespace

bool CColorModel::Compile(CColorTable& table, int bitResolution, int threads,
                          const char** message) const
{
    return Compile(table, bitResolution, threads, message, nullptr);
}

bool CColorModel::Compile(CColorTable& table, int bitResolution, int threads, const char** message,
                          tCompileProgress* progress) const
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
    if (progress != nullptr)
        progress->EstimatedWork = 0.0;
    if (m_Colors.empty())
        return fail("Model has no taught colours to compile");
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

        const tMetric metric = Model::MakeMetric(m_Space);
        const tRule rule = Model::MakeRule(metric, m_K, m_Votes, m_Gate, GetPixelCount());
        std::vector<std::uint32_t> weights(m_Counts.size());
        for (std::size_t i = 0; i < weights.size(); ++i)
            weights[i] = static_cast<std::uint32_t>(Model::VoteWeight(m_Counts[i], rule.K));
        tTopCubes top;
        top.Side = std::max(1, side / 4);
        top.PerSide = side / top.Side;
        top.Count = top.PerSide * top.PerSide * top.PerSide;
        top.Colors.resize(3 * entries);
        // threads = 0: the host's setting, the same on every thread
        // (OpenMP's default is per thread); never more than the top cubes.
        const int team =
            std::min(threads == 0 ? Zivir::LoadTimeWorkerThreads() : threads, top.Count);
#pragma omp parallel for num_threads(team) schedule(dynamic, 1)
        for (int cube = 0; cube < top.Count; ++cube)
            ConvertCube(m_Space, m_HueShift, top.X(cube), top.Y(cube), top.Z(cube), top.Side,
                        middle, top.Colors.data() + top.Offset(cube));

        // The estimate first, from a sample of the cubes of the sampling
        // side (an eighth of the top cube's side, at least a leaf, at most
        // the top cube).
        const int sampleSide = std::min(top.Side, std::max(kLeafSide, top.Side / 8));
        const std::vector<std::array<int, 3>> samples = ChooseSamples(top.Side, sampleSide);
        tSharedWork estimate;
        estimate.Limit = kMaxCompileWork;
        if (!RunPass(metric, rule, bitResolution, ids.data(), top, m_Colors, weights, team,
                     estimate, &samples, sampleSide, nullptr, 0.0))
            return fail("Out of memory for compiling the model");
        // Stopped over the budget: what the top cubes done so far took, for
        // all of them.
        const double expected =
            estimate.Stop ? estimate.Done.load() * top.Count / std::max(1, estimate.Finished.load())
                          : estimate.Done.load();
        if (progress != nullptr)
            progress->EstimatedWork = expected;
        if (estimate.Stop || expected > kMaxCompileWork)
            return fail("Model too costly to compile (over the compile budget)");

        tSharedWork solve;
        solve.Limit = 2.0 * kMaxCompileWork;
        if (!RunPass(metric, rule, bitResolution, ids.data(), top, m_Colors, weights, team, solve,
                     nullptr, 0, progress, expected))
            return fail("Out of memory for compiling the model");
        if (solve.Stop)
        {
            if (progress != nullptr)
                progress->EstimatedWork = solve.Done.load();
            return fail("Model too costly to compile (over the compile budget)");
        }
        if (progress != nullptr && progress->Report != nullptr)
            progress->Report(1.0, progress->Context);
        return table.CompileFromIds(ColorSpaceAttr(enColorSpace::eRgb), 0x7, bitResolution,
                                    ids.data(), ids.size(), message);
    }
    catch (const std::bad_alloc&)
    {
        return fail("Out of memory for compiling the model");
    }
}

}  // namespace Zivir
