#include "BandRunner.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace Zivir::Table
{

namespace
{

// One call's chunks, on the caller's stack. Helpers join it under the
// pool's lock while the caller has it on offer; the caller returns once
// every helper that joined has left.
struct tJob
{
    void (*Work)(void*, int);
    void* Context;
    int Chunks;
    int Helpers;     // at most this many helpers join
    int Joined = 0;  // under the pool's lock
    int Left = 0;    // under the pool's lock
    std::atomic<int> Next{0};

    // Runs chunks until none is left.
    void Take()
    {
        for (int chunk = Next.fetch_add(1); chunk < Chunks; chunk = Next.fetch_add(1))
            Work(Context, chunk);
    }
};

// Helper threads, started when first needed and kept until the library is
// unloaded.
class CHelpers
{
public:
    CHelpers() = default;
    CHelpers(const CHelpers&) = delete;
    CHelpers& operator=(const CHelpers&) = delete;

    ~CHelpers()
    {
        {
            const std::lock_guard<std::mutex> hold(m_Lock);
            m_Stop = true;
        }
        m_Wake.notify_all();
        for (std::thread& thread : m_Threads)
            thread.join();
    }

    // Offers the job to the helpers; false when none can help.
    bool Offer(tJob& job)
    {
        {
            const std::lock_guard<std::mutex> hold(m_Lock);
            try
            {
                while (static_cast<int>(m_Threads.size()) < job.Helpers)
                    m_Threads.emplace_back(&CHelpers::Serve, this);
                m_Jobs.push_back(&job);
            }
            catch (const std::exception&)
            {
                // No thread or no room: the caller runs what it can alone.
                if (m_Threads.empty() || m_Jobs.empty() || m_Jobs.back() != &job)
                    return false;
            }
        }
        if (job.Helpers == 1)
            m_Wake.notify_one();
        else
            m_Wake.notify_all();
        return true;
    }

    // No helper joins the job from now on; returns once those that joined
    // have left it.
    void Withdraw(tJob& job)
    {
        std::unique_lock<std::mutex> hold(m_Lock);
        for (std::size_t i = 0; i < m_Jobs.size(); ++i)
        {
            if (m_Jobs[i] == &job)
            {
                m_Jobs.erase(m_Jobs.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
        while (job.Left != job.Joined)
            m_Finished.wait(hold);
    }

private:
    void Serve()
    {
        std::unique_lock<std::mutex> hold(m_Lock);
        for (;;)
        {
            tJob* job = Open();
            while (!m_Stop && job == nullptr)
            {
                m_Wake.wait(hold);
                job = Open();
            }
            if (m_Stop)
                return;
            ++job->Joined;
            hold.unlock();
            job->Take();
            hold.lock();
            ++job->Left;
            m_Finished.notify_all();
        }
    }

    // A job with chunks left and room for a helper, or null.
    tJob* Open() const
    {
        for (tJob* job : m_Jobs)
        {
            if (job->Joined < job->Helpers && job->Next.load() < job->Chunks)
                return job;
        }
        return nullptr;
    }

    std::mutex m_Lock;
    std::condition_variable m_Wake;
    std::condition_variable m_Finished;
    std::vector<tJob*> m_Jobs;
    std::vector<std::thread> m_Threads;
    bool m_Stop = false;
};

CHelpers& Helpers()
{
    static CHelpers helpers;
    return helpers;
}

}  // namespace

void RunChunks(int chunks, int helpers, void (*work)(void* context, int chunk), void* context)
{
    tJob job;
    job.Work = work;
    job.Context = context;
    job.Chunks = chunks;
    job.Helpers = helpers < chunks - 1 ? helpers : chunks - 1;
    if (job.Helpers < 1 || !Helpers().Offer(job))
    {
        for (int chunk = 0; chunk < chunks; ++chunk)
            work(context, chunk);
        return;
    }
    job.Take();
    Helpers().Withdraw(job);
}

}  // namespace Zivir::Table
