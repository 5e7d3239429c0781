#pragma once

#include <QString>

/// The trust rules for a session's temporary directory. The directory holds
/// the downloads and the new updater that the second pass runs, so anything
/// another user could write into or swap must never be used as one.
namespace SessionTempDir {

/// Creates `path` exclusively (it must not exist in any form, a dangling
/// link included) with mode 0700, independent of the process's creation
/// mask. False when it exists already or cannot be created.
[[nodiscard]] bool createPrivate(const QString &path);

/// Why `path` cannot be trusted as a session directory, or an empty text
/// when it can: it must be a real directory (not a link, checked without
/// following one), owned by the effective user, and grant no write
/// permission to group or others.
QString distrust(const QString &path);

/// True when the last path component starts with "voxmere_temp_", the names
/// that Configuration gives its session directories.
bool hasSessionName(const QString &path);

/// True when `path` is an intact session directory: it has a session name
/// and nothing to distrust. Only such a directory is continued or deleted.
bool intact(const QString &path);

}  // namespace SessionTempDir
