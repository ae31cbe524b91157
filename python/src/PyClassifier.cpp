/*
 * Wraps the colour classifier library for Python, holding one library classifier behind a mutex
 * together with class names, class colours and a teaching record of per-class channel histograms
 * kept beside it. Most public methods take Lock() first, check class IDs, and call EnsureReady,
 * which closes an open teaching period and, the first time thresholds were never given, applies
 * the default policy. Calls that can fail halfway work on a copy of the classifier and assign it
 * back only on success. Long library calls release the GIL while the mutex guards the classifier.
 * Saving, loading and pickling carry the stream, alpha thresholds, names, colours, the
 * thresholds-given flag and the record.
 */
#include "PyClassifier.h"

#include <pybind11/stl.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Arguments.h"
#include "ArrayViews.h"
#include "PyColorQC.h"
#include "PyColorTable.h"
#include "ZivirEvavaveredIvedor/ColorSpaces.h"
#include "ZivirEvavaveredIvedor/CounterExampleThresholds.h"
#include "ZivirEvavaveredIvedor/SigmaThresholds.h"
#include "ZivirEvavaveredIvedor/ThresholdPolicy.h"

namespace zivir_python
{

namespace
{

// Components name a set of channels, not an order: letters of "rgba", each
// at most once, in that order. Any other order reads as a channel order it
// would not be ("bgr" would still take channel 0 as red), so it is refused.
std::uint8_t ParseComponents(const py::object& components)
{
    // Each letter's bit is its index in "rgba", so "rgb" gives 1|2|4 = 7 and "ra" gives 1|8 = 9.
    // An empty string gives 0.
    if (py::isinstance<py::str>(components))
    {
        const std::string text = components.cast<std::string>();
        const std::string letters = "rgba";
        std::uint8_t selector = 0;
        std::size_t last = 0;
        for (std::size_t i = 0; i < text.size(); ++i)
        {
            const std::size_t c = letters.find(text[i]);
            if (c == std::string::npos)
                throw py::value_error("components: letters from \"rgba\", not \"" + text + "\"");
            if ((selector >> c) & 1)
                throw py::value_error("components: each channel once, not \"" + text + "\"");
            // Duplicates are refused first, so passing this check means the letters rise strictly:
            // "br" fails here at i = 1 because r (0) comes before b (2).
            if (i > 0 && c < last)
                throw py::value_error(
                    "components: a set of channels written in the order \"rgba\" (channel 0 is "
                    "always red), not \"" +
                    text + "\"; for arrays in BGR order give order=\"bgr\" to teach and classify");
            last = c;
            selector = static_cast<std::uint8_t>(selector | (1u << c));
        }
        return selector;
    }
    // A Python bool is an int subclass, so without this exclusion True would pass as selector 1.
    if (py::isinstance<py::int_>(components) && !py::isinstance<py::bool_>(components))
    {
        const long selector = components.cast<long>();
        // Four bits cover the four channels. Zero passes this check, and whether Create accepts it
        // is up to the library.
        if (selector < 0 || selector > 15)
            throw py::value_error("components: a selector 0..15, not " + std::to_string(selector));
        return static_cast<std::uint8_t>(selector);
    }
    throw py::type_error("components must be a str such as \"rgb\" or an int selector");
}

// The library's last error string is preferred, and the fallback is used only when that string is
// null or empty. Being [[noreturn]], it can end any branch without a return value.
[[noreturn]] void FailWith(CZivirEvavaveredIvedor& classifier, const char* fallback)
{
    const char* message = classifier.GetLastErrorString();
    throw CLibraryError(message != nullptr && *message != '\0' ? message : fallback);
}

// The library's saved stream of a classifier that is not teaching.
py::bytes SaveStream(CZivirEvavaveredIvedor& classifier)
{
    // The size is asked for first so the buffer passed to Save has exactly the length the library
    // reported.
    std::uint32_t size = 0;
    if (!classifier.GetStorageSize(size, 0))
        FailWith(classifier, "cannot size the saved classifier");
    std::string stream(size, '\0');
    if (!classifier.Save(reinterpret_cast<unsigned char*>(stream.data()), size))
        FailWith(classifier, "cannot save the classifier");
    return py::bytes(stream);
}

// Imports zivir._core on each call and builds the named record type from the count and the two
// per-channel tuples.
py::object MakeRecord(const char* type, std::uint32_t count, py::tuple mean, py::tuple variance)
{
    return py::module_::import("zivir._core").attr(type)(count, mean, variance);
}

}  // namespace

// Keeps only the channels flagged used, in channel order. For example, used {1,0,1,0} with values
// {10,20,30,40} gives (10.0, 30.0). Both arrays must hold four entries.
py::tuple UsedChannelValues(const bool* used, const float* values)
{
    py::list out;
    for (int c = 0; c < 4; ++c)
    {
        if (used[c])
            out.append(static_cast<double>(values[c]));
    }
    return py::tuple(out);
}

// Names map to their place in the list plus one: "rgb" 1, "lab" 2, "hsv" 3, "chroma" 4. Integers
// 1..4096 are returned unchanged for Create to interpret.
int ParseColorSpace(const py::object& space)
{
    if (py::isinstance<py::str>(space))
    {
        const std::string name = space.cast<std::string>();
        const char* names[] = {"rgb", "lab", "hsv", "chroma"};
        for (int i = 0; i < 4; ++i)
        {
            if (name == names[i])
                return i + 1;
        }
        throw py::value_error(
            "color_space: \"rgb\", \"lab\", \"hsv\", \"chroma\" or 1..4096, not \"" + name + "\"");
    }
    if (py::isinstance<py::int_>(space) && !py::isinstance<py::bool_>(space))
    {
        const long value = space.cast<long>();
        if (value < 1 || value > 4096)
            throw py::value_error("color_space must be 1..4096, not " + std::to_string(value));
        return static_cast<int>(value);
    }
    throw py::type_error("color_space must be a str such as \"lab\" or an int");
}

// Every argument is parsed and range-checked before Create, so a bad argument raises ValueError or
// TypeError rather than a library error.
CPyClassifier::CPyClassifier(const py::object& components, int bits,
                             const py::object& colorSpaceName, int method)
    : m_Classifier(std::make_unique<CZivirEvavaveredIvedor>())
{
    const std::uint8_t selector = ParseComponents(components);
    const int colorSpace = ParseColorSpace(colorSpaceName);
    if (bits < 1 || bits > 8)
        throw py::value_error("bits must be 1..8, not " + std::to_string(bits));
    if (method < 0)
        throw py::value_error("method must be 0 or more, not " + std::to_string(method));
    if (!m_Classifier->Create(static_cast<IMG_ATTR>(colorSpace), selector, bits, method))
        Fail("cannot create the classifier");
}

// Only a one-dimensional buffer of single bytes with stride 1 is accepted, so info.ptr can be read
// as info.size contiguous bytes. The size is capped before any parsing.
CPyClassifier CPyClassifier::FromBytes(const py::buffer& data)
{
    const py::buffer_info info = data.request();
    if (info.itemsize != 1 || info.ndim != 1 || info.strides[0] != 1)
        throw py::type_error("load: give bytes, bytearray or a contiguous byte buffer");
    if (info.size > static_cast<py::ssize_t>(Zivir::kMaxClassifierFileBytes))
        throw py::value_error("load: " + std::to_string(info.size) +
                              " bytes, more than any saved classifier");
    // Built empty, then given a fresh library classifier for LoadClassifierFile to fill.
    CPyClassifier loaded;
    loaded.m_Classifier = std::make_unique<CZivirEvavaveredIvedor>();
    Zivir::tClassifierInfo read;
    bool bare = false;
    std::string error;
    if (!Zivir::LoadClassifierFile(static_cast<const unsigned char*>(info.ptr),
                                   static_cast<std::size_t>(info.size), *loaded.m_Classifier, &read,
                                   &bare, &error))
        throw CLibraryError(error);
    // A bare stream holds neither names nor colours: the defaults stay.
    if (!bare)
        loaded.TakeInfo(read);
    // A loaded classifier's thresholds count as given, so EnsureReady never replaces them with the
    // default policy after a later teaching period.
    loaded.m_ThresholdsGiven = true;
    return loaded;
}

// Replaces both maps outright, so names or colours of classes missing from info are dropped. A
// repeated ID keeps its last entry.
void CPyClassifier::TakeInfo(const Zivir::tClassifierInfo& info)
{
    m_Names.clear();
    m_Colors.clear();
    for (const Zivir::tClassInfo& entry : info.Classes)
    {
        m_Names[entry.ID] = entry.Name;
        m_Colors[entry.ID] = entry.Color;
    }
}

// The given name, or the library's default name for the ID. Every caller here already holds the
// lock.
std::string CPyClassifier::NameLocked(int id) const
{
    const auto named = m_Names.find(id);
    return named != m_Names.end() ? named->second : Zivir::DefaultClassName(id);
}

// One entry per class in use, in the order GetColorIDs reports. A class without a given colour
// gets {0,0,0}.
Zivir::tClassifierInfo CPyClassifier::InfoLocked()
{
    Zivir::tClassifierInfo info;
    info.ColorSpace = m_Classifier->GetColorSpace();
    std::vector<int> ids;
    m_Classifier->GetColorIDs(&ids);
    for (int id : ids)
    {
        const auto color = m_Colors.find(id);
        info.Classes.push_back(
            {id, NameLocked(id),
             color != m_Colors.end() ? color->second : std::array<std::uint8_t, 3>{}});
    }
    return info;
}

// Default names are included, so every class in use appears.
py::dict CPyClassifier::Names()
{
    const std::unique_lock<std::mutex> lock = Lock();
    py::dict names;
    for (const Zivir::tClassInfo& entry : InfoLocked().Classes)
        names[py::int_(entry.ID)] = entry.Name;
    return names;
}

// Changes are merged into a copy of m_Names and committed only after every ID and the uniqueness
// check pass, so a refused call leaves the names unchanged.
void CPyClassifier::SetNames(const py::dict& names)
{
    const std::unique_lock<std::mutex> lock = Lock();
    // The cap matches the 255 possible class IDs.
    if (py::len(names) > 255)
        throw py::value_error("names: at most 255 classes");
    std::map<int, std::string> given = m_Names;
    for (const auto& [key, value] : names)
    {
        const int id = key.cast<int>();
        CheckClassID(id);
        given[id] = ClassNameArgument(value);
    }
    // Unique among every class's name, defaults included.
    std::vector<int> ids;
    m_Classifier->GetColorIDs(&ids);
    // Maps each name to the first ID that claimed it. For example, naming class 2 with class 1's
    // default name makes the second emplace fail.
    std::map<std::string, int> owner;
    for (int id : ids)
    {
        const auto named = given.find(id);
        const std::string name = named != given.end() ? named->second : Zivir::DefaultClassName(id);
        if (!owner.emplace(name, id).second)
            throw py::value_error("names: classes " + std::to_string(owner[name]) + " and " +
                                  std::to_string(id) + " would both be named '" + name + "'");
    }
    m_Names = std::move(given);
}

py::dict CPyClassifier::Colors()
{
    const std::unique_lock<std::mutex> lock = Lock();
    // Only the colours given (or loaded from a classifier file): a host
    // picks its own for the rest.
    py::dict colors;
    std::vector<int> ids;
    m_Classifier->GetColorIDs(&ids);
    for (int id : ids)
    {
        const auto color = m_Colors.find(id);
        if (color != m_Colors.end())
            colors[py::int_(id)] =
                py::make_tuple(color->second[0], color->second[1], color->second[2]);
    }
    return colors;
}

// Merged into a copy and committed at the end, as with names. Colours need not be unique.
void CPyClassifier::SetColors(const py::dict& colors)
{
    const std::unique_lock<std::mutex> lock = Lock();
    if (py::len(colors) > 255)
        throw py::value_error("colors: at most 255 classes");
    std::map<int, std::array<std::uint8_t, 3>> given = m_Colors;
    for (const auto& [key, value] : colors)
    {
        const int id = key.cast<int>();
        CheckClassID(id);
        given[id] = ColorArgument(value);
    }
    m_Colors = std::move(given);
}

// Decoded from the classifier's colour space. If decoding fails, the shift is 0. No lock is taken.
int CPyClassifier::HueShift()
{
    Zivir::enColorSpace space{};
    int shift = 0;
    return Zivir::DecodeColorSpace(m_Classifier->GetColorSpace(), space, shift) ? shift : 0;
}

void CPyClassifier::Fail(const char* fallback) { FailWith(*m_Classifier, fallback); }

// Does nothing unless a teaching period is open. Callers hold the lock.
void CPyClassifier::EnsureReady()
{
    if (m_Classifier->GetTeachStatus() != CColorClassifier::eTeachActive)
        return;
    if (!m_Classifier->EndTeach())
        Fail("cannot end the teaching period");
    // Taught and never given thresholds, a classifier would take no pixel
    // (with no class taught yet there is nothing to set).
    if (!m_ThresholdsGiven && m_Classifier->CanRun())
        ApplyPolicyLocked({}, Zivir::tPolicyOptions{});
}

// Uses the teaching record when it covers exactly the taught classes: every class with learned
// pixels must have recorded pixels, and the record must hold no other class. Otherwise each taught
// class is passed with no pixels. For example, with classes 1 and 2 taught but only 1 recorded,
// recorded ends false.
std::vector<Zivir::tPolicyClass> CPyClassifier::ApplyPolicyLocked(
    const std::vector<std::uint32_t>& rejected, const Zivir::tPolicyOptions& options)
{
    std::vector<int> ids;
    m_Classifier->GetColorIDs(&ids);
    std::vector<Zivir::tClassPixels> taught;
    bool recorded = true;
    for (int id : ids)
    {
        std::uint32_t count = 0;
        if (m_Classifier->GetLearnedPixelCount(id, count) && count != 0)
        {
            // An entry here carries only the ID, with no pixel pointer and a count of 0.
            taught.push_back({id, nullptr, 0});
            recorded = recorded && m_Record.PixelCount(id) != 0;
        }
    }
    // A record holding a class that is no longer taught also forces the path without a record.
    recorded = recorded && m_Record.ClassCount() == taught.size();
    std::vector<Zivir::tPolicyClass> results(taught.size());
    const char* message = nullptr;
    bool ok;
    {
        // The mutex, not the GIL, guards the classifier, so other Python threads may run during
        // the computation.
        py::gil_scoped_release release;
        ok = recorded
                 ? Zivir::SetThresholdsByPolicy(*m_Classifier, m_Record, rejected.data(),
                                                rejected.size(), options, results.data(), &message)
                 : Zivir::SetThresholdsByPolicy(*m_Classifier, taught.data(), taught.size(),
                                                rejected.data(), rejected.size(), options,
                                                results.data(), &message);
    }
    if (!ok)
        throw CLibraryError(message != nullptr && *message != '\0' ? message
                                                                   : "cannot set the thresholds");
    return results;
}

// Adds only the selected bands, those the mask leaves pixels in, to the teaching record for id.
void CPyClassifier::RecordBands(CPixelBands& bands, int id)
{
    for (std::size_t i = 0; i < bands.Count(); ++i)
    {
        const CPixelBands::tBand band = bands.Band(i);
        const char* message = nullptr;
        if (band.Selected && !m_Record.Record(band.Desc, id, &message))
            throw CLibraryError(message);
    }
}

// Checks the range first, then membership among the classes in use. Both failures raise
// ValueError.
void CPyClassifier::CheckClassID(int id)
{
    if (id < 1 || id > 255)
        throw py::value_error("class ID must be 1..255, not " + std::to_string(id));
    std::vector<int> ids;
    m_Classifier->GetColorIDs(&ids);
    for (int used : ids)
    {
        if (used == id)
            return;
    }
    throw py::value_error("class ID " + std::to_string(id) + " is not in use (add_class first)");
}

// The name and colour are parsed before locking. The new name must differ from every current name,
// defaults included.
int CPyClassifier::AddClass(const py::object& name, const py::object& color)
{
    const std::string given = name.is_none() ? std::string() : ClassNameArgument(name);
    const std::array<std::uint8_t, 3> rgb =
        color.is_none() ? std::array<std::uint8_t, 3>{} : ColorArgument(color);
    const std::unique_lock<std::mutex> lock = Lock();
    if (!given.empty())
    {
        std::vector<int> ids;
        m_Classifier->GetColorIDs(&ids);
        for (int id : ids)
        {
            if (NameLocked(id) == given)
                throw py::value_error("add_class: class " + std::to_string(id) +
                                      " is already named '" + given + "'");
        }
    }
    int id = 0;
    // The library chooses the ID. Because it may reuse a removed one, the leftover state is erased
    // below.
    if (!m_Classifier->GetNewColorID(id))
        Fail("no free class ID");
    // A new ID starts without the name or colour of a class it once was.
    m_Names.erase(id);
    m_Colors.erase(id);
    m_Record.Forget(id);
    if (!given.empty())
        m_Names[id] = given;
    if (!color.is_none())
        m_Colors[id] = rgb;
    return id;
}

// The teaching period is closed before removal. The record, name and colour are dropped only after
// the library removes the class.
void CPyClassifier::RemoveClass(int id)
{
    const std::unique_lock<std::mutex> lock = Lock();
    CheckClassID(id);
    EnsureReady();
    if (!m_Classifier->RemoveColorID(id))
        Fail("cannot remove the class");
    m_Record.Forget(id);
    m_Names.erase(id);
    m_Colors.erase(id);
}

std::vector<int> CPyClassifier::ClassIDs()
{
    const std::unique_lock<std::mutex> lock = Lock();
    std::vector<int> ids;
    m_Classifier->GetColorIDs(&ids);
    return ids;
}

// Calling this while a period is already open is a no-op.
void CPyClassifier::StartTeaching()
{
    const std::unique_lock<std::mutex> lock = Lock();
    if (m_Classifier->GetTeachStatus() != CColorClassifier::eTeachActive &&
        !m_Classifier->StartTeach())
        Fail("cannot start teaching");
}

// Ending the period goes through EnsureReady, so the first end after teaching without thresholds
// also applies the default policy.
void CPyClassifier::EndTeaching()
{
    const std::unique_lock<std::mutex> lock = Lock();
    EnsureReady();
}

bool CPyClassifier::Teaching()
{
    const std::unique_lock<std::mutex> lock = Lock();
    return m_Classifier->GetTeachStatus() == CColorClassifier::eTeachActive;
}

namespace
{

// Teaches every band of the image to class id, all or nothing: when there
// are several, they go into a copy that replaces the classifier once every
// band is in. Bands the mask leaves empty are passed over (the library
// refuses such a call while the class has no pixels) unless all are: the
// last then gets the library's own answer for an image without pixels.
bool TeachBands(CZivirEvavaveredIvedor& classifier, CPixelBands& bands, int id,
                std::string& message)
{
    // A single band goes straight to the classifier, with no copy.
    if (bands.Count() == 1)
    {
        if (classifier.Teach(bands.Band(0).Desc, id))
            return true;
        message = classifier.GetLastErrorString();
        return false;
    }
    // A copy is taught so that a failure on a later band leaves the classifier untouched.
    CZivirEvavaveredIvedor trial(classifier);
    bool taught = false;
    for (std::size_t i = 0; i < bands.Count(); ++i)
    {
        const CPixelBands::tBand band = bands.Band(i);
        // Unselected bands are skipped unless nothing has been taught and this is the last band.
        // With three empty bands, bands 0 and 1 are skipped and band 2 is taught. If band 1 is
        // selected, band 0 is skipped, band 1 is taught, and band 2 is skipped.
        if (!band.Selected && (taught || i + 1 < bands.Count()))
            continue;
        taught = true;
        if (!trial.Teach(band.Desc, id))
        {
            message = trial.GetLastErrorString();
            return false;
        }
    }
    // The copy replaces the classifier only after every band succeeded.
    classifier = trial;
    return true;
}

}  // namespace

// The image and mask are converted before the lock is taken, using the classifier's current colour
// space. A teaching period is opened if none is open, and that same period is closed again on
// failure.
void CPyClassifier::Teach(const py::object& image, int id, const py::object& mask,
                          const py::object& order)
{
    CPixelBands bands(image, mask, m_Classifier->GetColorSpace(), IsBgrOrder(order));
    const std::unique_lock<std::mutex> lock = Lock();
    CheckClassID(id);
    const bool opened = m_Classifier->GetTeachStatus() != CColorClassifier::eTeachActive;
    if (opened && !m_Classifier->StartTeach())
        Fail("cannot start teaching");
    std::string message;
    bool ok;
    {
        py::gil_scoped_release release;
        ok = TeachBands(*m_Classifier, bands, id, message);
    }
    if (!ok)
    {
        // Leave the classifier as the call found it: the period it opened
        // closes again.
        if (opened)
            m_Classifier->EndTeach();
        // Both colour spaces are passed so the error can tell the image's apart from the
        // classifier's.
        ThrowImageFailure(message.c_str(), "cannot teach the image", bands.ColorSpace(),
                          m_Classifier->GetColorSpace());
    }
    // The record is updated only after teaching succeeded, so it never holds pixels the classifier
    // refused.
    RecordBands(bands, id);
}

// Same flow as Teach, but for a flat sequence of pixels taught as one row.
void CPyClassifier::TeachPixels(const py::object& pixels, int id)
{
    const CPixelRow row(pixels, m_Classifier->GetColorSpace());
    const std::unique_lock<std::mutex> lock = Lock();
    CheckClassID(id);
    const bool opened = m_Classifier->GetTeachStatus() != CColorClassifier::eTeachActive;
    if (opened && !m_Classifier->StartTeach())
        Fail("cannot start teaching");
    // One image row: the library takes all the pixels or none.
    if (!m_Classifier->Teach(&row.Desc(), id))
    {
        // The message is read before EndTeach, so it is the one from the failed Teach.
        const std::string message = m_Classifier->GetLastErrorString();
        if (opened)
            m_Classifier->EndTeach();
        throw CLibraryError(message.empty() ? "cannot teach the pixels" : message);
    }
    const char* message = nullptr;
    if (!m_Record.Record(&row.Desc(), id, &message))
        throw CLibraryError(message);
}

// Takes one value per used channel. They are packed into the first slots, not placed at channel
// positions: components "ra" with (5, 9) give {5, 9, 0, 0}.
void CPyClassifier::SetThreshold(int id, const std::vector<double>& values)
{
    const std::unique_lock<std::mutex> lock = Lock();
    CheckClassID(id);
    const int channels = ChannelCount();
    if (static_cast<int>(values.size()) != channels)
        throw py::value_error("set_threshold: give " + std::to_string(channels) +
                              " values (one per channel in use), not " +
                              std::to_string(values.size()));
    // The period is closed (and any default policy applied) first, so the default policy cannot
    // later overwrite these values.
    EnsureReady();
    float packed[4] = {};
    for (std::size_t i = 0; i < values.size(); ++i)
        packed[i] = static_cast<float>(values[i]);
    if (!m_Classifier->SetRunThreshold(id, packed))
        Fail("cannot set the thresholds");
    m_ThresholdsGiven = true;
}

// GetRunThreshold fills all four channel positions, and only the used ones are returned, in
// channel order. There is no EnsureReady here, so an open period stays open.
std::vector<float> CPyClassifier::Threshold(int id)
{
    const std::unique_lock<std::mutex> lock = Lock();
    CheckClassID(id);
    float all[4] = {};
    if (!m_Classifier->GetRunThreshold(id, all))
        Fail("cannot read the thresholds");
    bool used[4] = {};
    m_Classifier->GetChnsUsed(used);
    std::vector<float> out;
    for (int c = 0; c < 4; ++c)
    {
        if (used[c])
            out.push_back(all[c]);
    }
    return out;
}

// The sigma rule's arguments, checked before anything is locked or changed.
static void CheckSigmaArguments(double k, double minimum)
{
    if (!std::isfinite(k) || k < 0.0)
        throw py::value_error("k must be a finite number of 0 or more");
    if (!std::isfinite(minimum))
        throw py::value_error("minimum must be a finite number");
}

void CPyClassifier::SetThresholdsFromSigma(double k, double minimum)
{
    CheckSigmaArguments(k, minimum);
    const std::unique_lock<std::mutex> lock = Lock();
    EnsureReady();
    // Computed for every class first, so that a failure changes nothing.
    CZivirEvavaveredIvedor trial(*m_Classifier);
    if (!Zivir::SetThresholdsFromSigma(trial, k, minimum))
        throw CLibraryError(trial.GetLastErrorString());
    *m_Classifier = trial;
    m_ThresholdsGiven = true;
}

// Unlike SetThresholdsFromSigma, this leaves m_ThresholdsGiven as it was.
void CPyClassifier::SetAlphaThresholdsFromSigma(double k, double minimum)
{
    CheckSigmaArguments(k, minimum);
    const std::unique_lock<std::mutex> lock = Lock();
    EnsureReady();
    CZivirEvavaveredIvedor trial(*m_Classifier);
    if (!Zivir::SetAlphaThresholdsFromSigma(trial, k, minimum))
        throw CLibraryError(trial.GetLastErrorString());
    *m_Classifier = trial;
}

// Returns a Learned record holding only the used channels. A class with no taught pixels gets NaN
// for each used channel instead of reading mean and variance.
py::object CPyClassifier::Learned(int id)
{
    const std::unique_lock<std::mutex> lock = Lock();
    CheckClassID(id);
    std::uint32_t count = 0;
    float mean[4] = {};
    float variance[4] = {};
    bool used[4] = {};
    m_Classifier->GetChnsUsed(used);
    if (!m_Classifier->GetLearnedPixelCount(id, count))
        Fail("cannot read the learned statistics");
    if (count == 0)
    {
        // Nothing taught yet: no mean and no variance.
        const float nan[4] = {NAN, NAN, NAN, NAN};
        return MakeRecord("Learned", 0, UsedChannelValues(used, nan), UsedChannelValues(used, nan));
    }
    if (!m_Classifier->GetLearnedColorMean(id, mean) ||
        !m_Classifier->GetLearnedColorVariance(id, variance))
        Fail("cannot read the learned statistics");
    return MakeRecord("Learned", count, UsedChannelValues(used, mean),
                      UsedChannelValues(used, variance));
}

// The bands and the output map are built before the lock. Each band is classified into its own
// window of the map, offset by the band's X and Y. For example, X = 4, Y = 2 and Stride 640 start
// at pData + 1284. The loop stops at the first failure.
py::object CPyClassifier::Classify(const py::object& image, const py::object& mask,
                                   const py::object& out, const py::object& order)
{
    CPixelBands bands(image, mask, m_Classifier->GetColorSpace(), IsBgrOrder(order));
    const CMapView map(out, bands.Width(), bands.Height());
    const std::unique_lock<std::mutex> lock = Lock();
    EnsureReady();
    bool ok = true;
    {
        py::gil_scoped_release release;
        const tMembershipMapImage& whole = map.Desc();
        for (std::size_t i = 0; ok && i < bands.Count(); ++i)
        {
            const CPixelBands::tBand band = bands.Band(i);
            const tMembershipMapImage part{
                whole.pData + static_cast<std::ptrdiff_t>(band.Y) * whole.Stride + band.X,
                band.Desc->Width, band.Desc->Height, whole.Stride};
            ok = m_Classifier->Classify(band.Desc, &part, nullptr);
        }
    }
    if (!ok)
        ThrowImageFailure(m_Classifier->GetLastErrorString(), "cannot classify the image",
                          bands.ColorSpace(), m_Classifier->GetColorSpace());
    return map.Array();
}

// Takes no lock itself: both callers hold it. The whole view is classified with no map, only the
// overall class.
int CPyClassifier::RunSample(const py::object& image, const py::object& mask)
{
    const CImageView view(image, mask, m_Classifier->GetColorSpace(), true);
    EnsureReady();
    int overall = 0;
    bool ok;
    {
        py::gil_scoped_release release;
        ok = m_Classifier->Classify(&view.Desc(), nullptr, &overall);
    }
    if (!ok)
        ThrowImageFailure(m_Classifier->GetLastErrorString(), "cannot measure the image",
                          view.Desc().ColorSpace, m_Classifier->GetColorSpace());
    return overall;
}

int CPyClassifier::OverallClass(const py::object& image, const py::object& mask)
{
    const std::unique_lock<std::mutex> lock = Lock();
    return RunSample(image, mask);
}

// The statistics are read under the same lock as the run, so no other call can run in between.
py::object CPyClassifier::SampleStatistics(const py::object& image, const py::object& mask)
{
    const std::unique_lock<std::mutex> lock = Lock();
    RunSample(image, mask);
    std::uint32_t count = 0;
    float mean[4] = {};
    float variance[4] = {};
    bool used[4] = {};
    m_Classifier->GetChnsUsed(used);
    m_Classifier->GetRunPixelCount(count);
    if (!m_Classifier->GetRunColorMean(mean) || !m_Classifier->GetRunColorVariance(variance))
        Fail("cannot read the sample statistics");
    return MakeRecord("SampleStatistics", count, UsedChannelValues(used, mean),
                      UsedChannelValues(used, variance));
}

// With stream true, the result is the bare library stream without names or colours. Otherwise it
// is the file format that carries them through InfoLocked.
py::bytes CPyClassifier::Save(bool stream)
{
    const std::unique_lock<std::mutex> lock = Lock();
    if (stream)
        return SaveLocked();
    EnsureReady();
    std::vector<unsigned char> file;
    std::string error;
    if (!Zivir::SaveClassifierFile(*m_Classifier, InfoLocked(), &file, &error))
        throw CLibraryError(error);
    return py::bytes(reinterpret_cast<const char*>(file.data()), file.size());
}

py::bytes CPyClassifier::SaveLocked()
{
    EnsureReady();
    return SaveStream(*m_Classifier);
}

// A pickled teaching record's bytes per class: four histograms of 256
// counts of 8 bytes.
constexpr std::size_t kRecordBytes = 4 * 256 * 8;

py::dict CPyClassifier::State()
{
    const std::unique_lock<std::mutex> lock = Lock();
    return StateLocked();
}

// Produces the keys stream, alpha, teaching, names, thresholds_given and record, which FromState
// reads back.
py::dict CPyClassifier::StateLocked()
{
    // A classifier in the middle of a teaching period is saved from a copy
    // whose period is closed: pickling leaves the original as it was.
    const bool teaching = m_Classifier->GetTeachStatus() == CColorClassifier::eTeachActive;
    std::unique_ptr<CZivirEvavaveredIvedor> closed;
    if (teaching)
    {
        closed = std::make_unique<CZivirEvavaveredIvedor>(*m_Classifier);
        if (!closed->EndTeach())
            FailWith(*closed, "cannot end the teaching period");
    }
    CZivirEvavaveredIvedor& ready = teaching ? *closed : *m_Classifier;
    py::dict state;
    state["stream"] = SaveStream(ready);
    // Channel 3's threshold has no place in the stream: it travels beside
    // it. Only SetRunThreshold makes it other than 0, from floats for every
    // channel, so the float values read back restore every channel exactly.
    py::list alpha;
    std::vector<int> ids;
    ready.GetColorIDs(&ids);
    for (int id : ids)
    {
        float all[4] = {};
        // Only non-zero alpha thresholds are stored. A missing entry restores as the stream's own
        // value.
        if (ready.GetRunThreshold(id, all) && all[3] != 0.0f)
            alpha.append(py::make_tuple(id, all[3]));
    }
    state["alpha"] = alpha;
    state["teaching"] = teaching;
    py::list names;
    for (const Zivir::tClassInfo& entry : InfoLocked().Classes)
        names.append(py::make_tuple(
            entry.ID, entry.Name, py::make_tuple(entry.Color[0], entry.Color[1], entry.Color[2])));
    state["names"] = names;
    // Whether the default policy follows the next teaching period, and the
    // record it reads: per class, four histograms of 256 counts, each count
    // 8 bytes little-endian.
    state["thresholds_given"] = m_ThresholdsGiven;
    py::list record;
    // GetClassIDs fills one ID per recorded class, so the vector is sized by ClassCount first.
    std::vector<int> recorded(m_Record.ClassCount());
    m_Record.GetClassIDs(recorded.data());
    for (int id : recorded)
    {
        std::string bytes(kRecordBytes, '\0');
        std::uint64_t counts[256];
        for (int c = 0; c < 4; ++c)
        {
            m_Record.GetHistogram(id, c, counts);
            for (std::size_t v = 0; v < 256; ++v)
            {
                // Byte b of count v in channel c sits at (256·c + v)·8 + b. For example, c = 1, v
                // = 2, b = 0 is offset 2064.
                for (std::size_t b = 0; b < 8; ++b)
                    bytes[(256 * static_cast<std::size_t>(c) + v) * 8 + b] =
                        static_cast<char>((counts[v] >> (8 * b)) & 0xFFu);
            }
        }
        record.append(py::make_tuple(id, py::bytes(bytes)));
    }
    state["record"] = record;
    return state;
}

// A one-element tuple is the older form. A dict must have "stream". The other keys apply in order:
// alpha, names, thresholds_given, record, and last teaching.
CPyClassifier CPyClassifier::FromState(const py::object& state)
{
    const char* const notPickled = "not a pickled Classifier";
    // Pickles of earlier versions hold the stream alone.
    if (py::isinstance<py::tuple>(state) && py::len(state) == 1)
        return FromBytes(state.cast<py::tuple>()[0].cast<py::buffer>());
    if (!py::isinstance<py::dict>(state) || !state.contains("stream"))
        throw py::value_error(notPickled);
    const py::dict fields = state.cast<py::dict>();
    CPyClassifier loaded = FromBytes(fields["stream"].cast<py::buffer>());
    CZivirEvavaveredIvedor& classifier = *loaded.m_Classifier;
    if (fields.contains("alpha"))
    {
        const py::sequence alpha = fields["alpha"].cast<py::sequence>();
        bool used[4] = {};
        classifier.GetChnsUsed(used);
        // Alpha values need channel 3 in use, and there can be no more than one per class ID.
        if (py::len(alpha) > 255 || (py::len(alpha) > 0 && !used[3]))
            throw py::value_error(std::string(notPickled) + ": alpha thresholds do not fit");
        for (const py::handle pair : alpha)
        {
            // The four channel positions are read, slot 3 is replaced, and the values are repacked
            // into used-channel order as SetRunThreshold takes them. With used {r,a}, packed
            // becomes {all[0], all[3]}.
            const auto [id, value] = pair.cast<std::pair<int, float>>();
            float all[4] = {};
            if (!classifier.GetRunThreshold(id, all))
                throw py::value_error(std::string(notPickled) + ": " +
                                      classifier.GetLastErrorString());
            all[3] = value;
            float packed[4] = {};
            int count = 0;
            for (int c = 0; c < 4; ++c)
            {
                if (used[c])
                    packed[count++] = all[c];
            }
            if (!classifier.SetRunThreshold(id, packed))
                loaded.Fail("cannot set the thresholds");
        }
    }
    if (fields.contains("names"))
    {
        const py::sequence names = fields["names"].cast<py::sequence>();
        Zivir::tClassifierInfo info;
        info.ColorSpace = classifier.GetColorSpace();
        // The hue shift is the colour space's (earlier pickles' own is ignored).
        if (py::len(names) > 255)
            throw py::value_error(std::string(notPickled) + ": too many names");
        for (const py::handle entry : names)
        {
            // Each entry is (id, name, (r, g, b)), as StateLocked writes it.
            const py::tuple fieldsOf = entry.cast<py::tuple>();
            if (py::len(fieldsOf) != 3)
                throw py::value_error(notPickled);
            info.Classes.push_back({fieldsOf[0].cast<int>(), fieldsOf[1].cast<std::string>(),
                                    ColorArgument(fieldsOf[2])});
        }
        std::string error;
        // The whole list is validated before TakeInfo replaces the defaults that FromBytes left.
        if (!Zivir::CheckClassifierInfo(info, &error))
            throw py::value_error(std::string(notPickled) + ": " + error);
        loaded.TakeInfo(info);
    }
    // Pickles of earlier versions carry neither: thresholds count as given.
    loaded.m_ThresholdsGiven =
        !fields.contains("thresholds_given") || fields["thresholds_given"].cast<bool>();
    if (fields.contains("record"))
    {
        const py::sequence record = fields["record"].cast<py::sequence>();
        if (py::len(record) > 255)
            throw py::value_error(std::string(notPickled) + ": too many recorded classes");
        for (const py::handle entry : record)
        {
            // Each entry is (id, bytes) of exactly kRecordBytes.
            const auto [id, bytes] = entry.cast<std::pair<int, std::string>>();
            if (bytes.size() != kRecordBytes)
                throw py::value_error(std::string(notPickled) + ": a damaged teaching record");
            for (int c = 0; c < 4; ++c)
            {
                std::uint64_t counts[256] = {};
                for (std::size_t v = 0; v < 256; ++v)
                {
                    // The inverse of the little-endian packing in StateLocked.
                    for (std::size_t b = 0; b < 8; ++b)
                        counts[v] |= std::uint64_t{static_cast<unsigned char>(
                                         bytes[(256 * static_cast<std::size_t>(c) + v) * 8 + b])}
                                     << (8 * b);
                }
                const char* message = nullptr;
                if (!loaded.m_Record.AddHistogram(id, c, counts, &message))
                    throw py::value_error(std::string(notPickled) + ": " + message);
            }
        }
    }
    // The teaching period reopens only after everything else is restored.
    if (fields.contains("teaching") && fields["teaching"].cast<bool>() && !classifier.StartTeach())
        loaded.Fail("cannot start teaching");
    return loaded;
}

// The period is closed first, so the state passed along is taken straight from the classifier,
// without a copy.
CPyColorTable CPyClassifier::Compile()
{
    const std::unique_lock<std::mutex> lock = Lock();
    EnsureReady();
    return CPyColorTable(*m_Classifier, StateLocked());
}

CPyColorDistance CPyClassifier::CompileDistance()
{
    const std::unique_lock<std::mutex> lock = Lock();
    EnsureReady();
    return CPyColorDistance(*m_Classifier, m_Classifier->GetColorSpace());
}

// Colour space 1 is the one ParseColorSpace names "rgb". The copy reads Width 32-bit values from
// the row's pixels.
static std::vector<std::uint32_t> PackedPixels(const py::object& pixels)
{
    // Pixels as the library takes them: one 32-bit value each, alpha 255
    // for three-channel arrays.
    const CPixelRow row(pixels, static_cast<IMG_ATTR>(1));
    const tColorInterfaceImage& d = row.Desc();
    std::vector<std::uint32_t> out(static_cast<std::size_t>(d.Width));
    std::memcpy(out.data(), d.pPixels, out.size() * 4);
    return out;
}

// Every class entry is re-pointed after each push, so Classes[i] always describes Pixels[i].
void CPyClassifier::tTaught::Add(int id, std::vector<std::uint32_t> values)
{
    Pixels.push_back(std::move(values));
    Classes.push_back({id, nullptr, 0});
    for (std::size_t i = 0; i < Classes.size(); ++i)
    {
        Classes[i].Pixels = Pixels[i].data();
        Classes[i].Count = Pixels[i].size();
    }
}

// Keys become class IDs and values become packed pixels. IDs are not checked here: callers check
// them under the lock.
CPyClassifier::tTaught CPyClassifier::TaughtOf(const py::dict& taught)
{
    tTaught out;
    for (const auto& [key, value] : taught)
        out.Add(key.cast<int>(), PackedPixels(py::reinterpret_borrow<py::object>(value)));
    return out;
}

// The pixels are packed before locking, and the ID is checked under the lock.
double CPyClassifier::ShareBeyondFloors(int id, const py::object& pixels)
{
    const std::vector<std::uint32_t> packed = PackedPixels(pixels);
    const std::unique_lock<std::mutex> lock = Lock();
    CheckClassID(id);
    EnsureReady();
    double share = 1.0;
    const char* message = nullptr;
    if (!Zivir::ShareBeyondFloors(*m_Classifier, id, packed.data(), packed.size(), share, &message))
        throw CLibraryError(message != nullptr && *message != '\0' ? message
                                                                   : "cannot judge the fit");
    return share;
}

// All inputs are converted before locking, and the IDs are checked after. Results are returned as
// one Tuning record per class, in the dict's order.
py::list CPyClassifier::TuneThresholds(const py::dict& taught, const py::object& reject,
                                       double maxShare, double maxK, double minimum, bool others)
{
    const tTaught pixels = TaughtOf(taught);
    const std::vector<Zivir::tClassPixels>& classes = pixels.Classes;
    const std::vector<std::uint32_t> rejected =
        reject.is_none() ? std::vector<std::uint32_t>{} : PackedPixels(reject);
    Zivir::tCounterExampleOptions options;
    options.MaxShare = maxShare;
    options.MaxK = maxK;
    options.Minimum = minimum;
    options.OthersAreCounterExamples = others;
    std::vector<Zivir::tClassTuning> results(classes.size());

    const std::unique_lock<std::mutex> lock = Lock();
    for (const Zivir::tClassPixels& c : classes)
        CheckClassID(c.ID);
    EnsureReady();
    const char* message = nullptr;
    bool ok;
    {
        py::gil_scoped_release release;
        ok = Zivir::TuneThresholds(*m_Classifier, classes.data(), classes.size(), rejected.data(),
                                   rejected.size(), options, results.data(), &message);
    }
    if (!ok)
        throw CLibraryError(message != nullptr && *message != '\0' ? message
                                                                   : "cannot tune the thresholds");
    m_ThresholdsGiven = true;
    bool used[4] = {};
    m_Classifier->GetChnsUsed(used);
    const py::object record = py::module_::import("zivir._core").attr("Tuning");
    py::list out;
    for (const Zivir::tClassTuning& r : results)
        out.append(record(r.ID, r.K, UsedChannelValues(used, r.Thresholds), r.OwnAccepted,
                          r.CounterExamples, r.CounterAccepted));
    return out;
}

// With taught None, the policy uses the classifier's learned data through ApplyPolicyLocked.
// Otherwise it uses the given pixels.
py::list CPyClassifier::SetThresholdsAuto(const py::object& taught, const py::object& reject,
                                          double k, const py::object& floor, double neighbourShare,
                                          double maxShare, bool others, double neighbourReach)
{
    tTaught pixels = taught.is_none() ? tTaught{} : TaughtOf(taught.cast<py::dict>());
    const std::vector<std::uint32_t> rejected =
        reject.is_none() ? std::vector<std::uint32_t>{} : PackedPixels(reject);
    Zivir::tPolicyOptions options;
    options.K = k;
    options.NeighbourShare = neighbourShare;
    options.NeighbourReach = neighbourReach;
    options.MaxShare = maxShare;
    options.OthersAreCounterExamples = others;
    const std::vector<double> floors =
        floor.is_none() ? std::vector<double>{} : floor.cast<std::vector<double>>();

    const std::unique_lock<std::mutex> lock = Lock();
    EnsureReady();
    bool used[4] = {};
    m_Classifier->GetChnsUsed(used);
    if (!floors.empty())
    {
        if (floors.size() != static_cast<std::size_t>(ChannelCount()))
            throw py::value_error("floor: give one value per channel in use (" +
                                  std::to_string(ChannelCount()) + ")");
        // Floors are given per used channel and stored at channel positions. With components "ga",
        // floor [5, 7] sets Floor[1] = 5 and Floor[3] = 7.
        for (int c = 0, n = 0; c < 4; ++c)
        {
            if (used[c])
                options.Floor[c] = floors[static_cast<std::size_t>(n++)];
        }
    }
    std::vector<Zivir::tPolicyClass> results;
    if (taught.is_none())
    {
        results = ApplyPolicyLocked(rejected, options);
    }
    else
    {
        for (const Zivir::tClassPixels& c : pixels.Classes)
            CheckClassID(c.ID);
        results.resize(pixels.Classes.size());
        const char* message = nullptr;
        bool ok;
        {
            py::gil_scoped_release release;
            ok = Zivir::SetThresholdsByPolicy(*m_Classifier, pixels.Classes.data(),
                                              pixels.Classes.size(), rejected.data(),
                                              rejected.size(), options, results.data(), &message);
        }
        if (!ok)
            throw CLibraryError(
                message != nullptr && *message != '\0' ? message : "cannot set the thresholds");
    }
    m_ThresholdsGiven = true;
    const py::object record = py::module_::import("zivir._core").attr("Policy");
    py::list out;
    for (const Zivir::tPolicyClass& r : results)
        out.append(record(r.ID, UsedChannelValues(used, r.Thresholds),
                          UsedChannelValues(used, r.Box), UsedChannelValues(used, r.Spread),
                          r.OwnAccepted, r.CounterExamples, r.CounterAccepted,
                          UsedChannelValues(used, r.Floor)));
    return out;
}

// The uncontended case takes the mutex with the GIL still held. The GIL is released only when the
// mutex must be waited for.
std::unique_lock<std::mutex> CPyClassifier::Lock()
{
    // Wait without the GIL: the holder may need it to finish.
    std::unique_lock<std::mutex> lock(*m_Lock, std::defer_lock);
    if (!lock.try_lock())
    {
        py::gil_scoped_release release;
        lock.lock();
    }
    return lock;
}

// Rebuilds the letters from the selector, so selector 9 gives "ra", which ParseComponents reads
// back as 9.
std::string CPyClassifier::Components()
{
    const int selector = Selector();
    std::string text;
    for (int c = 0; c < 4; ++c)
    {
        if ((selector >> c) & 1)
            text += "rgba"[c];
    }
    return text;
}

// These accessors read the library without taking the lock.
int CPyClassifier::Selector() { return m_Classifier->GetUseComponents(); }
int CPyClassifier::Bits() { return m_Classifier->GetBitResolution(); }
int CPyClassifier::ColorSpace() { return m_Classifier->GetColorSpace(); }
int CPyClassifier::Method() { return m_Classifier->GetClassifyMethod(); }

// Counts the set bits among the four channel bits. For example, selector 7 gives 3.
int CPyClassifier::ChannelCount()
{
    int count = 0;
    for (int c = 0; c < 4; ++c)
        count += (Selector() >> c) & 1;
    return count;
}

}  // namespace zivir_python
