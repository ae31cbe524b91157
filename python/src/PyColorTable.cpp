/*
 * CPyColorTable pairs a shared, immutable compiled CColorTable with the state dict it is pickled
 * as. It is built by compiling a classifier, by wrapping a table from CPyColorModel::Compile, or
 * by FromState. FromState tells model pickles (a dict with "model") from classifier pickles and
 * keeps up to eight compiled tables per process, shared by every table unpickled from the same
 * state. Classify, Count and TimeNative view the image in the table's colour space, build a pixel
 * layout and call the table with the GIL released.
 */
#include "PyColorTable.h"

#include <array>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "ArrayViews.h"
#include "LibraryErrors.h"
#include "PyClassifier.h"
#include "PyColorModel.h"

namespace zivir_python
{

namespace
{

// What tells compiled tables apart: the stream and the alpha thresholds.
std::string CacheKey(const py::dict& state)
{
    // The key is the stream followed by 5 bytes per alpha pair: the low byte of the ID, then the
    // float's four bytes. For example, (3, 0.5f) appends byte 3 and the bytes of 0.5f.
    std::string key = state["stream"].cast<std::string>();
    for (const py::handle pair : state["alpha"].cast<py::list>())
    {
        const auto [id, value] = pair.cast<std::pair<int, float>>();
        char bytes[5] = {static_cast<char>(id)};
        std::memcpy(bytes + 1, &value, sizeof value);
        key.append(bytes, sizeof bytes);
    }
    return key;
}

}  // namespace

// The classifier is compiled with the GIL released, and m_Table is set only after success.
CPyColorTable::CPyColorTable(const CZivirEvavaveredIvedor& classifier, py::dict state)
    : m_State(std::move(state))
{
    auto table = std::make_shared<CColorTable>();
    const char* message = nullptr;
    bool ok;
    {
        py::gil_scoped_release release;
        ok = table->Compile(classifier, &message);
    }
    if (!ok)
        throw CLibraryError(message != nullptr && *message != '\0' ? message
                                                                   : "cannot compile the table");
    m_Table = std::move(table);
}

CPyColorTable::CPyColorTable(std::shared_ptr<const CColorTable> table, py::dict state)
    : m_Table(std::move(table)), m_State(std::move(state))
{
}

CPyColorTable CPyColorTable::FromTable(std::shared_ptr<const CColorTable> table, py::dict state)
{
    return CPyColorTable(std::move(table), std::move(state));
}

CPyColorTable CPyColorTable::FromState(const py::object& state)
{
    // Workers unpickle the same table for every block: compile each
    // classifier once per process. A handful of recent ones is plenty.
    static std::mutex lock;
    static std::map<std::string, std::shared_ptr<const CColorTable>> compiled;
    // A model pickle is keyed by "model", the bits and the model file, and rebuilt by loading and
    // compiling with threads 0.
    if (py::isinstance<py::dict>(state) && state.cast<py::dict>().contains("model"))
    {
        const py::dict modelState = state.cast<py::dict>();
        const int bits = modelState["bits"].cast<int>();
        const std::string key =
            "model" + std::to_string(bits) + modelState["model"].cast<std::string>();
        {
            const std::lock_guard<std::mutex> hold(lock);
            const auto found = compiled.find(key);
            if (found != compiled.end())
                return CPyColorTable(found->second, modelState);
        }
        // Compiling happens outside the mutex, so two threads may compile the same state at once.
        // The later emplace then keeps the entry already stored, and both callers still get a
        // valid table.
        CPyColorTable table =
            CPyColorModel::Load(modelState["model"]).Compile(py::int_(bits), py::int_(0));
        const std::lock_guard<std::mutex> hold(lock);
        // Reaching eight entries wipes the whole cache rather than evicting one.
        if (compiled.size() >= 8)
            compiled.clear();
        compiled.emplace(key, table.m_Table);
        return table;
    }
    CPyClassifier classifier = CPyClassifier::FromState(state);
    // The key and the returned table's state come from the rebuilt classifier's own State(), not
    // from the pickle as given.
    py::dict canonical = classifier.State();
    const std::string key = CacheKey(canonical);
    {
        const std::lock_guard<std::mutex> hold(lock);
        const auto found = compiled.find(key);
        if (found != compiled.end())
            return CPyColorTable(found->second, canonical);
    }
    CPyColorTable table = classifier.Compile();
    const std::lock_guard<std::mutex> hold(lock);
    if (compiled.size() >= 8)
        compiled.clear();
    compiled.emplace(key, table.m_Table);
    return table;
}

namespace
{

void CheckThreads(int threads)
{
    if (threads < 0)
        throw py::value_error("threads must be 0 (the host's worker-thread setting) or more");
}

// Bytes per pixel come from the view, and only the channel order comes from the order argument.
CColorTable::tPixelLayout LayoutOf(const CImageView& view, const py::object& order)
{
    CColorTable::tPixelLayout layout;
    layout.BytesPerPixel = view.BytesPerPixel();
    layout.Order = IsBgrOrder(order) ? CColorTable::eOrderBgr : CColorTable::eOrderRgb;
    return layout;
}

// A failed call's message, with the conversion to make when the image is in
// another colour space than the table's.
void Check(bool ok, const char* message, const char* otherwise, const CImageView& view,
           int tableSpace)
{
    if (!ok)
        ThrowImageFailure(message, otherwise, view.Desc().ColorSpace, tableSpace, "table");
}

}  // namespace

// The 256 counters are always allocated but are passed to the table only when counts is true. The
// result is then a (map, counts) tuple; otherwise it is the map alone.
py::object CPyColorTable::Classify(const py::object& image, const py::object& mask, int threads,
                                   bool counts, const py::object& out,
                                   const py::object& order) const
{
    CheckThreads(threads);
    const CImageView view(image, mask, static_cast<IMG_ATTR>(ColorSpace()), false, true);
    const CColorTable::tPixelLayout layout = LayoutOf(view, order);
    const CMapView map(out, view.Width(), view.Height());
    py::array_t<std::uint32_t> perID(256);
    std::uint32_t* countsOut = counts ? perID.mutable_data() : nullptr;
    const char* message = nullptr;
    bool ok;
    {
        py::gil_scoped_release release;
        ok = m_Table->Classify(&view.Desc(), layout, &map.Desc(), threads, countsOut, &message);
    }
    Check(ok, message, "cannot classify the image", view, ColorSpace());
    if (counts)
        return py::make_tuple(map.Array(), perID);
    return map.Array();
}

py::array_t<std::uint32_t> CPyColorTable::Count(const py::object& image, const py::object& mask,
                                                int threads, const py::object& order) const
{
    CheckThreads(threads);
    const CImageView view(image, mask, static_cast<IMG_ATTR>(ColorSpace()), false, true);
    const CColorTable::tPixelLayout layout = LayoutOf(view, order);
    py::array_t<std::uint32_t> perID(256);
    std::uint32_t* counts = perID.mutable_data();
    const char* message = nullptr;
    bool ok;
    {
        py::gil_scoped_release release;
        ok = m_Table->Count(&view.Desc(), layout, threads, counts, &message);
    }
    Check(ok, message, "cannot count the image's classes", view, ColorSpace());
    return perID;
}

// Classifies with rgb order and no mask, holding the GIL released for the whole loop. The best
// time is the shortest run. Any failed run returns -1.0, and repeats of 0 or fewer return 0.0.
// threads is passed on unchecked.
double CPyColorTable::TimeNative(const py::object& image, int threads, int repeats) const
{
    const CImageView view(image, py::none(), static_cast<IMG_ATTR>(ColorSpace()), false, true);
    const CColorTable::tPixelLayout layout = LayoutOf(view, py::str("rgb"));
    const CMapView map(py::none(), view.Width(), view.Height());
    py::gil_scoped_release release;
    double best = 0.0;
    for (int run = 0; run < repeats; ++run)
    {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = m_Table->Classify(&view.Desc(), layout, &map.Desc(), threads);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!ok)
            return -1.0;
        best = run == 0 || seconds < best ? seconds : best;
    }
    return best;
}

}  // namespace zivir_python
