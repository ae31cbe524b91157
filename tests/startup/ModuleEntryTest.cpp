// The load-time entry, called directly: this test binary has no load-time
// constructor, so nothing has run it before.
#include <gtest/gtest.h>
#include <omp.h>

#include <climits>
#include <cstdint>

#include "CpuInfo.h"
#include "CpuLevel.h"
#include "ModuleEntry.h"
#include "VekSetting/VekSetting.h"

namespace
{

// State as it is when the library has just been mapped, and an OpenMP default
// that no outcome of the entry can produce by accident.
class ModuleEntryTest : public ::testing::Test
{
protected:
    static constexpr int kUntouchedThreads = 37;

    void SetUp() override { ResetToFreshLoad(); }
    void TearDown() override { CVekSetting::Inst().SetWorkerThreads(0); }

    static void ResetToFreshLoad()
    {
        g_CpuLevel = 0;
        g_CpuFeatures = 0;
        g_CpuFeaturesKnown = 0;
        omp_set_num_threads(kUntouchedThreads);
    }
};

TEST(WorkerThreadCount, UsesAPositiveSettingElseLeavesOneOfThreeOrMoreProcessorsFree)
{
    struct tCase
    {
        std::int32_t Setting;
        std::int32_t Processors;
        std::int32_t Threads;
    };
    const tCase cases[] = {
        {0, 1, 1},
        {0, 2, 2},
        {0, 3, 2},
        {0, 8, 7},
        {4, 2, 4},
        {1, 16, 1},
        {-1, 4, 3},
        {INT32_MIN, 4, 3},
        {0, 4, 3},
        {-7, 2, 2},
        {-7, 1, 1},
        {12, 4, 12},
        {INT32_MAX, 2, INT32_MAX},
    };
    for (const tCase& c : cases)
        EXPECT_EQ(Zivir::WorkerThreadCount(c.Setting, c.Processors), c.Threads)
            << "setting " << c.Setting << ", processors " << c.Processors;
}

TEST_F(ModuleEntryTest, OtherReasonsThanProcessAttachDoNothing)
{
    CVekSetting::Inst().SetWorkerThreads(5);
    // Process detach, thread attach, thread detach, and codes no loader uses.
    for (const std::uint32_t reason : {0u, 2u, 3u, 4u, 0xFFFFFFFFu})
    {
        EXPECT_TRUE(Zivir::ModuleEntry(nullptr, reason, nullptr)) << "reason " << reason;
        EXPECT_EQ(g_CpuLevel, 0) << "reason " << reason;
        EXPECT_EQ(g_CpuFeaturesKnown, 0) << "reason " << reason;
        EXPECT_EQ(omp_get_max_threads(), kUntouchedThreads) << "reason " << reason;
    }
}

TEST_F(ModuleEntryTest, ProcessAttachSetsTheLevelAndTheThreadCountFromTheSetting)
{
    const std::optional<std::uint64_t> features = CpuInfoFeatureMask();
    ASSERT_TRUE(features.has_value()) << "no flags line in /proc/cpuinfo";
    const std::int32_t expectedLevel = CpuLevelFromFeatures(*features);
    const int processors = omp_get_num_procs();
    const int automatic = processors > 2 ? processors - 1 : processors;

    struct tCase
    {
        std::int32_t Setting;
        int Threads;
    };
    // A positive setting is taken as it is, above the processor count too.
    const tCase cases[] = {
        {5, 5}, {1, 1}, {processors + 10, processors + 10}, {0, automatic}, {-3, automatic}};
    for (const tCase& c : cases)
    {
        ResetToFreshLoad();
        CVekSetting::Inst().SetWorkerThreads(c.Setting);
        EXPECT_TRUE(Zivir::ModuleEntry(nullptr, Zivir::kReasonProcessAttach, nullptr));
        EXPECT_EQ(g_CpuLevel, expectedLevel) << "setting " << c.Setting;
        EXPECT_EQ(g_CpuFeaturesKnown, 1) << "setting " << c.Setting;
        EXPECT_EQ(omp_get_max_threads(), c.Threads) << "setting " << c.Setting;
    }
}

}  // namespace
