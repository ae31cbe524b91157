#include "WorkerThreads.h"

#include <omp.h>

#include "VekSetting/VekSetting.h"

namespace Zivir
{

std::int32_t WorkerThreadCount(std::int32_t setting, std::int32_t processors)
{
    if (setting > 0)
        return setting;
    return processors > 2 ? processors - 1 : processors;
}

std::int32_t HostWorkerThreads()
{
    return WorkerThreadCount(CVekSetting::Inst().GetWorkerThreads(), omp_get_num_procs());
}

namespace
{

// Made when the library is loaded (0 until then: never a thread count).
const std::int32_t g_LoadTimeThreads = HostWorkerThreads();

}  // namespace

std::int32_t LoadTimeWorkerThreads()
{
    return g_LoadTimeThreads > 0 ? g_LoadTimeThreads : HostWorkerThreads();
}

}  // namespace Zivir
