#include "ModuleEntry.h"

#include <omp.h>

#include "../kernels/CpuLevel.h"
#include "WorkerThreads.h"

namespace Zivir
{

bool ModuleEntry(void* /*module*/, std::uint32_t reason, void* /*reserved*/)
{
    if (reason != kReasonProcessAttach)
        return true;
    const std::int32_t threads = HostWorkerThreads();
    InitCpuLevel();
    // The OpenMP default of the loading thread only: the companions resolve
    // "threads = 0" through HostWorkerThreads on every thread.
    omp_set_num_threads(threads);
    return true;
}

}  // namespace Zivir
