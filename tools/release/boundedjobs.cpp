/*
 * Runs numbered jobs on worker threads while keeping the sum of the running jobs' cost estimates
 * within the budget. The constructor orders the waiting jobs so that the largest estimate sits at
 * the back, then starts as many threads as workers and jobs allow, with at least one; if no thread
 * can be created, it runs every job itself before returning. Each worker takes the largest fitting
 * job under m_Mutex, runs it unlocked, then records the finish and wakes both the owner and the
 * other workers. The destructor sets m_Stopping so no further job starts, then joins every thread.
 */
#include "boundedjobs.h"

#include <algorithm>
#include <numeric>
#include <system_error>
#include <utility>

BoundedJobs::BoundedJobs(int workers, quint64 budget, std::vector<quint64> costs,
                         std::function<void(int)> work)
    : m_Budget(budget),
      m_Costs(std::move(costs)),
      m_Work(std::move(work)),
      m_Waiting(m_Costs.size()),
      m_Finished(m_Costs.size(), false) {
    std::iota(m_Waiting.begin(), m_Waiting.end(), 0);
    // Taken from the back: the largest estimate (the lowest number among
    // equals) last.
    std::sort(m_Waiting.begin(), m_Waiting.end(), [this](int a, int b) {
        // Ties go to the lower number at the back: costs {5, 9, 9} order as [0, 2, 1], so job 1 is
        // taken first.
        return m_Costs[a] != m_Costs[b] ? m_Costs[a] < m_Costs[b] : a > b;
    });
    // With no jobs this still starts one thread, which returns at once because nothing waits.
    const int count = std::max(1, std::min(workers, static_cast<int>(m_Costs.size())));
    for (int i = 0; i < count; ++i) {
        try {
            m_Threads.emplace_back([this] { workerLoop(); });
        } catch (const std::system_error &) {
            break;
        }
    }
    if (m_Threads.empty()) {
        // No thread to be had: the jobs run here, one after the other.
        workerLoop();
    }
}

BoundedJobs::~BoundedJobs() {
    {
        const std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stopping = true;
    }
    m_WorkerWake.notify_all();
    for (std::thread &thread : m_Threads) {
        thread.join();
    }
}

int BoundedJobs::takeStartable() {
    if (m_Stopping || m_Waiting.empty()) {
        return -1;
    }
    // The largest waiting job that fits; a job always starts alone.
    for (auto it = m_Waiting.rbegin(); it != m_Waiting.rend(); ++it) {
        const quint64 cost = m_Costs[*it];
        // When nothing runs, a job starts even if it alone exceeds the budget.
        if (m_Running == 0 || m_RunningCost + cost <= m_Budget) {
            const int job = *it;
            // The base of the next reverse iterator is the forward iterator to the same element.
            m_Waiting.erase(std::next(it).base());
            ++m_Running;
            m_RunningCost += cost;
            return job;
        }
    }
    return -1;
}

void BoundedJobs::workerLoop() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;) {
        int job = -1;
        m_WorkerWake.wait(lock, [&] {
            job = takeStartable();
            // Waking on an empty m_Waiting lets idle workers exit while others are still running
            // the last jobs.
            return job >= 0 || m_Stopping || m_Waiting.empty();
        });
        if (job < 0) {
            return;
        }
        lock.unlock();
        m_Work(job);
        lock.lock();
        --m_Running;
        m_RunningCost -= m_Costs[job];
        m_Finished[job] = true;
        ++m_FinishedCount;
        m_Changed = true;
        m_OwnerWake.notify_all();
        m_WorkerWake.notify_all();
    }
}

void BoundedJobs::waitForChange() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_OwnerWake.wait(
        lock, [this] { return m_Changed || m_FinishedCount == static_cast<int>(m_Costs.size()); });
    // Cleared so that the next call waits for a later finish.
    m_Changed = false;
}

bool BoundedJobs::finished(int job) const {
    const std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Finished[job];
}

int BoundedJobs::finishedCount() const {
    const std::lock_guard<std::mutex> lock(m_Mutex);
    return m_FinishedCount;
}
