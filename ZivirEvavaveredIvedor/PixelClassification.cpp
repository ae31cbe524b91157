// The single-pixel rule, RUN thresholds and the statistics of the last run.
#include <algorithm>

#include "ColorRule.h"
#include "ThresholdChecks.h"
#include "ZivirEvavaveredIvedor/ZivirEvavaveredIvedor.h"

// Builds a rule view over the member tables (learned statistics, RUN thresholds, IDs in use,
// channels in use and bit mask) and hands the pixel to the shared rule. The run statistics are
// neither read nor changed here.
int CZivirEvavaveredIvedor::ClassifyNoRunStats(std::uint32_t pixel) const
{
    const Zivir::tColorRule rule{m_ColorStats, m_RunThresholds, m_ColorIDUsed, m_ChnUsed,
                                 m_BitMask};
    return Zivir::ClassifyPixel(rule, pixel);
}

int CZivirEvavaveredIvedor::Classify(std::uint32_t pixel)
{
    const std::uint32_t masked = pixel & m_BitMask;
    const int channels = m_ChnUsed[3] ? 4 : 3;
    // The run is replaced, not added to: it becomes a one-pixel run. Channels 0 to 2 are written
    // whether in use or not, and channel 3 only when in use, so an unused channel 3 keeps the
    // values of the previous run. Example with a full mask: a low byte of 0x40 gives channel 0 a
    // sum of 64, a sum of squares of 4096 and a mean of 64.
    m_RunStats.PixelCount = 1;
    for (int c = 0; c < channels; ++c)
    {
        const double x = static_cast<double>((masked >> (8 * c)) & 0xFFu);
        m_RunStats.Sum[c] = x;
        m_RunStats.SumSq[c] = x * x;
        m_RunStats.Mean[c] = x;
    }
    // The unmasked pixel is passed on; the masking above feeds only the run statistics.
    return ClassifyNoRunStats(pixel);
}

namespace
{

const char kNullRunThresholds[] = "NULL pointer for RUN thresholds";

}  // namespace

// Four whatever channels are in use: the width of a row in m_RunThresholds.
int CZivirEvavaveredIvedor::GetRunThresholdCount() { return 4; }

bool CZivirEvavaveredIvedor::SetRunThreshold(int colorID, float* thresholds)
{
    if (const char* error =
            Zivir::ThresholdArgumentError(colorID, m_ColorIDUsed, thresholds, kNullRunThresholds))
    {
        m_LastErrorString = error;
        return false;
    }
    // Compact input: one float per channel in use, in channel order.
    const float* next = thresholds;
    // Example: with channels 0 and 2 in use, input {a, b} gives the row {a, 0, b, 0}. The caller's
    // array must hold one float for each channel in use.
    for (int c = 0; c < 4; ++c)
        m_RunThresholds[colorID][c] = m_ChnUsed[c] ? static_cast<double>(*next++) : 0.0;
    return true;
}

bool CZivirEvavaveredIvedor::GetRunThreshold(int colorID, float* thresholds)
{
    if (const char* error =
            Zivir::ThresholdArgumentError(colorID, m_ColorIDUsed, thresholds, kNullRunThresholds))
    {
        m_LastErrorString = error;
        return false;
    }
    // The output is the full four-wide row, not the compact layout SetRunThreshold takes, so
    // unused channels come back as stored (0 after SetRunThreshold or Load).
    for (int c = 0; c < 4; ++c)
        thresholds[c] = static_cast<float>(m_RunThresholds[colorID][c]);
    return true;
}

bool CZivirEvavaveredIvedor::GetRunPixelCount(std::uint32_t& count)
{
    count = m_RunStats.PixelCount;
    return true;
}

bool CZivirEvavaveredIvedor::GetRunColorMean(float* mean)
{
    if (mean == nullptr)
    {
        m_LastErrorString = "NULL component pointer";
        return false;
    }
    // Filled with -1 first, so every failure after the null check leaves -1 in all four slots, as
    // do the channels not in use.
    for (int c = 0; c < 4; ++c)
        mean[c] = -1.0f;
    if (m_RunStats.PixelCount == 0)
    {
        m_LastErrorString = "No pixels in this run";
        return false;
    }
    for (int c = 0; c < 4; ++c)
        mean[c] = m_ChnUsed[c] ? static_cast<float>(m_RunStats.Mean[c]) : -1.0f;
    return true;
}

bool CZivirEvavaveredIvedor::GetRunColorVariance(float* variance)
{
    if (variance == nullptr)
    {
        m_LastErrorString = "NULL component pointer";
        return false;
    }
    for (int c = 0; c < 4; ++c)
        variance[c] = -1.0f;
    if (m_RunStats.PixelCount == 0)
    {
        m_LastErrorString = "No pixels in this run";
        return false;
    }
    // Population variance (SumSq - Sum*Sum/n) / n. For the one-pixel run of Classify (sum 64, sum
    // of squares 4096, n 1) this gives 0.
    const double n = m_RunStats.PixelCount;
    for (int c = 0; c < 4; ++c)
    {
        // Without a mask the sums come from the mean and norm kernels, whose
        // rounding can leave a uniform sample a hair below zero; a variance
        // is never negative (hosts take its square root).
        if (m_ChnUsed[c])
            variance[c] = static_cast<float>(std::max(
                0.0, (m_RunStats.SumSq[c] - (m_RunStats.Sum[c] * m_RunStats.Sum[c]) / n) / n));
    }
    return true;
}
