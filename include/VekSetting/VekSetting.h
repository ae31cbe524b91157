// Host settings singleton: a minimal stand-in for the host platform's settings
// library. The classifier library reads the worker-thread count from it once,
// when it is loaded into the process; a later change has no effect on it.
//
// How a host sets the worker-thread count (0 or less asks for the automatic
// choice, which is the default):
//
//  - In code, before the classifier library is loaded:
//        CVekSetting::Inst().SetWorkerThreads(4);
//        dlopen("libZivirEvavaveredIvedor.so.1", RTLD_NOW);
//    A host that links the classifier library directly has it loaded, and its
//    load-time entry run, before the host's own static initialisers and
//    main(); such a host uses the environment variable instead.
//
//  - In the environment: VEK_WORKER_THREADS=4. It is read once, when the
//    singleton is first made. The whole value must be a decimal int32 (an
//    optional leading '-', no blanks, no '+'); any other value is ignored.
//
// A value given through SetWorkerThreads wins over the environment variable.
#ifndef VEKSETTING_VEKSETTING_H
#define VEKSETTING_VEKSETTING_H

#include <cstdint>

// @def VEK_API
// Marks what the settings library exports.
#if defined(_WIN32)
#if defined(VEK_BUILDING_LIBRARY)
#define VEK_API __declspec(dllexport)
#else
#define VEK_API __declspec(dllimport)
#endif
#else
#define VEK_API __attribute__((visibility("default")))
#endif

// The host's settings: one object per process (Inst).
//
// Threads: Inst may be called from any thread (the object is made once).
// The setting is a plain value: reading it from several threads at once is
// safe, but SetWorkerThreads must not overlap any other call on it.
class VEK_API CVekSetting
{
public:
    // The process's settings singleton, made on the first call (reading
    // VEK_WORKER_THREADS). Never fails.
    static CVekSetting& Inst();

    // Worker-thread count; 0 or less asks for the automatic choice.
    std::int32_t GetWorkerThreads() const;
    // Sets the worker-thread count (0 or less: automatic). The package's
    // libraries read it when each is loaded (see above): a later change
    // does not reach them. Never fails.
    void SetWorkerThreads(std::int32_t count);

    CVekSetting(const CVekSetting&) = delete;
    CVekSetting& operator=(const CVekSetting&) = delete;

private:
    CVekSetting();
    std::int32_t m_WorkerThreads;
};

#endif
