// Behaviour of TaskSpecification and ComposedTaskSpecification on a real
// event loop, driven through the test-only tasks of testtasks.h.

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include "downloadfigures.h"
#include "testtasks.h"

// Registers QList<int> with the meta-type system so QTest columns and QFETCH can carry lists of
// task states.
Q_DECLARE_METATYPE(QList<int>)

namespace {

// Collects the tasks' states in list order, so one QCOMPARE checks a whole set of subtasks.
QList<int> statesOf(const QList<ManualTask *> &tasks) {
    QList<int> states;
    for (const ManualTask *t : tasks) {
        states.append(t->state());
    }
    return states;
}

// Adds count subtasks of weight 1.0, each named by its index, so a shared journal lists start
// order as "0", "1" and so on.
QList<ManualTask *> addManuals(TestComposedTask &root, int count, QStringList *journal = nullptr) {
    QList<ManualTask *> tasks;
    for (int i = 0; i < count; ++i) {
        tasks.append(root.addManual(1.0, journal, QString::number(i)));
    }
    return tasks;
}

}  // namespace

// Each private slot runs as one test; a slot named X_data fills a table, and X runs once per row,
// reading the row with QFETCH.
class ComposedTaskTest : public QObject {
    Q_OBJECT

private slots:
    void leafOutcomes_data();
    void leafOutcomes();
    void emptyComposedFinishesInsideExecute();
    void subtaskEndingInsideItsExecute();
    void startsUpToMaxParallelOnLaterTurns_data();
    void startsUpToMaxParallelOnLaterTurns();
    void failingSiblingAbortsRunningOneBeforeParentEnds();
    void noticeReachesRunningLeafOfNestedComposed();
    void cancelThenNormalFinishEndsCanceled();
    void cancelOnIdleComposedSetsOnlyOwnFlag();
    void otherTaskCancelledFilter_data();
    void otherTaskCancelledFilter();
    void progressIsWeightedSum_data();
    void progressIsWeightedSum();
    void subtasksResult_data();
    void subtasksResult();
    void resetAllowsSecondRun();
    void resetOrdersSubtasksOwnStateThenTaskState_data();
    void resetOrdersSubtasksOwnStateThenTaskState();
    void relaysMessagesAndErrors();
    void sumsDownloadProgressOfKnownTotals();
    void clearSubtasksDetachesAndDeletes();
    void retiringListKeepsFiguresOfFinishedSubtasks_data();
    void retiringListKeepsFiguresOfFinishedSubtasks();
};

// The task has weight 0.5 and reports 0.2 before it ends. A finished task reports its full weight
// 0.5, while failed and canceled ones keep 0.2 × 0.5 = 0.1. Both unfinished outcomes are announced
// through canceled().
void ComposedTaskTest::leafOutcomes_data() {
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("finishedSignals");
    QTest::addColumn<int>("canceledSignals");
    QTest::addColumn<double>("doneFrac");
    QTest::newRow("finished") << int(Finished) << 1 << 0 << 0.5;
    QTest::newRow("failed") << int(Failed) << 0 << 1 << 0.1;
    QTest::newRow("canceled") << int(Canceled) << 0 << 1 << 0.1;
}

void ComposedTaskTest::leafOutcomes() {
    QFETCH(int, outcome);
    QFETCH(int, finishedSignals);
    QFETCH(int, canceledSignals);
    QFETCH(double, doneFrac);
    // A parentless leaf runs on its own, with no composed task to react to its end.
    ManualTask task(nullptr, 0.5);
    QCOMPARE(task.state(), int(Idle));
    QSignalSpy finished(&task, &TaskSpecification::finished);
    QSignalSpy canceled(&task, &TaskSpecification::canceled);
    task.execute();
    task.report(0.2);
    if (outcome == Finished) {
        task.finish();
    } else if (outcome == Failed) {
        task.fail();
    } else {
        task.abort();
    }
    QCOMPARE(task.state(), outcome);
    QCOMPARE(finished.count(), finishedSignals);
    QCOMPARE(canceled.count(), canceledSignals);
    QCOMPARE(task.doneFrac(), doneFrac);
    // The ending signal carries the task itself as its first argument, so a listener can tell
    // which task ended.
    const QSignalSpy &ended = outcome == Finished ? finished : canceled;
    QCOMPARE(ended.at(0).at(0).value<TaskSpecification *>(), &task);
}

// Without subtasks, execute() ends the task synchronously. Both doneFrac() and the last
// updateProgress() carry the task's whole weight, 0.25.
void ComposedTaskTest::emptyComposedFinishesInsideExecute() {
    TestComposedTask root(1, nullptr, 0.25);
    QSignalSpy finished(&root, &TaskSpecification::finished);
    QSignalSpy progress(&root, &TaskSpecification::updateProgress);
    root.execute();
    QCOMPARE(root.state(), int(Finished));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(root.doneFrac(), 0.25);
    QCOMPARE(progress.last().at(0).toDouble(), 0.25);
}

void ComposedTaskTest::subtaskEndingInsideItsExecute() {
    // An empty composed subtask finishes within its own execute(), i.e.
    // inside the parent's start of it.
    TestComposedTask root(1, nullptr, 1.0);
    auto *empty = new TestComposedTask(1, &root, 0.5);
    root.add(empty);
    ManualTask *leaf = root.addManual(0.5);
    QSignalSpy finished(&root, &TaskSpecification::finished);
    root.execute();
    // With one slot, the first turn starts only the empty subtask, which finishes before its start
    // returns; the leaf does not start in the same turn.
    eventLoopTurn();
    QCOMPARE(empty->state(), int(Finished));
    QCOMPARE(leaf->state(), int(Idle));
    // The slot freed by the empty subtask is refilled on a later turn, while the root already
    // counts the finished half, 0.5 of weight 1.0.
    eventLoopTurn();
    QCOMPARE(leaf->state(), int(Running));
    QCOMPARE(root.doneFrac(), 0.5);
    leaf->finish();
    // wait() spins the event loop until the root signals its end, which comes after the leaf's
    // finish.
    QVERIFY(finished.wait());
    QCOMPARE(root.state(), int(Finished));
}

// A limit of 0 behaves as 1, and a limit above the subtask count starts all subtasks in the first
// wave.
void ComposedTaskTest::startsUpToMaxParallelOnLaterTurns_data() {
    QTest::addColumn<int>("maxParallel");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("firstWave");
    QTest::newRow("2 of 5") << 2 << 5 << 2;
    QTest::newRow("1 of 3") << 1 << 3 << 1;
    QTest::newRow("more slots than tasks") << 6 << 3 << 3;
    QTest::newRow("0 taken as 1") << 0 << 3 << 1;
}

// Traced for "2 of 5": the first turn starts "0" and "1". Each finish frees one slot, and the next
// subtask starts only on the following turn. The journal therefore grows to 3, 4 and 5 and then
// stays, and the root ends after the fifth finish.
void ComposedTaskTest::startsUpToMaxParallelOnLaterTurns() {
    QFETCH(int, maxParallel);
    QFETCH(int, count);
    QFETCH(int, firstWave);
    QStringList journal;
    TestComposedTask root(maxParallel, nullptr, 1.0);
    const QList<ManualTask *> tasks = addManuals(root, count, &journal);
    QSignalSpy finished(&root, &TaskSpecification::finished);

    root.execute();
    QCOMPARE(root.state(), int(Running));
    QVERIFY2(journal.isEmpty(), "no subtask may start inside execute()");
    eventLoopTurn();
    QCOMPARE(journal.size(), firstWave);

    // Subtasks are finished in start order; when task i is finished it has been started, since the
    // journal already holds at least i + 1 names.
    for (int i = 0; i < count; ++i) {
        const int started = journal.size();
        tasks[i]->finish();
        QCOMPARE(journal.size(), started);  // the next start waits for the loop
        eventLoopTurn();
        QCOMPARE(journal.size(), qMin(count, started + 1));
        QCOMPARE(finished.count(), i + 1 == count ? 1 : 0);
    }
    // The start order follows the order of addition; mid() trims the five expected names to count,
    // so rows may not exceed five subtasks.
    QCOMPARE(journal, (QStringList{"0", "1", "2", "3", "4"}).mid(0, count));
    QCOMPARE(root.state(), int(Finished));
}

// Two slots run subtasks 0 and 1 while subtask 2 waits. The failure of 1 is passed to 0 within
// fail() itself. The root then waits for 0, which fails one turn later through its timer.
void ComposedTaskTest::failingSiblingAbortsRunningOneBeforeParentEnds() {
    TestComposedTask root(2, nullptr, 1.0);
    const QList<ManualTask *> tasks = addManuals(root, 3);
    tasks[0]->m_AbortOnOtherCancel = true;
    QSignalSpy canceled(&root, &TaskSpecification::canceled);
    QSignalSpy notice(&root, &TaskSpecification::otherTaskCancelled);
    root.execute();
    eventLoopTurn();

    tasks[1]->fail();
    // The notice names the failed sibling and is delivered synchronously, before fail() returns.
    QCOMPARE(tasks[0]->m_OtherCancelNotices, (QList<TaskSpecification *>{tasks[1]}));
    QCOMPARE(notice.count(), 1);
    QCOMPARE(root.state(), int(Running));  // the first one is still running
    QCOMPARE(canceled.count(), 0);

    // Waiting spins the loop, so subtask 0's deferred fail() fires and the root then ends Failed,
    // reported through canceled().
    QVERIFY(canceled.wait());
    QCOMPARE(root.state(), int(Failed));
    QCOMPARE(statesOf(tasks), (QList<int>{Failed, Failed, Idle}));
    // The idle third subtask is not started once a sibling has failed.
    QCOMPARE(tasks[2]->m_Executions, 0);
    // An extra turn shows that neither the end signal nor the notice is repeated.
    eventLoopTurn();
    QCOMPARE(canceled.count(), 1);
    QCOMPARE(notice.count(), 1);  // announced once only
}

// The root has two slots and nested has one, so after two turns only nested's first leaf runs. The
// sibling's failure must reach that leaf across the nesting level, while the idle leaf gets no
// notice and is not started.
void ComposedTaskTest::noticeReachesRunningLeafOfNestedComposed() {
    TestComposedTask root(2, nullptr, 1.0);
    auto *nested = new TestComposedTask(1, &root, 1.0);
    ManualTask *leaf = nested->addManual(1.0);
    ManualTask *idleLeaf = nested->addManual(1.0);
    leaf->m_AbortOnOtherCancel = true;
    root.add(nested);
    ManualTask *sibling = root.addManual(1.0);
    QSignalSpy canceled(&root, &TaskSpecification::canceled);
    root.execute();
    eventLoopTurn();  // starts nested and sibling
    eventLoopTurn();  // nested starts its first leaf
    QCOMPARE(leaf->state(), int(Running));

    sibling->fail();
    QCOMPARE(leaf->m_OtherCancelNotices, (QList<TaskSpecification *>{sibling}));
    QVERIFY(idleLeaf->m_OtherCancelNotices.isEmpty());
    QVERIFY(canceled.wait());
    QCOMPARE(nested->state(), int(Failed));
    QCOMPARE(root.state(), int(Failed));
    QCOMPARE(idleLeaf->state(), int(Idle));
}

// cancel() on a running root marks the root and each subtask, idle ones included. A normal finish
// of the running subtask then ends the root Canceled, without starting the other two and without
// emitting finished().
void ComposedTaskTest::cancelThenNormalFinishEndsCanceled() {
    TestComposedTask root(1, nullptr, 1.0);
    const QList<ManualTask *> tasks = addManuals(root, 3);
    QSignalSpy canceled(&root, &TaskSpecification::canceled);
    QSignalSpy finished(&root, &TaskSpecification::finished);
    root.execute();
    eventLoopTurn();
    root.cancel();
    QVERIFY(root.isCancelRequested());
    for (const ManualTask *t : tasks) {
        QVERIFY(t->isCancelRequested());
    }
    tasks[0]->finish();
    QVERIFY(canceled.wait());
    QCOMPARE(root.state(), int(Canceled));
    QCOMPARE(statesOf(tasks), (QList<int>{Finished, Idle, Idle}));
    QCOMPARE(tasks[1]->m_Executions + tasks[2]->m_Executions, 0);
    QCOMPARE(finished.count(), 0);
}

// On an idle root, cancel() sets only the root's own flag; its state stays Idle and the subtasks
// are left unmarked.
void ComposedTaskTest::cancelOnIdleComposedSetsOnlyOwnFlag() {
    TestComposedTask root(1, nullptr, 1.0);
    const QList<ManualTask *> tasks = addManuals(root, 2);
    root.cancel();
    QVERIFY(root.isCancelRequested());
    QCOMPARE(root.state(), int(Idle));
    for (const ManualTask *t : tasks) {
        QVERIFY(!t->isCancelRequested());
    }
}

// onOtherTaskCancelled() hands the notice to handleOtherTaskCancelled() only when the notice names
// another task and this task is Running. Each later row differs from the first in one of these two
// conditions.
void ComposedTaskTest::otherTaskCancelledFilter_data() {
    QTest::addColumn<bool>("namesItself");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("handled");
    QTest::newRow("other, running") << false << int(Running) << true;
    QTest::newRow("itself, running") << true << int(Running) << false;
    QTest::newRow("other, idle") << false << int(Idle) << false;
    QTest::newRow("other, finished") << false << int(Finished) << false;
    QTest::newRow("other, failed") << false << int(Failed) << false;
}

void ComposedTaskTest::otherTaskCancelledFilter() {
    QFETCH(bool, namesItself);
    QFETCH(int, state);
    QFETCH(bool, handled);
    ManualTask task(nullptr, 1.0);
    ManualTask other(nullptr, 1.0);
    // forceState() sets the state directly, without execute(), so only the filter's state check is
    // exercised.
    task.forceState(state);
    task.onOtherTaskCancelled(namesItself ? &task : &other);
    QCOMPARE(task.m_OtherCancelNotices.size(), handled ? 1 : 0);
}

void ComposedTaskTest::progressIsWeightedSum_data() {
    // A fraction of 1 finishes the subtask, a negative one leaves it alone.
    QTest::addColumn<double>("weight");
    QTest::addColumn<QList<double>>("subWeights");
    QTest::addColumn<QList<double>>("fractions");
    QTest::addColumn<double>("expected");
    // doneFrac is the root weight times the sum of each subtask's weight times its fraction: 0.1 ×
    // 0.3333 = 0.03333 here. Adding 0.1 × 0.6667 × 0.5 = 0.033335 gives the next row's 0.066665.
    QTest::newRow("first of two finished")
        << 0.1 << QList<double>{0.3333, 0.6667} << QList<double>{1.0, -1.0} << 0.03333;
    QTest::newRow("half of the second")
        << 0.1 << QList<double>{0.3333, 0.6667} << QList<double>{1.0, 0.5} << 0.066665;
    // The subtask weights sum to 0.7 + 0.5 = 1.2, which is kept as is even though it exceeds the
    // root weight 1.0.
    QTest::newRow("weights above one are not normalised")
        << 1.0 << QList<double>{0.7, 0.5} << QList<double>{1.0, 1.0} << 1.2;
    QTest::newRow("nothing done") << 0.5 << QList<double>{0.5, 0.5} << QList<double>{-1.0, -1.0}
                                  << 0.0;
}

void ComposedTaskTest::progressIsWeightedSum() {
    QFETCH(double, weight);
    QFETCH(QList<double>, subWeights);
    QFETCH(QList<double>, fractions);
    QFETCH(double, expected);
    // There is one slot per subtask, so all subtasks run after the first turn.
    TestComposedTask root(subWeights.size(), nullptr, weight);
    QList<ManualTask *> tasks;
    for (double w : qAsConst(subWeights)) {
        tasks.append(root.addManual(w));
    }
    QSignalSpy progress(&root, &TaskSpecification::updateProgress);
    root.execute();
    eventLoopTurn();
    for (int i = 0; i < tasks.size(); ++i) {
        if (fractions[i] >= 1.0) {
            tasks[i]->finish();
        } else if (fractions[i] >= 0.0) {
            tasks[i]->report(fractions[i]);
        }
    }
    // Doubles are compared within 1e-9 because the weighted sum is not exact in binary floating
    // point.
    QVERIFY(qAbs(root.doneFrac() - expected) < 1e-9);
    // The nothing-done row may emit no updateProgress(), and last() needs at least one recorded
    // emission.
    if (expected > 0.0) {
        QVERIFY(qAbs(progress.last().at(0).toDouble() - expected) < 1e-9);
    }
}

// The rows read as rules. No subtasks, or all Finished, give Finished even under a cancel request.
// An Idle subtask keeps the result Running unless cancel was requested, but a Canceled one ends
// the wait. Failed outweighs Canceled in either order. A subtask that once ended through
// canceled() still yields Failed, or Canceled under a cancel request, after its state is forced
// back to Idle.
void ComposedTaskTest::subtasksResult_data() {
    QTest::addColumn<QList<int>>("states");
    QTest::addColumn<bool>("cancelRequested");
    QTest::addColumn<bool>("oneEndedThroughCanceled");
    QTest::addColumn<int>("expected");
    QTest::newRow("none") << QList<int>{} << false << false << int(Finished);
    QTest::newRow("all finished") << QList<int>{Finished, Finished} << false << false
                                  << int(Finished);
    QTest::newRow("all finished, cancel requested")
        << QList<int>{Finished, Finished} << true << false << int(Finished);
    QTest::newRow("one idle") << QList<int>{Finished, Idle} << false << false << int(Running);
    QTest::newRow("one idle, cancel requested")
        << QList<int>{Finished, Idle} << true << false << int(Canceled);
    QTest::newRow("canceled before failed")
        << QList<int>{Canceled, Failed} << false << false << int(Failed);
    QTest::newRow("failed before canceled")
        << QList<int>{Failed, Canceled} << false << false << int(Failed);
    QTest::newRow("canceled and idle")
        << QList<int>{Canceled, Idle} << false << false << int(Canceled);
    QTest::newRow("ended through canceled, now idle")
        << QList<int>{Idle, Finished} << false << true << int(Failed);
    QTest::newRow("ended through canceled, cancel requested")
        << QList<int>{Idle, Finished} << true << true << int(Canceled);
}

void ComposedTaskTest::subtasksResult() {
    QFETCH(QList<int>, states);
    QFETCH(bool, cancelRequested);
    QFETCH(bool, oneEndedThroughCanceled);
    QFETCH(int, expected);
    // qMax keeps at least one slot for the row without subtasks; otherwise every subtask runs
    // after the first turn.
    TestComposedTask root(qMax(1, states.size()), nullptr, 1.0);
    const QList<ManualTask *> tasks = addManuals(root, states.size());
    // Only these rows run the root, so a real failure of subtask 0 goes through canceled() and is
    // recorded by the root.
    if (oneEndedThroughCanceled) {
        root.execute();
        eventLoopTurn();
        tasks[0]->fail();  // others still run, so the root keeps waiting
    }
    if (cancelRequested) {
        root.cancel();
    }
    // States are forced last and override what the run left, so the result depends only on them
    // and on the recorded flags.
    for (int i = 0; i < tasks.size(); ++i) {
        tasks[i]->forceState(states[i]);
    }
    QCOMPARE(int(root.subtasksResult()), expected);
}

// A canceled run ends when its running subtask fails. reset() then clears states, cancel flags and
// progress down to the subtasks. A second execute() therefore starts subtask 0 again, which gives
// the journal "0", "0", "1".
void ComposedTaskTest::resetAllowsSecondRun() {
    QStringList journal;
    TestComposedTask root(1, nullptr, 1.0);
    const QList<ManualTask *> tasks = addManuals(root, 2, &journal);
    QSignalSpy canceled(&root, &TaskSpecification::canceled);
    QSignalSpy finished(&root, &TaskSpecification::finished);
    root.execute();
    eventLoopTurn();
    tasks[0]->report(0.5);
    root.cancel();
    tasks[0]->fail();
    // The end is reported within fail(), without an event-loop turn.
    QCOMPARE(canceled.count(), 1);

    root.reset();
    QCOMPARE(root.state(), int(Idle));
    QVERIFY(!root.isCancelRequested());
    QCOMPARE(root.doneFrac(), 0.0);
    QCOMPARE(statesOf(tasks), (QList<int>{Idle, Idle}));
    QVERIFY(!tasks[0]->isCancelRequested());

    root.execute();
    eventLoopTurn();
    tasks[0]->finish();
    eventLoopTurn();
    tasks[1]->finish();
    QVERIFY(finished.wait());
    QCOMPARE(journal, (QStringList{"0", "0", "1"}));
    // Once Finished, the root reports its own weight 1.0 rather than the 2.0 sum of its subtasks'
    // weights, just as the empty task in emptyComposedFinishesInsideExecute reports its 0.25.
    QCOMPARE(root.doneFrac(), 1.0);
}

void ComposedTaskTest::resetOrdersSubtasksOwnStateThenTaskState_data() {
    QTest::addColumn<bool>("madeByExecute");
    QTest::addColumn<QString>("atOwnReset");
    QTest::addColumn<bool>("subtasksKept");
    // The own state is reset once the subtasks are reset or disposed of,
    // and before the task goes back to Idle.
    QTest::newRow("subtasks kept") << false << "subtasks 2 (2 idle), state 2" << true;
    QTest::newRow("subtasks made by execute") << true << "subtasks 0 (0 idle), state 2" << false;
}

// Two slots let both subtasks run and finish, and the next turn lets the root end. When subtasks
// are made by execute(), reset() empties the list and schedules their deletion; otherwise it keeps
// them and resets them to Idle. In both cases this happens before resetOwnState() runs.
void ComposedTaskTest::resetOrdersSubtasksOwnStateThenTaskState() {
    QFETCH(bool, madeByExecute);
    QFETCH(QString, atOwnReset);
    QFETCH(bool, subtasksKept);
    TestComposedTask root(2, nullptr, 1.0);
    root.setSubtasksMadeByExecute(madeByExecute);
    const QList<ManualTask *> tasks = addManuals(root, 2);
    const QPointer<ManualTask> first(tasks[0]);
    root.execute();
    eventLoopTurn();
    tasks[0]->finish();
    tasks[1]->finish();
    eventLoopTurn();
    QCOMPARE(root.state(), int(Finished));
    // Finishing alone does not call resetOwnState().
    QCOMPARE(root.m_OwnResets, QStringList());

    root.reset();
    QCOMPARE(root.m_OwnResets, QStringList{atOwnReset});
    QCOMPARE(root.state(), int(Idle));
    QCOMPARE(root.doneFrac(), 0.0);
    QCOMPARE(root.subtasks().size(), subtasksKept ? 2 : 0);
    // Deferred deletions are flushed so the QPointer shows whether reset() deleted the first
    // subtask.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(bool(first), subtasksKept);
}

// A subtask's message(), error() and rebootRequested() are re-emitted by its parent with the same
// text, even before execute().
void ComposedTaskTest::relaysMessagesAndErrors() {
    TestComposedTask root(1, nullptr, 1.0);
    ManualTask *child = root.addManual(1.0);
    QSignalSpy messages(&root, &TaskSpecification::message);
    QSignalSpy errors(&root, &TaskSpecification::error);
    QSignalSpy reboots(&root, &TaskSpecification::rebootRequested);
    emit child->message(QStringLiteral("line"));
    emit child->error(QStringLiteral("boom"));
    emit child->rebootRequested();
    QCOMPARE(reboots.count(), 1);
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("line"));
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("boom"));
}

// sample() adds done and total only over subtasks with a known total, so b's 7 bytes are left out.
// Speed is summed over all subtasks, 5 + 3 = 8, and b alone being active makes the whole
// downloading.
void ComposedTaskTest::sumsDownloadProgressOfKnownTotals() {
    TestComposedTask root(3, nullptr, 1.0);
    ManualTask *a = root.addManual(1.0);
    ManualTask *b = root.addManual(1.0);
    a->m_DlDone = 10;
    a->m_DlTotal = 100;
    a->m_DlSpeed = 5;
    b->m_DlDone = 7;  // no total known: counts for speed only
    b->m_DlSpeed = 3;
    b->m_DlActive = true;
    const DownloadFigures first = DownloadFigures::sample(root);
    QCOMPARE(first.done, quint64(10));
    QCOMPARE(first.total, quint64(100));
    QCOMPARE(first.speed, quint64(8));
    QVERIFY(first.downloading);
    b->m_DlActive = false;
    QVERIFY(!DownloadFigures::sample(root).downloading);
}

// clearSubtasks() empties the list and cuts the child's progress relay at once, while the child
// itself is deleted only when deferred deletions run.
void ComposedTaskTest::clearSubtasksDetachesAndDeletes() {
    TestComposedTask root(1, nullptr, 1.0);
    ManualTask *child = root.addManual(1.0);
    QPointer<ManualTask> watch(child);
    QSignalSpy progress(&root, &TaskSpecification::updateProgress);
    root.clearSubtasks();
    QVERIFY(root.subtasks().isEmpty());
    child->report(0.5);
    QCOMPARE(progress.count(), 0);
    QVERIFY(watch);  // deletion is deferred to the event loop
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!watch);

    root.execute();  // nothing left: ends at once
    QCOMPARE(root.state(), int(Finished));
}

void ComposedTaskTest::retiringListKeepsFiguresOfFinishedSubtasks_data() {
    QTest::addColumn<bool>("lastFails");
    QTest::addColumn<int>("expectedState");
    QTest::newRow("all finish") << false << int(Finished);
    QTest::newRow("last one fails") << true << int(Failed);
}

// With retiring on, a finished subtask leaves the list and is deleted, but its 1.0 of progress and
// its download figures stay with the root. Its 100 of 100 bytes join the running subtask's 5 of 50
// to give 105 of 150.
void ComposedTaskTest::retiringListKeepsFiguresOfFinishedSubtasks() {
    QFETCH(bool, lastFails);
    QFETCH(int, expectedState);
    TestComposedTask root(1, nullptr, 1.0);
    root.setRetireFinishedSubtasks(true);
    QList<ManualTask *> tasks = addManuals(root, 3);
    tasks[0]->m_DlDone = 100;
    tasks[0]->m_DlTotal = 100;
    tasks[0]->m_DlSpeed = 40;
    const QPointer<ManualTask> first(tasks[0]);
    const QPointer<ManualTask> last(tasks[2]);
    root.execute();
    eventLoopTurn();
    tasks[0]->finish();
    // Flushing deferred deletions shows that the retired subtask is deleted and no longer listed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!first);
    QCOMPARE(root.subtasks().size(), 2);
    QVERIFY(qAbs(root.doneFrac() - 1.0) < 1e-9);

    // The freed slot starts subtask 1 on the next turn.
    eventLoopTurn();
    QCOMPARE(tasks[1]->state(), int(Running));
    tasks[1]->m_DlDone = 5;
    tasks[1]->m_DlTotal = 50;
    const DownloadFigures running = DownloadFigures::sample(root);
    QCOMPARE(running.done, quint64(105));
    QCOMPARE(running.total, quint64(150));
    QCOMPARE(running.speed, quint64(40));
    // The retired task's last bytes count towards one sample only.
    const DownloadFigures next = DownloadFigures::sample(root);
    QCOMPARE(next.speed, quint64(0));
    QCOMPARE(next.done, quint64(105));

    // The second retired subtask raises the kept progress to 2.0 before the last one runs.
    tasks[1]->finish();
    eventLoopTurn();
    QCOMPARE(tasks[2]->state(), int(Running));
    QVERIFY(qAbs(root.doneFrac() - 2.0) < 1e-9);
    if (lastFails) {
        tasks[2]->fail();
    } else {
        tasks[2]->finish();
    }
    // This turn lets the root end; deletions are then flushed so the QPointer tells whether the
    // last subtask was retired.
    eventLoopTurn();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(root.state(), expectedState);
    // A failed subtask stays for the list to report on.
    QCOMPARE(bool(last), lastFails);
    QCOMPARE(root.subtasks().size(), lastFails ? 1 : 0);

    // clearSubtasks() also drops the figures kept from retired subtasks, so done and total fall to
    // zero.
    root.clearSubtasks();
    const DownloadFigures cleared = DownloadFigures::sample(root);
    QCOMPARE(cleared.done, quint64(0));
    QCOMPARE(cleared.total, quint64(0));
}

// QTEST_GUILESS_MAIN creates a QCoreApplication, which gives the tests the event loop that timers,
// later-turn starts and deferred deletions need.
QTEST_GUILESS_MAIN(ComposedTaskTest)
#include "tst_composedtask.moc"
