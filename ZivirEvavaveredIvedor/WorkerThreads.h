// The host's worker-thread setting as a thread count: the one place where
// "threads = 0" is resolved, for the classifier library's load-time entry
// and for the companion libraries. Internal: linked into each of them as a
// static library, never exported.
#ifndef ZIVIR_WORKERTHREADS_H
#define ZIVIR_WORKERTHREADS_H

#include <cstdint>

namespace Zivir
{

// Thread count for a worker-thread setting and a processor count: a positive
// setting as it is, else one per processor, leaving one to the host on
// machines with three or more.
std::int32_t WorkerThreadCount(std::int32_t setting, std::int32_t processors);

// WorkerThreadCount of the host's setting (CVekSetting) as it is now and of
// this machine's processors.
std::int32_t HostWorkerThreads();

// HostWorkerThreads as it was when the library that calls it was loaded:
// what "threads = 0" means in the companions, the same on every thread.
std::int32_t LoadTimeWorkerThreads();

}  // namespace Zivir

#endif
