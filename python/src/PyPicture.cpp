#include "PyPicture.h"

#include <memory>
#include <string>
#include <utility>

#include "PictureIo.h"
#include "PyClassifier.h"

namespace zivir_python
{

namespace
{

using Zivir::Picture::CPictureError;
using Zivir::Picture::tRgbaImage;

// A contiguous read-only view of a bytes-like object, released however the
// call ends; the exporter (bytes, bytearray, memoryview, numpy) keeps the
// memory in place while the view is held, with or without the GIL.
class CByteView
{
public:
    explicit CByteView(const py::object& source)
    {
        if (PyObject_GetBuffer(source.ptr(), &m_View, PyBUF_SIMPLE) != 0)
            throw py::error_already_set();
    }
    ~CByteView() { PyBuffer_Release(&m_View); }
    CByteView(const CByteView&) = delete;
    CByteView& operator=(const CByteView&) = delete;

    std::span<const std::uint8_t> Bytes() const
    {
        return {static_cast<const std::uint8_t*>(m_View.buf), static_cast<std::size_t>(m_View.len)};
    }

private:
    Py_buffer m_View{};
};

// The pixels handed to numpy without a copy: the array owns the vector.
py::array_t<std::uint8_t> ToArray(tRgbaImage&& image)
{
    auto pixels = std::make_unique<std::vector<std::uint8_t>>(std::move(image.Pixels));
    std::uint8_t* data = pixels->data();
    py::capsule owner(pixels.get(),
                      [](void* vector) { delete static_cast<std::vector<std::uint8_t>*>(vector); });
    pixels.release();
    const py::ssize_t width = image.Width;
    return py::array_t<std::uint8_t>(
        {static_cast<py::ssize_t>(image.Height), width, py::ssize_t{4}},
        {width * 4, py::ssize_t{4}, py::ssize_t{1}}, data, owner);
}

}  // namespace

py::array_t<std::uint8_t> ReadPicture(const py::object& source)
{
    tRgbaImage image;
    try
    {
        if (PyObject_CheckBuffer(source.ptr()) != 0)
        {
            const CByteView view(source);
            const py::gil_scoped_release unlocked;
            image = Zivir::Picture::DecodePicture(view.Bytes(), "<bytes>");
        }
        else
        {
            // str or os.PathLike; bytes are content, never a path.
            const py::object path =
                py::isinstance<py::str>(source) || py::hasattr(source, "__fspath__")
                    ? py::module_::import("os").attr("fspath")(source)
                    : py::object(py::none());
            if (!py::isinstance<py::str>(path))
                throw py::type_error(
                    "read_picture: give a path (str or os.PathLike) or the "
                    "file's bytes");
            const std::string name = path.cast<std::string>();
            const py::gil_scoped_release unlocked;
            image = Zivir::Picture::ReadPicture(name);
        }
    }
    catch (const CPictureError& error)
    {
        throw CLibraryError(error.what());
    }
    return ToArray(std::move(image));
}

}  // namespace zivir_python
