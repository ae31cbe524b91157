// The shared internals: the class-name pattern the workbench's page and the
// Python package read says what the check accepts, the image checks keep
// the classifier's order of refusals, and the code-path variable caps the
// path or is a fault.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "ZivirShared/ClassNames.h"
#include "ZivirShared/CodePaths.h"
#include "ZivirShared/ImageChecks.h"
#include "support/ProcessorPaths.h"

namespace
{

TEST(SharedClassNames, PatternAcceptsWhatTheCheckAccepts)
{
    // The pattern is compiled as a default std::regex, and regex_match requires it to cover the
    // whole name.
    const std::regex pattern(Zivir::kPlainClassNamePattern);
    // The empty name, 40 and 41 bytes on either side of the length limit, a space, a hyphen, a dot
    // and an underscore, and a run of non-ASCII bytes.
    std::vector<std::string> names = {
        "",      std::string(40, 'a'), std::string(41, 'a'), "a b", "class-1",
        "x.y_z", "\xc3\xa9t\xc3\xa9"};
    // Every single byte value from 1 to 255, each as a one-byte name.
    for (int byte = 1; byte < 256; ++byte)
        names.push_back(std::string(1, static_cast<char>(byte)));
    // The length 3 keeps the embedded NUL, which a C string would cut off.
    names.push_back(std::string("a\0b", 3));
    for (const std::string& name : names)
        EXPECT_EQ(std::regex_match(name, pattern), Zivir::IsPlainClassName(name))
            << "name of " << name.size() << " bytes, first " << (name.empty() ? 0 : +name[0]);
    // For a refused name, CheckPlainClassName also says which rule it broke.
    EXPECT_EQ(Zivir::CheckPlainClassName(std::string(41, 'a')), Zivir::enNameFault::eLength);
    EXPECT_EQ(Zivir::CheckPlainClassName("a/b"), Zivir::enNameFault::eCharacter);
}

TEST(SharedImageChecks, RefusalsInTheClassifiersOrder)
{
    unsigned char pixels[16] = {};
    // Every image shares the same 16-byte pixel array and differs only in width, height and
    // stride.
    const auto image = [&pixels](std::int32_t w, std::int32_t h, std::int32_t stride)
    { return tColorInterfaceImage{pixels, w, h, stride, static_cast<IMG_ATTR>(1), nullptr, 0}; };
    const tColorInterfaceImage noPixels{nullptr, 0, 0, 0, static_cast<IMG_ATTR>(1), nullptr, 0};
    // 65536 * 32768 = 2^31 pixels, one more than the largest int32. eInt32 refuses this size, but
    // eUnbounded takes it.
    const tColorInterfaceImage huge = image(65536, 32768, 262144);
    // A stride of 7 is below the 8 bytes needed for two four-byte pixels.
    const tColorInterfaceImage shortStride = image(2, 2, 7);
    // A negative stride whose magnitude is 8 is accepted.
    const tColorInterfaceImage upward = image(2, 2, -8);
    const tColorInterfaceImage good = image(2, 2, 8);
    using Zivir::enPixelCount;
    EXPECT_STREQ(Zivir::CheckImage(nullptr, enPixelCount::eInt32), "No color pixels");
    // Null pixels give the same refusal as a null image.
    EXPECT_STREQ(Zivir::CheckImage(&noPixels, enPixelCount::eInt32), "No color pixels");
    EXPECT_STREQ(Zivir::CheckImage(&huge, enPixelCount::eInt32), "Bad image size");
    EXPECT_EQ(Zivir::CheckImage(&huge, enPixelCount::eUnbounded), nullptr);
    EXPECT_STREQ(Zivir::CheckImage(&shortStride, enPixelCount::eInt32), "Bad stride");
    EXPECT_EQ(Zivir::CheckImage(&upward, enPixelCount::eInt32), nullptr);
    EXPECT_EQ(Zivir::CheckImageIn(&good, static_cast<IMG_ATTR>(1)), nullptr);
    EXPECT_STREQ(Zivir::CheckImageIn(&good, static_cast<IMG_ATTR>(2)),
                 "Cannot work with input image color space");
    // A wrong colour space with a short stride reports the stride, so the stride check comes
    // first.
    EXPECT_STREQ(Zivir::CheckImageIn(&shortStride, static_cast<IMG_ATTR>(2)), "Bad stride");
    // Pixels of three bytes: a stride of 6 holds two, one that four-byte
    // pixels would refuse; 5 does not.
    const tColorInterfaceImage packed = image(2, 2, 6);
    EXPECT_EQ(Zivir::CheckImageStride(packed, 3), nullptr);
    EXPECT_STREQ(Zivir::CheckImageStride(packed, 4), "Bad stride");
    EXPECT_STREQ(Zivir::CheckImageStride(image(2, 2, 5), 3), "Bad stride");
    // A negative stride of 6 passes for three-byte pixels, just as 6 does.
    EXPECT_EQ(Zivir::CheckImageStride(image(2, 2, -6), 3), nullptr);
}

TEST(SharedCodePaths, TheVariableCapsThePathOrIsAFault)
{
    const std::vector<std::string> names = ZivirTest::BuildCodePaths();
    std::string list;
    for (const std::string& name : names)
        list += (list.empty() ? "" : ", ") + name;
    // The path of the last built name is what an unset or empty value must give.
    const std::string widest = ZivirTest::PathRunFor(names.back());
    struct tCase
    {
        const char* Value;
        std::string Path;   // the path run, or "" for a fault
        std::string Shown;  // the value as the fault shows it
    };
    std::vector<tCase> cases = {{nullptr, widest, ""},
                                {"", widest, ""},
                                {"avx1024", "", "avx1024"},
                                {"SSE2", "", "SSE2"},
                                {"a\tb\n\xc3\xa9", "", "a?b???"}};
    const std::string longValue(50, 'x');
    // 50 bytes are shown as their first 40 followed by "...".
    cases.push_back({longValue.c_str(), "", std::string(40, 'x') + "..."});
    for (const std::string& name : names)
        cases.push_back({name.c_str(), ZivirTest::PathRunFor(name), ""});
    for (const tCase& c : cases)
    {
        const std::string what = c.Value != nullptr ? c.Value : "(unset)";
        const Zivir::tCodePathChoice choice = Zivir::ChooseCodePath(c.Value);
        if (c.Path.empty())
        {
            // A fault always comes with Path -1.
            EXPECT_EQ(choice.Path, -1) << what;
            EXPECT_EQ(choice.Fault, "ZIVIR_COLORTABLE_CODE_PATH='" + c.Shown +
                                        "' is no code path of this build (" + list + ")");
            continue;
        }
        EXPECT_EQ(choice.Fault, "") << what;
        ASSERT_GE(choice.Path, 0) << what;
        // The chosen path's index must map back to the expected name.
        EXPECT_EQ(Zivir::CodePathName(static_cast<Zivir::enCodePath>(choice.Path)), c.Path) << what;
    }
}

}  // namespace
