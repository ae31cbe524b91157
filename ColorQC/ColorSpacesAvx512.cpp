// AVX-512 colour space rows: sixteen pixels a step, table entries fetched
// with gathers, every float operation as in the baseline code (ColorSpaces.cpp)
// and in the same order, so the bytes are the same. Compiled with -mavx512f;
// reached only on processors that have it.
#include <immintrin.h>

#include "ColorSpaceKernels.h"

namespace Zivir::QC::Avx512
{

namespace
{

// Shifts each 32-bit lane right by 8 × channel and keeps the low byte, so channel 0 is the first
// byte of each pixel in memory; for example, lane 0x11223344 with channel 1 gives 0x33.
__m512i Channel(__m512i pixels, unsigned channel)
{
    return _mm512_and_si512(_mm512_srli_epi32(pixels, 8 * channel), _mm512_set1_epi32(0xFF));
}

// min(max(v, 0), 255), truncated: the baseline's minps / maxps / cvttps.
__m512i ToByte(__m512 v)
{
    // The operand order also sends a NaN lane to 0, since maxps returns its second operand when
    // either operand is NaN.
    return _mm512_cvttps_epi32(
        _mm512_min_ps(_mm512_max_ps(v, _mm512_setzero_ps()), _mm512_set1_ps(255.0f)));
}

// Keeps byte 3 of each pixel where it is and clears the other three, so every output pixel carries
// its input's alpha and the computed bytes can be ORed in.
__m512i Alpha(__m512i pixels)
{
    return _mm512_and_si512(pixels, _mm512_set1_epi32(static_cast<int>(0xFF000000u)));
}

}  // namespace

// Converts whole groups of sixteen pixels and returns x, the width rounded down to sixteen, so the
// caller converts the pixels from x on. linear is indexed by a byte value (0..255). cubeRoot is
// indexed by position; t = 1 gives index samples, so cubeRoot needs at least samples + 1 entries.
std::int32_t LabRow(const float* linear, const float* cubeRoot, int samples,
                    const unsigned char* in, unsigned char* out, std::int32_t width)
{
    const __m512 one = _mm512_set1_ps(1.0f);
    const __m512 scale = _mm512_set1_ps(static_cast<float>(samples));
    const __m512 half = _mm512_set1_ps(0.5f);
    const __m512 offset = _mm512_set1_ps(128.0f);
    std::int32_t x = 0;
    // Each step reads and writes 64 bytes, so only full groups are touched here.
    for (; x + 16 <= width; x += 16)
    {
        const __m512i pixels = _mm512_loadu_si512(in + 4 * x);
        // The byte values act as indices; scale 4 is sizeof(float).
        const __m512 r = _mm512_i32gather_ps(Channel(pixels, 0), linear, 4);
        const __m512 g = _mm512_i32gather_ps(Channel(pixels, 1), linear, 4);
        const __m512 b = _mm512_i32gather_ps(Channel(pixels, 2), linear, 4);
        __m512 f[3];
        // Each row of kToXyz mixes the three linear channels into t. Row 1 also feeds the
        // lightness.
        for (int row = 0; row < 3; ++row)
        {
            const __m512 t =
                _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(r, _mm512_set1_ps(kToXyz[row][0])),
                                            _mm512_mul_ps(g, _mm512_set1_ps(kToXyz[row][1]))),
                              _mm512_mul_ps(b, _mm512_set1_ps(kToXyz[row][2])));
            // The clamp is only from above, at 1. Adding 0.5 before truncation rounds to the
            // nearest entry; for example, samples = 1024 and t = 0.5 give 512.5, so the index is
            // 512.
            const __m512 position =
                _mm512_add_ps(_mm512_mul_ps(_mm512_min_ps(t, one), scale), half);
            f[row] = _mm512_i32gather_ps(_mm512_cvttps_epi32(position), cubeRoot, 4);
        }
        // 116 f - 16 on a 0..100 scale, stretched to 0..255: f[1] = 1 gives 100 × 2.55 = 255.
        const __m512 lightness = _mm512_mul_ps(
            _mm512_sub_ps(_mm512_mul_ps(_mm512_set1_ps(116.0f), f[1]), _mm512_set1_ps(16.0f)),
            _mm512_set1_ps(255.0f / 100.0f));
        // Offset by 128 so that a zero difference lands mid-byte: f[0] = f[1] gives 128. The same
        // holds for bb below.
        const __m512 a =
            _mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(500.0f), _mm512_sub_ps(f[0], f[1])), offset);
        const __m512 bb =
            _mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(200.0f), _mm512_sub_ps(f[1], f[2])), offset);
        // Output layout: byte 0 lightness, byte 1 a, byte 2 b, byte 3 the input alpha. The added
        // 0.5 makes ToByte's truncation round to nearest for non-negative values.
        const __m512i lab = _mm512_or_si512(
            _mm512_or_si512(ToByte(_mm512_add_ps(lightness, half)),
                            _mm512_slli_epi32(ToByte(_mm512_add_ps(a, half)), 8)),
            _mm512_or_si512(_mm512_slli_epi32(ToByte(_mm512_add_ps(bb, half)), 16), Alpha(pixels)));
        _mm512_storeu_si512(out + 4 * x, lab);
    }
    return x;
}

// Handles full groups of sixteen like LabRow and returns how many pixels it converted. hueShift is
// in 1/256 turns and wraps with the hue. reciprocalRange is indexed by the range c and
// saturationScale by the maximum v, both 0..255.
std::int32_t HsvRow(const float* reciprocalRange, const float* saturationScale, int hueShift,
                    const unsigned char* in, unsigned char* out, std::int32_t width)
{
    const __m512i shift = _mm512_set1_epi32(hueShift);
    std::int32_t x = 0;
    for (; x + 16 <= width; x += 16)
    {
        const __m512i pixels = _mm512_loadu_si512(in + 4 * x);
        const __m512i r = Channel(pixels, 0);
        const __m512i g = Channel(pixels, 1);
        const __m512i b = Channel(pixels, 2);
        // v is the largest channel and c the largest minus the smallest.
        const __m512i v = _mm512_max_epi32(_mm512_max_epi32(r, g), b);
        const __m512i c = _mm512_sub_epi32(v, _mm512_min_epi32(_mm512_min_epi32(r, g), b));
        // Sixths of the circle: red at 0, green at 2, blue at 4.
        const __mmask16 red = _mm512_cmpeq_epi32_mask(v, r);
        // Ties go to red first, then green, else blue: green is set only where red is not the
        // maximum.
        const __mmask16 green = _mm512_kandn(red, _mm512_cmpeq_epi32_mask(v, g));
        // Starts with the blue case (r - g over base 4) and is overwritten for green and red
        // lanes, matching the masks above.
        __m512i numerator = _mm512_sub_epi32(r, g);
        numerator = _mm512_mask_mov_epi32(numerator, green, _mm512_sub_epi32(b, r));
        numerator = _mm512_mask_mov_epi32(numerator, red, _mm512_sub_epi32(g, b));
        __m512 base = _mm512_set1_ps(4.0f);
        base = _mm512_mask_mov_ps(base, green, _mm512_set1_ps(2.0f));
        base = _mm512_mask_mov_ps(base, red, _mm512_setzero_ps());
        const __m512 sixths =
            _mm512_add_ps(base, _mm512_mul_ps(_mm512_cvtepi32_ps(numerator),
                                              _mm512_i32gather_ps(c, reciprocalRange, 4)));
        // Adding 6 keeps the value non-negative, so truncation after + 0.5 rounds. Pure red has
        // sixths 0: 6 × 256/6 + 0.5 gives 256, which wraps to 0. Pure green (sixths 2) gives 341,
        // wrapping to 85. Pure blue (sixths 4) gives 427, wrapping to 171.
        const __m512i steps = _mm512_cvttps_epi32(
            _mm512_add_ps(_mm512_mul_ps(_mm512_add_ps(sixths, _mm512_set1_ps(6.0f)),
                                        _mm512_set1_ps(256.0f / 6.0f)),
                          _mm512_set1_ps(0.5f)));
        // Grey lanes (c = 0) get hue 0 whatever the shift; their gathered reciprocalRange[0] is
        // discarded.
        const __m512i hue =
            _mm512_maskz_and_epi32(_mm512_cmpneq_epi32_mask(c, _mm512_setzero_si512()),
                                   _mm512_add_epi32(steps, shift), _mm512_set1_epi32(0xFF));
        const __m512i saturation = _mm512_cvttps_epi32(_mm512_add_ps(
            _mm512_mul_ps(_mm512_cvtepi32_ps(c), _mm512_i32gather_ps(v, saturationScale, 4)),
            _mm512_set1_ps(0.5f)));
        // Output layout: byte 0 hue, byte 1 saturation, byte 2 value, byte 3 the input alpha.
        const __m512i hsv =
            _mm512_or_si512(_mm512_or_si512(hue, _mm512_slli_epi32(saturation, 8)),
                            _mm512_or_si512(_mm512_slli_epi32(v, 16), Alpha(pixels)));
        _mm512_storeu_si512(out + 4 * x, hsv);
    }
    return x;
}

// Handles full groups of sixteen and returns the count. reciprocalSum is indexed by r + g + b,
// 0..765, so it needs 766 entries.
std::int32_t ChromaRow(const float* reciprocalSum, const unsigned char* in, unsigned char* out,
                       std::int32_t width)
{
    const __m512i zero = _mm512_setzero_si512();
    const __m512 half = _mm512_set1_ps(0.5f);
    std::int32_t x = 0;
    for (; x + 16 <= width; x += 16)
    {
        const __m512i pixels = _mm512_loadu_si512(in + 4 * x);
        const __m512i r = Channel(pixels, 0);
        const __m512i g = Channel(pixels, 1);
        const __m512i sum = _mm512_add_epi32(_mm512_add_epi32(r, g), Channel(pixels, 2));
        const __m512 scale = _mm512_i32gather_ps(sum, reciprocalSum, 4);
        // Black has chromaticity (85, 85).
        const __mmask16 black = _mm512_cmpeq_epi32_mask(sum, zero);
        const __m512i third = _mm512_set1_epi32(85);
        // Black lanes take 85 whatever scale holds, so the gathered reciprocalSum[0] never reaches
        // the output. The same holds for gc.
        const __m512i rc = _mm512_mask_mov_epi32(
            _mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(r), scale), half)),
            black, third);
        const __m512i gc = _mm512_mask_mov_epi32(
            _mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(g), scale), half)),
            black, third);
        // (sum + 1) / 3 for sums up to 766: times 43691, over 2^17.
        const __m512i intensity =
            _mm512_srli_epi32(_mm512_mullo_epi32(_mm512_add_epi32(sum, _mm512_set1_epi32(1)),
                                                 _mm512_set1_epi32(43691)),
                              17);
        // Byte 2 is the intensity. For example, sum 765 gives 766 × 43691 = 33467306, and shifting
        // right by 17 gives 255.
        const __m512i chroma =
            _mm512_or_si512(_mm512_or_si512(rc, _mm512_slli_epi32(gc, 8)),
                            _mm512_or_si512(_mm512_slli_epi32(intensity, 16), Alpha(pixels)));
        _mm512_storeu_si512(out + 4 * x, chroma);
    }
    return x;
}

}  // namespace Zivir::QC::Avx512
