/*
 * Converts pictures into other colour spaces and checks a requested space and teach rectangles
 * against the loaded classifier or picture. It gathers rectangle pixels and sets class thresholds
 * with either the counter-example tuner or the policy rule; both return one tTuningRow per result.
 * It also picks a hue shift from taught RGB pixels, measures per-pixel distance and nearest class
 * from a compiled snapshot of the classifier, and rounds the heat-map scale. Library failures
 * become CAppError carrying the library's message or "no reason given"; option conflicts become
 * CUsageError.
 */
#include "ColorQuality.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "AppError.h"
#include "ZivirEvavaveredIvedor/ColorDistance.h"
#include "ZivirEvavaveredIvedor/ColorSpaces.h"
#include "ZivirEvavaveredIvedor/CounterExampleThresholds.h"
#include "ZivirEvavaveredIvedor/ThresholdPolicy.h"

namespace colorclass
{

namespace
{

std::string Reason(const char* message)
{
    // Both a null message and an empty one give the fallback text.
    return message != nullptr && *message != '\0' ? message : "no reason given";
}

}  // namespace

tRgbaImage ToColorSpace(const tRgbaImage& rgb, std::int32_t space)
{
    tRgbaImage converted(rgb.Width, rgb.Height);
    const tColorInterfaceImage source = DescribeImage(rgb);
    const char* message = nullptr;
    Zivir::enColorSpace kind{};
    int hueShift = 0;
    // Splits the space value into a kind and a hue shift, which the converter takes separately.
    Zivir::DecodeColorSpace(static_cast<IMG_ATTR>(space), kind, hueShift);
    if (!Zivir::ConvertImage(&source, kind, converted.Pixels.data(), rgb.Width * 4, hueShift,
                             nullptr, &message))
    {
        throw CAppError(std::string("cannot convert the picture to ") + SpaceName(space) + ": " +
                        Reason(message));
    }
    // The space is recorded only after a successful conversion, so a returned image always matches
    // its pixels.
    converted.ColorSpace = space;
    return converted;
}

void CheckLoadedSpace(const tOptions& options, const CClassifierHost& host)
{
    const IMG_ATTR space = host.ColorSpace();
    // Only checked when --space was given. The classifier's space goes through its name and back,
    // then is compared with the option's value.
    if (options.SpaceGiven && SpaceOfName(SpaceName(space)) != options.Space)
    {
        throw CUsageError("--space " + std::string(SpaceName(options.Space)) + ": '" +
                          options.LoadPath + "' holds a classifier of the " + SpaceName(space) +
                          " space (drop --space)");
    }
}

void CheckInside(const tTeachRect& rect, const tRgbaImage& image, const char* option)
{
    // Compared without adding: X + W overflows for values near 2^63.
    const std::int64_t width = image.Width;
    const std::int64_t height = image.Height;
    const bool inside = rect.X >= 0 && rect.Y >= 0 && rect.Width >= 0 && rect.Height >= 0 &&
                        rect.Width <= width && rect.Height <= height &&
                        rect.X <= width - rect.Width && rect.Y <= height - rect.Height;
    if (!inside)
    {
        throw CUsageError(std::string(option) + " " + rect.Text +
                          ": the rectangle reaches outside the " + std::to_string(image.Width) +
                          "x" + std::to_string(image.Height) + " image");
    }
}

std::vector<std::uint32_t> PixelsOf(const tRgbaImage& image, const tTeachRect& rect)
{
    std::vector<std::uint32_t> pixels;
    // The rectangle must already have passed CheckInside, so the product fits and every At() call
    // stays inside the image.
    pixels.reserve(static_cast<std::size_t>(rect.Width * rect.Height));
    for (std::int64_t y = rect.Y; y < rect.Y + rect.Height; ++y)
    {
        for (std::int64_t x = rect.X; x < rect.X + rect.Width; ++x)
        {
            std::uint32_t pixel;
            // Each pixel's four bytes are copied in memory order into one 32-bit value, row by
            // row, left to right.
            std::memcpy(&pixel,
                        image.At(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)),
                        sizeof pixel);
            pixels.push_back(pixel);
        }
    }
    return pixels;
}

std::vector<tTuningRow> TuneClassThresholds(CClassifierHost& host,
                                            const std::vector<tTaughtPixels>& taught,
                                            const std::vector<std::uint32_t>& rejected,
                                            const tOptions& options)
{
    std::vector<Zivir::tClassPixels> classes;
    for (const tTaughtPixels& item : taught)
    {
        classes.push_back({item.Id, item.Pixels.data(), item.Pixels.size()});
    }
    Zivir::tCounterExampleOptions tuning;
    // Without --sigma, the tuner may widen a class up to 6 sigma.
    tuning.MaxK = options.SigmaGiven ? options.Sigma : 6.0;
    tuning.Minimum = options.MinThreshold;
    tuning.MaxShare = options.RejectShare;
    // Every other class's taught pixels count as counter-examples, in addition to the rejected
    // pixels.
    tuning.OthersAreCounterExamples = true;
    std::vector<Zivir::tClassTuning> results(classes.size());
    const char* message = nullptr;
    if (!Zivir::TuneThresholds(host.Object(), classes.data(), classes.size(), rejected.data(),
                               rejected.size(), tuning, results.data(), &message))
    {
        throw CAppError("cannot tune the thresholds: " + Reason(message));
    }
    std::vector<tTuningRow> rows;
    for (const Zivir::tClassTuning& result : results)
    {
        // Rows follow the order of the results the tuner fills.
        rows.push_back({result.ID, result.K, result.OwnAccepted, result.CounterExamples,
                        result.CounterAccepted});
    }
    return rows;
}

std::vector<tTuningRow> PolicyClassThresholds(CClassifierHost& host,
                                              const std::vector<tTaughtPixels>& taught,
                                              const std::vector<std::uint32_t>& rejected,
                                              const tOptions& options)
{
    std::vector<Zivir::tClassPixels> classes;
    for (const tTaughtPixels& item : taught)
    {
        classes.push_back({item.Id, item.Pixels.data(), item.Pixels.size()});
    }
    Zivir::tPolicyOptions policy;
    policy.MaxShare = options.RejectShare;
    // Without --auto-thresholds the boxes overlap where they will and the
    // nearest-colour rule settles there.
    policy.OthersAreCounterExamples = options.AutoThresholds;
    std::vector<Zivir::tPolicyClass> results(classes.size());
    const char* message = nullptr;
    if (!Zivir::SetThresholdsByPolicy(host.Object(), classes.data(), classes.size(),
                                      rejected.data(), rejected.size(), policy, results.data(),
                                      &message))
    {
        throw CAppError("cannot set the thresholds: " + Reason(message));
    }
    std::vector<tTuningRow> rows;
    for (const Zivir::tPolicyClass& result : results)
    {
        rows.push_back(
            {result.ID, 0.0, result.OwnAccepted, result.CounterExamples, result.CounterAccepted});
    }
    return rows;
}

int ChooseHueShift(const std::vector<tTaughtPixels>& rgbTaught, const tOptions& options)
{
    // A hue shift given on the command line is used as is, and the taught pixels are not examined.
    if (options.HueShiftGiven)
    {
        return options.HueShift;
    }
    std::vector<std::uint8_t> hues, saturations, classOf;
    for (const tTaughtPixels& item : rgbTaught)
    {
        for (const std::uint32_t pixel : item.Pixels)
        {
            // Pixels are converted with shift 0; the low byte is taken as hue and the next byte as
            // saturation. Each sample keeps its class ID as one byte.
            const std::uint32_t hsv = Zivir::ConvertPixel(pixel, Zivir::enColorSpace::eHsv, 0);
            hues.push_back(static_cast<std::uint8_t>(hsv & 0xFFu));
            saturations.push_back(static_cast<std::uint8_t>((hsv >> 8) & 0xFFu));
            classOf.push_back(static_cast<std::uint8_t>(item.Id));
        }
    }
    return Zivir::ChooseHueShift(hues.data(), saturations.data(), classOf.data(), hues.size());
}

tDistanceMap MeasureDistances(const CClassifierHost& host, const tRgbaImage& image, int threads)
{
    CColorDistance distance;
    const char* message = nullptr;
    // Distances come from a compiled snapshot, so changes the host makes later are not seen by
    // this measurement.
    if (!distance.Compile(host.Object(), &message))
    {
        throw CAppError("cannot measure distances: " + Reason(message));
    }
    tDistanceMap result;
    result.Distance.resize(image.PixelCount());
    result.Class.resize(image.PixelCount());
    // Distances in Lab are reported as ΔE*ab; in any other space they count raw levels.
    result.Units = image.ColorSpace == static_cast<std::int32_t>(Zivir::enColorSpace::eLab)
                       ? "ΔE*ab"
                       : "levels";
    const tColorInterfaceImage descriptor = DescribeImage(image);
    // Both the distance and class maps have one entry per pixel, so their strides equal the image
    // width.
    const tDistanceMaps maps{result.Distance.data(), image.Width, nullptr, 0,
                             result.Class.data(),    image.Width};
    if (!distance.Measure(&descriptor, &maps, threads, &message))
    {
        throw CAppError("cannot measure distances: " + Reason(message));
    }
    return result;
}

float HeatScale(const std::vector<float>& values)
{
    std::vector<float> finite;
    finite.reserve(values.size());
    std::copy_if(values.begin(), values.end(), std::back_inserter(finite),
                 [](float v) { return std::isfinite(v); });
    if (finite.empty())
    {
        return 1.0f;
    }
    // Takes the 99th percentile of the finite values; with 201 values it is the one at sorted
    // index 198.
    const auto at = finite.begin() + static_cast<std::ptrdiff_t>((finite.size() - 1) * 99 / 100);
    std::nth_element(finite.begin(), at, finite.end());
    const double top = std::max(static_cast<double>(*at), 1.0);
    // Rounds up to 1, 2 or 5 times a power of ten. For a top of 37 the power is 10, and 10 and 20
    // are too small, so the scale is 50; a top of 100 gives 100. Tops below 1 are raised to 1
    // first.
    double power = std::pow(10.0, std::floor(std::log10(top)));
    for (const double step : {1.0, 2.0, 5.0, 10.0})
    {
        if (step * power >= top)
        {
            return static_cast<float>(step * power);
        }
    }
    return static_cast<float>(10.0 * power);
}

}  // namespace colorclass
