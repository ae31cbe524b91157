#include "MembershipMap.h"

#include <cstddef>
#include <cstring>

namespace Zivir
{

void WriteMembershipMapLiteral(const tColorRule& rule, const tColorInterfaceImage& image,
                               const tMembershipMapImage& map)
{
    const int highestID = HighestUsedColorID(rule.ColorIDUsed);
    const std::ptrdiff_t gap = static_cast<std::ptrdiff_t>(map.Stride) - map.Width;
    unsigned char* out = map.pData;
    for (std::int32_t y = 0; y < image.Height; ++y)
    {
        const unsigned char* row = image.pPixels + static_cast<std::ptrdiff_t>(y) * image.Stride;
        const unsigned char* mask =
            image.pMask ? image.pMask + static_cast<std::ptrdiff_t>(y) * image.MaskStride : nullptr;
        for (std::int32_t x = 0; x < image.Width; ++x)
        {
            if (mask && mask[x] == 0)
            {
                *out++ = 0;
                continue;
            }
            std::uint32_t pixel;
            std::memcpy(&pixel, row + 4 * static_cast<std::ptrdiff_t>(x), sizeof pixel);
            *out++ = static_cast<unsigned char>(ClassifyPixel(rule, pixel, highestID));
        }
        if (y + 1 < image.Height)
            out += gap;
    }
}

void WriteMembershipMap(const tColorRule& rule, const tColorInterfaceImage& image,
                        const tMembershipMapImage& map)
{
    WriteMembershipMapLiteral(rule, image, map);
}

}  // namespace Zivir
