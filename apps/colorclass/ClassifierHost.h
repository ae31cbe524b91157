// Drives the classifier library as a host does: a CColorClassifier pointer
// for the interface operations, the class pointer for the non-virtual ones
// (thresholds and run statistics). Every failure becomes a CAppError that
// carries the library's message.
#ifndef COLORCLASS_CLASSIFIERHOST_H
#define COLORCLASS_CLASSIFIERHOST_H

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CallTimes.h"
#include "Pictures.h"
#include "ZivirEvavaveredIvedor/ClassifierFile.h"
#include "ZivirEvavaveredIvedor/ZivirEvavaveredIvedor.h"

namespace colorclass
{

// The colour space values colorclass gives its images: 1 for 8-bit RGBA as
// read, up to 4 for the converted spaces (ColorSpaces.h).
constexpr IMG_ATTR kColorSpaceRgba = static_cast<IMG_ATTR>(1);
constexpr IMG_ATTR kLastColorSpace = static_cast<IMG_ATTR>(4);

// The classifier's view of an image (in the image's colour space): whole,
// unmasked.
tColorInterfaceImage DescribeImage(const tRgbaImage& image);

// Learned statistics of one class, as the library reports them: channels not
// in use read -1.
struct tLearnedClass
{
    std::uint32_t PixelCount = 0;
    std::array<float, 4> Mean{};
    std::array<float, 4> Variance{};
};

struct tRunResult
{
    std::vector<std::uint8_t> Map;  // one colour ID per pixel, rows top to bottom
    int OverallClass = 0;
    tCallTimes Times;  // of each Classify (image) call
    std::uint32_t SamplePixels = 0;
    std::array<float, 4> SampleMean{};
    std::array<float, 4> SampleVariance{};
};

class CClassifierHost
{
public:
    CClassifierHost();

    void Create(std::uint8_t components, int bitResolution, IMG_ATTR colorSpace = kColorSpaceRgba);
    IMG_ATTR ColorSpace() const;
    std::uint8_t Components() const;
    int BitResolution() const;
    bool ChannelUsed(int channel) const { return ((Components() >> channel) & 1) != 0; }
    std::string Name() const;
    int Version() const;
    // For the lookup table, which compiles a snapshot of the classifier.
    const CZivirEvavaveredIvedor& Object() const { return *m_Object; }
    // For tuning its thresholds in place.
    CZivirEvavaveredIvedor& Object() { return *m_Object; }

    int NewColorId();
    void StartTeach();
    // Teaches the pixels of image whose mask byte is nonzero (mask: one byte
    // per pixel, same size as the image).
    void TeachMasked(const tRgbaImage& image, const std::vector<std::uint8_t>& mask, int colorId);
    // Teaches the rectangle (already checked to lie inside the image).
    void TeachRect(const tRgbaImage& image, std::int32_t x, std::int32_t y, std::int32_t width,
                   std::int32_t height, int colorId);
    void EndTeach();

    std::vector<int> ColorIds();
    tLearnedClass Learned(int colorId);
    // thresholds: one per channel position; only the used channels are passed on.
    void SetThresholds(int colorId, const std::array<double, 4>& thresholds);
    std::array<float, 4> Thresholds(int colorId);
    // After Load: the alpha thresholds of every class from the sigma rule
    // (the saved stream holds none); the others stay as saved.
    void SetAlphaThresholdsFromSigma(double k, double minimum);

    // Classifies image `repeat` times (map and overall class), timing each
    // call.
    tRunResult Classify(const tRgbaImage& image, int repeat);

    // The class of the image's average colour alone, without a map: what a
    // host that has its map from the colour table still asks the classifier.
    int OverallClass(const tRgbaImage& image);

    // Writes a classifier file (the saved stream with info's names,
    // colours and hue shift) to path; returns its length.
    std::size_t Save(const std::string& path, const Zivir::tClassifierInfo& info);
    // Replaces the classifier by the one saved in path, a classifier file or
    // a bare saved stream; returns its names, colours and hue shift (for a
    // bare stream: class-ID, black, 0). *bare, when given, tells which.
    Zivir::tClassifierInfo Load(const std::string& path, bool* bare = nullptr);

private:
    [[noreturn]] void Fail(const std::string& what) const;

    std::unique_ptr<CZivirEvavaveredIvedor> m_Object;
    CColorClassifier* m_Classifier;  // the same object, seen through the interface
};

}  // namespace colorclass

#endif
