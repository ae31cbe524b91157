// Zeroed memory for a colour table, on huge pages where it is large enough
// and the system allows it: a frame's random table reads then miss the TLB
// far less often.
#ifndef ZIVIR_COLORTABLE_TABLEMEMORY_H
#define ZIVIR_COLORTABLE_TABLEMEMORY_H

#include <cstddef>
#include <memory>

namespace Zivir::Table
{

struct tTableRelease
{
    std::size_t MappedBytes = 0;  // 0: the memory came from the heap
    void operator()(unsigned char* data) const noexcept;
};

using tTableMemory = std::unique_ptr<unsigned char[], tTableRelease>;

// bytes zeroed bytes, or an empty pointer when the memory cannot be had.
tTableMemory AllocateTableMemory(std::size_t bytes) noexcept;

}  // namespace Zivir::Table

#endif
