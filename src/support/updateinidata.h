#pragma once

#include <QString>

/// The session record and settings file "update.ini" in the updater base
/// directory, read and written through QSettings in INI format.
///
/// Group "current" records the session being worked on: "version" (int),
/// "dir" (the session's temporary directory), "vxmdir" (the client's
/// installation directory) and "type" (the client type). Every other group
/// belongs to the user (channel and network settings set by hand): the
/// updater reads it and carries it along, but never changes or drops it.
/// Static operations only.
class UpdateIniData {
public:
    UpdateIniData() = delete;

    /// True when a valid session is recorded: "version" is an integer,
    /// "type" and "dir" are not empty and "dir" names an existing file or
    /// directory ("vxmdir" may be empty). Only then are the non-null outputs
    /// filled; otherwise they are left untouched.
    [[nodiscard]] static bool get(int *version, QString *type, QString *dir, QString *vxmdir);

    /// Writes the "current" group and synchronises the file; true when that
    /// caused no error.
    [[nodiscard]] static bool modify(int version, const QString &dir, const QString &vxmdir,
                                     const QString &type);

    /// Makes `dirPath`/update.ini the second pass's file: every group and
    /// key of this update.ini except the session's own (the user's channel
    /// and network settings) with their values, and the recorded session
    /// with the type of the second pass ("client_macosx"). Anything the file
    /// held before is replaced. False when no valid session is recorded or
    /// the copy could not be written.
    [[nodiscard]] static bool modifyTempIni(const QString &dirPath);

    /// Removes the session's own keys (group "current") from the update.ini
    /// at `iniPath` when they record the session directory `dir`; every
    /// other group and key stays as it is. A file left without keys is
    /// deleted. False when the file records no such session or could not be
    /// written.
    [[nodiscard]] static bool clearSession(const QString &iniPath, const QString &dir);

    /// Absolute path of "update.ini" in the updater base directory.
    static QString updateIniPath();
};
