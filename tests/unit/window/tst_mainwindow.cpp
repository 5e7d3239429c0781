/*
 * Tests MainWindow against a scripted TestEngine and a fresh TestBundle for each test. init resets
 * the shared m_Config and creates a new bundle, cleanup destroys the window and then the bundle,
 * and each test tunes m_Config before makeWindow builds and shows the window. Message boxes are
 * answered by a ModalAnswerer with preset buttons, and its m_Seen is compared with the expected
 * box texts. Tests that end the process run the event loop through runEventLoop and compare the
 * status it returns. The engine's task is driven directly (progress, fail, finish) to check the
 * window's reactions.
 */
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTextEdit>
#include <QTranslator>
#include <QtTest>

#include "configuration.h"
#include "enginetestsupport.h"
#include "mainwindow.h"
#include "processtools.h"
#include "updateinidata.h"

namespace {

// Copied into m_VersionNumber by init; it reappears as the "7" line of the arguments file expected
// in firstPassHandsOverToTheNewUpdater.
const int kVersion = 7;

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

    Configuration m_Config;
    // Recreated in init and reset in cleanup, so no test sees another test's bundle files.
    std::unique_ptr<TestBundle> m_Bundle;
    // Reset in cleanup before the bundle, so the window is gone before the files it may use are
    // removed.
    std::unique_ptr<MainWindow> m_Window;
    // Set by makeWindow and handed to the window's constructor; the test keeps this raw pointer
    // only to script the engine's task and read its state and task count.
    TestEngine *m_Engine = nullptr;

    void makeWindow() {
        // Made without a parent; a new engine is made for every window, so tasksMade() counts only
        // this window's sessions.
        m_Engine = new TestEngine(&m_Config, nullptr);
        m_Window = std::make_unique<MainWindow>(&m_Config, m_Engine);
        // The header label is filled from m_Config here, so the configuration must be set before
        // makeWindow; the header tests depend on this.
        m_Window->updateHeader();
        m_Window->show();
    }

    // Calls the slot by name through the meta-object; QVERIFY fails the test if no invokable
    // method of that name exists, but it returns only from this helper.
    void startUpdate() { QVERIFY(QMetaObject::invokeMethod(m_Window.get(), "onStartUpdate")); }

    /// A window whose scripted main task is running.
    void makeRunningWindow() {
        makeWindow();
        startUpdate();
        // Exactly one task in the RUNNING state is the precondition of every test built on this
        // helper.
        QCOMPARE(m_Engine->tasksMade(), 1);
        QCOMPARE(m_Engine->state(), RUNNING);
    }

    // Both lookups go by object name and dereference the result at once, so a renamed widget turns
    // into a null dereference rather than a clean test failure.
    QString details() const {
        return m_Window->findChild<QTextEdit *>(QStringLiteral("outputTextEdit"))->toPlainText();
    }
    int barValue() const {
        return m_Window->findChild<QProgressBar *>(QStringLiteral("totalProgressBar"))->value();
    }

    /// update.ini names a proxy that is no valid URL.
    void setInvalidProxy() {
        // The QSettings temporary writes the key when it is destroyed at the end of the statement,
        // before the window reads update.ini; the URL has an unclosed bracket.
        QSettings(m_Bundle->iniPath(), QSettings::IniFormat)
            .setValue(QStringLiteral("update/proxy"), QStringLiteral("http://[::1"));
    }
    /// Starts the update once the loop runs (a start-up tick while a box is
    /// open must not start a session) and checks that the invalid proxy's
    /// box is the only one, ending the process with status 2 before any task.
    void expectOnlyTheInvalidProxyBox() {
        ModalAnswerer answerer;
        // Queued so that startUpdate runs inside runEventLoop, after the loop has started.
        QTimer::singleShot(0, m_Window.get(), [this] { startUpdate(); });
        // runEventLoop returns the process's exit status; 2 is the status for the invalid proxy.
        QCOMPARE(runEventLoop(), 2);
        QCOMPARE(answerer.m_Seen,
                 QStringList{QStringLiteral("Error: 'http://[::1' is an invalid proxy "
                                            "specification")});
        // No task was created, so the box came before any session started.
        QCOMPARE(m_Engine->tasksMade(), 0);
    }

private slots:
    void init() {
        // Empties the temp folder so notices, session folders and markers from earlier tests
        // cannot satisfy or break this one.
        QVERIFY(clearTestTempDir());
        m_Bundle = std::make_unique<TestBundle>();
        // m_Config is a member shared by all tests, so every field a test may change is reset
        // here; m_Ready true means most tests need no version query before starting.
        m_Config.m_IsClientUpdate = 0;
        m_Config.m_Channel = 0;
        m_Config.m_ClientType = Configuration::defaultClientType(0);
        m_Config.m_VersionNumber = kVersion;
        m_Config.m_VersionString.clear();
        m_Config.m_TempDir.clear();
        m_Config.m_InstallDir.clear();
        m_Config.m_Ready = true;
    }
    void cleanup() {
        m_Window.reset();
        m_Bundle.reset();
    }

    void layout() {
        makeWindow();
        QCOMPARE(m_Window->objectName(), QStringLiteral("MainWindow"));
        QCOMPARE(m_Window->windowTitle(), QStringLiteral("Voxmere Client Update"));
        const auto *bar = m_Window->findChild<QProgressBar *>(QStringLiteral("totalProgressBar"));
        // A range of 0 to 1000 lets progress fractions show in thousandths, as the progressBar
        // rows check.
        QCOMPARE(bar->maximum(), 1000);
        QCOMPARE(bar->value(), 0);
        auto *button = m_Window->findChild<QPushButton *>(QStringLiteral("detailsButton"));
        QCOMPARE(button->text(), QStringLiteral("Details"));
        const auto *text = m_Window->findChild<QTextEdit *>(QStringLiteral("outputTextEdit"));
        // The details text stays hidden until the Details button is clicked.
        QVERIFY(!text->isVisible());
        button->click();
        QVERIFY(text->isVisible());
        const auto *banner = m_Window->findChild<QLabel *>(QStringLiteral("banner"));
        QVERIFY(!banner->pixmap(Qt::ReturnByValue).isNull());  // the compiled-in image
        const auto *logo = m_Window->findChild<QLabel *>(QStringLiteral("voxmereLabel"));
        QVERIFY(logo->isVisible());
        QVERIFY(!logo->pixmap(Qt::ReturnByValue).isNull());
        // Equal maximum width and height keep the logo square.
        QCOMPARE(logo->maximumWidth(), logo->maximumHeight());
    }

    // The German catalogue built into the bundle translates the window.
    void germanTranslation() {
        // Loading fails the test if the catalogue is not found in the translations folder.
        QTranslator german;
        QVERIFY(german.load(QStringLiteral("update_de"), QStringLiteral(VXM_TRANSLATIONS_DIR)));
        QVERIFY(QCoreApplication::installTranslator(&german));
        m_Config.m_VersionString = QStringLiteral("3.2.1");
        makeWindow();
        // The translator is removed right after the window is built, so the German header checked
        // below must have been produced during construction.
        QCoreApplication::removeTranslator(&german);
        const QString header =
            m_Window->findChild<QLabel *>(QStringLiteral("versionLabel"))->text();
        QVERIFY2(header.contains(QStringLiteral("Aktualisierung auf Voxmere 3.2.1")),
                 qPrintable(header));
        QVERIFY(header.contains(QStringLiteral("<strong>Kanal Stabil</strong>")));
        QVERIFY(header.contains(QStringLiteral("Schritt eins: Updater wird aktualisiert")));
    }

    // Both orders of the two start triggers must lead to exactly one session.
    void startTriggersStartOnce_data() {
        QTest::addColumn<bool>("readySignalFirst");
        QTest::newRow("ready() first, then the start-up tick") << true;
        QTest::newRow("start-up tick first, then ready()") << false;
    }
    void startTriggersStartOnce() {
        QFETCH(bool, readySignalFirst);
        // Not ready stands for a version query still running, during which a start must not create
        // a task.
        m_Config.m_Ready = false;
        makeWindow();
        startUpdate();  // an early tick while the version query still runs
        QCOMPARE(m_Engine->tasksMade(), 0);
        QCOMPARE(m_Engine->state(), PRE_INIT);

        // Ready is set before either trigger, so whichever arrives second finds the configuration
        // ready.
        m_Config.m_Ready = true;
        if (readySignalFirst) {
            emit m_Config.ready();
            startUpdate();
        } else {
            startUpdate();
            emit m_Config.ready();
        }
        QCOMPARE(m_Engine->tasksMade(), 1);
        QCOMPARE(m_Engine->state(), RUNNING);
        // Exactly one session folder, numbered 0, in the system temp folder shows that setup ran
        // once, not once per trigger.
        QCOMPARE(QDir(QDir::tempPath()).entryList({QStringLiteral("voxmere_temp_*")}),
                 QStringList{QStringLiteral("voxmere_temp_0")});
    }

    // A session that cannot be recorded is reported once, although both
    // start triggers arrive; the window then stays open and idle.
    void unwritableSessionReportedOnce() {
        // A directory at the path of update.ini makes writing the file fail.
        QVERIFY(QDir().mkpath(UpdateIniData::updateIniPath()));  // a folder where the file belongs
        makeWindow();
        // Two Ok answers are supplied in case each trigger opens a box; m_Seen holding one text
        // shows that only one was shown.
        ModalAnswerer answerer({QMessageBox::Ok, QMessageBox::Ok});
        startUpdate();
        emit m_Config.ready();
        QCOMPARE(answerer.m_Seen, QStringList{QStringLiteral(
                                      "Error: Failed to write update.ini. The updater does not "
                                      "seem to have the required write permissions.")});
        QCOMPARE(m_Engine->tasksMade(), 0);
        QCOMPARE(m_Engine->state(), PRE_INIT);
        // close() succeeds without a question because no session runs.
        QVERIFY(m_Window->close());
    }

    void abortQuestionNo() {
        makeRunningWindow();
        ModalAnswerer answerer({QMessageBox::No});
        // Answering No makes close() return false; the window stays shown and the task is not
        // asked to cancel.
        QVERIFY(!m_Window->close());
        QCOMPARE(answerer.m_Seen,
                 QStringList{QStringLiteral("Question: <p>Update in progress.</p><p>Are you sure "
                                            "you want to abort?</p>")});
        QVERIFY(m_Window->isVisible());
        QCOMPARE(m_Engine->state(), RUNNING);
        QVERIFY(!m_Engine->task()->isCancelRequested());
    }

    void abortQuestionYesEndsTheProcess() {
        makeRunningWindow();
        ModalAnswerer answerer({QMessageBox::Yes});
        // The close is queued into the event loop so that answering Yes can end the process, with
        // status 0.
        QTimer::singleShot(0, m_Window.get(), [this] { m_Window->close(); });
        QCOMPARE(runEventLoop(), 0);
        QCOMPARE(answerer.m_Seen.size(), 1);  // the question only, no "Update cancelled" box
        QVERIFY(answerer.m_Seen.first().startsWith(QStringLiteral("Question: ")));
        QCOMPARE(m_Engine->state(), CANCELED);
        // The abort is logged only in the details text; no cancellation message appears there
        // either.
        QVERIFY(!details().contains(QStringLiteral("Update cancelled")));
        QVERIFY(details().contains(QStringLiteral("User aborted update")));
    }

    void failedUpdateLeavesWindowOpen() {
        makeRunningWindow();
        // 0.3 of 1000 gives a bar value of 300.
        m_Engine->task()->progress(0.3);
        QCOMPARE(barValue(), 300);
        ModalAnswerer answerer;
        // A failure shows the error box first and then the cancellation box, writes both lines to
        // the details, resets the bar to 0 and returns the engine to PRE_INIT.
        m_Engine->task()->fail(QStringLiteral("Download of client.dylib failed"));
        QCOMPARE(answerer.m_Seen,
                 (QStringList{QStringLiteral("Error: Download of client.dylib failed"),
                              QStringLiteral("Update: Update cancelled. Push \"Details\" to check "
                                             "reasons.")}));
        QCOMPARE(details(), QStringLiteral("Download of client.dylib failed\nUpdate cancelled"));
        QCOMPARE(barValue(), 0);
        QVERIFY(m_Window->isVisible());
        QCOMPARE(m_Engine->state(), PRE_INIT);
        startUpdate();  // no second session in this process
        QCOMPARE(m_Engine->tasksMade(), 1);
        QVERIFY(m_Window->close());  // no question: nothing runs any more
    }

    // The pass selects the step line, a non-empty version text adds a bold title line before the
    // channel line, and channels 0, 1 and 2 are Stable, Beta and Alpha.
    void header_data() {
        QTest::addColumn<int>("isClientUpdate");
        QTest::addColumn<int>("channel");
        QTest::addColumn<QString>("versionString");
        QTest::addColumn<QString>("header");
        const QString first =
            "<div style=\"margin-top:0.2em;font-style:italic\">Step one: Updating updater</div>";
        const QString second =
            "<div style=\"margin-top:0.2em;font-style:italic\">Step two: Updating Voxmere "
            "client</div>";
        QTest::newRow("first pass, stable, no version text")
            << 0 << 0 << ""
            << "<div style=\"margin-top:0.2em\">You are currently on <strong>Stable "
               "channel</strong>.</div>" +
                   first;
        QTest::newRow("second pass, beta, version text")
            << 1 << 1 << "3.2.1"
            << "<div style=\"font-weight:bold;font-size:large\">Update to Voxmere 3.2.1</div>"
               "<div style=\"margin-top:0.2em\">You are currently on <strong>Beta "
               "channel</strong>.</div>" +
                   second;
        QTest::newRow("alpha")
            << 0 << 2 << ""
            << "<div style=\"margin-top:0.2em\">You are currently on <strong>Alpha "
               "channel</strong>.</div>" +
                   first;
        // Channel 5 has no name, so the strong element holds only the space before "channel".
        QTest::newRow("unknown channel: no name")
            << 1 << 5 << ""
            << "<div style=\"margin-top:0.2em\">You are currently on <strong> "
               "channel</strong>.</div>" +
                   second;
    }
    void header() {
        QFETCH(int, isClientUpdate);
        QFETCH(int, channel);
        QFETCH(QString, versionString);
        m_Config.m_IsClientUpdate = isClientUpdate;
        m_Config.m_Channel = channel;
        m_Config.m_VersionString = versionString;
        makeWindow();
        // QTEST compares the label text with this row's header column.
        QTEST(m_Window->findChild<QLabel *>(QStringLiteral("versionLabel"))->text(), "header");
    }

    void progressBar_data() {
        QTest::addColumn<double>("progress");
        QTest::addColumn<int>("value");
        // The bar value is the progress times 1000, truncated and clamped to 0..1000: 0.4567 gives
        // 456.7, so 456; 1.2 gives 1000; NaN gives 0.
        QTest::newRow("truncated thousandths") << 0.4567 << 456;
        QTest::newRow("just below the end") << 0.9999 << 999;
        QTest::newRow("weights above 1 are clamped") << 1.2 << 1000;
        QTest::newRow("negative is clamped") << -0.1 << 0;
        QTest::newRow("not a number") << qQNaN() << 0;
    }
    void progressBar() {
        QFETCH(double, progress);
        makeRunningWindow();
        m_Engine->task()->progress(progress);
        QTEST(barValue(), "value");
    }

    void invalidProxyEndsWithStatus2() {
        setInvalidProxy();
        makeWindow();
        expectOnlyTheInvalidProxyBox();
    }

    // Without a version the configuration would ask the version server;
    // with a proxy setting that names no proxy it asks nobody, and the user
    // sees the one box that names the setting.
    void invalidProxyIsTheOnlyReportWhenTheVersionIsUnknown() {
        setInvalidProxy();
        // Version 0 and not ready make the configuration need the version server before a session
        // can start.
        m_Config.m_VersionNumber = 0;
        m_Config.m_Ready = false;
        makeWindow();
        // The update command is accepted yet leaves m_Ready false, so the version is still unknown
        // when the proxy box appears.
        QVERIFY(m_Config.parseCommandLineOptions({QStringLiteral("update")}));
        QVERIFY(!m_Config.m_Ready);
        expectOnlyTheInvalidProxyBox();
    }

    void configurationFatalErrorEndsWithStatus1() {
        makeWindow();
        ModalAnswerer answerer;
        // The fatal error is emitted from inside the event loop; the window shows its text and
        // ends the process with status 1.
        QTimer::singleShot(0, &m_Config, [this] {
            emit m_Config.fatalError(QStringLiteral("Update server returned no version"));
        });
        QCOMPARE(runEventLoop(), 1);
        QCOMPARE(answerer.m_Seen,
                 QStringList{QStringLiteral("Error: Update server returned no version")});
    }

    void firstPassHandsOverToTheNewUpdater_data() {
        QTest::addColumn<QString>("versionString");
        QTest::addColumn<QByteArray>("arguments");
        // The arguments file holds one value per line: the client-update switch, the client type,
        // the version number, and the version text, or "#" when it is empty.
        QTest::newRow("no version text")
            << "" << QByteArray("--clientupdate\nclient_macosx\n7\n#\n");
        QTest::newRow("version text")
            << "3.2.1" << QByteArray("--clientupdate\nclient_macosx\n7\n3.2.1\n");
    }
    void firstPassHandsOverToTheNewUpdater() {
        QFETCH(QString, versionString);
        m_Config.m_VersionString = versionString;
        makeRunningWindow();
        // Finishing the first pass starts the hand-over to the updater in the session's temp
        // folder.
        m_Engine->task()->finish();
        QVERIFY(m_Window->isVisible());  // the hand-over waits a second
        // Waits up to ten seconds for the window to hide once the hand-over has run.
        QTRY_VERIFY_WITH_TIMEOUT(!m_Window->isVisible(), 10000);
        QTEST(readFile(ProcessTools::argsFilePath()), "arguments");
        // The starter script holds the new updater's executable path inside m_TempDir, with its
        // spaces escaped, in Latin-1.
        QCOMPARE(readFile(ProcessTools::starterScriptPath()),
                 ProcessTools::escapeSpaces(
                     m_Config.m_TempDir +
                     QStringLiteral("/SharedSupport/update.app/Contents/MacOS/update"))
                     .toLatin1());
    }

    void secondPassRepairsLinksAndStartsTheClient() {
        m_Config.m_IsClientUpdate = 1;
        // The second pass needs the client type that belongs to it.
        m_Config.m_ClientType = Configuration::defaultClientType(1);
        const QString shared = m_Bundle->m_Base;
        const QString toolFrameworks = shared + QStringLiteral("update.app/Contents/Frameworks/");
        const QString webEngine = shared + QStringLiteral("QtWebEngineProcess.app/Contents/MacOS/");
        QVERIFY(QDir().mkpath(toolFrameworks));
        QVERIFY(QDir().mkpath(webEngine));
        QVERIFY(QDir().mkpath(shared + QStringLiteral("crash_sender.app/Contents/Frameworks")));
        QVERIFY(QDir().mkpath(shared + QStringLiteral("plugin_setup.app/Contents")));
        // An existing framework link is left as it is; a resource entry in
        // the way is replaced by the link.
        QVERIFY(QFile::link(QStringLiteral("elsewhere"), toolFrameworks + "libQt5Core.dylib"));
        // An empty regular file where a resource link belongs; after the finish it must be a link.
        QFile planted(webEngine + QStringLiteral("icudtl.dat"));
        QVERIFY(planted.open(QIODevice::WriteOnly));
        planted.close();
        const QString client = m_Bundle->m_Contents + QStringLiteral("MacOS/vxmclient_mac");
        QVERIFY(QDir().mkpath(QFileInfo(client).absolutePath()));
        // The client executable is a copy of a start-marker program; its start is detected by the
        // marker file named in VXM_MARKER_FILE appearing.
        QVERIFY(QFile::copy(QStringLiteral(VXM_START_MARKER), client));
        const QString marker = QDir::tempPath() + QStringLiteral("/client-started.txt");
        qputenv("VXM_MARKER_FILE", QFile::encodeName(marker));

        makeRunningWindow();
        m_Engine->task()->finish();

        QCOMPARE(QFileInfo(toolFrameworks + "libQt5Core.dylib").symLinkTarget(),
                 toolFrameworks + "elsewhere");
        // A new framework link points into the bundle's Contents/Frameworks; cleanPath removes any
        // doubled separators before the comparison.
        QCOMPARE(QFile::symLinkTarget(toolFrameworks + "libQt5Gui.dylib"),
                 QDir::cleanPath(m_Bundle->m_Contents + "Frameworks/libQt5Gui.dylib"));
        QVERIFY(QFileInfo(shared + "plugin_setup.app/Contents/Frameworks/libQt5Positioning.dylib")
                    .isSymLink());
        QVERIFY(
            QFileInfo(shared + "crash_sender.app/Contents/Frameworks/libquazip.dylib").isSymLink());
        QVERIFY(QFileInfo(webEngine + "icudtl.dat").isSymLink());
        QVERIFY(QFileInfo(webEngine + "qtwebengine_locales").isSymLink());
        // After the links are repaired the window hides and the client starts, each within its own
        // timeout.
        QTRY_VERIFY_WITH_TIMEOUT(!m_Window->isVisible(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 15000);
    }

    void forceUpdateFiles_data() {
        QTest::addColumn<int>("isClientUpdate");
        QTest::addColumn<bool>("kept");
        // On the first pass delete_force_update_files removes both notices; on the second pass it
        // leaves both in place.
        QTest::newRow("first pass deletes them") << 0 << false;
        QTest::newRow("second pass keeps them") << 1 << true;
    }
    void forceUpdateFiles() {
        QFETCH(int, isClientUpdate);
        m_Config.m_IsClientUpdate = isClientUpdate;
        makeWindow();
        m_Window->write_force_update_file(QStringLiteral("vxm_force_update"));
        m_Window->write_force_update_file(QStringLiteral("vxm_force_update_check"));
        QVERIFY(QFileInfo::exists(QDir::tempPath() + QStringLiteral("/vxm_force_update")));
        m_Window->delete_force_update_files();
        QTEST(QFileInfo::exists(QDir::tempPath() + QStringLiteral("/vxm_force_update")), "kept");
        QTEST(QFileInfo::exists(QDir::tempPath() + QStringLiteral("/vxm_force_update_check")),
              "kept");
    }

    // A link is planted at the notice path, pointing at an existing file or at nothing.
    void forceUpdateNoticeReplacesPlantedLink_data() {
        QTest::addColumn<QString>("notice");
        QTest::addColumn<bool>("targetExists");
        QTest::newRow("link to a file") << "vxm_force_update" << true;
        QTest::newRow("dangling link") << "vxm_force_update" << false;
        QTest::newRow("check notice, link to a file") << "vxm_force_update_check" << true;
    }
    void forceUpdateNoticeReplacesPlantedLink() {
        QFETCH(QString, notice);
        QFETCH(bool, targetExists);
        const QString target = QDir::tempPath() + QStringLiteral("/elsewhere/victim");
        QVERIFY(QDir().mkpath(QFileInfo(target).path()));
        if (targetExists) {
            QVERIFY(writeFile(target, "precious"));
        }
        const QString path = QDir::tempPath() + QLatin1Char('/') + notice;
        QVERIFY(QFile::link(target, path));
        makeWindow();
        // Writing the notice replaces the link with an empty regular file, so the file at the
        // link's target is neither changed nor created.
        m_Window->write_force_update_file(notice);

        const QFileInfo written(path);
        QVERIFY(written.exists());
        QVERIFY(!written.isSymLink());
        QVERIFY(written.isFile());
        QCOMPARE(written.size(), 0);
        QCOMPARE(QFileInfo::exists(target), targetExists);
        if (targetExists) {
            QCOMPARE(readFile(target), QByteArray("precious"));
        }
        // The replacement is not reported as a failure in the details.
        QVERIFY(!details().contains(QStringLiteral("Failed to store force update notice")));
    }

    void rebootQuestion_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("notice");
        QTest::newRow("yes") << int(QMessageBox::Yes) << "vxm_force_update";
        // Yes leaves the force-update notice and No the check notice.
        QTest::newRow("no") << int(QMessageBox::No) << "vxm_force_update_check";
    }
    void rebootQuestion() {
        QFETCH(int, answer);
        QFETCH(QString, notice);
        makeRunningWindow();
        ModalAnswerer answerer({answer});
        // The request travels as the pipeline announces it: from the main
        // task through the engine to the window.
        QTimer::singleShot(0, m_Engine->task(), &TaskSpecification::rebootRequested);
        QCOMPARE(runEventLoop(), 0);
        QCOMPARE(answerer.m_Seen.size(), 1);
        QVERIFY(answerer.m_Seen.first().startsWith(QStringLiteral("Confirm reboot: ")));
        QVERIFY(QFileInfo::exists(QDir::tempPath() + QLatin1Char('/') + notice));
        // The session stays recorded for the next start.
        QVERIFY(QFileInfo::exists(m_Bundle->iniPath()));
    }
};

// QTEST_MAIN provides main; the moc include is needed because the Q_OBJECT class is defined in
// this file.
QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
