// The default threshold policy: RUN thresholds that follow the taught
// colours and their neighbours, so that one small teaching rectangle per
// colour finds the colour's shaded side and highlights too.
//
// Per class and channel in use the policy box is
//
//     max(K x robust spread, floor,
//         min(NeighbourShare x |mean - neighbour mean|, NeighbourReach x K x robust spread))
//
// where the robust spread is the width of the central 95 % of the taught
// pixels' values over 3.92 (the std dev of a normal distribution: a
// highlight in the rectangle does not widen it, the shaded part of a taught
// region does; the learned std dev when no pixels are given), the floor
// is in the colour space's own units (PolicyFloors: 16 Delta E*ab in
// CIELab; in RGB a fifth of the class colour's length, since a shade is the
// colour scaled and a bright colour's shaded side lies farther off than a
// dark one's) and the neighbour is the class whose mean lies nearest
// (Euclidean, over the channels in use). Boxes of different classes may
// overlap: the nearest-colour rule settles there. A box grows towards its
// neighbour only as far as its own variation reaches (NeighbourReach): a
// small, nearly uniform teaching rectangle keeps its floor instead of
// reaching into the untaught colours between two distant classes, which on
// photographs are background.
//
// With counter-examples (pixels no class may take and, optionally, the other
// classes' taught pixels) each box then shrinks, channel by channel, until
// the rule gives at most MaxShare of them to a wrong class. Only
// counter-examples the rule would classify wrongly count: a taught pixel the
// rule gives to its own class, or a rejected pixel that no box takes, does
// not shrink anything. A box narrows no further than twice its robust
// spread or a quarter of the floor, so a reject area of nearly a class's own
// colour cannot leave the class nothing (those counter-examples stay taken).
// Each channel's threshold is then the largest (up to the policy box) that
// keeps to the share, given the other channels.
// Counter-examples and each class's own pixels are counted as distinct
// masked values (a radix sort), so millions of pixels cost a few passes.
//
// C++17.
#ifndef ZIVIREVAVAVEREDIVEDOR_THRESHOLDPOLICY_H
#define ZIVIREVAVAVEREDIVEDOR_THRESHOLDPOLICY_H

#include <cstddef>
#include <cstdint>

#include "ZivirEvavaveredIvedor/ColorQCExport.h"
#include "ZivirEvavaveredIvedor/CounterExampleThresholds.h"
#include "ZivirEvavaveredIvedor/ZivirEvavaveredIvedor.h"

namespace Zivir
{

/// Settings of the default threshold policy.
struct tPolicyOptions
{
    /// Times the robust spread of the taught pixels.
    double K = 3.0;
    /// Least threshold per channel position in channel levels; a negative
    /// value takes the colour space's own for the class (PolicyFloors).
    double Floor[4] = {-1.0, -1.0, -1.0, -1.0};
    /// Share of the distance to the nearest other class's mean, per channel.
    double NeighbourShare = 0.5;
    /// The neighbour share widens a channel at most to this many times K x
    /// its robust spread (infinity: always to the share); a negative value
    /// takes 2.
    double NeighbourReach = -1.0;
    /// Share (0..1) of its counter-examples a class may still take.
    double MaxShare = 0.0;
    /// The other classes' taught pixels are counter-examples too (off: the
    /// nearest-colour rule alone settles where boxes overlap).
    bool OthersAreCounterExamples = false;
};

/// What the policy gave one class.
struct tPolicyClass
{
    int ID;                         ///< the class's colour ID
    float Thresholds[4];            ///< set, by channel position (0 for channels not in use)
    float Box[4];                   ///< the policy box before counter-examples
    float Spread[4];                ///< robust spread used
    float Floor[4];                 ///< floor used (PolicyFloors, or the options' own)
    double OwnAccepted;             ///< share of its taught pixels the rule gives it
    std::uint64_t CounterExamples;  ///< counter-example pixels the policy box gave it wrongly
    std::uint64_t CounterAccepted;  ///< of all counter-examples, those it still takes
};

/// The floors of the policy in channel levels, per channel position, for a
/// class whose mean is mean[0..3] (channels not in use 0) in a colour space
/// value (ColorSpaces.h; other values count as RGB): 16 Delta E*ab in
/// CIELab, hue 8 / saturation 48 / value 64 steps in HSV, 16 / 16 / 48 in
/// chromaticity; in RGB a fifth of the length of the mean's colour
/// (sqrt(R^2 + G^2 + B^2) / 5: a shade a fifth darker lies that far away),
/// at least 8 levels, on each colour channel; alpha 4. Writes floors[0..3];
/// thread-safe.
ZIVIR_COLORQC_API void PolicyFloors(IMG_ATTR space, const double* mean /* [4] */,
                                    double* floors /* [4] */);

/// The least floors of the policy (PolicyFloors of a black class: 8 levels
/// in RGB, the fixed floors of the other spaces). Writes floors[0..3];
/// thread-safe.
ZIVIR_COLORQC_API void DefaultFloors(IMG_ATTR space, double* floors /* [4] */);

/// Sets the thresholds of every class in classes[0..classCount) by the
/// policy, then narrows them against the counter-examples (rejected pixels
/// and, with OthersAreCounterExamples, the other classes' taught pixels);
/// results[i] tells about classes[i]. A class given without pixels (Count
/// 0) takes its learned std dev as its spread and has no own pixels to
/// count. Classes of the classifier that are not listed keep their
/// thresholds but still count as neighbours and in the rule. At most 2^28
/// pixels in all. The classifier must be able to run; every listed class
/// must hold taught pixels. On success *message (when given) receives "".
/// False, with *message, on "NULL pointer for the threshold policy" (a null
/// array with a nonzero count), "Bad threshold policy options" (K or
/// NeighbourShare negative or not finite, MaxShare outside 0..1, a floor
/// not finite), "Too many pixels for the threshold policy (at most 2^28)",
/// "Classifier is not ready to run", "Class has no taught pixels" or "Out of
/// memory for the threshold policy"; nothing is set then. Never throws.
///
/// Threads: it changes the classifier, so no other call on the classifier
/// may overlap it; calls on distinct classifiers may run at once.
ZIVIR_COLORQC_API bool SetThresholdsByPolicy(CZivirEvavaveredIvedor& classifier,
                                             const tClassPixels* classes, std::size_t classCount,
                                             const std::uint32_t* rejected,
                                             std::size_t rejectedCount,
                                             const tPolicyOptions& options, tPolicyClass* results,
                                             const char** message = nullptr);

/// How well a class's box fits what it was taught.
enum class enFit : std::int32_t
{
    eFits = 0,       ///< neither too narrow nor too wide
    eTooNarrow = 1,  ///< its box takes less than a quarter of its own taught pixels
    eTooWide = 2     ///< its box takes half of the picture or more, far beyond what it was taught
};

/// Judges a class from the share of its taught pixels the rule gives it, the
/// share of the picture it takes, the share of the picture it was taught
/// from and the share of the pixels it takes that lie beyond its floors
/// (ShareBeyondFloors): too narrow below a quarter of its own pixels; too
/// wide from half the picture when that is more than four times what it was
/// taught from and a tenth or more of what it takes lies beyond its floors.
/// A class whose pixels lie within its floors took a region of its own
/// colour, however large (a uniform background taught from one rectangle).
/// The default beyondFloors, 1, judges by the shares alone. Thread-safe.
ZIVIR_COLORQC_API enFit JudgeFit(double ownAccepted, double pictureShare, double taughtShare = 0.0,
                                 double beyondFloors = 1.0);

/// The share (0..1, 0 for no pixels) of pixels[0..count) that lie beyond
/// class colorID's policy floors (PolicyFloors of its learned mean, in the
/// classifier's colour space) from its learned mean on some channel in use:
/// how much of what a class takes is not of its own colour. False, with
/// *message, on "NULL pointer for the threshold policy" or the classifier's
/// refusal (an unknown class, or one without taught pixels). Never throws.
ZIVIR_COLORQC_API bool ShareBeyondFloors(CZivirEvavaveredIvedor& classifier, int colorID,
                                         const std::uint32_t* pixels, std::size_t count,
                                         double& share, const char** message = nullptr);

/// One line of advice for a fit ("" for eFits), a constant string.
/// Thread-safe.
ZIVIR_COLORQC_API const char* FitAdvice(enFit fit);

/// A hue shift (0..255) for HSV that keeps every class away from the wrap:
/// the wrap goes to the middle of the widest gap between the classes' mean
/// hues (circular means of their taught pixels' hues, each weighted by its
/// saturation). hues[i] and saturations[i] describe pixel i of class
/// classOf[i] (0..255); 0 when no pixel has saturation or an array is null.
/// Thread-safe.
ZIVIR_COLORQC_API int ChooseHueShift(const std::uint8_t* hues, const std::uint8_t* saturations,
                                     const std::uint8_t* classOf, std::size_t count);

}  // namespace Zivir

#endif
