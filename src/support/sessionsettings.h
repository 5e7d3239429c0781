#pragma once

#include <QString>

/// The file server's base URL of the current channel, always ending with "/".
/// Set by the channel detection of Configuration; read by the downloads when
/// they build a file's URL (base URL + version number + "/" + server path).
extern QString updateBaseUrl;

/// What the tasks of one updater pass read about it: which pass this is, the
/// target version, the session's directories and how many downloads may run
/// at once. Configuration fills it before the update starts; the tasks only
/// read it, so the installation and pipeline code never depends on the
/// shell's parsing of command lines and update.ini files.
struct SessionSettings {
    int m_IsClientUpdate = 0;
    int m_VersionNumber = 0;
    QString m_TempDir;
    QString m_InstallDir;
    int m_Streams = 6;

    /// The downloaded product ini of this pass in the session directory:
    /// "vxm_client_macosx.ini" on the client pass, "update_macosx.ini" on the
    /// updater pass.
    QString productIniPath() const;

    /// The directory that holds update.app, ending with "/../../../".
    static QString updaterBaseDir();
    /// "client_macosx" for a non-zero flag, "update_macosx" otherwise.
    static QString defaultClientType(int isClientUpdate);
    /// Points updaterBaseDir at another directory; an empty text restores the
    /// default. Tests use it so that they never touch the build tree.
    static void overrideUpdaterBaseDir(const QString &dir);
};
