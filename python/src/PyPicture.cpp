/*
 * Decodes pictures into numpy RGBA arrays and exposes TiffBlockReader, which reads or classifies
 * rectangles of large TIFF files. ReadPicture takes either bytes-like content, held through
 * CByteView, or a path, decodes without the GIL, and uses ToArray to hand the decoded vector to
 * numpy without a copy. The reader binding parses slices with Span, caps allocations at
 * kMaxReadBytes and routes reads through ReadWithoutGil, which releases the GIL and turns
 * CPictureError into CLibraryError. classify_into visits the tile parts of a rectangle, classifies
 * each part into its window of the output map and sums the per-class counts.
 */
#include "PyPicture.h"

#include <array>
#include <climits>
#include <memory>
#include <string>
#include <utility>

#include "PictureIo.h"
#include "PyClassifier.h"
#include "PyColorTable.h"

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
    // PyBUF_SIMPLE asks for contiguous bytes; on failure Python has already set the error, which
    // is rethrown.
    explicit CByteView(const py::object& source)
    {
        if (PyObject_GetBuffer(source.ptr(), &m_View, PyBUF_SIMPLE) != 0)
            throw py::error_already_set();
    }
    // Releasing in the destructor means every exit path, exceptions included, gives the buffer
    // back.
    ~CByteView() { PyBuffer_Release(&m_View); }
    // A copy would release the same buffer twice.
    CByteView(const CByteView&) = delete;
    CByteView& operator=(const CByteView&) = delete;

    // The span is valid only while this view lives.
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
    // Moves the pixels into a heap vector; image.Width and image.Height are still read afterwards,
    // but image.Pixels is not.
    auto pixels = std::make_unique<std::vector<std::uint8_t>>(std::move(image.Pixels));
    // Taken before ownership passes on; moving the unique_ptr later does not move the vector's
    // storage.
    std::uint8_t* data = pixels->data();
    // The capsule deletes the vector when numpy frees the array.
    py::capsule owner(pixels.get(),
                      [](void* vector) { delete static_cast<std::vector<std::uint8_t>*>(vector); });
    // Ownership is released only after the capsule exists; if building the capsule throws, the
    // unique_ptr still frees the vector.
    pixels.release();
    const py::ssize_t width = image.Width;
    // Strides are in bytes; for example, a 640-pixel-wide picture gives (2560, 4, 1).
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
        // The buffer test comes first, so bytes, bytearray, memoryview and numpy arrays are always
        // read as file content.
        if (PyObject_CheckBuffer(source.ptr()) != 0)
        {
            const CByteView view(source);
            // Declared after the view, so the GIL is taken back before the view's destructor calls
            // PyBuffer_Release.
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
            // Anything that is neither a str nor PathLike yields None and is refused here, as is a
            // PathLike whose fspath gives bytes.
            if (!py::isinstance<py::str>(path))
                throw py::type_error(
                    "read_picture: give a path (str or os.PathLike) or the "
                    "file's bytes");
            // Copied into a std::string while the GIL is still held, since the cast touches
            // Python.
            const std::string name = path.cast<std::string>();
            const py::gil_scoped_release unlocked;
            image = Zivir::Picture::ReadPicture(name);
        }
    }
    catch (const CPictureError& error)
    {
        throw CLibraryError(error.what());
    }
    // Outside the try block, so only decoder errors become CLibraryError.
    return ToArray(std::move(image));
}

}  // namespace zivir_python

namespace zivir_python
{

namespace
{

using Zivir::Picture::CTiffBlockReader;

// No one read allocates more than this, whatever size the file declares.
constexpr std::uint64_t kMaxReadBytes = std::uint64_t{1} << 30;

// Rows or columns [start, stop) of a slice with step 1 over `length`.
std::pair<std::uint32_t, std::uint32_t> Span(const py::handle& key, std::uint32_t length,
                                             const char* axis)
{
    // Integers and other index types are refused; only slices are accepted.
    if (!py::isinstance<py::slice>(key))
        throw py::type_error(std::string("TiffBlockReader: ") + axis +
                             " must be a slice (start:stop)");
    py::ssize_t start = 0, stop = 0, step = 0, count = 0;
    // Clips to length and resolves negative bounds; for example, 10:-10 over 100 rows gives start
    // 10 and count 80, and an empty slice gives count 0.
    if (PySlice_GetIndicesEx(key.ptr(), length, &start, &stop, &step, &count) != 0)
        throw py::error_already_set();
    if (step != 1)
        throw py::value_error(std::string("TiffBlockReader: ") + axis + " step must be 1");
    // Returns (start, count), not (start, stop).
    return {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(count)};
}

void ReadWithoutGil(CTiffBlockReader& reader, std::uint32_t top, std::uint32_t left,
                    std::uint32_t rows, std::uint32_t columns, std::uint8_t* data)
{
    // Computed in 64 bits, so that no product of the 32-bit sizes can wrap.
    const std::uint64_t bytes = std::uint64_t{rows} * columns * reader.Layout().Samples;
    try
    {
        // Scoped inside the try block, so the GIL is held again by the time the handler builds the
        // Python exception.
        const py::gil_scoped_release unlocked;
        reader.Read(top, left, rows, columns, {data, static_cast<std::size_t>(bytes)});
    }
    catch (const CPictureError& error)
    {
        throw CLibraryError(error.what());
    }
}

}  // namespace

void DefineTiffBlockReader(py::module_& m)
{
    py::class_<CTiffBlockReader>(m, "TiffBlockReader", R"(Rectangles of a tiled or striped TIFF
too large to read whole (a whole-slide scan, a mosaic), read into numpy arrays.

The file is opened once; each read touches only the tiles or strips it
overlaps, without the GIL, from any number of threads. Uncompressed tiles go
from the file into the array with one vectored read each; compressed ones are
decoded by libtiff one at a time. Reads 8-bit RGB or RGBA (any fourth sample),
interleaved: anything else, a damaged file, and a tile whose offset or size
lies beyond the file's end raise zivir.Error with a one-line message naming
the tile.

reader[top:bottom, left:right] is an (H, W, 3|4) uint8 array, like the same
slice of the picture read whole.)")
        .def(py::init(
                 [](const py::object& path)
                 {
                     // os.fspath raises TypeError for anything that is not a path.
                     const std::string name =
                         py::module_::import("os").attr("fspath")(path).cast<std::string>();
                     try
                     {
                         // The file is opened without the GIL; decoder errors are translated
                         // below.
                         const py::gil_scoped_release unlocked;
                         return std::make_unique<CTiffBlockReader>(name);
                     }
                     catch (const CPictureError& error)
                     {
                         throw CLibraryError(error.what());
                     }
                 }),
             py::arg("path"))
        .def_property_readonly(
            "shape",
            [](const CTiffBlockReader& reader)
            {
                const auto& layout = reader.Layout();
                return py::make_tuple(layout.Height, layout.Width, layout.Samples);
            },
            "(height, width, samples per pixel)")
        .def_property_readonly(
            "chunks",
            [](const CTiffBlockReader& reader)
            {
                const auto& layout = reader.Layout();
                return py::make_tuple(layout.TileHeight, layout.TileWidth, layout.Samples);
            },
            "A tile's (rows, columns, samples), or a strip's: its rows and "
            "the picture's width")
        .def_property_readonly(
            "dtype", [](const CTiffBlockReader&) { return py::dtype::of<std::uint8_t>(); })
        .def_property_readonly("tiled",
                               [](const CTiffBlockReader& reader) { return reader.Layout().Tiled; })
        .def_property_readonly(
            "compressed", [](const CTiffBlockReader& reader) { return reader.Layout().Compressed; })
        .def(
            "__getitem__",
            [](CTiffBlockReader& reader, const py::object& index)
            {
                // A non-tuple index becomes an empty tuple, so a single slice also gets the
                // two-slice message.
                const py::tuple key = py::isinstance<py::tuple>(index) ? index : py::tuple();
                if (key.size() != 2)
                    throw py::type_error("TiffBlockReader: index with [rows, columns] slices");
                const auto& layout = reader.Layout();
                const auto [top, rows] = Span(key[0], layout.Height, "rows");
                const auto [left, columns] = Span(key[1], layout.Width, "columns");
                // Checked before anything is allocated; for example, 20000 x 20000 x 3 = 1.2e9
                // bytes is more than 2**30 and is refused.
                const std::uint64_t bytes = std::uint64_t{rows} * columns * layout.Samples;
                if (bytes > kMaxReadBytes)
                    throw py::value_error("TiffBlockReader: a read of " + std::to_string(bytes) +
                                          " bytes; at most " + std::to_string(kMaxReadBytes) +
                                          " at once");
                // A fresh C-contiguous array, filled in by the reader without the GIL.
                py::array_t<std::uint8_t> pixels(
                    {py::ssize_t{rows}, py::ssize_t{columns}, py::ssize_t{layout.Samples}});
                ReadWithoutGil(reader, top, left, rows, columns, pixels.mutable_data());
                return pixels;
            },
            py::arg("key"))
        .def(
            "read_into",
            [](CTiffBlockReader& reader, py::array out, std::uint32_t top, std::uint32_t left)
            {
                const auto samples = static_cast<py::ssize_t>(reader.Layout().Samples);
                // The reader writes packed rows of exactly samples bytes per pixel, so only this
                // exact layout is accepted.
                if (out.dtype().kind() != 'u' || out.itemsize() != 1 || out.ndim() != 3 ||
                    out.shape(2) != samples || !out.writeable() ||
                    (out.flags() & py::array::c_style) == 0)
                    throw py::type_error(
                        "TiffBlockReader.read_into: out must be a writable C-contiguous uint8 "
                        "array of shape (rows, columns, " +
                        std::to_string(samples) + ")");
                // Checked before the casts to 32 bits below.
                if (out.shape(0) > UINT32_MAX || out.shape(1) > UINT32_MAX)
                    throw py::value_error("TiffBlockReader.read_into: out is too large");
                ReadWithoutGil(reader, top, left, static_cast<std::uint32_t>(out.shape(0)),
                               static_cast<std::uint32_t>(out.shape(1)),
                               static_cast<std::uint8_t*>(out.mutable_data()));
            },
            py::arg("out"), py::arg("top"), py::arg("left"),
            R"(Reads the rectangle of out's size whose first pixel is (top, left) into
out, a writable C-contiguous (rows, columns, samples) uint8 array: a buffer
kept from block to block spares a new allocation each time.)")
        .def(
            "classify_into",
            [](CTiffBlockReader& reader, const CPyColorTable& table, py::array out,
               std::uint32_t top, std::uint32_t left)
            {
                const auto& layout = reader.Layout();
                // Tile pixels are described below with colour space 1, so the table must classify
                // that same space.
                if (table.ColorSpace() != 1)
                    throw py::value_error(
                        "TiffBlockReader.classify_into: the table classifies colour space " +
                        std::to_string(table.ColorSpace()) + "; the file holds RGB pixels");
                // The map needs packed columns and a row stride of at least the width, with both
                // fitting the int32 fields of the map descriptor.
                if (out.dtype().kind() != 'u' || out.itemsize() != 1 || out.ndim() != 2 ||
                    !out.writeable() || out.strides(1) != 1 || out.strides(0) < out.shape(1) ||
                    out.shape(0) > INT32_MAX || out.strides(0) > INT32_MAX)
                    throw py::type_error(
                        "TiffBlockReader.classify_into: out must be a writable (rows, columns) "
                        "uint8 array, columns packed, rows downward");
                // One row of a tile, in bytes, must fit the int32 that the table works with.
                if (std::uint64_t{layout.TileWidth} * layout.Samples > INT32_MAX)
                    throw py::value_error("TiffBlockReader.classify_into: rows of " +
                                          std::to_string(layout.TileWidth) +
                                          " pixels, too wide for the table");
                const auto rows = static_cast<std::uint32_t>(out.shape(0));
                const auto columns = static_cast<std::uint32_t>(out.shape(1));
                const auto stride = static_cast<std::int32_t>(out.strides(0));
                auto* map = static_cast<unsigned char*>(out.mutable_data());
                CColorTable::tPixelLayout pixels;
                pixels.BytesPerPixel = static_cast<int>(layout.Samples);
                // The totals are 64-bit because one rectangle can hold more pixels of a class than
                // the 32-bit count of a single part can.
                std::array<std::uint64_t, 256> total{};
                const char* message = nullptr;
                // Shared by every visit; after the first failure the remaining parts are neither
                // classified nor counted.
                bool ok = true;
                try
                {
                    const py::gil_scoped_release unlocked;
                    reader.Visit(top, left, rows, columns,
                                 [&](const CTiffBlockReader::tTilePixels& part)
                                 {
                                     // Each part is the piece of a tile that lies inside the
                                     // rectangle, with its own stride and no mask.
                                     const tColorInterfaceImage image{
                                         part.Pixels,
                                         static_cast<std::int32_t>(part.Columns),
                                         static_cast<std::int32_t>(part.Rows),
                                         static_cast<std::int32_t>(part.Stride),
                                         static_cast<IMG_ATTR>(1),
                                         nullptr,
                                         0};
                                     // part.Top and part.Left are measured from the rectangle's
                                     // first pixel; for example, Top 256, Left 512 and a stride of
                                     // 1024 start the window 262,656 bytes into out.
                                     const tMembershipMapImage partMap{
                                         map + std::size_t{part.Top} * stride + part.Left,
                                         static_cast<std::int32_t>(part.Columns),
                                         static_cast<std::int32_t>(part.Rows), stride};
                                     std::uint32_t counts[256];
                                     if (ok)
                                         ok = table.Table().Classify(&image, pixels, &partMap, 1,
                                                                     counts, &message);
                                     // Only successful parts add to the totals.
                                     for (std::size_t id = 0; ok && id < 256; ++id)
                                         total[id] += counts[id];
                                 });
                }
                catch (const CPictureError& error)
                {
                    throw CLibraryError(error.what());
                }
                // Falls back to a generic message when the table gave none.
                if (!ok)
                    throw CLibraryError(message != nullptr ? message : "cannot classify a tile");
                // Copies the 256 totals into a new array.
                return py::array_t<std::uint64_t>(256, total.data());
            },
            py::arg("table"), py::arg("out"), py::arg("top"), py::arg("left"),
            R"(Classifies the rectangle of out's size whose first pixel is (top, left) with a
zivir.ColorTable into out, a writable (rows, columns) uint8 array (packed
columns, any downward row stride), and returns the pixels per class ID (256
uint64): the map table.classify gives the same pixels read with
reader[...]. Each tile is classified while it is in the cache, straight
after it is read, so the rectangle's pixels never go through memory whole;
one thread, without the GIL.)");
}

}  // namespace zivir_python
