// CColorTable: compiling a table from entry IDs that the host computed.
#include <cstddef>
#include <cstdint>
#include <new>

#include "TableCompiled.h"
#include "TableKernels.h"
#include "TableMemory.h"
#include "TablePainter.h"
#include "ZivirEvavaveredIvedor/CodePaths.h"
#include "ZivirEvavaveredIvedor/ColorTable.h"

using namespace Zivir::Table;

// The host's ids come in rows of 2^Bits values of field 0, with field 0 varying fastest. Each
// entry is placed through IndexOf, so the host's order does not depend on the table's layout.
bool CColorTable::CompileFromIds(IMG_ATTR colorSpace, std::uint8_t useComponents, int bitResolution,
                                 const std::uint8_t* ids, std::size_t count, const char** message)
{
    const auto fail = [message](const char* text)
    {
        if (message != nullptr)
            *message = text;
        return false;
    };
    if (bitResolution < 1 || bitResolution > 8)
        return fail("Bad bit resolution");
    // Only the low four bits may select components.
    if ((useComponents & ~0xFu) != 0)
        return fail("Bad component selection");
    const char* pathFault = nullptr;
    const int selected = CCodePaths::GetSelected(&pathFault);
    if (selected < 0)
        return fail(pathFault);
    const auto path = static_cast<Zivir::enCodePath>(selected);
    tTableGeometry geometry;
    const bool bricks = path >= Zivir::enCodePath::eAvx512;
    if (!MakeTableGeometry(useComponents, bitResolution, kMaxEntries, bricks, geometry))
        return fail(
            "Color table would exceed 2^24 entries: four channels need a bit resolution of 6 or "
            "less");
    if (ids == nullptr || count != geometry.Entries)
        return fail("Entry IDs do not match the table's size");
    try
    {
        // The table is built in a local and moved in only on success, so a failure keeps the
        // previous table.
        auto compiled = std::make_unique<tCompiled>();
        compiled->Table = AllocateTableMemory(geometry.Entries + kTablePadding);
        if (!compiled->Table)
            return fail("Out of memory for the color table");
        // Rows of field 0 in the host's order, each spread into the index;
        // with no channel in use, the one entry.
        const int values = 1 << geometry.Bits;
        // With no channel in use there are no rows, and the table holds only the entry written
        // below.
        const std::size_t rows =
            geometry.UsedCount == 0 ? 0 : geometry.Entries / static_cast<std::size_t>(values);
        unsigned char* table = compiled->Table.get();
        // When rows is 0 the loop does nothing, so this is the only write.
        table[0] = ids[0];
        for (std::size_t row = 0; row < rows; ++row)
        {
            int fields[4] = {};
            std::size_t rest = row;
            for (int k = 1; k < geometry.UsedCount; ++k)
            {
                // The row number holds fields 1 and up, Bits at a time. For example, with Bits 5,
                // row 37 gives fields[1] = 37 & 31 = 5 and fields[2] = 37 >> 5 = 1.
                fields[k] = static_cast<int>(rest & static_cast<std::size_t>(values - 1));
                rest >>= geometry.Bits;
            }
            const std::uint8_t* source = ids + row * static_cast<std::size_t>(values);
            for (int v = 0; v < values; ++v)
            {
                fields[0] = v;
                table[geometry.IndexOf(fields)] = source[v];
            }
        }
        compiled->Terms = geometry.Terms;
        compiled->TermsBgr = MakeIndexTerms(geometry, true);
        compiled->Entries = geometry.Entries;
        compiled->ColorSpace = colorSpace;
        compiled->UseComponents = useComponents;
        compiled->BitResolution = bitResolution;
        compiled->Path = path;
        m_Compiled = std::move(compiled);
        if (message != nullptr)
            *message = "";
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return fail("Out of memory for the color table");
    }
}
