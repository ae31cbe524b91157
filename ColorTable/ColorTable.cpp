// CColorTable: compiling a classifier into its table, and classifying
// frames with it in row bands.
#include "ZivirEvavaveredIvedor/ColorTable.h"

#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "RuleSnapshot.h"
#include "TableCompiled.h"
#include "TableKernels.h"
#include "TableMemory.h"
#include "TablePainter.h"
#include "ZivirShared/ImageChecks.h"

using namespace Zivir::Table;

namespace
{

void Report(const char** message, const char* text)
{
    if (message != nullptr)
        *message = text;
}

bool Fail(const char** message, const char* text)
{
    Report(message, text);
    return false;
}

// The checks of the classifier's own Classify (image), in its order, and
// then those of the map and the thread count.
const char* CheckArguments(const CColorTable& table, const tColorInterfaceImage* image,
                           const tMembershipMapImage* map, int threads)
{
    if (!table.IsCompiled())
        return "Color table has not been compiled";
    if (const char* fault = Zivir::CheckImageIn(image, table.GetColorSpace()))
        return fault;
    if (map == nullptr)
        return "No output from classifier";
    if (map->pData == nullptr)
        return "No membership map pixels";
    if (map->Width < image->Width || map->Height < image->Height || map->Stride < map->Width)
        return "Membership map too small for image";
    if (threads < 0)
        return "Bad thread count";
    return nullptr;
}

// Rows [first, end) of the frame.
void ClassifyBand(const unsigned char* table, const tIndexTerms& terms, const tChannelSets* sets,
                  const tColorInterfaceImage& image, const tMembershipMapImage& map,
                  std::int32_t first, std::int32_t end, std::uint32_t* counts)
{
    const tRowBand band{
        table,
        terms,
        image.pPixels + std::ptrdiff_t{first} * image.Stride,
        image.Stride,
        image.pMask != nullptr ? image.pMask + std::ptrdiff_t{first} * image.MaskStride : nullptr,
        image.MaskStride,
        map.pData + std::ptrdiff_t{first} * map.Stride,
        map.Stride,
        image.Width,
        end - first,
        sets};
    RowKernel(ActiveCodePath())(band);
    if (counts == nullptr)
        return;
    for (std::int32_t y = 0; y < band.Rows; ++y)
    {
        const unsigned char* row = band.Map + y * band.MapStride;
        for (std::int32_t x = 0; x < band.Width; ++x)
            ++counts[row[x]];
    }
}

}  // namespace

CColorTable::CColorTable() noexcept = default;
CColorTable::~CColorTable() = default;
CColorTable::CColorTable(CColorTable&& other) noexcept = default;
CColorTable& CColorTable::operator=(CColorTable&& other) noexcept = default;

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
        tRuleSnapshot snapshot;
        const char* failure = nullptr;
        if (!TakeRuleSnapshot(classifier, snapshot, &failure))
            return Fail(message, failure);
        tTableGeometry geometry;
        const bool bricks = ActiveCodePath() >= enCodePath::eAvx512;
        if (!MakeTableGeometry(snapshot.UseComponents, snapshot.BitResolution, kMaxEntries, bricks,
                               geometry))
            return Fail(message,
                        "Color table would exceed 2^24 entries: four channels need a bit "
                        "resolution of 6 or less");

        auto compiled = std::make_unique<tCompiled>();
        compiled->Table = AllocateTableMemory(geometry.Entries + kTablePadding);
        if (!compiled->Table)
            return Fail(message, "Out of memory for the color table");
        PaintTable(snapshot, geometry, compiled->Table.get());
        if (ActiveCodePath() == enCodePath::eAvx512Vbmi)
        {
            compiled->Sets = std::make_unique<tChannelSets>();
            if (!MakeChannelSets(snapshot, geometry, *compiled->Sets))
                compiled->Sets.reset();
        }
        compiled->Terms = geometry.Terms;
        compiled->Entries = geometry.Entries;
        compiled->ColorSpace = snapshot.ColorSpace;
        compiled->UseComponents = snapshot.UseComponents;
        compiled->BitResolution = snapshot.BitResolution;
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
    if (const char* failure = CheckArguments(*this, image, map, threads))
        return Fail(message, failure);

    const unsigned char* table = m_Compiled->Table.get();
    const tIndexTerms terms = m_Compiled->Terms;
    const tChannelSets* sets = m_Compiled->Sets.get();
    if (counts != nullptr)
        std::memset(counts, 0, 256 * sizeof *counts);
    const int bands = GetBandCount(image->Width, image->Height, threads);
    if (bands <= 1)
    {
        ClassifyBand(table, terms, sets, *image, *map, 0, image->Height, counts);
        Report(message, "");
        return true;
    }

#pragma omp parallel num_threads(static_cast <int>(bands))
    {
        // The team may be smaller than asked for: bands follow the team.
        const std::int64_t team = omp_get_num_threads();
        const std::int64_t member = omp_get_thread_num();
        const auto first = static_cast<std::int32_t>(image->Height * member / team);
        const auto end = static_cast<std::int32_t>(image->Height * (member + 1) / team);
        std::uint32_t local[256] = {};
        ClassifyBand(table, terms, sets, *image, *map, first, end,
                     counts != nullptr ? local : nullptr);
        if (counts != nullptr)
        {
            for (int id = 0; id < 256; ++id)
            {
                if (local[id] != 0)
                {
#pragma omp atomic
                    counts[id] += local[id];
                }
            }
        }
    }
    Report(message, "");
    return true;
}

int CColorTable::GetBandCount(std::int32_t width, std::int32_t height, int threads) noexcept
{
    // A band smaller than this costs more to hand to a thread than to classify.
    constexpr std::int64_t kMinBandPixels = std::int64_t{1} << 16;
    if (width < 1 || height < 1 || threads < 0)
        return 1;
    const std::int64_t pixels = std::int64_t{width} * height;
    const std::int64_t wanted = threads == 0 ? omp_get_max_threads() : threads;
    return static_cast<int>(std::max<std::int64_t>(
        1, std::min({wanted, std::int64_t{height}, pixels / kMinBandPixels + 1})));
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

int CColorTable::Lookup(std::uint32_t pixel) const noexcept
{
    if (!m_Compiled)
        return 0;
    const tIndexTerms& terms = m_Compiled->Terms;
    std::uint32_t index = 0;
    for (int k = 0; k < terms.Count; ++k)
    {
        const std::uint32_t r = terms.Rotate[k];
        index |= ((pixel >> r) | (pixel << ((32 - r) & 31))) & terms.Mask[k];
    }
    return m_Compiled->Table[index];
}

const char* CColorTable::GetCodePath() noexcept { return CodePathName(ActiveCodePath()); }
