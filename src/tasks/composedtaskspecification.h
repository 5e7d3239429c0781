#pragma once

#include <QList>
#include <QVector>

#include "downloadfigures.h"
#include "taskspecification.h"

/// A task made of an ordered list of subtasks, started one after another or
/// up to maxParallel at a time.
///
/// Its progress is the sum of its subtasks' doneFrac times its own weight;
/// their message and error signals are relayed unchanged. The first subtask
/// that ends through canceled() stops the start of further subtasks and is
/// announced to the running ones through otherTaskCancelled; the composed
/// task ends, as subtasksResult() decides, once no subtask runs any more.
///
/// Subclasses create the subtasks with this task as Qt parent, add them
/// with addSubtask() in run order, and call startSubtasks() from execute().
/// Every subtask start is deferred to the event loop through the queued
/// startNextTask() → onStartNextTask() connection, so a subtask never starts
/// inside the call stack of another one's outcome signal.
///
/// A list of one subtask per file may retire its subtasks as they finish
/// (setRetireFinishedSubtasks): each is deleted once it has finished, and
/// only what the list still reports of it is kept, its share of the progress
/// and its download figures. Such a list must build a fresh set of subtasks
/// on every execute(); it holds the tasks in flight instead of all of them.
///
/// A task that builds a fresh set on every execute() says so through
/// setSubtasksMadeByExecute, so that reset() disposes of the old set instead
/// of making it pending again. State of its own that a reset must clear goes
/// into resetOwnState(); reset() itself is the same for every composed task.
class ComposedTaskSpecification : public TaskSpecification {
    Q_OBJECT

public:
    /// `maxParallel` below 1 is taken as 1.
    ComposedTaskSpecification(int maxParallel, QObject *parent, double weight);
    ~ComposedTaskSpecification() override;

    /// The subtasks not retired, in run order.
    const QList<TaskSpecification *> &subtasks() const { return m_Subtasks; }
    int maxParallel() const { return m_MaxParallel; }

signals:
    void startNextTask();

public slots:
    /// Resets every subtask and makes all of them pending again, or, for
    /// subtasks made by execute(), disposes of them (clearSubtasks); then
    /// resetOwnState(), then the plain task reset (state, progress, cancel
    /// flag).
    void reset() final;
    /// Sums the download figures of the subtasks that know a total; the
    /// figures are added onto what the caller passed (pass zeros).
    void getDownloadProgress(quint64 &done, quint64 &total, quint64 &speed,
                             bool &downloading) override;
    /// Sets the own flag; while Running also cancels every subtask.
    void cancel() override;
    /// Relays the notice to this task's own subtasks.
    void handleOtherTaskCancelled(TaskSpecification *other) override;
    /// Ends this task according to subtasksResult().
    virtual void subtasksDone();
    /// Wires the child's outcome, error, progress and message signals to
    /// this task, and this task's otherTaskCancelled to the child.
    virtual void connectSubtask(TaskSpecification *child);

protected:
    /// Appends `child` to the subtasks and the pending ones, connects it and
    /// reports the new progress sum.
    void addSubtask(TaskSpecification *child);
    /// Sets Running and queues the start of up to maxParallel subtasks; with
    /// nothing pending it calls subtasksDone() at once. Subclasses need not
    /// set Running themselves before.
    void startSubtasks();
    /// Disconnects every subtask from this task, schedules its deletion,
    /// empties all lists and clears the run's flags, so that a new set of
    /// subtasks can run after a failed or cancelled one.
    void clearSubtasks();
    /// The part of reset() that is a subclass's own: called once the
    /// subtasks are reset or disposed of, before the state goes back to
    /// Idle. Does nothing by default.
    virtual void resetOwnState() {}
    /// Off by default: the subtasks are added once and run again after a
    /// reset. On: execute() adds a fresh set every time, and reset() clears
    /// the old one.
    void setSubtasksMadeByExecute(bool made) { m_SubtasksMadeByExecute = made; }
    /// See the class comment; off by default. A retired subtask counts as
    /// Finished in subtasksResult(); reset() and cancel() no longer reach it.
    void setRetireFinishedSubtasks(bool retire) { m_RetireFinished = retire; }
    /// Failed if any subtask failed, else Canceled if any was canceled,
    /// else Finished if all finished (also when there are none), else
    /// Canceled if a cancel was requested, else Failed if a subtask ended
    /// through canceled(), else Running.
    [[nodiscard]] TaskState subtasksResult() const;

private slots:
    void onStartNextTask();
    /// Brings the progress sum up to date with the doneFrac of `child`, the
    /// subtask added as number `index` since the last clearSubtasks().
    void onSubtaskProgress(int index, const TaskSpecification *child);
    void onSubTaskFinished(TaskSpecification *child);
    void onSubTaskCanceled(TaskSpecification *child);

private:
    /// Keeps what is still reported of a finished `child`, disconnects it
    /// and schedules its deletion.
    void retire(TaskSpecification *child);
    /// Disconnects `child` from this task both ways and schedules its
    /// deletion.
    void detachAndDelete(TaskSpecification *child);
    void reportDoneOnce();
    /// Resets every subtask and makes all of them pending again.
    void resetSubtasks();

    QList<TaskSpecification *> m_Subtasks;
    QList<TaskSpecification *> m_Pending;
    QList<TaskSpecification *> m_Running;
    /// Each subtask's doneFrac as last added into m_ProgressSum, in the
    /// order the subtasks were added, retired ones included.
    QVector<double> m_ReportedFrac;
    /// Download figures of the retired subtasks: bytes received and listed,
    /// and the bytes received since the last sample, reported once.
    DownloadFigures m_Retired;
    bool m_RetireFinished = false;
    bool m_SubtasksMadeByExecute = false;
    /// Sum of m_ReportedFrac, kept up to date report by report.
    double m_ProgressSum = 0.0;
    int m_MaxParallel;
    bool m_SubtaskCanceled = false;
    bool m_DoneReported = false;
};
