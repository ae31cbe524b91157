// colorclass with a learned colour model (--model knn, or --load of a model
// file): the model taught from the rectangles or labels, with the --reject
// rectangles as counter-examples, compiled into a table that makes the map.
#ifndef COLORCLASS_MODELRUN_H
#define COLORCLASS_MODELRUN_H

#include <cstdint>
#include <ostream>
#include <string>

#include "Options.h"
#include "Pictures.h"
#include "ZivirEvavaveredIvedor/ColorModel.h"
#include "ZivirEvavaveredIvedor/ColorTable.h"

namespace colorclass
{

// Whether the file at path starts like a colour model file (false when it
// cannot be read: the classifier's loader then reports that).
bool IsModelFileAt(const std::string& path);

// Reads a model file (at most CColorModel::kMaxFileBytes); throws CAppError
// with a one-line message.
Zivir::CColorModel LoadModelFile(const std::string& path);

// Compiles the model at bitResolution and prints "Compile model ...: N ms".
CColorTable CompileModel(const Zivir::CColorModel& model, int bitResolution, std::ostream& out);

// The map (image.Width bytes a row, already sized) and counts (256) of a
// picture as read, whole and unmasked, through a model's table, which reads
// RGB pictures; null, or the table's message.
const char* ClassifyWithModelTable(const CColorTable& table, const tRgbaImage& image, int threads,
                                   std::uint8_t* map, std::uint32_t* counts);

// A whole single-picture run.
void RunModel(const tOptions& options, std::ostream& out);

}  // namespace colorclass

#endif
