#pragma once

#include <QString>

#include "fastfileoptaskspecification.h"
#include "updatefilelists.h"

/// Base of the installation's link tasks: the task's path is the entry at
/// `treePath` below the installation directory, and an entry it takes the
/// place of is first kept in the session's temporary directory `tempDir`
/// (FilePlacement::keptPath), so that the journal can put it back exactly,
/// a link as a link.
class LinkTaskSpecification : public FastFileOpTaskSpecification {
    Q_OBJECT

public:
    LinkTaskSpecification(const QString &installDir, const QString &tempDir,
                          const QString &treePath, RollbackDataList *rollback, QObject *parent,
                          double weight);

protected:
    /// Keeps the file or link at the task's path (FilePlacement::keep) and
    /// sets `kept`; false, with a message, when it could not be kept.
    [[nodiscard]] bool keepEntry(QString *kept);

private:
    QString m_TempDir;
    QString m_TreePath;
};

/// Makes an empty directory where a link of the installation stands on the
/// way to a listed path: the link is kept, removed, and the directory made
/// in its place. Journal: FILE_REPLACE (kept link, path), then DIR_CREATE
/// (path), so that the undo removes the directory (empty by then) before it
/// puts the link back. A real directory already there is success and
/// records nothing; anything else there fails the task.
class LinkToDirectoryTaskSpecification : public LinkTaskSpecification {
    Q_OBJECT

public:
    using LinkTaskSpecification::LinkTaskSpecification;

protected:
    [[nodiscard]] bool doOp() override;
};

/// Puts a symbolic link with the target text `target` at the task's path:
/// the link is made beside its place (FilePlacement::besidePath) and
/// renamed over it in one step, so that the place holds the former entry
/// or the new link at every moment. A file or link there is kept first
/// (journal: FILE_REPLACE, else FILE_CREATE for the new link); a directory
/// there is renamed aside to FilePlacement::asidePath in one step and
/// recorded as ENTRY_ASIDE before the link is made. Removing an aside once
/// the installation succeeded is the caller's. An aside or beside entry
/// that an interrupted run left is removed first.
class LinkPlaceTaskSpecification : public LinkTaskSpecification {
    Q_OBJECT

public:
    LinkPlaceTaskSpecification(const QString &installDir, const QString &tempDir,
                               const LinkItem &item, RollbackDataList *rollback, QObject *parent,
                               double weight);

protected:
    [[nodiscard]] bool doOp() override;

private:
    /// Moves a directory at the task's path aside, or keeps a file or link
    /// there; sets `kept` for a kept entry.
    [[nodiscard]] bool clearPlace(QString *kept);

    QString m_Target;
};
