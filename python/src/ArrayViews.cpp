/*
 * Turns numpy arrays passed from Python into the classifier library's image and map descriptors,
 * first checking dtype, shape and size and raising TypeError or ValueError with a hint on how to
 * convert. CImageView points its descriptor straight into the array when the layout allows;
 * otherwise it widens three-channel pixels to RGBA or takes one contiguous copy, and keeps
 * whichever it reads alive in its members. CPixelBands repacks an image into one reused RGBA
 * buffer a band at a time, except for a four-channel RGB array readable in place, which it hands
 * to a CImageView as one band. CMapView, CMapInput and CPixelRow wrap the written map, the read
 * map and a flat pixel list the same way. Each object must outlive every use of its descriptor.
 */
#include "ArrayViews.h"

#include <algorithm>
#include <limits>
#include <string>

#include "LibraryErrors.h"
#include "ZivirEvavaveredIvedor/ColorSpaces.h"

namespace zivir_python
{

namespace
{

// The bound for every dimension, stride and pixel count that ends up in the descriptors' int32
// fields.
constexpr auto kMaxInt32 = std::numeric_limits<std::int32_t>::max();

// What to do with pixels of another type: the conversion to uint8.
std::string ConversionHint(const py::dtype& dtype)
{
    // kind() is numpy's one-letter dtype kind: 'f' float, 'u' unsigned, 'i' signed integer; any
    // other kind gets no hint.
    switch (dtype.kind())
    {
        case 'f':
            return " (values 0..1: (image * 255).round().astype(np.uint8); values 0..255: "
                   "image.round().clip(0, 255).astype(np.uint8))";
        case 'u':
        case 'i':
            // Two-byte integers (uint16, int16) get a shift-by-eight hint; integers of any other
            // width get the plain cast hint.
            if (dtype.itemsize() == 2)
                return " (16-bit values: (image >> 8).astype(np.uint8))";
            return " (values 0..255: image.astype(np.uint8))";
        default:
            return "";
    }
}

// Accepts numpy arrays of dtype uint8 or bool only; `what` names the argument in the message. Bool
// passes here because masks take it, so the image, map, pixels and out callers reject bool
// themselves afterwards.
py::array RequireUint8Array(const py::object& object, const char* what)
{
    if (!py::isinstance<py::array>(object))
        throw py::type_error(std::string(what) + " must be a numpy array, not " +
                             std::string(py::str(py::type::of(object).attr("__name__"))));
    // reinterpret_borrow takes a new reference to the same array object; nothing is converted or
    // copied.
    py::array array = py::reinterpret_borrow<py::array>(object);
    // By kind and size, not by identity: an unpickled array (a Dask worker's
    // block) carries a dtype object of its own.
    const bool isBool = array.dtype().kind() == 'b';
    // Kind 'u' with itemsize 1 matches any uint8 dtype object, whatever its byte-order or
    // identity.
    const bool isUint8 = array.dtype().kind() == 'u' && array.dtype().itemsize() == 1;
    if (!isBool && !isUint8)
        throw py::type_error(std::string(what) + " must have dtype uint8, not " +
                             std::string(py::str(array.dtype())) + ConversionHint(array.dtype()));
    return array;
}

// Formats the shape as Python prints a tuple, e.g. "(480, 640, 3)", and a one-dimensional shape
// with its trailing comma, "(5,)".
std::string ShapeText(const py::array& array)
{
    std::string text = "(";
    for (py::ssize_t d = 0; d < array.ndim(); ++d)
        text += (d ? ", " : "") + std::to_string(array.shape(d));
    return text + (array.ndim() == 1 ? ",)" : ")");
}

// The colour space an image carries: its color_space attribute (images from
// zivir.convert have one); plain arrays are RGB pictures, which only a
// classifier of a converted space (Lab, HSV with any hue shift,
// chromaticity) tells apart from its own.
IMG_ATTR ImageSpace(const py::object& image, IMG_ATTR consumer)
{
    // An explicit, non-None color_space attribute wins over everything, even when it differs from
    // the consumer's space, so the library can report the mismatch.
    if (py::hasattr(image, "color_space"))
    {
        const py::object space = image.attr("color_space");
        if (!space.is_none())
            return static_cast<IMG_ATTR>(space.cast<int>());
    }
    // Plain array: if the consumer's value decodes to a space other than RGB (Lab, HSV,
    // chromaticity), the array is labelled RGB (1), so the library refuses it as a picture not yet
    // converted; for an RGB or undecodable consumer value, the array takes the consumer's own
    // value and matches. Example: consumer Lab gives 1; consumer 1 gives 1; consumer 4000, if it
    // does not decode, gives 4000.
    Zivir::enColorSpace space = Zivir::enColorSpace::eRgb;
    int hueShift = 0;
    const bool converted =
        Zivir::DecodeColorSpace(consumer, space, hueShift) && space != Zivir::enColorSpace::eRgb;
    return converted ? static_cast<IMG_ATTR>(1) : consumer;
}

// An (H, W, 3|4) uint8 image array, checked.
py::array CheckedImage(const py::object& image)
{
    // Bool is rejected here because RequireUint8Array lets it through for masks.
    py::array array = RequireUint8Array(image, "image");
    if (array.dtype().kind() == 'b')
        throw py::type_error("image must have dtype uint8, not bool");
    if (array.ndim() != 3 || (array.shape(2) != 3 && array.shape(2) != 4))
        throw py::value_error("image must have shape (H, W, 3) or (H, W, 4), not " +
                              ShapeText(array));
    const py::ssize_t height = array.shape(0);
    const py::ssize_t width = array.shape(1);
    if (height < 1 || width < 1)
        throw py::value_error("image is empty: shape " + ShapeText(array));
    // The width bound is kMaxInt32 / 4 so that 4 * width, the row stride of a widened RGBA row,
    // fits int32; height * width is bounded so pixel counts fit as well. Example: shape (1,
    // 600000000, 4) is refused, since 600,000,000 exceeds 536,870,911.
    if (height > kMaxInt32 || width > kMaxInt32 / 4 || height * width > kMaxInt32)
        throw py::value_error("image is too large: shape " + ShapeText(array));
    return array;
}

// An (H, W) uint8 or bool mask of the image's shape, checked.
py::array CheckedMask(const py::object& mask, py::ssize_t height, py::ssize_t width)
{
    py::array maskArray = RequireUint8Array(mask, "mask");
    // The mask must match height and width exactly; a bool mask is one byte per pixel and reads as
    // 0 or non-zero like a uint8 one.
    if (maskArray.ndim() != 2 || maskArray.shape(0) != height || maskArray.shape(1) != width)
        throw py::value_error("mask must have the image's shape (" + std::to_string(height) + ", " +
                              std::to_string(width) + "), not " + ShapeText(maskArray));
    return maskArray;
}

// Whether a descriptor can point into the array: packed pixels in each row,
// and a row stride a descriptor holds (downward: positive only, as the
// image statistics kernels require).
bool ReadsInPlace(const py::array& array, bool downward)
{
    // Packed pixels means a channel stride of 1 and a pixel stride equal to the bytes per pixel. A
    // single row takes any row stride; otherwise the row stride must fit int32 and its magnitude
    // must cover a whole row, so rows never overlap, and with `downward` it must also be positive.
    // Example: a C-contiguous (100, 200, 4) array has strides (800, 4, 1) and reads in place; its
    // view [::-1] has row stride -800 and reads in place unless downward; a view of every other
    // column has pixel stride 8 and does not.
    const py::ssize_t height = array.shape(0);
    const py::ssize_t width = array.shape(1);
    const py::ssize_t bytes = array.shape(2);
    const py::ssize_t rowStride = array.strides(0);
    return array.strides(2) == 1 && array.strides(1) == bytes &&
           (height == 1 ||
            (rowStride >= (downward ? bytes * width : -kMaxInt32) && rowStride <= kMaxInt32 &&
             (rowStride >= bytes * width || rowStride <= -bytes * width)));
}

// One row of packed pixels made RGBA: constant offsets, so that the
// compiler turns it into whole-register shuffles.
template <int Channels, bool Bgr>
void PackRow(const std::uint8_t* in, unsigned char* out, std::int32_t width)
{
    // Channels and Bgr are template arguments, so each of the four instantiations has fixed
    // offsets: BGR swaps bytes 0 and 2, and three-channel pixels get alpha 255.
    for (std::int32_t x = 0; x < width; ++x, in += Channels, out += 4)
    {
        out[0] = in[Bgr ? 2 : 0];
        out[1] = in[1];
        out[2] = in[Bgr ? 0 : 2];
        out[3] = Channels == 4 ? in[3] : 255;
    }
}

}  // namespace

// Only the four exact lowercase strings are accepted; "RGB", other strings and non-strings all
// reach the ValueError. The result is whether the first letter is 'b'.
bool IsBgrOrder(const py::object& order)
{
    if (py::isinstance<py::str>(order))
    {
        const std::string text = order.cast<std::string>();
        if (text == "rgb" || text == "rgba" || text == "bgr" || text == "bgra")
            return text[0] == 'b';
    }
    // ShortRepr keeps the message one short line whatever object was passed.
    throw py::value_error("order must be \"rgb\" or \"bgr\" (\"rgba\", \"bgra\" alike), not " +
                          ShortRepr(order));
}

CImageView::CImageView(const py::object& image, const py::object& mask, IMG_ATTR colorSpace,
                       bool downward, bool threeBytes)
{
    py::array array = CheckedImage(image);
    const py::ssize_t height = array.shape(0);
    const py::ssize_t width = array.shape(1);
    m_Desc.Width = static_cast<std::int32_t>(width);
    m_Desc.Height = static_cast<std::int32_t>(height);
    // The descriptor's space follows ImageSpace's rule: the image's color_space attribute, or the
    // consumer's space for plain arrays.
    m_Desc.ColorSpace = ImageSpace(image, colorSpace);
    const py::ssize_t channels = array.shape(2);
    // With threeBytes, a three-channel array is not widened: it takes the in-place-or-copy path
    // below as three-byte pixels, like every four-channel array.
    if (channels == 3 && threeBytes)
        m_BytesPerPixel = 3;
    if (channels == 3 && !threeBytes)
    {
        // Opaque pictures: alpha 255, as the example host reads them.
        m_Widened.resize(static_cast<std::size_t>(4 * width * height));
        // unchecked() indexes through the array's own strides, so widening works for every layout,
        // negative strides included.
        const auto pixels = array.unchecked<std::uint8_t, 3>();
        for (py::ssize_t y = 0; y < height; ++y)
        {
            unsigned char* out = m_Widened.data() + 4 * width * y;
            for (py::ssize_t x = 0; x < width; ++x)
            {
                out[4 * x] = pixels(y, x, 0);
                out[4 * x + 1] = pixels(y, x, 1);
                out[4 * x + 2] = pixels(y, x, 2);
                out[4 * x + 3] = 255;
            }
        }
        m_Desc.pPixels = m_Widened.data();
        // Widened rows are packed, so the stride is exactly one row of RGBA bytes.
        m_Desc.Stride = static_cast<std::int32_t>(4 * width);
    }
    else
    {
        // In place when each row holds packed pixels.
        m_Image = ReadsInPlace(array, downward)
                      ? array
                      : py::array::ensure(array, py::array::c_style | py::array::forcecast);
        // When ReadsInPlace fails, ensure() with c_style | forcecast returns a C-contiguous copy;
        // the original or the copy stays referenced by m_Image, which keeps alive the memory
        // pPixels points into.
        m_Desc.pPixels = static_cast<const unsigned char*>(m_Image.data());
        // A single-row array may report any row stride, which numpy allows when a dimension has
        // length 1, so the packed row length is used instead. Example: (1, 640, 3) read as
        // three-byte pixels gets stride 1920.
        m_Desc.Stride = height == 1 ? static_cast<std::int32_t>(channels * width)
                                    : static_cast<std::int32_t>(m_Image.strides(0));
    }

    // Without a mask, pMask keeps the value it got from the value-initialised descriptor.
    if (mask.is_none())
        return;
    py::array maskArray = CheckedMask(mask, height, width);
    // The mask is read in place when its columns are packed and its row stride fits int32, of
    // either sign; otherwise a C-contiguous copy of the same dtype is taken.
    const bool packed =
        maskArray.strides(1) == 1 &&
        (height == 1 || (maskArray.strides(0) >= -kMaxInt32 && maskArray.strides(0) <= kMaxInt32));
    m_Mask = packed ? maskArray : py::array::ensure(maskArray, py::array::c_style);
    m_Desc.pMask = static_cast<const unsigned char*>(m_Mask.data());
    // As for the image, a single-row mask's stride is taken as its width.
    m_Desc.MaskStride = height == 1 ? static_cast<std::int32_t>(width)
                                    : static_cast<std::int32_t>(m_Mask.strides(0));
}

CPixelBands::CPixelBands(const py::object& image, const py::object& mask, IMG_ATTR colorSpace,
                         bool bgr)
{
    py::array array = CheckedImage(image);
    m_Height = static_cast<std::int32_t>(array.shape(0));
    m_Width = static_cast<std::int32_t>(array.shape(1));
    m_Channels = static_cast<int>(array.shape(2));
    m_Bgr = bgr;
    // Only an RGB-order, four-channel array readable in place skips repacking. The CImageView
    // checks and reads the arrays again and owns the one descriptor; m_Count keeps its initial 1.
    if (!bgr && m_Channels == 4 && ReadsInPlace(array, false))
    {
        m_InPlace = std::make_unique<CImageView>(image, mask, colorSpace);
        return;
    }
    // m_Image keeps the array alive for the raw m_Pixels pointer; the strides are kept as numpy
    // gives them, negative ones included, for Band() to walk.
    m_Image = array;
    m_Pixels = static_cast<const std::uint8_t*>(array.data());
    for (int d = 0; d < 3; ++d)
        m_Strides[d] = array.strides(d);
    if (!mask.is_none())
    {
        // The mask is taken as given, any strides, and walked byte by byte in Band() through
        // m_MaskStrides.
        m_Mask = CheckedMask(mask, array.shape(0), array.shape(1));
        m_MaskPixels = static_cast<const std::uint8_t*>(m_Mask.data());
        m_MaskStrides[0] = m_Mask.strides(0);
        m_MaskStrides[1] = m_Mask.strides(1);
    }
    // Images no wider than a band get whole rows per band. Example: width 1000 gives 65 rows per
    // band (65,000 pixels), and height 480 gives ceil(480 / 65) = 8 bands. Wider images split each
    // row into pieces: width 200,000 gives ceil(200000 / 65536) = 4 pieces per row, so Count is 4
    // * height.
    if (m_Width <= kBandPixels)
    {
        m_RowsPerBand = kBandPixels / m_Width;
        m_Count = static_cast<std::size_t>((m_Height + m_RowsPerBand - 1) / m_RowsPerBand);
    }
    else
    {
        m_PiecesPerRow = (m_Width + kBandPixels - 1) / kBandPixels;
        m_Count = static_cast<std::size_t>(m_Height) * static_cast<std::size_t>(m_PiecesPerRow);
    }
    // The buffers fit one full band, or the whole image when it is smaller: four bytes per pixel,
    // plus one mask byte per pixel only when there is a mask.
    const std::size_t pixels = std::min<std::size_t>(
        kBandPixels, static_cast<std::size_t>(m_Width) * static_cast<std::size_t>(m_Height));
    m_Packed.resize(4 * pixels);
    if (m_MaskPixels != nullptr)
        m_PackedMask.resize(pixels);
    // The colour space is set once here; Band() rewrites only the pixel, size and mask fields of
    // m_Band.
    m_Band.ColorSpace = ImageSpace(image, colorSpace);
}

// Index must lie in 0 .. Count() - 1; it is not checked. Row mode: y0 = index * m_RowsPerBand and
// x0 = 0, and the last band keeps only the rows left. Piece mode: y0 = index / pieces, x0 = (index
// % pieces) * kBandPixels, and the band is one row. Example: width 200,000, index 3 gives y0 0, x0
// 196,608 and width 3,392.
CPixelBands::tBand CPixelBands::Band(std::size_t index)
{
    if (m_InPlace)
        return {&m_InPlace->Desc(), 0, 0, true};
    const auto pieces = static_cast<std::size_t>(m_PiecesPerRow);
    const auto y0 =
        static_cast<std::int32_t>(m_PiecesPerRow == 1 ? index * m_RowsPerBand : index / pieces);
    const std::int32_t x0 =
        m_PiecesPerRow == 1 ? 0 : static_cast<std::int32_t>(index % pieces) * kBandPixels;
    const std::int32_t width = std::min(m_Width - x0, m_PiecesPerRow == 1 ? m_Width : kBandPixels);
    const std::int32_t height = m_PiecesPerRow == 1 ? std::min(m_RowsPerBand, m_Height - y0) : 1;
    // Channels 0 and 2 trade places in BGR order; a fourth channel keeps its.
    const py::ssize_t red = m_Bgr ? 2 * m_Strides[2] : 0;
    const py::ssize_t blue = m_Bgr ? 0 : 2 * m_Strides[2];
    const py::ssize_t green = m_Strides[2];
    const py::ssize_t alpha = 3 * m_Strides[2];
    // Packed rows go through a PackRow instantiation chosen once per band; any other layout falls
    // to the per-pixel loop, whose !packed condition skips it entirely for packed rows.
    const bool packed = m_Strides[2] == 1 && m_Strides[1] == m_Channels;
    const auto packRow = m_Channels == 4 ? (m_Bgr ? PackRow<4, true> : PackRow<4, false>)
                                         : (m_Bgr ? PackRow<3, true> : PackRow<3, false>);
    // Selected starts true without a mask; with one, it turns true at the first non-zero mask byte
    // in the band, so a caller can skip bands the mask leaves empty.
    bool selected = m_MaskPixels == nullptr;
    unsigned char* out = m_Packed.data();
    unsigned char* outMask = m_PackedMask.data();
    for (std::int32_t y = y0; y < y0 + height; ++y)
    {
        // Signed strides in the pointer arithmetic let negative-stride arrays be walked row by
        // row.
        const std::uint8_t* in = m_Pixels + y * m_Strides[0] + x0 * m_Strides[1];
        if (packed)
        {
            packRow(in, out, width);
            // Advances the output past one packed RGBA row of the band.
            out += 4 * std::ptrdiff_t{width};
        }
        for (std::int32_t x = 0; !packed && x < width; ++x, in += m_Strides[1], out += 4)
        {
            out[0] = in[red];
            out[1] = in[green];
            out[2] = in[blue];
            out[3] = m_Channels == 4 ? in[alpha] : 255;
        }
        if (m_MaskPixels == nullptr)
            continue;
        const std::uint8_t* inMask = m_MaskPixels + y * m_MaskStrides[0] + x0 * m_MaskStrides[1];
        for (std::int32_t x = 0; x < width; ++x, inMask += m_MaskStrides[1])
        {
            *outMask = *inMask;
            selected = selected || *outMask != 0;
            ++outMask;
        }
    }
    // The descriptor points into the reused buffers, so the next Band() call overwrites what this
    // one returned; packed rows give stride 4 * width and mask stride width.
    m_Band.pPixels = m_Packed.data();
    m_Band.Width = width;
    m_Band.Height = height;
    m_Band.Stride = 4 * width;
    m_Band.pMask = m_MaskPixels != nullptr ? m_PackedMask.data() : nullptr;
    m_Band.MaskStride = width;
    return {&m_Band, x0, y0, selected};
}

// With out None, a new C-contiguous (height, width) uint8 array receives the map. A given out must
// be uint8 (not bool), of exactly that shape, writeable, with packed columns and, for more than
// one row, a row stride from width up to kMaxInt32, so rows run downward and never overlap. The
// map is written into out itself, and Array() returns it.
CMapView::CMapView(const py::object& out, std::int32_t width, std::int32_t height)
{
    if (out.is_none())
    {
        m_Array = py::array_t<std::uint8_t>(
            {static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width)});
    }
    else
    {
        m_Array = RequireUint8Array(out, "out");
        if (m_Array.dtype().kind() == 'b')
            throw py::type_error("out must have dtype uint8, not bool");
        if (m_Array.ndim() != 2 || m_Array.shape(0) != height || m_Array.shape(1) != width)
            throw py::value_error("out must have the image's shape (" + std::to_string(height) +
                                  ", " + std::to_string(width) + "), not " + ShapeText(m_Array));
        if (!m_Array.writeable())
            throw py::value_error("out is read-only");
        if (m_Array.strides(1) != 1 ||
            (height > 1 && (m_Array.strides(0) < width || m_Array.strides(0) > kMaxInt32)))
            throw py::value_error("out must have packed columns and rows running downward");
    }
    // A single-row array's stride is taken as its width, as in the image views.
    const py::ssize_t stride = height > 1 ? m_Array.strides(0) : width;
    m_Desc = {static_cast<unsigned char*>(m_Array.mutable_data()), width, height,
              static_cast<std::int32_t>(stride)};
}

// The map must be uint8 (not bool), two-dimensional and non-empty; the same int32 caps as images
// apply.
CMapInput::CMapInput(const py::object& map)
{
    m_Array = RequireUint8Array(map, "map");
    if (m_Array.dtype().kind() == 'b')
        throw py::type_error("map must have dtype uint8, not bool");
    if (m_Array.ndim() != 2 || m_Array.shape(0) < 1 || m_Array.shape(1) < 1)
        throw py::value_error("map must have shape (H, W), not " + ShapeText(m_Array));
    const py::ssize_t height = m_Array.shape(0);
    const py::ssize_t width = m_Array.shape(1);
    if (height > kMaxInt32 || width > kMaxInt32 || height * width > kMaxInt32)
        throw py::value_error("map is too large: shape " + ShapeText(m_Array));
    if (m_Array.strides(1) != 1 || m_Array.strides(0) < width || m_Array.strides(0) > kMaxInt32)
        m_Array = py::array_t<std::uint8_t, py::array::c_style>::ensure(m_Array);
    const py::ssize_t stride = height > 1 ? m_Array.strides(0) : width;
    // const_cast only because the map descriptor's pixel pointer is non-const; this view is for
    // reading the map.
    m_Desc = {static_cast<unsigned char*>(const_cast<void*>(m_Array.data())),
              static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
              static_cast<std::int32_t>(stride)};
}

// Validates an (N, 3|4) uint8 array and copies it into one row of RGBA pixels, alpha 255 for three
// columns. N is capped at kMaxInt32 / 4 so the row stride 4 * N fits int32. The descriptor has
// height 1, the colour space exactly as passed (no ImageSpace rule), and no mask.
CPixelRow::CPixelRow(const py::object& pixels, IMG_ATTR colorSpace)
{
    py::array array = RequireUint8Array(pixels, "pixels");
    if (array.dtype().kind() == 'b')
        throw py::type_error("pixels must have dtype uint8, not bool");
    if (array.ndim() != 2 || (array.shape(1) != 3 && array.shape(1) != 4))
        throw py::value_error("pixels must have shape (N, 3) or (N, 4), not " + ShapeText(array));
    const py::ssize_t count = array.shape(0);
    if (count < 1)
        throw py::value_error("pixels is empty");
    if (count > kMaxInt32 / 4)
        throw py::value_error("too many pixels in one call: " + std::to_string(count));
    const bool alpha = array.shape(1) == 4;
    m_Pixels.resize(static_cast<std::size_t>(4 * count));
    const auto in = array.unchecked<std::uint8_t, 2>();
    for (py::ssize_t i = 0; i < count; ++i)
    {
        for (py::ssize_t c = 0; c < 3; ++c)
            m_Pixels[static_cast<std::size_t>(4 * i + c)] = in(i, c);
        m_Pixels[static_cast<std::size_t>(4 * i + 3)] = alpha ? in(i, 3) : 255;
    }
    m_Desc = {m_Pixels.data(),
              static_cast<std::int32_t>(count),
              1,
              static_cast<std::int32_t>(4 * count),
              colorSpace,
              nullptr,
              0};
}

}  // namespace zivir_python
