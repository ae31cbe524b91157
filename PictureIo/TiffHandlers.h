// What every libtiff reader of this library sets up the same way: messages
// collected for one-line errors instead of printed, and handles released
// however a read ends.
#ifndef ZIVIR_PICTURE_TIFFHANDLERS_H
#define ZIVIR_PICTURE_TIFFHANDLERS_H

#include <tiffio.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Zivir::Picture
{

struct tTiffCloser
{
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using tTiffHandle = std::unique_ptr<TIFF, tTiffCloser>;

struct tTiffOptionsFreer
{
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
using tTiffOptions = std::unique_ptr<TIFFOpenOptions, tTiffOptionsFreer>;

// Open options that keep libtiff's first error message in *error (warnings
// are dropped) and cap any one allocation at maxAllocation bytes. Also
// silences libtiff's global handlers, which would print to stderr what it
// reports before a file is open.
tTiffOptions CollectingTiffOptions(std::string* error, std::uint64_t maxAllocation);

}  // namespace Zivir::Picture

#endif
