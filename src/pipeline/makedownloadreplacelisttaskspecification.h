#pragma once

#include <QByteArray>
#include <QHash>
#include <QMultiMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "asynctaskspecification.h"
#include "filedigestprefetch.h"
#include "updatefilelists.h"

struct SessionSettings;
class ProductIni;

/// Reads the verified product ini of this pass from the temporary directory,
/// compares every listed file and link with the installation and fills the
/// lists of UpdateFileLists: per file it decides between nothing (already
/// current), a patch whose old hash matches the installed file and that
/// has not failed earlier in this session (FailedPatches), or the
/// whole download.
///
/// run() returns false for an empty or missing product ini, for a patch
/// line of the wrong shape and, on the updater pass, for a current updater
/// file that cannot be copied into the temporary tree; an invalid file,
/// delete, command, link or mode line is reported and skipped. A line whose
/// key or target name is absolute or has a ".." component is invalid in
/// every section, so that no entry can reach outside the installation or
/// the temporary directory; a delete key or a file line's installed name
/// must moreover name an entry below the installation, never the
/// installation itself (isEntryPath), and no component of it may end like
/// a replacement's beside or aside entry (FilePlacement::namesBesideFile).
///
/// Links of the installation are never followed on the client pass: a
/// link on the way to a listed file or link becomes a directory
/// (linkDirList), since the new tree has none there; a link at a file's
/// place is never read and never current (the file replaces it); a delete
/// key with a link on its way is invalid. A listed link ([vxm_links], its
/// target contained: LinkRule) is compared by its target text. Current
/// files whose mode differs from the listed one ([vxm_modes]; without one,
/// 0755 by the name rule) are queued (modeList), never changed here. On the
/// updater pass a file line's directory, every link in it followed, must
/// lie in the installation (directoryInsideInstallation).
///
/// Each installed or downloaded file is hashed at most once per run; the
/// digest is compared with every candidate hash. The installed files of a
/// file section are hashed ahead on helper threads (FileDigestPrefetch); the
/// decisions are taken on run()'s thread in the ini's order.
class MakeDownloadReplaceListFunc : public ASyncFunc {
    Q_OBJECT

public:
    /// Neither pointer is owned; lists is written only from run().
    MakeDownloadReplaceListFunc(const SessionSettings *settings, UpdateFileLists *lists);

    [[nodiscard]] bool run() override;

    /// True for a relative path none of whose components is "..", without a
    /// NUL character.
    static bool isContainedPath(const QString &path);
    /// True for a contained path (isContainedPath) that names an entry below
    /// the directory it is resolved against, not that directory itself: it
    /// has a component other than "" and ".", so "", ".", "./" and "a/.."
    /// are refused.
    static bool isEntryPath(const QString &path);

private:
    /// One patch line of the section being read, checked to have five parts.
    /// The value is the ini's own string (implicitly shared), so a listed
    /// patch costs no copy of its hashes; the parts are read from it when
    /// the patch is tried.
    struct PatchInfo {
        QString key;
        QString value;
    };
    /// Patches of one section by target name; values() gives the most
    /// recently added first.
    using PatchMap = QMultiMap<QString, PatchInfo>;

    /// The lists from the ini at iniPath; the parsed ini lives only here.
    [[nodiscard]] bool readIni(const QString &iniPath);
    static int countKeys(const ProductIni &ini, const QStringList &sections);
    [[nodiscard]] bool readSection(ProductIni &ini, const QString &section);
    [[nodiscard]] bool readPatchLines(ProductIni &ini, const QString &section,
                                      const QStringList &patchKeys, PatchMap *patches);
    void applyDeleteRule(ProductIni &ini, const QString &section, const QString &key);
    void applyCommandRule(ProductIni &ini, const QString &section, const QString &key);
    /// The download and replace candidates of a file line; false for an
    /// invalid line (wrong number of parts, a name reaching outside).
    [[nodiscard]] static bool parseFileLine(ProductIni &ini, const QString &section,
                                            const QString &key, DownloadItem *download,
                                            ReplaceItem *replace);
    /// parseFileLine, and the installed file's directory lies in the
    /// installation (directoryInsideInstallation).
    [[nodiscard]] bool acceptFileLine(ProductIni &ini, const QString &section, const QString &key,
                                      DownloadItem *download, ReplaceItem *replace);
    QString installedPath(const ReplaceItem &replace) const;
    /// Starts hashing the installed files that the section's valid file
    /// lines name.
    void prefetchInstalledFiles(ProductIni &ini, const QString &section, const QStringList &keys);
    /// False when the run must stop: an updater file could not be copied.
    [[nodiscard]] bool applyFileRule(ProductIni &ini, const QString &section, const QString &key,
                                     const PatchMap &patches);
    [[nodiscard]] bool choosePatch(const QString &installed, const PatchMap &patches,
                                   ReplaceItem *replace, DownloadItem *download);
    /// On the updater pass, copies the current file into the temporary tree
    /// (replacing a copy an earlier run left); false, with a message, when
    /// the copy fails, since the new updater would then be incomplete.
    [[nodiscard]] bool keepCurrentFile(const QString &installed, const ReplaceItem &replace);
    bool isClientPass() const;
    /// True when a regular file (not a link) is at the installed place of
    /// `replace`, with no link on its way on the client pass (those become
    /// directories, so nothing below them is installed yet).
    bool isInstalledFile(const ReplaceItem &replace);
    /// Queues the mode the current file `installed` must have, when it has
    /// another: the listed one, else 0755 by the name rule.
    void queueModeChange(const QString &installed, const ReplaceItem &replace);
    /// Reads the listed modes into m_ListedModes; invalid lines are
    /// reported and skipped.
    void readModes(ProductIni &ini);
    /// Queues the listed links that are missing or differ (applyLinkRule);
    /// invalid lines (a key that is no entry path or names a beside or
    /// aside file, a target that is not contained, any line on the updater
    /// pass) are reported and skipped.
    void readLinks(ProductIni &ini);
    /// Compares the link at `treePath` by its target text (readlink, never
    /// followed) and queues it when it differs or is not a link.
    void applyLinkRule(const QString &treePath, const QString &target);
    /// True when a component of the delete key `key` before its last one
    /// is a link in the installation.
    bool hasLinkOnTheWay(const QString &key) const;
    /// The tree path of the first link of the installation among the
    /// directories of `treePath`, top down, recorded in m_LinkDirs; empty
    /// when there is none. Nothing below it is looked at.
    QString firstLinkOnTheWay(const QString &treePath);
    /// True when the canonical path `resolved` is the installation
    /// directory or below it (false for an empty one).
    bool isInstallRootOrBelow(const QString &resolved) const;
    /// True when the directory of the installed `path` (all before its last
    /// "/"), every link in it followed, is the installation directory or
    /// below it. Of a directory that does not exist yet, its deepest existing
    /// ancestor decides: the missing ones would be made inside that (all are
    /// accepted while the installation directory itself does not exist). A
    /// link leading nowhere decides against. The answers are kept per
    /// directory for the run.
    bool directoryInsideInstallation(const QString &path);
    void queueDownload(const DownloadItem &download, const QString &key);

    /// The SHA-512 comparison of CheckSigFunc, on a digest computed once per
    /// path and run; an empty expected hash falls back to the RSA check.
    [[nodiscard]] bool fileMatches(const QString &path, const QString &expectedHash);
    void advanceProgress();
    void reportInvalidLine(const QString &section);

    const SessionSettings *const m_Settings;
    /// The installation directory with every link in it followed; set by run().
    QString m_InstallRoot;
    /// directoryInsideInstallation's answers by directory.
    QHash<QString, bool> m_DirectoryInside;
    /// firstLinkOnTheWay's answers by directory tree path.
    QHash<QString, QString> m_FirstLinkOf;
    /// The links that must become directories.
    QSet<QString> m_LinkDirs;
    /// The listed modes by file tree path.
    QHash<QString, FileMode> m_ListedModes;
    /// Patches that failed earlier in this session (FailedPatches): never
    /// chosen again.
    QSet<QString> m_FailedPatches;
    UpdateFileLists *const m_Lists;
    int m_Count = 0;
    int m_Total = 0;
    /// Digest by path, the 64 bytes themselves (a quarter of their text as
    /// a QString); empty for a file that could not be read.
    QHash<QString, QByteArray> m_Digests;
    FileDigestPrefetch m_Prefetch;
};

/// The list step of the main task: runs MakeDownloadReplaceListFunc and, only
/// when it succeeds, copies its five lists into the destination on the main
/// thread. On failure the destination is left as it was.
class MakeDownloadReplaceListTaskSpecification : public ASyncTaskSpecification {
    Q_OBJECT

public:
    /// Neither the settings nor the destination is owned.
    MakeDownloadReplaceListTaskSpecification(const SessionSettings *settings,
                                             UpdateFileLists *destination, QObject *parent,
                                             double weight);

protected:
    ASyncFunc *createFunc() override;
    void runDone(bool res) override;

private:
    const SessionSettings *const m_Settings;
    UpdateFileLists *const m_Destination;
    UpdateFileLists m_Lists;
};
