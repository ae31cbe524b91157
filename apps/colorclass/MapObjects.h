// The objects of a membership map (--objects): the connected regions of each
// class, found with the command line's selection, listed in objects.csv and
// counted per class.
#ifndef COLORCLASS_MAPOBJECTS_H
#define COLORCLASS_MAPOBJECTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "Options.h"
#include "Pictures.h"
#include "ZivirEvavaveredIvedor/ColorObjects.h"
#include "ZivirEvavaveredIvedor/ColorTable.h"

namespace colorclass
{

struct tClassRow;

// The objects of one picture and the selection they were found with.
struct tMapObjects
{
    Zivir::tObjectList List;  // by class, then by first pixel in raster order
    int Connectivity = 8;
    std::int64_t MinArea = 1;
    bool FromTable = false;  // listed by the table as it classified, not from the map
    double Seconds = 0.0;    // the call that listed them
};

// The objects of map (width x height IDs, rows top to bottom) with
// options.Connectivity and options.MinArea, on options.Threads threads;
// picture, when given, is the picture as read, whose mean colour each object
// gets. Throws CAppError when the map has too many runs to hold.
tMapObjects FindMapObjects(const tOptions& options, const std::vector<std::uint8_t>& map,
                           std::int32_t width, std::int32_t height, const tRgbaImage* picture);

// The same objects from the table's one pass that classifies picture (the
// picture as read, RGB: the table's classifier works in RGB) and lists them.
// Throws CInternalError when the map of that pass is not classifierMap,
// CAppError when it has too many runs to hold.
tMapObjects ClassifyMapObjects(const tOptions& options, const CColorTable& table,
                               const tRgbaImage& picture,
                               const std::vector<std::uint8_t>& classifierMap);

// The columns of objects.csv after `class` (the class's name): the feature
// names the Python package gives its objects' fields.
const std::vector<std::string>& ObjectColumns();

// objects.csv: a header, then one row per listed object, the class named as
// in classes; numbers in the shortest text that reads back to the same value.
// Throws CAppError when the file cannot be written.
void WriteObjectsCsv(const std::string& path, const tMapObjects& objects,
                     const std::vector<tClassRow>& classes);

}  // namespace colorclass

#endif
