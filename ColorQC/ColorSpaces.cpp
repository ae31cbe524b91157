// Colour space conversions through tables built once per process: sRGB
// decoding as a 256-entry table, the CIELab cube root as a finely sampled
// table, and reciprocal tables in place of per-pixel divisions. The Lab
// arithmetic runs four pixels at a time (SSE2, the x86-64 baseline); other
// processors do the same float operations one pixel at a time.
#include "ZivirEvavaveredIvedor/ColorSpaces.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "ColorSpaceKernels.h"
#include "DistanceKernels.h"
#include "ZivirEvavaveredIvedor/CodePaths.h"
#include "ZivirShared/ImageChecks.h"

namespace Zivir
{

namespace
{

// Samples of f(t) on [0, 1], read at the nearest sample: the steepest part of
// f errs by about 1e-4, a hundredth of a unit of L*, a* or b*.
constexpr int kCubeRootSamples = 65536;

using QC::kToXyz;

// Both tables are built once by LabTables() and only read after that. Row(), Lab() and the AVX-512
// kernel all read the same entries, so every path gives the same bytes.
struct tLabTables
{
    // Indexed by the raw sRGB byte and holding the linear value in [0, 1]. For example, 0 gives 0,
    // 255 gives 1 and 10 gives about 0.00304 on the linear segment.
    float Linear[256];  // decoded sRGB
    // F[i] is f(i / 65536). A value of t = 1 rounds to index kCubeRootSamples, which is inside the
    // table.
    float F[kCubeRootSamples + 2];

    tLabTables()
    {
        // sRGB to XYZ (D65), rows scaled by the white point.
        for (int v = 0; v < 256; ++v)
        {
            // The standard sRGB decoding: a straight line up to 0.04045, then the 2.4 power curve.
            const double s = v / 255.0;
            const double linear = s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
            Linear[v] = static_cast<float>(linear);
        }
        // Below epsilon, f is the line (kappa t + 16) / 116, which meets the cube root at the
        // joint. At t = 216/24389, cbrt gives 6/29, and (8 + 16) / 116 is also 6/29.
        constexpr double kEpsilon = 216.0 / 24389.0;
        constexpr double kKappa = 24389.0 / 27.0;
        // The loop runs to kCubeRootSamples + 1 so that every one of the kCubeRootSamples + 2
        // entries is filled. The last entry is just above t = 1.
        for (int i = 0; i <= kCubeRootSamples + 1; ++i)
        {
            const double t = static_cast<double>(i) / kCubeRootSamples;
            F[i] = static_cast<float>(t > kEpsilon ? std::cbrt(t) : (kKappa * t + 16.0) / 116.0);
        }
    }

    // t lies in [0, 1] up to rounding, so the index stays within the table.
    float CubeRoot(float t) const
    {
        // Clamping at 1, scaling, adding half and truncating gives the nearest sample. For
        // example, t = 0.5 gives 32768.5, which reads F[32768], and t = 1 reads F[65536].
        return F[static_cast<int>(std::min(t, 1.0f) * kCubeRootSamples + 0.5f)];
    }

    // A row of Width pixels: table reads one pixel at a time, the arithmetic
    // four at a time (SSE2), the same operations as Lab() and LabPixel().
    void Row(const unsigned char* in, unsigned char* out, std::int32_t width) const;

    // The rows of kToXyz are already divided by the white point, so f[0], f[1] and f[2] are
    // f(X/Xn), f(Y) and f(Z/Zn). The results are unscaled L*, a* and b*. A white pixel gives about
    // L* 100 and a*, b* near 0.
    void Lab(std::uint8_t r, std::uint8_t g, std::uint8_t b, float* lab) const
    {
        float f[3];
        for (int row = 0; row < 3; ++row)
            f[row] = CubeRoot(Linear[r] * kToXyz[row][0] + Linear[g] * kToXyz[row][1] +
                              Linear[b] * kToXyz[row][2]);
        lab[0] = 116.0f * f[1] - 16.0f;
        lab[1] = 500.0f * (f[0] - f[1]);
        lab[2] = 200.0f * (f[1] - f[2]);
    }
};

// Reciprocals replace per-pixel divisions in HsvPixel and ChromaPixel. Each table's entry 0 is 0,
// because no quotient exists there.
struct tRatioTables
{
    // There are 766 entries, one for each possible sum r + g + b from 0 to 765.
    float ReciprocalSum[766];    // 255 / s, for chromaticity
    float ReciprocalRange[256];  // 1 / c, for hue
    float SaturationScale[256];  // 255 / max

    tRatioTables()
    {
        // ChromaPixel never reads ReciprocalSum[0] because it tests sum != 0. In HsvPixel, c = 0
        // forces the hue to 0, and v = 0 implies c = 0, so the saturation comes out 0.
        ReciprocalSum[0] = 0.0f;
        for (int s = 1; s < 766; ++s)
            ReciprocalSum[s] = 255.0f / static_cast<float>(s);
        ReciprocalRange[0] = 0.0f;
        for (int c = 1; c < 256; ++c)
            ReciprocalRange[c] = 1.0f / static_cast<float>(c);
        SaturationScale[0] = 0.0f;
        for (int v = 1; v < 256; ++v)
            SaturationScale[v] = 255.0f / static_cast<float>(v);
    }
};

#if defined(__x86_64__)
// Pixels are handled in chunks of up to 256 to keep the stack arrays bounded. Each chunk gathers
// the linear values, computes the F indices four at a time, gathers F, then forms the bytes four
// at a time. Only the two gathers are done one value at a time.
void tLabTables::Row(const unsigned char* in, unsigned char* out, std::int32_t width) const
{
    constexpr int kChunk = 256;
    alignas(16) float linear[3][kChunk];
    alignas(16) std::int32_t index[3][kChunk];
    alignas(16) float f[3][kChunk];
    for (std::int32_t first = 0; first < width; first += kChunk)
    {
        // n is the number of pixels in this chunk, and padded rounds it up to a multiple of four.
        // For width 257, the second chunk has n = 1 and padded = 4.
        const int n = static_cast<int>(std::min<std::int32_t>(kChunk, width - first));
        const int padded = (n + 3) & ~3;
        const unsigned char* pixels = in + 4 * std::ptrdiff_t{first};
        for (int i = 0; i < n; ++i)
        {
            for (int c = 0; c < 3; ++c)
                linear[c][i] = Linear[pixels[4 * i + c]];
        }
        // The padding lanes are zero, so they index F[0] and the vector loops read defined values.
        // Their results are never stored.
        for (int i = n; i < padded; ++i)
        {
            for (int c = 0; c < 3; ++c)
                linear[c][i] = 0.0f;
        }
        const __m128 one = _mm_set1_ps(1.0f);
        const __m128 samples = _mm_set1_ps(static_cast<float>(kCubeRootSamples));
        const __m128 half = _mm_set1_ps(0.5f);
        for (int i = 0; i < padded; i += 4)
        {
            const __m128 r = _mm_load_ps(&linear[0][i]);
            const __m128 g = _mm_load_ps(&linear[1][i]);
            const __m128 b = _mm_load_ps(&linear[2][i]);
            for (int row = 0; row < 3; ++row)
            {
                // The order of additions, (r·k0 + g·k1) + b·k2, matches the scalar expressions, so
                // the float results agree bit for bit.
                const __m128 t = _mm_add_ps(_mm_add_ps(_mm_mul_ps(r, _mm_set1_ps(kToXyz[row][0])),
                                                       _mm_mul_ps(g, _mm_set1_ps(kToXyz[row][1]))),
                                            _mm_mul_ps(b, _mm_set1_ps(kToXyz[row][2])));
                // This is the same nearest-sample index as CubeRoot(): min with 1, multiply, add
                // half, then truncate with cvttps.
                const __m128 position = _mm_add_ps(_mm_mul_ps(_mm_min_ps(t, one), samples), half);
                _mm_store_si128(reinterpret_cast<__m128i*>(&index[row][i]),
                                _mm_cvttps_epi32(position));
            }
        }
        // SSE2 has no gather instruction, so the table reads are done one by one.
        for (int i = 0; i < padded; ++i)
        {
            for (int row = 0; row < 3; ++row)
                f[row][i] = F[index[row][i]];
        }
        const __m128 zero = _mm_setzero_ps();
        const __m128 top = _mm_set1_ps(255.0f);
        const __m128 offset = _mm_set1_ps(128.0f);
        for (int i = 0; i < padded; i += 4)
        {
            const __m128 fx = _mm_load_ps(&f[0][i]);
            const __m128 fy = _mm_load_ps(&f[1][i]);
            const __m128 fz = _mm_load_ps(&f[2][i]);
            // The byte values before rounding: L* x 2.55, a* + 128, b* + 128.
            const __m128 lightness =
                _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(_mm_set1_ps(116.0f), fy), _mm_set1_ps(16.0f)),
                           _mm_set1_ps(255.0f / 100.0f));
            const __m128 a =
                _mm_add_ps(_mm_mul_ps(_mm_set1_ps(500.0f), _mm_sub_ps(fx, fy)), offset);
            const __m128 bb =
                _mm_add_ps(_mm_mul_ps(_mm_set1_ps(200.0f), _mm_sub_ps(fy, fz)), offset);
            // toByte clamps to [0, 255] and then truncates. Because half was added first, this
            // rounds to nearest. For example, a* = -3.3 becomes 124.7, then 125.2 after adding
            // half, giving 125.
            const auto toByte = [&](__m128 v)
            { return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(v, zero), top)); };
            const __m128i l = toByte(_mm_add_ps(lightness, half));
            const __m128i a8 = toByte(_mm_add_ps(a, half));
            const __m128i b8 = toByte(_mm_add_ps(bb, half));
            // L goes in byte 0, a in byte 1 and b in byte 2. Byte 3 is left zero here for the
            // alpha.
            const __m128i lab =
                _mm_or_si128(l, _mm_or_si128(_mm_slli_epi32(a8, 8), _mm_slli_epi32(b8, 16)));
            unsigned char* o = out + 4 * (std::ptrdiff_t{first} + i);
            // When a whole group of four real pixels is present, it is stored in one 16-byte write
            // with the source alpha merged in.
            if (i + 4 <= n)
            {
                // Alpha from the source pixels, as they are.
                const __m128i source =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 4 * i));
                const __m128i alpha =
                    _mm_and_si128(source, _mm_set1_epi32(static_cast<int>(0xFF000000u)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_or_si128(lab, alpha));
                continue;
            }
            // The last group of a chunk may hold fewer than n pixels. Only its real pixels are
            // written, so nothing is stored past the row; for n = 1 only j = 0 is written.
            alignas(16) std::uint32_t packed[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(packed), lab);
            for (int j = 0; i + j < n; ++j)
            {
                const std::uint32_t p = packed[j] | (std::uint32_t{pixels[4 * (i + j) + 3]} << 24);
                std::memcpy(o + 4 * j, &p, sizeof p);
            }
        }
    }
}
#else
// This version converts one pixel at a time with the same float operations as the SSE2 version, so
// both produce the same bytes.
void tLabTables::Row(const unsigned char* in, unsigned char* out, std::int32_t width) const
{
    // Comparisons in the order of minps and maxps, truncation as cvttps.
    const auto toByte = [](float v)
    {
        const float low = v > 0.0f ? v : 0.0f;
        return static_cast<std::uint32_t>(low < 255.0f ? low : 255.0f);
    };
    for (std::int32_t x = 0; x < width; ++x)
    {
        const unsigned char* pixel = in + 4 * std::ptrdiff_t{x};
        const float r = Linear[pixel[0]];
        const float g = Linear[pixel[1]];
        const float b = Linear[pixel[2]];
        float f[3];
        for (int row = 0; row < 3; ++row)
        {
            const float t = r * kToXyz[row][0] + g * kToXyz[row][1] + b * kToXyz[row][2];
            // The ternary reproduces _mm_min_ps(t, one) before the scale, half and truncation.
            const float position =
                (t < 1.0f ? t : 1.0f) * static_cast<float>(kCubeRootSamples) + 0.5f;
            f[row] = F[static_cast<std::int32_t>(position)];
        }
        const float lightness = (116.0f * f[1] - 16.0f) * (255.0f / 100.0f);
        const float a = 500.0f * (f[0] - f[1]) + 128.0f;
        const float bb = 200.0f * (f[1] - f[2]) + 128.0f;
        const std::uint32_t lab = toByte(lightness + 0.5f) | (toByte(a + 0.5f) << 8) |
                                  (toByte(bb + 0.5f) << 16) | (std::uint32_t{pixel[3]} << 24);
        std::memcpy(out + 4 * std::ptrdiff_t{x}, &lab, sizeof lab);
    }
}
#endif

// A function-local static is built on the first call. Concurrent first callers wait for that
// single construction.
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

// The function adds half, clamps to [0, 255] and truncates. For example, -3 becomes -2.5, which
// gives 0, and 254.6 gives 255.
std::uint8_t RoundToByte(float v)
{
    return static_cast<std::uint8_t>(std::min(std::max(v + 0.5f, 0.0f), 255.0f));
}

// This is the one-pixel form of Row(). The low byte is R, then G, then B. The result holds L* ×
// 2.55, a* + 128 and b* + 128, with the alpha byte kept.
std::uint32_t LabPixel(const tLabTables& t, std::uint32_t p)
{
    float lab[3];
    t.Lab(static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 8),
          static_cast<std::uint8_t>(p >> 16), lab);
    return RoundToByte(lab[0] * (255.0f / 100.0f)) |
           (static_cast<std::uint32_t>(RoundToByte(lab[1] + 128.0f)) << 8) |
           (static_cast<std::uint32_t>(RoundToByte(lab[2] + 128.0f)) << 16) | (p & 0xFF000000u);
}

// Hue is a 256-step turn rotated by hueShift, saturation is c · 255 / v rounded, and value is the
// largest channel. The result packs H, S and V into the low three bytes, with the alpha kept.
std::uint32_t HsvPixel(const tRatioTables& t, std::uint32_t p, int hueShift)
{
    const int r = static_cast<int>(p & 0xFFu);
    const int g = static_cast<int>((p >> 8) & 0xFFu);
    const int b = static_cast<int>((p >> 16) & 0xFFu);
    const int v = std::max({r, g, b});
    const int c = v - std::min({r, g, b});
    // Sixths of the circle: red at 0, green at 2, blue at 4. Selects, not
    // branches: which channel is largest is anyone's guess from pixel to pixel.
    const bool red = v == r;
    // On a tie for the largest channel, red wins, then green. So r = b = 255 with g = 0 is treated
    // as red with a numerator of -255.
    const bool green = !red && v == g;
    const int numerator = red ? g - b : (green ? b - r : r - g);
    const float base = red ? 0.0f : (green ? 2.0f : 4.0f);
    const float sixths = base + static_cast<float>(numerator) * t.ReciprocalRange[c];
    // A whole turn added keeps the value positive, so truncation rounds.
    const int steps = static_cast<int>((sixths + 6.0f) * (256.0f / 6.0f) + 0.5f);
    // Grey pixels (c = 0) get hue 0 whatever the shift.
    const std::uint32_t hue = c == 0 ? 0u : static_cast<std::uint32_t>(steps + hueShift) & 0xFFu;
    // For example, r = 200 with g = b = 100 has v = 200 and c = 100. That gives 100 · 1.275 + 0.5
    // = 128.
    const auto saturation =
        static_cast<std::uint32_t>(static_cast<float>(c) * t.SaturationScale[v] + 0.5f);
    return hue | (saturation << 8) | (static_cast<std::uint32_t>(v) << 16) | (p & 0xFF000000u);
}

// r and g are shares of the sum scaled to 255, and the third byte is the rounded mean of the three
// channels. Black, whose sum is 0, gets 85 for both shares.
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
        // For example, (100, 50, 50) has sum 200. It gives rc = 127.5 + 0.5, so 128, and gc =
        // 63.75 + 0.5, so 64.
        gc = static_cast<std::uint32_t>(static_cast<float>(g) * scale + 0.5f);
    }
    // Adding 1 before the division rounds the mean to nearest. A sum of 2 gives 1, and a sum of
    // 200 gives 67.
    const auto intensity = static_cast<std::uint32_t>((sum + 1) / 3);
    return rc | (gc << 8) | (intensity << 16) | (p & 0xFF000000u);
}

// The leading pixels of a row by the AVX-512 code; how many. Built for
// x86-64 only; elsewhere never called (WidePassOf says plain).
std::int32_t WideLabRow(const tLabTables& t, const unsigned char* in, unsigned char* out,
                        std::int32_t width)
{
#if defined(__x86_64__)
    // The AVX-512 kernel is handed this object's Linear and F tables, so its pixels match Row().
    // It converts the width rounded down to sixteen; for width 100 it converts 96.
    return QC::Avx512::LabRow(t.Linear, t.F, kCubeRootSamples, in, out, width);
#else
    (void)t, (void)in, (void)out, (void)width;
    // Returning 0 makes the caller convert every pixel on the scalar path.
    return 0;
#endif
}

std::int32_t WideHsvRow(const tRatioTables& t, int hueShift, const unsigned char* in,
                        unsigned char* out, std::int32_t width)
{
#if defined(__x86_64__)
    return QC::Avx512::HsvRow(t.ReciprocalRange, t.SaturationScale, hueShift, in, out, width);
#else
    (void)t, (void)hueShift, (void)in, (void)out, (void)width;
    return 0;
#endif
}

std::int32_t WideChromaRow(const tRatioTables& t, const unsigned char* in, unsigned char* out,
                           std::int32_t width)
{
#if defined(__x86_64__)
    return QC::Avx512::ChromaRow(t.ReciprocalSum, in, out, width);
#else
    (void)t, (void)in, (void)out, (void)width;
    return 0;
#endif
}

// Every row: its leading pixels by wideRow (which says how many it did),
// the rest one by one.
template <typename WideRow, typename Convert>
void ConvertRows(const tColorInterfaceImage& source, unsigned char* pixels, std::int32_t stride,
                 WideRow wideRow, Convert convert)
{
    // Each row's loop starts where wideRow stopped. Rows are addressed by their own stride on both
    // input and output.
    for (std::int32_t y = 0; y < source.Height; ++y)
    {
        const unsigned char* in = source.pPixels + std::ptrdiff_t{y} * source.Stride;
        unsigned char* out = pixels + std::ptrdiff_t{y} * stride;
        for (std::int32_t x = wideRow(in, out, source.Width); x < source.Width; ++x)
        {
            // The pixel is copied through memcpy, which reads four bytes at any alignment.
            std::uint32_t p;
            std::memcpy(&p, in + 4 * std::ptrdiff_t{x}, sizeof p);
            p = convert(p);
            std::memcpy(out + 4 * std::ptrdiff_t{x}, &p, sizeof p);
        }
    }
}

}  // namespace

// Returns a name, channel labels, a per-channel scale and an offset. For Lab, the scale of 100/255
// turns an L byte back into L*, and the offsets of -128 centre a* and b*.
tSpaceChannels SpaceChannels(IMG_ATTR space) noexcept
{
    enColorSpace known = enColorSpace::eRgb;
    int hueShift = 0;
    if (!DecodeColorSpace(space, known, hueShift))
        return {"other", {"c0", "c1", "c2", "c3"}, {1, 1, 1, 1}, {0, 0, 0, 0}};
    switch (known)
    {
        case enColorSpace::eLab:
            return {"lab", {"L*", "a*", "b*", "A"}, {100.0f / 255.0f, 1, 1, 1}, {0, -128, -128, 0}};
        case enColorSpace::eHsv:
            return {"hsv", {"H", "S", "V", "A"}, {1, 1, 1, 1}, {0, 0, 0, 0}};
        case enColorSpace::eChroma:
            return {"chroma", {"r", "g", "s", "A"}, {1, 1, 1, 1}, {0, 0, 0, 0}};
        case enColorSpace::eRgb:
            break;
    }
    return {"rgb", {"R", "G", "B", "A"}, {1, 1, 1, 1}, {0, 0, 0, 0}};
}

// scale must hold four floats. ColorDistance multiplies each channel's byte difference by these,
// so an L byte difference of 255 counts as 100.
void ColorSpaceUnits(IMG_ATTR space, float* scale)
{
    const tSpaceChannels channels = SpaceChannels(space);
    for (int c = 0; c < 4; ++c)
        scale[c] = channels.Scale[c];
}

// Both outputs are first reset to RGB with no shift, which is what a failed decode leaves behind.
bool DecodeColorSpace(IMG_ATTR attr, enColorSpace& space, int& hueShift)
{
    const auto value = static_cast<std::int32_t>(attr);
    space = enColorSpace::eRgb;
    hueShift = 0;
    // Values 1 to 4 are cast straight to the enumeration.
    if (value >= 1 && value <= 4)
    {
        space = static_cast<enColorSpace>(value);
        return true;
    }
    // Otherwise, a value that is 3 modulo 16 means HSV with hueShift = value / 16. For example, 35
    // gives a shift of 2. The bound keeps the shift below 256.
    if (value > 4 && value % 16 == 3 && value / 16 < 256)
    {
        space = enColorSpace::eHsv;
        hueShift = value / 16;
        return true;
    }
    return false;
}

// These are unscaled float L*, a* and b* from Lab(), widened to double.
void LabOfRgb(std::uint8_t r, std::uint8_t g, std::uint8_t b, double* lab)
{
    float values[3];
    LabTables().Lab(r, g, b, values);
    for (int i = 0; i < 3; ++i)
        lab[i] = values[i];
}

// RGB and any unlisted space return the pixel unchanged.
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

// The function checks its arguments and the selected code path, converts every row into pixels at
// the given stride, then describes the result in converted. On any failure, nothing is written to
// converted.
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
    if (const char* fault = Zivir::CheckImage(source, Zivir::enPixelCount::eUnbounded))
        return fail(fault);
    if (pixels == nullptr)
        return fail("No output pixels");
    if (!Zivir::StrideHolds(stride, source->Width))
        return fail("Bad output stride");
    if (space != enColorSpace::eRgb && space != enColorSpace::eLab && space != enColorSpace::eHsv &&
        space != enColorSpace::eChroma)
        return fail("Unknown color space");

    const char* pathFault = nullptr;
    const int codePath = CCodePaths::GetSelected(&pathFault);
    if (codePath < 0)
        return fail(pathFault);
    // Only the AVX-512 code path has wide conversion kernels. Every other path, AVX2 included,
    // converts with the baseline code.
    const bool wide = QC::WidePassOf(codePath) == QC::enWidePass::eAvx512;  // x86-64 only
    switch (space)
    {
        case enColorSpace::eLab:
        {
            const tLabTables& t = LabTables();
            for (std::int32_t y = 0; y < source->Height; ++y)
            {
                const unsigned char* in = source->pPixels + std::ptrdiff_t{y} * source->Stride;
                unsigned char* out = pixels + std::ptrdiff_t{y} * stride;
                // The wide kernel takes the leading pixels and Row() takes the rest, offset by
                // done. For width 100, Row() gets the last 4 pixels.
                const std::int32_t done = wide ? WideLabRow(t, in, out, source->Width) : 0;
                t.Row(in + 4 * std::ptrdiff_t{done}, out + 4 * std::ptrdiff_t{done},
                      source->Width - done);
            }
            break;
        }
        case enColorSpace::eHsv:
        {
            const tRatioTables& t = RatioTables();
            ConvertRows(
                *source, pixels, stride,
                [&](const unsigned char* in, unsigned char* out, std::int32_t width)
                { return wide ? WideHsvRow(t, hueShift, in, out, width) : 0; },
                [&t, hueShift](std::uint32_t p) { return HsvPixel(t, p, hueShift); });
            break;
        }
        case enColorSpace::eChroma:
        {
            const tRatioTables& t = RatioTables();
            ConvertRows(
                *source, pixels, stride,
                [&](const unsigned char* in, unsigned char* out, std::int32_t width)
                { return wide ? WideChromaRow(t, in, out, width) : 0; },
                [&t](std::uint32_t p) { return ChromaPixel(t, p); });
            break;
        }
        case enColorSpace::eRgb:
            // RGB output is a per-pixel copy of the source.
            ConvertRows(
                *source, pixels, stride,
                [](const unsigned char*, unsigned char*, std::int32_t) { return 0; },
                [](std::uint32_t p) { return p; });
            break;
    }
    // converted shares the source's mask pointer and stride. Its attribute comes from
    // ColorSpaceAttr with hueShift, whatever the space.
    if (converted != nullptr)
        *converted = {pixels,
                      source->Width,
                      source->Height,
                      stride,
                      ColorSpaceAttr(space, hueShift),
                      source->pMask,
                      source->MaskStride};
    // On success, the message is set to an empty string.
    if (message != nullptr)
        *message = "";
    return true;
}

}  // namespace Zivir
