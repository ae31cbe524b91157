// zivir.objects: the objects of each class of a membership map (the colour
// objects library's FindObjects) as a numpy structured array.
#ifndef ZIVIR_PYTHON_PYOBJECTS_H
#define ZIVIR_PYTHON_PYOBJECTS_H

#include <pybind11/pybind11.h>

namespace zivir_python
{

void DefineObjects(pybind11::module_& m);

}  // namespace zivir_python

#endif
