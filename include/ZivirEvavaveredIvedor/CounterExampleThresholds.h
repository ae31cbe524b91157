// RUN thresholds from counter-examples: each class's box as wide as it may
// be while it takes in no counter-example (or at most a given share).
//
// Every class gets thresholds max(k x learned std dev, minimum) per channel
// in use, with one k of its own: the largest k up to MaxK whose box accepts
// at most MaxShare of the class's counter-examples (by the rule's own test
// of the box, on masked values). A class's counter-examples are the pixels
// marked to be rejected and, with OthersAreCounterExamples, the taught pixels
// of the other classes. Where even the minimum box accepts too many, k is 0
// and the result says how many it still accepts.
//
// C++17.
#ifndef ZIVIREVAVAVEREDIVEDOR_COUNTEREXAMPLETHRESHOLDS_H
#define ZIVIREVAVAVEREDIVEDOR_COUNTEREXAMPLETHRESHOLDS_H

#include <cstddef>
#include <cstdint>

#include "ZivirEvavaveredIvedor/ColorQCExport.h"
#include "ZivirEvavaveredIvedor/ZivirEvavaveredIvedor.h"

namespace Zivir
{

// A class and the pixels it was taught (channel c in byte c).
struct tClassPixels
{
    int ID;                       // the class's colour ID
    const std::uint32_t* Pixels;  // its pixels (null only when Count is 0)
    std::size_t Count;            // how many
};

// Settings of TuneThresholds.
struct tCounterExampleOptions
{
    double MaxK = 6.0;      // the widest box, in learned std devs (finite, >= 0)
    double Minimum = 4.0;   // least threshold per channel, in channel levels (finite)
    double MaxShare = 0.0;  // share (0..1) of its counter-examples a class may still take
    bool OthersAreCounterExamples = true;  // the other listed classes' pixels count too
};

// What TuneThresholds gave one class.
struct tClassTuning
{
    int ID;                         // the class's colour ID
    double K;                       // its k: 0 when even the minimum box takes too many
    float Thresholds[4];            // by channel position, 0 for channels not in use
    double OwnAccepted;             // share of its taught pixels inside its box
    std::uint64_t CounterExamples;  // counter-examples it was tuned against
    std::uint64_t CounterAccepted;  // of those, inside its box
};

// Tunes and sets the thresholds of each class in classes[0..classCount);
// results[i] tells about classes[i]. The classifier must be able to run;
// every listed class must hold taught pixels. On success *message (when
// given) receives "". False, with *message, on "NULL pointer for
// counter-example tuning" (a null array with a nonzero count), "Bad
// counter-example options", "Classifier is not ready to run", "Class has no
// taught pixels" or "Out of memory for counter-example tuning"; nothing is
// set then. Never throws.
//
// Threads: it changes the classifier, so no other call on the classifier
// may overlap it; calls on distinct classifiers may run at once.
ZIVIR_COLORQC_API bool TuneThresholds(CZivirEvavaveredIvedor& classifier,
                                      const tClassPixels* classes, std::size_t classCount,
                                      const std::uint32_t* rejected, std::size_t rejectedCount,
                                      const tCounterExampleOptions& options, tClassTuning* results,
                                      const char** message = nullptr);

}  // namespace Zivir

#endif
