// CColorTable::ClassifyObjects: classifying a frame and listing its objects
// in one pass, each chunk of rows listing its runs as the row kernel writes
// them.
#include <algorithm>
#include <new>
#include <vector>

#include "BandRunner.h"
#include "ObjectBands.h"
#include "TableRun.h"
#include "ZivirEvavaveredIvedor/ColorTable.h"

using namespace Zivir::Table;

namespace
{

bool Fail(const char** message, const char* text)
{
    if (message != nullptr)
        *message = text;
    return false;
}

// Where a chunk's rows go once written.
struct tRowSink
{
    Zivir::Objects::CBandRuns& Band;
    Zivir::Objects::CBandSet& Set;
    bool Failed = false;
};

void TakeRow(void* context, const unsigned char* ids)
{
    tRowSink& sink = *static_cast<tRowSink*>(context);
    if (!sink.Failed && !sink.Band.AddRow(ids))
    {
        sink.Failed = true;
        sink.Set.Fail();
    }
}

}  // namespace

// The chunks of one call, for RunChunks.
struct CColorTable::tObjectChunks
{
    const tRun& Run;
    const tCompiled& Compiled;
    Zivir::Objects::CBandSet& Set;
};

void CColorTable::RunObjectChunk(void* context, int chunk)
{
    const tObjectChunks& c = *static_cast<const tObjectChunks*>(context);
    tRowSink sink{c.Set.Band(chunk), c.Set};
    const std::int32_t first = c.Set.FirstRow(chunk);
    const std::int32_t end = c.Set.EndRow(chunk);
    if (c.Run.Map != nullptr)
    {
        c.Run.Band(c.Compiled, first, end, nullptr, &TakeRow, &sink);
        return;
    }
    // Without a map, every row of the chunk goes into one row of its own.
    std::vector<unsigned char> row;
    try
    {
        row.resize(static_cast<std::size_t>(c.Run.Image.Width));
    }
    catch (const std::bad_alloc&)
    {
        c.Set.Fail();
        return;
    }
    const tMembershipMapImage oneRow{row.data(), c.Run.Image.Width, 1, 0};
    const tRun run{c.Run.Image, c.Run.Layout, &oneRow, nullptr};
    run.Band(c.Compiled, first, end, nullptr, &TakeRow, &sink);
}

bool CColorTable::ClassifyObjects(const tColorInterfaceImage* image, const tMembershipMapImage* map,
                                  const Zivir::tObjectOptions& options, Zivir::tObjectList& objects,
                                  const Zivir::tLabelImage* labels, int threads,
                                  const char** message) const
{
    return ClassifyObjects(image, tPixelLayout{}, map, options, objects, labels, threads, message);
}

bool CColorTable::ClassifyObjects(const tColorInterfaceImage* image, const tPixelLayout& layout,
                                  const tMembershipMapImage* map,
                                  const Zivir::tObjectOptions& options, Zivir::tObjectList& objects,
                                  const Zivir::tLabelImage* labels, int threads,
                                  const char** message) const
{
    objects = Zivir::tObjectList{};
    if (const char* fault = CheckTableArguments(*this, image, layout, map, enTableOutput::eObjects,
                                                nullptr, threads))
        return Fail(message, fault);
    if (const char* fault = Zivir::Objects::CheckLabelImage(labels, image->Width, image->Height))
        return Fail(message, fault);
    if (const char* fault = Zivir::Objects::CheckObjectOptions(options))
        return Fail(message, fault);
    try
    {
        const std::int32_t height = image->Height;
        const int bands = GetBandCount(image->Width, height, threads);
        // A few chunks a band, as Classify, so that a helper that starts late
        // leaves less to the others; each chunk lists runs of its own.
        const int chunks = bands == 1 ? 1 : std::min(height, 4 * bands);
        Zivir::Objects::CBandSet set(image->Width, height, chunks, options);
        const tRun run{*image, layout, map, nullptr};
        tObjectChunks context{run, *m_Compiled, set};
        RunChunks(chunks, bands - 1, &RunObjectChunk, &context);
        const Zivir::Objects::tPictureView picture{image->pPixels, image->Stride,
                                                   layout.BytesPerPixel, layout.Order == eOrderBgr};
        if (const char* fault = set.Finish(picture, objects, labels))
        {
            objects = Zivir::tObjectList{};
            return Fail(message, fault);
        }
    }
    catch (const std::bad_alloc&)
    {
        objects = Zivir::tObjectList{};
        return Fail(message, Zivir::Objects::kOutOfMemory);
    }
    if (message != nullptr)
        *message = "";
    return true;
}
