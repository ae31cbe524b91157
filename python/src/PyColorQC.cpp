/*
 * Colour-space helpers and distance maps for Python. ConvertImage converts each pixel band of an
 * image into one (H, W, 4) array. ChooseHueShift converts every taught pixel to HSV and passes
 * parallel hue, saturation and class arrays to the library. FitAdvice only forwards to the
 * library's JudgeFit and FitAdvice. CPyColorDistance compiles its distance data once from a
 * classifier and shares it read-only; each Measure call fills three fresh maps and wraps them in
 * zivir._core.Distances.
 */
#include "PyColorQC.h"

#include <cstring>
#include <vector>

#include "ArrayViews.h"
#include "PyClassifier.h"
#include "ZivirEvavaveredIvedor/ColorSpaces.h"
#include "ZivirEvavaveredIvedor/ThresholdPolicy.h"

namespace zivir_python
{

py::array_t<std::uint8_t> ConvertImage(const py::object& image, int space, int hueShift,
                                       const py::object& order)
{
    // The space is checked before it is cast to the library's enum, because the cast alone would
    // accept any int.
    if (space < 1 || space > 4)
        throw py::value_error("space must be rgb, lab, hsv or chroma");
    // Converted from RGB pictures, whatever the array says it holds.
    CPixelBands bands(image, py::none(), static_cast<IMG_ATTR>(1), IsBgrOrder(order));
    const std::int32_t width = bands.Width();
    // The output covers the whole image. Each band writes at its own X, Y offset with a row stride
    // of 4 * width bytes. For example, a band at X=10, Y=2 of a 100-wide image starts 4 * (2 * 100
    // + 10) = 840 bytes in.
    py::array_t<std::uint8_t> out({static_cast<py::ssize_t>(bands.Height()),
                                   static_cast<py::ssize_t>(width), py::ssize_t{4}});
    unsigned char* pixels = out.mutable_data();
    const char* message = nullptr;
    bool ok = true;
    {
        py::gil_scoped_release release;
        // Conversion stops at the first failing band. A null message falls back to the generic
        // text below.
        for (std::size_t i = 0; ok && i < bands.Count(); ++i)
        {
            const CPixelBands::tBand band = bands.Band(i);
            ok = Zivir::ConvertImage(band.Desc, static_cast<Zivir::enColorSpace>(space),
                                     pixels + 4 * (std::ptrdiff_t{band.Y} * width + band.X),
                                     4 * width, hueShift, nullptr, &message);
        }
    }
    if (!ok)
        throw CLibraryError(message != nullptr ? message : "cannot convert the image");
    return out;
}

// IDs 0..255 are accepted, so counter-examples (ID 0) can be included. The hue is the low byte and
// the saturation the second byte of each pixel converted with shift 0. An empty dict passes three
// empty arrays with a count of 0.
int ChooseHueShift(const py::dict& taught)
{
    std::vector<std::uint8_t> hues, saturations, classOf;
    for (const auto& [key, value] : taught)
    {
        const int id = key.cast<int>();
        if (id < 0 || id > 255)
            throw py::value_error("choose_hue_shift: class IDs are 0..255");
        const CPixelRow row(py::reinterpret_borrow<py::object>(value), static_cast<IMG_ATTR>(1));
        const tColorInterfaceImage& d = row.Desc();
        for (std::int32_t i = 0; i < d.Width; ++i)
        {
            std::uint32_t rgba;
            // memcpy reads the 4-byte pixel without needing an aligned pointer.
            std::memcpy(&rgba, d.pPixels + 4 * i, sizeof rgba);
            const std::uint32_t hsv = Zivir::ConvertPixel(rgba, Zivir::enColorSpace::eHsv, 0);
            hues.push_back(static_cast<std::uint8_t>(hsv & 0xFFu));
            saturations.push_back(static_cast<std::uint8_t>((hsv >> 8) & 0xFFu));
            classOf.push_back(static_cast<std::uint8_t>(id));
        }
    }
    return Zivir::ChooseHueShift(hues.data(), saturations.data(), classOf.data(), hues.size());
}

std::string FitAdvice(double ownAccepted, double pictureShare, double taughtShare,
                      double beyondFloors)
{
    return Zivir::FitAdvice(Zivir::JudgeFit(ownAccepted, pictureShare, taughtShare, beyondFloors));
}

// The distances are compiled with the GIL released. m_Distance is set only once the compile
// succeeds, so a constructed object always holds data.
CPyColorDistance::CPyColorDistance(const CZivirEvavaveredIvedor& classifier, IMG_ATTR colorSpace)
    : m_ColorSpace(colorSpace)
{
    auto distance = std::make_shared<CColorDistance>();
    const char* message = nullptr;
    bool ok;
    {
        py::gil_scoped_release release;
        ok = distance->Compile(classifier, &message);
    }
    if (!ok)
        throw CLibraryError(message != nullptr && *message != '\0' ? message
                                                                   : "cannot compile distances");
    m_Distance = std::move(distance);
}

// The image is read in the colour space the distances were built for. When the call fails,
// ThrowImageFailure is given both the image's space and that space. The three maps all use the
// width as their row stride, and zivir._core is imported on each call to build the result.
py::object CPyColorDistance::Measure(const py::object& image, const py::object& mask,
                                     int threads) const
{
    if (threads < 0)
        throw py::value_error("threads must be 0 (the OpenMP default) or more");
    const CImageView view(image, mask, static_cast<IMG_ATTR>(m_ColorSpace));
    const py::ssize_t height = view.Height();
    const py::ssize_t width = view.Width();
    py::array_t<float> distance({height, width});
    py::array_t<float> margin({height, width});
    py::array_t<std::uint8_t> nearest({height, width});
    const tDistanceMaps maps{distance.mutable_data(), view.Width(),
                             margin.mutable_data(),   view.Width(),
                             nearest.mutable_data(),  view.Width()};
    const char* message = nullptr;
    bool ok;
    {
        py::gil_scoped_release release;
        ok = m_Distance->Measure(&view.Desc(), &maps, threads, &message);
    }
    if (!ok)
        ThrowImageFailure(message, "cannot measure the image", view.Desc().ColorSpace,
                          m_ColorSpace);
    return py::module_::import("zivir._core").attr("Distances")(distance, margin, nearest);
}

}  // namespace zivir_python
