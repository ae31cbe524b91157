// Colour quality control for Python: colour space conversion of numpy
// images, and the distance, margin and nearest-class maps.
#ifndef ZIVIR_PYTHON_PYCOLORQC_H
#define ZIVIR_PYTHON_PYCOLORQC_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "ZivirEvavaveredIvedor/ColorDistance.h"

namespace zivir_python
{

namespace py = pybind11;

// The (H, W, 4) uint8 pixels of an RGB(A) image in a colour space (1..4);
// order "bgr" for an image whose channels 0 and 2 are swapped in memory.
py::array_t<std::uint8_t> ConvertImage(const py::object& image, int space, int hueShift,
                                       const py::object& order);

// The HSV hue shift that keeps the classes' hues (of {ID: RGB pixels}) away
// from the wrap.
int ChooseHueShift(const py::dict& taught);

// One line of advice when a class's box takes too little of its own pixels or
// too much of the picture; "" when it fits.
std::string FitAdvice(double ownAccepted, double pictureShare, double taughtShare,
                      double beyondFloors);

class CPyColorDistance
{
public:
    CPyColorDistance(const CZivirEvavaveredIvedor& classifier, IMG_ATTR colorSpace);
    // Distances(distance, margin, nearest): float32, float32 and uint8 maps.
    py::object Measure(const py::object& image, const py::object& mask, int threads) const;
    int ColorSpace() const { return m_ColorSpace; }

private:
    std::shared_ptr<const CColorDistance> m_Distance;
    int m_ColorSpace;
};

}  // namespace zivir_python

#endif
