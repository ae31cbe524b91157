// Colour space conversions of whole rows, per instruction set. Constants
// and declarations only: included by translation units of different
// processor levels.
#ifndef ZIVIR_COLORQC_COLORSPACEKERNELS_H
#define ZIVIR_COLORQC_COLORSPACEKERNELS_H

#include <cstdint>

namespace Zivir::QC
{

// sRGB to XYZ (D65), rows scaled by the white point: every level's Lab rows
// use these very numbers.
constexpr float kToXyz[3][3] = {
    {0.4124564f / 0.95047f, 0.3575761f / 0.95047f, 0.1804375f / 0.95047f},
    {0.2126729f, 0.7151522f, 0.0721750f},
    {0.0193339f / 1.08883f, 0.1191920f / 1.08883f, 0.9503041f / 1.08883f}};

}  // namespace Zivir::QC

namespace Zivir::QC::Avx512
{

// The first width rounded down to sixteen pixels of a row into Lab, the same
// float operations as the baseline row; returns how many were converted.
// linear: the 256 decoded sRGB values; cubeRoot: the sampled f(t) table of
// samples + 2 entries.
std::int32_t LabRow(const float* linear, const float* cubeRoot, int samples,
                    const unsigned char* in, unsigned char* out, std::int32_t width);

// The same for HSV (reciprocalRange[c] = 1 / c, saturationScale[v] = 255 / v).
std::int32_t HsvRow(const float* reciprocalRange, const float* saturationScale, int hueShift,
                    const unsigned char* in, unsigned char* out, std::int32_t width);

// The same for normalised chromaticity (reciprocalSum[s] = 255 / s).
std::int32_t ChromaRow(const float* reciprocalSum, const unsigned char* in, unsigned char* out,
                       std::int32_t width);

}  // namespace Zivir::QC::Avx512

#endif
