/*
 * Wraps a Zivir::CColorModel for Python. Arguments are parsed and range-checked first, then the
 * model is read or changed under Lock(), with the GIL released around the heavier library calls. A
 * false return from the library becomes a CLibraryError through Check, carrying the library's
 * message. Display colours are kept only in m_Colors beside the model: the model file from Save
 * carries everything else, and State/FromState pair the two for pickling. Compile copies the model
 * under the lock, then saves and compiles that copy without the lock.
 */
#include "PyColorModel.h"

#include <pybind11/stl.h>

#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include "Arguments.h"
#include "ArrayViews.h"
#include "LibraryErrors.h"
#include "ZivirEvavaveredIvedor/ClassifierFile.h"

namespace zivir_python
{

namespace
{

// The attribute that every image and pixel row in this file is read with, so the model is always
// taught and queried with pixels in that form.
constexpr IMG_ATTR kRgb = static_cast<IMG_ATTR>(1);
// Bounds wide enough to accept any int, which leaves the real range check to the library (votes,
// bits, class IDs).
constexpr int kIntMin = std::numeric_limits<int>::min();
constexpr int kIntMax = std::numeric_limits<int>::max();

// Only the exact lowercase names are accepted, so "RGB" or a non-string raises ValueError, with
// the value shown through ShortRepr.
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

// None means no gate and becomes infinity; Gate() turns an infinite gate back into None.
double ParseGate(const py::object& gate)
{
    return gate.is_none() ? std::numeric_limits<double>::infinity() : NumberArgument(gate, "gate");
}

// Class IDs as the library takes them: its own message for those out of
// range ("Class ID must be 0..255").
int ClassIdArgument(const py::handle& id) { return IntArgument(id, "id", kIntMin, kIntMax); }

// A null or empty library message is replaced by a generic one, so the raised error never has
// blank text.
void Check(bool ok, const char* message)
{
    if (!ok)
        throw CLibraryError(message != nullptr && *message != '\0' ? message
                                                                   : "the colour model failed");
}

}  // namespace

// The hue shift is checked against 0..255 and allowed to be non-zero only for hsv. The model is
// then built with space and shift before SetNeighbours applies and checks k, votes and gate, so a
// bad k raises before the object is returned.
CPyColorModel::CPyColorModel(const py::object& space, const py::object& k, const py::object& votes,
                             const py::object& gate, const py::object& hueShift)
{
    const Zivir::enColorSpace parsed = ParseSpace(space);
    const int shift = IntArgument(hueShift, "hue_shift", 0, 255);
    if (shift != 0 && parsed != Zivir::enColorSpace::eHsv)
        throw py::value_error("hue_shift is for the hsv space only");
    m_Model = Zivir::CColorModel(parsed, shift);
    SetNeighbours(k, votes, gate);
}

// Only the source is locked, so its model and colours are copied as one consistent pair; this
// object's own mutex is freshly constructed, since mutexes cannot be copied.
CPyColorModel::CPyColorModel(const CPyColorModel& other)
{
    const std::unique_lock<std::mutex> lock = other.Lock();
    m_Model = other.m_Model;
    m_Colors = other.m_Colors;
}

// The uncontended case takes the mutex with a try_lock and keeps the GIL. Only when the mutex is
// busy is the GIL dropped while blocking. It is taken back when `release` leaves scope, so the
// caller returns holding both the GIL and the mutex.
std::unique_lock<std::mutex> CPyColorModel::Lock() const
{
    std::unique_lock<std::mutex> lock(m_Lock, std::defer_lock);
    if (!lock.try_lock())
    {
        py::gil_scoped_release release;
        lock.lock();
    }
    return lock;
}

// The copy is made with the GIL released while the mutex is held. The GIL is taken back before the
// mutex is unlocked, because `release` is destroyed before `lock`.
Zivir::CColorModel CPyColorModel::Snapshot() const
{
    const std::unique_lock<std::mutex> lock = Lock();
    py::gil_scoped_release release;
    return m_Model;
}

// All three arguments are parsed before the lock is taken, because parsing calls into Python. k is
// bounded to 1..kMaxNeighbours here, while votes and gate are checked only by the library.
void CPyColorModel::SetNeighbours(const py::object& k, const py::object& votes,
                                  const py::object& gate)
{
    const int neighbours = IntArgument(k, "k", 1, Zivir::CColorModel::kMaxNeighbours);
    const int needed = IntArgument(votes, "votes", kIntMin, kIntMax);
    const double distance = ParseGate(gate);
    const char* message = nullptr;
    const std::unique_lock<std::mutex> lock = Lock();
    const bool ok = m_Model.SetNeighbours(neighbours, needed, distance, &message);
    Check(ok, message);
}

// The image and mask are turned into pixel bands before locking. The class ID range is left to the
// library.
void CPyColorModel::Teach(const py::object& image, const py::object& id, const py::object& mask,
                          const py::object& order)
{
    const int classId = ClassIdArgument(id);
    CPixelBands bands(image, mask, kRgb, IsBgrOrder(order));
    const char* message = nullptr;
    bool ok = true;
    const std::unique_lock<std::mutex> lock = Lock();
    {
        py::gil_scoped_release release;
        // A single band is taught straight into the model, which skips the copy.
        if (bands.Count() == 1)
            ok = m_Model.TeachImage(bands.Band(0).Desc, classId, &message);
        else
        {
            // All or nothing: the bands go into a copy that replaces the
            // model once every band is in.
            Zivir::CColorModel trial = m_Model;
            // The loop stops at the first failing band and keeps that band's message. On failure
            // the trial is dropped and m_Model stays as it was.
            for (std::size_t i = 0; ok && i < bands.Count(); ++i)
                ok = trial.TeachImage(bands.Band(i).Desc, classId, &message);
            if (ok)
                m_Model = std::move(trial);
        }
    }
    Check(ok, message);
}

// The pixels are read as one row and taught in a single TeachImage call, all under one class ID.
void CPyColorModel::TeachPixels(const py::object& pixels, const py::object& id)
{
    const int classId = ClassIdArgument(id);
    const CPixelRow row(pixels, kRgb);
    const char* message = nullptr;
    bool ok;
    const std::unique_lock<std::mutex> lock = Lock();
    {
        py::gil_scoped_release release;
        ok = m_Model.TeachImage(&row.Desc(), classId, &message);
    }
    Check(ok, message);
}

// The labels are forced to C-contiguous uint8, so for example int64 labels are converted, and they
// must match the image's height and width exactly. Their row stride is the width because a
// contiguous uint8 array has one byte per label.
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
    const std::unique_lock<std::mutex> lock = Lock();
    {
        py::gil_scoped_release release;
        ok = m_Model.TeachLabels(&view.Desc(), &desc, &message);
    }
    Check(ok, message);
}

// Empties the model and the display colours together, so no colours outlive the classes they were
// given for.
void CPyColorModel::Clear()
{
    const std::unique_lock<std::mutex> lock = Lock();
    m_Model.Clear();
    m_Colors.clear();
}

void CPyColorModel::SetName(const py::object& id, const std::string& name)
{
    const int classId = ClassIdArgument(id);
    const char* message = nullptr;
    const std::unique_lock<std::mutex> lock = Lock();
    const bool ok = m_Model.SetClassName(classId, name, &message);
    Check(ok, message);
}

std::string CPyColorModel::Name(const py::object& id) const
{
    const int classId = ClassIdArgument(id);
    const std::unique_lock<std::mutex> lock = Lock();
    return m_Model.GetClassName(classId);
}

// The class ID is the top byte of each stored colour, and 0 (counter-examples) is skipped. A
// repeated ID is dropped only when it follows the same ID, so IDs 0,0,3,3,5 give [3,5], while
// 3,5,3 gives [3,5,3]. The caller must already hold the lock.
std::vector<int> CPyColorModel::ClassesLocked() const
{
    std::vector<int> ids;
    for (std::size_t i = 0; i < m_Model.GetColorCount(); ++i)
    {
        const int id = static_cast<int>(m_Model.GetColor(i) >> 24);
        if (id != 0 && (ids.empty() || ids.back() != id))
            ids.push_back(id);
    }
    return ids;
}

std::vector<int> CPyColorModel::Classes() const
{
    const std::unique_lock<std::mutex> lock = Lock();
    return ClassesLocked();
}

// The 256 counters are allocated and zeroed before locking. The top byte of each taught colour
// picks the counter it adds to.
py::array_t<std::uint64_t> CPyColorModel::ColorsPerClass() const
{
    py::array_t<std::uint64_t> counts(256);
    std::uint64_t* out = counts.mutable_data();
    std::fill(out, out + 256, 0);
    const std::unique_lock<std::mutex> lock = Lock();
    for (std::size_t i = 0; i < m_Model.GetColorCount(); ++i)
        ++out[m_Model.GetColor(i) >> 24];
    return counts;
}

// Takes the union of taught classes and classes with a stored name, in ascending order from
// std::set. Unnamed taught classes are reported under DefaultClassName.
py::dict CPyColorModel::Names() const
{
    const std::unique_lock<std::mutex> lock = Lock();
    std::set<int> ids;
    for (int id : ClassesLocked())
        ids.insert(id);
    for (int id = 1; id < 256; ++id)
        if (!m_Model.GetClassName(id).empty())
            ids.insert(id);
    py::dict names;
    for (int id : ids)
    {
        const std::string name = m_Model.GetClassName(id);
        names[py::int_(id)] = name.empty() ? Zivir::DefaultClassName(id) : name;
    }
    return names;
}

// Every key (1..255) and name is parsed before locking, so one bad entry changes nothing. Names
// must end up unique over every taught or named class, with defaults counted. For example, giving
// class 5 the default name of an unnamed taught class 2 is refused. The renames are applied to a
// copy that replaces the model only if every SetClassName succeeds.
void CPyColorModel::SetNames(const py::dict& names)
{
    // Checked before parsing: more than 255 entries cannot all be distinct valid class IDs.
    if (py::len(names) > 255)
        throw py::value_error("names: at most 255 classes");
    std::map<int, std::string> given;
    for (const auto& [key, value] : names)
        given[IntArgument(key, "class ID", 1, 255)] = ClassNameArgument(value);
    const std::unique_lock<std::mutex> lock = Lock();
    // Unique among every class's name, defaults included, as a classifier's.
    const std::vector<int> taught = ClassesLocked();
    std::set<int> ids(taught.begin(), taught.end());
    for (int id = 1; id < 256; ++id)
        if (!m_Model.GetClassName(id).empty() || given.count(id) != 0)
            ids.insert(id);
    std::map<std::string, int> owner;
    for (int id : ids)
    {
        const auto named = given.find(id);
        const std::string kept = m_Model.GetClassName(id);
        const std::string name = named != given.end() ? named->second
                                 : kept.empty()       ? Zivir::DefaultClassName(id)
                                                      : kept;
        // The emplace fails when another class already owns the name; owner[name] is that earlier,
        // lower ID.
        if (!owner.emplace(name, id).second)
            throw py::value_error("names: classes " + std::to_string(owner[name]) + " and " +
                                  std::to_string(id) + " would both be named '" + name + "'");
    }
    Zivir::CColorModel renamed = m_Model;
    for (const auto& [id, name] : given)
    {
        const char* message = nullptr;
        Check(renamed.SetClassName(id, name, &message), message);
    }
    m_Model = std::move(renamed);
}

// Only colours set through SetColors appear here; classes without one are absent.
py::dict CPyColorModel::Colors() const
{
    const std::unique_lock<std::mutex> lock = Lock();
    py::dict colors;
    for (const auto& [id, rgb] : m_Colors)
        colors[py::int_(id)] = py::make_tuple(rgb[0], rgb[1], rgb[2]);
    return colors;
}

// Merges into the colours already held: IDs missing from the dict keep their colour, and the IDs
// need not be taught classes. Everything is parsed before locking, so a bad entry leaves m_Colors
// unchanged.
void CPyColorModel::SetColors(const py::dict& colors)
{
    if (py::len(colors) > 255)
        throw py::value_error("colors: at most 255 classes");
    std::map<int, std::array<std::uint8_t, 3>> given;
    for (const auto& [key, value] : colors)
        given[IntArgument(key, "class ID", 1, 255)] = ColorArgument(value);
    const std::unique_lock<std::mutex> lock = Lock();
    for (const auto& [id, rgb] : given)
        m_Colors[id] = rgb;
}

// Each pixel is 4 bytes and is packed as R | G<<8 | B<<16, with the fourth byte ignored. For
// example, (10, 20, 30, 255) becomes 0x001E140A. The output is allocated before the GIL is
// released, and each result is narrowed to uint8.
py::array CPyColorModel::ClassifyColors(const py::object& pixels) const
{
    const CPixelRow row(pixels, kRgb);
    const tColorInterfaceImage& desc = row.Desc();
    py::array_t<std::uint8_t> out(desc.Width);
    std::uint8_t* ids = out.mutable_data();
    const std::unique_lock<std::mutex> lock = Lock();
    py::gil_scoped_release release;
    for (std::int32_t x = 0; x < desc.Width; ++x)
    {
        const unsigned char* p = desc.pPixels + 4 * x;
        ids[x] = static_cast<std::uint8_t>(
            m_Model.Classify(p[0] | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16));
    }
    return out;
}

// bits is range-checked by the library, and threads must be 0..kMaxCompileThreads. An empty model
// raises before any work is done. The {"model", "bits"} state is the form CPyColorTable::FromState
// recognises and recompiles from.
CPyColorTable CPyColorModel::Compile(const py::object& bits, const py::object& threads) const
{
    const int resolution = IntArgument(bits, "bits", kIntMin, kIntMax);
    const int team = IntArgument(threads, "threads", 0, kMaxCompileThreads);
    // One snapshot is both compiled and saved as the table's pickle: the
    // model may be taught meanwhile without making them differ.
    const Zivir::CColorModel snapshot = Snapshot();
    if (snapshot.GetColorCount() == 0)
        throw CLibraryError("Model has no taught colours: teach a class before compiling");
    auto table = std::make_shared<CColorTable>();
    const char* message = nullptr;
    std::vector<unsigned char> file;
    bool ok;
    {
        py::gil_scoped_release release;
        // The snapshot is saved and compiled without the lock, so other threads can keep teaching
        // m_Model meanwhile.
        file = snapshot.Save();
        ok = snapshot.Compile(*table, resolution, team, &message);
    }
    Check(ok, message);
    py::dict state;
    state["model"] = py::bytes(reinterpret_cast<const char*>(file.data()), file.size());
    state["bits"] = resolution;
    return CPyColorTable::FromTable(std::move(table), state);
}

// The file is built under the lock with the GIL released. The bytes object is created only after
// the GIL is back.
py::bytes CPyColorModel::Save() const
{
    std::vector<unsigned char> file;
    const std::unique_lock<std::mutex> lock = Lock();
    {
        py::gil_scoped_release release;
        file = m_Model.Save();
    }
    return py::bytes(reinterpret_cast<const char*>(file.data()), file.size());
}

// Accepts any 1-D buffer of single bytes with unit stride (bytes, bytearray, or a contiguous uint8
// memoryview), but not str. The private default constructor gives a model that no other thread can
// see yet, so it is loaded without locking, and it starts with no display colours.
CPyColorModel CPyColorModel::Load(const py::object& data)
{
    if (!py::isinstance<py::buffer>(data) || py::isinstance<py::str>(data))
        throw py::type_error(
            "data must be the model file's bytes, not " +
            py::str(py::type::handle_of(data).attr("__name__")).cast<std::string>());
    const py::buffer_info info = data.cast<py::buffer>().request();
    if (info.ndim != 1 || info.itemsize != 1 || info.strides[0] != 1)
        throw py::value_error("data must be contiguous bytes");
    CPyColorModel model;
    const char* message = nullptr;
    const bool ok = model.m_Model.Load(static_cast<const unsigned char*>(info.ptr),
                                       static_cast<std::size_t>(info.size), &message);
    Check(ok, message);
    return model;
}

// Returns the tuple (model bytes, colours dict), the form FromState reads.
py::tuple CPyColorModel::State() const
{
    py::dict colors = Colors();
    return py::make_tuple(Save(), colors);
}

// A tuple must have exactly two items, the second a dict. The colours go through SetColors and are
// validated again.
CPyColorModel CPyColorModel::FromState(const py::object& state)
{
    // Older pickles are the model file alone.
    if (!py::isinstance<py::tuple>(state))
        return Load(state);
    const py::tuple parts = state.cast<py::tuple>();
    if (parts.size() != 2 || !py::isinstance<py::dict>(parts[1]))
        throw py::value_error("not a pickled ColorModel");
    CPyColorModel model = Load(parts[0]);
    model.SetColors(parts[1].cast<py::dict>());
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

// The lock is dropped before the Python object is made. An infinite gate is reported as None,
// matching ParseGate.
py::object CPyColorModel::Gate() const
{
    double gate;
    {
        const std::unique_lock<std::mutex> lock = Lock();
        gate = m_Model.GetGate();
    }
    return std::isinf(gate) ? py::object(py::none()) : py::object(py::float_(gate));
}

std::string CPyColorModel::Space() const
{
    const std::unique_lock<std::mutex> lock = Lock();
    // eRgb, and any value not listed, falls through to "rgb".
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

int CPyColorModel::HueShift() const
{
    const std::unique_lock<std::mutex> lock = Lock();
    return m_Model.GetHueShift();
}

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
