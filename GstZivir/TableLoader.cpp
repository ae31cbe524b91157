/*
 * Runs table loads on one worker thread started in the constructor. Request overwrites the single
 * pending slot and wakes the worker. Run takes and clears that slot, marks itself busy, loads
 * without m_Mutex, calls the callback under m_DoneMutex, and then clears busy. WaitIdle waits on
 * the same condition variable until nothing is pending or busy.
 */
#include "TableLoader.h"

#include <utility>

namespace ZivirGst
{
// The thread starts inside the initialiser list, so m_Thread must stay the last member, after
// everything Run touches.
CTableLoader::CTableLoader(tDone done) : m_Done(std::move(done)), m_Thread([this] { Run(); }) {}

CTableLoader::~CTableLoader()
{
    {
        std::lock_guard<std::mutex> lock(m_DoneMutex);
        // Taking m_DoneMutex waits out a callback in progress, and after it is set no later load
        // calls back.
        m_Dropping = true;
    }
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Run checks m_Stop before m_Next, so a pending request is dropped.
        m_Stop = true;
    }
    m_Changed.notify_all();
    // Waits for the load under way to finish.
    m_Thread.join();
}

void CTableLoader::Request(const std::string& path, int threads)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Next = tRequest{path, threads};
    }
    m_Changed.notify_all();
}

void CTableLoader::WaitIdle()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Changed.wait(lock, [this] { return !m_Next && !m_Busy; });
}

void CTableLoader::Run()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;)
    {
        m_Changed.wait(lock, [this] { return m_Stop || m_Next; });
        if (m_Stop)
            return;
        const tRequest request = *m_Next;
        m_Next.reset();
        m_Busy = true;
        // The unlock lets Request and WaitIdle proceed during a compile.
        lock.unlock();
        std::string error;
        std::shared_ptr<const tLoadedTable> table =
            LoadTable(request.Path, request.Threads, &error);
        {
            std::lock_guard<std::mutex> doneLock(m_DoneMutex);
            if (!m_Dropping)
                m_Done(std::move(table), error);
        }
        lock.lock();
        m_Busy = false;
        // Wakes WaitIdle callers as well as the worker's own wait.
        m_Changed.notify_all();
    }
}
}  // namespace ZivirGst
