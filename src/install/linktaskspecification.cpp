/*
 * Handles symbolic links and link directories in the installation and records each change for
 * rollback. LinkTaskSpecification resolves the tree path against the install directory, and its
 * keepEntry saves the current entry under a path in the session temporary directory derived from
 * the tree path. LinkToDirectoryTaskSpecification replaces a link with a real directory: it keeps
 * the link, removes it, then creates the directory. LinkPlaceTaskSpecification clears the place,
 * then writes the new link beside it and renames it over, so the place holds either the former
 * entry or the new link. Each rollback entry is added only after its step has succeeded.
 */
#include "linktaskspecification.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDebug>
#include <QDir>
#include <QFile>

#include "fileplacement.h"

LinkTaskSpecification::LinkTaskSpecification(const QString &installDir, const QString &tempDir,
                                             const QString &treePath, RollbackDataList *rollback,
                                             QObject *parent, double weight)
    : FastFileOpTaskSpecification(QDir(installDir).filePath(treePath), rollback, parent, weight),
      m_TempDir(tempDir),
      m_TreePath(treePath) {}

bool LinkTaskSpecification::keepEntry(QString *kept) {
    *kept = FilePlacement::keptPath(m_TempDir, m_TreePath);
    // The kept path depends only on the temporary directory and the tree path, so the same entry
    // is always kept at the same place.
    if (!FilePlacement::keep(m_Path, *kept)) {
        emit message(QStringLiteral("Could not keep '%1' as '%2'").arg(m_Path, *kept));
        return false;
    }
    return true;
}

bool LinkToDirectoryTaskSpecification::doOp() {
    // A directory that is already there needs no change, and nothing is recorded.
    if (FilePlacement::isRealDirectory(m_Path)) {
        return true;
    }
    // Only what FilePlacement::isLink accepts is replaced; anything else ends the task with a
    // message.
    if (!FilePlacement::isLink(m_Path)) {
        emit message(QStringLiteral("Could not make dir '%1' in place of a link").arg(m_Path));
        return false;
    }
    QString kept;
    if (!keepEntry(&kept)) {
        return false;
    }
    if (!FilePlacement::removeFile(m_Path)) {
        emit message(QStringLiteral("Could not remove link '%1'").arg(m_Path));
        // A kept copy that stays is only a spare in the session directory.
        static_cast<void>(FilePlacement::removeFile(kept));
        return false;
    }
    // This is recorded before mkdir, so if mkdir fails the undo can still put the kept link back.
    addRollback(RollbackData::fileReplace(kept, m_Path));
    qDebug() << "Replacing link" << m_Path << "by a directory";
    if (::mkdir(QFile::encodeName(m_Path).constData(), 0777) != 0) {
        emit message(QStringLiteral("unable to create dir %1").arg(m_Path));
        return false;
    }
    // Recorded only once the directory exists.
    addRollback(RollbackData(DIR_CREATE, m_Path));
    return true;
}

LinkPlaceTaskSpecification::LinkPlaceTaskSpecification(const QString &installDir,
                                                       const QString &tempDir, const LinkItem &item,
                                                       RollbackDataList *rollback, QObject *parent,
                                                       double weight)
    : LinkTaskSpecification(installDir, tempDir, item.path, rollback, parent, weight),
      m_Target(item.target) {}

bool LinkPlaceTaskSpecification::doOp() {
    // Leftovers from an earlier run that was killed are removed before anything is written to
    // their paths.
    FilePlacement::removeLeftoverBeside(m_Path);
    FilePlacement::removeLeftoverAside(m_Path);
    QString kept;
    if (!clearPlace(&kept)) {
        return false;
    }
    // symlink(2) stores the target text as given; a relative target resolves against the link's
    // own directory.
    const QString beside = FilePlacement::besidePath(m_Path);
    qDebug() << "Placing link" << m_Path << "->" << m_Target;
    if (::symlink(QFile::encodeName(m_Target).constData(), QFile::encodeName(beside).constData()) !=
            0 ||
        !FilePlacement::renameOver(beside, m_Path)) {
        emit message(QStringLiteral("Could not create link '%1'").arg(m_Path));
        // What stays is a spare kept copy in the session directory, and a
        // beside link that the next placement removes as a leftover.
        static_cast<void>(FilePlacement::removeFile(beside));
        static_cast<void>(FilePlacement::removeFile(kept));
        return false;
    }
    // An empty kept path means nothing had to be kept: either the place was empty, or a directory
    // was moved aside and recorded by clearPlace. In both cases the new link is recorded as
    // created.
    addRollback(kept.isEmpty() ? RollbackData(FILE_CREATE, m_Path)
                               : RollbackData::fileReplace(kept, m_Path));
    return true;
}

bool LinkPlaceTaskSpecification::clearPlace(QString *kept) {
    // A real directory is not kept as a copy; it is renamed aside and recorded as entryAside, and
    // kept stays empty.
    if (FilePlacement::isRealDirectory(m_Path)) {
        const QString aside = FilePlacement::asidePath(m_Path);
        if (!FilePlacement::renameOver(m_Path, aside)) {
            emit message(QStringLiteral("Could not move '%1' aside").arg(m_Path));
            return false;
        }
        addRollback(RollbackData::entryAside(aside, m_Path));
        return true;
    }
    // An absent place succeeds with kept left empty; any other entry must be kept first.
    return !FilePlacement::isPresent(m_Path) || keepEntry(kept);
}
