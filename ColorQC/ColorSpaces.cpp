// Colour space conversions through tables built once per process: sRGB
// decoding and the XYZ matrix folded into nine 256-entry tables, the CIELab
// cube root as a finely sampled table with linear interpolation, and
// reciprocal tables in place of per-pixel divisions.
#include "ZivirEvavaveredIvedor/ColorSpaces.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace Zivir
{

namespace
{

// Samples of f(t) on [0, 1]; interpolating between them errs by less than
// 1e-4 in f, far below a byte of L*, a* or b*.
constexpr int kCubeRootSamples = 4096;

struct tLabTables
{
    float Xyz[3][3][256];  // [X, Y, Z over the white point][channel][value]
    float F[kCubeRootSamples + 2];

    tLabTables()
    {
        // sRGB to XYZ (D65), rows scaled by the white point.
        const double matrix[3][3] = {{0.4124564, 0.3575761, 0.1804375},
                                     {0.2126729, 0.7151522, 0.0721750},
                                     {0.0193339, 0.1191920, 0.9503041}};
        const double white[3] = {0.95047, 1.0, 1.08883};
        for (int v = 0; v < 256; ++v)
        {
            const double s = v / 255.0;
            const double linear = s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
            for (int row = 0; row < 3; ++row)
            {
                for (int c = 0; c < 3; ++c)
                    Xyz[row][c][v] = static_cast<float>(matrix[row][c] * linear / white[row]);
            }
        }
        constexpr double kEpsilon = 216.0 / 24389.0;
        constexpr double kKappa = 24389.0 / 27.0;
        for (int i = 0; i <= kCubeRootSamples + 1; ++i)
        {
            const double t = static_cast<double>(i) / kCubeRootSamples;
            F[i] = static_cast<float>(t > kEpsilon ? std::cbrt(t) : (kKappa * t + 16.0) / 116.0);
        }
    }

    float CubeRoot(float t) const
    {
        const float position = std::clamp(t, 0.0f, 1.0f) * kCubeRootSamples;
        const int i = static_cast<int>(position);
        const float fraction = position - static_cast<float>(i);
        return F[i] + (F[i + 1] - F[i]) * fraction;
    }

    void Lab(std::uint8_t r, std::uint8_t g, std::uint8_t b, float* lab) const
    {
        float f[3];
        for (int row = 0; row < 3; ++row)
            f[row] = CubeRoot(Xyz[row][0][r] + Xyz[row][1][g] + Xyz[row][2][b]);
        lab[0] = 116.0f * f[1] - 16.0f;
        lab[1] = 500.0f * (f[0] - f[1]);
        lab[2] = 200.0f * (f[1] - f[2]);
    }
};

struct tRatioTables
{
    float ReciprocalSum[766];            // 255 / s, for chromaticity
    float ReciprocalRange[256];          // 1 / c, for hue
    unsigned char Saturation[256][256];  // [max][max - min]: round(255 (max - min) / max)

    tRatioTables()
    {
        ReciprocalSum[0] = 0.0f;
        for (int s = 1; s < 766; ++s)
            ReciprocalSum[s] = 255.0f / static_cast<float>(s);
        ReciprocalRange[0] = 0.0f;
        for (int c = 1; c < 256; ++c)
            ReciprocalRange[c] = 1.0f / static_cast<float>(c);
        for (int v = 0; v < 256; ++v)
        {
            for (int c = 0; c < 256; ++c)
                Saturation[v][c] =
                    v == 0 || c > v ? 0 : static_cast<unsigned char>((255 * c + v / 2) / v);
        }
    }
};

const tLabTables& LabTables()
{
    static const tLabTables tables;
    return tables;
}

const tRatioTables& RatioTables()
{
    static const tRatioTables tables;
    return tables;
}

std::uint8_t RoundToByte(float v)
{
    return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
}

std::uint32_t LabPixel(const tLabTables& t, std::uint32_t p)
{
    float lab[3];
    t.Lab(static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 8),
          static_cast<std::uint8_t>(p >> 16), lab);
    return RoundToByte(lab[0] * (255.0f / 100.0f)) |
           (static_cast<std::uint32_t>(RoundToByte(lab[1] + 128.0f)) << 8) |
           (static_cast<std::uint32_t>(RoundToByte(lab[2] + 128.0f)) << 16) | (p & 0xFF000000u);
}

std::uint32_t HsvPixel(const tRatioTables& t, std::uint32_t p, int hueShift)
{
    const int r = static_cast<int>(p & 0xFFu);
    const int g = static_cast<int>((p >> 8) & 0xFFu);
    const int b = static_cast<int>((p >> 16) & 0xFFu);
    const int v = std::max({r, g, b});
    const int c = v - std::min({r, g, b});
    // Sixths of the circle: red at 0, green at 2, blue at 4.
    float sixths = 0.0f;
    if (c != 0)
    {
        const float inverse = t.ReciprocalRange[c];
        if (v == r)
            sixths = static_cast<float>(g - b) * inverse;
        else if (v == g)
            sixths = 2.0f + static_cast<float>(b - r) * inverse;
        else
            sixths = 4.0f + static_cast<float>(r - g) * inverse;
    }
    const int steps = static_cast<int>(std::floor(sixths * (256.0f / 6.0f) + 0.5f));
    const int hue = c == 0 ? 0 : ((steps + hueShift) % 256 + 256) % 256;
    return static_cast<std::uint32_t>(hue) | (static_cast<std::uint32_t>(t.Saturation[v][c]) << 8) |
           (static_cast<std::uint32_t>(v) << 16) | (p & 0xFF000000u);
}

std::uint32_t ChromaPixel(const tRatioTables& t, std::uint32_t p)
{
    const int r = static_cast<int>(p & 0xFFu);
    const int g = static_cast<int>((p >> 8) & 0xFFu);
    const int b = static_cast<int>((p >> 16) & 0xFFu);
    const int sum = r + g + b;
    std::uint32_t rc = 85;
    std::uint32_t gc = 85;
    if (sum != 0)
    {
        const float scale = t.ReciprocalSum[sum];
        rc = static_cast<std::uint32_t>(static_cast<float>(r) * scale + 0.5f);
        gc = static_cast<std::uint32_t>(static_cast<float>(g) * scale + 0.5f);
    }
    const auto intensity = static_cast<std::uint32_t>((sum + 1) / 3);
    return rc | (gc << 8) | (intensity << 16) | (p & 0xFF000000u);
}

template <typename Convert>
void ConvertRows(const tColorInterfaceImage& source, unsigned char* pixels, std::int32_t stride,
                 Convert convert)
{
    for (std::int32_t y = 0; y < source.Height; ++y)
    {
        const unsigned char* in = source.pPixels + std::ptrdiff_t{y} * source.Stride;
        unsigned char* out = pixels + std::ptrdiff_t{y} * stride;
        for (std::int32_t x = 0; x < source.Width; ++x)
        {
            std::uint32_t p;
            std::memcpy(&p, in + 4 * std::ptrdiff_t{x}, sizeof p);
            p = convert(p);
            std::memcpy(out + 4 * std::ptrdiff_t{x}, &p, sizeof p);
        }
    }
}

}  // namespace

void ColorSpaceUnits(IMG_ATTR space, float* scale)
{
    for (int c = 0; c < 4; ++c)
        scale[c] = 1.0f;
    if (space == ColorSpaceAttr(enColorSpace::eLab))
        scale[0] = 100.0f / 255.0f;
}

void LabOfRgb(std::uint8_t r, std::uint8_t g, std::uint8_t b, double* lab)
{
    float values[3];
    LabTables().Lab(r, g, b, values);
    for (int i = 0; i < 3; ++i)
        lab[i] = values[i];
}

std::uint32_t ConvertPixel(std::uint32_t rgba, enColorSpace space, int hueShift)
{
    switch (space)
    {
        case enColorSpace::eLab:
            return LabPixel(LabTables(), rgba);
        case enColorSpace::eHsv:
            return HsvPixel(RatioTables(), rgba, hueShift);
        case enColorSpace::eChroma:
            return ChromaPixel(RatioTables(), rgba);
        case enColorSpace::eRgb:
            break;
    }
    return rgba;
}

bool ConvertImage(const tColorInterfaceImage* source, enColorSpace space, unsigned char* pixels,
                  std::int32_t stride, int hueShift, tColorInterfaceImage* converted,
                  const char** message)
{
    const auto fail = [message](const char* text)
    {
        if (message != nullptr)
            *message = text;
        return false;
    };
    if (source == nullptr || source->pPixels == nullptr)
        return fail("No color pixels");
    if (source->Width < 1 || source->Height < 1)
        return fail("Bad image size");
    if (static_cast<std::uint64_t>(static_cast<std::uint32_t>(source->Stride)) <
        4u * static_cast<std::uint64_t>(source->Width))
        return fail("Bad stride");
    if (pixels == nullptr)
        return fail("No output pixels");
    if (static_cast<std::uint64_t>(static_cast<std::uint32_t>(stride)) <
        4u * static_cast<std::uint64_t>(source->Width))
        return fail("Bad output stride");
    if (space != enColorSpace::eRgb && space != enColorSpace::eLab && space != enColorSpace::eHsv &&
        space != enColorSpace::eChroma)
        return fail("Unknown color space");

    switch (space)
    {
        case enColorSpace::eLab:
        {
            const tLabTables& t = LabTables();
            ConvertRows(*source, pixels, stride, [&t](std::uint32_t p) { return LabPixel(t, p); });
            break;
        }
        case enColorSpace::eHsv:
        {
            const tRatioTables& t = RatioTables();
            ConvertRows(*source, pixels, stride,
                        [&t, hueShift](std::uint32_t p) { return HsvPixel(t, p, hueShift); });
            break;
        }
        case enColorSpace::eChroma:
        {
            const tRatioTables& t = RatioTables();
            ConvertRows(*source, pixels, stride,
                        [&t](std::uint32_t p) { return ChromaPixel(t, p); });
            break;
        }
        case enColorSpace::eRgb:
            ConvertRows(*source, pixels, stride, [](std::uint32_t p) { return p; });
            break;
    }
    if (converted != nullptr)
        *converted = {
            pixels,        source->Width,     source->Height, stride, ColorSpaceAttr(space),
            source->pMask, source->MaskStride};
    if (message != nullptr)
        *message = "";
    return true;
}

}  // namespace Zivir
