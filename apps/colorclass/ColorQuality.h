// Colour quality control in colorclass: pictures converted into the
// classifier's colour space, thresholds tuned against counter-examples, and
// the distance of every pixel from its class.
#ifndef COLORCLASS_COLORQUALITY_H
#define COLORCLASS_COLORQUALITY_H

#include <cstdint>
#include <string>
#include <vector>

#include "ClassifierHost.h"
#include "Options.h"
#include "Pictures.h"

namespace colorclass
{

// The RGB(A) picture converted into colour space `space` (a classifier's
// value: 2..4, or HSV with its hue shift, ColorSpaceAttr); alpha is kept.
// Callers keep an RGB picture as it is.
tRgbaImage ToColorSpace(const tRgbaImage& rgb, std::int32_t space);

// With --load, the loaded classifier's colour space is the one to use;
// throws CUsageError when --space names another.
void CheckLoadedSpace(const tOptions& options, const CClassifierHost& host);

// Throws CUsageError unless the rectangle lies inside the image; option
// names it in the message ("--teach", "--reject").
void CheckInside(const tTeachRect& rect, const tRgbaImage& image, const char* option);

// The pixels of a rectangle (already checked to lie inside), channel c in
// byte c.
std::vector<std::uint32_t> PixelsOf(const tRgbaImage& image, const tTeachRect& rect);

// A class and the pixels it was taught.
struct tTaughtPixels
{
    int Id = 0;
    std::vector<std::uint32_t> Pixels;
};

struct tTuningRow
{
    int Id = 0;
    double K = 0.0;                     // thresholds = max(K x std dev, minimum)
    double OwnAccepted = 0.0;           // share of its taught pixels inside its box
    std::uint64_t CounterExamples = 0;  // pixels it was tuned against
    std::uint64_t CounterAccepted = 0;  // of those, inside its box
};

// Sets every class's thresholds as wide as the counter-examples allow: the
// rejected pixels and the other classes' taught pixels. The largest k tried
// is --sigma when given (else 6), the floor --min-threshold, the share of
// counter-examples a class may take --reject-share.
std::vector<tTuningRow> TuneClassThresholds(CClassifierHost& host,
                                            const std::vector<tTaughtPixels>& taught,
                                            const std::vector<std::uint32_t>& rejected,
                                            const tOptions& options);

// Sets every class's thresholds by the default policy (ThresholdPolicy.h);
// with --auto-thresholds narrowed by the counter-examples: the rejected
// pixels and the other classes' taught pixels (--reject-share: the share a
// class may take).
// Rows: K is 0 (one k per channel: see the thresholds).
std::vector<tTuningRow> PolicyClassThresholds(CClassifierHost& host,
                                              const std::vector<tTaughtPixels>& taught,
                                              const std::vector<std::uint32_t>& rejected,
                                              const tOptions& options);

// The HSV hue shift for classes taught from these RGB pixels: the one given
// with --hue-shift, or the one that keeps every class off the wrap.
int ChooseHueShift(const std::vector<tTaughtPixels>& rgbTaught, const tOptions& options);

// Distance of every pixel to the learned mean of its class (of the nearest
// class, box ignored, for unclassified pixels), in the space's units.
struct tDistanceMap
{
    std::vector<float> Distance;      // one per pixel, rows top to bottom
    std::vector<std::uint8_t> Class;  // the class measured against
    std::string Units;                // "levels", or "ΔE*ab" in Lab
};

tDistanceMap MeasureDistances(const CClassifierHost& host, const tRgbaImage& image, int threads);

// A round top for the heat map's scale: at least the 99th percentile of the
// finite values, from 1, 2 or 5 times a power of ten.
float HeatScale(const std::vector<float>& values);

}  // namespace colorclass

#endif
