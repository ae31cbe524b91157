// zivir.ColorModel: a learned colour model (k nearest neighbours), taught
// from pixels and counter-examples and compiled into a zivir.ColorTable.
// Pickled as its model file and the display colours given.
#ifndef ZIVIR_PYTHON_PYCOLORMODEL_H
#define ZIVIR_PYTHON_PYCOLORMODEL_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "PyColorTable.h"
#include "ZivirEvavaveredIvedor/ColorModel.h"

namespace zivir_python
{

namespace py = pybind11;

class CPyColorModel
{
public:
    // Most OpenMP threads compile asks for: more than a process can start
    // ends the interpreter, and the compile has fewer cubes than this to
    // share out anyway.
    static constexpr int kMaxCompileThreads = 256;

    CPyColorModel(const py::object& space, const py::object& k, const py::object& votes,
                  const py::object& gate, const py::object& hueShift);
    CPyColorModel(const CPyColorModel& other);

    void SetNeighbours(const py::object& k, const py::object& votes, const py::object& gate);
    // order: "rgb" or "bgr" (IsBgrOrder).
    void Teach(const py::object& image, const py::object& id, const py::object& mask,
               const py::object& order);
    void TeachPixels(const py::object& pixels, const py::object& id);
    void TeachLabels(const py::object& image, const py::object& labels);
    void Clear();
    void SetName(const py::object& id, const std::string& name);
    std::string Name(const py::object& id) const;
    // Every class's name (class-ID unless named), as Classifier.names.
    py::dict Names() const;
    void SetNames(const py::dict& names);
    // The display colours given, as Classifier.colors.
    py::dict Colors() const;
    void SetColors(const py::dict& colors);
    // The classes taught (1..255; counter-examples are not a class) or named.
    std::vector<int> Classes() const;
    // Distinct taught colours per class ID (256 entries, 0: counter-examples).
    py::array_t<std::uint64_t> ColorsPerClass() const;
    py::array ClassifyColors(const py::object& pixels) const;
    // The table of one snapshot of the model, whose pickle is that snapshot.
    CPyColorTable Compile(const py::object& bits, const py::object& threads) const;
    py::bytes Save() const;
    static CPyColorModel Load(const py::object& data);
    // What a pickle carries: the model file and the display colours.
    py::tuple State() const;
    static CPyColorModel FromState(const py::object& state);

    int K() const;
    int Votes() const;
    py::object Gate() const;
    std::string Space() const;
    int HueShift() const;
    std::size_t ColorCount() const;
    int HighestClass() const;

private:
    CPyColorModel() = default;
    // Waits for the model without the GIL (its holder may need the GIL to
    // finish); call with the GIL held.
    std::unique_lock<std::mutex> Lock() const;
    // A copy of the model taken under one hold of the lock.
    Zivir::CColorModel Snapshot() const;
    std::vector<int> ClassesLocked() const;

    mutable std::mutex m_Lock;  // calls from several Python threads (the GIL is released)
    Zivir::CColorModel m_Model;
    std::map<int, std::array<std::uint8_t, 3>> m_Colors;  // given display colours
};

}  // namespace zivir_python

#endif
