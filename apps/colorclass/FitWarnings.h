// The fit warnings after a run: one line per class whose rule takes almost
// none of its taught pixels or a large share of the picture, with what to
// do about it. The box classifier's run and the model's run share them.
#ifndef COLORCLASS_FITWARNINGS_H
#define COLORCLASS_FITWARNINGS_H

#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

#include "Labels.h"
#include "Options.h"
#include "Pictures.h"
#include "Report.h"

namespace colorclass
{

// What a run taught and what its map gave.
struct tFitInput
{
    const tRgbaImage& Image;  // the picture as read, RGB
    const std::vector<std::uint8_t>& Map;
    const tLabelClasses* Labels;        // when taught from labels
    const std::vector<int>& IdOfClass;  // per label class
    const std::vector<int>& IdOfRect;   // per teaching rectangle
    // A class's pixels whose colour lies within the range of its own
    // taught pixels count as taught from: a large uniform background
    // taught as a class and given to it is what it was taught, not far
    // beyond.
    bool TaughtRangeCounts = false;
    // For a class that takes half the picture: the share of what it takes
    // that lies beyond its floors (the box run can tell; a background of the
    // class's own colour is then no warning).
    std::function<double(int)> ShareBeyondFloors;
};

void PrintFitWarnings(const tOptions& options, const tFitInput& input, const tReport& report,
                      std::ostream& out);

}  // namespace colorclass

#endif
