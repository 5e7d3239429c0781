#pragma once

#include <QList>
#include <QObject>
#include <QString>

/// Kinds of undoable file-system change, as stored in RollbackData::m_Op.
enum RollbackOp {
    FILE_RENAME = 0,  ///< m_OldPath was renamed to m_Path; undone by renaming it back
    FILE_CREATE = 1,  ///< a file was written at m_Path; undone by removing it
    DIR_CREATE = 2,   ///< the directory m_Path was created; undone by removing it when empty
    /// the file at m_Path was replaced and its former content kept at
    /// m_OldPath; undone by renaming that back over m_Path in one step
    FILE_REPLACE = 3,
    /// the directory at m_Path was renamed aside to m_OldPath (in the same
    /// directory) to make room for a link; undone by renaming it back once
    /// m_Path is free again
    ENTRY_ASIDE = 4,
    /// the permission bits of the regular file at m_Path were changed from
    /// m_Mode; undone by setting them back, never through a link
    MODE_CHANGE = 5,
};

/// One entry of the installation journal: a change that can be undone.
///
/// The journal undoes creations and renames; the former content of a
/// replaced file comes back when its writer kept it first and recorded the
/// replacement as FILE_REPLACE. Entries are plain values, appended and
/// undone on the main thread only.
class RollbackData {
public:
    /// A FILE_RENAME entry from `oldPath` to `path`; any other op is a
    /// programming error.
    RollbackData(int op, const QString &oldPath, const QString &path);
    /// A FILE_CREATE or DIR_CREATE entry for `path`; FILE_RENAME is a
    /// programming error.
    RollbackData(int op, const QString &path);
    /// A FILE_REPLACE entry: the file at `path` was replaced after its
    /// former content had been kept at `keptPath` (normally in the session's
    /// temporary directory; FilePlacement::keep), so that it can be put back.
    /// Undoing it renames `keptPath` over `path` (FilePlacement::restore):
    /// `path` holds the new or the former file at every moment.
    static RollbackData fileReplace(const QString &keptPath, const QString &path);
    /// An ENTRY_ASIDE entry: the directory at `path` was renamed to `aside`.
    static RollbackData entryAside(const QString &aside, const QString &path);
    /// A MODE_CHANGE entry: the file at `path` had the permission bits
    /// `formerMode` (07777) before they were changed.
    static RollbackData modeChange(const QString &path, int formerMode);

    /// Undoes this one change. On failure one warning line goes to
    /// `receiver` through message() and the result is false.
    [[nodiscard]] bool rollback(QObject *receiver) const;

    /// Delivers `text` to the receiver's method named "message" taking one
    /// QString (every task has such a signal), by name with automatic
    /// connection type. A null receiver swallows the text; a receiver
    /// without such a method gets nothing and a debug line is written.
    static void message(QObject *receiver, const QString &text);

    QString m_Path;
    QString m_OldPath;
    int m_Op;
    /// The former permission bits of a MODE_CHANGE entry.
    int m_Mode = 0;

private:
    [[nodiscard]] bool undoDirCreate(QObject *receiver) const;
    [[nodiscard]] bool undoFileCreate(QObject *receiver) const;
    [[nodiscard]] bool undoFileRename(QObject *receiver) const;
    [[nodiscard]] bool undoFileReplace(QObject *receiver) const;
    [[nodiscard]] bool undoEntryAside(QObject *receiver) const;
    [[nodiscard]] bool undoModeChange(QObject *receiver) const;
};

/// The journal: entries in the order the changes were made, oldest first.
/// Recording tasks get a pointer to the list (null = record nothing) and
/// never own it.
using RollbackDataList = QList<RollbackData>;

/// Undoes every entry of `list`, newest first, attempting each one even
/// after a failure, and leaves the list empty. Since directories are
/// recorded before what is written into them, files go before their
/// directories and nested directories deepest first. Warnings go to
/// `receiver`; true only when every undo succeeded. A null list is a no-op
/// that succeeds.
[[nodiscard]] bool rollbackAll(RollbackDataList *list, QObject *receiver);
