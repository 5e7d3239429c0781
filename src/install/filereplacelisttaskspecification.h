#pragma once

#include <QList>

#include "composedtaskspecification.h"
#include "rollback.h"
#include "updatefilelists.h"

struct SessionSettings;
class WholeFileSource;

/// The pipeline step that installs every new and changed client file, link
/// and mode, in this order:
/// 1. one LinkToDirectoryTaskSpecification per link that stands where a
///    listed path needs a directory (UpdateFileLists::linkDirList);
/// 2. one directory task per missing directory of a file or link (sorted,
///    so parents come first); a directory with a link on its way counts as
///    missing, since that link is a directory by then;
/// 3. one FileReplaceTaskSpecification per file, two at a time;
/// 4. one LinkPlaceTaskSpecification per link;
/// 5. one ModeChangeTaskSpecification per current file whose mode differs.
/// The lists never name a path below a listed link or file, so a link or
/// mode task that starts while the last file task still runs touches
/// nothing of it.
///
/// It owns the journal of the whole installation: when any step fails or
/// the user cancels, the running file tasks are let finish and then the
/// journal is undone newest first, before the step reports its outcome, so
/// the installation is back as it was (replaced files and links restored,
/// directories moved aside put back, modes reset, written files, links and
/// created directories removed). On success the directories that links
/// took the place of are removed from their aside places, without
/// following any link in them. A subtask is deleted once it has finished:
/// undoing its work is the journal's, not the task's.
class FileReplaceListTaskSpecification : public ComposedTaskSpecification {
    Q_OBJECT

public:
    /// Neither `lists` (read when execute() runs) nor `settings` is
    /// owned.
    FileReplaceListTaskSpecification(const UpdateFileLists *lists, const SessionSettings *settings,
                                     QObject *parent, double weight);
    /// Installs the files of `replaceList` only.
    FileReplaceListTaskSpecification(const QList<ReplaceItem> *replaceList,
                                     const SessionSettings *settings, QObject *parent,
                                     double weight);

    /// Handed to every file task (FileReplaceTaskSpecification::
    /// setWholeFileSource); not owned. Set before execute().
    void setWholeFileSource(const WholeFileSource *source) { m_WholeFiles = source; }

    /// The journal of the installation so far.
    const RollbackDataList &rollbackData() const { return m_Rollback; }

public slots:
    void execute() override;
    /// Undoes the journal unless every subtask finished, then ends by the
    /// subtasks' outcome.
    void subtasksDone() override;

protected:
    /// Undoes the journal, once the subtasks are gone.
    void resetOwnState() override;

private:
    void makeSubtasksAndStart();
    /// The missing directories of the files and links, sorted.
    QStringList missingDirectories() const;
    /// True unless every component of the tree path `dir` is a real
    /// directory of the installation (no link, nothing missing).
    bool needsDirectory(const QString &dir) const;
    /// Removes what the links' ENTRY_ASIDE entries moved aside.
    void removeAsides();

    const QList<ReplaceItem> *m_ReplaceList;
    /// The other lists; empty ones when only files are installed.
    const QStringList *m_LinkDirs;
    const QList<LinkItem> *m_Links;
    const QList<ModeItem> *m_Modes;
    RollbackDataList m_Rollback;
    const SessionSettings *m_Settings;
    const WholeFileSource *m_WholeFiles = nullptr;
};
