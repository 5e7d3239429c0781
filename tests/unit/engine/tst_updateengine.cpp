/*
 * Unit tests for the update engine. initialize has to continue, clean up or refuse a session
 * recorded in the bundle's update.ini. The outcome of the main task then ends the session, and the
 * user's settings must survive both passes. Task signals, download-progress polling and proxy
 * setup are also covered. Each test builds a TestBundle, resets the shared Configuration through
 * configure, and moves the ScriptedTask to its outcome by hand. init empties the temporary
 * directory before each test, so a fresh session directory is always the _temp_0 one. Rows with
 * isClientUpdate 1 play the second pass, which runs from the session directory.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include "configuration.h"
#include "enginetestsupport.h"
#include "processtools.h"
#include "updateinidata.h"

namespace {

// What the record's dir entry points to: nothing recorded, a real session directory, a path that
// does not exist, or a user directory holding a letter.
enum RecordedDir { NoRecord, SessionDir, MissingDir, ForeignDir };

// The version the engine is configured for. A record with this version counts as the same update.
const int kNewVersion = 7;
const uid_t kOtherUid = 65534;  // "nobody": any user but the one running the test
// This path is only ever stored in records and never created; a continued session must take it
// over unchanged.
const char kInstallDir[] = "/opt/voxmere/Voxmere Client.app/Contents/";

QString tempPath(const QString &name) {
    return QDir::tempPath() + QLatin1Char('/') + name;
}

void touch(const QString &path) {
    // writeFile creates parent directories, so touching a nested path builds the whole tree. On
    // failure, the path is printed.
    QVERIFY2(writeFile(path, "data"), qPrintable(path));
}

void writeIni(const QString &path, const QString &group, const QVariantMap &values) {
    // Only the given group is written, so repeated calls on the same file add groups side by side.
    // sync flushes the file before the engine reads it.
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup(group);
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        settings.setValue(it.key(), it.value());
    }
    settings.endGroup();
    settings.sync();
}

QStringList texts(const QSignalSpy &spy) {
    QStringList result;
    // Collects the first argument of each captured emission as text, in emission order.
    for (const QList<QVariant> &args : spy) {
        result.append(args.at(0).toString());
    }
    return result;
}

}  // namespace

Q_DECLARE_METATYPE(RecordedDir)

class UpdateEngineTest : public QObject {
    Q_OBJECT

    Configuration m_Config;

    // m_Config is shared by every test, so each session field is reset here. The client type
    // follows the pass through defaultClientType.
    void configure(int isClientUpdate) {
        m_Config.m_IsClientUpdate = isClientUpdate;
        m_Config.m_ClientType = Configuration::defaultClientType(isClientUpdate);
        m_Config.m_VersionNumber = kNewVersion;
        m_Config.m_TempDir.clear();
        m_Config.m_InstallDir.clear();
        m_Config.m_Proxy.clear();
        m_Config.m_RecordedSessionDied = false;
        m_Config.m_Ready = true;
    }

    /// A running engine with a recorded fresh session.
    void startSession(TestEngine &engine) {
        // initialize must succeed before startUpdate. ScriptedTask::execute then leaves the task
        // Running.
        QVERIFY(engine.initialize());
        QVERIFY(engine.startUpdate());
        QVERIFY(engine.task() != nullptr);
        QCOMPARE(engine.task()->state(), int(Running));
    }

private slots:
    void init() {
        // Runs before every test function and every data row, and stops the test if the temporary
        // directory may not be cleared.
        QVERIFY(clearTestTempDir());
        configure(0);
    }

    void sessionContinueOrCleanup_data() {
        QTest::addColumn<RecordedDir>("recorded");
        QTest::addColumn<int>("recordedVersion");
        QTest::addColumn<bool>("continued");
        QTest::addColumn<bool>("recordedDirSurvives");
        // An empty expected message means no message at all may be emitted; otherwise the text
        // must appear somewhere among the messages.
        QTest::addColumn<QString>("expectedMessage");

        QTest::newRow("no session recorded") << NoRecord << 0 << false << true << QString();
        QTest::newRow("same version continues")
            << SessionDir << kNewVersion << true << true
            << QStringLiteral("Previous update session for v. 7 found");
        // A record from version 6 means another update: its directory is deleted, and the cleanup
        // report ends with Ok.
        QTest::newRow("other version cleaned up")
            << SessionDir << 6 << false << false << QStringLiteral("Ok");
        // A record pointing to a path that does not exist is treated as no session, and nothing is
        // reported.
        QTest::newRow("recorded directory gone: no session")
            << MissingDir << 6 << false << false << QString();
        QTest::newRow("foreign directory, other version: kept")
            << ForeignDir << 6 << false << true
            << QStringLiteral("is not an updater temporary directory");
        // A matching version does not make a user directory a session: it is neither continued nor
        // deleted.
        QTest::newRow("foreign directory, same version: kept, not continued")
            << ForeignDir << kNewVersion << false << true
            << QStringLiteral("is not an updater temporary directory");
    }
    void sessionContinueOrCleanup() {
        QFETCH(RecordedDir, recorded);
        QFETCH(int, recordedVersion);
        QFETCH(bool, continued);
        QFETCH(bool, recordedDirSurvives);
        QFETCH(QString, expectedMessage);

        TestBundle bundle;
        const QString foreign = tempPath(QStringLiteral("home/Documents"));
        touch(foreign + QStringLiteral("/letter.txt"));
        // A number other than 0 keeps the recorded directory apart from the fresh one. The hidden
        // file inside a subdirectory must go too when cleanup deletes the tree.
        QString recordedDir = tempPath(QStringLiteral("voxmere_temp_5"));
        if (recorded == SessionDir) {
            touch(recordedDir + QStringLiteral("/sub/.hidden"));
            touch(recordedDir + QStringLiteral("/client_macosx.ini"));
        } else if (recorded == ForeignDir) {
            recordedDir = foreign;
        }
        if (recorded != NoRecord) {
            writeIni(bundle.iniPath(), QStringLiteral("current"),
                     {{QStringLiteral("version"), recordedVersion},
                      {QStringLiteral("dir"), recordedDir},
                      {QStringLiteral("vxmdir"), QLatin1String(kInstallDir)},
                      {QStringLiteral("type"), QStringLiteral("update_macosx")}});
        }

        TestEngine engine(&m_Config, nullptr);
        QSignalSpy messages(&engine, &UpdateEngine::message);
        QVERIFY(engine.initialize());
        QCOMPARE(engine.state(), POST_INIT);
        QVERIFY(engine.isSessionActive());

        // A continued session takes both directories from the record. Otherwise a new _temp_0
        // directory is made, and the install directory is the bundle's Contents/, reached as the
        // base plus "../".
        if (continued) {
            QCOMPARE(m_Config.m_TempDir, recordedDir);
            QCOMPARE(m_Config.m_InstallDir, QLatin1String(kInstallDir));
        } else {
            QCOMPARE(m_Config.m_TempDir, tempPath(QStringLiteral("voxmere_temp_0")));
            QCOMPARE(m_Config.m_InstallDir, bundle.m_Base + QStringLiteral("../"));
        }
        QVERIFY(QFileInfo(m_Config.m_TempDir).isDir());
        // For NoRecord and MissingDir there is no recorded directory whose existence could be
        // compared.
        if (recorded != MissingDir && recorded != NoRecord) {
            QCOMPARE(QFileInfo::exists(recordedDir), recordedDirSurvives);
        }
        // Nothing outside a session directory is ever deleted.
        QVERIFY(QFileInfo::exists(foreign + QStringLiteral("/letter.txt")));
        const QStringList lines = texts(messages);
        if (expectedMessage.isEmpty()) {
            QVERIFY2(lines.isEmpty(), qPrintable(lines.join('|')));
        } else {
            QVERIFY2(lines.join('|').contains(expectedMessage), qPrintable(lines.join('|')));
        }
        if (recorded == SessionDir && !continued) {
            // The cleanup report names the old version (6) and the recorded path.
            QCOMPARE(
                lines.first(),
                QStringLiteral("Cleanup previous session (v. 6, %1) files...").arg(recordedDir));
        }

        // Afterwards, in every row, the record describes the session now in use: the new version
        // 7, its directories and the first-pass type.
        int version = 0;
        QString type;
        QString dir;
        QString vxmdir;
        QVERIFY(UpdateIniData::get(&version, &type, &dir, &vxmdir));
        QCOMPARE(version, kNewVersion);
        QCOMPARE(dir, m_Config.m_TempDir);
        QCOMPARE(vxmdir, m_Config.m_InstallDir);
        QCOMPARE(type, QStringLiteral("update_macosx"));
    }

    void sessionWhoseSecondPassDiedStartsAfresh() {
        TestBundle bundle;
        const QString recordedDir = tempPath(QStringLiteral("voxmere_temp_5"));
        touch(recordedDir + QStringLiteral("/vxm_client_macosx.ini"));
        writeIni(bundle.iniPath(), QStringLiteral("current"),
                 {{QStringLiteral("version"), kNewVersion},
                  {QStringLiteral("dir"), recordedDir},
                  {QStringLiteral("vxmdir"), QLatin1String(kInstallDir)},
                  {QStringLiteral("type"), QStringLiteral("update_macosx")}});
        // With m_RecordedSessionDied set, even a record of the same version is cleaned up and
        // replaced by a fresh session.
        m_Config.m_RecordedSessionDied = true;
        TestEngine engine(&m_Config, nullptr);
        QSignalSpy messages(&engine, &UpdateEngine::message);
        QVERIFY(engine.initialize());
        QCOMPARE(
            texts(messages),
            (QStringList{
                QStringLiteral("Cleanup previous session (v. 7, %1) files...").arg(recordedDir),
                QStringLiteral("Ok")}));
        QVERIFY(!QFileInfo::exists(recordedDir));
        QCOMPARE(m_Config.m_TempDir, tempPath(QStringLiteral("voxmere_temp_0")));
    }

    void unwritableUpdateIniStopsTheSession() {
        TestBundle bundle;
        // A directory in the file's place makes every write fail, even for root.
        QVERIFY(QDir().mkpath(bundle.iniPath()));
        TestEngine engine(&m_Config, nullptr);
        QSignalSpy errors(&engine, &UpdateEngine::error);
        // Initialization fails as a whole: the state stays PRE_INIT, the exact error is emitted
        // once, and no task is created.
        QVERIFY(!engine.initialize());
        QCOMPARE(engine.state(), PRE_INIT);
        QVERIFY(!engine.isSessionActive());
        QCOMPARE(texts(errors), QStringList{QStringLiteral(
                                    "Failed to write update.ini. The updater does not seem to "
                                    "have the required write permissions.")});
        QCOMPARE(engine.tasksMade(), 0);
        // No session directory that no record leads back to.
        QVERIFY(!QFileInfo::exists(tempPath(QStringLiteral("voxmere_temp_0"))));
    }

    void taskOutcome_data() {
        QTest::addColumn<int>("isClientUpdate");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("tempDirSurvives");
        QTest::addColumn<bool>("iniSurvives");
        // Each row gives the pass, how the task ends, whether the session directory and update.ini
        // remain, and the exact list of engine messages.
        QTest::addColumn<QStringList>("expectedMessages");

        QTest::newRow("first pass finishes: the record waits for the second pass")
            << 0 << "finish" << true << true << QStringList{"Update successfully finished"};
        QTest::newRow("second pass finishes")
            << 1 << "finish" << false << false
            << QStringList{"Remove temporary files...", "Ok", "Temporary files removed.",
                           "Update successfully finished"};
        QTest::newRow("user cancels")
            << 0 << "cancel" << true << true << QStringList{"User aborted update"};
        // A failing step adds no message, because its text travels on the error signal, as
        // relaysTaskSignals shows.
        QTest::newRow("a step fails") << 1 << "fail" << true << true << QStringList{};
    }
    void taskOutcome() {
        QFETCH(int, isClientUpdate);
        QFETCH(QString, outcome);
        QFETCH(bool, tempDirSurvives);
        QFETCH(bool, iniSurvives);
        QFETCH(QStringList, expectedMessages);

        TestBundle bundle;
        configure(isClientUpdate);
        // The argument file exists beforehand, so that only its removal by a successful second
        // pass is measured.
        touch(ProcessTools::argsFilePath());
        TestEngine engine(&m_Config, nullptr);
        startSession(engine);
        const QString tempDir = m_Config.m_TempDir;
        touch(tempDir + QStringLiteral("/SharedSupport/update.app/Contents/MacOS/update"));

        QSignalSpy messages(&engine, &UpdateEngine::message);
        QSignalSpy finished(&engine, &UpdateEngine::updateFinished);
        QSignalSpy canceled(&engine, &UpdateEngine::updateCanceled);
        QSignalSpy progress(&engine, &UpdateEngine::downloadProgress);
        // QPointer turns null when the task is deleted later, which the last check waits for.
        QPointer<ScriptedTask> task = engine.task();
        if (outcome == QLatin1String("finish")) {
            task->finish();
        } else if (outcome == QLatin1String("fail")) {
            task->fail(QStringLiteral("Download failed"));
        } else {
            engine.cancelUpdate();
            // ScriptedTask::cancel reports through a zero-delay timer, so the spy has to wait for
            // the signal.
            QVERIFY(canceled.wait());
        }

        const bool success = outcome == QLatin1String("finish");
        QCOMPARE(finished.count(), success ? 1 : 0);
        QCOMPARE(canceled.count(), success ? 0 : 1);
        QCOMPARE(engine.state(), success ? FINISHED : CANCELED);
        QVERIFY(!engine.isSessionActive());
        QCOMPARE(texts(messages), expectedMessages);
        // Exactly one progress report is seen after the spies attach, and it is all zeros,
        // whatever the outcome.
        QCOMPARE(progress.count(), 1);
        QCOMPARE(progress.first(), (QList<QVariant>{0ULL, 0ULL, 0ULL, false}));
        QCOMPARE(QFileInfo::exists(tempDir), tempDirSurvives);
        QCOMPARE(QFileInfo::exists(bundle.iniPath()), iniSurvives);
        // The argument file belongs to the second pass and goes with it.
        QCOMPARE(QFileInfo::exists(ProcessTools::argsFilePath()), !(success && isClientUpdate));
        QTRY_VERIFY(task.isNull());  // deleted later, through the event loop
    }

    void untrustedSessionDirectoryRefused_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("recordedVersion");
        QTest::addColumn<QString>("reason");
        // Each row records a session directory that the engine must refuse, with the reason
        // expected in the fatal message. Both same-version and other-version records are refused.
        QTest::newRow("writable by others, same version")
            << "mode 0777" << kNewVersion << "it is writable by other users";
        QTest::newRow("writable by group, other version")
            << "mode 0770" << 6 << "it is writable by other users";
        QTest::newRow("link to a private directory, same version")
            << "link" << kNewVersion << "it is a symbolic link";
        QTest::newRow("link to a private directory, other version")
            << "link" << 6 << "it is a symbolic link";
        QTest::newRow("owned by another user")
            << "foreign owner" << kNewVersion << "it belongs to another user";
    }
    void untrustedSessionDirectoryRefused() {
        QFETCH(QString, kind);
        QFETCH(int, recordedVersion);
        QFETCH(QString, reason);
        TestBundle bundle;
        const QString recordedDir = tempPath(QStringLiteral("voxmere_temp_5"));
        const QString planted = tempPath(QStringLiteral("elsewhere/data"));
        touch(planted + QStringLiteral("/new updater"));
        // The planted directory is private to its owner, so only the property each row then
        // changes makes it unusable.
        QVERIFY(
            QFile::setPermissions(planted, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        if (kind == QLatin1String("link")) {
            QVERIFY(QFile::link(planted, recordedDir));
        } else {
            // Renaming makes the recorded path a real directory, which the mode and owner rows
            // then alter.
            QVERIFY(QFile::rename(planted, recordedDir));
        }
        if (kind == QLatin1String("mode 0777")) {
            QCOMPARE(::chmod(QFile::encodeName(recordedDir).constData(), 0777), 0);
        } else if (kind == QLatin1String("mode 0770")) {
            QCOMPARE(::chmod(QFile::encodeName(recordedDir).constData(), 0770), 0);
        } else if (kind == QLatin1String("foreign owner")) {
            if (::geteuid() != 0) {
                // Changing the owner needs root, so the row is skipped otherwise and not failed.
                QSKIP("only root can give a directory to another user");
            }
            QCOMPARE(::chown(QFile::encodeName(recordedDir).constData(), kOtherUid, kOtherUid), 0);
        }
        // A user setting is stored next to the record; it must survive the refusal.
        writeIni(bundle.iniPath(), QStringLiteral("Channel"), {{QStringLiteral("Beta"), false}});
        writeIni(bundle.iniPath(), QStringLiteral("current"),
                 {{QStringLiteral("version"), recordedVersion},
                  {QStringLiteral("dir"), recordedDir},
                  {QStringLiteral("vxmdir"), QLatin1String(kInstallDir)},
                  {QStringLiteral("type"), QStringLiteral("update_macosx")}});
        // In the link rows the file lives at the link's target, and that file must still exist
        // afterwards.
        const QString content = (kind == QLatin1String("link") ? planted : recordedDir) +
                                QStringLiteral("/new updater");

        TestEngine engine(&m_Config, nullptr);
        QSignalSpy fatal(&engine, &UpdateEngine::fatalError);
        QVERIFY(!engine.initialize());
        QCOMPARE(engine.state(), PRE_INIT);
        QCOMPARE(texts(fatal),
                 QStringList{QStringLiteral("The update session's temporary directory %1 cannot "
                                            "be used: %2. It is left in place; start the update "
                                            "again to begin a new session.")
                                 .arg(recordedDir, reason)});
        // Neither used nor deleted, and no other session directory made.
        QVERIFY(m_Config.m_TempDir.isEmpty());
        QVERIFY(QFileInfo::exists(content));
        QVERIFY(!QFileInfo::exists(tempPath(QStringLiteral("voxmere_temp_0"))));
        // The record is gone, so that the next start begins afresh; the
        // user's settings stay.
        QVERIFY(!UpdateIniData::get(nullptr, nullptr, nullptr, nullptr));
        QSettings ini(bundle.iniPath(), QSettings::IniFormat);
        // The whole current group is removed, leaving only the user's single key.
        QCOMPARE(ini.allKeys(), QStringList{QStringLiteral("Channel/Beta")});
    }

    void secondPassEndsTheSessionEverywhere_data() {
        QTest::addColumn<bool>("installedRecordsThisSession");
        QTest::newRow("installed record names this session") << true;
        QTest::newRow("installed record names another directory") << false;
    }
    void secondPassEndsTheSessionEverywhere() {
        QFETCH(bool, installedRecordsThisSession);
        // The second pass runs from the session directory; the first pass's
        // record and the user's settings are next to the installed updater.
        TestBundle bundle;
        // configure(1) makes this engine the second pass. initalizeStart then gives the
        // configuration a session directory, so that the records below can name it.
        configure(1);
        QVERIFY(m_Config.initalizeStart(QString(), bundle.m_Contents));
        const QString tempDir = m_Config.m_TempDir;
        const QString otherDir = tempPath(QStringLiteral("voxmere_temp_8"));
        QVERIFY(QDir().mkpath(otherDir));
        writeIni(bundle.iniPath(), QStringLiteral("update"), {{QStringLiteral("streams"), 3}});
        writeIni(bundle.iniPath(), QStringLiteral("current"),
                 {{QStringLiteral("version"), kNewVersion},
                  {QStringLiteral("dir"), installedRecordsThisSession ? tempDir : otherDir},
                  {QStringLiteral("vxmdir"), bundle.m_Contents},
                  {QStringLiteral("type"), QStringLiteral("update_macosx")}});
        // The session directory carries its own update.ini with the client type; the second pass
        // reads this copy.
        writeIni(tempDir + QStringLiteral("/SharedSupport/update.ini"), QStringLiteral("current"),
                 {{QStringLiteral("version"), kNewVersion},
                  {QStringLiteral("dir"), tempDir},
                  {QStringLiteral("vxmdir"), bundle.m_Contents},
                  {QStringLiteral("type"), QStringLiteral("client_macosx")}});
        // The second pass runs from the session's SharedSupport, so the base directory points
        // there until the end of the test.
        Configuration::overrideUpdaterBaseDir(tempDir + QStringLiteral("/SharedSupport"));
        touch(ProcessTools::argsFilePath());

        TestEngine engine(&m_Config, nullptr);
        startSession(engine);
        QCOMPARE(m_Config.m_TempDir, tempDir);
        engine.task()->finish();
        QCOMPARE(engine.state(), FINISHED);

        QVERIFY(!QFileInfo::exists(tempDir));
        QVERIFY(!QFileInfo::exists(ProcessTools::argsFilePath()));
        QSettings installed(bundle.iniPath(), QSettings::IniFormat);
        QCOMPARE(installed.value("update/streams").toInt(), 3);
        // The installed record is cleared only when it names this session. A record of another
        // directory, and that directory itself, stay, as does update/streams.
        QCOMPARE(installed.value("current/dir").toString(),
                 installedRecordsThisSession ? QString() : otherDir);
        QVERIFY(QFileInfo::exists(otherDir));
        // Points the base back to the bundle before TestBundle's destructor clears the override
        // and deletes the tree.
        Configuration::overrideUpdaterBaseDir(bundle.m_Base);
    }

    void userSettingsSurviveBothPasses() {
        TestBundle bundle;
        // Three user keys in two groups; both passes must keep them with these exact values.
        const QByteArray settings =
            "[Channel]\nBeta=false\n\n[update]\nstreams=3\n"
            "proxy=http://proxy.example:8080\n";
        QVERIFY(writeFile(bundle.iniPath(), settings));
        // The second pass's copy has its session record besides.
        const auto checkSettings = [](const QString &path, const QStringList &sessionKeys) {
            QSettings ini(path, QSettings::IniFormat);
            QStringList keys = ini.allKeys();
            for (const QString &key : sessionKeys) {
                // removeOne fails on a missing key, so every listed session key must be present in
                // the second pass's copy.
                QVERIFY(keys.removeOne(key));
            }
            QCOMPARE(keys, (QStringList{"Channel/Beta", "update/proxy", "update/streams"}));
            QCOMPARE(ini.value("Channel/Beta").toString(), QStringLiteral("false"));
            QCOMPARE(ini.value("update/streams").toString(), QStringLiteral("3"));
            QCOMPARE(ini.value("update/proxy").toString(),
                     QStringLiteral("http://proxy.example:8080"));
        };

        // Pass one: the session is recorded, the new updater gets its copy.
        {
            TestEngine engine(&m_Config, nullptr);
            startSession(engine);
            // Writes the second pass's copy of update.ini into the session directory before the
            // first pass finishes.
            QVERIFY(UpdateIniData::modifyTempIni(m_Config.m_TempDir +
                                                 QStringLiteral("/SharedSupport")));
            engine.task()->finish();
        }
        const QString tempDir = m_Config.m_TempDir;
        const QString secondBase = tempDir + QStringLiteral("/SharedSupport/");
        checkSettings(secondBase + QStringLiteral("update.ini"),
                      {"current/dir", "current/type", "current/version", "current/vxmdir"});

        // Pass two, from the session directory.
        Configuration::overrideUpdaterBaseDir(secondBase);
        // A fresh Configuration, as in a new process, whose values come only from the session
        // directory's copy.
        Configuration second;
        second.m_IsClientUpdate = 1;
        second.m_ClientType = Configuration::defaultClientType(1);
        second.m_VersionNumber = kNewVersion;
        {
            TestEngine engine(&second, nullptr);
            // Streams being 3 as soon as the engine exists shows the user's settings reached the
            // copy.
            QCOMPARE(second.m_Streams, 3);
            startSession(engine);
            QCOMPARE(second.m_TempDir, tempDir);
            engine.task()->finish();
        }
        Configuration::overrideUpdaterBaseDir(bundle.m_Base);
        QVERIFY(!QFileInfo::exists(tempDir));
        // After the second pass, the installed file again holds exactly the user's keys and no
        // session record.
        checkSettings(bundle.iniPath(), {});
    }

    void cleanupKeepsForeignRecordedDirectory() {
        TestBundle bundle;
        configure(1);
        TestEngine engine(&m_Config, nullptr);
        startSession(engine);
        const QString foreign = tempPath(QStringLiteral("home/Documents"));
        touch(foreign + QStringLiteral("/letter.txt"));
        // The record is rewritten to name a user directory just before the second pass ends.
        // Cleanup must then keep that directory yet still remove update.ini.
        QVERIFY(UpdateIniData::modify(kNewVersion, foreign, m_Config.m_InstallDir,
                                      m_Config.m_ClientType));
        QSignalSpy messages(&engine, &UpdateEngine::message);
        engine.task()->finish();
        QVERIFY(QFileInfo::exists(foreign + QStringLiteral("/letter.txt")));
        QVERIFY(!QFileInfo::exists(bundle.iniPath()));
        QVERIFY(texts(messages).join('|').contains(
            QStringLiteral("Not deleting %1: it is not an updater temporary directory")
                .arg(foreign)));
    }

    void resetAfterCancelDropsTheTask() {
        TestBundle bundle;
        TestEngine engine(&m_Config, nullptr);
        startSession(engine);
        QPointer<ScriptedTask> task = engine.task();
        // A failing task leaves the engine CANCELED. resetAfterCancel then returns it to PRE_INIT
        // without a session, and the task is deleted through the event loop.
        task->fail(QStringLiteral("broken"));
        QCOMPARE(engine.state(), CANCELED);
        engine.resetAfterCancel();
        QCOMPARE(engine.state(), PRE_INIT);
        QVERIFY(!engine.isSessionActive());
        QTRY_VERIFY(task.isNull());
    }

    void pollReportsDownloadFigures() {
        TestBundle bundle;
        TestEngine engine(&m_Config, nullptr);
        startSession(engine);
        ScriptedTask *task = engine.task();
        // The engine polls the task on its own. The spy waits up to 5 s for a report carrying
        // exactly these figures.
        task->m_Done = 100;
        task->m_Total = 400;
        task->m_Speed = 50;
        task->m_Downloading = true;
        QSignalSpy progress(&engine, &UpdateEngine::downloadProgress);
        QVERIFY(progress.wait(5000));
        QCOMPARE(progress.first(), (QList<QVariant>{100ULL, 400ULL, 50ULL, true}));
        task->finish();
        // Finishing the task ends the reports with an all-zero one.
        QCOMPARE(progress.last(), (QList<QVariant>{0ULL, 0ULL, 0ULL, false}));
    }

    void relaysTaskSignals() {
        TestBundle bundle;
        TestEngine engine(&m_Config, nullptr);
        startSession(engine);
        QSignalSpy progress(&engine, &UpdateEngine::updateProgress);
        QSignalSpy errors(&engine, &UpdateEngine::error);
        QSignalSpy messages(&engine, &UpdateEngine::message);
        // Task progress and task messages are relayed, and so are configuration messages; task
        // errors go out only on the error signal.
        engine.task()->progress(0.25);
        emit engine.task()->message(QStringLiteral("step"));
        emit m_Config.message(QStringLiteral("from the configuration"));
        engine.task()->fail(QStringLiteral("broken"));
        QCOMPARE(progress.last().at(0).toDouble(), 0.25);
        QCOMPARE(texts(errors), QStringList{QStringLiteral("broken")});
        QCOMPARE(texts(messages),
                 (QStringList{QStringLiteral("step"), QStringLiteral("from the configuration")}));
    }

    void proxy_data() {
        QTest::addColumn<QString>("specification");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        // An empty specification means no proxy at all; a specification without a port gets 3128.
        QTest::newRow("none: no system proxy") << "" << int(QNetworkProxy::NoProxy) << "" << 0;
        QTest::newRow("host and port") << "http://proxy.example:8080"
                                       << int(QNetworkProxy::HttpProxy) << "proxy.example" << 8080;
        QTest::newRow("no port: 3128")
            << "http://proxy.example" << int(QNetworkProxy::HttpProxy) << "proxy.example" << 3128;
    }
    void proxy() {
        QFETCH(QString, specification);
        TestBundle bundle;
        writeIni(bundle.iniPath(), QStringLiteral("update"),
                 {{QStringLiteral("proxy"), specification}});
        TestEngine engine(&m_Config, nullptr);
        // The engine's network manager is its child and has its proxy set during construction.
        const auto *network = engine.findChild<QNetworkAccessManager *>();
        QVERIFY(network != nullptr);
        QTEST(int(network->proxy().type()), "type");
        QTEST(network->proxy().hostName(), "host");
        QTEST(int(network->proxy().port()), "port");
    }

    void invalidProxyIsFatalOnceTheLoopRuns() {
        TestBundle bundle;
        writeIni(bundle.iniPath(), QStringLiteral("update"),
                 {{QStringLiteral("proxy"), QStringLiteral("http://[::1")}});
        TestEngine engine(&m_Config, nullptr);
        QSignalSpy fatal(&engine, &UpdateEngine::fatalError);
        // During construction the fatal error cannot reach anyone; it is emitted once the event
        // loop runs. initialize then refuses, and no task is made.
        QCOMPARE(fatal.count(), 0);  // nobody could listen during construction
        QVERIFY(fatal.wait());
        QCOMPARE(texts(fatal),
                 QStringList{QStringLiteral("'http://[::1' is an invalid proxy specification")});
        QVERIFY(!engine.initialize());
        QCOMPARE(engine.tasksMade(), 0);
    }
};

QTEST_MAIN(UpdateEngineTest)
#include "tst_updateengine.moc"
