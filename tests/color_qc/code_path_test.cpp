// The colour QC's passes on each code path: the path a process runs is the
// colour table's (one selection for both), every path gives the same maps
// and pixels, and a ZIVIR_COLORTABLE_CODE_PATH that names no path fails every
// operation that chooses one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ZivirEvavaveredIvedor/CodePaths.h"
#include "ZivirEvavaveredIvedor/ColorDistance.h"
#include "ZivirEvavaveredIvedor/ColorSpaces.h"
#include "ZivirEvavaveredIvedor/ColorTable.h"
#include "support/ProcessorPaths.h"
#include "support/RandomRuleState.h"

namespace
{

using namespace ZivirTest;
using Zivir::enColorSpace;

std::string Text(const char* message) { return message != nullptr ? message : "(null)"; }

struct tSelectionReset
{
    ~tSelectionReset() { CCodePaths::Select(nullptr); }
};

// What one path gives: the three maps of a few random states and the
// conversions of one image into every space, as bytes.
struct tOutputs
{
    std::string CodePath;  // the compiled distances' path
    std::vector<std::vector<unsigned char>> Bytes;
};

template <typename T>
std::vector<unsigned char> BytesOf(const std::vector<T>& values)
{
    std::vector<unsigned char> bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

tOutputs OutputsOnSelectedPath()
{
    tOutputs out;
    Random rng(808);
    for (int round = 0; round < 12; ++round)
    {
        const std::unique_ptr<RuleState> s = RandomState(rng, 1, 6);
        const std::unique_ptr<CZivirEvavaveredIvedor> c = LoadState(rng, *s);
        if (c == nullptr || !c->CanRun())
            continue;
        CColorDistance distance;
        const char* message = nullptr;
        EXPECT_TRUE(distance.Compile(*c, &message)) << Text(message);
        out.CodePath = Text(distance.GetCodePath());
        const int width = rng.Between(1, 90);
        const int height = rng.Between(1, 6);
        const TestImage img = RandomImage(rng, *s, width, height);
        const std::size_t size = static_cast<std::size_t>(width) * height;
        std::vector<float> dist(size), margin(size);
        std::vector<unsigned char> nearest(size);
        const tDistanceMaps maps{dist.data(), width, margin.data(), width, nearest.data(), width};
        EXPECT_TRUE(distance.Measure(&img.Desc, &maps, 1, &message)) << Text(message);
        out.Bytes.push_back(BytesOf(dist));
        out.Bytes.push_back(BytesOf(margin));
        out.Bytes.push_back(nearest);
    }
    const int width = 300, height = 3;
    std::vector<std::uint32_t> source(static_cast<std::size_t>(width) * height);
    for (std::uint32_t& p : source)
        p = static_cast<std::uint32_t>(rng.Next());
    const tColorInterfaceImage in{reinterpret_cast<const unsigned char*>(source.data()),
                                  width,
                                  height,
                                  4 * width,
                                  static_cast<IMG_ATTR>(1),
                                  nullptr,
                                  0};
    for (enColorSpace space : {enColorSpace::eLab, enColorSpace::eHsv, enColorSpace::eChroma})
    {
        std::vector<std::uint32_t> converted(source.size());
        const char* message = nullptr;
        EXPECT_TRUE(Zivir::ConvertImage(&in, space,
                                        reinterpret_cast<unsigned char*>(converted.data()),
                                        4 * width, 5, nullptr, &message))
            << Text(message);
        out.Bytes.push_back(BytesOf(converted));
    }
    return out;
}

// The registration runs this program once per code path: the distances
// compiled run the path asked for, or the widest the processor has below it.
TEST(ColorQCCodePath, MeasuresOnTheRequestedPath)
{
    const char* wanted = std::getenv("ZIVIR_COLORTABLE_CODE_PATH");
    const std::string run = PathRunFor(wanted != nullptr ? wanted : BuildCodePaths().back());
    EXPECT_EQ(OutputsOnSelectedPath().CodePath, run);
    EXPECT_EQ(Text(CColorTable::GetCodePath()), run);
}

// Every path this processor runs, selected in one process: the QC follows the
// selection, and the maps and pixels are the same bytes on every path.
TEST(ColorQCCodePath, EveryPathGivesTheSameBytes)
{
    const tSelectionReset reset;
    const std::vector<std::string> names = BuildCodePaths();
    ASSERT_TRUE(CCodePaths::Select(names.front().c_str()));
    const tOutputs baseline = OutputsOnSelectedPath();
    EXPECT_EQ(baseline.CodePath, names.front());
    ASSERT_GT(baseline.Bytes.size(), 3u * 4);
    for (const std::string& name : names)
    {
        if (!ProcessorRuns(name) || name == names.front())
            continue;
        ASSERT_TRUE(CCodePaths::Select(name.c_str()));
        const tOutputs outputs = OutputsOnSelectedPath();
        EXPECT_EQ(outputs.CodePath, name);
        ASSERT_EQ(outputs.Bytes.size(), baseline.Bytes.size()) << name;
        for (std::size_t i = 0; i < outputs.Bytes.size(); ++i)
            EXPECT_EQ(outputs.Bytes[i], baseline.Bytes[i]) << name << ", output " << i;
    }
}

// Registered once with a value that names no path (the per-path
// registrations leave it out): every operation that chooses a path refuses
// with one message naming the value and the paths, until a path is
// selected.
TEST(CodePathVariable, AnUnknownValueFailsEveryOperationThatChoosesAPath)
{
    const char* value = std::getenv("ZIVIR_COLORTABLE_CODE_PATH");
    if (value == nullptr || *value == '\0' || CCodePaths::Find(value) >= 0)
        GTEST_SKIP() << "runs with a value that names no code path";
    const tSelectionReset reset;
    std::string names;
    for (const std::string& name : BuildCodePaths())
        names += (names.empty() ? "" : ", ") + name;
    const std::string fault = "ZIVIR_COLORTABLE_CODE_PATH='" + std::string(value) +
                              "' is no code path of this build (" + names + ")";
    const char* message = nullptr;
    EXPECT_EQ(CCodePaths::GetSelected(&message), -1);
    EXPECT_EQ(Text(message), fault);
    EXPECT_STREQ(CColorTable::GetCodePath(), "");

    Random rng(9);
    std::unique_ptr<CZivirEvavaveredIvedor> classifier;
    while (classifier == nullptr || !classifier->CanRun())
        classifier = LoadState(rng, *RandomState(rng, 1, 6));
    const std::vector<std::uint8_t> ids(1u << 3, 1);
    std::uint32_t pixels[2] = {0x204060, 0x102030};
    const tColorInterfaceImage image{reinterpret_cast<const unsigned char*>(pixels),
                                     2,
                                     1,
                                     8,
                                     static_cast<IMG_ATTR>(1),
                                     nullptr,
                                     0};
    std::uint32_t converted[2] = {};
    const auto attempts = [&]
    {
        std::vector<std::string> messages;
        CColorTable table;
        message = nullptr;
        table.Compile(*classifier, &message);
        messages.push_back(Text(message));
        message = nullptr;
        table.CompileFromIds(static_cast<IMG_ATTR>(1), 0x07, 1, ids.data(), ids.size(), &message);
        messages.push_back(Text(message));
        CColorDistance distance;
        message = nullptr;
        distance.Compile(*classifier, &message);
        messages.push_back(Text(message));
        message = nullptr;
        Zivir::ConvertImage(&image, enColorSpace::eLab, reinterpret_cast<unsigned char*>(converted),
                            8, 0, nullptr, &message);
        messages.push_back(Text(message));
        return messages;
    };
    EXPECT_EQ(attempts(), std::vector<std::string>(4, fault));

    // A selection stands in for the variable; without it the fault is back.
    ASSERT_TRUE(CCodePaths::Select(BuildCodePaths().front().c_str()));
    EXPECT_EQ(attempts(), std::vector<std::string>(4, ""));
    ASSERT_TRUE(CCodePaths::Select(nullptr));
    EXPECT_EQ(CCodePaths::GetSelected(), -1);
    EXPECT_EQ(attempts(), std::vector<std::string>(4, fault));
}

}  // namespace
