/*
 * Deletes one path per task, choosing directory or file removal by what the cleaned path is, and
 * builds a list step that resolves each listed name against the installation directory and runs
 * one optional deletion per item.
 */
#include "filedeletetaskspecification.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "fileplacement.h"
#include "sessionsettings.h"
#include "updatefilelists.h"

FileDeleteTaskSpecification::FileDeleteTaskSpecification(bool mustSucceed, const QString &path,
                                                         bool recursive, QObject *parent,
                                                         double weight)
    : FastFileOpTaskSpecification(path, nullptr, parent, weight),
      m_MustSucceed(mustSucceed),
      m_Recursive(recursive) {}

bool FileDeleteTaskSpecification::doOp() {
    // Judged without a trailing "/" or "/.", with which the system would
    // take a link for what it leads to.
    const QFileInfo entry(QDir::cleanPath(m_Path));
    // Only a directory that is not a link goes to removeDirectory; a link to a directory, a file
    // and a missing path all go to QFile::remove, which fails on the missing one.
    const bool removed =
        entry.isDir() && !entry.isSymLink() ? removeDirectory() : removeFile(entry.filePath());
    // Without mustSucceed a failure is swallowed and no message is emitted.
    if (!removed && m_MustSucceed) {
        emit message(QStringLiteral("Could not delete '%1'").arg(m_Path));
        return false;
    }
    return true;
}

bool FileDeleteTaskSpecification::removeDirectory() {
    if (m_Recursive) {
        // Links inside go as links; nothing they lead to is touched.
        const bool removed = FilePlacement::removeTree(QDir::cleanPath(m_Path));
        qDebug() << "Recursively deleted directory" << m_Path << removed;
        if (removed) {
            emit message(QStringLiteral("Recursively deleted directory '%1'").arg(m_Path));
        }
        return removed;
    }
    // rmpath removes the directory, then climbs while the parents become
    // empty; it reports success when the directory itself went.
    const bool removed = QDir().rmpath(m_Path);
    qDebug() << "Deleted directory" << m_Path << removed;
    if (removed) {
        emit message(QStringLiteral("Deleted directory '%1'").arg(m_Path));
    }
    return removed;
}

bool FileDeleteTaskSpecification::removeFile(const QString &path) {
    const bool removed = QFile::remove(path);
    qDebug() << "Deleted file" << m_Path << removed;
    if (removed) {
        emit message(QStringLiteral("Deleted file '%1'").arg(m_Path));
    }
    return removed;
}

FileDeleteListTaskSpecification::FileDeleteListTaskSpecification(
    const QList<DeleteItem> *deleteList, const SessionSettings *settings, QObject *parent,
    double weight)
    : ComposedTaskSpecification(1, parent, weight), m_DeleteList(deleteList), m_Settings(settings) {
    // Subtasks are built when execute() runs, so the list is read then, not at construction.
    setSubtasksMadeByExecute(true);
    setRetireFinishedSubtasks(true);
}

void FileDeleteListTaskSpecification::execute() {
    emit message(QStringLiteral("Starting deleting files"));
    makeSubtasksAndStart();
}

void FileDeleteListTaskSpecification::makeSubtasksAndStart() {
    // An empty list gives n = 0, but then the loop adds nothing, so 1.0 / n is never used; with 4
    // items each deletion weighs 0.25.
    const int n = m_DeleteList->size();
    const QDir base(m_Settings->m_InstallDir);
    for (const DeleteItem &item : *m_DeleteList) {
        // The false makes each deletion optional, which is why this step never fails on a
        // deletion.
        addSubtask(new FileDeleteTaskSpecification(false, QFileInfo(base, item.name).filePath(),
                                                   item.recursive, this, 1.0 / n));
    }
    startSubtasks();
}
