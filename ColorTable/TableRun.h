// What one call of a compiled table reads and writes, and the checks of its
// arguments that every such call shares.
#ifndef ZIVIR_COLORTABLE_TABLERUN_H
#define ZIVIR_COLORTABLE_TABLERUN_H

#include <cstdint>

#include "TableCompiled.h"
#include "ZivirEvavaveredIvedor/ColorTable.h"

namespace Zivir::Table
{

// What a call writes besides its counts.
enum class enTableOutput
{
    eMap,     // a membership map
    eCounts,  // counts only
    eObjects  // objects, and a membership map when one is given
};

// The checks of the classifier's own Classify (image), in its order, and
// then those of the layout, the map or counts, and the thread count. Null,
// or the failure's message.
const char* CheckTableArguments(const CColorTable& table, const tColorInterfaceImage* image,
                                const CColorTable::tPixelLayout& layout,
                                const tMembershipMapImage* map, enTableOutput output,
                                const std::uint32_t* counts, int threads);

}  // namespace Zivir::Table

struct CColorTable::tRun
{
    const tColorInterfaceImage& Image;
    const tPixelLayout& Layout;
    const tMembershipMapImage* Map;  // null: counts only
    std::uint32_t* Counts;           // null: no counts

    // Rows [first, end) of the frame; rowDone (when not null) gets each
    // row's IDs once it is in the map.
    void Band(const tCompiled& compiled, std::int32_t first, std::int32_t end,
              std::uint32_t* counts, void (*rowDone)(void*, const unsigned char*) = nullptr,
              void* rowContext = nullptr) const;
};

#endif
