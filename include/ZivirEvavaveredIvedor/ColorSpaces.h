// Colour spaces for inspection under changing light: 8-bit RGB(A) images
// converted into 4-byte pixels of the same layout (alpha kept), each space
// with its own IMG_ATTR value, so that a classifier created for one refuses
// images of another.
//
//   Lab     CIELab (sRGB, D65): channel 0 = L* x 255 / 100, channel 1 = a* + 128,
//           channel 2 = b* + 128, each rounded and clamped to 0..255. Euclidean
//           distances on the unscaled values are Delta E*ab (1976).
//   Hsv     channel 0 = hue, the full circle in 256 steps (0 = red, 85 = green,
//           171 = blue), turned by hueShift steps; channel 1 = saturation
//           255 x (max - min) / max; channel 2 = value max(R, G, B). Hue wraps
//           from 255 to 0, but a class's box does not: a class whose hues
//           straddle red (around 0) is taught and classified with a hueShift
//           (128 moves red to the middle of the range). Grey pixels have hue 0
//           and saturation 0.
//   Chroma  normalised chromaticity: channel 0 = 255 x R / (R + G + B),
//           channel 1 = 255 x G / (R + G + B), channel 2 = (R + G + B) / 3;
//           black has chromaticity (85, 85).
// Pixels are rounded to the nearest byte; the conversions use tables, no
// power function per pixel.
//
// Threads: the functions keep no state (their tables are made once, on first
// use, safely from any thread): any number of threads may call them at once.
//
// C++17.
#ifndef ZIVIREVAVAVEREDIVEDOR_COLORSPACES_H
#define ZIVIREVAVAVEREDIVEDOR_COLORSPACES_H

#include <cstdint>

#include "ZivirEvavaveredIvedor/ColorClassifier.h"
#include "ZivirEvavaveredIvedor/ColorQCExport.h"

// The companion libraries' types and functions (the classifier's interface
// and class stay in the global namespace, as the host declares them).
namespace Zivir
{

// The colour spaces a picture can be converted into; each value is also the
// space's IMG_ATTR (ColorSpaceAttr).
enum class enColorSpace : std::int32_t
{
    eRgb = 1,    // the pixels as they come (also what colorclass uses)
    eLab = 2,    // CIELab
    eHsv = 3,    // hue, saturation, value
    eChroma = 4  // normalised chromaticity
};

// The IMG_ATTR of a space (HSV without a hue shift).
constexpr IMG_ATTR ColorSpaceAttr(enColorSpace space) { return static_cast<IMG_ATTR>(space); }

// The IMG_ATTR of a space with its hue shift: HSV turned by s steps is
// 3 + 16 x (s mod 256) (within the 1..4096 a classifier takes), so that a classifier taught with
// one shift refuses images converted with another (and keeps its shift in its saved stream); the
// other spaces ignore the shift.
constexpr IMG_ATTR ColorSpaceAttr(enColorSpace space, int hueShift)
{
    return space == enColorSpace::eHsv
               ? static_cast<IMG_ATTR>(3 + 16 * (((hueShift % 256) + 256) % 256))
               : static_cast<IMG_ATTR>(space);
}

// The space and hue shift of an IMG_ATTR made by ColorSpaceAttr; false (and
// RGB, 0) for any other value.
ZIVIR_COLORQC_API bool DecodeColorSpace(IMG_ATTR attr, enColorSpace& space, int& hueShift);

// How people read the channels of a colour space: the one description that
// every front end's tables, summaries and labels use. A byte value v of
// channel c reads v x Scale[c] + Offset[c] in the space's own units, a
// difference d reads d x Scale[c] (Lab: L* 0..100, a* and b* -128..127;
// the other spaces keep their byte steps).
struct tSpaceChannels
{
    const char* Space;     // "rgb", "lab", "hsv", "chroma"; "other" for other values
    const char* Names[4];  // "R G B A", "L* a* b* A", "H S V A", "r g s A"; "c0".."c3" otherwise
    float Scale[4];        // own units per byte step
    float Offset[4];       // own value of byte 0
};

// The description of space (an IMG_ATTR made by ColorSpaceAttr, any hue
// shift; any other value gets the numbered channels, scale 1, offset 0).
// Thread-safe: returns constants.
ZIVIR_COLORQC_API tSpaceChannels SpaceChannels(IMG_ATTR space) noexcept;

// The channel scales that turn byte differences of the space into its own
// units (Lab: channel 0 differences times 100 / 255 are L* differences):
// SpaceChannels(space).Scale.
ZIVIR_COLORQC_API void ColorSpaceUnits(IMG_ATTR space, float* scale /* [4] */);

// L*, a*, b* of an sRGB colour, unrounded, by the tables the conversion uses.
ZIVIR_COLORQC_API void LabOfRgb(std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                double* lab /* [3] */);

// One pixel (channel c in bits 8c..8c+7) converted; hueShift turns HSV hues
// (any int, taken mod 256) and is ignored elsewhere. An unknown space gives
// the pixel unchanged.
ZIVIR_COLORQC_API std::uint32_t ConvertPixel(std::uint32_t rgba, enColorSpace space,
                                             int hueShift = 0);

// Converts source (8-bit RGB(A), any colour space value; mask ignored) into
// pixels: Width x Height four-byte pixels, rows `stride` bytes apart (may be
// negative). On success *converted (when given) describes them, with the
// space's IMG_ATTR (ColorSpaceAttr(space, hueShift)) and the source's mask,
// and *message (when given) receives "". On bad arguments, false with
// *message set to "No color pixels", "Bad image size" (under 1 x 1), "Bad
// stride", "No output pixels", "Bad output stride" (fewer than 4 x Width
// bytes) or "Unknown color space", then to the code-path error when
// ZIVIR_COLORTABLE_CODE_PATH names no code path (CCodePaths::GetSelected's
// message); nothing is written then. Never throws.
ZIVIR_COLORQC_API bool ConvertImage(const tColorInterfaceImage* source, enColorSpace space,
                                    unsigned char* pixels, std::int32_t stride, int hueShift,
                                    tColorInterfaceImage* converted,
                                    const char** message = nullptr);

}  // namespace Zivir

#endif
