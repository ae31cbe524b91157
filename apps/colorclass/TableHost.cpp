/*
 * Compiles a classifier into a colour lookup table, classifies images with it, and checks its
 * result against the classifier's own map. CTableHost::Compile must succeed before Classify is
 * useful; its timing and failure reason stay in the host for the report. TableEntries and
 * PixelsThatPayFor let the caller judge, before compiling, whether a table fits and whether the
 * image is large enough to earn back its cost. CheckSameMap compares the table's map and counts
 * with the classifier's map of the same image.
 */
#include "TableHost.h"

#include <omp.h>

#include <algorithm>
#include <chrono>

#include "AppError.h"
#include "ClassifierHost.h"
#include "Options.h"

namespace colorclass
{

bool CTableHost::Compile(const CZivirEvavaveredIvedor& classifier)
{
    const char* message = nullptr;
    // Only the compile call is timed, so CompileSeconds excludes the host's own bookkeeping.
    const auto start = std::chrono::steady_clock::now();
    const bool ok = m_Table.Compile(classifier, &message);
    const auto stop = std::chrono::steady_clock::now();
    m_CompileSeconds = std::chrono::duration<double>(stop - start).count();
    // Reason is empty exactly when the compile succeeded; a failure with a null or empty message
    // still gets a non-empty reason, so callers can treat an empty Reason as success.
    m_Reason = ok ? "" : (message != nullptr && *message != '\0' ? message : "no reason given");
    return ok;
}

tTableResult CTableHost::Classify(const tRgbaImage& image, int threads, int repeat) const
{
    tTableResult result;
    // The map starts zeroed and is packed with a stride equal to the width, matching the map
    // descriptor built below.
    result.Map.assign(image.PixelCount(), 0);
    result.Run.Entries = m_Table.GetEntryCount();
    result.Run.CodePath = CColorTable::GetCodePath();
    result.Run.CompileSeconds = m_CompileSeconds;
    // The report shows the band count the table will actually use, not the requested value, so a
    // request of 0 shows up as a real number.
    result.Run.Threads = CColorTable::GetBandCount(image.Width, image.Height, threads);
    const tColorInterfaceImage descriptor = DescribeImage(image);
    const tMembershipMapImage map{result.Map.data(), image.Width, image.Height, image.Width};
    // Each repeat classifies into the same map and counts, and only its duration is kept; a
    // failure in any repeat throws and discards the earlier timings.
    for (int run = 0; run < repeat; ++run)
    {
        const char* message = nullptr;
        const auto start = std::chrono::steady_clock::now();
        const bool ok =
            m_Table.Classify(&descriptor, &map, threads, result.Counts.data(), &message);
        const auto stop = std::chrono::steady_clock::now();
        if (!ok)
        {
            throw CAppError(std::string("the table cannot classify the image: ") +
                            (message != nullptr && *message != '\0' ? message : "no reason given"));
        }
        result.Run.Times.Seconds.push_back(std::chrono::duration<double>(stop - start).count());
    }
    return result;
}

std::size_t TableEntries(std::uint8_t components, int bitResolution)
{
    if (!CColorTable::CanCompile(components, bitResolution))
    {
        return 0;
    }
    // For example, 8 bits over 3 channels gives 1 << 24 = 16777216 entries, and 4 channels at 4
    // bits gives 1 << 16 = 65536.
    return std::size_t{1} << (bitResolution * CountChannels(components));
}

std::uint64_t PixelsThatPayFor(std::size_t entries)
{
    // Compiling costs 0.6 to 0.7 ns per entry (bench_color_table,
    // Compile/bits:8), and each pixel the table classifies in place of
    // Classify (image) saves 0.9 to 8 ns (its ColorTable rows against the
    // ClassifierImage rows of the same run; the spread is the machine's load):
    // the table pays from 0.07 to 0.8 pixels per entry. A quarter lies between
    // and keeps a small picture from paying for a 16 MiB table.
    return (static_cast<std::uint64_t>(entries) + 3) / 4;
}

std::string FormatTableSize(std::size_t bytes)
{
    constexpr std::size_t kKiB = 1024;
    // Only exact multiples take the larger unit: 262144 prints "256 KiB", while 1536 stays "1536
    // bytes" and 0 gives "0 bytes".
    if (bytes >= kKiB * kKiB && bytes % (kKiB * kKiB) == 0)
    {
        return std::to_string(bytes / (kKiB * kKiB)) + " MiB";
    }
    if (bytes >= kKiB && bytes % kKiB == 0)
    {
        return std::to_string(bytes / kKiB) + " KiB";
    }
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

void CheckSameMap(const tTableResult& table, const std::vector<std::uint8_t>& classifierMap,
                  std::int32_t width)
{
    // The size check has to come first, because std::mismatch reads the classifier's map for as
    // many elements as the table's map has.
    if (table.Map.size() != classifierMap.size())
    {
        throw CInternalError("the table's map has " + std::to_string(table.Map.size()) +
                             " pixels, the classifier's " + std::to_string(classifierMap.size()));
    }
    const auto [tableAt, classifierAt] =
        std::mismatch(table.Map.begin(), table.Map.end(), classifierMap.begin());
    if (tableAt != table.Map.end())
    {
        const auto index = static_cast<std::size_t>(tableAt - table.Map.begin());
        // A width of 0 or less is treated as 1, which avoids dividing by zero and reports the
        // index as the x coordinate.
        const auto columns = static_cast<std::size_t>(std::max(width, 1));
        throw CInternalError("the table's map differs from the classifier's at pixel (" +
                             std::to_string(index % columns) + ", " +
                             std::to_string(index / columns) + "): table ID " +
                             std::to_string(*tableAt) + ", classifier ID " +
                             std::to_string(*classifierAt));
    }
    // The maps match by this point, so counting the classifier's map also checks the counts the
    // table reported.
    std::array<std::uint32_t, 256> counts{};
    for (const std::uint8_t id : classifierMap)
    {
        ++counts[id];
    }
    for (std::size_t id = 0; id < counts.size(); ++id)
    {
        if (table.Counts[id] != counts[id])
        {
            throw CInternalError("the table counted " + std::to_string(table.Counts[id]) +
                                 " pixels of ID " + std::to_string(id) + ", its map holds " +
                                 std::to_string(counts[id]));
        }
    }
}

}  // namespace colorclass
