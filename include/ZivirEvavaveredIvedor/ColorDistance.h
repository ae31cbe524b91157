// CColorDistance: how far each pixel lies from its class, for colour
// quality control. For every pixel:
//   - distance: the Euclidean distance, over the channels in use and on
//     masked values, to the learned mean of the class the rule gave it; for
//     a pixel of no class, to the nearest learned mean of any class (box
//     ignored). In the space's units: channel values, or Delta E*ab for a
//     classifier of the Lab space (ColorSpaces.h).
//   - nearest: the class the rule gave the pixel, or for a pixel of no class
//     the class whose mean is nearest (ties: the lower ID).
//   - margin: the largest |x_c - mean_c| / threshold_c over the channels in
//     use, for that class: at most 1 inside its box (0 / 0 counts as 0,
//     x / 0 as infinity, a NaN threshold gives NaN).
// Pixels the image's mask leaves out get NaN distance and margin and nearest
// class 0; so do all pixels when no class holds taught pixels.
//
// C++17.
#ifndef ZIVIREVAVAVEREDIVEDOR_COLORDISTANCE_H
#define ZIVIREVAVAVEREDIVEDOR_COLORDISTANCE_H

#include <cstdint>
#include <memory>

#include "ZivirEvavaveredIvedor/ColorClassifier.h"
#include "ZivirEvavaveredIvedor/ColorQCExport.h"
#include "ZivirEvavaveredIvedor/ZivirEvavaveredIvedor.h"

// Outputs the host owns, one element per image pixel; strides in elements.
// Distance and margin may be null (not computed); nearest may be null.
struct tDistanceMaps
{
    float* pDistance;
    std::int32_t DistanceStride;
    float* pMargin;
    std::int32_t MarginStride;
    unsigned char* pNearest;
    std::int32_t NearestStride;
};

class ZIVIR_COLORQC_API CColorDistance
{
public:
    CColorDistance() noexcept;
    ~CColorDistance();
    CColorDistance(CColorDistance&& other) noexcept;
    CColorDistance& operator=(CColorDistance&& other) noexcept;
    CColorDistance(const CColorDistance&) = delete;
    CColorDistance& operator=(const CColorDistance&) = delete;

    // A snapshot of the classifier, which must be able to run; it is not
    // changed. Fails too when ZIVIR_COLORTABLE_CODE_PATH names no code path
    // (CCodePaths). Failures keep the previous snapshot. Never throws.
    bool Compile(const CZivirEvavaveredIvedor& classifier, const char** message = nullptr);

    // The maps of image (its mask honoured), Width x Height elements each.
    // const: many threads may measure at once; threads as for CColorTable.
    // Bad arguments fail before anything is written. Never throws.
    bool Measure(const tColorInterfaceImage* image, const tDistanceMaps* maps, int threads = 0,
                 const char** message = nullptr) const;

    bool IsCompiled() const noexcept;
    // The code path Measure runs (CCodePaths): the one selected at Compile;
    // "" before a Compile succeeds.
    const char* GetCodePath() const noexcept;

private:
    struct tCompiled;
    std::unique_ptr<tCompiled> m_Compiled;
};

#endif
