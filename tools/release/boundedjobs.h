#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

/// Runs numbered jobs on worker threads within a memory budget: a job
/// starts only while the estimated memory of the jobs running, its own
/// included, fits the budget, except that a job always starts when none is
/// running (so a job above the budget runs alone). Jobs start largest
/// estimate first, which keeps the large ones from waiting behind the
/// small ones at the end; their results are taken by number, in any order.
///
/// The owner's thread waits in waitForChange() and reads which jobs have
/// finished; the destructor stops the jobs not yet started and joins the
/// workers, so that nothing runs once the object is gone.
class BoundedJobs {
public:
    /// costs[i] is job i's estimated memory; work(i) runs job i (on a
    /// worker thread; it must not throw and must only touch job i's data).
    BoundedJobs(int workers, quint64 budget, std::vector<quint64> costs,
                std::function<void(int)> work);
    ~BoundedJobs();
    BoundedJobs(const BoundedJobs &) = delete;
    BoundedJobs &operator=(const BoundedJobs &) = delete;

    /// Blocks until a job has finished since the last call (returns at once
    /// if one has, or if every job has finished).
    void waitForChange();
    bool finished(int job) const;
    int finishedCount() const;

private:
    void workerLoop();
    /// The next job that may start now, or -1; called with m_Mutex held.
    int takeStartable();

    quint64 m_Budget;
    std::vector<quint64> m_Costs;
    std::function<void(int)> m_Work;
    /// Jobs not yet started, largest estimate first.
    std::vector<int> m_Waiting;
    std::vector<bool> m_Finished;
    int m_FinishedCount = 0;
    int m_Running = 0;
    quint64 m_RunningCost = 0;
    bool m_Changed = false;
    bool m_Stopping = false;
    mutable std::mutex m_Mutex;
    std::condition_variable m_WorkerWake;
    std::condition_variable m_OwnerWake;
    std::vector<std::thread> m_Threads;
};
