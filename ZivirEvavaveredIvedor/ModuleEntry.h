// The library's load-time entry.
#ifndef ZIVIR_MODULEENTRY_H
#define ZIVIR_MODULEENTRY_H

#include <cstdint>

#include "WorkerThreads.h"

namespace Zivir
{

constexpr std::uint32_t kReasonProcessAttach = 1;

// Called with the loader's reason code; only process attach does work: it
// selects the processor level and sets the OpenMP default thread count from
// the host's worker-thread setting. Always returns true.
bool ModuleEntry(void* module, std::uint32_t reason, void* reserved);

}  // namespace Zivir

#endif
