// From the joined runs of a frame to its list of objects: each object's
// features summed over its runs, the selection, the order, the label image.
#ifndef ZIVIR_COLOROBJECTS_OBJECTMEASURE_H
#define ZIVIR_COLOROBJECTS_OBJECTMEASURE_H

#include <cstddef>

#include "ObjectRuns.h"
#include "ZivirEvavaveredIvedor/ColorObjects.h"

namespace Zivir::Objects
{

// Where the picture's pixels lie, for the mean colour.
struct tPictureView
{
    const unsigned char* Pixels = nullptr;  // first pixel of the first row; null: no picture
    std::ptrdiff_t Stride = 0;              // bytes
    int PixelBytes = 4;                     // 4, or 3 (the fourth channel reads 255)
    bool Bgr = false;                       // bytes 0 and 2 of each pixel swapped
};

// Fills list from frame (whose links it rewrites) and writes labels when
// not null. Throws std::bad_alloc.
void MeasureObjects(tFrameRuns& frame, const tPictureView& picture, const tObjectOptions& options,
                    tObjectList& list, const tLabelImage* labels);

}  // namespace Zivir::Objects

#endif
