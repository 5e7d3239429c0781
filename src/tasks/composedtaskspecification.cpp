#include "composedtaskspecification.h"

#include <QtGlobal>

ComposedTaskSpecification::ComposedTaskSpecification(int maxParallel, QObject *parent,
                                                     double weight)
    : TaskSpecification(parent, weight), m_MaxParallel(qMax(1, maxParallel)) {
    connect(this, &ComposedTaskSpecification::startNextTask, this,
            &ComposedTaskSpecification::onStartNextTask, Qt::QueuedConnection);
}

ComposedTaskSpecification::~ComposedTaskSpecification() {
    clearSubtasks();
}

void ComposedTaskSpecification::connectSubtask(TaskSpecification *child) {
    connect(child, &TaskSpecification::finished, this,
            &ComposedTaskSpecification::onSubTaskFinished);
    connect(child, &TaskSpecification::canceled, this,
            &ComposedTaskSpecification::onSubTaskCanceled);
    connect(child, &TaskSpecification::error, this, &TaskSpecification::error);
    // The child's slot among the progress figures (they are only ever
    // appended, and cleared all at once), so that a report costs O(1)
    // whatever the number of subtasks: a download list hears one per batch
    // of every file.
    const int index = m_ReportedFrac.size() - 1;
    connect(child, &TaskSpecification::updateProgress, this,
            [this, index, child] { onSubtaskProgress(index, child); });
    connect(child, &TaskSpecification::message, this, &TaskSpecification::message);
    connect(child, &TaskSpecification::rebootRequested, this, &TaskSpecification::rebootRequested);
    connect(this, &TaskSpecification::otherTaskCancelled, child,
            &ComposedTaskSpecification::onOtherTaskCancelled);
}

void ComposedTaskSpecification::addSubtask(TaskSpecification *child) {
    m_Subtasks.append(child);
    m_Pending.append(child);
    m_ReportedFrac.append(0.0);
    connectSubtask(child);
    onSubtaskProgress(m_ReportedFrac.size() - 1, child);
}

void ComposedTaskSpecification::startSubtasks() {
    markRunning();
    const int n = qMin(m_MaxParallel, m_Pending.size());
    if (n == 0) {
        subtasksDone();
        return;
    }
    for (int i = 0; i < n; ++i) {
        emit startNextTask();
    }
}

void ComposedTaskSpecification::onStartNextTask() {
    if (m_Pending.isEmpty() || m_SubtaskCanceled || m_CancelRequested) {
        if (m_Running.isEmpty()) {
            reportDoneOnce();
        }
        return;
    }
    TaskSpecification *next = m_Pending.takeFirst();
    m_Running.append(next);
    next->execute();
}

void ComposedTaskSpecification::onSubtaskProgress(int index, const TaskSpecification *child) {
    if (index < 0 || index >= m_ReportedFrac.size()) {
        return;
    }
    const double now = child->doneFrac();
    m_ProgressSum += now - m_ReportedFrac.at(index);
    m_ReportedFrac[index] = now;
    setProgress(m_ProgressSum);
}

void ComposedTaskSpecification::onSubTaskFinished(TaskSpecification *child) {
    m_Running.removeOne(child);
    if (m_RetireFinished && child->state() == Finished) {
        retire(child);
    }
    emit startNextTask();
}

void ComposedTaskSpecification::retire(TaskSpecification *child) {
    m_Retired.add(DownloadFigures::sample(*child));
    // It has finished: whatever it says, it transfers nothing any more.
    m_Retired.downloading = false;
    // Its share of the progress stays in m_ReportedFrac and m_ProgressSum.
    m_Subtasks.removeOne(child);
    detachAndDelete(child);
}

void ComposedTaskSpecification::detachAndDelete(TaskSpecification *child) {
    // Both directions: a subtask waiting for its deletion must not hear a
    // later otherTaskCancelled either.
    disconnect(child, nullptr, this, nullptr);
    disconnect(this, nullptr, child, nullptr);
    // Later: the child may still be on the stack that emitted its outcome.
    child->deleteLater();
}

void ComposedTaskSpecification::onSubTaskCanceled(TaskSpecification *child) {
    m_Running.removeOne(child);
    if (!m_SubtaskCanceled) {
        m_SubtaskCanceled = true;
        emit otherTaskCancelled(child);
    }
    if (m_Running.isEmpty()) {
        reportDoneOnce();
    }
}

void ComposedTaskSpecification::reportDoneOnce() {
    if (!m_DoneReported) {
        m_DoneReported = true;
        subtasksDone();
    }
}

TaskState ComposedTaskSpecification::subtasksResult() const {
    bool canceledSeen = false;
    // Retired subtasks had all finished.
    bool allFinished = true;
    for (const TaskSpecification *task : m_Subtasks) {
        const int s = task->state();
        if (s == Failed) {
            return Failed;
        }
        if (s == Canceled) {
            canceledSeen = true;
        }
        if (s != Finished) {
            allFinished = false;
        }
    }
    if (canceledSeen) {
        return Canceled;
    }
    if (allFinished) {
        return Finished;
    }
    if (m_CancelRequested) {
        return Canceled;
    }
    return m_SubtaskCanceled ? Failed : Running;
}

void ComposedTaskSpecification::subtasksDone() {
    switch (subtasksResult()) {
        case Canceled:
            taskCanceled();
            break;
        case Finished:
            taskFinished();
            break;
        default:
            taskFailed();
            break;
    }
}

void ComposedTaskSpecification::cancel() {
    TaskSpecification::cancel();
    if (m_State != Running) {
        return;
    }
    // A copy: a subtask's cancel may end it, and its outcome reaches our
    // slots while we iterate.
    const QList<TaskSpecification *> tasks = m_Subtasks;
    for (TaskSpecification *task : tasks) {
        task->cancel();
    }
}

void ComposedTaskSpecification::reset() {
    if (m_SubtasksMadeByExecute) {
        clearSubtasks();
    } else {
        resetSubtasks();
    }
    resetOwnState();
    TaskSpecification::reset();
}

void ComposedTaskSpecification::resetSubtasks() {
    const QList<TaskSpecification *> tasks = m_Subtasks;
    for (TaskSpecification *task : tasks) {
        task->reset();
    }
    m_Pending = m_Subtasks;
    m_Running.clear();
    m_SubtaskCanceled = false;
    m_DoneReported = false;
}

void ComposedTaskSpecification::getDownloadProgress(quint64 &done, quint64 &total, quint64 &speed,
                                                    bool &downloading) {
    DownloadFigures sum = m_Retired;
    m_Retired.speed = 0;
    for (TaskSpecification *task : qAsConst(m_Subtasks)) {
        sum.add(DownloadFigures::sample(*task));
    }
    done += sum.done;
    total += sum.total;
    speed += sum.speed;
    downloading = sum.downloading;
}

void ComposedTaskSpecification::handleOtherTaskCancelled(TaskSpecification *other) {
    emit otherTaskCancelled(other);
}

void ComposedTaskSpecification::clearSubtasks() {
    const QList<TaskSpecification *> tasks = m_Subtasks;
    for (TaskSpecification *task : tasks) {
        detachAndDelete(task);
    }
    m_Subtasks.clear();
    m_ReportedFrac.clear();
    m_ProgressSum = 0.0;
    m_Retired = DownloadFigures();
    m_Pending.clear();
    m_Running.clear();
    // The flags describe the run of the subtasks just disposed of. Kept, they
    // would make the next run start nothing and never report its end.
    m_SubtaskCanceled = false;
    m_DoneReported = false;
}
