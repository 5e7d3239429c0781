/*
 * Builds and runs the installation step for a replace list. execute() frees memory and then
 * creates the subtasks: directory tasks for missing parent directories first, then one replace
 * task per entry, all sharing one journal, m_Rollback. When the subtasks end, anything short of
 * full success undoes that journal before the base class reports the outcome. reset() deletes the
 * subtasks and undoes the journal too, so each run starts from the untouched installation.
 */
#include "filereplacelisttaskspecification.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include "configuration.h"
#include "dircreatetaskspecification.h"
#include "filereplacetaskspecification.h"
#include "heaptrim.h"

FileReplaceListTaskSpecification::FileReplaceListTaskSpecification(
    const QList<ReplaceItem> *replaceList, Configuration *configuration, QObject *parent,
    double weight)
    : ComposedTaskSpecification(2, parent, weight),
      m_ReplaceList(replaceList),
      m_Configuration(configuration) {
    // Undoing the list's changes is the journal's work, not the tasks'.
    setRetireFinishedSubtasks(true);
}

void FileReplaceListTaskSpecification::execute() {
    emit message(QStringLiteral("Starting file updates"));
    // What the downloads freed goes back first: patching maps large buffers
    // of its own, which would otherwise come on top of it.
    HeapTrim::releaseFreedMemory();
    makeSubtasksAndStart();
}

void FileReplaceListTaskSpecification::makeSubtasksAndStart() {
    // The directory tasks are added before the replace tasks, so a new file's directory is queued
    // ahead of the file written into it.
    const int dirTasks = makeDirTasks();
    makeReplaceTasks(dirTasks > 0);
    m_State = Running;
    startSubtasks();
}

int FileReplaceListTaskSpecification::makeDirTasks() {
    const QDir base(m_Configuration->m_InstallDir);
    QSet<QString> seen;
    QStringList missing;
    for (const ReplaceItem &item : *m_ReplaceList) {
        // Each entry's target is resolved against the install directory, and only its parent
        // directory is taken: "bin/a.dll" gives "<install>/bin".
        const QString dir = QFileInfo(base, item.targetPath()).path();
        // Entries that share a directory test it once, and it is queued at most once.
        if (seen.contains(dir)) {
            continue;
        }
        seen.insert(dir);
        if (!QFileInfo::exists(dir)) {
            missing.append(dir);
        }
    }
    // Plain string order puts every directory before those below it.
    missing.sort(Qt::CaseSensitive);
    // The missing directories share 0.1 of the weight: with 4 of them, each task weighs 0.025.
    // With none, the loop never runs, so 0.1/0 is never used.
    const int count = missing.size();
    for (const QString &dir : qAsConst(missing)) {
        addSubtask(new DirCreateTaskSpecification(dir, &m_Rollback, this, 0.1 / count));
    }
    return count;
}

void FileReplaceListTaskSpecification::makeReplaceTasks(bool haveDirTasks) {
    // An empty list adds no replace tasks and avoids dividing by zero below.
    if (m_ReplaceList->isEmpty()) {
        return;
    }
    // The entries share 0.9 when directory tasks took 0.1, else 1.0: 3 entries after directory
    // tasks weigh 0.3 each.
    const double share = (haveDirTasks ? 0.9 : 1.0) / m_ReplaceList->size();
    for (const ReplaceItem &item : *m_ReplaceList) {
        addSubtask(
            new FileReplaceTaskSpecification(item, &m_Rollback, m_Configuration, this, share));
    }
}

void FileReplaceListTaskSpecification::subtasksDone() {
    // The undo runs before the base call, so the outcome is reported only after the installation
    // is restored.
    if (subtasksResult() != Finished) {
        emit message(QStringLiteral("rolling back file updates"));
        rollbackAll(&m_Rollback, this);
    }
    ComposedTaskSpecification::subtasksDone();
}

void FileReplaceListTaskSpecification::reset() {
    // Subtasks are deleted before the journal is undone.
    clearSubtasks();
    rollbackAll(&m_Rollback, this);
    resetTaskState();
}
