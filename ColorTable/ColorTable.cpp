// CColorTable: compiling a classifier into its table, and classifying
// frames with it in row bands.
#include "ZivirEvavaveredIvedor/ColorTable.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "BandRunner.h"
#include "TableCompiled.h"
#include "TableKernels.h"
#include "TableMemory.h"
#include "TablePainter.h"
#include "TableRun.h"
#include "WorkerThreads.h"
#include "ZivirEvavaveredIvedor/CodePaths.h"
#include "ZivirShared/ImageChecks.h"
#include "ZivirShared/RuleSnapshot.h"

using namespace Zivir::Table;

namespace
{

// Stores text only when the caller passed somewhere to put it. Every success path reports an empty
// string, so a caller never reads a stale fault.
void Report(const char** message, const char* text)
{
    if (message != nullptr)
        *message = text;
}

// Reports text and returns false, so each failing check is a single return statement.
bool Fail(const char** message, const char* text)
{
    Report(message, text);
    return false;
}

}  // namespace

// Returns the first fault as text, or null when every argument can be used. The checks run in a
// fixed order, so a table that is not compiled is reported before any fault in the image. For
// eCounts the map is never looked at; otherwise a map is checked whenever one is given, and it is
// required only for eMap.
const char* Zivir::Table::CheckTableArguments(const CColorTable& table,
                                              const tColorInterfaceImage* image,
                                              const CColorTable::tPixelLayout& layout,
                                              const tMembershipMapImage* map, enTableOutput output,
                                              const std::uint32_t* counts, int threads)
{
    if (!table.IsCompiled())
        return "Color table has not been compiled";
    if (const char* fault = Zivir::CheckImagePixels(image, Zivir::enPixelCount::eInt32))
        return fault;
    if (layout.BytesPerPixel != 3 && layout.BytesPerPixel != 4)
        return "Bad pixel layout: 3 or 4 bytes a pixel";
    if (layout.Order != CColorTable::eOrderRgb && layout.Order != CColorTable::eOrderBgr)
        return "Bad pixel layout: unknown channel order";
    if (const char* fault = Zivir::CheckImageStride(*image, layout.BytesPerPixel))
        return fault;
    // The compiled table's IDs mean something only for the colour space it was compiled for.
    if (image->ColorSpace != table.GetColorSpace())
        return "Cannot work with input image color space";
    if (output == enTableOutput::eCounts)
    {
        if (counts == nullptr)
            return "No counts";
    }
    else if (map != nullptr || output == enTableOutput::eMap)
    {
        if (map == nullptr)
            return "No output from classifier";
        if (map->pData == nullptr)
            return "No membership map pixels";
        // The map holds one byte a pixel, so it must cover the image, and a stride below its width
        // would make its rows overlap.
        if (map->Width < image->Width || map->Height < image->Height || map->Stride < map->Width)
            return "Membership map too small for image";
    }
    if (threads < 0)
        return "Bad thread count";
    return nullptr;
}

// Rows [first, end) of the frame.
void CColorTable::tRun::Band(const tCompiled& compiled, std::int32_t first, std::int32_t end,
                             std::uint32_t* counts, void (*rowDone)(void*, const unsigned char*),
                             void* rowContext) const
{
    const bool bgr = Layout.Order == eOrderBgr;
    // Each pointer is advanced by first rows, so the kernel treats the band's first row as row 0
    // and Rows as end - first. BGR pixels use TermsBgr, which are the terms with bytes 0 and 2
    // swapped, so one table serves both orders.
    const tRowBand band{
        compiled.Table.get(),
        bgr ? compiled.TermsBgr : compiled.Terms,
        Image.pPixels + std::ptrdiff_t{first} * Image.Stride,
        Image.Stride,
        Image.pMask != nullptr ? Image.pMask + std::ptrdiff_t{first} * Image.MaskStride : nullptr,
        Image.MaskStride,
        Map != nullptr ? Map->pData + std::ptrdiff_t{first} * Map->Stride : nullptr,
        Map != nullptr ? Map->Stride : 0,
        Image.Width,
        end - first,
        compiled.Sets.get(),
        Layout.BytesPerPixel,
        bgr,
        counts,
        compiled.Slots.get(),
        rowDone,
        rowContext};
    // The kernel comes from the path stored at Compile, not the current selection, because the
    // table's bricks and channel sets were laid out for that kernel.
    RowKernel(compiled.Path)(band);
}

CColorTable::CColorTable() noexcept = default;
CColorTable::~CColorTable() = default;
CColorTable::CColorTable(CColorTable&& other) noexcept = default;
CColorTable& CColorTable::operator=(CColorTable&& other) noexcept = default;

// The geometry is tried without bricks, so the answer holds for the non-brick layout within
// kMaxEntries.
bool CColorTable::CanCompile(std::uint8_t useComponents, int bitResolution) noexcept
{
    tTableGeometry geometry;
    return bitResolution >= 1 && bitResolution <= 8 &&
           MakeTableGeometry(useComponents, bitResolution, kMaxEntries, false, geometry);
}

bool CColorTable::Compile(const CZivirEvavaveredIvedor& classifier, const char** message)
{
    try
    {
        Zivir::tRuleSnapshot snapshot;
        const char* failure = nullptr;
        if (!Zivir::TakeRuleSnapshot(classifier, snapshot, &failure))
            return Fail(message, failure);
        const char* pathFault = nullptr;
        // The path is fixed here and stored with the table. Paths from eAvx512 up in the enum's
        // order get a brick layout, and only eAvx512Vbmi gets channel sets.
        const int selected = CCodePaths::GetSelected(&pathFault);
        if (selected < 0)
            return Fail(message, pathFault);
        const auto path = static_cast<Zivir::enCodePath>(selected);
        tTableGeometry geometry;
        const bool bricks = path >= Zivir::enCodePath::eAvx512;
        if (!MakeTableGeometry(snapshot.UseComponents, snapshot.BitResolution, kMaxEntries, bricks,
                               geometry))
            return Fail(message,
                        "Color table would exceed 2^24 entries: four channels need a bit "
                        "resolution of 6 or less");

        // Everything is built in a local and moved into m_Compiled only at the end, so a failed or
        // throwing compile leaves any earlier table in place.
        auto compiled = std::make_unique<tCompiled>();
        // The extra kTablePadding bytes let a kernel read 4 bytes at any index.
        compiled->Table = AllocateTableMemory(geometry.Entries + kTablePadding);
        if (!compiled->Table)
            return Fail(message, "Out of memory for the color table");
        // Large tables are painted in bands on the host's worker threads.
        PaintTable(snapshot, geometry, compiled->Table.get(),
                   geometry.Entries >= (std::size_t{1} << 16) ? Zivir::LoadTimeWorkerThreads() : 1);
        // When MakeChannelSets declines, Sets stays null and the kernel reads only the table.
        if (path == Zivir::enCodePath::eAvx512Vbmi)
        {
            compiled->Sets = std::make_unique<tChannelSets>();
            if (!MakeChannelSets(snapshot, geometry, *compiled->Sets))
                compiled->Sets.reset();
        }
        // The table holds 0 and the colours' IDs: counts by slots when
        // they are few.
        std::vector<int> ids;
        for (const Zivir::tRuleColor& color : snapshot.Colors)
        {
            if (color.ID != 0)
                ids.push_back(color.ID);
        }
        compiled->Slots = std::make_unique<tIdSlots>();
        // With none or more than 16 nonzero IDs, MakeIdSlots returns false and Slots is left null,
        // so counts are taken without slots.
        if (!MakeIdSlots(ids.data(), static_cast<int>(ids.size()), *compiled->Slots))
            compiled->Slots.reset();
        compiled->Terms = geometry.Terms;
        compiled->TermsBgr = MakeIndexTerms(geometry, true);
        compiled->Entries = geometry.Entries;
        compiled->ColorSpace = snapshot.ColorSpace;
        compiled->UseComponents = snapshot.UseComponents;
        compiled->BitResolution = snapshot.BitResolution;
        compiled->Path = path;
        m_Compiled = std::move(compiled);
        Report(message, "");
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return Fail(message, "Out of memory for the color table");
    }
}

bool CColorTable::Classify(const tColorInterfaceImage* image, const tMembershipMapImage* map,
                           int threads, std::uint32_t* counts, const char** message) const
{
    return Classify(image, tPixelLayout{}, map, threads, counts, message);
}

bool CColorTable::Classify(const tColorInterfaceImage* image, const tPixelLayout& layout,
                           const tMembershipMapImage* map, int threads, std::uint32_t* counts,
                           const char** message) const
{
    // The call is checked as eMap, so a map is required here. counts may be null, and then only
    // the map is written.
    if (const char* failure =
            CheckTableArguments(*this, image, layout, map, enTableOutput::eMap, counts, threads))
        return Fail(message, failure);
    Run(tRun{*image, layout, map, counts}, threads);
    Report(message, "");
    return true;
}

bool CColorTable::Count(const tColorInterfaceImage* image, int threads, std::uint32_t* counts,
                        const char** message) const
{
    return Count(image, tPixelLayout{}, threads, counts, message);
}

bool CColorTable::Count(const tColorInterfaceImage* image, const tPixelLayout& layout, int threads,
                        std::uint32_t* counts, const char** message) const
{
    // The call is checked as eCounts with no map, so counts is required and the kernel writes no
    // map.
    if (const char* failure = CheckTableArguments(*this, image, layout, nullptr,
                                                  enTableOutput::eCounts, counts, threads))
        return Fail(message, failure);
    Run(tRun{*image, layout, nullptr, counts}, threads);
    Report(message, "");
    return true;
}

// Rows of a frame in chunks, for RunChunks.
struct CColorTable::tChunks
{
    const tRun& Run;
    const tCompiled& Compiled;
    // The number of chunks the frame's rows are split into.
    std::int64_t Count;
};

// Chunk i covers rows [H*i/N, H*(i+1)/N). For example, height 10 in 4 chunks gives rows 0-1, 2-4,
// 5-6 and 7-9, so every row falls in exactly one chunk. The products are 64-bit, so rows * chunk
// cannot overflow.
void CColorTable::RunChunk(void* context, int chunk)
{
    const tChunks& c = *static_cast<const tChunks*>(context);
    const std::int64_t rows = c.Run.Image.Height;
    const auto first = static_cast<std::int32_t>(rows * chunk / c.Count);
    const auto end = static_cast<std::int32_t>(rows * (chunk + 1) / c.Count);
    // Each chunk counts into its own zeroed array. It then adds only the nonzero totals to the
    // shared counts, so threads touch the shared array at most 256 times a chunk.
    std::uint32_t local[256] = {};
    c.Run.Band(c.Compiled, first, end, c.Run.Counts != nullptr ? local : nullptr);
    if (c.Run.Counts == nullptr)
        return;
    for (int id = 0; id < 256; ++id)
    {
        // Relaxed order is enough here: RunChunks returns only after every chunk has finished, and
        // the counts are read after that.
        if (local[id] != 0)
            std::atomic_ref<std::uint32_t>(c.Run.Counts[id])
                .fetch_add(local[id], std::memory_order_relaxed);
    }
}

// Counts are cleared once for the whole frame, before any band adds to them. A single band goes
// straight to the kernel with the shared counts and skips the per-chunk arrays.
void CColorTable::Run(const tRun& run, int threads) const
{
    const tCompiled& compiled = *m_Compiled;
    const std::int32_t height = run.Image.Height;
    if (run.Counts != nullptr)
        std::memset(run.Counts, 0, 256 * sizeof *run.Counts);
    const int bands = GetBandCount(run.Image.Width, height, threads);
    if (bands <= 1)
    {
        run.Band(compiled, 0, height, run.Counts);
        return;
    }

    // A few chunks a band, so that a helper that starts late leaves less to
    // the others.
    tChunks chunks{run, compiled, std::min<std::int64_t>(height, 4 * std::int64_t{bands})};
    // The call asks for bands - 1 helpers because the calling thread takes chunks too. For
    // example, 3 bands on 1000 rows give 12 chunks and 2 helpers.
    RunChunks(static_cast<int>(chunks.Count), bands - 1, &RunChunk, &chunks);
}

// Threads 0 means automatic: one band per load-time worker thread, but no more than one per
// kAutoBandPixels pixels. A given thread count is capped at one band per 65536 pixels plus one;
// for example, 640x480 = 307200 pixels with 8 threads gives 307200/65536 + 1 = 5 bands. The result
// always lies between 1 and height.
int CColorTable::GetBandCount(std::int32_t width, std::int32_t height, int threads) noexcept
{
    // A band smaller than this costs more to hand to a thread than to
    // classify, even on a quiet machine.
    constexpr std::int64_t kMinBandPixels = std::int64_t{1} << 16;
    if (width < 1 || height < 1 || threads < 0)
        return 1;
    // The width is widened to 64 bits so that width * height cannot overflow.
    const std::int64_t pixels = std::int64_t{width} * height;
    const std::int64_t bands =
        threads == 0
            ? std::min<std::int64_t>(Zivir::LoadTimeWorkerThreads(), pixels / kAutoBandPixels)
            : std::min<std::int64_t>(threads, pixels / kMinBandPixels + 1);
    return static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(bands, height)));
}

bool CColorTable::IsCompiled() const noexcept { return m_Compiled != nullptr; }

std::size_t CColorTable::GetEntryCount() const noexcept
{
    return m_Compiled ? m_Compiled->Entries : 0;
}

IMG_ATTR CColorTable::GetColorSpace() const noexcept
{
    return m_Compiled ? m_Compiled->ColorSpace : IMG_ATTR_NONE;
}

std::uint8_t CColorTable::GetUseComponents() const noexcept
{
    return m_Compiled ? m_Compiled->UseComponents : std::uint8_t{0};
}

int CColorTable::GetBitResolution() const noexcept
{
    return m_Compiled ? m_Compiled->BitResolution : 0;
}

// The index is built from Terms, not TermsBgr, so pixel must be in that channel order. An
// uncompiled table returns 0.
int CColorTable::Lookup(std::uint32_t pixel) const noexcept
{
    if (!m_Compiled)
        return 0;
    const tIndexTerms& terms = m_Compiled->Terms;
    std::uint32_t index = 0;
    for (int k = 0; k < terms.Count; ++k)
    {
        const std::uint32_t r = terms.Rotate[k];
        // When r is 0, (32 - r) & 31 is also 0, which avoids an undefined shift by 32; the two
        // halves are then the same pixel.
        index |= ((pixel >> r) | (pixel << ((32 - r) & 31))) & terms.Mask[k];
    }
    return m_Compiled->Table[index];
}

// This reports the current selection, which may differ from the path a compiled table uses. It is
// empty when the selection has a fault.
const char* CColorTable::GetCodePath() noexcept
{
    const int path = CCodePaths::GetSelected();
    return path < 0 ? "" : CCodePaths::GetName(path);
}
