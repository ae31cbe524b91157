#include "PyObjects.h"

#include <pybind11/numpy.h>

#include <cstdint>
#include <string>

#include "ArrayViews.h"
#include "LibraryErrors.h"
#include "ZivirEvavaveredIvedor/ColorObjects.h"

namespace zivir_python
{

namespace
{

// One object as a row of the structured array; the field names are the
// columns of colorclass's objects.csv.
struct tObjectRow
{
    std::uint8_t class_id;
    std::int64_t area;
    std::int32_t left;
    std::int32_t top;
    std::int32_t width;
    std::int32_t height;
    double centroid_x;
    double centroid_y;
    double mu20;
    double mu11;
    double mu02;
    std::int64_t perimeter;
    std::int64_t holes;
    bool touches_border;
    double mean_0;
    double mean_1;
    double mean_2;
    double mean_3;
};

Zivir::tObjectOptions ObjectOptions(const std::string& order, const py::object& minArea,
                                    const py::object& connectivity)
{
    Zivir::tObjectOptions options;
    if (order != "class" && order != "raster")
        throw py::value_error("order must be \"class\" or \"raster\", not " +
                              ShortRepr(py::str(order)));
    options.Order =
        order == "class" ? Zivir::enObjectOrder::eByClass : Zivir::enObjectOrder::eRaster;
    if (py::isinstance<py::bool_>(connectivity) || !py::isinstance<py::int_>(connectivity) ||
        (connectivity.cast<long long>() != 4 && connectivity.cast<long long>() != 8))
        throw py::value_error("connectivity must be 4 or 8, not " + ShortRepr(connectivity));
    options.Connectivity = connectivity.cast<int>();
    if (py::isinstance<py::bool_>(minArea) || !py::isinstance<py::int_>(minArea) ||
        minArea.cast<py::int_>() < py::int_(0))
        throw py::value_error("min_area must be a whole number 0 or more, not " +
                              ShortRepr(minArea));
    // Beyond any picture's pixels: every object is smaller.
    options.MinArea =
        minArea.cast<py::int_>() > py::int_(INT64_MAX) ? INT64_MAX : minArea.cast<std::int64_t>();
    return options;
}

py::object Objects(const py::object& mapObject, const py::object& picture, const std::string& order,
                   const py::object& minArea, const py::object& connectivity, bool labels,
                   int threads)
{
    const Zivir::tObjectOptions options = ObjectOptions(order, minArea, connectivity);
    if (threads < 0)
        throw py::value_error("threads must be 0 or more");
    if (!py::isinstance<py::array>(mapObject) ||
        !py::array(mapObject).dtype().is(py::dtype::of<std::uint8_t>()) ||
        py::array(mapObject).ndim() != 2)
        throw py::type_error("map must be a numpy array of shape (H, W), dtype uint8");
    // Rows downward and packed: the library's map layout.
    const auto map = py::array_t<std::uint8_t, py::array::c_style>::ensure(mapObject);
    const auto height = static_cast<std::int32_t>(map.shape(0));
    const auto width = static_cast<std::int32_t>(map.shape(1));
    if (map.shape(0) > INT32_MAX || map.shape(1) > INT32_MAX)
        throw py::value_error("map is too large");
    std::unique_ptr<CImageView> view;
    if (!picture.is_none())
    {
        view = std::make_unique<CImageView>(picture, py::none(), static_cast<IMG_ATTR>(1), true);
        if (view->Width() != width || view->Height() != height)
            throw py::value_error("picture must have the map's height and width");
    }
    py::array_t<std::uint32_t> labelArray;
    Zivir::tLabelImage labelImage{};
    if (labels)
    {
        labelArray = py::array_t<std::uint32_t>({map.shape(0), map.shape(1)});
        labelImage = {labelArray.mutable_data(), width, height, width};
    }
    const tMembershipMapImage mapDesc{const_cast<std::uint8_t*>(map.data()), width, height, width};
    Zivir::tObjectList list;
    const char* message = nullptr;
    bool ok;
    {
        py::gil_scoped_release release;
        ok = Zivir::FindObjects(&mapDesc, view ? &view->Desc() : nullptr, options, list,
                                labels ? &labelImage : nullptr, threads, &message);
    }
    if (!ok)
        throw CLibraryError(message);
    py::array_t<tObjectRow> rows(static_cast<py::ssize_t>(list.Objects.size()));
    tObjectRow* row = rows.mutable_data();
    for (const Zivir::tObject& o : list.Objects)
    {
        *row++ = {static_cast<std::uint8_t>(o.ClassId),
                  o.Area,
                  o.Left,
                  o.Top,
                  o.Width,
                  o.Height,
                  o.CentroidX,
                  o.CentroidY,
                  o.Mu20,
                  o.Mu11,
                  o.Mu02,
                  o.Perimeter,
                  o.Holes,
                  o.TouchesBorder,
                  o.MeanColor[0],
                  o.MeanColor[1],
                  o.MeanColor[2],
                  o.MeanColor[3]};
    }
    if (labels)
        return py::make_tuple(rows, labelArray);
    return rows;
}

}  // namespace

void DefineObjects(py::module_& m)
{
    PYBIND11_NUMPY_DTYPE(tObjectRow, class_id, area, left, top, width, height, centroid_x,
                         centroid_y, mu20, mu11, mu02, perimeter, holes, touches_border, mean_0,
                         mean_1, mean_2, mean_3);
    m.def("objects", &Objects, py::arg("map"), py::arg("picture") = py::none(), py::kw_only(),
          py::arg("order") = "class", py::arg("min_area") = 1, py::arg("connectivity") = 8,
          py::arg("labels") = false, py::arg("threads") = 0,
          R"(The objects of every class of a membership map: the connected regions of
one class ID other than 0, 8-connected (pixels touching at a corner join)
or 4-connected, with their features, as a numpy structured array:
class_id, area, left, top, width, height (the box), centroid_x,
centroid_y, mu20, mu11, mu02 (second-order central moments, sums over the
pixels), perimeter (pixel sides to anything else), holes (enclosed regions
of other pixels), touches_border, mean_0 .. mean_3 (mean of each channel
of picture, 0 without one).

map: (H, W) uint8 class IDs. picture: the (H, W, 3|4) uint8 RGB(A) frame
the map was made from, for the mean colours. order: "class" (by class ID,
then first pixel in raster order) or "raster". min_area: the least area
listed. labels: also return the (H, W) uint32 label image (listed object's
index + 1, 0 elsewhere), as (objects, labels). threads: row bands at once,
0 for the host's worker-thread setting; the result is the same.
A map with more runs than the library holds (4,194,304) raises
zivir.Error. Runs without the GIL.)");
}

}  // namespace zivir_python
