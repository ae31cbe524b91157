// Objects per class: the connected regions of each colour ID in a membership
// map, listed with their features, and optionally a label image.
//
// An object is a maximal connected set of pixels of one class ID other than
// 0: 8-connected by default (a pixel touches the eight around it), or
// 4-connected on request (only the pixels left, right, above and below).
// Pixels of ID 0 belong to no object.
//
// Features of an object:
//   area        its pixels
//   box         Left, Top, Width, Height of the smallest rectangle holding it
//   centroid    the mean x and y of its pixels (pixel centres at integers)
//   moments     Mu20, Mu11, Mu02: the second-order central moments, sums
//               over its pixels of (x - cx)^2, (x - cx)(y - cy), (y - cy)^2
//               (not divided by the area); its orientation is
//               0.5 x atan2(2 Mu11, Mu20 - Mu02), and the axes of the ellipse
//               with the same moments 2 sqrt(2 (Mu20 + Mu02 +- d) / area),
//               d = sqrt(4 Mu11^2 + (Mu20 - Mu02)^2)
//   perimeter   the number of pixel edges between the object and everything
//               else: a pixel side whose neighbour across it is not the
//               object's (another class, ID 0, or outside the frame) counts
//               once; a single pixel has perimeter 4
//   holes       the connected sets of pixels that are not the object's
//               (whatever their IDs) and that the object encloses: not
//               connected to the outside of the frame. Holes use the
//               complementary connectivity: 4 for 8-connected objects, 8
//               for 4-connected ones. Found from the Euler number
//               (holes = 1 - Euler number of the object)
//   mean colour the mean of each of the four channels over its pixels, when
//               a picture is given
//
// The features are computed from runs (maximal stretches of one ID in a
// row): runs are listed row by row, the runs of one class that touch in
// adjacent rows are joined (union-find), and each run adds its area, sums
// and sums of squares, in exact integer arithmetic, and its share of the
// perimeter and Euler number from its overlaps with the runs above. The
// cost grows with the runs, not the pixels, but for the reading of the map
// itself (and of the picture, for the mean colour).
//
// Memory: 16 bytes per run (32 while the row bands of threads are joined)
// and 296 bytes per object found (objects never outnumber runs), plus 4
// bytes per row. Runs are bounded by
// tObjectOptions::MaxRuns (kDefaultMaxRuns, 4,194,304, by default: 1.3 GiB
// at most): a frame with more runs of the classes asked for is refused
// with "Too many runs for the object list (tObjectOptions::MaxRuns)" once
// its runs pass the bound, before anything is measured. A 1920 x 1080 frame
// whose every pixel is an object of its own fits the default; an 8K x 8K
// one is refused after 64 MiB of runs.
//
// C++17; no dependency beyond the standard library and the classifier's
// public headers.
#ifndef ZIVIREVAVAVEREDIVEDOR_COLOROBJECTS_H
#define ZIVIREVAVAVEREDIVEDOR_COLOROBJECTS_H

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ZivirEvavaveredIvedor/ColorClassifier.h"
#include "ZivirEvavaveredIvedor/ColorObjectsExport.h"

namespace Zivir
{

// The order of the listed objects.
enum class enObjectOrder : std::int32_t
{
    eByClass = 0,  // by class ID, then by first pixel in raster order
    eRaster = 1    // by first pixel in raster order (top row first, then left)
};

// Which objects to find and list.
struct tObjectOptions
{
    // Runs a call may hold by default (see the file's description).
    static constexpr std::size_t kDefaultMaxRuns = std::size_t{1} << 22;
    // The most runs any call holds: the largest MaxRuns accepted.
    static constexpr std::size_t kLargestMaxRuns = std::size_t{1} << 28;

    // 8 (default) or 4.
    int Connectivity = 8;
    // The order of the list.
    enObjectOrder Order = enObjectOrder::eByClass;
    // The classes labelled: ID c is labelled when Classes[c] is set (all by
    // default; ID 0 never is). Pixels of other classes are treated as ID 0
    // and count in no object.
    std::bitset<256> Classes = std::bitset<256>().set();
    // Listed objects have an area of at least MinArea pixels...
    std::int64_t MinArea = 1;
    // ...and at most MaxArea.
    std::int64_t MaxArea = INT64_MAX;
    // Whether objects with a pixel in the frame's first or last row or
    // column are listed.
    bool KeepBorderObjects = true;
    // Whether the mean colour is measured (when there is a picture); it reads
    // every pixel of every object once more.
    bool MeanColor = true;
    // Runs the call may hold, 1..kLargestMaxRuns.
    std::size_t MaxRuns = kDefaultMaxRuns;
    // Objects listed at most; the list of a frame with more selected objects
    // holds the first MaxObjects in the list's order and says so
    // (tObjectList::Truncated).
    std::size_t MaxObjects = SIZE_MAX;
};

// One object and its features (see the file's description).
struct tObject
{
    std::int32_t ClassId;    // 1..255
    std::int64_t Area;       // pixels
    std::int32_t Left;       // bounding box: first column
    std::int32_t Top;        // first row
    std::int32_t Width;      // columns
    std::int32_t Height;     // rows
    double CentroidX;        // mean column
    double CentroidY;        // mean row
    double Mu20;             // sum of (x - CentroidX)^2
    double Mu11;             // sum of (x - CentroidX)(y - CentroidY)
    double Mu02;             // sum of (y - CentroidY)^2
    std::int64_t Perimeter;  // pixel edges to everything else
    std::int64_t Holes;      // enclosed sets of other pixels
    bool TouchesBorder;      // a pixel in the frame's first or last row or column
    // Mean of each channel (channel c = byte c of the classifier's pixel
    // layout); all 0 without a picture or with MeanColor off.
    double MeanColor[4];
};

// The objects of a frame.
struct tObjectList
{
    // The objects selected (classes, area, border), in the options' order,
    // at most MaxObjects of them.
    std::vector<tObject> Objects;
    // Per class ID, every object found, selected or not (0 for the classes
    // not labelled).
    std::array<std::uint32_t, 256> FoundPerClass{};
    // Per class ID, the objects selected, including those the list had no
    // room for.
    std::array<std::uint32_t, 256> SelectedPerClass{};
    // Whether the list was cut at MaxObjects.
    bool Truncated = false;
};

// A label image: one 32-bit object number per pixel, the listed object's
// position in tObjectList::Objects plus 1, and 0 for pixels in no listed
// object (ID 0, classes not labelled, objects not selected or cut off).
struct tLabelImage
{
    std::uint32_t* pData;   // first label of the first row
    std::int32_t Width;     // labels per row, at least the map's width
    std::int32_t Height;    // rows, at least the map's height
    std::ptrdiff_t Stride;  // labels (not bytes) from one row to the next, at least Width
};

// The objects of a membership map (any host's: a classifier's, a colour
// table's, a hand-drawn one).
//
// picture, when not null, is the frame the map was made from, read for the
// mean colour (four bytes a pixel, the classifier's layout); it must be at
// least as wide and as high as the map. Its colour space and mask are not
// read. labels, when not null, receives the label image of the map's size
// (nothing else of it is written).
//
// threads: 0 for the host's worker-thread setting, with no more bands than
// the frame's size pays for; otherwise the most row bands to scan at once.
// The result is the same for every thread count.
//
// Fails, with objects emptied and *message (when given) set to a constant
// text, checked in this order: "No membership map" (map or its pData null),
// "Bad membership map size" (under 1 x 1 or over 2^31 - 1 pixels), "Bad
// membership map stride" (below its width), "Bad picture" (no pixels, or
// narrower or lower than the map, or a stride that does not hold its
// rows), "Bad label image" (no labels, or narrower or lower than the map, or
// a stride below its width), "Bad object options: connectivity 4 or 8",
// "Bad object options: MaxRuns 1..2^28", "Bad thread count" (negative);
// then, having read the map, "Too many runs for the object list
// (tObjectOptions::MaxRuns)" or "Out of memory for the object list". On
// success *message receives "". Never throws. Keeps no state: any number of
// threads may call it at once.
ZIVIR_COLOROBJECTS_API bool FindObjects(const tMembershipMapImage* map,
                                        const tColorInterfaceImage* picture,
                                        const tObjectOptions& options, tObjectList& objects,
                                        const tLabelImage* labels = nullptr, int threads = 0,
                                        const char** message = nullptr);

}  // namespace Zivir

#endif
