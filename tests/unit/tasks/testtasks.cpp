/*
 * Provides test-only tasks that stay under the test's control. ManualTask runs until the test
 * calls finish, fail or abort. It counts its executions and writes its name to an optional shared
 * journal, so tests can see start order. TestComposedTask starts its subtasks in execute() and
 * logs each own-state reset. eventLoopTurn() processes pending events once.
 */
#include "testtasks.h"

#include <QCoreApplication>
#include <QTimer>

ManualTask::ManualTask(QObject *parent, double weight, QStringList *journal, QString name)
    : TaskSpecification(parent, weight), m_Journal(journal), m_Name(std::move(name)) {}

void ManualTask::execute() {
    ++m_Executions;
    markRunning();
    if (m_Journal != nullptr) {
        m_Journal->append(m_Name);
    }
}

void ManualTask::handleOtherTaskCancelled(TaskSpecification *other) {
    m_OtherCancelNotices.append(other);
    if (m_AbortOnOtherCancel) {
        // A zero-delay timer defers the failure to a later event-loop turn, so this handler
        // returns first with the task still Running.
        QTimer::singleShot(0, this, &ManualTask::fail);
    }
}

void ManualTask::getDownloadProgress(quint64 &done, quint64 &total, quint64 &speed,
                                     bool &downloading) {
    done = m_DlDone;
    total = m_DlTotal;
    speed = m_DlSpeed;
    downloading = m_DlActive;
}

TestComposedTask::TestComposedTask(int maxParallel, QObject *parent, double weight)
    : ComposedTaskSpecification(maxParallel, parent, weight) {}

void TestComposedTask::execute() {
    startSubtasks();
}

void TestComposedTask::resetOwnState() {
    int idle = 0;
    for (const TaskSpecification *task : subtasks()) {
        idle += task->state() == Idle ? 1 : 0;
    }
    m_OwnResets.append(QStringLiteral("subtasks %1 (%2 idle), state %3")
                           .arg(subtasks().size())
                           .arg(idle)
                           .arg(state()));
}

ManualTask *TestComposedTask::addManual(double weight, QStringList *journal, QString name) {
    auto *task = new ManualTask(this, weight, journal, std::move(name));
    addSubtask(task);
    return task;
}

void eventLoopTurn() {
    QCoreApplication::processEvents();
}
