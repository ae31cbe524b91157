/*
 * Holds one process-wide worker-thread count. The count is read from VEK_WORKER_THREADS once, when
 * Inst() first builds its function-local static. SetWorkerThreads can replace it afterwards.
 */
#include "VekSetting/VekSetting.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace
{

// The variable's value when it is wholly a decimal int32, else 0 (automatic).
std::int32_t WorkerThreadsFromEnvironment()
{
    const char* text = std::getenv("VEK_WORKER_THREADS");
    if (text == nullptr)
        return 0;
    const char* end = text + std::strlen(text);
    std::int32_t value = 0;
    const std::from_chars_result result = std::from_chars(text, end, value);
    // Refuses empty text, text that is not a number, values outside int32 and trailing characters:
    // "8x" and " 8" give 0, while "-3" gives -3.
    if (result.ec != std::errc() || result.ptr != end)
        return 0;
    return value;
}

}  // namespace

CVekSetting::CVekSetting() : m_WorkerThreads(WorkerThreadsFromEnvironment()) {}

CVekSetting& CVekSetting::Inst()
{
    static CVekSetting instance;
    return instance;
}

std::int32_t CVekSetting::GetWorkerThreads() const { return m_WorkerThreads; }

void CVekSetting::SetWorkerThreads(std::int32_t count) { m_WorkerThreads = count; }
