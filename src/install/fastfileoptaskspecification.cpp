/*
 * Base for quick file operations run synchronously: execute() marks the task running, calls the
 * subclass's doOp() and ends the task by its result.
 */
#include "fastfileoptaskspecification.h"

FastFileOpTaskSpecification::FastFileOpTaskSpecification(const QString &path,
                                                         RollbackDataList *rollback,
                                                         QObject *parent, double weight)
    : TaskSpecification(parent, weight), m_Rollback(rollback), m_Path(path) {}

void FastFileOpTaskSpecification::execute() {
    markRunning();
    if (doOp()) {
        taskFinished();
    } else {
        taskFailed();
    }
}

void FastFileOpTaskSpecification::addRollback(const RollbackData &entry) {
    // Without a journal the entry is dropped.
    if (m_Rollback != nullptr) {
        m_Rollback->append(entry);
    }
}
