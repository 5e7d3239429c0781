#pragma once

#include <QObject>
#include <QString>

class Configuration;
class QNetworkAccessManager;
class QTimer;
class TaskSpecification;

/// Session state of the engine.
enum UpdateState {
    PRE_INIT = 0,   ///< no session
    POST_INIT = 1,  ///< session prepared and recorded, main task not started
    RUNNING = 2,
    FINISHED = 3,
    CANCELED = 4,  ///< the main task ended canceled or failed
};

/// Owns one update session: continues an interrupted session of the same
/// version or cleans up an older one, records the session in update.ini,
/// runs the main task, relays its signals to the window, polls its downloads
/// once per second (the downloads' stall clock) and cleans up after success.
/// Also provides the start-up clean-ups of files that earlier updater
/// generations left behind.
///
/// A recorded session (UpdateIniData::get) is continued only when it is
/// intact: its version is the target version, its second pass is not known
/// to have died (Configuration::m_RecordedSessionDied), and its directory is
/// intact.
/// A session directory is intact when its last path component starts with
/// "voxmere_temp_" and it passes SessionTempDir::distrust: a real directory
/// (not a link), owned by the effective user, not writable by group or
/// others. What a start does with a record:
/// - intact, same version: continued with its directories;
/// - intact directory, other version or a dead second pass: the directory
///   is deleted with its content and the session keys are removed (the
///   user's groups stay);
/// - directory not named like a session directory: the record is dropped,
///   the directory left alone (a hand-edited file could name the user's
///   data);
/// - named like one but failing distrust: nothing is deleted, the record is
///   dropped and the start is refused through fatalError.
/// A record whose directory no longer exists counts as no session.
/// update.ini's other groups are never dropped. The first pass keeps its
/// record after success; the second pass removes it, the argument file and
/// the session directory when it ends successfully.
class UpdateEngine : public QObject {
    Q_OBJECT

public:
    /// Reads the network settings and configures the session's network
    /// access manager. An invalid proxy specification is reported through
    /// fatalError once the event loop runs (nobody is connected yet while
    /// the window constructs the engine); such an engine never starts a
    /// session.
    UpdateEngine(Configuration *configuration, QObject *parent);

    /// Precondition PRE_INIT. Prepares and records the session; success
    /// leaves POST_INIT. A failure has been reported through fatalError,
    /// error or the configuration's fatalError.
    [[nodiscard]] bool initialize();
    /// Precondition POST_INIT. Creates and starts the main task; always true.
    bool startUpdate();
    /// True in POST_INIT and RUNNING.
    bool isSessionActive() const;
    /// Precondition CANCELED; back to PRE_INIT, dropping the ended main task.
    void resetAfterCancel();
    UpdateState state() const { return m_State; }

    /// Removes "_old_<name>" leftovers of earlier self-updates from dir;
    /// failures are ignored.
    static void removeOldFiles(const QString &dir);
    /// Removes the Qt 4 frameworks of old client generations (dir is the
    /// updater base directory) and the framework links of the sibling tools;
    /// real directories in the tools are left alone. Failures are ignored.
    static void removeQt4Files(const QString &dir);
    /// Deletes everything inside path (hidden files included, links deleted
    /// as links, never followed); path itself stays.
    static void removeDirRecursively(const QString &path);
    /// True when path may be deleted as a session's temporary directory: an
    /// intact session directory (see the class comment).
    static bool isSessionTempDir(const QString &path);

signals:
    void fatalError(QString errorMessage);
    void error(QString errorMessage);
    void updateProgress(double doneFrac);
    void downloadProgress(qulonglong downloadDone, qulonglong downloadTotal, qulonglong speed,
                          bool downloading);
    void message(QString message);
    void updateFinished();
    void updateCanceled();
    /// An install command of the running update asked for a restart.
    void rebootRequested();

public slots:
    /// Asks the main task to cancel; only in RUNNING. The end arrives later
    /// through updateCanceled.
    void cancelUpdate();

protected:
    /// Creates the session's main task with this engine as parent and weight
    /// 1.0. The default is the whole update pipeline.
    virtual TaskSpecification *createMainTask(QNetworkAccessManager *manager,
                                              Configuration *configuration);

private slots:
    void onTimer();
    void onTaskFinished();
    void onTaskCanceled();

private:
    void configureProxy();
    /// Applies the class comment's rules to the recorded session; fills the
    /// directories of a continued one. False when the start is refused.
    [[nodiscard]] bool takeRecordedSession(QString *tempDir, QString *installDir);
    /// Records the session with the given directory in update.ini.
    [[nodiscard]] bool recordSession(const QString &tempDir);
    void reportUnwritableIni();
    /// Deletes a recorded session's directory (only an intact one, see the
    /// class comment) and removes its keys from update.ini.
    void discardRecordedSession(const QString &tempDir);
    void removeSessionDir(const QString &tempDir);
    void cleanup();
    void dropMainTask();

    UpdateState m_State = PRE_INIT;
    Configuration *m_Config;
    TaskSpecification *m_MainTask = nullptr;
    QTimer *m_Timer;
    QNetworkAccessManager *m_Network;
    bool m_NetworkUnusable = false;
};
