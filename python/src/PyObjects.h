// zivir.objects and ColorTable.objects: the objects per class of a map, or
// of a picture classified and labelled in one pass, as a numpy structured
// array (pandas.DataFrame(objects) makes a table of it).
#ifndef ZIVIR_PYTHON_PYOBJECTS_H
#define ZIVIR_PYTHON_PYOBJECTS_H

#include <pybind11/pybind11.h>

#include "PyColorTable.h"

namespace zivir_python
{

namespace py = pybind11;

// Adds zivir.objects to the module.
void AddObjectFunctions(py::module_& m);

// ColorTable.objects; its keywords and return value as zivir.objects's.
py::object TableObjects(const CPyColorTable& table, const py::object& image, const py::object& mask,
                        const py::object& order, const py::kwargs& kwargs);

// The docstring of the keywords both share.
extern const char* const kObjectKeywords;

}  // namespace zivir_python

#endif
