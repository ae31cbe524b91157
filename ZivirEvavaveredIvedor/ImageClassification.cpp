// Classification of a whole image: sample statistics, overall class and
// membership map.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "ImageStatistics.h"
#include "MembershipMap.h"
#include "ZivirEvavaveredIvedor/ZivirEvavaveredIvedor.h"

namespace
{

// Sum and sum of squares of the raw channel bytes of the selected pixels.
// Integer accumulation is exact (below 2^53) and equals adding in double.
std::uint32_t AccumulateMaskedSample(const tColorInterfaceImage& image, double* sum, double* sumSq)
{
    // 64-bit sums, because each pixel adds up to 255 and 65025 per channel.
    std::uint64_t s[4] = {};
    std::uint64_t sq[4] = {};
    std::uint32_t count = 0;
    for (std::int32_t y = 0; y < image.Height; ++y)
    {
        const unsigned char* row = image.pPixels + static_cast<std::ptrdiff_t>(y) * image.Stride;
        const unsigned char* mask = image.pMask + static_cast<std::ptrdiff_t>(y) * image.MaskStride;
        for (std::int32_t x = 0; x < image.Width; ++x)
        {
            // A nonzero mask byte selects the pixel, and all four bytes are summed whichever
            // channels are in use.
            if (mask[x] == 0)
                continue;
            const unsigned char* pixel = row + 4 * static_cast<std::ptrdiff_t>(x);
            for (int c = 0; c < 4; ++c)
            {
                const std::uint32_t v = pixel[c];
                s[c] += v;
                sq[c] += v * v;
            }
            ++count;
        }
    }
    for (int c = 0; c < 4; ++c)
    {
        sum[c] = static_cast<double>(s[c]);
        sumSq[c] = static_cast<double>(sq[c]);
    }
    return count;
}

}  // namespace

// Every argument is checked before m_RunStats is touched, so a refused call leaves the previous
// run statistics. After that, the overall class and the map are each produced only when asked for.
bool CZivirEvavaveredIvedor::Classify(const tColorInterfaceImage* image,
                                      const tMembershipMapImage* map, int* overallClass)
{
    if (!CanRun())
    {
        m_LastErrorString = "Classifier is not ready to run";
        return false;
    }
    if (image == nullptr || image->pPixels == nullptr)
    {
        m_LastErrorString = "No color pixels";
        return false;
    }
    // The pixel count is 32-bit signed: larger images are refused rather
    // than counted wrongly.
    if (image->Width < 1 || image->Height < 1 ||
        static_cast<std::int64_t>(image->Width) * image->Height >
            std::numeric_limits<std::int32_t>::max())
    {
        m_LastErrorString = "Bad image size";
        return false;
    }
    // A row needs four bytes per pixel: width 100 needs a stride of at least 400.
    if (static_cast<std::uint64_t>(static_cast<std::uint32_t>(image->Stride)) <
        4u * static_cast<std::uint64_t>(image->Width))
    {
        m_LastErrorString = "Bad stride";
        return false;
    }
    if (image->ColorSpace != m_ColorSpace)
    {
        m_LastErrorString = "Cannot work with input image color space";
        return false;
    }
    if (map == nullptr && overallClass == nullptr)
    {
        m_LastErrorString = "No output from classifier";
        return false;
    }
    if (map != nullptr)
    {
        if (map->pData == nullptr)
        {
            m_LastErrorString = "No membership map pixels";
            return false;
        }
        // The map needs one byte per pixel and at least the image's width and height.
        if (map->Width < image->Width || map->Height < image->Height || map->Stride < map->Width)
        {
            m_LastErrorString = "Membership map too small for image";
            return false;
        }
    }

    // memset clears the record's padding too, which the saved stream carries.
    std::memset(&m_RunStats, 0, sizeof m_RunStats);

    if (overallClass != nullptr)
    {
        if (image->pMask != nullptr)
        {
            const std::uint32_t count =
                AccumulateMaskedSample(*image, m_RunStats.Sum, m_RunStats.SumSq);
            if (count == 0)
            {
                // Cleared again so that a masked sample selecting no pixel leaves no partial
                // record.
                std::memset(&m_RunStats, 0, sizeof m_RunStats);
                m_LastErrorString = "No pixels in sample";
                return false;
            }
            m_RunStats.PixelCount = count;
            for (int c = 0; c < 4; ++c)
                m_RunStats.Mean[c] = m_RunStats.Sum[c] / count;
        }
        else
        {
            // The kernels cover the whole region. The four-channel variants run only when channel
            // 3 is in use, so otherwise means[3] and norms[3] stay 0.
            const bool fourChannels = m_ChnUsed[3];
            const tRegionSize size{image->Width, image->Height};
            double means[4] = {};
            double norms[4] = {};
            // A kernel failure leaves the previous message in place.
            if ((fourChannels ? ImageMean4 : ImageMean3)(image->pPixels, image->Stride, size,
                                                         means) != eKernelOk)
                return false;
            if ((fourChannels ? ImageNormL2_4 : ImageNormL2_3)(image->pPixels, image->Stride, size,
                                                               norms) != eKernelOk)
                return false;
            const std::int32_t n = image->Width * image->Height;
            m_RunStats.PixelCount = static_cast<std::uint32_t>(n);
            for (int c = 0; c < 4; ++c)
            {
                m_RunStats.Mean[c] = means[c];
                // The sum is rebuilt as mean times count, and the sum of squares as the squared L2
                // norm.
                m_RunStats.Sum[c] = means[c] * n;
                m_RunStats.SumSq[c] = norms[c] * norms[c];
            }
        }

        // Each mean is truncated into its own byte. For example, means 12.9, 200.2, 7.5 and 0 pack
        // to 0x0007C80C.
        std::uint32_t packed = 0;
        for (int c = 0; c < 4; ++c)
        {
            const auto truncated = static_cast<std::uint32_t>(m_RunStats.Mean[c]);
            packed |= (truncated & 0xFFu) << (8 * c);
        }
        *overallClass = ClassifyNoRunStats(packed);
    }

    if (map != nullptr)
    {
        // The map uses the same rule view of the current tables that ClassifyPixel reads.
        const Zivir::tColorRule rule{m_ColorStats, m_RunThresholds, m_ColorIDUsed, m_ChnUsed,
                                     m_BitMask};
        Zivir::WriteMembershipMap(rule, *image, *map);
    }
    return true;
}
