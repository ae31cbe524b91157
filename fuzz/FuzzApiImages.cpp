/*
 * Generates the images and maps that the operations hand to Teach and Classify, and checks a
 * written map against single-pixel Classify. ReadImage spends six bytes and a 32-bit seed. The
 * bytes fix the kind, size, row layout, mask and colour mix; a CRandom seeded from the seed fills
 * the whole buffer, draws palette colours from the classifier's means and thresholds or at random,
 * and draws the mask. ReadMap sizes a canary-filled map from the image, or 8 by 8 for an invalid
 * image. CheckMap then walks every byte of that map, so it sees both the pixels written and
 * anything written outside the image area.
 */
#include "FuzzApi.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace ZivirFuzz
{

namespace
{

// Colours that pixels should hit: learned means, the ends of their boxes
// and the points halfway between two means (where distances tie), give or
// take one; and anything else.
std::vector<std::uint32_t> Palette(const Classifier& source, CRandom& rng, int count)
{
    // The getters run on a copy of source, not on source itself.
    auto c = std::make_unique<Classifier>(source);
    std::vector<int> ids;
    c->GetColorIDs(&ids);
    // pick divides by ids.size(), so it runs only once ids is known to be non-empty. An empty list
    // gives id 0, and the test below moves on before the second pick.
    const auto pick = [&] { return ids[rng.Next() % ids.size()]; };
    std::vector<std::uint32_t> palette;
    for (int i = 0; i < count; ++i)
    {
        auto pixel = static_cast<std::uint32_t>(rng.Next());
        float mean[4];
        float other[4];
        float thresholds[4] = {};
        // Kind 0, an ID of 0 or an ID with no learned mean keeps the random pixel. Kind 1 takes
        // the mean, kind 2 the mean plus or minus each channel's run threshold (an end of its
        // box), and kind 3 the midpoint of two means.
        const int kind = rng.Below(4);
        const int id = ids.empty() ? 0 : pick();
        if (kind == 0 || id == 0 || !c->GetLearnedColorMean(id, mean))
        {
            palette.push_back(pixel);
            continue;
        }
        // If the second ID has no mean, the midpoint falls back to the first mean itself.
        if (kind == 3 && !c->GetLearnedColorMean(pick(), other))
            std::memcpy(other, mean, sizeof other);
        if (kind == 2)
            c->GetRunThreshold(id, thresholds);
        // One colour in four is jittered: each channel moves by -1, 0 or +1.
        const int jitter = rng.Below(4) == 0 ? 1 : 0;
        for (int ch = 0; ch < 4; ++ch)
        {
            double v = mean[ch];
            if (kind == 2)
                v += (rng.Below(2) == 0 ? -1.0 : 1.0) * thresholds[ch];
            else if (kind == 3)
                v = (v + other[ch]) / 2.0;
            v += jitter * (rng.Below(3) - 1);
            // A channel is replaced only when its value is finite and within 0 to 255 and the mean
            // is not negative; otherwise the random byte stays. For example, mean 100 with
            // threshold 20 on the plus side and jitter +1 gives 121.
            if (std::isfinite(v) && v >= 0.0 && v <= 255.0 && mean[ch] >= 0.0f)
            {
                pixel &= ~(0xFFu << (8 * ch));
                pixel |= static_cast<std::uint32_t>(std::lround(v)) << (8 * ch);
            }
        }
        palette.push_back(pixel);
    }
    return palette;
}

// An image that every check of Classify and Teach refuses, before reading a
// pixel. forTeach leaves out what only Classify refuses.
tImage HostileImage(std::uint8_t kind, IMG_ATTR space, bool forTeach)
{
    tImage img;
    img.Pixels.assign(64, 0x55);
    // Starts from a valid 4 by 4 image of 64 bytes with stride 16. Each case breaks one part of
    // it, and remainder 10 hands a null descriptor.
    img.Desc = {img.Pixels.data(), 4, 4, 16, space, nullptr, 0};
    switch (kind % 11)
    {
        case 0:
            img.Desc.pPixels = nullptr;
            break;
        case 1:
            img.Desc.Width = 0;
            break;
        case 2:
            img.Desc.Height = 0;
            break;
        case 3:
            img.Desc.Height = -3;
            break;
        case 4:
            img.Desc.Width = INT_MIN;
            break;
        case 5:
            img.Desc.Stride = 15;
            break;
        case 6:
            img.Desc.Stride = 0;
            break;
        case 7:
            img.Desc.Width = 0x40000000;
            img.Desc.Height = 1;
            img.Desc.Stride = 0;
            break;
        case 8:
            img.Desc.Width = INT_MAX;
            img.Desc.Height = 1;
            img.Desc.Stride = -4;
            break;
        case 9:
            // More than 2^31 - 1 pixels: only Classify counts them.
            if (forTeach)
            {
                img.Desc.pPixels = nullptr;
            }
            else
            {
                // 65536 times 32769 is 2147549184 pixels, which is 65536 more than 2^31 - 1.
                img.Desc.Width = 65536;
                img.Desc.Height = 32769;
                img.Desc.Stride = 4 * 65536;
            }
            break;
        default:
            img.Null = true;
            break;
    }
    return img;
}

std::uint32_t PixelAt(const tColorInterfaceImage& d, int x, int y)
{
    std::uint32_t pixel;
    // The row offset is taken in ptrdiff_t, so a negative stride or a large y times stride does
    // not overflow int.
    std::memcpy(&pixel, d.pPixels + static_cast<std::ptrdiff_t>(y) * d.Stride + 4 * x, 4);
    return pixel;
}

}  // namespace

tImage ReadImage(CReader& in, const Classifier& source, IMG_ATTR space, bool forTeach)
{
    // Any kind other than hostile, tiny or thin gives a large image, 64 to 79 pixels wide and 64
    // to 71 high.
    const std::uint8_t kind = in.Byte() % 16;
    const std::uint8_t a = in.Byte();
    const std::uint8_t b = in.Byte();
    const std::uint8_t layout = in.Byte();
    const std::uint8_t maskByte = in.Byte();
    const std::uint8_t look = in.Byte();
    const std::uint32_t seed = in.U32();
    // One look byte in 16 switches the colour space: kOtherSpace becomes kSpace, and any other
    // space becomes kOtherSpace.
    if (look % 16 == 15)
        space = space == kOtherSpace ? kSpace : kOtherSpace;
    if (kind == kImageHostile)
        return HostileImage(a, space, forTeach);

    int width;
    int height;
    if (kind == kImageTiny)
    {
        width = 1 + a % 8;
        height = 1 + b % 8;
    }
    else if (kind == kImageThin)
    {
        // Bit 7 of layout picks either a tall strip 1 to 3 pixels wide or a flat one 1 to 3 rows
        // high.
        width = layout & 0x80 ? 1 + a % 3 : 64 + a % 64;
        height = layout & 0x80 ? 64 + b % 64 : 1 + b % 3;
    }
    else
    {
        width = 64 + a % 16;
        height = 64 + b % 8;
    }

    // Row padding, rows upward, an unaligned first pixel; upward rows may
    // overlap (any negative stride passes the checks), and a single row may
    // take the most negative stride.
    const int pad = layout & 15;
    const bool upward = (layout & 16) != 0;
    const int offset = (layout >> 5) & 3;
    // step is the byte distance between row starts; for example, width 5 with pad 3 gives 23.
    std::int64_t step = 4 * width + pad;
    std::int32_t stride = static_cast<std::int32_t>(step);
    if (upward)
    {
        // Upward non-thin images with bit 7 set step only 1 + pad bytes, which is less than a
        // row's 4 * width bytes.
        if ((layout & 0x80) != 0 && kind != kImageThin)
            step = 1 + pad;
        stride = static_cast<std::int32_t>(-step);
        // A single row keeps span at 0, so the buffer and the writes below are laid out exactly as
        // for a downward row.
        if (height == 1 && pad == 15)
            stride = INT_MIN;
    }
    tImage img;
    img.Valid = true;
    // span runs from the start of the first row to the start of the last. The buffer adds the
    // offset and one row of 4 * width bytes, and for upward rows, row 0 starts at the top end.
    const std::size_t span = static_cast<std::size_t>(step) * static_cast<std::size_t>(height - 1);
    img.Pixels.resize(static_cast<std::size_t>(offset) + span +
                      4 * static_cast<std::size_t>(width));
    CRandom rng(seed);
    // The whole buffer, padding and overlap included, is filled 8 bytes at a time, with the last
    // chunk cut to what remains.
    for (std::size_t i = 0; i < img.Pixels.size(); i += 8)
    {
        const std::uint64_t r = rng.Next();
        std::memcpy(&img.Pixels[i], &r, img.Pixels.size() - i < 8 ? img.Pixels.size() - i : 8);
    }
    unsigned char* first = img.Pixels.data() + offset + (upward ? span : 0);

    // The palette has 1 to 8 colours, set by the low three bits of look.
    const std::vector<std::uint32_t> palette = Palette(source, rng, 1 + look % 8);
    const int noise[] = {0, 0, 1, 3};
    // Bits 3 and 4 of look set the noise: none for half of their values, otherwise up to 1 or 3
    // per channel, clamped to 0 to 255.
    const int amplitude = noise[(look >> 3) % 4];
    std::uint32_t last = palette[0];
    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            // Runs of one colour now and then, as in flat regions; one
            // random number decides a pixel.
            const std::uint64_t r = rng.Next();
            // One pixel in five repeats the previous colour. Of the rest, one in 32 takes the
            // upper half of r as a random colour, and the others take a palette entry.
            if (r % 5 != 0)
            {
                last = (r >> 8) % 32 == 0 ? static_cast<std::uint32_t>(r >> 32)
                                          : palette[(r >> 16) % palette.size()];
                for (int ch = 0; ch < 4 && amplitude != 0; ++ch)
                {
                    const auto d = static_cast<int>((r >> (24 + 4 * ch)) % (2 * amplitude + 1));
                    int v = static_cast<int>((last >> (8 * ch)) & 0xFFu) + d - amplitude;
                    v = v < 0 ? 0 : (v > 255 ? 255 : v);
                    last =
                        (last & ~(0xFFu << (8 * ch))) | (static_cast<std::uint32_t>(v) << (8 * ch));
                }
            }
            // Offsets use step rather than stride, so the INT_MIN case, which has only row 0, is
            // written at offset 4 * x.
            const std::ptrdiff_t at =
                (upward ? -1 : 1) * static_cast<std::ptrdiff_t>(step) * y + 4 * x;
            std::memcpy(first + at, &last, 4);
        }
    }
    img.Desc = {first, width, height, stride, space, nullptr, 0};

    // Half of the mask byte values (those with bit 1 set) add a mask.
    if (maskByte % 4 >= 2)
    {
        // Density in eighths (0: nothing selected); padded, maybe upward.
        const int density = (maskByte >> 2) & 7;
        const int maskStep = width + ((maskByte >> 5) & 3);
        const bool maskUpward = (maskByte & 0x80) != 0;
        const std::size_t maskSpan = static_cast<std::size_t>(maskStep) * (height - 1);
        img.Mask.resize(maskSpan + static_cast<std::size_t>(width));
        for (unsigned char& m : img.Mask)
            m = rng.Below(8) < density ? static_cast<unsigned char>(1 + rng.Below(255)) : 0;
        img.Desc.pMask = img.Mask.data() + (maskUpward ? maskSpan : 0);
        img.Desc.MaskStride = maskUpward ? -maskStep : maskStep;
    }
    return img;
}

bool Selected(const tColorInterfaceImage& d, int x, int y)
{
    // Mask rows lie MaskStride apart from pMask, which for an upward mask points at the last row
    // in memory.
    return d.pMask == nullptr || d.pMask[static_cast<std::ptrdiff_t>(y) * d.MaskStride + x] != 0;
}

tMap ReadMap(CReader& in, const tImage& img)
{
    const std::uint8_t m1 = in.Byte();
    const std::uint8_t m2 = in.Byte();
    const int width = img.Valid ? img.Desc.Width : 8;
    const int height = img.Valid ? img.Desc.Height : 8;
    tMap map;
    // The map gets 0 to 5 extra columns, 0 to 2 extra rows, and a stride 0 to 7 bytes wider than
    // its width. For example, width 10 with m1 = 11 gives 15 columns and one extra row.
    const int mapWidth = width + m1 % 6;
    map.Rows = height + (m1 >> 3) % 3;
    const int stride = mapWidth + m2 % 8;
    map.Data.resize(static_cast<std::size_t>(stride) * static_cast<std::size_t>(map.Rows));
    map.Reset();
    map.Desc = {map.Data.data(), mapWidth, map.Rows, stride};
    // One m2 value in 16 breaks the map, chosen by the top three bits of m1: a null data pointer,
    // a width or height one short of the image's, a stride one less than the width, or a null
    // descriptor.
    if ((m2 >> 3) % 16 == 15)
    {
        switch ((m1 >> 5) % 5)
        {
            case 0:
                map.Desc.pData = nullptr;
                break;
            case 1:
                map.Desc.Width = width - 1;
                break;
            case 2:
                map.Desc.Height = height - 1;
                break;
            case 3:
                map.Desc.Stride = map.Desc.Width - 1;
                break;
            default:
                map.Null = true;
                break;
        }
    }
    return map;
}

void CheckMap(const Classifier& source, const tImage& img, const tMap& map)
{
    auto reference = std::make_unique<Classifier>(source);
    // The rule reads the kept bits of the channels in use only, so pixels
    // alike there share their class.
    const int bits = reference->GetBitResolution();
    // kept holds the top bits of a byte; for example, 6 bits give 0xFC.
    const std::uint32_t kept = (0xFF00u >> bits) & 0xFFu;
    std::uint32_t mask = 0;
    for (int ch = 0; ch < 4; ++ch)
    {
        if ((reference->GetUseComponents() >> ch) & 1u)
            mask |= kept << (8 * ch);
    }
    // Classes are cached by masked pixel, so Classify runs once per distinct value in the kept
    // bits.
    std::unordered_map<std::uint32_t, int> classes;
    const tColorInterfaceImage& d = img.Desc;
    const auto stride = static_cast<std::size_t>(map.Desc.Stride);
    for (std::size_t i = 0; i < map.Data.size(); ++i)
    {
        const auto x = static_cast<int>(i % stride);
        const auto y = static_cast<int>(i / stride);
        // Bytes past the image width in a row, in the stride gap and in spare rows must still hold
        // their canary.
        if (x >= d.Width || y >= d.Height)
        {
            FUZZ_CHECK(map.Data[i] == Canary(i));
            continue;
        }
        int expected = 0;
        if (Selected(d, x, y))
        {
            const std::uint32_t pixel = PixelAt(d, x, y);
            const auto found = classes.find(pixel & mask);
            expected = found != classes.end()
                           ? found->second
                           : (classes[pixel & mask] = reference->Classify(pixel));
        }
        // Pixels the mask leaves out must read 0.
        FUZZ_CHECK(map.Data[i] == expected);
    }
}

}  // namespace ZivirFuzz
