// Host settings singleton (a minimal stand-in for the host platform's
// settings library). The classifier library reads the worker-thread count
// from it once, when it is loaded into the process.
#ifndef VEKSETTING_VEKSETTING_H
#define VEKSETTING_VEKSETTING_H

#include <cstdint>

#if defined(_WIN32)
#if defined(VEK_BUILDING_LIBRARY)
#define VEK_API __declspec(dllexport)
#else
#define VEK_API __declspec(dllimport)
#endif
#else
#define VEK_API __attribute__((visibility("default")))
#endif

class VEK_API CVekSetting
{
public:
    // The process's settings singleton.
    static CVekSetting& Inst();

    // Worker-thread count; 0 or less asks for the automatic choice.
    std::int32_t GetWorkerThreads() const;
    void SetWorkerThreads(std::int32_t count);

    CVekSetting(const CVekSetting&) = delete;
    CVekSetting& operator=(const CVekSetting&) = delete;

private:
    CVekSetting();
    std::int32_t m_WorkerThreads;
};

#endif
