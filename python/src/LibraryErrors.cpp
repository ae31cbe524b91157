/*
 * Builds the messages of zivir.Error: a library text that comes from a wrong call gets a next step
 * from a fixed table appended. A colour-space failure on an image names both spaces and the
 * conversion to give instead. ShortRepr quotes a wrong argument through Python's reprlib, so the
 * message stays one short line.
 */
#include "LibraryErrors.h"

#include <cstring>

#include "ZivirEvavaveredIvedor/ColorSpaces.h"

namespace zivir_python
{

namespace
{

// Library messages a wrong call gives, and what to do instead.
struct tNextStep
{
    const char* Message;
    const char* Step;
};
// Matching is whole-string equality with the library's text, so a message that differs by a single
// character gets no next step.
constexpr tNextStep kNextSteps[] = {
    {"Classifier is not ready to run",
     "no class has taught pixels yet: add_class() and teach() first"},
    {"No pixels in training set", "the mask leaves every pixel out"},
    {"No pixels in sample", "the mask leaves every pixel out"},
    {"Color table would exceed 2^24 entries: four channels need a bit resolution of 6 or less",
     "make the classifier with bits=6 or fewer, leave alpha out of its components, or classify "
     "with the Classifier itself"},
    {"Saved name size does not match this classifier's name size",
     "the bytes are not a saved classifier nor a classifier file"},
};

std::string WithNextStep(const std::string& message)
{
    for (const tNextStep& known : kNextSteps)
    {
        if (message == known.Message)
            return message + ": " + known.Step;
    }
    return message;
}

// How a colour space value reads: its name for the user, its name for
// zivir.convert (empty for RGB and for spaces of the host's own), and its
// hue shift.
struct tSpaceName
{
    std::string Name;
    std::string Convert;
    int HueShift = 0;
};

// A value DecodeColorSpace does not decode is named by its number; RGB and any other decoded space
// fall to the default and have no convert name.
tSpaceName NameOf(int value)
{
    Zivir::enColorSpace space = Zivir::enColorSpace::eRgb;
    int hueShift = 0;
    if (!Zivir::DecodeColorSpace(static_cast<IMG_ATTR>(value), space, hueShift))
        return {"colour space " + std::to_string(value), "", 0};
    switch (space)
    {
        case Zivir::enColorSpace::eLab:
            return {"Lab", "lab", 0};
        case Zivir::enColorSpace::eHsv:
            return {hueShift ? "HSV with hue shift " + std::to_string(hueShift) : "HSV", "hsv",
                    hueShift};
        case Zivir::enColorSpace::eChroma:
            return {"chromaticity", "chroma", 0};
        default:
            return {"RGB", "", 0};
    }
}

// Three cases: the owner works in a converted space, so the hint is zivir.convert with that space
// and its hue shift; the owner works in RGB, so the hint is the RGB picture, plus a classifier of
// the image's space if the image is converted; or the owner's space has no conversion, so its
// number is named. Example: own Lab, image 1 gives "the classifier works in Lab and the image is
// in RGB; give it zivir.convert(picture, "lab") of the RGB picture".
std::string SpaceMismatch(int ownSpace, int imageSpace, const char* owner)
{
    const tSpaceName own = NameOf(ownSpace);
    const tSpaceName image = NameOf(imageSpace);
    std::string text = std::string("the ") + owner + " works in " + own.Name +
                       " and the image is in " + image.Name;
    if (!own.Convert.empty())
    {
        text += "; give it zivir.convert(picture, \"" + own.Convert + "\"" +
                (own.HueShift ? ", hue_shift=" + std::to_string(own.HueShift) : "") +
                ") of the RGB picture";
    }
    else if (own.Name == "RGB")
    {
        text += "; give it the RGB picture itself";
        if (!image.Convert.empty())
            text += ", or a classifier made with color_space=image.color_space";
    }
    else
    {
        text += "; give it an image whose color_space is " + std::to_string(ownSpace);
    }
    return text;
}

}  // namespace

// Every CLibraryError passes its message through WithNextStep, so the next steps apply wherever
// one is thrown.
CLibraryError::CLibraryError(const std::string& message) : std::runtime_error(WithNextStep(message))
{
}

void ThrowImageFailure(const char* message, const char* fallback, int imageSpace, int ownSpace,
                       const char* owner)
{
    // A null or empty library message is replaced by the caller's fallback.
    const std::string text = message != nullptr && *message != '\0' ? message : fallback;
    const bool spaces = text == "Cannot work with input image color space" ||
                        text == "Classifier and input image color spaces are not the same";
    // The two colour-space texts are extended only when the spaces really differ; otherwise the
    // library's text is thrown unchanged.
    if (spaces && imageSpace != ownSpace)
        throw CLibraryError(text + ": " + SpaceMismatch(ownSpace, imageSpace, owner));
    throw CLibraryError(text);
}

std::string ShortRepr(const pybind11::handle& value)
{
    // Imports reprlib on each call, so it needs the GIL.
    return pybind11::module_::import("reprlib").attr("repr")(value).cast<std::string>();
}

}  // namespace zivir_python
