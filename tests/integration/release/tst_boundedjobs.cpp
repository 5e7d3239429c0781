// The release build's job runner: every job runs once, jobs run side by side
// only within the memory budget, a job above the budget runs alone, and the
// largest start first.
#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "boundedjobs.h"

namespace {

// What the jobs saw, recorded under one lock.
struct Record {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> started;
    std::vector<int> runs;
    quint64 runningCost = 0;
    int running = 0;
    int finished = 0;
    /// Set when a job started beside others beyond the budget.
    bool overBudget = false;
};

}  // namespace

class TestBoundedJobs : public QObject {
    Q_OBJECT

private slots:
    void jobsStayWithinTheBudget_data();
    void jobsStayWithinTheBudget();
    void noJobs();
};

void TestBoundedJobs::jobsStayWithinTheBudget_data() {
    QTest::addColumn<int>("workers");
    QTest::addColumn<quint64>("budget");
    QTest::addColumn<QList<quint64>>("costs");
    // A job that waits until another has finished (-1: none), so that what
    // may run beside it does.
    QTest::addColumn<int>("waiter");
    QTest::addColumn<QList<int>>("startOrder");  // checked on one worker only

    // The small ones run beside the first large one, the other large one
    // may not.
    QTest::newRow("small beside large")
        << 2 << quint64(10) << QList<quint64>{6, 6, 3, 3} << 0 << QList<int>();
    QTest::newRow("above the budget alone")
        << 2 << quint64(5) << QList<quint64>{1, 9, 2} << -1 << QList<int>();
    QTest::newRow("largest first")
        << 1 << quint64(100) << QList<quint64>{1, 2, 3} << -1 << QList<int>{2, 1, 0};
    QTest::newRow("equal ones in order")
        << 1 << quint64(1) << QList<quint64>{5, 5, 5} << -1 << QList<int>{0, 1, 2};
    QTest::newRow("more workers than jobs")
        << 8 << quint64(100) << QList<quint64>{4, 4} << 0 << QList<int>();
}

void TestBoundedJobs::jobsStayWithinTheBudget() {
    QFETCH(int, workers);
    QFETCH(quint64, budget);
    QFETCH(QList<quint64>, costs);
    QFETCH(int, waiter);
    QFETCH(QList<int>, startOrder);
    Record record;
    record.runs.assign(static_cast<size_t>(costs.size()), 0);
    const std::vector<quint64> costVector(costs.begin(), costs.end());
    bool besideWaiter = false;
    auto work = [&](int job) {
        std::unique_lock<std::mutex> lock(record.mutex);
        const quint64 cost = costVector[static_cast<size_t>(job)];
        if (record.running > 0 && record.runningCost + cost > budget) {
            record.overBudget = true;
        }
        record.started.push_back(job);
        ++record.runs[static_cast<size_t>(job)];
        ++record.running;
        record.runningCost += cost;
        if (job == waiter) {
            // Ends once another job has finished; the bound only keeps a
            // faulty runner from hanging the test.
            besideWaiter = record.changed.wait_for(lock, std::chrono::seconds(30),
                                                   [&] { return record.finished > 0; });
        }
        --record.running;
        record.runningCost -= cost;
        ++record.finished;
        record.changed.notify_all();
    };
    {
        BoundedJobs jobs(workers, budget, costVector, work);
        while (jobs.finishedCount() < costs.size()) {
            jobs.waitForChange();
        }
        for (int i = 0; i < costs.size(); ++i) {
            QVERIFY(jobs.finished(i));
        }
    }
    QCOMPARE(record.runs, std::vector<int>(static_cast<size_t>(costs.size()), 1));
    QVERIFY(!record.overBudget);
    QCOMPARE(besideWaiter, waiter >= 0);
    if (!startOrder.isEmpty()) {
        QCOMPARE(QList<int>(record.started.begin(), record.started.end()), startOrder);
    }
}

void TestBoundedJobs::noJobs() {
    bool ran = false;
    BoundedJobs jobs(2, 10, {}, [&](int) { ran = true; });
    jobs.waitForChange();
    QCOMPARE(jobs.finishedCount(), 0);
    QVERIFY(!ran);
}

QTEST_GUILESS_MAIN(TestBoundedJobs)
#include "tst_boundedjobs.moc"
