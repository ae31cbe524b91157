// Label images: each distinct non-black colour marks the pixels of one class.
#ifndef COLORCLASS_LABELS_H
#define COLORCLASS_LABELS_H

#include <cstdint>
#include <string>
#include <vector>

#include "Pictures.h"
#include "Render.h"

namespace colorclass
{

struct tLabelClasses
{
    std::vector<tRgb> Colors;           // class k (1-based) has colour Colors[k - 1]
    std::vector<std::uint8_t> ClassOf;  // per pixel: its class k, or 0 where unlabelled
};

// Classes in the order their colours first appear (rows top to bottom). A
// pixel is unlabelled when it is black or fully transparent. Throws CAppError
// when there are more than 255 colours or none. `path` is for messages.
tLabelClasses ScanLabels(const tRgbaImage& labels, const std::string& path);

// Share of pixels whose map ID equals the ID of their label class
// (idOfClass[k] for class k; unlabelled pixels are right when the map has 0).
double Agreement(const tLabelClasses& labels, const std::vector<int>& idOfClass,
                 const std::vector<std::uint8_t>& map);

}  // namespace colorclass

#endif
