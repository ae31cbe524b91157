#include "PyColorQC.h"

#include "ArrayViews.h"
#include "PyClassifier.h"
#include "ZivirEvavaveredIvedor/ColorSpaces.h"

namespace zivir_python
{

py::array_t<std::uint8_t> ConvertImage(const py::object& image, int space, int hueShift)
{
    if (space < 1 || space > 4)
        throw py::value_error("space must be rgb, lab, hsv or chroma");
    // Converted from RGB pictures, whatever the array says it holds.
    const CImageView view(image, py::none(), static_cast<IMG_ATTR>(1));
    py::array_t<std::uint8_t> out({static_cast<py::ssize_t>(view.Height()),
                                   static_cast<py::ssize_t>(view.Width()), py::ssize_t{4}});
    const char* message = nullptr;
    bool ok;
    {
        py::gil_scoped_release release;
        ok = Zivir::ConvertImage(&view.Desc(), static_cast<Zivir::enColorSpace>(space),
                                 out.mutable_data(), 4 * view.Width(), hueShift, nullptr, &message);
    }
    if (!ok)
        throw CLibraryError(message != nullptr ? message : "cannot convert the image");
    return out;
}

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
        throw CLibraryError(message != nullptr && *message != '\0' ? message
                                                                   : "cannot measure the image");
    return py::module_::import("zivir._core").attr("Distances")(distance, margin, nearest);
}

}  // namespace zivir_python
