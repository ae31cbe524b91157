// numpy arrays seen as the classifier's image descriptors: read in place
// where the layout allows (any row stride, negative included), widened or
// copied once where it does not.
#ifndef ZIVIR_PYTHON_ARRAYVIEWS_H
#define ZIVIR_PYTHON_ARRAYVIEWS_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <vector>

#include "ZivirEvavaveredIvedor/ColorClassifier.h"

namespace zivir_python
{

namespace py = pybind11;

// An (H, W, 3|4) uint8 image and its optional (H, W) mask as a descriptor.
// Holds what the descriptor points into; build it with the GIL held, use
// the descriptor without it.
class CImageView
{
public:
    // downward: rows must run downward in memory (positive stride), as the
    // image statistics kernels require; other layouts are copied.
    // threeBytes: (H, W, 3) arrays are read in place as three-byte pixels
    // (packed three-byte pixels, else copied once as such) for consumers
    // that take them (the colour table); otherwise widened to four bytes,
    // alpha 255.
    CImageView(const py::object& image, const py::object& mask, IMG_ATTR colorSpace,
               bool downward = false, bool threeBytes = false);

    const tColorInterfaceImage& Desc() const { return m_Desc; }
    // 4, or 3 for an (H, W, 3) array read as three-byte pixels.
    int BytesPerPixel() const { return m_BytesPerPixel; }
    std::int32_t Width() const { return m_Desc.Width; }
    std::int32_t Height() const { return m_Desc.Height; }

private:
    py::array m_Image;  // the array read, or its contiguous copy
    py::array m_Mask;
    std::vector<unsigned char> m_Widened;  // three channels made four, alpha 255
    tColorInterfaceImage m_Desc{};
    int m_BytesPerPixel = 4;
};

// The channel order keyword of the bindings: false for "rgb", true for
// "bgr" (channels 0 and 2 swapped in memory, as OpenCV holds pictures);
// ValueError for anything else.
bool IsBgrOrder(const py::object& order);

// The (H, W) uint8 map a classification writes: `out` when given (any
// downward row stride, packed columns), else a new array.
class CMapView
{
public:
    CMapView(const py::object& out, std::int32_t width, std::int32_t height);
    const tMembershipMapImage& Desc() const { return m_Desc; }
    py::array Array() const { return m_Array; }

private:
    py::array m_Array;
    tMembershipMapImage m_Desc{};
};

// An (N, 3|4) uint8 array of pixels as one image row of four-byte pixels.
class CPixelRow
{
public:
    CPixelRow(const py::object& pixels, IMG_ATTR colorSpace);
    const tColorInterfaceImage& Desc() const { return m_Desc; }

private:
    std::vector<unsigned char> m_Pixels;
    tColorInterfaceImage m_Desc{};
};

}  // namespace zivir_python

#endif
