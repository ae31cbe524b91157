// zivir.read_picture: PNG, JPEG and TIFF files read by the picture library,
// the same pixels colorclass reads; zivir.TiffBlockReader: rectangles of
// TIFF files too large to read whole.
#ifndef ZIVIR_PYTHON_PYPICTURE_H
#define ZIVIR_PYTHON_PYPICTURE_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace zivir_python
{

namespace py = pybind11;

// The (H, W, 4) uint8 RGBA pixels of a picture given as a path (str or
// os.PathLike) or as the file's bytes (any contiguous byte buffer).
py::array_t<std::uint8_t> ReadPicture(const py::object& source);

// zivir.TiffBlockReader: rectangles of a large tiled or striped RGB(A) TIFF,
// read without the GIL straight into numpy arrays.
void DefineTiffBlockReader(py::module_& m);

}  // namespace zivir_python

#endif
