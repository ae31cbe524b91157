// Where the classes come from: taught from a label image or from rectangles,
// or loaded from a saved classifier.
#ifndef COLORCLASS_TEACH_H
#define COLORCLASS_TEACH_H

#include <optional>
#include <string>
#include <vector>

#include "ClassifierHost.h"
#include "ColorQuality.h"
#include "Labels.h"
#include "Options.h"
#include "Report.h"
#include "Scene.h"

namespace colorclass
{

// Teaches one class per label colour; returns the rows (ID, name, label) and,
// per label class k, its colour ID. A label colour in knownNames takes that
// name, any other its "#rrggbb".
std::vector<tClassRow> TeachFromLabels(CClassifierHost& host, const tRgbaImage& image,
                                       const tLabelClasses& labels,
                                       const std::vector<tSceneClass>& knownNames,
                                       std::vector<int>& idOfClass);

// The class each rectangle teaches, numbered 1, 2, ... in order of first
// appearance: rectangles that share a name teach one class; an unnamed one
// teaches a class of its own, named "rect-N" (N its place among the
// rectangles), which a later rectangle of that name joins. names receives
// each class's name. Throws CUsageError for more than 255 classes.
std::vector<int> ClassOfRect(const std::vector<tTeachRect>& rects,
                             std::vector<std::string>* names = nullptr);

// Teaches the rectangles, those of one name as one class; idOfRect receives
// the colour ID of each. Throws CUsageError for a rectangle outside the image
// or more than 255 classes.
std::vector<tClassRow> TeachFromRects(CClassifierHost& host, const tRgbaImage& image,
                                      const std::vector<tTeachRect>& rects,
                                      std::vector<int>& idOfRect);

// Replaces the classifier by the one saved in path; one row per class with
// the name and display colour the file holds (a bare saved stream holds
// none: class-ID, colours as for a taught classifier; *bare, when given,
// tells).
std::vector<tClassRow> LoadClasses(CClassifierHost& host, const std::string& path,
                                   bool* bare = nullptr);

// What a classifier file keeps of the rows: names and display colours.
Zivir::tClassifierInfo ClassInfo(const std::vector<tClassRow>& rows,
                                 const std::vector<tRgb>& colors);

// The pixels each class was taught, in ID order: by label colour (labels and
// idOfClass), or else by rectangle (rects and idOfRect).
std::vector<tTaughtPixels> TaughtPixels(const tRgbaImage& image,
                                        const std::optional<tLabelClasses>& labels,
                                        const std::vector<int>& idOfClass,
                                        const std::vector<tTeachRect>& rects,
                                        const std::vector<int>& idOfRect);

}  // namespace colorclass

#endif
