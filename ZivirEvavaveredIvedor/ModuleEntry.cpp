#include "ModuleEntry.h"

#include <omp.h>

#include "../kernels/CpuLevel.h"
#include "VekSetting/VekSetting.h"

namespace Zivir
{

std::int32_t WorkerThreadCount(std::int32_t setting, std::int32_t processors)
{
    if (setting > 0)
        return setting;
    // Automatic: leave one processor to the host, but only on machines with
    // three or more.
    return processors > 2 ? processors - 1 : processors;
}

bool ModuleEntry(void* /*module*/, std::uint32_t reason, void* /*reserved*/)
{
    if (reason != kReasonProcessAttach)
        return true;
    const std::int32_t setting = CVekSetting::Inst().GetWorkerThreads();
    InitCpuLevel();
    omp_set_num_threads(WorkerThreadCount(setting, omp_get_num_procs()));
    return true;
}

}  // namespace Zivir
