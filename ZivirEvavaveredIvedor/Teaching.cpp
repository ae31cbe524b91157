// Teaching by example and the queries of the learned statistics.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ZivirEvavaveredIvedor/ZivirEvavaveredIvedor.h"

namespace
{

// PixelCount is 32-bit: a call that would carry a class past its largest
// value is refused rather than let the count wrap.
const char kTooManyPixels[] = "Color ID would exceed 4294967295 taught pixels";
// Reached only when the count is exactly this value. Each pixel is checked before it is added, so
// the count can never wrap.
constexpr std::uint32_t kMaxPixelCount = 0xFFFFFFFFu;

// The checks the learned-statistics queries share, in their order: the
// message of the first that fails, or null.
const char* LearnedQueryError(CColorClassifier::enStatus status, const bool* colorIDUsed,
                              int colorID)
{
    // Only eStatusCreated passes; ID 0 is allowed here, unlike in Teach and TeachPixel, but it
    // must be in use.
    if (status != CColorClassifier::eStatusCreated)
        return "Classifier not created or is locked";
    if (colorID < 0 || colorID > 255)
        return "Invalid Color ID";
    if (!colorIDUsed[colorID])
        return "Unused Color ID";
    return nullptr;
}

}  // namespace

bool CZivirEvavaveredIvedor::Teach(const tColorInterfaceImage* image, int colorID)
{
    if (!CanTeach())
    {
        m_LastErrorString = "Can't teach classifier";
        return false;
    }
    if (m_TeachStatus != eTeachActive)
    {
        m_LastErrorString = "Teaching is not active.  Call StartTeach() first";
        return false;
    }
    // ID 0 is never taught: only 1 to 255 accumulate statistics.
    if (colorID < 1 || colorID > 255)
    {
        m_LastErrorString = "Color ID out of Range";
        return false;
    }
    if (!m_ColorIDUsed[colorID])
    {
        m_LastErrorString = "Color ID is not in use";
        return false;
    }
    if (image == nullptr)
    {
        // Nothing can be read through a missing descriptor.
        m_LastErrorString = "NULL image or statistics pointer";
        return false;
    }
    if (image->pPixels == nullptr)
    {
        m_LastErrorString = "No image pixels";
        return false;
    }
    if (image->Width < 1 || image->Height < 1)
    {
        m_LastErrorString = "Bad image height or width";
        return false;
    }
    // Compared in 64 bits so that 4 x Width cannot wrap; a negative stride
    // passes as a large unsigned value and walks the rows upward.
    if (static_cast<std::uint64_t>(static_cast<std::uint32_t>(image->Stride)) <
        4u * static_cast<std::uint64_t>(image->Width))
    {
        m_LastErrorString = "Bad stride";
        return false;
    }
    if (image->ColorSpace != m_ColorSpace)
    {
        m_LastErrorString = "Classifier and input image color spaces are not the same";
        return false;
    }
    // The pixels add to whatever the class has already learned; StartTeach or Create are where a
    // class would start from zero.
    return AddToStats(image, &m_ColorStats[colorID]);
}

bool CZivirEvavaveredIvedor::TeachPixel(std::uint32_t pixel, int colorID)
{
    if (!CanTeach())
    {
        m_LastErrorString = "Can't teach classifier";
        return false;
    }
    if (m_TeachStatus != eTeachActive)
    {
        m_LastErrorString = "Teaching is not active.  Call StartTeach() first";
        return false;
    }
    if (colorID < 1 || colorID > 255)
    {
        m_LastErrorString = "Invalid Color ID";
        return false;
    }
    if (!m_ColorIDUsed[colorID])
    {
        m_LastErrorString = "Color ID is not in use";
        return false;
    }
    return AddToStats(pixel, &m_ColorStats[colorID]);
}

bool CZivirEvavaveredIvedor::AddToStats(const tColorInterfaceImage* image, tStatData* stats)
{
    if (image == nullptr || stats == nullptr)
    {
        m_LastErrorString = "NULL image or statistics pointer";
        return false;
    }
    if (image->pPixels == nullptr)
    {
        m_LastErrorString = "NULL pixel pointer";
        return false;
    }
    // Channel values are integers 0..255, so every sum stays an exact
    // integer in double and the order of the additions does not matter.
    std::uint32_t n = stats->PixelCount;
    double sum[4] = {stats->Sum[0], stats->Sum[1], stats->Sum[2], stats->Sum[3]};
    double sumSq[4] = {stats->SumSq[0], stats->SumSq[1], stats->SumSq[2], stats->SumSq[3]};
    for (std::int32_t y = 0; y < image->Height; ++y)
    {
        const unsigned char* row = image->pPixels + static_cast<std::ptrdiff_t>(y) * image->Stride;
        // A mask byte of 0 leaves the pixel out and any other value takes it in. Mask rows step by
        // MaskStride, independent of Stride.
        const unsigned char* mask =
            image->pMask ? image->pMask + static_cast<std::ptrdiff_t>(y) * image->MaskStride
                         : nullptr;
        for (std::int32_t x = 0; x < image->Width; ++x)
        {
            if (mask && mask[x] == 0)
                continue;
            if (n == kMaxPixelCount)
            {
                m_LastErrorString = kTooManyPixels;
                return false;
            }
            std::uint32_t pixel;
            // memcpy reads the four bytes whatever their alignment. Channel c is bits 8c to 8c+7
            // of the value in native byte order.
            std::memcpy(&pixel, row + 4 * static_cast<std::ptrdiff_t>(x), sizeof pixel);
            pixel &= m_BitMask;
            // All four channels add into the sums here, even those not in use; only the means
            // below follow m_ChnUsed. The per-pixel AddToStats, by contrast, leaves unused
            // channels' sums unchanged.
            for (int c = 0; c < 4; ++c)
            {
                const double v = static_cast<double>((pixel >> (8 * c)) & 0xFFu);
                sum[c] += v;
                sumSq[c] += v * v;
            }
            ++n;
        }
    }
    // n includes the class's earlier pixels, so this fails only when the class had none and the
    // image gave none. An all-zero mask on a class that already has pixels succeeds and changes
    // nothing but the means.
    if (n == 0)
    {
        m_LastErrorString = "No pixels in training set";
        return false;
    }
    stats->PixelCount = n;
    for (int c = 0; c < 4; ++c)
    {
        stats->Sum[c] = sum[c];
        stats->SumSq[c] = sumSq[c];
        stats->Mean[c] = m_ChnUsed[c] ? sum[c] / n : 0.0;
    }
    return true;
}

bool CZivirEvavaveredIvedor::AddToStats(std::uint32_t pixel, tStatData* stats)
{
    // stats is dereferenced without a check; both callers pass an entry of m_ColorStats.
    if (stats->PixelCount == kMaxPixelCount)
    {
        m_LastErrorString = kTooManyPixels;
        return false;
    }
    // The pixel-count limit is checked before this increment, so n is at least 1 and the division
    // below is safe.
    const std::uint32_t n = ++stats->PixelCount;
    const std::uint32_t masked = pixel & m_BitMask;
    for (int c = 0; c < 4; ++c)
    {
        if (m_ChnUsed[c])
        {
            const double v = static_cast<double>((masked >> (8 * c)) & 0xFFu);
            stats->Sum[c] += v;
            stats->SumSq[c] += v * v;
            stats->Mean[c] = stats->Sum[c] / n;
        }
        else
        {
            stats->Mean[c] = 0.0;
        }
    }
    return true;
}

bool CZivirEvavaveredIvedor::GetLearnedPixelCount(int colorID, std::uint32_t& count)
{
    // Zeroed first, so every failure reports a count of 0.
    count = 0;
    if (const char* error = LearnedQueryError(m_Status, m_ColorIDUsed, colorID))
    {
        m_LastErrorString = error;
        return false;
    }
    count = m_ColorStats[colorID].PixelCount;
    return true;
}

bool CZivirEvavaveredIvedor::GetLearnedColorMean(int colorID, float* mean)
{
    if (mean == nullptr)
    {
        m_LastErrorString = "NULL component pointer";
        return false;
    }
    // -1 is the value left in every slot on failure and for every channel not in use.
    for (int c = 0; c < 4; ++c)
        mean[c] = -1.0f;
    if (const char* error = LearnedQueryError(m_Status, m_ColorIDUsed, colorID))
    {
        m_LastErrorString = error;
        return false;
    }
    const tStatData& stats = m_ColorStats[colorID];
    if (stats.PixelCount == 0)
    {
        m_LastErrorString = "No pixels in this Color ID class";
        return false;
    }
    for (int c = 0; c < 4; ++c)
        mean[c] = m_ChnUsed[c] ? static_cast<float>(stats.Mean[c]) : -1.0f;
    return true;
}

bool CZivirEvavaveredIvedor::GetLearnedColorVariance(int colorID, float* variance)
{
    if (variance == nullptr)
    {
        m_LastErrorString = "NULL component pointer";
        return false;
    }
    for (int c = 0; c < 4; ++c)
        variance[c] = -1.0f;
    if (const char* error = LearnedQueryError(m_Status, m_ColorIDUsed, colorID))
    {
        m_LastErrorString = error;
        return false;
    }
    const tStatData& stats = m_ColorStats[colorID];
    if (stats.PixelCount == 0)
    {
        m_LastErrorString = "No pixels in this ColorID";
        return false;
    }
    const double n = stats.PixelCount;
    for (int c = 0; c < 4; ++c)
    {
        if (!m_ChnUsed[c])
            continue;
        // Sum * Sum is rounded once it passes 2^53: never below zero.
        variance[c] = stats.SumSq[c] > 0
                          ? static_cast<float>(std::max(
                                0.0, (stats.SumSq[c] - stats.Sum[c] * stats.Sum[c] / n) / n))
                          : 0.0f;
    }
    return true;
}
