#pragma once

#include <QString>

#include "composedtaskspecification.h"
#include "rollback.h"
#include "updatefilelists.h"

struct SessionSettings;
class SlowFileOpSpecification;
class WholeFileSource;

/// Installs one entry of the replace list: turns the download in the
/// temporary directory into the file at its place in the installation, by a
/// plain copy (entry without target name), an unpack (LZMA2 container when
/// the download's name ends in "._lzma2_", gzip otherwise) or an ensemble
/// patch applied to a copy of the installed file ("_old" in the temporary
/// directory).
///
/// The place changes in one step (FilePlacement): the installed file, if
/// any, is first kept in the session's temporary directory (a hard link or
/// a copy; the installed file stays), the transform writes the new file
/// beside its place, its SHA-512 is checked there, and FilePublishTask-
/// Specification gives it its mode (publishedMode) and renames it over the
/// place. A kill at
/// any moment leaves the former or the new file, complete; a beside file
/// that a kill left is removed before the next write of the same place (and
/// by the list step when the place turns out current), and a failure
/// removes it at once.
///
/// The publish step records into a local journal: FILE_REPLACE when a
/// former file was kept (undone by renaming it back), FILE_CREATE
/// otherwise. On failure the task undoes it itself; on success it hands the
/// entries to the list's journal, in order.
///
/// With a whole-file source (setWholeFileSource), a patch that fails (its
/// download left it absent, its apply failed, or its result's hash differs
/// from the final hash) is recorded in the session (FailedPatches), the
/// beside file removed, and the entry installed from its whole file instead,
/// fetched through the source and unpacked, checked and published as a
/// whole-file entry is; only the whole file's failure fails the task. No
/// fallback follows a cancel or a sibling's failure.
class FileReplaceTaskSpecification : public ComposedTaskSpecification {
    Q_OBJECT

public:
    /// `rollback` receives this file's entries on success; neither it nor
    /// `settings` is owned.
    FileReplaceTaskSpecification(const ReplaceItem &item, RollbackDataList *rollback,
                                 const SessionSettings *settings, QObject *parent, double weight);

    const ReplaceItem &item() const { return m_Item; }
    /// Where a failed patch's whole file comes from; not owned. Without one
    /// a failed patch fails the task. Set before execute().
    void setWholeFileSource(const WholeFileSource *source) { m_WholeFiles = source; }
    /// The entries recorded by the subtasks that have not been handed over
    /// or undone yet.
    const RollbackDataList &localRollback() const { return m_LocalRollback; }

    /// The executable check: a file whose name is one of the client's
    /// executables or libraries, or whose complete suffix is "dylib", gets
    /// mode 0755 (executable for everyone, writable by the owner only). The
    /// result is not tested; other files are left alone.
    static void makeSingleFileExecutable(const QString &path);
    /// The rule of makeSingleFileExecutable, on the file name of `path`.
    static bool isExecutableName(const QString &path);
    /// Gives `path` mode 0755; a symbolic link at `path` is left as it is
    /// and not followed, and so is a file that cannot be opened for reading
    /// (every caller has just read or written it).
    static void setExecutableMode(const QString &path);
    /// The exact mode a listed mode stands for: 0755, 0644, or -1 for
    /// FileMode::ByName.
    static int listedMode(FileMode mode);
    /// The mode a new file placed at `path` gets: the listed one; without
    /// one 0755 when the name rule says so or the file now at `path` (not
    /// a link) has an execute bit, else -1 (the mode it was written with).
    static int publishedMode(FileMode mode, const QString &path);

    /// The SHA-512 that the installed result of `item` must have: the final
    /// hash of a transformed entry, or, for a download installed unchanged,
    /// the line's download hash: the entry's copyHash, else read from the
    /// verified product ini of the configured pass. Empty when it cannot be
    /// found.
    [[nodiscard]] static QString expectedHash(const ReplaceItem &item,
                                              const SessionSettings &settings);
    /// The refusal of an entry whose expected hash is not known.
    static QString noHashMessage(const ReplaceItem &item);
    /// Replaces `oldCopy` by a copy of `installed`, creating its directory
    /// first; a symbolic link at `installed` is not followed, so no copy is
    /// made of it. The copy's result is not tested: a missing or partial
    /// copy makes the patch that reads it fail (or its result's check).
    static void makeOldCopy(const QString &installed, const QString &oldCopy);
    /// The unpack task for the download `src`: the LZMA2 container unpack
    /// when the suffix of `src` (after its last ".") is exactly "_lzma2_",
    /// the gzip unpack otherwise; either refuses to build more than
    /// `outputLimit` bytes (the entry's signed final size).
    static SlowFileOpSpecification *makeUnpackTask(RollbackDataList *rollback, const QString &src,
                                                   const QString &dst, quint64 outputLimit,
                                                   QObject *parent, double weight);
    /// The patch task of `item` from the copy `oldCopy` of the installed
    /// file, refusing to build more than the entry's signed final size.
    static SlowFileOpSpecification *makePatchTask(RollbackDataList *rollback,
                                                  const ReplaceItem &item, const QString &oldCopy,
                                                  const QString &patch, const QString &dst,
                                                  QObject *parent, double weight);

public slots:
    void execute() override;
    /// Hands the local journal over on success; otherwise undoes it and
    /// removes the beside file. Then ends by the subtasks' outcome.
    void subtasksDone() override;
    /// Rules out a fallback from now on, then relays the notice.
    void handleOtherTaskCancelled(TaskSpecification *other) override;

protected:
    /// Undoes whatever is still in the local journal, once the subtasks are
    /// gone, and removes a beside file left behind.
    void resetOwnState() override;

private:
    void makeSubtasksAndStart();
    /// Keeps the content of an existing destination in the temporary
    /// directory (FilePlacement::keep) and sets m_Kept; true when there was
    /// nothing to keep or it was kept.
    [[nodiscard]] bool keepReplacedFile();
    /// Ends the task Failed before any subtask was made.
    void failAtStart();
    /// Adds the check of the beside file against m_Hash and the publish.
    void addCheckAndPublish();
    /// True when a failed patch may still be replaced by its whole file.
    bool canFallBack() const;
    /// True when the patch or the check of its result failed.
    bool patchFailed() const;
    /// Replaces the subtasks by the whole file's fetch, unpack, check and
    /// publish, and starts them.
    void fallBackToWholeFile();

    ReplaceItem m_Item;
    RollbackDataList *m_Rollback;
    RollbackDataList m_LocalRollback;
    const SessionSettings *m_Settings;
    QString m_Src;
    QString m_DstName;
    QString m_Dst;
    QString m_Beside;
    QString m_Kept;
    /// publishedMode of the entry, decided before the place changes.
    int m_Mode = -1;
    /// The SHA-512 the installed result must have.
    QString m_Hash;
    const WholeFileSource *m_WholeFiles = nullptr;
    /// The current run's transform and check; null before they are made.
    TaskSpecification *m_Transform = nullptr;
    TaskSpecification *m_Check = nullptr;
    /// The whole file has replaced the patch in this run.
    bool m_FellBack = false;
    /// A sibling ended through canceled() while this task ran.
    bool m_SiblingEnded = false;
};
