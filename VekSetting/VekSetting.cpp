#include "VekSetting/VekSetting.h"

CVekSetting::CVekSetting() : m_WorkerThreads(0) {}

CVekSetting& CVekSetting::Inst()
{
    static CVekSetting instance;
    return instance;
}

std::int32_t CVekSetting::GetWorkerThreads() const { return m_WorkerThreads; }

void CVekSetting::SetWorkerThreads(std::int32_t count) { m_WorkerThreads = count; }
