// The files a single-picture run writes: map.png, compare.png, map-ids.png,
// summary.txt, and the optional distance and scene pictures.
#ifndef COLORCLASS_OUTPUTS_H
#define COLORCLASS_OUTPUTS_H

#include <filesystem>
#include <optional>
#include <ostream>
#include <vector>

#include "ColorQuality.h"
#include "Options.h"
#include "Report.h"
#include "Scene.h"

namespace colorclass
{

// Creates the --out folder (and its parents); throws CAppError when it
// cannot.
std::filesystem::path CreateOutputFolder(const std::string& folder);

// The colour each ID is drawn in (256 entries): a loaded class's saved
// colour; else the learned mean where it is an RGB colour, and the mean of
// the pixels mapped to the class for the other channels (image is the RGB
// picture, the report's map made).
std::vector<tRgb> DisplayColors(const tReport& report, const tRgbaImage& image);

// What the pictures show besides the report's map and classes.
struct tOutputSources
{
    const tRgbaImage& Image;           // the picture in RGB
    const std::vector<int>& IdOfRect;  // the colour ID of each --teach rectangle
    const tDistanceMap* Distances;     // with --distance
    const tScene* Scene;               // the built-in scene, when it is the input
};

// Writes every file into outDir and names them on out.
void WriteOutputs(const tOptions& options, const tReport& report, const tOutputSources& sources,
                  const std::filesystem::path& outDir, std::ostream& out);

}  // namespace colorclass

#endif
