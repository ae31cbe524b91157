#include "TiffHandlers.h"

#include <cstdarg>
#include <cstdio>
#include <new>

namespace Zivir::Picture
{

namespace
{

// libtiff reports errors through handlers that return; the first message is
// kept for the one-line error. Returning 1 keeps it off the global handlers
// (stderr).
int CollectError(TIFF*, void* userData, const char* module, const char* format, va_list args)
{
    auto& error = *static_cast<std::string*>(userData);
    if (!error.empty())
    {
        return 1;
    }
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    try
    {
        error = (module != nullptr && *module != '\0') ? std::string(module) + ": " + text
                                                       : std::string(text);
    }
    catch (const std::bad_alloc&)
    {
        // Nothing may leave a callback of C code; the caller reports a
        // generic message.
    }
    return 1;
}

int IgnoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

tTiffOptions CollectingTiffOptions(std::string* error, std::uint64_t maxAllocation)
{
    static const bool silenced = []
    {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)silenced;
    tTiffOptions options(TIFFOpenOptionsAlloc());
    if (!options)
    {
        throw std::bad_alloc();
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), CollectError, error);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), IgnoreWarning, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(maxAllocation));
    return options;
}

}  // namespace Zivir::Picture
