// Colour space conversions of whole rows, per instruction set. Plain
// declarations only: included by translation units of different processor
// levels.
#ifndef ZIVIR_COLORQC_COLORSPACEKERNELS_H
#define ZIVIR_COLORQC_COLORSPACEKERNELS_H

#include <cstdint>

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
