// Painting colours into the table in ID order, each over its box, an entry
// going to a colour only when it is strictly nearer than the colour that
// holds it: exactly the rule's scan of ascending IDs with a strict < and the
// lowest ID kept on a tie. Every comparison and distance is the rule's own
// double-precision arithmetic, in the rule's order.
#include "TablePainter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "BandRunner.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace Zivir::Table
{

namespace
{

// The rule's start distance: a colour must come nearer than this to win.
constexpr double kStartDistance = 100000.0;
// Its square, 1e10 exactly, whose root is kStartDistance exactly: a root is
// below kStartDistance exactly when the sum is below kStartSquare and its
// root below that one's.
constexpr double kStartSquare = kStartDistance * kStartDistance;
// Sums with a ratio above this have different roots: two sums with one
// rounded root r lie within r^2 (1 +- 2^-52)^2 of each other, and the
// product's rounding takes at most 2^-53 off.
constexpr double kApart = 1.0 + 0x1p-48;

struct tBox
{
    int First[4];
    int Last[4];
};

// Per channel in use and per field value: whether the colour accepts the
// value, and the square of its distance there. False when the colour can
// never win a pixel: a channel or a channel not in use rejects everything,
// or even its nearest accepted point lies too far (NaN or huge means).
// farthest receives the sum, in the rule's order, of the per-channel
// largest squares over accepted values (NaN if any is).
bool MeasureColor(const tRuleColor& color, const tRuleSnapshot& snapshot, const tTableGeometry& g,
                  double* squares, char* accepts, tBox& box, double* farthest = nullptr)
{
    for (int c = 0; c < snapshot.Channels; ++c)
    {
        const double d = 0.0;
        if (!snapshot.ChnUsed[c] && d > color.Threshold[c])
            return false;
    }
    const int values = 1 << g.Bits;
    double nearest = 0.0;
    double far = 0.0;
    for (int k = 0; k < g.UsedCount; ++k)
    {
        const int c = g.UsedChannel[k];
        box.First[k] = values;
        box.Last[k] = -1;
        double least = INFINITY;
        double most = 0.0;
        for (int v = 0; v < values; ++v)
        {
            const double x = static_cast<double>(v << (8 - g.Bits));
            const double d = std::fabs(color.Mean[c] - x);
            const bool accepted = !(d > color.Threshold[c]);
            squares[k * values + v] = d * d;
            accepts[k * values + v] = accepted;
            if (!accepted)
                continue;
            if (box.First[k] == values)
                box.First[k] = v;
            box.Last[k] = v;
            if (d * d < least)
                least = d * d;
            if (d * d > most || std::isnan(d * d))
                most = d * d;
        }
        if (box.Last[k] < 0)
            return false;
        nearest = k == 0 ? least : nearest + least;
        far = k == 0 ? most : far + most;
    }
    if (farthest != nullptr)
        *farthest = far;
    return std::sqrt(nearest) < kStartDistance;
}

// Colours are measured first; then bands of the table (ranges of the last
// field's values, whole bricks) are painted at once, each by one thread,
// plane by plane (one value of the last field), each plane with every
// colour in ID order, so each entry sees the colours in the rule's order
// whatever the band count. A plane is painted in a buffer of its own,
// rows of field 0 side by side, with the sum of squares of the colour that
// holds each entry beside its ID: a later colour is compared with that sum
// without adding the holder's squares again. The rows that colours touched
// are then copied into the table.
class CPainter
{
public:
    CPainter(const tRuleSnapshot& snapshot, const tTableGeometry& g, unsigned char* table)
        : m_Snapshot(snapshot),
          m_G(g),
          m_Table(table),
          m_Values(1 << g.Bits),
          m_PerColor(static_cast<std::size_t>(g.UsedCount) * static_cast<std::size_t>(m_Values)),
          m_Squares(snapshot.Colors.size() * m_PerColor),
          m_Accepts(snapshot.Colors.size() * m_PerColor),
          m_Boxes(snapshot.Colors.size()),
          m_Painted(snapshot.Colors.size()),
          m_Spread(m_PerColor)
    {
        // Where each value of each field lands in the index.
        for (int k = 0; k < g.UsedCount; ++k)
        {
            for (int v = 0; v < m_Values; ++v)
            {
                int fields[4] = {};
                fields[k] = v;
                m_Spread[static_cast<std::size_t>(k * m_Values + v)] = g.IndexOf(fields);
            }
        }
        for (std::size_t i = 0; i < m_Snapshot.Colors.size(); ++i)
        {
            m_Painted[i] = MeasureColor(m_Snapshot.Colors[i], m_Snapshot, m_G, Squares(i),
                                        m_Accepts.data() + i * m_PerColor, m_Boxes[i]);
        }
        // A plane: every combination of the fields below the last; rows of
        // field 0 (a single entry with one field in use).
        m_RowEntries = g.UsedCount > 1 ? static_cast<std::size_t>(m_Values) : 1;
        m_Rows = 1;
        for (int k = 1; k + 1 < g.UsedCount; ++k)
            m_Rows *= static_cast<std::size_t>(m_Values);
    }

    void Paint(int threads)
    {
        if (m_G.UsedCount == 0)
        {
            // One entry, at distance 0.0 from every colour: the first one
            // keeps it.
            for (std::size_t i = 0; i < m_Snapshot.Colors.size(); ++i)
            {
                if (m_Painted[i])
                {
                    m_Table[0] = static_cast<unsigned char>(m_Snapshot.Colors[i].ID);
                    return;
                }
            }
            return;
        }
        // Bands of whole bricks of the last field, a few per thread.
        const int brick = 1 << m_G.LowBits;
        const int wanted = threads <= 1 ? 1 : 4 * threads;
        m_BandValues = m_Values / wanted < brick ? brick : m_Values / wanted / brick * brick;
        const int bands = (m_Values + m_BandValues - 1) / m_BandValues;
        // A plane buffer for each band that can run at once, allocated here
        // (the band runner's work must not throw); IDs zeroed, sums defined.
        const auto planes = static_cast<std::size_t>(bands < threads ? bands : threads);
        const std::size_t entries = m_Rows * m_RowEntries;
        m_Ids = std::make_unique<unsigned char[]>(entries * planes);
        m_Sums = std::make_unique<double[]>(entries * planes);
        std::fill(m_Sums.get(), m_Sums.get() + entries * planes, kStartSquare);
        m_Touched = std::make_unique<tTouched[]>(m_Rows * planes);
        m_PlaneBusy = std::make_unique<std::atomic<bool>[]>(planes);
        for (std::size_t p = 0; p < planes; ++p)
            m_PlaneBusy[p].store(false);
        RunChunks(bands, threads - 1, &PaintBandOf, this);
    }

private:
    // The values of field 0 that colours touched in a row of a plane.
    struct tTouched
    {
        int First = std::numeric_limits<int>::max();
        int Last = -1;
    };

    // A band's plane buffer.
    struct tPlane
    {
        unsigned char* Ids;
        double* Sums;
        tTouched* Touched;
    };

    static void PaintBandOf(void* painter, int band)
    {
        static_cast<CPainter*>(painter)->PaintBand(band);
    }

    void PaintBand(int band)
    {
        const int top = m_G.UsedCount - 1;
        const int first = band * m_BandValues;
        const int last =
            first + m_BandValues - 1 < m_Values ? first + m_BandValues - 1 : m_Values - 1;
        // No more bands run at once than there are buffers, so one is free.
        std::size_t slot = 0;
        while (m_PlaneBusy[slot].exchange(true, std::memory_order_acquire))
            ++slot;
        const std::size_t entries = m_Rows * m_RowEntries;
        const tPlane plane{m_Ids.get() + entries * slot, m_Sums.get() + entries * slot,
                           m_Touched.get() + m_Rows * slot};
        for (int t = first; t <= last; ++t)
        {
            for (std::size_t i = 0; i < m_Snapshot.Colors.size(); ++i)
            {
                const tBox& box = m_Boxes[i];
                if (!m_Painted[i] || t < box.First[top] || t > box.Last[top] ||
                    !m_Accepts[i * m_PerColor + static_cast<std::size_t>(top * m_Values + t)])
                    continue;
                switch (m_G.UsedCount)
                {
                    case 1:
                        PaintPlane<1>(i, t, plane);
                        break;
                    case 2:
                        PaintPlane<2>(i, t, plane);
                        break;
                    case 3:
                        PaintPlane<3>(i, t, plane);
                        break;
                    default:
                        PaintPlane<4>(i, t, plane);
                        break;
                }
            }
            CopyPlane(t, plane);
        }
        m_PlaneBusy[slot].store(false, std::memory_order_release);
    }

    double* Squares(std::size_t slot) { return m_Squares.data() + slot * m_PerColor; }

    // Colour i over its box's part in the plane where the last field is t:
    // every entry that it accepts on each channel, the field of channel 0
    // innermost. Its sum of squares is added channel by channel from 0.0 as
    // the rule adds them (0.0 + x is x).
    template <int Used>
    void PaintPlane(std::size_t i, int t, const tPlane& plane)
    {
        const auto id = static_cast<unsigned char>(m_Snapshot.Colors[i].ID);
        const double* squares = Squares(i);
        const char* accepts = m_Accepts.data() + i * m_PerColor;
        const tBox& box = m_Boxes[i];
        const auto values = static_cast<std::size_t>(m_Values);
        if constexpr (Used == 1)
        {
            // The plane is one entry.
            const double outer[1] = {};
            PaintRow<1>(id, squares, t, t, outer, plane.Ids, plane.Sums, t);
            plane.Touched[0] = {t, t};
            return;
        }
        int v[4] = {};
        for (int k = 1; k + 1 < Used; ++k)
            v[k] = box.First[k];
        for (;;)
        {
            // The row of field 0 at the values of the fields between the
            // first and the last.
            bool accepted = true;
            std::size_t row = 0;
            double outer[4] = {};
            for (int k = 1; k < Used; ++k)
            {
                const int value = k + 1 < Used ? v[k] : t;
                const std::size_t at =
                    static_cast<std::size_t>(k) * values + static_cast<std::size_t>(value);
                accepted = accepted && accepts[at];
                outer[k] = squares[at];
                if (k + 1 < Used)
                    row = row * values + static_cast<std::size_t>(v[Used - 1 - k]);
            }
            if (accepted)
            {
                tTouched& touched = plane.Touched[row];
                touched.First = std::min(touched.First, box.First[0]);
                touched.Last = std::max(touched.Last, box.Last[0]);
                PaintRow<Used>(id, squares, box.First[0], box.Last[0], outer,
                               plane.Ids + row * values, plane.Sums + row * values, 0);
            }
            int k = 1;
            for (; k + 1 < Used; ++k)
            {
                if (++v[k] <= box.Last[k])
                    break;
                v[k] = box.First[k];
            }
            if (k + 1 >= Used)
                return;
        }
    }

    // Entries [first, last] of field 0 in one row of the plane, all of
    // which the colour accepts (a channel's accepted values are the run of
    // those whose distance to the mean is within the threshold, or all of
    // them). An entry goes to the colour when its root is strictly below
    // the one of the sum held beside it: the holder's, or kStartSquare where
    // none holds it. Without branches on the entries (overlaps make them
    // unpredictable): where the sums are far enough apart their roots are
    // too, and the roots are taken only where they are not. Value v0 is at
    // ids[v0 - shift] and sums[v0 - shift].
    template <int Used>
    static void PaintRow(unsigned char id, const double* squares, int first, int last,
                         const double* outer, unsigned char* ids, double* sums, int shift)
    {
        int v0 = first;
#if defined(__x86_64__)
        // Two entries a step, lane by lane the same arithmetic.
        __m128d terms[4];
        for (int k = 1; k < Used; ++k)
            terms[k] = _mm_set1_pd(outer[k]);
        const __m128d apart = _mm_set1_pd(kApart);
        for (; v0 < last; v0 += 2)
        {
            const auto at = static_cast<std::size_t>(v0 - shift);
            __m128d sum = _mm_loadu_pd(squares + v0);
            for (int k = 1; k < Used; ++k)
                sum = _mm_add_pd(sum, terms[k]);
            const __m128d against = _mm_loadu_pd(sums + at);
            __m128d take = _mm_cmpgt_pd(against, _mm_mul_pd(sum, apart));
            if (_mm_movemask_pd(_mm_andnot_pd(take, _mm_cmplt_pd(sum, against))) != 0) [[unlikely]]
            {
                alignas(16) double s[2];
                alignas(16) double a[2];
                _mm_store_pd(s, sum);
                _mm_store_pd(a, against);
                take =
                    _mm_castsi128_pd(_mm_set_epi64x(-static_cast<long long>(Nearer(s[1], a[1])),
                                                    -static_cast<long long>(Nearer(s[0], a[0]))));
            }
            _mm_storeu_pd(sums + at,
                          _mm_or_pd(_mm_and_pd(take, sum), _mm_andnot_pd(take, against)));
            // The two IDs as one 16-bit word, the taken lanes' bytes replaced.
            static constexpr std::uint16_t kLanes[4] = {0x0000, 0x00FF, 0xFF00, 0xFFFF};
            const std::uint16_t lanes = kLanes[_mm_movemask_pd(take)];
            std::uint16_t pair;
            std::memcpy(&pair, ids + at, sizeof pair);
            pair = static_cast<std::uint16_t>((pair & ~lanes) | (id * 0x0101u & lanes));
            std::memcpy(ids + at, &pair, sizeof pair);
        }
#endif
        for (; v0 <= last; ++v0)
        {
            const auto at = static_cast<std::size_t>(v0 - shift);
            double sum = squares[v0];
            for (int k = 1; k < Used; ++k)
                sum += outer[k];
            const bool take = Nearer(sum, sums[at]);
            sums[at] = take ? sum : sums[at];
            ids[at] = take ? id : ids[at];
        }
    }

    // Whether the root of sum is strictly below the root of held.
    static bool Nearer(double sum, double held)
    {
        const double bound = sum * kApart;
        if (held > bound)
            return true;
        return sum < held && std::sqrt(sum) < std::sqrt(held);
    }

    // The touched rows of the plane where the last field is t into the
    // table, leaving the buffer empty again: IDs 0, sums kStartSquare.
    void CopyPlane(int t, const tPlane& plane)
    {
        const int used = m_G.UsedCount;
        const auto values = static_cast<std::size_t>(m_Values);
        const std::size_t* spread0 = m_Spread.data();
        const std::size_t top =
            m_Spread[static_cast<std::size_t>(used - 1) * values + static_cast<std::size_t>(t)];
        for (std::size_t row = 0; row < m_Rows; ++row)
        {
            tTouched& touched = plane.Touched[row];
            if (touched.Last < touched.First)
                continue;
            unsigned char* ids = plane.Ids + row * m_RowEntries;
            double* sums = plane.Sums + row * m_RowEntries;
            if (used == 1)
            {
                m_Table[top] = ids[0];
                ids[0] = 0;
                sums[0] = kStartSquare;
                touched = tTouched{};
                continue;
            }
            // The fields between the first and the last, from the row.
            std::size_t base = top;
            std::size_t rest = row;
            for (int k = 1; k + 1 < used; ++k)
            {
                base |= m_Spread[static_cast<std::size_t>(k) * values + rest % values];
                rest /= values;
            }
            // Runs of field 0 values whose entries lie side by side (the
            // brick's low bits, or the whole row without bricks); the
            // untouched entries of a run are 0 in the buffer and the table.
            const int run = m_G.LowBits > 0 ? 1 << m_G.LowBits : m_Values;
            const int first = touched.First / run * run;
            const int end = (touched.Last / run + 1) * run;
            for (int v0 = first; v0 < end; v0 += run)
                std::memcpy(m_Table + (base | spread0[v0]), ids + v0,
                            static_cast<std::size_t>(run));
            std::memset(ids + first, 0, static_cast<std::size_t>(end - first));
            std::fill(sums + first, sums + end, kStartSquare);
            touched = tTouched{};
        }
    }

    const tRuleSnapshot& m_Snapshot;
    const tTableGeometry& m_G;
    unsigned char* m_Table;
    int m_Values;
    std::size_t m_PerColor;         // values of every channel in use
    std::vector<double> m_Squares;  // per colour slot, channel in use and field value
    std::vector<char> m_Accepts;    // the same
    std::vector<tBox> m_Boxes;
    std::vector<char> m_Painted;        // the colour can win a pixel
    std::vector<std::size_t> m_Spread;  // per field and value: its bits of the index
    std::size_t m_Rows = 1;             // of a plane
    std::size_t m_RowEntries = 1;
    // Plane buffers, one per band running at once.
    std::unique_ptr<unsigned char[]> m_Ids;
    std::unique_ptr<double[]> m_Sums;  // the holders' sums of squares
    std::unique_ptr<tTouched[]> m_Touched;
    std::unique_ptr<std::atomic<bool>[]> m_PlaneBusy;  // a band paints in the buffer
    int m_BandValues = 1;
};

}  // namespace

bool MakeTableGeometry(std::uint8_t useComponents, int bitResolution, std::size_t maxEntries,
                       bool bricks, tTableGeometry& g)
{
    g = tTableGeometry{};
    g.Bits = bitResolution;
    const bool fourChannels = ((useComponents >> 3) & 1u) != 0;
    for (int c = 0; c < (fourChannels ? 4 : 3); ++c)
    {
        if ((useComponents >> c) & 1u)
            g.UsedChannel[g.UsedCount++] = c;
    }
    const int indexBits = g.Bits * g.UsedCount;
    if (indexBits >= 63 || (std::size_t{1} << indexBits) > maxEntries)
        return false;
    g.Entries = std::size_t{1} << indexBits;

    // Bricks of 4 values a side (64 entries, one cache line, for three
    // channels) pay off once the table outgrows the first-level cache.
    g.LowBits =
        bricks && g.UsedCount >= 2 && g.Bits > 2 && g.Entries > (std::size_t{1} << 16) ? 2 : 0;
    for (int k = 0; k < g.UsedCount; ++k)
    {
        g.LowAt[k] = k * g.LowBits;
        g.HighAt[k] = g.UsedCount * g.LowBits + k * (g.Bits - g.LowBits);
    }

    g.Terms = MakeIndexTerms(g, false);
    return true;
}

tIndexTerms MakeIndexTerms(const tTableGeometry& g, bool bgr)
{
    // Each part of a field is a run of a pixel's bits (channel c's kept bits
    // start at bit 8p + 8 - b, p the channel's byte in the pixel) that a
    // rotation moves to its place.
    tIndexTerms terms{};
    terms.Count = 0;
    const auto addPart = [&terms](int from, int to, int length)
    {
        if (length == 0)
            return;
        const auto rotate = static_cast<std::uint32_t>((from - to + 32) % 32);
        const std::uint32_t mask = ((1u << length) - 1u) << to;
        int t = 0;
        while (t < terms.Count && terms.Rotate[t] != rotate)
            ++t;
        if (t == terms.Count)
        {
            terms.Rotate[t] = rotate;
            terms.Mask[t] = 0;
            ++terms.Count;
        }
        terms.Mask[t] |= mask;
    };
    for (int k = 0; k < g.UsedCount; ++k)
    {
        const int c = g.UsedChannel[k];
        const int byte = bgr && (c == 0 || c == 2) ? 2 - c : c;
        const int kept = 8 * byte + 8 - g.Bits;
        addPart(kept, g.LowAt[k], g.LowBits);
        addPart(kept + g.LowBits, g.HighAt[k], g.Bits - g.LowBits);
    }
    if (terms.Count == 0)
    {
        // No channel in use: every pixel reads entry 0.
        terms.Count = 1;
        terms.Rotate[0] = 0;
        terms.Mask[0] = 0;
    }
    return terms;
}

void PaintTable(const tRuleSnapshot& snapshot, const tTableGeometry& geometry, unsigned char* table,
                int threads)
{
    CPainter(snapshot, geometry, table).Paint(threads);
}

bool MakeChannelSets(const tRuleSnapshot& snapshot, const tTableGeometry& g, tChannelSets& sets)
{
    if (g.UsedCount == 0)
        return false;
    sets = tChannelSets{};
    sets.Count = g.UsedCount;
    for (int k = 0; k < g.UsedCount; ++k)
        sets.Byte[k] = g.UsedChannel[k];
    const int values = 1 << g.Bits;
    std::vector<double> squares(static_cast<std::size_t>(g.UsedCount * values));
    std::vector<char> accepts(squares.size());
    int slots = 0;
    for (const tRuleColor& color : snapshot.Colors)
    {
        tBox box{};
        double farthest = 0.0;
        if (!MeasureColor(color, snapshot, g, squares.data(), accepts.data(), box, &farthest))
            continue;  // it never wins a pixel
        // A slot must win every pixel of its box that it alone accepts.
        if (slots == 16 || !(std::sqrt(farthest) < kStartDistance))
            return false;
        const int slot = slots++;
        const auto bit = static_cast<unsigned char>(1u << (slot % 8));
        for (int k = 0; k < g.UsedCount; ++k)
        {
            unsigned char* set = slot < 8 ? sets.Low[k] : sets.High[k];
            for (int raw = 0; raw < 256; ++raw)
            {
                if (accepts[static_cast<std::size_t>(k * values + (raw >> (8 - g.Bits)))])
                    set[raw] |= bit;
            }
        }
        (slot < 8 ? sets.LowID : sets.HighID)[bit] = static_cast<unsigned char>(color.ID);
    }
    sets.Wide = slots > 8;
    return true;
}

}  // namespace Zivir::Table
