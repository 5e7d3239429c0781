/*
 * Checks how Configuration starts an update run: which pass, client type and version it takes from
 * the command line or, on a bare start, from an argument file in the temp directory, and when it
 * queries the server instead of being ready. It also checks how the CONFIG and INSTALL update.ini
 * files set channel, base URL, streams and proxy, and how a session temp directory is named,
 * created and recorded. init points the updater base directory (INSTALL) at a fresh folder and
 * deletes the CONFIG ini, the argument file and every voxmere_temp_* entry, so no test sees
 * another's record. Helpers write the input files before each Configuration is built.
 */
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include "configuration.h"
#include "updatechecker.h"
#include "vxm_build_config.h"

// Every test runs with a private TMPDIR and VXM_CONFIG_DIR (isolated.sh); the
// updater base directory is pointed at a fresh folder inside TMPDIR.
class ConfigurationTest : public QObject {
    Q_OBJECT

private:
    // Owned by the fixture: made in init, and deleted in cleanup after the override that points at
    // it is lifted.
    QTemporaryDir *m_Base = nullptr;

    // Ends with a slash so file names and "../" can be appended; m_InstallDir is expected as this
    // plus "../".
    QString baseDir() const { return m_Base->path() + QStringLiteral("/"); }
    // Configuration::configDir() already ends with '/' (defaults checks it), so the file name is
    // appended directly.
    static QString configIni() { return Configuration::configDir() + QStringLiteral("update.ini"); }
    QString installIni() const { return baseDir() + QStringLiteral("update.ini"); }

    // Makes the parent directory first, then writes each map key as a group/key path such as
    // Channel/beta and flushes it with sync before a Configuration reads the file.
    static void writeIni(const QString &path, const QVariantMap &values) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QSettings settings(path, QSettings::IniFormat);
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            settings.setValue(it.key(), it.value());
        }
        settings.sync();
    }
    // The argument file a bare start reads. Whether it still exists afterwards tells a test if it
    // was honoured, since a refused or ignored file is deleted.
    static QString argsFilePath() {
        return QDir::tempPath() + QStringLiteral("/vxmclientupdateargs");
    }
    /// A session directory as the updater makes it: private to the user.
    static QString privateSessionDir() {
        QString dir = QDir::tempPath() + QStringLiteral("/voxmere_temp_7");
        // QVERIFY returns from the function it sits in when it fails, which a function returning
        // QString cannot do. The checks therefore run in a lambda called on the spot; the test
        // still fails, and dir is still returned.
        [&] {
            QVERIFY(QDir().mkpath(dir));
            // Owner read, write and execute only, mode 0700: the "private" state that the session
            // rows below start from.
            QVERIFY(
                QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }();
        return dir;
    }
    // Writes the current/ group into INSTALL's update.ini as a pass records its session: the
    // version, the session dir, a fixed install path and the pass type.
    void recordSession(int version, const QString &type, const QString &dir) const {
        writeIni(installIni(), {{"current/version", version},
                                {"current/dir", dir},
                                {"current/vxmdir", "/i/Contents/"},
                                {"current/type", type}});
    }
    // Writes the bytes unchanged, with no newline added, so each row controls exactly how the file
    // ends.
    static void writeArgsFile(const QByteArray &bytes) {
        QFile file(argsFilePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // A started query is a checker owned by the configuration, which waits
    // for its answer before it is ready.
    static bool queryStarted(const Configuration &configuration) {
        // A checker child alone is not enough; it counts as a started query only while m_Ready is
        // still false.
        const bool checker = configuration.findChild<UpdateChecker *>() != nullptr;
        return checker && !configuration.m_Ready;
    }

private slots:
    void init() {
        // Each test gets its own base folder, so INSTALL's update.ini starts absent.
        m_Base = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/base-XXXXXX"));
        QVERIFY(m_Base->isValid());
        Configuration::overrideUpdaterBaseDir(m_Base->path());
        QFile::remove(configIni());
        QFile::remove(QDir::tempPath() + QStringLiteral("/vxmclientupdateargs"));
        // Each matching name is removed both as a file or link and as a directory tree, since the
        // tests leave all of these behind.
        const QStringList sessions =
            QDir::temp().entryList({QStringLiteral("voxmere_temp_*")},
                                   QDir::AllEntries | QDir::System);  // dangling links too
        for (const QString &name : sessions) {
            QFile::remove(QDir::temp().filePath(name));
            QDir(QDir::temp().filePath(name)).removeRecursively();
        }
    }
    void cleanup() {
        // An empty path lifts the override before the folder it names is deleted.
        Configuration::overrideUpdaterBaseDir(QString());
        delete m_Base;
        m_Base = nullptr;
    }

    // Each row gives the words, whether parsing succeeds, and the values it must leave. query is
    // true exactly in the rows where no version was given.
    void commandLineForms_data() {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("isClientUpdate");
        QTest::addColumn<QString>("clientType");
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("versionString");
        QTest::addColumn<bool>("query");

        const QString p = QStringLiteral("update");
        QTest::newRow("nothing") << QStringList{p} << true << 0 << "update_macosx" << 0 << ""
                                 << true;
        // --clientupdate alone already switches the pass and its default type, but without a
        // version the server is still asked.
        QTest::newRow("clientupdate alone")
            << QStringList{p, "--clientupdate"} << true << 1 << "client_macosx" << 0 << "" << true;
        // A "#" in the text position leaves the version string empty.
        QTest::newRow("clientupdate with #")
            << QStringList{p, "--clientupdate", "client_macosx", "77", "#"} << true << 1
            << "client_macosx" << 77 << "" << false;
        QTest::newRow("nouser with text")
            << QStringList{p, "--nouser", "update_macosx", "77", "3.2.1"} << true << 0
            << "update_macosx" << 77 << "3.2.1" << false;
        QTest::newRow("flag form without text")
            << QStringList{p, "--nouser", "update_macosx", "12"} << true << 0 << "update_macosx"
            << 12 << "" << false;
        QTest::newRow("flag form, bad version")
            << QStringList{p, "--nouser", "update_macosx", "abc"} << false << 0 << "update_macosx"
            << 0 << "" << false;
        // Type and version without a flag are taken only as exactly the second and third words;
        // the two-word and four-word rows below keep the defaults.
        QTest::newRow("positional") << QStringList{p, "client_macosx", "42"} << true << 0
                                    << "client_macosx" << 42 << "" << false;
        QTest::newRow("positional, bad version") << QStringList{p, "client_macosx", "4x2"} << false
                                                 << 0 << "client_macosx" << 0 << "" << false;
        QTest::newRow("two words: type ignored")
            << QStringList{p, "client_macosx"} << true << 0 << "update_macosx" << 0 << "" << true;
        QTest::newRow("four words without flag")
            << QStringList{p, "a", "b", "c"} << true << 0 << "update_macosx" << 0 << "" << true;
        // Only the lower-case flag counts. With five words the positional form does not apply
        // either, so every value stays at its default.
        QTest::newRow("flag is case-sensitive")
            << QStringList{p, "--ClientUpdate", "client_macosx", "5"} << true << 0
            << "update_macosx" << 0 << "" << true;
        // Words after the text are ignored rather than refused.
        QTest::newRow("extra words ignored")
            << QStringList{p, "--clientupdate", "client_macosx", "9", "v9", "x", "y"} << true << 1
            << "client_macosx" << 9 << "v9" << false;
    }
    void commandLineForms() {
        QFETCH(QStringList, words);
        QFETCH(bool, accepted);
        Configuration configuration;
        // A refused command line must raise fatalError exactly once, and an accepted one never.
        QSignalSpy fatal(&configuration, &Configuration::fatalError);
        QCOMPARE(configuration.parseCommandLineOptions(words), accepted);
        QCOMPARE(fatal.count(), accepted ? 0 : 1);
        if (!accepted) {
            // The message quotes the last word, which in both refused rows is the version, e.g.
            // "Invalid version nr (4x2)".
            QCOMPARE(fatal.at(0).at(0).toString(),
                     QStringLiteral("Invalid version nr (%1)").arg(words.at(words.size() - 1)));
            return;
        }
        QTEST(configuration.m_IsClientUpdate, "isClientUpdate");
        QTEST(configuration.m_ClientType, "clientType");
        QTEST(configuration.m_VersionNumber, "version");
        QTEST(configuration.m_VersionString, "versionString");
        QTEST(queryStarted(configuration), "query");
        // m_Ready and a started query exclude each other.
        QCOMPARE(configuration.m_Ready, !queryStarted(configuration));
    }

    // The file holds one word per line. The rows check that blank lines are skipped, that a NUL
    // byte ends the arguments, and that bytes are read as Latin-1, so 0xE9 must give the same text
    // QString::fromLatin1 does.
    void argumentFile_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("isClientUpdate");
        QTest::addColumn<QString>("clientType");
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("versionString");

        QTest::newRow("plain") << QByteArray("--clientupdate\nclient_macosx\n31\n#") << 1
                               << "client_macosx" << 31 << "";
        QTest::newRow("blank lines and trailing newline")
            << QByteArray("\n--clientupdate\n\n\nclient_macosx\n31\n\nv31\n\n") << 1
            << "client_macosx" << 31 << "v31";
        QTest::newRow("NUL ends the arguments")
            << QByteArray("--nouser\nupdate_macosx\n8\nv8") + QByteArray(1, '\0') +
                   QByteArray("\nignored\n")
            << 0 << "update_macosx" << 8 << "v8";
        QTest::newRow("Latin-1 text") << QByteArray("--nouser\nupdate_macosx\n8\nv\xe9") << 0
                                      << "update_macosx" << 8 << QString::fromLatin1("v\xe9");
    }
    void argumentFile() {
        QFETCH(QByteArray, bytes);
        // The second pass's own record, which a second-pass file continues.
        recordSession(31, QStringLiteral("client_macosx"), privateSessionDir());
        writeArgsFile(bytes);
        Configuration configuration;
        // Only the program name is passed, which is what makes Configuration read the argument
        // file; m_Ready then shows that no server query was started.
        QVERIFY(configuration.parseCommandLineOptions(QStringList{QStringLiteral("update")}));
        QTEST(configuration.m_IsClientUpdate, "isClientUpdate");
        QTEST(configuration.m_ClientType, "clientType");
        QTEST(configuration.m_VersionNumber, "version");
        QTEST(configuration.m_VersionString, "versionString");
        QVERIFY(configuration.m_Ready);
    }

    void argumentFileMustContinueTheRecordedSession_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("recordedVersion");  // 0: no record
        QTest::addColumn<QString>("recordedType");
        QTest::addColumn<QString>("dirState");
        QTest::addColumn<bool>("honoured");
        QTest::addColumn<bool>("sessionDied");

        const QByteArray second = "--clientupdate\nclient_macosx\n31\n#\n";
        const QString client = QStringLiteral("client_macosx");
        // Only a record with the same version and client type, naming an existing private
        // directory, gets the file honoured. Every other row falls back to a first pass.
        QTest::newRow("continues the record")
            << second << 31 << client << "private" << true << false;
        QTest::newRow("no record: left by a dead pass")
            << second << 0 << client << "private" << false << false;
        // A first-pass record of the same version is the only case that sets
        // m_RecordedSessionDied; version 30 in the next row does not set it.
        QTest::newRow("record of a first pass: its second pass died")
            << second << 31 << "update_macosx"
            << "private" << false << true;
        QTest::newRow("first-pass record of another version") << second << 30 << "update_macosx"
                                                              << "private" << false << false;
        QTest::newRow("record of another version")
            << second << 30 << client << "private" << false << false;
        QTest::newRow("recorded directory gone")
            << second << 31 << client << "gone" << false << false;
        QTest::newRow("recorded directory writable by others")
            << second << 31 << client << "mode 0777" << false << false;
        QTest::newRow("recorded directory is a link")
            << second << 31 << client << "link" << false << false;
    }
    void argumentFileMustContinueTheRecordedSession() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, recordedVersion);
        QFETCH(QString, recordedType);
        QFETCH(QString, dirState);
        QFETCH(bool, honoured);
        QFETCH(bool, sessionDied);
        QString dir = privateSessionDir();
        // Each state spoils the private directory made above in one way, and the record then names
        // the spoiled path.
        if (dirState == QLatin1String("gone")) {
            QVERIFY(QDir(dir).removeRecursively());
        } else if (dirState == QLatin1String("mode 0777")) {
            // Qt permission flags use one hex digit per class (owner, user, group, other), so
            // 0x7777 grants read, write and execute to everyone, as mode 0777 does.
            QVERIFY(QFile::setPermissions(dir, QFileDevice::Permissions(0x7777)));
        } else if (dirState == QLatin1String("link")) {
            // The record then names a symbolic link whose target is itself a private directory.
            const QString link = QDir::tempPath() + QStringLiteral("/voxmere_temp_3");
            QVERIFY(QFile::link(dir, link));
            dir = link;
        }
        if (recordedVersion != 0) {
            recordSession(recordedVersion, recordedType, dir);
        }
        writeArgsFile(bytes);

        Configuration configuration;
        QSignalSpy fatal(&configuration, &Configuration::fatalError);
        QVERIFY(configuration.parseCommandLineOptions(QStringList{QStringLiteral("update")}));
        QCOMPARE(fatal.count(), 0);
        // The file is left in place only when it was honoured; a file that does not continue the
        // record is deleted without any fatalError.
        QCOMPARE(QFileInfo::exists(argsFilePath()), honoured);
        QCOMPARE(configuration.m_RecordedSessionDied, sessionDied);
        if (honoured) {
            QCOMPARE(configuration.m_IsClientUpdate, 1);
            QCOMPARE(configuration.m_VersionNumber, 31);
            QVERIFY(configuration.m_Ready);
            return;
        }
        // A start without parameters: a first pass that asks the server.
        QCOMPARE(configuration.m_IsClientUpdate, 0);
        QCOMPARE(configuration.m_ClientType, QStringLiteral("update_macosx"));
        QCOMPARE(configuration.m_VersionNumber, 0);
        QVERIFY(configuration.m_VersionString.isEmpty());
        QVERIFY(queryStarted(configuration));
    }

    // No record is written here, yet the version is still rejected. A bad number in the file is
    // reported before the file is matched against any record, and the file is then deleted, so a
    // later start does not meet it again.
    void unparsableArgumentFileRefusedOnce() {
        writeArgsFile("--clientupdate\nclient_macosx\nNaN\n#\n");
        Configuration configuration;
        QSignalSpy fatal(&configuration, &Configuration::fatalError);
        QVERIFY(!configuration.parseCommandLineOptions(QStringList{QStringLiteral("update")}));
        QCOMPARE(fatal.count(), 1);
        QCOMPARE(fatal.at(0).at(0).toString(), QStringLiteral("Invalid version nr (NaN)"));
        QVERIFY(!QFileInfo::exists(argsFilePath()));
    }

    // With a type and version on the command line the file is not used at all: the version is the
    // command line's 5, not the file's 31.
    void argumentFileIgnoredWithArguments() {
        writeArgsFile("--clientupdate\nclient_macosx\n31\n#");
        Configuration configuration;
        QVERIFY(configuration.parseCommandLineOptions({"update", "update_macosx", "5"}));
        QCOMPARE(configuration.m_IsClientUpdate, 0);
        QCOMPARE(configuration.m_VersionNumber, 5);
    }

    // CONFIG lives in Configuration::configDir(), INSTALL in the base folder. The rows show that
    // CONFIG's value wins when both set beta, and that either spelling of beta set true selects
    // channel 1. An alpha URL selects channel 2, gains a trailing slash, and lets alphaRevno
    // replace the command line's version.
    void channel_data() {
        QTest::addColumn<QVariantMap>("config");   // CONFIG/update.ini, empty: none
        QTest::addColumn<QVariantMap>("install");  // INSTALL/update.ini, empty: none
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("baseUrl");

        const QString builtIn = QString::fromUtf8(vxm::build::kUpdateBaseUrl);
        const QVariantMap none;
        QTest::newRow("no update.ini") << none << none << 0 << 5 << builtIn;
        QTest::newRow("beta in INSTALL")
            << none << QVariantMap{{"Channel/beta", true}} << 1 << 5 << builtIn;
        QTest::newRow("Beta spelled with capital")
            << none << QVariantMap{{"Channel/Beta", "true"}} << 1 << 5 << builtIn;
        QTest::newRow("beta false, Beta true")
            << none << QVariantMap{{"Channel/beta", false}, {"Channel/Beta", true}} << 1 << 5
            << builtIn;
        QTest::newRow("CONFIG before INSTALL")
            << QVariantMap{{"Channel/beta", false}} << QVariantMap{{"Channel/beta", true}} << 0 << 5
            << builtIn;
        QTest::newRow("alpha gets its slash, revision overrides")
            << QVariantMap{{"Channel/alpha", "http://alpha.example/files"},
                           {"Channel/alphaRevno", 77}}
            << none << 2 << 77 << "http://alpha.example/files/";
        QTest::newRow("alpha in INSTALL keeps its slash")
            << none
            << QVariantMap{{"Channel/alpha", "http://alpha.example/f/"}, {"Channel/alphaRevno", 3}}
            << 2 << 3 << "http://alpha.example/f/";
        QTest::newRow("other groups only")
            << none << QVariantMap{{"update/streams", 2}} << 0 << 5 << builtIn;
    }
    void channel() {
        QFETCH(QVariantMap, config);
        QFETCH(QVariantMap, install);
        if (!config.isEmpty()) {
            writeIni(configIni(), config);
        }
        if (!install.isEmpty()) {
            writeIni(installIni(), install);
        }
        // updateBaseUrl is global state. Clearing it means the expected value, the built-in one
        // included, must have been set by this parse.
        updateBaseUrl.clear();
        Configuration configuration;
        // Every row parses the same command line with version 5, so any other version comes from
        // alphaRevno.
        QVERIFY(configuration.parseCommandLineOptions({"update", "client_macosx", "5"}));
        QTEST(configuration.m_Channel, "channel");
        QTEST(configuration.m_VersionNumber, "version");
        QTEST(updateBaseUrl, "baseUrl");
    }

    // An alpha revision replaces even a version that would be refused: "x" raises no fatalError,
    // the version becomes 77, and no query starts.
    void alphaRevisionBeatsInvalidCommandLine() {
        writeIni(configIni(), {{"Channel/alpha", "http://a/"}, {"Channel/alphaRevno", 77}});
        Configuration configuration;
        QSignalSpy fatal(&configuration, &Configuration::fatalError);
        QVERIFY(
            configuration.parseCommandLineOptions({"update", "--nouser", "update_macosx", "x"}));
        QCOMPARE(configuration.m_VersionNumber, 77);
        QCOMPARE(fatal.count(), 0);
        QVERIFY(!queryStarted(configuration));
    }

    // Any streams value that is missing, not a number, or not above zero gives the default of 6.
    void streams_data() {
        QTest::addColumn<QVariant>("streams");
        QTest::addColumn<int>("expected");
        QTest::newRow("absent") << QVariant() << 6;
        QTest::newRow("two") << QVariant(2) << 2;
        QTest::newRow("zero") << QVariant(0) << 6;
        QTest::newRow("negative") << QVariant(-3) << 6;
        QTest::newRow("not a number") << QVariant("many") << 6;
    }
    void streams() {
        QFETCH(QVariant, streams);
        // The proxy is written in every row, so each row also checks that a bad streams value does
        // not stop the proxy from being read.
        QVariantMap values{{"update/proxy", "http://proxy:3128"}};
        if (streams.isValid()) {
            values.insert(QStringLiteral("update/streams"), streams);
        }
        writeIni(installIni(), values);
        Configuration configuration;
        // Reads only the update.ini settings, with no command line parsed first.
        configuration.loadUpdateSettings();
        QTEST(configuration.m_Streams, "expected");
        QCOMPARE(configuration.m_Proxy, QStringLiteral("http://proxy:3128"));
    }

    // Numbers are tried upward from 0, and any existing entry, file or directory, makes a number
    // taken. Here 0 is a directory and 1 a file, so 2 is used.
    void tempDirNaming() {
        const QString prefix = QDir::tempPath() + QStringLiteral("/voxmere_temp_");
        QVERIFY(QDir().mkpath(prefix + "0"));
        QFile taken(prefix + "1");  // a file takes a name as well
        QVERIFY(taken.open(QIODevice::WriteOnly));
        taken.close();
        Configuration configuration;
        // Empty temp and install paths ask for a new session; the install directory is then the
        // base folder's parent.
        QVERIFY(configuration.initalizeStart(QString(), QString()));
        QCOMPARE(configuration.m_TempDir, prefix + "2");
        QVERIFY(QFileInfo(prefix + "2").isDir());
        QCOMPARE(configuration.m_InstallDir, baseDir() + QStringLiteral("../"));
    }

    void tempDirCreatedPrivately_data() {
        QTest::addColumn<QString>("planted");
        QTest::newRow("directory writable by everyone") << "open directory";
        QTest::newRow("dangling link") << "dangling link";
        QTest::newRow("link to a directory") << "directory link";
    }
    // Whatever is planted at number 0 is passed over: a world-writable directory, a dangling link
    // or a link to a directory. Number 1 is made afresh.
    void tempDirCreatedPrivately() {
        QFETCH(QString, planted);
        const QString prefix = QDir::tempPath() + QStringLiteral("/voxmere_temp_");
        const QString elsewhere = QDir::tempPath() + QStringLiteral("/elsewhere");
        if (planted == QLatin1String("open directory")) {
            QVERIFY(QDir().mkpath(prefix + "0"));
            QVERIFY(QFile::setPermissions(prefix + "0", QFileDevice::Permissions(0x7777)));
        } else {
            if (planted == QLatin1String("directory link")) {
                QVERIFY(QDir().mkpath(elsewhere));
            }
            QVERIFY(QFile::link(elsewhere, prefix + "0"));
        }
        // The mode must not depend on the creation mask.
        const mode_t savedMask = ::umask(0);
        Configuration configuration;
        const bool started = configuration.initalizeStart(QString(), QString());
        ::umask(savedMask);
        QVERIFY(started);
        QCOMPARE(configuration.m_TempDir, prefix + "1");
        struct stat info {};
        // lstat, not stat, so a link made at number 1 would show up as a link and fail the
        // directory check.
        QCOMPARE(::lstat(QFile::encodeName(prefix + "1").constData(), &info), 0);
        QVERIFY(S_ISDIR(info.st_mode));
        // The umask was 0 during creation, so any bits beyond 0700 asked for at creation would
        // show up here.
        QCOMPARE(info.st_mode & 07777, mode_t(0700));
        // No link was followed: a dangling link's target is never created, and a linked directory
        // is neither removed nor used.
        QCOMPARE(QFileInfo::exists(elsewhere), planted == QLatin1String("directory link"));
    }

    void tempDirRecordedBeforeItExists_data() {
        QTest::addColumn<bool>("recordOk");
        QTest::newRow("recorded") << true;
        QTest::newRow("record refused") << false;
    }
    // The callback receives the new directory's path while that path does not yet exist and
    // m_InstallDir is already set. Returning false stops the start before the directory is
    // created.
    void tempDirRecordedBeforeItExists() {
        QFETCH(bool, recordOk);
        QStringList recorded;
        Configuration configuration;
        QSignalSpy fatal(&configuration, &Configuration::fatalError);
        const bool started =
            configuration.initalizeStart(QString(), QString(), [&](const QString &dir) {
                recorded.append(dir + (QFileInfo::exists(dir) ? " exists" : "") + " in " +
                                configuration.m_InstallDir);
                return recordOk;
            });
        const QString dir = QDir::tempPath() + QStringLiteral("/voxmere_temp_0");
        QCOMPARE(started, recordOk);
        // There is no " exists" in the text, so the callback ran before creation, and exactly
        // once.
        QCOMPARE(recorded, QStringList{dir + " in " + baseDir() + "../"});
        QCOMPARE(QFileInfo::exists(dir), recordOk);
        QCOMPARE(fatal.count(), 0);  // the caller reports a refused record
    }

    // Given paths are kept as they are and no new directory is made; a continued session reuses
    // its recorded one.
    void tempDirKeptForContinuedSession() {
        Configuration configuration;
        QVERIFY(configuration.initalizeStart("/t/voxmere_temp_4", "/i/Contents/"));
        QCOMPARE(configuration.m_TempDir, QStringLiteral("/t/voxmere_temp_4"));
        QCOMPARE(configuration.m_InstallDir, QStringLiteral("/i/Contents/"));
        QVERIFY(!QFileInfo::exists(QDir::tempPath() + QStringLiteral("/voxmere_temp_0")));
    }

    // With names 0 to 999 all taken by files, the search stops after 1000 tries with one
    // fatalError and never makes number 1000.
    void tempDirGivesUpAfter1000() {
        const QString prefix = QDir::tempPath() + QStringLiteral("/voxmere_temp_");
        for (int n = 0; n < 1000; ++n) {
            // Each file is created, then closed again when file goes out of scope.
            QFile file(prefix + QString::number(n));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        Configuration configuration;
        QSignalSpy fatal(&configuration, &Configuration::fatalError);
        QVERIFY(!configuration.initalizeStart(QString(), QString()));
        QCOMPARE(fatal.count(), 1);
        QCOMPARE(fatal.at(0).at(0).toString(), QStringLiteral("Unable to create temp directory."));
        QVERIFY(!QFileInfo::exists(prefix + "1000"));
    }

    void defaults() {
        // Argument 1 selects the client type and 0 the update one.
        QCOMPARE(Configuration::defaultClientType(1), QStringLiteral("client_macosx"));
        QCOMPARE(Configuration::defaultClientType(0), QStringLiteral("update_macosx"));
        QVERIFY(Configuration::configDir().endsWith(QLatin1Char('/')));
        const QByteArray saved = qgetenv("VXM_CONFIG_DIR");
        // With VXM_CONFIG_DIR empty, the directory falls back to one ending in /Voxmere/. The
        // saved value is put back afterwards so later tests keep their private directory.
        qputenv("VXM_CONFIG_DIR", QByteArray());
        QVERIFY(Configuration::configDir().endsWith(QStringLiteral("/Voxmere/")));
        qputenv("VXM_CONFIG_DIR", saved);
    }
};

// QTEST_MAIN builds main for this class. The .moc include is needed because a Q_OBJECT class is
// declared in this .cpp file.
QTEST_MAIN(ConfigurationTest)
#include "tst_configuration.moc"
