// FindObjects: the objects of a host's membership map, its rows scanned in
// bands on OpenMP threads.
#include <algorithm>
#include <new>

#include "ObjectBands.h"
#include "ZivirEvavaveredIvedor/ColorObjects.h"
#include "ZivirEvavaveredIvedor/ColorTable.h"
#include "ZivirShared/ImageChecks.h"

namespace Zivir
{

namespace
{

// Stores the text only for a caller that asked for a message and returns false, so each failure
// path ends in one return.
bool Fail(const char** message, const char* text)
{
    if (message != nullptr)
        *message = text;
    return false;
}

// The first fault found, or null; everything is checked before any allocation.
const char* CheckArguments(const tMembershipMapImage* map, const tColorInterfaceImage* picture,
                           const tObjectOptions& options, const tLabelImage* labels, int threads)
{
    if (map == nullptr || map->pData == nullptr)
        return "No membership map";
    // The pixel count must fit in int32, which the per-run sums of the measurement rely on; for
    // example 65536 x 32768 = 2^31 is refused.
    if (map->Width < 1 || map->Height < 1 ||
        std::int64_t{map->Width} * map->Height > std::int64_t{INT32_MAX})
        return "Bad membership map size";
    if (map->Stride < map->Width)
        return "Bad membership map stride";
    // A picture is optional; when given, it may be larger than the map but must cover it.
    if (picture != nullptr &&
        (picture->pPixels == nullptr || picture->Width < map->Width ||
         picture->Height < map->Height || !StrideHolds(picture->Stride, picture->Width)))
        return "Bad picture";
    if (const char* fault = Objects::CheckLabelImage(labels, map->Width, map->Height))
        return fault;
    if (const char* fault = Objects::CheckObjectOptions(options))
        return fault;
    if (threads < 0)
        return "Bad thread count";
    return nullptr;
}

}  // namespace

bool FindObjects(const tMembershipMapImage* map, const tColorInterfaceImage* picture,
                 const tObjectOptions& options, tObjectList& objects, const tLabelImage* labels,
                 int threads, const char** message)
{
    // Cleared first, so that every failure, a bad argument included, leaves an empty list.
    objects = tObjectList{};
    if (const char* fault = CheckArguments(map, picture, options, labels, threads))
        return Fail(message, fault);
    try
    {
        const int bands = CColorTable::GetBandCount(map->Width, map->Height, threads);
        // A few chunks a band, so that a thread that starts late leaves
        // less to the others.
        const int chunks = bands == 1 ? 1 : std::min(map->Height, 4 * bands);
        Objects::CBandSet set(map->Width, map->Height, chunks, options);
#pragma omp parallel for num_threads(bands) schedule(dynamic) if (bands > 1)
        for (int chunk = 0; chunk < chunks; ++chunk)
        {
            Objects::CBandRuns& band = set.Band(chunk);
            const std::int32_t end = set.EndRow(chunk);
            // Rows go in order within a chunk, because AddRow joins each row to the one before it.
            for (std::int32_t y = set.FirstRow(chunk); y < end; ++y)
            {
                if (!band.AddRow(map->pData + std::ptrdiff_t{y} * map->Stride))
                {
                    // Other chunks are not stopped by this flag, but Finish checks it before
                    // joining anything.
                    set.Fail();
                    break;
                }
            }
        }
        // Without a picture the view's pixels stay null, which the measurement takes as no mean
        // colour.
        Objects::tPictureView view;
        if (picture != nullptr)
        {
            view.Pixels = picture->pPixels;
            view.Stride = picture->Stride;
        }
        if (const char* fault = set.Finish(view, objects, labels))
            return Fail(message, fault);
    }
    catch (const std::bad_alloc&)
    {
        // Finish may have filled objects partly before it threw, so it is cleared again.
        objects = tObjectList{};
        return Fail(message, Objects::kOutOfMemory);
    }
    if (message != nullptr)
        *message = "";
    return true;
}

}  // namespace Zivir
