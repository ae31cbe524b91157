#include "TableMemory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace Zivir::Table
{

namespace
{
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}

void tTableRelease::operator()(unsigned char* data) const noexcept
{
    if (MappedBytes != 0)
        munmap(data, MappedBytes);
    else
        std::free(data);
}

tTableMemory AllocateTableMemory(std::size_t bytes) noexcept
{
    if (bytes < kHugePage)
        return tTableMemory(static_cast<unsigned char*>(std::calloc(bytes, 1)), tTableRelease{});

    // Fresh anonymous pages read as zero. Map one huge page more than needed
    // and keep a huge-page aligned part, so that the advice can take effect.
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    const std::size_t mapped = rounded + kHugePage;
    void* base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        return tTableMemory(nullptr, tTableRelease{});
    const auto start = reinterpret_cast<std::uintptr_t>(base);
    const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start)
        munmap(base, aligned - start);
    const std::uintptr_t end = start + mapped;
    if (end > aligned + rounded)
        munmap(reinterpret_cast<void*>(aligned + rounded), end - aligned - rounded);
    auto* data = reinterpret_cast<unsigned char*>(aligned);
#ifdef MADV_HUGEPAGE
    madvise(data, rounded, MADV_HUGEPAGE);  // only advice: small pages work too
#endif
    return tTableMemory(data, tTableRelease{rounded});
}

}  // namespace Zivir::Table
