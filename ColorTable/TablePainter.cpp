// Painting colours into the table in ID order, each over its box, an entry
// going to a colour only when it is strictly nearer than the colour that
// holds it: exactly the rule's scan of ascending IDs with a strict < and the
// lowest ID kept on a tie. Every comparison and distance is the rule's own
// double-precision arithmetic, in the rule's order.
#include "TablePainter.h"

#include <cmath>
#include <vector>

#include "BandRunner.h"

namespace Zivir::Table
{

namespace
{

// The rule's start distance: a colour must come nearer than this to win.
constexpr double kStartDistance = 100000.0;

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
// field's values, whole bricks) are painted at once, each by one thread
// with every colour in ID order, so each entry sees the colours in the
// rule's order whatever the band count.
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
          m_Spread0(static_cast<std::size_t>(m_Values))
    {
        // Where each value of field 0 lands in the index.
        int fields[4] = {};
        for (int v = 0; v < m_Values; ++v)
        {
            fields[0] = v;
            m_Spread0[static_cast<std::size_t>(v)] = g.UsedCount > 0 ? g.IndexOf(fields) : 0;
        }
        for (int& slot : m_SlotOfID)
            slot = -1;
        for (std::size_t i = 0; i < m_Snapshot.Colors.size(); ++i)
        {
            const tRuleColor& color = m_Snapshot.Colors[i];
            m_Painted[i] = MeasureColor(color, m_Snapshot, m_G, Squares(i),
                                        m_Accepts.data() + i * m_PerColor, m_Boxes[i]);
            if (m_Painted[i])
                m_SlotOfID[color.ID] = static_cast<int>(i);
        }
    }

    void Paint(int threads)
    {
        // Bands of whole bricks of the last field, a few per thread.
        const int top = m_G.UsedCount - 1;
        const int brick = 1 << m_G.LowBits;
        const int wanted = top < 0 || threads <= 1 ? 1 : 4 * threads;
        m_BandValues = m_Values / wanted < brick ? brick : m_Values / wanted / brick * brick;
        const int bands = top < 0 ? 1 : (m_Values + m_BandValues - 1) / m_BandValues;
        RunChunks(bands, threads - 1, &PaintBandOf, this);
    }

private:
    static void PaintBandOf(void* painter, int band)
    {
        static_cast<CPainter*>(painter)->PaintBand(band);
    }

    // Every colour over its box's part in the band.
    void PaintBand(int band)
    {
        const int top = m_G.UsedCount - 1;
        const int first = band * m_BandValues;
        const int last = first + m_BandValues - 1;
        for (std::size_t i = 0; i < m_Snapshot.Colors.size(); ++i)
        {
            if (!m_Painted[i])
                continue;
            tBox box = m_Boxes[i];
            if (top >= 0)
            {
                box.First[top] = box.First[top] > first ? box.First[top] : first;
                box.Last[top] = box.Last[top] < last ? box.Last[top] : last;
                if (box.First[top] > box.Last[top])
                    continue;
            }
            PaintBox(static_cast<unsigned char>(m_Snapshot.Colors[i].ID), Squares(i),
                     m_Accepts.data() + i * m_PerColor, box);
        }
    }

    double* Squares(std::size_t slot) { return m_Squares.data() + slot * m_PerColor; }

    // The sum of squares, channel by channel from 0.0 as the rule adds them.
    double SumOfSquares(const double* squares, const int* v) const
    {
        double sum = 0.0;
        for (int k = 0; k < m_G.UsedCount; ++k)
            sum += squares[k * m_Values + v[k]];
        return sum;
    }

    void Offer(std::size_t index, unsigned char id, const double* squares, const int* v)
    {
        unsigned char& entry = m_Table[index];
        const double sum = SumOfSquares(squares, v);
        if (entry == 0)
        {
            if (std::sqrt(sum) < kStartDistance)
                entry = id;
            return;
        }
        // A larger sum cannot have a smaller root; equal roots keep the
        // lower ID that holds the entry.
        const double held = SumOfSquares(Squares(static_cast<std::size_t>(m_SlotOfID[entry])), v);
        if (sum < held && std::sqrt(sum) < std::sqrt(held))
            entry = id;
    }

    // Every entry of the box that the colour accepts on each channel, the
    // field of channel 0 innermost (consecutive entries).
    void PaintBox(unsigned char id, const double* squares, const char* accepts, const tBox& box)
    {
        const int used = m_G.UsedCount;
        int v[4] = {};
        for (int k = 0; k < used; ++k)
            v[k] = box.First[k];
        for (;;)
        {
            bool accepted = true;
            for (int k = 1; k < used; ++k)
                accepted = accepted && accepts[static_cast<std::size_t>(k * m_Values + v[k])];
            v[0] = 0;
            const std::size_t base = m_G.IndexOf(v);
            if (used == 0)
            {
                Offer(0, id, squares, v);
                return;
            }
            if (accepted)
            {
                for (v[0] = box.First[0]; v[0] <= box.Last[0]; ++v[0])
                {
                    if (accepts[static_cast<std::size_t>(v[0])])
                        Offer(base | m_Spread0[static_cast<std::size_t>(v[0])], id, squares, v);
                }
            }
            // The next combination of the outer fields.
            int k = 1;
            for (; k < used; ++k)
            {
                if (++v[k] <= box.Last[k])
                    break;
                v[k] = box.First[k];
            }
            if (k >= used)
                return;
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
    std::vector<char> m_Painted;  // the colour can win a pixel
    std::vector<std::size_t> m_Spread0;
    int m_SlotOfID[256];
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
