#include "PyColorModel.h"

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "ArrayViews.h"
#include "LibraryErrors.h"
#include "PyClassifier.h"

namespace zivir_python
{

namespace
{

constexpr IMG_ATTR kRgb = static_cast<IMG_ATTR>(1);

Zivir::enColorSpace ParseSpace(const py::object& space)
{
    if (py::isinstance<py::str>(space))
    {
        const std::string name = space.cast<std::string>();
        if (name == "rgb")
            return Zivir::enColorSpace::eRgb;
        if (name == "lab")
            return Zivir::enColorSpace::eLab;
        if (name == "hsv")
            return Zivir::enColorSpace::eHsv;
        if (name == "chroma")
            return Zivir::enColorSpace::eChroma;
    }
    throw py::value_error("space must be one of 'chroma', 'hsv', 'lab', 'rgb', not " +
                          ShortRepr(space));
}

double ParseGate(const py::object& gate)
{
    return gate.is_none() ? std::numeric_limits<double>::infinity() : gate.cast<double>();
}

void Check(bool ok, const char* message)
{
    if (!ok)
        throw CLibraryError(message != nullptr && *message != '\0' ? message
                                                                   : "the colour model failed");
}

}  // namespace

CPyColorModel::CPyColorModel(const py::object& space, int k, int votes, const py::object& gate,
                             int hueShift)
    : m_Model(ParseSpace(space), hueShift)
{
    if (hueShift < 0 || hueShift > 255)
        throw py::value_error("hue_shift must be 0..255");
    if (hueShift != 0 && m_Model.GetSpace() != Zivir::enColorSpace::eHsv)
        throw py::value_error("hue_shift is for the hsv space only");
    SetNeighbours(k, votes, gate);
}

CPyColorModel::CPyColorModel(const CPyColorModel& other)
{
    const std::unique_lock<std::mutex> lock = other.Lock();
    m_Model = other.m_Model;
}

void CPyColorModel::SetNeighbours(int k, int votes, const py::object& gate)
{
    const char* message = nullptr;
    const std::unique_lock<std::mutex> lock = Lock();
    const bool ok = m_Model.SetNeighbours(k, votes, ParseGate(gate), &message);
    Check(ok, message);
}

void CPyColorModel::Teach(const py::object& image, int id, const py::object& mask)
{
    const CImageView view(image, mask, kRgb);
    const char* message = nullptr;
    bool ok;
    {
        py::gil_scoped_release release;
        const std::unique_lock<std::mutex> lock = Lock();
        ok = m_Model.TeachImage(&view.Desc(), id, &message);
    }
    Check(ok, message);
}

void CPyColorModel::TeachPixels(const py::object& pixels, int id)
{
    const CPixelRow row(pixels, kRgb);
    const char* message = nullptr;
    const std::unique_lock<std::mutex> lock = Lock();
    const bool ok = m_Model.TeachImage(&row.Desc(), id, &message);
    Check(ok, message);
}

void CPyColorModel::TeachLabels(const py::object& image, const py::object& labels)
{
    const CImageView view(image, py::none(), kRgb);
    const py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast> map(labels);
    if (map.ndim() != 2 || map.shape(0) != view.Height() || map.shape(1) != view.Width())
        throw py::value_error("labels must be a (H, W) array of the image's size");
    const tMembershipMapImage desc{const_cast<unsigned char*>(map.data()), view.Width(),
                                   view.Height(), view.Width()};
    const char* message = nullptr;
    bool ok;
    {
        py::gil_scoped_release release;
        const std::unique_lock<std::mutex> lock = Lock();
        ok = m_Model.TeachLabels(&view.Desc(), &desc, &message);
    }
    Check(ok, message);
}

void CPyColorModel::Clear()
{
    const std::unique_lock<std::mutex> lock = Lock();
    m_Model.Clear();
}

void CPyColorModel::SetName(int id, const std::string& name)
{
    const char* message = nullptr;
    const std::unique_lock<std::mutex> lock = Lock();
    const bool ok = m_Model.SetClassName(id, name, &message);
    Check(ok, message);
}

std::string CPyColorModel::Name(int id) const
{
    const std::unique_lock<std::mutex> lock = Lock();
    return m_Model.GetClassName(id);
}

py::array CPyColorModel::ClassifyColors(const py::object& pixels) const
{
    const CPixelRow row(pixels, kRgb);
    const tColorInterfaceImage& desc = row.Desc();
    py::array_t<std::uint8_t> out(desc.Width);
    std::uint8_t* ids = out.mutable_data();
    {
        py::gil_scoped_release release;
        const std::unique_lock<std::mutex> lock = Lock();
        for (std::int32_t x = 0; x < desc.Width; ++x)
        {
            const unsigned char* p = desc.pPixels + 4 * x;
            ids[x] = static_cast<std::uint8_t>(
                m_Model.Classify(p[0] | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16));
        }
    }
    return out;
}

CPyColorTable CPyColorModel::Compile(int bits, int threads) const
{
    auto table = std::make_shared<CColorTable>();
    const char* message = nullptr;
    bool ok;
    py::bytes file = Save();
    {
        py::gil_scoped_release release;
        const std::unique_lock<std::mutex> lock = Lock();
        ok = m_Model.Compile(*table, bits, threads, &message);
    }
    Check(ok, message);
    py::dict state;
    state["model"] = file;
    state["bits"] = bits;
    return CPyColorTable::FromTable(std::move(table), state);
}

py::bytes CPyColorModel::Save() const
{
    std::vector<unsigned char> file;
    {
        const std::unique_lock<std::mutex> lock = Lock();
        file = m_Model.Save();
    }
    return py::bytes(reinterpret_cast<const char*>(file.data()), file.size());
}

CPyColorModel CPyColorModel::Load(const py::object& data)
{
    const std::string bytes = data.cast<std::string>();
    CPyColorModel model;
    const char* message = nullptr;
    const bool ok = model.m_Model.Load(reinterpret_cast<const unsigned char*>(bytes.data()),
                                       bytes.size(), &message);
    Check(ok, message);
    return model;
}

int CPyColorModel::K() const
{
    const std::unique_lock<std::mutex> lock = Lock();
    return m_Model.GetNeighbours();
}

int CPyColorModel::Votes() const
{
    const std::unique_lock<std::mutex> lock = Lock();
    return m_Model.GetVotes();
}

py::object CPyColorModel::Gate() const
{
    const std::unique_lock<std::mutex> lock = Lock();
    const double gate = m_Model.GetGate();
    return std::isinf(gate) ? py::object(py::none()) : py::object(py::float_(gate));
}

std::string CPyColorModel::Space() const
{
    switch (m_Model.GetSpace())
    {
        case Zivir::enColorSpace::eLab:
            return "lab";
        case Zivir::enColorSpace::eHsv:
            return "hsv";
        case Zivir::enColorSpace::eChroma:
            return "chroma";
        case Zivir::enColorSpace::eRgb:
            break;
    }
    return "rgb";
}

int CPyColorModel::HueShift() const { return m_Model.GetHueShift(); }

std::size_t CPyColorModel::ColorCount() const
{
    const std::unique_lock<std::mutex> lock = Lock();
    return m_Model.GetColorCount();
}

int CPyColorModel::HighestClass() const
{
    const std::unique_lock<std::mutex> lock = Lock();
    return m_Model.GetHighestClass();
}

}  // namespace zivir_python
