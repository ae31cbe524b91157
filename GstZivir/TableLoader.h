// Loads and compiles classifier files on a thread of its own, so that
// neither the application's thread (setting a property) nor the streaming
// thread waits for a compile. Requests made while one runs collapse into the
// latest: only the file asked for last is loaded next.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "LoadedTable.h"

namespace ZivirGst
{
class CTableLoader
{
public:
    // Called on the loader's thread after each load: the table, or null and
    // a one-line error.
    using tDone =
        std::function<void(std::shared_ptr<const tLoadedTable> table, const std::string& error)>;

    explicit CTableLoader(tDone done);
    // Waits for the load running, drops the ones waiting.
    ~CTableLoader();
    CTableLoader(const CTableLoader&) = delete;
    CTableLoader& operator=(const CTableLoader&) = delete;

    // Loads path next (replacing a request not started yet).
    void Request(const std::string& path, int threads);
    // Returns once no load waits or runs.
    void WaitIdle();

private:
    struct tRequest
    {
        std::string Path;
        int Threads = 0;
    };
    void Run();

    tDone m_Done;
    std::mutex m_Mutex;
    // Held while m_Done runs, so that the destructor never returns (and the
    // element never goes) in the middle of a call.
    std::mutex m_DoneMutex;
    bool m_Dropping = false;  // under m_DoneMutex: the owner is going
    std::condition_variable m_Changed;
    std::optional<tRequest> m_Next;
    bool m_Busy = false;
    bool m_Stop = false;
    std::thread m_Thread;
};
}  // namespace ZivirGst
