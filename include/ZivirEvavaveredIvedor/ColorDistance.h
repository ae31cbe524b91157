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
    float* pDistance;             // distance of each pixel, or null
    std::int32_t DistanceStride;  // elements from one distance row to the next
    float* pMargin;               // margin of each pixel, or null
    std::int32_t MarginStride;    // elements from one margin row to the next
    unsigned char* pNearest;      // nearest class of each pixel, or null
    std::int32_t NearestStride;   // bytes from one nearest-class row to the next
};

// The distance, margin and nearest class of every pixel of an image, for a
// snapshot of a classifier (see the file's description).
//
// Errors: every failure returns false and, when the call was given a
// message pointer, sets it to a constant text; success sets it to "".
// Nothing throws.
//
// Threads: Compile changes the object and must not overlap any other call
// on it (nor may moving it); Measure and IsCompiled may run from any number
// of threads at once.
class ZIVIR_COLORQC_API CColorDistance
{
public:
    // An empty object: Measure fails until Compile succeeds.
    CColorDistance() noexcept;
    // Frees the snapshot.
    ~CColorDistance();
    // Takes other's snapshot; other is left empty.
    CColorDistance(CColorDistance&& other) noexcept;
    // Frees this snapshot and takes other's; other is left empty.
    CColorDistance& operator=(CColorDistance&& other) noexcept;
    CColorDistance(const CColorDistance&) = delete;
    CColorDistance& operator=(const CColorDistance&) = delete;

    // A snapshot of the classifier, which must be able to run; it is not
    // changed, and later changes to it leave the snapshot as it is. Fails
    // with the code-path error (ZIVIR_COLORTABLE_CODE_PATH names no code
    // path: CCodePaths::GetSelected's message), "Classifier is not ready to
    // run" or "Out of memory for the color distance", keeping the previous
    // snapshot. Never throws.
    bool Compile(const CZivirEvavaveredIvedor& classifier, const char** message = nullptr);

    // The maps of image (its mask honoured), Width x Height elements each;
    // maps, not null, names those wanted (at least one). threads as for
    // CColorTable::Classify. Bad arguments fail before anything is written,
    // in this order: "Color distance has not been compiled", "No color
    // pixels", "Bad image size", "Bad stride", "Cannot work with input image
    // color space" (as for the classifier's Classify), "No output maps",
    // "Output map stride below image width", "Bad thread count"; then "Out
    // of memory for the color distance" before anything is written. Never
    // throws.
    bool Measure(const tColorInterfaceImage* image, const tDistanceMaps* maps, int threads = 0,
                 const char** message = nullptr) const;

    // Whether a snapshot has been compiled.
    bool IsCompiled() const noexcept;
    // The code path Measure runs (CCodePaths): the one selected at Compile;
    // "" before a Compile succeeds.
    const char* GetCodePath() const noexcept;

private:
    struct tCompiled;
    std::unique_ptr<tCompiled> m_Compiled;
};

#endif
