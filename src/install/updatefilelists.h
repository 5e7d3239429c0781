#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

/// One file to fetch from the update server.
struct DownloadItem {
    /// The file section of the product ini; the folder on the update server.
    QString section;
    /// File name on the server (under the section) and path under the temporary directory.
    QString name;
    /// Expected SHA-512 of the downloaded file, hexadecimal.
    QString hash;
    /// Expected size in bytes.
    quint64 size = 0;
    /// A patch whose failure (after its retries, or a hash mismatch) does
    /// not fail the download step: the file is left absent, and the
    /// installation fetches the whole file of its entry instead.
    bool wholeFileFallback = false;
};

/// How the installation decides the mode of a file it places or keeps.
enum class FileMode {
    /// No mode is listed: the built-in name rule (an executable or library
    /// name gets 0755), and a replaced file keeps an execute bit the former
    /// file had.
    ByName,
    /// Listed as executable: exactly 0755.
    Executable,
    /// Listed as not executable: exactly 0644.
    Regular,
};

/// One file to install from the downloads.
struct ReplaceItem {
    /// The file section of the product ini.
    QString section;
    /// The file line's key: the whole-file download's name.
    QString name;
    /// SHA-512 of the installed result; empty for a download installed unchanged.
    QString finalHash;
    /// Size of the installed result; 0 for a download installed unchanged.
    quint64 finalSize = 0;
    /// Installed name when it differs from name; empty otherwise.
    QString targetName;
    /// The downloaded patch that rebuilds the target, when one was chosen.
    QString patchName;
    /// SHA-512 that an entry installed unchanged must have: the download hash
    /// of its 2-part line, carried from the list step so that the
    /// installation need not search the product ini once per file. Empty for
    /// a transformed entry.
    QString copyHash;
    /// The mode the installed result gets.
    FileMode mode = FileMode::ByName;
    /// Download hash and size of the whole file (the 5-part line's first
    /// parts), so that a patch that fails can be replaced by it.
    QString wholeHash;
    quint64 wholeSize = 0;

    /// The download of the whole file named by the entry's line.
    DownloadItem wholeFileDownload() const;

    /// The installed file's path relative to the installation directory:
    /// targetName (or name when it is empty), with prefix put in front of its
    /// file-name part (a/b with prefix x gives a/xb), under "SharedSupport/"
    /// for the section "common_client".
    QString targetPath(const QString &prefix = QString()) const;
};

/// One symbolic link to place: created, retargeted, or put where a file,
/// another link or a whole directory was.
struct LinkItem {
    /// The link's tree path (relative to the installation directory).
    QString path;
    /// Its target text, written as it is, never resolved.
    QString target;
};

/// A mode to settle on a current file, one that needs no replacement.
struct ModeItem {
    /// The file's tree path (relative to the installation directory).
    QString path;
    /// True for 0755, false for 0644.
    bool executable = false;
};

/// One file or directory to remove, relative to the installation directory.
struct DeleteItem {
    QString name;
    bool recursive = false;
};

/// One program to run before or after the installation.
struct InstallCommand {
    /// The program's file name, relative to the temporary directory.
    QString name;
    /// Its arguments, with every "__VXM_DIR__" already replaced by the installation directory.
    QStringList args;
    /// False when a failure of the command is tolerated.
    bool required = true;
};

/// The lists that the product ini produces; filled by the list step and
/// read by the later steps of the update.
class UpdateFileLists {
public:
    QList<DownloadItem> downloadList;
    QList<ReplaceItem> replaceList;
    QList<DeleteItem> deleteList;
    QList<InstallCommand> preInstallList;
    QList<InstallCommand> postInstallList;
    /// Tree paths of links of the installation that sit where a listed
    /// path needs a directory; each becomes an empty directory. Sorted, no
    /// path below another one (nothing is looked at through a link).
    QStringList linkDirList;
    /// Links that are missing or differ from the listed ones.
    QList<LinkItem> linkList;
    /// Current files whose mode differs from the one they must have.
    QList<ModeItem> modeList;

    /// Empties all lists.
    void clear();
    /// Copies every list and string into fresh storage that shares nothing
    /// with the old: the list step builds its lists among many short-lived
    /// strings, and each small entry left alive would otherwise keep a page
    /// of that heap resident for the rest of the update.
    void compact();
};
