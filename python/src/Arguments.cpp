#include "Arguments.h"

#include <string>

#include "ZivirEvavaveredIvedor/ClassifierFile.h"

namespace zivir_python
{

namespace
{

std::string TypeName(const py::handle& value)
{
    return py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>();
}

bool IsInt(const py::handle& value)
{
    return py::isinstance<py::int_>(value) && !py::isinstance<py::bool_>(value);
}

}  // namespace

int IntArgument(const py::handle& value, const char* name, int low, int high)
{
    if (!IsInt(value))
        throw py::type_error(std::string(name) + " must be an int, not " + TypeName(value));
    // Compared as Python ints: any size is refused in one line.
    const py::int_ number = py::reinterpret_borrow<py::int_>(value);
    if (number < py::int_(low) || number > py::int_(high))
        throw py::value_error(std::string(name) + " must be " + std::to_string(low) + ".." +
                              std::to_string(high) + ", not " +
                              py::repr(number).cast<std::string>().substr(0, 40));
    return number.cast<int>();
}

double NumberArgument(const py::handle& value, const char* name)
{
    if (!IsInt(value) && !py::isinstance<py::float_>(value))
        throw py::type_error(std::string(name) + " must be a number, not " + TypeName(value));
    return value.cast<double>();
}

std::string ClassNameArgument(const py::handle& name)
{
    if (!py::isinstance<py::str>(name))
        throw py::type_error("a class name is a str, not " + TypeName(name));
    const std::string text = name.cast<std::string>();
    std::string error;
    if (!Zivir::CheckClassName(text, &error))
        throw py::value_error(error);
    return text;
}

std::array<std::uint8_t, 3> ColorArgument(const py::handle& color)
{
    const char* const what = "a colour is 3 integers 0..255 (red, green, blue)";
    if (py::isinstance<py::str>(color) || !py::isinstance<py::sequence>(color) ||
        py::len(color) != 3)
        throw py::type_error(what);
    std::array<std::uint8_t, 3> rgb{};
    for (std::size_t c = 0; c < 3; ++c)
    {
        const py::handle item = color.cast<py::sequence>()[c];
        if (!IsInt(item))
            throw py::type_error(what);
        const py::int_ value = py::reinterpret_borrow<py::int_>(item);
        if (value < py::int_(0) || value > py::int_(255))
            throw py::value_error(what);
        rgb[c] = value.cast<std::uint8_t>();
    }
    return rgb;
}

}  // namespace zivir_python
