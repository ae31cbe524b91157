// The neighbour rule: the K nearest taught pixels by (distance, class), a
// plurality vote with ties to the lower class, the vote threshold and the
// gate.
#include "NeighbourVote.h"

#include <algorithm>

namespace Zivir::Model
{

tMetric MakeMetric(enColorSpace space)
{
    if (space == enColorSpace::eLab)
        return {{400, 2601, 2601}, 2601.0};
    return {{1, 1, 1}, 1.0};
}

tRule MakeRule(const tMetric& metric, int k, int votes, double gate, std::uint64_t pixels)
{
    return {static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(k), pixels)), votes,
            gate * gate * metric.Unit};
}

int Vote(const tMetric& metric, const tRule& rule, const std::uint32_t* colors,
         const std::uint32_t* counts, std::size_t count, const std::uint8_t* q,
         std::int32_t* measures)
{
    if (rule.K < 1 || count == 0)
        return 0;
    const std::int32_t q0 = q[0], q1 = q[1], q2 = q[2];
    const std::int32_t w0 = metric.Weight[0], w1 = metric.Weight[1], w2 = metric.Weight[2];
    for (std::size_t i = 0; i < count; ++i)
    {
        const std::int32_t d0 = static_cast<std::int32_t>(colors[i] & 0xFF) - q0;
        const std::int32_t d1 = static_cast<std::int32_t>((colors[i] >> 8) & 0xFF) - q1;
        const std::int32_t d2 = static_cast<std::int32_t>((colors[i] >> 16) & 0xFF) - q2;
        measures[i] = w0 * d0 * d0 + w1 * d1 * d1 + w2 * d2 * d2;
    }
    // Every colour holds at least one pixel, so the K nearest pixels lie
    // among the K nearest colours: the K least keys (measure, class, votes
    // the colour can hold), ascending. Colours of equal measure and class
    // are interchangeable, whatever order they take.
    std::uint64_t best[64];
    int held = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        const std::uint64_t key = static_cast<std::uint64_t>(measures[i]) << 16 |
                                  (colors[i] >> 24) << 8 |
                                  static_cast<std::uint64_t>(VoteWeight(counts[i], rule.K));
        if (held == rule.K && key >= best[held - 1])
            continue;
        int at = held < rule.K ? held++ : held - 1;
        for (; at > 0 && key < best[at - 1]; --at)
            best[at] = best[at - 1];
        best[at] = key;
    }
    if (static_cast<double>(best[0] >> 16) > rule.GateLimit)
        return 0;
    // The first K pixels in that order vote; the most votes win, a tie
    // going to the lower class.
    int votesOf[256];
    int classes[64];
    int seen = 0;
    for (int i = 0, taken = 0; i < held && taken < rule.K; ++i)
    {
        const auto cls = static_cast<int>((best[i] >> 8) & 0xFF);
        const int votes = std::min(static_cast<int>(best[i] & 0xFF), rule.K - taken);
        bool known = false;
        for (int s = 0; s < seen; ++s)
            known = known || classes[s] == cls;
        if (!known)
        {
            classes[seen++] = cls;
            votesOf[cls] = 0;
        }
        votesOf[cls] += votes;
        taken += votes;
    }
    int winner = 0;
    int most = 0;
    for (int s = 0; s < seen; ++s)
    {
        const int cls = classes[s];
        if (votesOf[cls] > most || (votesOf[cls] == most && cls < winner))
        {
            winner = cls;
            most = votesOf[cls];
        }
    }
    return most >= rule.Votes ? winner : 0;
}

}  // namespace Zivir::Model
