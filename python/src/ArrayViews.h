// numpy arrays seen as the classifier's image descriptors: read in place
// where the layout allows (any row stride, negative included), widened or
// copied once where it does not.
#ifndef ZIVIR_PYTHON_ARRAYVIEWS_H
#define ZIVIR_PYTHON_ARRAYVIEWS_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "ZivirEvavaveredIvedor/ColorClassifier.h"

namespace zivir_python
{

namespace py = pybind11;

// An (H, W, 3|4) uint8 image and its optional (H, W) mask as a descriptor.
// Holds what the descriptor points into; build it with the GIL held, use
// the descriptor without it.
class CImageView
{
public:
    // downward: rows must run downward in memory (positive stride), as the
    // image statistics kernels require; other layouts are copied.
    // threeBytes: (H, W, 3) arrays are read in place as three-byte pixels
    // (packed three-byte pixels, else copied once as such) for consumers
    // that take them (the colour table); otherwise widened to four bytes,
    // alpha 255.
    CImageView(const py::object& image, const py::object& mask, IMG_ATTR colorSpace,
               bool downward = false, bool threeBytes = false);

    const tColorInterfaceImage& Desc() const { return m_Desc; }
    // 4, or 3 for an (H, W, 3) array read as three-byte pixels.
    int BytesPerPixel() const { return m_BytesPerPixel; }
    std::int32_t Width() const { return m_Desc.Width; }
    std::int32_t Height() const { return m_Desc.Height; }

private:
    py::array m_Image;  // the array read, or its contiguous copy
    py::array m_Mask;
    std::vector<unsigned char> m_Widened;  // three channels made four, alpha 255
    tColorInterfaceImage m_Desc{};
    int m_BytesPerPixel = 4;
};

// The channel order keyword of the bindings: false for "rgb", true for
// "bgr" (channels 0 and 2 swapped in memory, as OpenCV holds pictures);
// "rgba" and "bgra" read alike. ValueError for anything else.
bool IsBgrOrder(const py::object& order);

// An (H, W, 3|4) uint8 image and its optional (H, W) mask, for the library
// calls that read four-byte RGB(A) pixels only, in bands of at most
// kBandPixels pixels. A four-byte RGB(A) array the library can read where it
// lies is one band, in place; any other (BGR order, three channels, a layout
// the library cannot walk) is repacked band by band into one reused buffer
// as four-byte RGBA (alpha 255 for three channels), so what it costs in
// memory does not grow with the image. Build it with the GIL held; Band()
// reads only what the constructor took, without it.
class CPixelBands
{
public:
    static constexpr std::int32_t kBandPixels = 65536;

    // One band: its descriptor (pixels, mask and the image's colour space),
    // its first pixel's place in the image, and whether its mask (if any)
    // selects a pixel.
    struct tBand
    {
        const tColorInterfaceImage* Desc;
        std::int32_t X;
        std::int32_t Y;
        bool Selected;
    };

    CPixelBands(const py::object& image, const py::object& mask, IMG_ATTR colorSpace, bool bgr);

    std::int32_t Width() const { return m_Width; }
    std::int32_t Height() const { return m_Height; }
    std::size_t Count() const { return m_Count; }
    // The colour space the image's descriptors carry.
    IMG_ATTR ColorSpace() const
    {
        return m_InPlace ? m_InPlace->Desc().ColorSpace : m_Band.ColorSpace;
    }
    // Band `index` (0 .. Count() - 1, rows downward); its descriptor stays
    // valid until the next call.
    tBand Band(std::size_t index);

private:
    std::unique_ptr<CImageView> m_InPlace;
    py::array m_Image;
    py::array m_Mask;
    const std::uint8_t* m_Pixels = nullptr;
    py::ssize_t m_Strides[3] = {};
    const std::uint8_t* m_MaskPixels = nullptr;
    py::ssize_t m_MaskStrides[2] = {};
    int m_Channels = 4;
    bool m_Bgr = false;
    std::int32_t m_Width = 0;
    std::int32_t m_Height = 0;
    std::int32_t m_RowsPerBand = 1;   // whole rows per band, or
    std::int32_t m_PiecesPerRow = 1;  // pieces of one row per band
    std::size_t m_Count = 1;
    std::vector<unsigned char> m_Packed;  // one band of RGBA pixels
    std::vector<unsigned char> m_PackedMask;
    tColorInterfaceImage m_Band{};
};

// The (H, W) uint8 map a classification writes: `out` when given (any
// downward row stride, packed columns), else a new array.
class CMapView
{
public:
    CMapView(const py::object& out, std::int32_t width, std::int32_t height);
    const tMembershipMapImage& Desc() const { return m_Desc; }
    py::array Array() const { return m_Array; }

private:
    py::array m_Array;
    tMembershipMapImage m_Desc{};
};

// An (H, W) uint8 map of class IDs to read (any host's map): in place when
// its columns are packed and its rows run downward, else copied once.
class CMapInput
{
public:
    explicit CMapInput(const py::object& map);
    const tMembershipMapImage& Desc() const { return m_Desc; }

private:
    py::array m_Array;  // the array read, or its packed copy
    tMembershipMapImage m_Desc{};
};

// An (N, 3|4) uint8 array of pixels as one image row of four-byte pixels.
class CPixelRow
{
public:
    CPixelRow(const py::object& pixels, IMG_ATTR colorSpace);
    const tColorInterfaceImage& Desc() const { return m_Desc; }

private:
    std::vector<unsigned char> m_Pixels;
    tColorInterfaceImage m_Desc{};
};

}  // namespace zivir_python

#endif
