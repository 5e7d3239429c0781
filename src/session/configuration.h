#pragma once

#include <functional>

#include <QObject>
#include <QString>
#include <QStringList>

#include "protobufhelper.h"
#include "sessionsettings.h"

/// Everything one updater pass needs before the update starts: which pass
/// this is, the client type, the target version and channel, the session's
/// directories and the network settings. Members are read directly by the
/// engine and the window; the tasks see only the SessionSettings part. The
/// object is created once, without a parent, and lives until the process
/// ends.
class Configuration : public QObject, public SessionSettings {
    Q_OBJECT

public:
    explicit Configuration(QObject *parent = nullptr);

    /// Parses QCoreApplication::arguments() (or the argument file when there
    /// is at most the program name). False rejects the command line; the
    /// reason has been emitted through fatalError.
    ///
    /// An argument file for a second pass ("--clientupdate") is honoured
    /// only when it continues the second-pass session recorded in this
    /// updater's own update.ini: the record has the type "client_macosx",
    /// the version the file names, and an intact session directory (see
    /// UpdateEngine). Otherwise it is left over from a failed or killed pass
    /// (or was never this updater's): it is removed, m_RecordedSessionDied
    /// is set when it belonged to the recorded session, and the start goes
    /// on as one without parameters. An argument file whose words do not parse is
    /// rejected as a command line would be, and removed.
    [[nodiscard]] bool parseCommandLineOptions();
    /// The same for an explicit word list (word 0 is the program).
    [[nodiscard]] bool parseCommandLineOptions(QStringList words);

    /// Sets the session's directories: the given ones of a continued session,
    /// or a fresh temporary directory and the default installation directory
    /// for empty texts. A fresh directory is created exclusively with mode
    /// 0700; `recordFirst`, when set, is called with its name (and
    /// m_InstallDir already set) just before it is created, so that the
    /// session can be recorded before the directory exists; its false ends
    /// the attempt. False when no temporary directory was made: reported
    /// through fatalError, except when `recordFirst` refused.
    [[nodiscard]] bool initalizeStart(const QString &tempDir, const QString &installDir,
                                      const std::function<bool(const QString &)> &recordFirst = {});

    /// Reads proxy and parallel stream count from the base directory's update.ini.
    void loadUpdateSettings();

    /// Where a channel update.ini is searched first (VXM_CONFIG_DIR or the
    /// generic data location + "/Voxmere/"), ending with a separator.
    static QString configDir();

    bool m_Ready = false;
    int m_Channel = 0;
    QString m_ClientType;
    QString m_VersionString;
    QString m_Proxy;
    /// Set while parsing when a second pass's argument file was left over
    /// from the session recorded in update.ini (a first-pass record for the
    /// same version): that session's second pass failed or was killed, and
    /// the engine starts afresh instead of continuing it.
    bool m_RecordedSessionDied = false;

signals:
    void ready();
    void fatalError(QString errorMessage);
    void message(QString message);
    /// The version query delivered no versions. The window shows the texts
    /// in a critical box with a single Abort button, then ends the event
    /// loop with status 0.
    void versionQueryFailed(QString title, QString text);

private slots:
    void on_updateAvailable(const UpdateVersions &versions);

private:
    static QStringList readArgsFile();
    [[nodiscard]] bool parseWords(const QStringList &words, bool fromArgsFile);
    bool argsContinueRecordedSession() const;
    /// Removes the argument file and forgets what its words set.
    void dropArgsFile();
    void getUpdateChannel();
    /// True when the version must come from the version server, so m_Ready
    /// stays false: the query was started and m_Ready waits for its answer,
    /// or it cannot be sent through the configured proxy (an invalid proxy
    /// setting, which the engine reports as fatal).
    bool getDefaultParameters();
    [[nodiscard]] bool parseTypeAndVersion(const QStringList &words, int index);
    [[nodiscard]] bool parseVersionNumber(const QString &text, const QString &message);
    [[nodiscard]] bool createTempDir(const std::function<bool(const QString &)> &recordFirst);
    void reportVersionQueryFailed();
};
