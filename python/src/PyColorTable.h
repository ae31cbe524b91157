// zivir.ColorTable: a classifier (or a colour model) compiled into its
// lookup table. Pickled as the classifier's pickled state (or the model's
// file) and compiled again where it lands (once per process and state).
#ifndef ZIVIR_PYTHON_PYCOLORTABLE_H
#define ZIVIR_PYTHON_PYCOLORTABLE_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>

#include "ZivirEvavaveredIvedor/ColorTable.h"

namespace zivir_python
{

namespace py = pybind11;

class CPyColorTable
{
public:
    // state: the pickled state of the classifier compiled (CPyClassifier::State).
    CPyColorTable(const CZivirEvavaveredIvedor& classifier, py::dict state);
    // A classifier's pickled state, or a model's: {"model": its file,
    // "bits": the bit resolution}.
    static CPyColorTable FromState(const py::object& state);
    // A table compiled elsewhere (a colour model's) and the state it comes
    // back from when unpickled.
    static CPyColorTable FromTable(std::shared_ptr<const CColorTable> table, py::dict state);

    // The map, and with counts the pixels per ID (256 entries).
    py::object Classify(const py::object& image, const py::object& mask, int threads, bool counts,
                        const py::object& out, const py::object& order) const;
    // The pixels per ID (256 entries) without a map.
    py::array_t<std::uint32_t> Count(const py::object& image, const py::object& mask, int threads,
                                     const py::object& order) const;
    // The fastest of `repeats` calls of the table on the image, in seconds,
    // with nothing of Python in the timing: the reference for the bindings'
    // own overhead.
    double TimeNative(const py::object& image, int threads, int repeats) const;
    py::dict State() const { return m_State; }
    const CColorTable& Table() const { return *m_Table; }
    std::size_t Entries() const { return m_Table->GetEntryCount(); }
    int Bits() const { return m_Table->GetBitResolution(); }
    int Selector() const { return m_Table->GetUseComponents(); }
    int ColorSpace() const { return m_Table->GetColorSpace(); }

private:
    CPyColorTable(std::shared_ptr<const CColorTable> table, py::dict state);

    std::shared_ptr<const CColorTable> m_Table;  // shared by copies, never changed
    py::dict m_State;                            // the classifier it was compiled from
};

}  // namespace zivir_python

#endif
