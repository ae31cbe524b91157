// The bindings' checks of Python arguments that pybind11's conversions would
// refuse with a multi-line overload list or accept wrongly: one-line
// TypeErrors that name the argument and the type it takes, ValueErrors for
// values out of range.
#ifndef ZIVIR_PYTHON_ARGUMENTS_H
#define ZIVIR_PYTHON_ARGUMENTS_H

#include <pybind11/pybind11.h>

#include <array>
#include <cstdint>
#include <string>

namespace zivir_python
{

namespace py = pybind11;

// An int argument (not a bool) within low..high: TypeError "<name> must be
// an int, not <type>", ValueError "<name> must be <low>..<high>, not <v>".
int IntArgument(const py::handle& value, const char* name, int low, int high);

// A number argument (int or float, not a bool): TypeError otherwise.
double NumberArgument(const py::handle& value, const char* name);

// A class name (str, CheckClassName's rule): TypeError, ValueError.
std::string ClassNameArgument(const py::handle& name);

// A display colour, 3 integers 0..255 (red, green, blue): TypeError,
// ValueError.
std::array<std::uint8_t, 3> ColorArgument(const py::handle& color);

}  // namespace zivir_python

#endif
