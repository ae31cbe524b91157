/*
 * Checks the arguments that every object-listing call shares, and holds one call's bands. The
 * constructor splits the frame's rows into chunks and builds a band for each, with room reserved
 * up front. Scanning threads fill the bands through Band and flag a failure with Fail; Finish then
 * joins the bands and measures the objects on the calling thread. All bands count runs against one
 * shared budget, which Finish reads to tell a spent MaxRuns from an allocation failure.
 */
#include "ObjectBands.h"

#include <algorithm>

namespace Zivir::Objects
{

const char* CheckLabelImage(const tLabelImage* labels, std::int32_t width, std::int32_t height)
{
    // The label image may be larger than the frame; only the frame's part is written.
    if (labels != nullptr && (labels->pData == nullptr || labels->Width < width ||
                              labels->Height < height || labels->Stride < labels->Width))
        return "Bad label image";
    return nullptr;
}

const char* CheckObjectOptions(const tObjectOptions& options)
{
    if (options.Connectivity != 4 && options.Connectivity != 8)
        return "Bad object options: connectivity 4 or 8";
    if (options.MaxRuns < 1 || options.MaxRuns > tObjectOptions::kLargestMaxRuns)
        return "Bad object options: MaxRuns 1..2^28";
    return nullptr;
}

CBandSet::CBandSet(std::int32_t width, std::int32_t height, int chunks,
                   const tObjectOptions& options)
    : m_Width(width), m_Height(height), m_Chunks(chunks), m_Options(options)
{
    m_Bands.reserve(static_cast<std::size_t>(chunks));
    for (int chunk = 0; chunk < chunks; ++chunk)
    {
        // The budget is passed by reference, so every band counts against one total.
        m_Bands.emplace_back(width, options.Connectivity, options.Classes, m_Budget,
                             options.MaxRuns);
        // Room for the most runs the band can list, so that they are never
        // copied as they grow; pages are only taken as runs fill them.
        const std::int64_t pixels = std::int64_t{width} * (EndRow(chunk) - FirstRow(chunk));
        // A band holds at most one run per pixel, and a row is only started while the budget is
        // within MaxRuns, so MaxRuns plus one row's width covers the most a band can list; for
        // example width 100, 3 rows and MaxRuns 1000 reserve 300.
        m_Bands.back().Runs.reserve(static_cast<std::size_t>(
            std::min<std::int64_t>(pixels, static_cast<std::int64_t>(options.MaxRuns) + width)));
        // One start per row plus the initial zero.
        m_Bands.back().RowStarts.reserve(static_cast<std::size_t>(EndRow(chunk) - FirstRow(chunk)) +
                                         1);
    }
}

std::int32_t CBandSet::FirstRow(int chunk) const
{
    // 64-bit arithmetic keeps height x chunk from overflowing; for example height 10 in 4 chunks
    // starts them at rows 0, 2, 5 and 7, and FirstRow(4) = 10 ends the last.
    return static_cast<std::int32_t>(std::int64_t{m_Height} * chunk / m_Chunks);
}

std::int32_t CBandSet::EndRow(int chunk) const { return FirstRow(chunk + 1); }

const char* CBandSet::Finish(const tPictureView& picture, tObjectList& list,
                             const tLabelImage* labels)
{
    // A budget above MaxRuns means the limit was hit; otherwise an AddRow ran out of memory.
    if (Failed())
        return m_Budget.load() > m_Options.MaxRuns
                   ? "Too many runs for the object list (tObjectOptions::MaxRuns)"
                   : kOutOfMemory;
    tFrameRuns frame;
    JoinBands(m_Bands, m_Width, m_Options.Connectivity, frame);
    MeasureObjects(frame, picture, m_Options, list, labels);
    return nullptr;
}

}  // namespace Zivir::Objects
