// What a compiled CColorTable holds, shared by the ways of compiling one.
#ifndef ZIVIR_COLORTABLE_TABLECOMPILED_H
#define ZIVIR_COLORTABLE_TABLECOMPILED_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "TableKernels.h"
#include "TableMemory.h"
#include "ZivirEvavaveredIvedor/ColorTable.h"

struct CColorTable::tCompiled
{
    Zivir::Table::tTableMemory Table;
    std::unique_ptr<Zivir::Table::tChannelSets> Sets;  // only for the code path that uses them
    std::unique_ptr<Zivir::Table::tIdSlots> Slots;     // null: more than 16 IDs, or not known
    Zivir::Table::tIndexTerms Terms{};
    Zivir::Table::tIndexTerms TermsBgr{};  // the same for pixels with bytes 0 and 2 swapped
    std::size_t Entries = 0;
    IMG_ATTR ColorSpace = IMG_ATTR_NONE;
    std::uint8_t UseComponents = 0;
    int BitResolution = 0;
    // The path selected at Compile: the table's layout (bricks, channel
    // sets) is made for its kernel.
    Zivir::enCodePath Path = Zivir::enCodePath::eSse2;
};

#endif
