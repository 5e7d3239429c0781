#pragma once

#include <QLatin1String>
#include <QString>

/// How a replacement puts a new file at its place, so that a process killed
/// at any moment leaves either the former or the new file there, complete,
/// never none and never a partial one:
///
/// 1. keep(): the former content gets a second name in the session's
///    temporary directory (a hard link, else a copy), the installed file
///    staying where it is;
/// 2. the new file is written, checked and given its final mode at
///    besidePath(), in the same directory as its place;
/// 3. renameOver(): one rename(2) puts it over the former file.
///
/// Undo is restore(): the kept content is renamed back over the path.
namespace FilePlacement {

/// Suffix of the file a replacement writes beside its destination. The
/// list step refuses product ini names with a component ending in it, so no
/// released file can be (or sit below) a beside file.
extern const QLatin1String kBesideSuffix;
/// Suffix under which a replacement moves a whole directory aside, in the
/// same directory, when a link takes its place; refused in names like
/// kBesideSuffix.
extern const QLatin1String kAsideSuffix;

/// `path` + kBesideSuffix: the same directory, so that renaming it over
/// `path` is a single rename(2) on one file system.
QString besidePath(const QString &path);
/// True when a component of the relative `path` ends in kBesideSuffix or
/// kAsideSuffix: such a name could be taken for (and removed as) what an
/// interrupted replacement left.
bool namesBesideFile(const QString &path);

/// rename(2) of `from` over `to`: an existing `to` (file or symbolic link,
/// never followed) is replaced in the same step. `crossDevice`, when given,
/// tells whether it failed because the two are on different file systems.
[[nodiscard]] bool renameOver(const QString &from, const QString &to, bool *crossDevice = nullptr);

/// Makes `kept` hold what `path` holds without changing `path`: a hard link
/// when both are on one file system and the system allows it, else a copy
/// (a symbolic link is kept as a link, not followed). A `kept` left by an
/// earlier run is removed first and its directory is created. True on
/// success.
[[nodiscard]] bool keep(const QString &path, const QString &kept);

/// Puts the content kept at `kept` back at `path` in one step: a rename
/// over `path`, or, when `kept` is on another file system, a copy beside
/// `path` renamed over it, after which `kept` is removed. True on success;
/// a failed restore leaves `path` as it was.
[[nodiscard]] bool restore(const QString &kept, const QString &path);

/// `path` + kAsideSuffix: where a directory goes while a link takes its
/// place.
QString asidePath(const QString &path);
/// Where the content an installation replaces is kept in the session's
/// temporary directory `tempDir`, for the entry at `treePath`.
QString keptPath(const QString &tempDir, const QString &treePath);

/// True when there is an entry at `path`, a link leading nowhere included
/// (lstat(2), never following a link).
bool isPresent(const QString &path);
/// True when `path` itself is a symbolic link.
bool isLink(const QString &path);
/// True when `path` itself is a directory, not a link to one.
bool isRealDirectory(const QString &path);
/// The target text of the link at `path`, exactly as readlink(2) gives it;
/// false when `path` is not a link or cannot be read.
[[nodiscard]] bool readLinkText(const QString &path, QString *target);
/// The permission bits (07777) of the regular file at `path`, not
/// following a link; -1 for anything else.
int fileMode(const QString &path);
/// Sets the permission bits of the regular file at `path` through a
/// descriptor opened without following a link, so that a link planted
/// there hands the mode to nothing; false for a link, anything but a
/// regular file, or a failure.
[[nodiscard]] bool setFileMode(const QString &path, int mode);

/// Removes the file, or link, at `path` if there is one; true when nothing
/// is left there.
[[nodiscard]] bool removeFile(const QString &path);
/// Removes whatever is at `path`: a directory with all it holds, a link
/// (never what it leads to, and no link inside is followed either), a
/// file. True when nothing is left there.
[[nodiscard]] bool removeTree(const QString &path);
/// Removes the beside file of `path` that an interrupted replacement left,
/// if there is one, with a debug line.
void removeLeftoverBeside(const QString &path);
/// Removes the aside entry of `path` that an interrupted link placement
/// left, if there is one (removeTree), with a debug line.
void removeLeftoverAside(const QString &path);

}  // namespace FilePlacement
