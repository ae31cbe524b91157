// zivir.ColorModel: a learned colour model (k nearest neighbours), taught
// from pixels and counter-examples and compiled into a zivir.ColorTable.
// Pickled as its model file.
#ifndef ZIVIR_PYTHON_PYCOLORMODEL_H
#define ZIVIR_PYTHON_PYCOLORMODEL_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <mutex>
#include <string>

#include "PyColorTable.h"
#include "ZivirEvavaveredIvedor/ColorModel.h"

namespace zivir_python
{

namespace py = pybind11;

class CPyColorModel
{
public:
    CPyColorModel(const py::object& space, int k, int votes, const py::object& gate, int hueShift);
    CPyColorModel(const CPyColorModel& other);

    void SetNeighbours(int k, int votes, const py::object& gate);
    void Teach(const py::object& image, int id, const py::object& mask);
    void TeachPixels(const py::object& pixels, int id);
    void TeachLabels(const py::object& image, const py::object& labels);
    void Clear();
    void SetName(int id, const std::string& name);
    std::string Name(int id) const;
    py::array ClassifyColors(const py::object& pixels) const;
    CPyColorTable Compile(int bits, int threads) const;
    py::bytes Save() const;
    static CPyColorModel Load(const py::object& data);

    int K() const;
    int Votes() const;
    py::object Gate() const;
    std::string Space() const;
    int HueShift() const;
    std::size_t ColorCount() const;
    int HighestClass() const;

private:
    CPyColorModel() = default;
    std::unique_lock<std::mutex> Lock() const { return std::unique_lock<std::mutex>(m_Lock); }

    mutable std::mutex m_Lock;  // calls from several Python threads (the GIL is released)
    Zivir::CColorModel m_Model;
};

}  // namespace zivir_python

#endif
