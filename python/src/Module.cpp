// The extension module zivir._core; the package zivir re-exports it.
#include <optional>
#include <string>
#include <string_view>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "LibraryErrors.h"
#include "PyClassifier.h"
#include "PyColorModel.h"
#include "PyColorQC.h"
#include "PyColorTable.h"
#include "PyObjects.h"
#include "PyPicture.h"
#include "ZivirEvavaveredIvedor/CodePaths.h"
#include "ZivirEvavaveredIvedor/ColorSpaces.h"
#include "ZivirShared/ClassNames.h"

namespace py = pybind11;
using zivir_python::CPyClassifier;
using zivir_python::CPyColorDistance;
using zivir_python::CPyColorModel;
using zivir_python::CPyColorTable;

namespace
{

// `with clf.teaching():` opens a teaching period and closes it on the way
// out, whatever happened inside.
struct tTeachingPeriod
{
    // Holds the Python object rather than a C++ reference, so the classifier stays alive as long
    // as the context manager does; __enter__ and __exit__ cast it back to CPyClassifier on each
    // use.
    py::object Classifier;
};

// The fragment starts with a newline, so appending it to a one-line summary puts it on its own
// lines. kTableArgs opens with an indented line that continues this fragment's image paragraph, so
// it must come right after it.
constexpr const char* kImageArgs = R"(
image: numpy uint8 array of shape (H, W, 4) or (H, W, 3); channel 0 is red.
    Three channels are read with alpha 255. Any row stride works in place;
    other layouts are copied once (made RGBA in bands where order says so).
mask: optional (H, W) uint8 or bool array; pixels where it is 0 are left out.)";

// The classifier's teach and classify: BGR and three-byte pixels are made
// RGBA a band at a time, never the whole image at once.
constexpr const char* kOrderArgs = R"(
order: "rgb" (channel 0 first in memory) or "bgr" (channels 0 and 2 swapped
    in memory, as OpenCV holds pictures, with or without a fourth byte): a BGR
    array gives what the RGB array it stands for gives. BGR arrays, (H, W, 3)
    arrays and layouts the library cannot walk are made RGBA in bands of
    65,536 pixels, never copied whole.)";

// The colour table's own arguments: where the pixels lie is read as it is.
constexpr const char* kTableArgs = R"(
    The table reads (H, W, 3) arrays in place too (three-byte pixels, as if
    alpha were 255: the same map as the (H, W, 4) array), never widening them.
threads: row bands classified at once; 0 for the host's worker-thread setting
    (VEK_WORKER_THREADS; one thread for frames too small to pay for more).
order: "rgb" (channel 0 first in memory) or "bgr" (channels 0 and 2 swapped
    in memory, as OpenCV holds pictures, with or without a fourth byte): a BGR
    array classifies as the RGB array it stands for, in place, without a copy.)";

}  // namespace

// Defines the init function of the module named _core, the name the built extension is imported
// by. Order matters below: space_channels captures the SpaceChannels record, so that record must
// be created first.
PYBIND11_MODULE(_core, m)
{
    m.doc() = "Colour classification on numpy arrays: the classifier and its compiled table.";

    // Maps every CLibraryError thrown through a binding to zivir._core.Error, a subclass of
    // RuntimeError, so "except RuntimeError" catches it too; its text is what(), including any
    // next step.
    py::register_exception<zivir_python::CLibraryError>(m, "Error", PyExc_RuntimeError).doc() =
        "A failure reported by the classifier library, with its message.";
    // The record types are namedtuples created at import through Python's collections module and
    // set as module attributes; each field list is a space-separated string, and its order is the
    // order in which a record unpacks.
    const py::object namedtuple = py::module_::import("collections").attr("namedtuple");
    m.attr("Learned") = namedtuple("Learned", "count mean variance");
    // A namedtuple's docstring can only be set after the type exists, so it is assigned to __doc__
    // here.
    m.attr("Learned").attr("__doc__") =
        "Statistics of a class's taught pixels: count, and per channel in use the mean and the "
        "population variance (NaN before any pixel is taught).";
    m.attr("SampleStatistics") = namedtuple("SampleStatistics", "count mean variance");
    m.attr("SampleStatistics").attr("__doc__") =
        "Statistics of an image's selected pixels: count, and per channel in use the mean and "
        "the population variance of the raw channel values.";

    m.attr("Distances") = namedtuple("Distances", "distance margin nearest");
    m.attr("Distances").attr("__doc__") =
        "Maps of an image: distance (float32) to the mean of the pixel's class, or of the nearest "
        "class for a pixel of none, in the space's units (Delta E*ab for Lab); margin (float32), "
        "the largest |x - mean| / threshold over the channels in use (at most 1 inside the box); "
        "nearest (uint8), that class. NaN and 0 where the mask leaves a pixel out.";
    // Six fields; the id field names the class each record describes.
    m.attr("Tuning") =
        namedtuple("Tuning", "id k thresholds own_accepted counter_examples counter_accepted");
    m.attr("Tuning").attr("__doc__") =
        "The outcome of tuning one class: its k, its thresholds per channel in use, the share of "
        "its taught pixels inside its box, the counter-examples it was tuned against and how many "
        "of them its box still takes in.";
    m.attr("Policy") = namedtuple(
        "Policy", "id thresholds box spread own_accepted counter_examples counter_accepted floor");
    m.attr("Policy").attr("__doc__") =
        "What the default threshold policy gave one class: its thresholds per channel in use, "
        "the policy box before counter-examples, the robust spread it used, the share of its "
        "taught pixels the rule gives it, the counter-examples the policy box gave it wrongly and "
        "how many counter-examples its box still takes in, and the floor it used.";
    // Binds a function defined with the other bindings; its single argument is passed by the
    // keyword name taught.
    m.def("choose_hue_shift", &zivir_python::ChooseHueShift, py::arg("taught"),
          "The HSV hue shift (0..255) that keeps every class away from the hue wrap: taught is "
          "{class ID: (N, 3|4) uint8 RGB pixels}.");
    // own_accepted and picture_share are required; taught_share and beyond_floors default to 0.0
    // and 1.0.
    m.def("fit_advice", &zivir_python::FitAdvice, py::arg("own_accepted"), py::arg("picture_share"),
          py::arg("taught_share") = 0.0, py::arg("beyond_floors") = 1.0,
          "One line of advice when a class's box takes less than a quarter of its own taught "
          "pixels, or half of the picture or more when that is over four times the share it was "
          "taught from and a tenth or more of what it takes lies beyond its floors "
          "(Classifier.share_beyond_floors; a uniform background of its own colour does not); "
          "\"\" when it fits.");
    // The raw string keeps the docstring's line breaks and indentation as written.
    m.def("read_picture", &zivir_python::ReadPicture, py::arg("source"),
          R"(The (H, W, 4) uint8 RGBA pixels of a PNG, JPEG or TIFF picture, told apart
by its first bytes: the pixels colorclass reads from the same file.

source: a path (str or os.PathLike), or the file's bytes (bytes, bytearray,
    memoryview or any contiguous buffer).
Gray, palette, 16-bit and alpha-less files are converted (16-bit samples as
round(v / 257), alpha 255 where the file has none). Files up to 1 GiB and
pictures up to 32768 pixels a side and 100 million pixels are read; anything
else, and every damaged or hostile file, raises zivir.Error with a one-line
message. Decodes without holding the GIL.)");
    // Both calls register further bindings on the same module m.
    zivir_python::DefineTiffBlockReader(m);
    zivir_python::AddObjectFunctions(m);
    // Must run before space_channels below, which captures this record type.
    m.attr("SpaceChannels") = namedtuple("SpaceChannels", "space names scale offset");
    m.attr("SpaceChannels").attr("__doc__") =
        "How a colour space's channels read: its name, the four channel names, and per channel "
        "the scale and offset that turn a byte value v into v * scale + offset in the space's own "
        "units (a difference d into d * scale).";
    // The init-capture stores the SpaceChannels type in the lambda when the module is built, so
    // each call makes its record without a module lookup, and later reassigning
    // _core.SpaceChannels does not change what it returns.
    m.def(
        "space_channels",
        [record = py::object(m.attr("SpaceChannels"))](const py::object& space)
        {
            // ParseColorSpace turns a name or a number into the space value that SpaceChannels
            // describes.
            const Zivir::tSpaceChannels channels =
                Zivir::SpaceChannels(static_cast<IMG_ATTR>(zivir_python::ParseColorSpace(space)));
            // A generic lambda turns any four-element array (names, scales, offsets) into a Python
            // tuple of four.
            const auto four = [](const auto& values)
            { return py::make_tuple(values[0], values[1], values[2], values[3]); };
            return record(channels.Space, four(channels.Names), four(channels.Scale),
                          four(channels.Offset));
        },
        py::arg("space"),
        "SpaceChannels of a colour space (\"rgb\", \"lab\", \"hsv\", \"chroma\" or a value "
        "1..4096): its channel names (\"L*\", \"a*\", \"b*\", ...) and units, the one "
        "description colorclass's tables use.");
    // pybind11 converts the argument to std::string (str or bytes accepted); other types raise
    // TypeError before the check runs.
    m.def(
        "is_plain_class_name",
        [](const std::string& name) { return Zivir::IsPlainClassName(name); }, py::arg("name"),
        "Whether name is a class name colorclass takes: 1 to 40 ASCII letters, digits, '-', '_' "
        "or '.'.");
    // Exports the library's pattern constant, so Python code can check names against it.
    m.attr("PLAIN_CLASS_NAME_PATTERN") = Zivir::kPlainClassNamePattern;
    m.def(
        "code_paths",
        []
        {
            py::list paths;
            // One (name, supported) tuple per code path, in index order, which the docstring gives
            // as narrowest first.
            for (int index = 0; index < CCodePaths::GetCount(); ++index)
                paths.append(
                    py::make_tuple(CCodePaths::GetName(index), CCodePaths::IsSupported(index)));
            return paths;
        },
        "The instruction-set code paths of the colour table's and colour QC's kernels that this "
        "build knows, narrowest first, as (name, whether this processor runs it) pairs.");
    // std::optional<std::string> makes None arrive as nullopt, passed to Select as a null name; a
    // failed Select fills message, which becomes a zivir.Error.
    m.def(
        "select_code_path",
        [](const std::optional<std::string>& name)
        {
            const char* message = nullptr;
            if (!CCodePaths::Select(name ? name->c_str() : nullptr, &message))
                throw zivir_python::CLibraryError(message);
        },
        py::arg("name"),
        "Runs the kernels of the named code path (one of code_paths() this processor runs) in "
        "the tables and distances compiled from now on and in the conversions, for tests and "
        "benchmarks; None returns to the widest path, or to ZIVIR_COLORTABLE_CODE_PATH's. "
        "Every path gives the same results.");
    // The leading underscore marks it for wrapping by zivir.convert; order defaults to "rgb",
    // hue_shift to 0.
    m.def("_convert", &zivir_python::ConvertImage, py::arg("image"), py::arg("space"),
          py::arg("hue_shift") = 0, py::arg("order") = "rgb",
          "The (H, W, 4) uint8 pixels of an RGB(A) image in colour space 1..4 (zivir.convert "
          "wraps it).");

    // No py::init is bound, so Python cannot construct a ColorDistance: instances come only from
    // Classifier.compile_distance(). The docstring is a temporary std::string; it lives until the
    // end of this statement, and pybind11 copies the text given to def, so passing c_str() is
    // enough. Its threads text differs from kTableArgs' (the OpenMP default), which is why it is
    // written out here.
    py::class_<CPyColorDistance>(m, "ColorDistance",
                                 "Distance, margin and nearest-class maps of a classifier "
                                 "(Classifier.compile_distance()); usable from many threads.")
        .def("measure", &CPyColorDistance::Measure, py::arg("image"), py::arg("mask") = py::none(),
             py::arg("threads") = 0,
             (std::string("Distances(distance, margin, nearest) of the image.\n") + kImageArgs +
              "\nthreads: row bands measured at once; 0 for the OpenMP default.")
                 .c_str())
        .def_property_readonly("color_space", &CPyColorDistance::ColorSpace,
                               "Colour space the maps accept.");

    // No py::init either: a TeachingPeriod comes only from Classifier.teaching().
    py::class_<tTeachingPeriod>(m, "TeachingPeriod",
                                "Context manager returned by Classifier.teaching().")
        .def("__enter__",
             [](tTeachingPeriod& period)
             {
                 // Opens the period and returns the classifier, so "with clf.teaching() as c"
                 // binds c to clf itself.
                 period.Classifier.cast<CPyClassifier&>().StartTeaching();
                 return period.Classifier;
             })
        .def("__exit__",
             [](tTeachingPeriod& period, const py::args& args)
             {
                 // The period ends either way; when the block failed, its
                 // error is the one to hear, not the default policy's.
                 try
                 {
                     // Closing may throw, for example when the default policy fails as the period
                     // ends.
                     period.Classifier.cast<CPyClassifier&>().EndTeaching();
                 }
                 catch (const std::exception&)
                 {
                     // args are Python's (exc_type, exc, traceback). When the block raised, the
                     // closing error is swallowed so the block's own exception propagates; when
                     // the block ended normally, the closing error is rethrown.
                     if (args.empty() || args[0].is_none())
                         throw;
                 }
                 // Returning False tells Python never to suppress the block's exception.
                 return false;
             });

    // Made by Classifier.compile(), never constructed from Python, since there is no py::init.
    // py::pickle pairs State() and FromState() as __getstate__ and __setstate__. kTableArgs is
    // appended right after kImageArgs in classify, count and objects because its first line
    // continues the image paragraph. code_path is a static property whose getter receives the
    // class object and ignores it.
    py::class_<CPyColorTable>(m, "ColorTable", R"(A classifier compiled into one lookup table.

Its maps equal the classifier's byte for byte; it classifies a frame on
several threads and may be used from many Python threads at once. Made by
Classifier.compile(); pickled as the classifier is (its saved stream and the
alpha thresholds the stream leaves out) and compiled again (once per process)
where it is unpickled.)")
        .def("classify", &CPyColorTable::Classify, py::arg("image"), py::arg("mask") = py::none(),
             py::arg("threads") = 0, py::arg("counts") = false, py::arg("out") = py::none(),
             py::arg("order") = "rgb",
             (std::string(R"(The (H, W) uint8 map of class IDs (0: no class).
)") + kImageArgs +
              kTableArgs +
              R"(
counts: also return the number of pixels per ID, an array of 256 uint32.
out: optional (H, W) uint8 array to write the map into (packed columns).)")
                 .c_str())
        .def("count", &CPyColorTable::Count, py::arg("image"), py::arg("mask") = py::none(),
             py::arg("threads") = 0, py::arg("order") = "rgb",
             (std::string(R"(The number of pixels per class ID, an array of 256 uint32
(ID 0 includes the pixels the mask leaves out), without making a map:
the counts of classify(image, counts=True) at less cost.
)") + kImageArgs +
              kTableArgs)
                 .c_str())
        .def("objects", &zivir_python::TableObjects, py::arg("image"), py::arg("mask") = py::none(),
             py::arg("order") = "rgb",
             (std::string(R"(Classifies image and lists the objects of each class in the same
pass: what zivir.objects(table.classify(image, mask), image) gives, at a
fraction of its cost.
)") + kImageArgs +
              kTableArgs + zivir_python::kObjectKeywords)
                 .c_str())
        .def("_time_native", &CPyColorTable::TimeNative, py::arg("image"), py::arg("threads") = 1,
             py::arg("repeats") = 10,
             "Benchmark aid: the fastest C++ call on the image, in seconds, without Python.")
        .def_property_readonly("entries", &CPyColorTable::Entries, "Bytes of the table.")
        .def_property_readonly("bits", &CPyColorTable::Bits, "Bit resolution compiled in.")
        .def_property_readonly("selector", &CPyColorTable::Selector,
                               "Component selector compiled in (bit c: channel c).")
        .def_property_readonly("color_space", &CPyColorTable::ColorSpace,
                               "Colour space the table accepts.")
        .def_property_readonly_static(
            "code_path", [](const py::object&) { return CColorTable::GetCodePath(); },
            "Instruction set the tables use on this processor.")
        .def(py::pickle([](const CPyColorTable& table) -> py::object { return table.State(); },
                        [](const py::object& state) { return CPyColorTable::FromState(state); }));

    // The constructor takes five py::object arguments, so pybind11 converts nothing: types and
    // ranges are checked by CPyColorModel itself, which raises TypeError, ValueError or
    // zivir.Error as its docstring says. gate defaults to None, for no distance gate. load and
    // is_model_file are static methods; pickling goes through State() and FromState() as for
    // ColorTable.
    py::class_<CPyColorModel>(m, "ColorModel",
                              R"(A learned colour model: k nearest neighbours over the distinct
colours taught, in RGB or a converted space (CIELab by default), with a vote
threshold (fewer than `votes` of the k votes for the winner: 0) and an
optional distance gate (farther than `gate`, in the space's units (Delta E
in Lab), from every taught colour: 0). Class 0 teaches counter-examples, which
vote for "no class"; equal distances and tied votes go to the lower class.
compile() turns it into a zivir.ColorTable that classifies RGB pictures at the
table's speed; pickled as its model file (save()) and the colours given.
Calls from several threads are taken one at a time, each waiting without
the GIL.)")
        .def(py::init<const py::object&, const py::object&, const py::object&, const py::object&,
                      const py::object&>(),
             py::arg("space") = "lab", py::arg("k") = 5, py::arg("votes") = 3,
             py::arg("gate") = py::none(), py::arg("hue_shift") = 0,
             R"(space: "rgb", "lab", "hsv" or "chroma".
k: neighbours, 1..64; votes: 1..k; gate: a distance above 0, or None.
hue_shift: HSV only, 0..255.
Wrong types raise TypeError, values out of range ValueError or zivir.Error.)")
        .def("set_neighbours", &CPyColorModel::SetNeighbours, py::arg("k"), py::arg("votes"),
             py::arg("gate") = py::none(), "Changes k, the vote threshold and the gate.")
        .def("teach", &CPyColorModel::Teach, py::arg("image"), py::arg("id"),
             py::arg("mask") = py::none(), py::arg("order") = "rgb",
             (std::string("Teaches the picture's (selected) pixels as class id, 1..255, or 0 "
                          "for counter-examples; all or none.\n") +
              kImageArgs + kOrderArgs)
                 .c_str())
        .def("teach_pixels", &CPyColorModel::TeachPixels, py::arg("pixels"), py::arg("id"),
             "Teaches an (N, 3|4) uint8 array of RGB pixels as class id (0: counter-examples).")
        .def("teach_labels", &CPyColorModel::TeachLabels, py::arg("image"), py::arg("labels"),
             "Teaches every pixel whose (H, W) label is not 0 as the class it names.")
        .def("clear", &CPyColorModel::Clear, "Forgets every taught colour, name and colour given.")
        .def("set_name", &CPyColorModel::SetName, py::arg("id"), py::arg("name"),
             "Names a class (1..64 bytes of UTF-8, no control characters; '' removes it).")
        .def("name", &CPyColorModel::Name, py::arg("id"), "A class's name ('' when none).")
        .def_property("names", &CPyColorModel::Names, &CPyColorModel::SetNames,
                      "{class ID: name} of every class taught or named (class-ID unless "
                      "named); assigning a dict renames the classes it lists, as "
                      "Classifier.names does. Names are unique; saved in the model file.")
        .def_property("colors", &CPyColorModel::Colors, &CPyColorModel::SetColors,
                      "{class ID: (red, green, blue)} display colours given; assigning a dict "
                      "sets those it lists, as Classifier.colors does. Pickled with the model; "
                      "model files hold no colours.")
        .def_property_readonly("classes", &CPyColorModel::Classes,
                               "The class IDs taught (counter-examples, 0, are not a class).")
        .def("_colors_per_class", &CPyColorModel::ColorsPerClass,
             "Distinct taught colours per class ID (256 counts; 0: counter-examples).")
        .def("classify_colors", &CPyColorModel::ClassifyColors, py::arg("pixels"),
             "The model's own answer for each of an (N, 3|4) array of RGB pixels (slow: "
             "a search per pixel; compile() for pictures).")
        .def("compile", &CPyColorModel::Compile, py::arg("bits") = 8, py::arg("threads") = 0,
             R"(The zivir.ColorTable of the model at 1..8 bits per channel (8: exact on every
colour; fewer: the model at the middle of each entry's colours), compiled from
one snapshot of the model, which is also what the table pickles as.
threads: 0 (the host's worker-thread setting) to 256.
zivir.Error for a model with no taught colours.)")
        .def("save", &CPyColorModel::Save, "The model file, as bytes.")
        .def_static("load", &CPyColorModel::Load, py::arg("data"),
                    "A model from its file's bytes; zivir.Error on a damaged file.")
        .def_static(
            "is_model_file",
            [](const py::bytes& data)
            {
                // The parameter is py::bytes, so only bytes objects convert; the string_view looks
                // into the bytes object's own buffer, with no copy, while data is alive.
                const std::string_view bytes = data;
                // Only the start of the data is compared, as the docstring says; the rest is not
                // checked.
                return Zivir::CColorModel::IsModelFile(
                    reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
            },
            py::arg("data"),
            "Whether the bytes start as a model file does (a classifier file does not), before "
            "any check of the rest.")
        .def_property_readonly("k", &CPyColorModel::K, "Neighbours that vote.")
        .def_property_readonly("votes", &CPyColorModel::Votes, "Votes the winner needs.")
        .def_property_readonly("gate", &CPyColorModel::Gate,
                               "The distance gate in the space's units, or None.")
        .def_property_readonly("space", &CPyColorModel::Space, "\"rgb\", \"lab\", ...")
        .def_property_readonly("hue_shift", &CPyColorModel::HueShift, "HSV hue shift (0..255).")
        .def_property_readonly("color_count", &CPyColorModel::ColorCount,
                               "Distinct (colour, class) pairs taught.")
        .def_property_readonly("highest_class", &CPyColorModel::HighestClass,
                               "The highest class taught (0 for none).")
        .def(py::pickle([](const CPyColorModel& model) -> py::object { return model.State(); },
                        [](const py::object& state) { return CPyColorModel::FromState(state); }));

    // components and color_space arrive as Python objects, so letters, names or numbers are parsed
    // by CPyClassifier, while bits and method convert to int. save takes stream only as a keyword
    // because of py::kw_only(). load is bound to FromBytes as a static method. Pickling hands a
    // non-const reference to State(), unlike the other two classes, whose state getters take const
    // objects.
    py::class_<CPyClassifier>(
        m, "Classifier",
        R"(A colour classifier: classes taught by example, a tolerance box per class and
channel, and the nearest taught colour whose box holds a pixel as its class.

Teaching needs no ceremony: teach() opens a teaching period when none is
open, and every call that needs a ready classifier (thresholds, classify,
save, compile) closes it first. Until thresholds are given (set_threshold,
set_thresholds_*, tune_thresholds, or a loaded classifier's own), closing a
period sets every taught class's box by the default policy, as colorclass
does: taught and classified, a classifier gives colorclass's map. Failures of
the library raise zivir.Error with its message and change nothing.)")
        .def(py::init<const py::object&, int, const py::object&, int>(),
             py::arg("components") = "rgb", py::arg("bits") = 8, py::arg("color_space") = 1,
             py::arg("method") = 0,
             R"(components: the channels that take part, letters from "rgba" or a
    selector 0..15 (bit c: channel c).
bits: high bits kept per channel, 1..8.
color_space: "rgb" (1), "lab" (2), "hsv" (3), "chroma" (4) or any value up to
    4096. Images from zivir.convert carry their space; plain arrays count as
    RGB pictures for a classifier of lab, hsv or chroma (which refuses them)
    and as its own space otherwise.
method: the classify method number, stored and saved.)")
        .def("add_class", &CPyClassifier::AddClass, py::arg("name") = py::none(),
             py::arg("color") = py::none(),
             "Allocates the lowest free class ID, with an optional name (unique) and display "
             "colour (red, green, blue); returns the ID.")
        .def("remove_class", &CPyClassifier::RemoveClass, py::arg("id"),
             "Forgets a class: its pixels, thresholds and ID.")
        .def_property_readonly("classes", &CPyClassifier::ClassIDs, "The class IDs in use.")
        .def("teach", &CPyClassifier::Teach, py::arg("image"), py::arg("id"),
             py::arg("mask") = py::none(), py::arg("order") = "rgb",
             (std::string("Adds the image's (selected) pixels to class id, all or none.\n") +
              kImageArgs + kOrderArgs)
                 .c_str())
        .def("teach_pixels", &CPyClassifier::TeachPixels, py::arg("pixels"), py::arg("id"),
             "Adds an (N, 3) or (N, 4) uint8 array of pixels to class id, all or none.")
        .def(
            "teaching", [](const py::object& self) { return tTeachingPeriod{self}; },
            "A context manager around an explicit teaching period.")
        .def_property_readonly("is_teaching", &CPyClassifier::Teaching,
                               "Whether a teaching period is open.")
        .def("set_threshold", &CPyClassifier::SetThreshold, py::arg("id"), py::arg("values"),
             "Sets class id's box: one half-width per channel in use, in channel order.")
        .def("threshold", &CPyClassifier::Threshold, py::arg("id"),
             "Class id's box half-widths, one per channel in use.")
        .def("set_thresholds_from_sigma", &CPyClassifier::SetThresholdsFromSigma,
             py::arg("k") = 3.0, py::arg("minimum") = 4.0,
             "Sets every taught class's box to max(k x learned std dev, minimum) per channel.")
        .def("set_alpha_thresholds_from_sigma", &CPyClassifier::SetAlphaThresholdsFromSigma,
             py::arg("k") = 3.0, py::arg("minimum") = 4.0,
             "After load: saved classifiers hold no alpha thresholds, so every class's alpha "
             "threshold becomes max(k x learned std dev, minimum); the others keep theirs.")
        .def("learned", &CPyClassifier::Learned, py::arg("id"),
             "Learned(count, mean, variance) of class id, per channel in use.")
        .def("classify", &CPyClassifier::Classify, py::arg("image"), py::arg("mask") = py::none(),
             py::arg("out") = py::none(), py::arg("order") = "rgb",
             (std::string("The (H, W) uint8 map of class IDs (0: no class).\n") + kImageArgs +
              "\nout: optional (H, W) uint8 array to write the map into (packed columns)." +
              kOrderArgs)
                 .c_str())
        .def("overall_class", &CPyClassifier::OverallClass, py::arg("image"),
             py::arg("mask") = py::none(),
             (std::string("The class of the average colour of the (selected) pixels.\n") +
              kImageArgs)
                 .c_str())
        .def("sample_statistics", &CPyClassifier::SampleStatistics, py::arg("image"),
             py::arg("mask") = py::none(),
             (std::string("SampleStatistics(count, mean, variance) of the (selected) pixels.\n") +
              kImageArgs)
                 .c_str())
        .def("save", &CPyClassifier::Save, py::kw_only(), py::arg("stream") = false,
             R"(The classifier as a classifier file (bytes): the library's saved stream
with the class names, display colours, colour space and hue shift, as
colorclass --save writes it. stream=True: the library's bare saved stream
(no names).)")
        .def_static("load", &CPyClassifier::FromBytes, py::arg("data"),
                    "A classifier from a classifier file or a bare saved stream (bytes-like); "
                    "a bare stream's classes are named class-ID.")
        .def_property("names", &CPyClassifier::Names, &CPyClassifier::SetNames,
                      "{class ID: name} of every class (class-ID unless named); assigning a "
                      "dict renames the classes it lists. Names are unique, 1..64 bytes of "
                      "UTF-8 without control characters; saved and pickled with the classifier.")
        .def_property("colors", &CPyClassifier::Colors, &CPyClassifier::SetColors,
                      "{class ID: (red, green, blue)} display colours given (or loaded from a "
                      "classifier file); assigning a dict sets those it lists. Classes without "
                      "one are saved black.")
        .def_property_readonly("hue_shift", &CPyClassifier::HueShift,
                               "The HSV hue shift (0..255) the classifier's pictures are "
                               "converted with: the one its colour space carries (color_space "
                               "of zivir.convert(picture, \"hsv\", hue_shift)); 0 for other "
                               "spaces. Saved in the classifier file's hue shift field.")
        .def("share_beyond_floors", &CPyClassifier::ShareBeyondFloors, py::arg("id"),
             py::arg("pixels"),
             "The share of an (N, 3|4) uint8 array of pixels (those the classifier gives class "
             "id, say) that lie beyond the default policy's floors from the class's learned "
             "mean on some channel: how much of what a class takes is not of its own colour.")
        .def("compile_distance", &CPyClassifier::CompileDistance,
             "The ColorDistance of this classifier (a snapshot, like compile()).")
        .def("set_thresholds_auto", &CPyClassifier::SetThresholdsAuto,
             py::arg("taught") = py::none(), py::arg("reject") = py::none(), py::arg("k") = 3.0,
             py::arg("floor") = py::none(), py::arg("neighbour_share") = 0.5,
             py::arg("max_share") = 0.0, py::arg("others") = false,
             py::arg("neighbour_reach") = -1.0,
             R"(Sets every class's box by the default policy: per channel
max(k x robust spread, floor, min(neighbour_share x distance to the nearest
other class's mean, neighbour_reach x k x robust spread)), then narrows the
boxes, channel by channel, until the rule gives at most max_share of the
counter-examples to a wrong class.
neighbour_reach: negative for 2.
taught: {class ID: (N, 3|4) uint8 pixels it was taught}; None: every taught
  class, from what it was taught (histograms kept while teaching: the boxes
  the taught pixels give, and those a teaching period's end sets); a loaded
  classifier, which keeps no such record, its learned std dev as the spread.
reject: (N, 3|4) uint8 pixels no class may take.
floor: one value per channel in use, in channel levels; None: the space's own
  (16 Delta E*ab in Lab; in RGB a fifth of the length of the class's mean
  colour, at least 8).
others: the other classes' taught pixels count as counter-examples too (as
  with reject areas in colorclass and the workbench; needs taught); by
  default the nearest-colour rule alone settles where boxes overlap.
Returns a list of Policy, one per class.)")
        .def("tune_thresholds", &CPyClassifier::TuneThresholds, py::arg("taught"),
             py::arg("reject") = py::none(), py::arg("max_share") = 0.0, py::arg("k_max") = 6.0,
             py::arg("minimum") = 4.0, py::arg("others") = true,
             R"(Sets each class's box as wide as max(k x std dev, minimum) may be (k up
to k_max) while it takes in at most max_share of its counter-examples.
taught: {class ID: (N, 3|4) uint8 pixels it was taught}.
reject: (N, 3|4) uint8 pixels no class may accept.
others: the other classes' taught pixels count as counter-examples too.
Returns a list of Tuning, one per class of taught.)")
        .def("compile", &CPyClassifier::Compile,
             "The compiled ColorTable; zivir.Error when the classifier does not fit in one "
             "(four channels above 6 bits).")
        .def_property_readonly("components", &CPyClassifier::Components,
                               "The channels in use, as letters from \"rgba\".")
        .def_property_readonly("selector", &CPyClassifier::Selector,
                               "The component selector (bit c: channel c).")
        .def_property_readonly("bits", &CPyClassifier::Bits, "Bit resolution.")
        .def_property_readonly("color_space", &CPyClassifier::ColorSpace, "Colour space value.")
        .def_property_readonly("method", &CPyClassifier::Method, "Classify method number.")
        .def(py::pickle([](CPyClassifier& c) -> py::object { return c.State(); },
                        [](const py::object& state) { return CPyClassifier::FromState(state); }));
}
