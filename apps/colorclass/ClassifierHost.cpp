/*
 * Wraps one classifier library object for the app: a unique_ptr owns it, and a CColorClassifier
 * pointer to the same object serves the interface calls. Each library call that reports false
 * becomes a CAppError through Fail, which adds the library's last error string. The teach methods
 * map one to one onto StartTeach, Teach and EndTeach. Classify times each call and then reads the
 * run statistics. Load fills the object from a file, then checks its status, colour space,
 * channels, bit resolution and the statistics of each class before returning its info.
 */
#include "ClassifierHost.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>

#include "AppError.h"
#include "FileIo.h"
#include "ZivirEvavaveredIvedor/ColorSpaces.h"
#include "ZivirEvavaveredIvedor/SigmaThresholds.h"

namespace colorclass
{

namespace
{

// The largest variance of values in 0..255 (half at 0, half at 255).
constexpr float kMaxByteVariance = 127.5f * 127.5f;

// NaN and infinities fail isfinite, and both bounds are inclusive, so 0 and 255 pass.
bool IsByteValue(float value) { return std::isfinite(value) && value >= 0.0f && value <= 255.0f; }

}  // namespace

// Four bytes per pixel give a row stride of Width*4 (a 640-wide image: 2560 bytes). The null mask
// pointer and zero mask stride mean every pixel counts.
tColorInterfaceImage DescribeImage(const tRgbaImage& image)
{
    return tColorInterfaceImage{image.Pixels.data(),
                                image.Width,
                                image.Height,
                                image.Width * 4,
                                static_cast<IMG_ATTR>(image.ColorSpace),
                                nullptr,
                                0};
}

// m_Classifier is set from m_Object.get(), so it depends on m_Object being declared first and
// therefore built first.
CClassifierHost::CClassifierHost()
    : m_Object(std::make_unique<CZivirEvavaveredIvedor>()), m_Classifier(m_Object.get())
{
}

void CClassifierHost::Fail(const std::string& what) const
{
    // An empty library message is replaced, so the thrown text never ends in a bare colon.
    const std::string message = m_Classifier->GetLastErrorString();
    throw CAppError(what + ": " + (message.empty() ? "no reason given" : message));
}

void CClassifierHost::Create(std::uint8_t components, int bitResolution, IMG_ATTR colorSpace)
{
    if (!m_Classifier->Create(colorSpace, components, bitResolution, 0))
    {
        Fail("cannot create the classifier");
    }
}

std::uint8_t CClassifierHost::Components() const { return m_Classifier->GetUseComponents(); }
int CClassifierHost::BitResolution() const { return m_Classifier->GetBitResolution(); }
IMG_ATTR CClassifierHost::ColorSpace() const { return m_Classifier->GetColorSpace(); }
std::string CClassifierHost::Name() const { return m_Classifier->GetClassifierName(); }
int CClassifierHost::Version() const { return m_Classifier->GetClassifierVersion(); }

int CClassifierHost::NewColorId()
{
    // The library writes the new ID through this reference; it is read only when the call
    // succeeds.
    int colorId = 0;
    if (!m_Classifier->GetNewColorID(colorId))
    {
        Fail("cannot add a class");
    }
    return colorId;
}

void CClassifierHost::StartTeach()
{
    if (!m_Classifier->StartTeach())
    {
        Fail("cannot start teaching");
    }
}

void CClassifierHost::TeachMasked(const tRgbaImage& image, const std::vector<std::uint8_t>& mask,
                                  int colorId)
{
    tColorInterfaceImage descriptor = DescribeImage(image);
    descriptor.pMask = mask.data();
    // The mask has one byte per pixel, so its stride is the image width rather than the pixel
    // stride.
    descriptor.MaskStride = image.Width;
    if (!m_Classifier->Teach(&descriptor, colorId))
    {
        Fail("cannot teach class " + std::to_string(colorId));
    }
}

void CClassifierHost::TeachRect(const tRgbaImage& image, std::int32_t x, std::int32_t y,
                                std::int32_t width, std::int32_t height, int colorId)
{
    // A window into the whole image: the row stride stays that of the image.
    tColorInterfaceImage descriptor = DescribeImage(image);
    descriptor.pPixels = image.At(x, y);
    // Only the window's size changes. The library walks Height rows of Width pixels from (x, y)
    // and steps by the full image stride; x and y are not checked here.
    descriptor.Width = width;
    descriptor.Height = height;
    if (!m_Classifier->Teach(&descriptor, colorId))
    {
        Fail("cannot teach class " + std::to_string(colorId));
    }
}

void CClassifierHost::EndTeach()
{
    if (!m_Classifier->EndTeach())
    {
        Fail("cannot end teaching");
    }
}

std::vector<int> CClassifierHost::ColorIds()
{
    std::vector<int> ids;
    // GetColorIDs is called on the class object, not through the interface pointer.
    m_Object->GetColorIDs(&ids);
    return ids;
}

tLearnedClass CClassifierHost::Learned(int colorId)
{
    tLearnedClass learned;
    if (!m_Classifier->GetLearnedPixelCount(colorId, learned.PixelCount))
    {
        Fail("cannot read class " + std::to_string(colorId));
    }
    // A class with no pixels gets -1 in every channel, which matches the unused-channel value in
    // tLearnedClass. Load skips such classes because their count is zero.
    if (learned.PixelCount == 0)
    {
        // Allocated but never taught: the statistics read-outs refuse it.
        learned.Mean.fill(-1.0f);
        learned.Variance.fill(-1.0f);
        return learned;
    }
    if (!m_Classifier->GetLearnedColorMean(colorId, learned.Mean.data()) ||
        !m_Classifier->GetLearnedColorVariance(colorId, learned.Variance.data()))
    {
        Fail("cannot read class " + std::to_string(colorId));
    }
    return learned;
}

void CClassifierHost::SetThresholds(int colorId, const std::array<double, 4>& thresholds)
{
    // The library takes one float per used channel, in channel order.
    float packed[4] = {};
    int count = 0;
    // Used thresholds are packed to the front. For components 0b1011 (channels 0, 1 and 3) the
    // library receives {t[0], t[1], t[3], 0}, and t[2] is dropped.
    for (int c = 0; c < 4; ++c)
    {
        if (ChannelUsed(c))
        {
            packed[count++] = static_cast<float>(thresholds[c]);
        }
    }
    if (!m_Object->SetRunThreshold(colorId, packed))
    {
        Fail("cannot set the thresholds of class " + std::to_string(colorId));
    }
}

void CClassifierHost::SetAlphaThresholdsFromSigma(double k, double minimum)
{
    if (!Zivir::SetAlphaThresholdsFromSigma(*m_Object, k, minimum))
    {
        Fail("cannot set the alpha thresholds");
    }
}

std::array<float, 4> CClassifierHost::Thresholds(int colorId)
{
    std::array<float, 4> thresholds{};
    if (!m_Object->GetRunThreshold(colorId, thresholds.data()))
    {
        Fail("cannot read the thresholds of class " + std::to_string(colorId));
    }
    return thresholds;
}

tRunResult CClassifierHost::Classify(const tRgbaImage& image, int repeat)
{
    tRunResult result;
    // The map starts at zero for every pixel; its stride is Width because each pixel takes one
    // byte.
    result.Map.assign(image.PixelCount(), 0);
    const tColorInterfaceImage descriptor = DescribeImage(image);
    const tMembershipMapImage map{result.Map.data(), image.Width, image.Height, image.Width};
    // The same map and overall class are written on every pass, so the last call's output
    // survives. Only the Classify call is timed. With repeat <= 0 nothing is classified, Times
    // stays empty, and the statistics are still read.
    for (int run = 0; run < repeat; ++run)
    {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = m_Classifier->Classify(&descriptor, &map, &result.OverallClass);
        const auto stop = std::chrono::steady_clock::now();
        if (!ok)
        {
            Fail("classification failed");
        }
        result.Times.Seconds.push_back(std::chrono::duration<double>(stop - start).count());
    }
    // The sample statistics are read once, after the loop, and come from the most recent run.
    if (!m_Object->GetRunPixelCount(result.SamplePixels) ||
        !m_Object->GetRunColorMean(result.SampleMean.data()) ||
        !m_Object->GetRunColorVariance(result.SampleVariance.data()))
    {
        Fail("cannot read the sample statistics");
    }
    return result;
}

int CClassifierHost::OverallClass(const tRgbaImage& image)
{
    const tColorInterfaceImage descriptor = DescribeImage(image);
    int overallClass = 0;
    // A null map asks for the overall class alone.
    if (!m_Classifier->Classify(&descriptor, nullptr, &overallClass))
    {
        Fail("classification failed");
    }
    return overallClass;
}

std::size_t CClassifierHost::Save(const std::string& path, const Zivir::tClassifierInfo& info)
{
    std::vector<unsigned char> buffer;
    std::string error;
    // The stream is built in memory first; if that fails, the exception is thrown before the file
    // at path is touched.
    if (!Zivir::SaveClassifierFile(*m_Object, info, &buffer, &error))
    {
        throw CAppError(error);
    }
    ReplaceFile(path, buffer);
    return buffer.size();
}

Zivir::tClassifierInfo CClassifierHost::Load(const std::string& path, bool* bare)
{
    const std::vector<unsigned char> buffer = ReadRegularFile(path, Zivir::kMaxClassifierFileBytes);
    // A buffer longer than the limit is refused as too large; an empty one is refused as
    // unreadable.
    if (buffer.size() > Zivir::kMaxClassifierFileBytes)
    {
        throw CAppError("'" + path + "' is not a saved classifier: too large");
    }
    if (buffer.empty())
    {
        throw CAppError("cannot read a saved classifier from '" + path + "'");
    }

    Zivir::tClassifierInfo info;
    std::string error;
    if (!Zivir::LoadClassifierFile(buffer.data(), buffer.size(), *m_Object, &info, bare, &error))
    {
        throw CAppError("cannot load a classifier from '" + path + "': " + error);
    }

    // Load trusts the stream; check what a damaged one could carry in.
    const auto damaged = [&](const std::string& why)
    { return CAppError("'" + path + "' holds a damaged classifier: " + why); };
    // A good stream must leave the object created and ready to teach.
    if (m_Classifier->GetStatus() != CColorClassifier::eStatusCreated ||
        m_Classifier->GetTeachStatus() != CColorClassifier::eTeachReady)
    {
        throw damaged("bad status");
    }
    Zivir::enColorSpace kind{};
    int hueShift = 0;
    // Any colour space value the decoder does not accept is reported together with the range
    // colorclass writes.
    if (!Zivir::DecodeColorSpace(m_Classifier->GetColorSpace(), kind, hueShift))
    {
        throw damaged("colour space " + std::to_string(m_Classifier->GetColorSpace()) +
                      " where colorclass writes " + std::to_string(kColorSpaceRgba) + " to " +
                      std::to_string(kLastColorSpace) + " (HSV with a hue shift s: 3 + 16 s)");
    }
    const std::uint8_t components = Components();
    const int bits = BitResolution();
    // At least one of the four channel bits must be set (1..15), and the resolution must be 1..8
    // bits.
    if (components < 1 || components > 15 || bits < 1 || bits > 8)
    {
        throw damaged("bad channel selection or bit resolution");
    }
    if (!m_Classifier->CanRun())
    {
        throw damaged("it holds no taught class");
    }
    // Each taught class is checked on its used channels. The mean must lie in 0..255, the variance
    // in 0..16256.25 (127.5 squared), and the threshold must be finite.
    for (const int colorId : ColorIds())
    {
        const tLearnedClass learned = Learned(colorId);
        const std::array<float, 4> thresholds = Thresholds(colorId);
        for (int c = 0; c < 4; ++c)
        {
            if (!ChannelUsed(c) || learned.PixelCount == 0)
            {
                continue;
            }
            if (!IsByteValue(learned.Mean[c]) || !std::isfinite(learned.Variance[c]) ||
                learned.Variance[c] < 0.0f || learned.Variance[c] > kMaxByteVariance ||
                !std::isfinite(thresholds[c]))
            {
                throw damaged("class " + std::to_string(colorId) + " has impossible statistics");
            }
        }
    }
    return info;
}

}  // namespace colorclass
