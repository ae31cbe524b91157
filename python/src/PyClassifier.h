// zivir.Classifier: one classifier object, its teaching periods kept out of
// the user's way, every long call made without the GIL.
#ifndef ZIVIR_PYTHON_PYCLASSIFIER_H
#define ZIVIR_PYTHON_PYCLASSIFIER_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "LibraryErrors.h"
#include "ZivirEvavaveredIvedor/ClassifierFile.h"
#include "ZivirEvavaveredIvedor/CounterExampleThresholds.h"
#include "ZivirEvavaveredIvedor/TeachingRecord.h"
#include "ZivirEvavaveredIvedor/ZivirEvavaveredIvedor.h"

namespace zivir_python
{

namespace py = pybind11;

class CPyColorTable;
class CPixelBands;
class CPyColorDistance;

// A colour space given as "rgb", "lab", "hsv", "chroma" or a number 1..4096.
int ParseColorSpace(const py::object& space);

class CPyClassifier
{
public:
    CPyClassifier(const py::object& components, int bits, const py::object& colorSpace, int method);
    // A classifier file (with names, colours and hue shift) or a bare saved
    // stream.
    static CPyClassifier FromBytes(const py::buffer& data);
    // What a pickle carries: the saved stream and the state it has no place
    // for (each class's alpha threshold, an open teaching period), so that
    // a copy classifies every image as the original does.
    py::dict State();
    static CPyClassifier FromState(const py::object& state);

    int AddClass(const py::object& name, const py::object& color);
    void RemoveClass(int id);
    std::vector<int> ClassIDs();
    // order: "rgb" or "bgr" (IsBgrOrder).
    void Teach(const py::object& image, int id, const py::object& mask, const py::object& order);
    void TeachPixels(const py::object& pixels, int id);
    void StartTeaching();
    void EndTeaching();
    bool Teaching();
    void SetThreshold(int id, const std::vector<double>& values);
    std::vector<float> Threshold(int id);
    void SetThresholdsFromSigma(double k, double minimum);
    void SetAlphaThresholdsFromSigma(double k, double minimum);
    py::object Learned(int id);
    py::object Classify(const py::object& image, const py::object& mask, const py::object& out,
                        const py::object& order);
    int OverallClass(const py::object& image, const py::object& mask);
    py::object SampleStatistics(const py::object& image, const py::object& mask);
    // A classifier file; with stream, the library's bare saved stream.
    py::bytes Save(bool stream);
    // Every class's name (class-ID unless given) and display colour.
    py::dict Names();
    void SetNames(const py::dict& names);
    py::dict Colors();
    void SetColors(const py::dict& colors);
    // The HSV hue shift the classifier's colour space carries (0 elsewhere).
    int HueShift();
    CPyColorTable Compile();
    CPyColorDistance CompileDistance();
    double ShareBeyondFloors(int id, const py::object& pixels);
    py::list TuneThresholds(const py::dict& taught, const py::object& reject, double maxShare,
                            double maxK, double minimum, bool others);
    py::list SetThresholdsAuto(const py::object& taught, const py::object& reject, double k,
                               const py::object& floor, double neighbourShare, double maxShare,
                               bool others, double neighbourReach);

    std::string Components();
    int Selector();
    int Bits();
    int ColorSpace();
    int Method();
    int ChannelCount();

private:
    // Taught pixels per class, packed, and the library's view of them.
    struct tTaught
    {
        std::vector<std::vector<std::uint32_t>> Pixels;
        std::vector<Zivir::tClassPixels> Classes;
        void Add(int id, std::vector<std::uint32_t> values);
    };
    static tTaught TaughtOf(const py::dict& taught);

    CPyClassifier() = default;
    [[noreturn]] void Fail(const char* fallback);
    // Ends an open teaching period; until thresholds are given, the default
    // policy then sets every taught class's box.
    void EnsureReady();
    // The default policy over every taught class (the classifier ready):
    // from the record of what they were taught when it holds them all (the
    // boxes colorclass gives the same pixels), else from their learned std
    // devs (a loaded classifier keeps no record).
    std::vector<Zivir::tPolicyClass> ApplyPolicyLocked(const std::vector<std::uint32_t>& rejected,
                                                       const Zivir::tPolicyOptions& options);
    // Records the bands just taught to class id.
    void RecordBands(CPixelBands& bands, int id);
    void CheckClassID(int id);
    std::unique_lock<std::mutex> Lock();
    py::bytes SaveLocked();
    py::dict StateLocked();
    // Classify (image) into the run statistics; returns the overall class.
    int RunSample(const py::object& image, const py::object& mask);

    // What a classifier file holds beside the stream, for the classes in use.
    Zivir::tClassifierInfo InfoLocked();
    void TakeInfo(const Zivir::tClassifierInfo& info);
    std::string NameLocked(int id) const;

    std::unique_ptr<CZivirEvavaveredIvedor> m_Classifier;
    // What each class was taught, as the default policy reads it.
    Zivir::CTeachingRecord m_Record;
    // Whether thresholds were given (set, tuned or loaded): the default
    // policy no longer follows each teaching period.
    bool m_ThresholdsGiven = false;
    std::map<int, std::string> m_Names;                   // given names, by class ID
    std::map<int, std::array<std::uint8_t, 3>> m_Colors;  // given display colours
    // Calls on one object never overlap, whichever threads make them.
    std::unique_ptr<std::mutex> m_Lock = std::make_unique<std::mutex>();
};

// A tuple of the values of the channels in use, in channel order.
py::tuple UsedChannelValues(const bool* used, const float* values);

}  // namespace zivir_python

#endif
