/*
 * Installs the client files, links and modes by queuing link-to-directory, directory, file, link
 * and mode subtasks in that order, every one journaling into the list held here. Weights give the
 * quick tasks a tenth of the step when files are present. When the subtasks end, any outcome but
 * Finished undoes that journal newest first; success instead deletes what links moved aside.
 */
#include "filereplacelisttaskspecification.h"

#include <QDir>
#include <QSet>
#include <QStringList>

#include "dircreatetaskspecification.h"
#include "fileplacement.h"
#include "filereplacetaskspecification.h"
#include "heaptrim.h"
#include "linktaskspecification.h"
#include "modechangetaskspecification.h"
#include "sessionsettings.h"

namespace {

/// Empty lists for a list task that installs files only.
const UpdateFileLists &noLists() {
    // A function-local static, so the list pointers of a files-only task always point at valid
    // empty lists.
    static const UpdateFileLists lists;
    return lists;
}

/// The tree path of the directory that holds `treePath`; empty at the top.
QString directoryOf(const QString &treePath) {
    // For example "a/b/c.txt" gives "a/b" and "c.txt" gives an empty string.
    const int slash = treePath.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : treePath.left(slash);
}

}  // namespace

// Pointers are taken into *lists, so it must stay alive until execute() has built the subtasks.
FileReplaceListTaskSpecification::FileReplaceListTaskSpecification(const UpdateFileLists *lists,
                                                                   const SessionSettings *settings,
                                                                   QObject *parent, double weight)
    : ComposedTaskSpecification(2, parent, weight),
      m_ReplaceList(&lists->replaceList),
      m_LinkDirs(&lists->linkDirList),
      m_Links(&lists->linkList),
      m_Modes(&lists->modeList),
      m_Settings(settings) {
    setSubtasksMadeByExecute(true);
    // Undoing the list's changes is the journal's work, not the tasks'.
    setRetireFinishedSubtasks(true);
}

FileReplaceListTaskSpecification::FileReplaceListTaskSpecification(
    const QList<ReplaceItem> *replaceList, const SessionSettings *settings, QObject *parent,
    double weight)
    : FileReplaceListTaskSpecification(&noLists(), settings, parent, weight) {
    // The delegated constructor pointed every list at the shared empties; only the file list is
    // replaced.
    m_ReplaceList = replaceList;
}

void FileReplaceListTaskSpecification::execute() {
    emit message(QStringLiteral("Starting file updates"));
    // What the downloads freed goes back first: patching maps large buffers
    // of its own, which would otherwise come on top of it.
    HeapTrim::releaseFreedMemory();
    makeSubtasksAndStart();
}

void FileReplaceListTaskSpecification::makeSubtasksAndStart() {
    const QString &installDir = m_Settings->m_InstallDir;
    const QString &tempDir = m_Settings->m_TempDir;
    const QDir base(installDir);
    // Computed before any subtask runs, while links still stand, so a directory behind a link is
    // listed; its create task later finds the directory the link task made and succeeds without
    // recording.
    const QStringList missing = missingDirectories();
    const int fastTasks = m_LinkDirs->size() + missing.size() + m_Links->size() + m_Modes->size();
    // The fast tasks share a tenth of the step, the files the rest.
    const double fastShare = m_ReplaceList->isEmpty() ? 1.0 : (fastTasks > 0 ? 0.1 : 0.0);
    const double fastWeight = fastTasks > 0 ? fastShare / fastTasks : 0.0;
    const double fileWeight =
        m_ReplaceList->isEmpty() ? 0.0 : (1.0 - fastShare) / m_ReplaceList->size();

    for (const QString &dir : *m_LinkDirs) {
        addSubtask(new LinkToDirectoryTaskSpecification(installDir, tempDir, dir, &m_Rollback, this,
                                                        fastWeight));
    }
    for (const QString &dir : missing) {
        addSubtask(
            new DirCreateTaskSpecification(base.filePath(dir), &m_Rollback, this, fastWeight));
    }
    for (const ReplaceItem &item : *m_ReplaceList) {
        auto *file =
            new FileReplaceTaskSpecification(item, &m_Rollback, m_Settings, this, fileWeight);
        // m_WholeFiles may still be null, which leaves the file task without a whole-file
        // fallback.
        file->setWholeFileSource(m_WholeFiles);
        addSubtask(file);
    }
    for (const LinkItem &item : *m_Links) {
        addSubtask(new LinkPlaceTaskSpecification(installDir, tempDir, item, &m_Rollback, this,
                                                  fastWeight));
    }
    for (const ModeItem &item : *m_Modes) {
        // listedMode gives 0755 for executable and 0644 otherwise.
        addSubtask(new ModeChangeTaskSpecification(
            base.filePath(item.path),
            FileReplaceTaskSpecification::listedMode(item.executable ? FileMode::Executable
                                                                     : FileMode::Regular),
            &m_Rollback, this, fastWeight));
    }
    startSubtasks();
}

QStringList FileReplaceListTaskSpecification::missingDirectories() const {
    QSet<QString> seen;
    QStringList missing;
    const auto consider = [&](const QString &treePath) {
        const QString dir = directoryOf(treePath);
        // Files at the top need no directory, and each directory is checked once however many
        // entries share it.
        if (dir.isEmpty() || seen.contains(dir)) {
            return;
        }
        seen.insert(dir);
        if (needsDirectory(dir)) {
            missing.append(dir);
        }
    };
    for (const ReplaceItem &item : *m_ReplaceList) {
        consider(item.targetPath());
    }
    for (const LinkItem &item : *m_Links) {
        consider(item.path);
    }
    // Plain string order puts every directory before those below it.
    missing.sort(Qt::CaseSensitive);
    return missing;
}

bool FileReplaceListTaskSpecification::needsDirectory(const QString &dir) const {
    // cleanPath drops a trailing separator so the join below adds exactly one; with "/opt/app/"
    // and "x/y" it tests "/opt/app/x", then "/opt/app/x/y", stopping at the first that is not a
    // real directory.
    QString path = QDir::cleanPath(m_Settings->m_InstallDir);
    const QStringList components = dir.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &component : components) {
        path += QLatin1Char('/') + component;
        if (!FilePlacement::isRealDirectory(path)) {
            return true;
        }
    }
    return false;
}

void FileReplaceListTaskSpecification::subtasksDone() {
    if (subtasksResult() != Finished) {
        emit message(QStringLiteral("rolling back file updates"));
        // Every failed undo has sent its warning line already.
        static_cast<void>(rollbackAll(&m_Rollback, this));
    } else {
        // Asides are removed only on success; a rollback puts them back instead.
        removeAsides();
    }
    ComposedTaskSpecification::subtasksDone();
}

void FileReplaceListTaskSpecification::removeAsides() {
    for (const RollbackData &entry : qAsConst(m_Rollback)) {
        // A failed removal is only reported; it does not change the step's outcome.
        if (entry.m_Op == ENTRY_ASIDE && !FilePlacement::removeTree(entry.m_OldPath)) {
            emit message(QStringLiteral("Could not remove '%1'").arg(entry.m_OldPath));
        }
    }
}

void FileReplaceListTaskSpecification::resetOwnState() {
    // Every failed undo has sent its warning line already.
    static_cast<void>(rollbackAll(&m_Rollback, this));
}
