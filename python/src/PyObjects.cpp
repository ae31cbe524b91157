/*
 * Exposes connected-object labelling to Python in two ways: MapObjects labels an existing uint8
 * class map, optionally reading a picture for mean colours, and TableObjects classifies a picture
 * with a colour table and labels it in the same library call. Both read their keywords through
 * ReadKeywords into one tRequest and allocate the label image only when it is asked for, through
 * tLabels. Both release the GIL around the library call and turn the object list into a numpy
 * structured array whose layout is tRow, as described by RowType. Result then returns that array
 * alone, or a tuple that adds labels and counts.
 */
#include "PyObjects.h"

#include <pybind11/numpy.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ArrayViews.h"
#include "LibraryErrors.h"
#include "ZivirEvavaveredIvedor/ColorObjects.h"

namespace zivir_python
{

// Appended to the docstring of zivir.objects in AddObjectFunctions; it is declared extern in the
// header so that it can be used outside this file.
const char* const kObjectKeywords = R"(
Keywords (all optional):
connectivity: 8 (default; pixels touching at a corner join) or 4.
sort: "class" (default; by class ID, then by first pixel in raster order)
    or "raster" (by first pixel).
min_area, max_area: the areas listed, in pixels (default 1 and no limit).
classes: the class IDs labelled (an iterable of 1..255; default all); the
    pixels of the others count as no class.
border: True (default) lists the objects that touch the frame's edge,
    False leaves them out.
mean_color: measure each object's mean colour (default True; needs the
    picture, reads its pixels once more).
max_objects: list at most this many (default: no limit); counts=True tells
    how many were selected.
max_runs: the most runs (stretches of one class in a row) the call may hold,
    1..2**28 (default 2**22, 4,194,304: enough for a 1920 x 1080 frame
    whose every pixel is an object): a frame with more is refused with
    zivir.Error (memory: docs/objects.md).
labels: also return the (H, W) uint32 label image: the object's row in the
    list plus 1, 0 elsewhere.
counts: also return a dict of per-class arrays of 256 uint32, "found" (every
    object, before the selection) and "selected" (before max_objects), and
    "truncated" (whether max_objects cut the list).
threads: row bands at once (0: the host's worker-thread setting); the
    result is the same for every count.

Returns a numpy structured array, one row per object, with the fields
class_id, area, left, top, width, height (the bounding box), centroid_x,
centroid_y, mu20, mu11, mu02 (second-order central moments: sums over the
pixels, not divided by the area), perimeter (pixel edges between the object
and everything else, the frame's edge included), holes (enclosed sets of
other pixels, 4-connected for 8-connected objects and 8-connected for
4-connected ones), touches_border, and mean_c0..mean_c3 (each channel's
mean, 0 without a picture); with labels and/or counts, a tuple (objects,
[labels], [counts]). pandas.DataFrame(objects) is the table.)";

namespace
{

// What the keywords ask for.
struct tRequest
{
    // Starts from the defaults of tObjectOptions, so any keyword not given keeps the library's
    // default.
    Zivir::tObjectOptions Options;
    bool Labels = false;
    bool Counts = false;
    // 0 is passed through unchanged; the library takes it as the host's worker-thread setting.
    int Threads = 0;
};

tRequest ReadKeywords(const py::kwargs& kwargs)
{
    tRequest r;
    // Each keyword is validated as it arrives. A value of the wrong type makes its cast throw, and
    // an unknown name raises TypeError the way a Python function would.
    for (const auto& [key, value] : kwargs)
    {
        const std::string name = py::str(key);
        if (name == "connectivity")
        {
            r.Options.Connectivity = value.cast<int>();
            if (r.Options.Connectivity != 4 && r.Options.Connectivity != 8)
                throw py::value_error("connectivity must be 4 or 8, not " + ShortRepr(value));
        }
        else if (name == "sort")
        {
            const std::string sort = value.cast<std::string>();
            if (sort != "class" && sort != "raster")
                throw py::value_error("sort must be \"class\" or \"raster\", not " +
                                      ShortRepr(value));
            r.Options.Order =
                sort == "class" ? Zivir::enObjectOrder::eByClass : Zivir::enObjectOrder::eRaster;
        }
        else if (name == "min_area")
            r.Options.MinArea = value.cast<std::int64_t>();
        else if (name == "max_area")
            r.Options.MaxArea = value.is_none() ? INT64_MAX : value.cast<std::int64_t>();
        else if (name == "classes")
        {
            // None means "all classes": the default set is left as it is.
            if (value.is_none())
                continue;
            // Clears every bit so that only the listed IDs remain; for example, classes=[3, 7]
            // sets bits 3 and 7 only. An empty iterable labels no class, and bit 0 is never set.
            r.Options.Classes.reset();
            for (const py::handle id : py::iter(value))
            {
                const int c = id.cast<int>();
                if (c < 1 || c > 255)
                    throw py::value_error("classes must be IDs 1..255, not " + ShortRepr(id));
                r.Options.Classes.set(static_cast<std::size_t>(c));
            }
        }
        else if (name == "border")
            r.Options.KeepBorderObjects = value.cast<bool>();
        else if (name == "mean_color")
            r.Options.MeanColor = value.cast<bool>();
        else if (name == "max_objects")
        {
            // None keeps the default of no limit; 0 is accepted and lists nothing.
            if (!value.is_none())
            {
                const auto most = value.cast<std::int64_t>();
                if (most < 0)
                    throw py::value_error("max_objects must be 0 or more");
                r.Options.MaxObjects = static_cast<std::size_t>(most);
            }
        }
        else if (name == "max_runs")
        {
            const auto most = value.cast<std::int64_t>();
            // The upper bound is kLargestMaxRuns, which the message gives as 2**28.
            if (most < 1 ||
                most > static_cast<std::int64_t>(Zivir::tObjectOptions::kLargestMaxRuns))
                throw py::value_error("max_runs must be 1..2**28, not " + ShortRepr(value));
            r.Options.MaxRuns = static_cast<std::size_t>(most);
        }
        else if (name == "labels")
            r.Labels = value.cast<bool>();
        else if (name == "counts")
            r.Counts = value.cast<bool>();
        else if (name == "threads")
        {
            r.Threads = value.cast<int>();
            if (r.Threads < 0)
                throw py::value_error(
                    "threads must be 0 (the host's worker-thread setting) or more");
        }
        else
            throw py::type_error("objects() got an unexpected keyword argument '" + name + "'");
    }
    return r;
}

// One row of the structured array.
struct tRow
{
    // RowType reads the offsets of these fields, so any change to a type or to the order here must
    // be matched by the format codes there.
    std::uint8_t ClassId;
    std::int64_t Area;
    std::int32_t Left, Top, Width, Height;
    double CentroidX, CentroidY, Mu20, Mu11, Mu02;
    std::int64_t Perimeter, Holes;
    bool TouchesBorder;
    double Mean[4];
};

// Gives numpy explicit offsets and an itemsize so that its record layout is exactly tRow's,
// padding included, and rows can be copied in as bytes.
py::dtype RowType()
{
    py::list names, formats, offsets;
    const auto field = [&](const char* name, const char* type, std::size_t offset)
    {
        names.append(name);
        formats.append(type);
        offsets.append(offset);
    };
    field("class_id", "u1", offsetof(tRow, ClassId));
    field("area", "i8", offsetof(tRow, Area));
    field("left", "i4", offsetof(tRow, Left));
    field("top", "i4", offsetof(tRow, Top));
    field("width", "i4", offsetof(tRow, Width));
    field("height", "i4", offsetof(tRow, Height));
    field("centroid_x", "f8", offsetof(tRow, CentroidX));
    field("centroid_y", "f8", offsetof(tRow, CentroidY));
    field("mu20", "f8", offsetof(tRow, Mu20));
    field("mu11", "f8", offsetof(tRow, Mu11));
    field("mu02", "f8", offsetof(tRow, Mu02));
    field("perimeter", "i8", offsetof(tRow, Perimeter));
    field("holes", "i8", offsetof(tRow, Holes));
    field("touches_border", "?", offsetof(tRow, TouchesBorder));
    // mean_cN sits N doubles past Mean; for example, mean_c2 is at offsetof(Mean) + 16.
    for (int c = 0; c < 4; ++c)
        field(("mean_c" + std::to_string(c)).c_str(), "f8",
              offsetof(tRow, Mean) + c * sizeof(double));
    py::dict spec;
    spec["names"] = names;
    spec["formats"] = formats;
    spec["offsets"] = offsets;
    // The itemsize includes the trailing padding, so row i starts at i * sizeof(tRow), as it does
    // in a C array.
    spec["itemsize"] = sizeof(tRow);
    return py::dtype::from_args(spec);
}

py::array ObjectsArray(const Zivir::tObjectList& list)
{
    // One uninitialised record per object; each record is overwritten in full below.
    py::array array(RowType(),
                    std::vector<py::ssize_t>{static_cast<py::ssize_t>(list.Objects.size())});
    auto* rows = static_cast<tRow*>(array.mutable_data());
    for (std::size_t i = 0; i < list.Objects.size(); ++i)
    {
        const Zivir::tObject& o = list.Objects[i];
        // Every field starts at zero before it is filled.
        tRow row{};
        // Narrowed to one byte, since class IDs are 1..255.
        row.ClassId = static_cast<std::uint8_t>(o.ClassId);
        row.Area = o.Area;
        row.Left = o.Left;
        row.Top = o.Top;
        row.Width = o.Width;
        row.Height = o.Height;
        row.CentroidX = o.CentroidX;
        row.CentroidY = o.CentroidY;
        row.Mu20 = o.Mu20;
        row.Mu11 = o.Mu11;
        row.Mu02 = o.Mu02;
        row.Perimeter = o.Perimeter;
        row.Holes = o.Holes;
        row.TouchesBorder = o.TouchesBorder;
        // Copies the four channel means as they are; without a picture the docstring says they are
        // 0.
        std::memcpy(row.Mean, o.MeanColor, sizeof row.Mean);
        // Writes the finished row as raw bytes into slot i of the array.
        std::memcpy(rows + i, &row, sizeof row);
    }
    return array;
}

// The result a call returns: objects, then the label image and the counts
// when asked for.
py::object Result(const tRequest& r, const Zivir::tObjectList& list, const py::array& labels)
{
    py::array objects = ObjectsArray(list);
    // With neither extra asked for, the caller gets the bare array rather than a 1-tuple.
    if (!r.Labels && !r.Counts)
        return objects;
    py::list parts;
    parts.append(objects);
    if (r.Labels)
        parts.append(labels);
    if (r.Counts)
    {
        py::dict counts;
        // Copies the 256 per-class values out of the list.
        counts["found"] = py::array_t<std::uint32_t>(256, list.FoundPerClass.data());
        counts["selected"] = py::array_t<std::uint32_t>(256, list.SelectedPerClass.data());
        counts["truncated"] = list.Truncated;
        parts.append(counts);
    }
    // The order is objects, then labels, then counts; a part that was not asked for is left out,
    // so counts can be second.
    return py::tuple(parts);
}

// The label image of a frame, when asked for.
struct tLabels
{
    // Stays empty when labels were not wanted; Result appends it only when Labels is set.
    py::array_t<std::uint32_t> Array;
    Zivir::tLabelImage Desc{};
    // Null tells the library not to write a label image.
    const Zivir::tLabelImage* Pointer = nullptr;

    tLabels(bool wanted, std::int32_t width, std::int32_t height)
    {
        if (!wanted)
            return;
        Array = py::array_t<std::uint32_t>(
            {static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width)});
        // The array is C-contiguous (H, W), so the row stride equals the width.
        Desc = {Array.mutable_data(), width, height, width};
        // Points at this object's own Desc, so a tLabels must stay in place and must not be copied
        // while the library uses Pointer.
        Pointer = &Desc;
    }
};

py::object MapObjects(const py::object& map, const py::object& image, const py::kwargs& kwargs)
{
    // Keywords are parsed first, so a bad keyword fails before any array is viewed.
    const tRequest r = ReadKeywords(kwargs);
    const CMapInput input(map);
    std::unique_ptr<CImageView> picture;
    if (!image.is_none())
    {
        // The optional picture is viewed with attribute 1 and no mask, and it must match the map's
        // size.
        picture = std::make_unique<CImageView>(image, py::none(), static_cast<IMG_ATTR>(1));
        if (picture->Height() != input.Desc().Height || picture->Width() != input.Desc().Width)
            throw py::value_error("image must have the map's height and width");
    }
    tLabels labels(r.Labels, input.Desc().Width, input.Desc().Height);
    Zivir::tObjectList list;
    const char* message = nullptr;
    bool ok;
    {
        // Only the descriptors are used without the GIL; the views and the label array stay alive
        // in this frame.
        py::gil_scoped_release release;
        ok = Zivir::FindObjects(&input.Desc(), picture ? &picture->Desc() : nullptr, r.Options,
                                list, labels.Pointer, r.Threads, &message);
    }
    // The library fills message when it fails.
    if (!ok)
        throw CLibraryError(message);
    return Result(r, list, labels.Array);
}

}  // namespace

py::object TableObjects(const CPyColorTable& table, const py::object& image, const py::object& mask,
                        const py::object& order, const py::kwargs& kwargs)
{
    const tRequest r = ReadKeywords(kwargs);
    // The picture is viewed in the table's own colour space.
    const CImageView view(image, mask, static_cast<IMG_ATTR>(table.ColorSpace()), false, true);
    CColorTable::tPixelLayout layout;
    layout.BytesPerPixel = view.BytesPerPixel();
    // IsBgrOrder picks the byte order that the table reads the channels in.
    layout.Order = IsBgrOrder(order) ? CColorTable::eOrderBgr : CColorTable::eOrderRgb;
    tLabels labels(r.Labels, view.Width(), view.Height());
    Zivir::tObjectList list;
    const char* message = nullptr;
    bool ok;
    {
        py::gil_scoped_release release;
        ok = table.Table().ClassifyObjects(&view.Desc(), layout, nullptr, r.Options, list,
                                           labels.Pointer, r.Threads, &message);
    }
    // The message names both colour spaces, so a mismatch between picture and table can be seen.
    if (!ok)
        ThrowImageFailure(message, "cannot label the image", view.Desc().ColorSpace,
                          table.ColorSpace(), "table");
    return Result(r, list, labels.Array);
}

void AddObjectFunctions(py::module_& m)
{
    m.def("objects", &MapObjects, py::arg("map"), py::arg("image") = py::none(),
          (std::string(R"(The objects of each class of a membership map: the connected regions
of one class ID other than 0.

map: (H, W) uint8 array of class IDs (any classifier's or host's map).
image: optional (H, W, 4) or (H, W, 3) uint8 picture the map was made from,
    read for the mean colour (channel 0 first).)") +
           kObjectKeywords)
              .c_str());
}

}  // namespace zivir_python
