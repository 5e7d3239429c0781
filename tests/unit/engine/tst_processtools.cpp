/*
 * Unit tests for the process helpers: escaping spaces, writing the starter script and the argument
 * file, locating a bundle's executable, and starting the client or the new updater. Each
 * data-driven test pairs a _data method that fills named columns with a test method that reads
 * them through QFETCH and QTEST. The launch tests copy a marker program into place as the target
 * executable. They then wait for the file it writes, whose first line is the path it was started
 * as. Two tests put a directory where a file belongs to force a write to fail.
 */
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QtTest>

#include "bundlelauncher.h"
#include "enginetestsupport.h"
#include "processtools.h"

namespace {

// What stands at the starter script path before it is written: nothing, an older regular file, a
// link to an existing file, or a link to a missing one.
enum Planted { Nothing, OldFile, LinkToVictim, DanglingLink };

mode_t modeOf(const QString &path) {
    struct stat info {};
    // lstat reports a link itself and not its target. Only the permission bits are kept, and a
    // missing path yields 0.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

/// Places the marker program as `executable`; it records its start in the
/// returned marker file.
QString installMarker(const QString &executable) {
    QDir().mkpath(QFileInfo(executable).absolutePath());
    // An empty return tells the caller the copy did not happen.
    if (!QFile::copy(QStringLiteral(VXM_START_MARKER), executable)) {
        return QString();
    }
    QString marker = QDir::tempPath() + QStringLiteral("/started.txt");
    // Any earlier marker is removed first, so finding the marker later proves this start.
    QFile::remove(marker);
    // The started program inherits this variable and learns from it where to write.
    qputenv("VXM_MARKER_FILE", QFile::encodeName(marker));
    return marker;
}

}  // namespace

// Registers Planted so that it can be used as a QTest data column.
Q_DECLARE_METATYPE(Planted)

class ProcessToolsTest : public QObject {
    Q_OBJECT

private slots:
    void escapeSpaces_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("no space") << "/tmp/a/update"
                                  << "/tmp/a/update";
        // Only spaces gain a backslash; quotes and dollar signs are left alone, as the next row
        // checks.
        QTest::newRow("spaces") << "/tmp/voxmere temp 1/x y"
                                << "/tmp/voxmere\\ temp\\ 1/x\\ y";
        QTest::newRow("other characters stay") << "/tmp/a'b$c"
                                               << "/tmp/a'b$c";
    }
    void escapeSpaces() {
        QFETCH(QString, path);
        QTEST(ProcessTools::escapeSpaces(path), "escaped");
    }

    void starterScriptIsCreatedFresh_data() {
        QTest::addColumn<Planted>("planted");
        QTest::addColumn<int>("umask");
        QTest::newRow("no earlier script") << Nothing << 022;
        // With umask 0 and a world-writable older file, mode 0700 can come neither from the umask
        // nor from the old file.
        QTest::newRow("earlier script, open umask") << OldFile << 0;
        QTest::newRow("link to another file") << LinkToVictim << 022;
        QTest::newRow("dangling link") << DanglingLink << 077;
    }
    void starterScriptIsCreatedFresh() {
        QFETCH(Planted, planted);
        QFETCH(int, umask);
        const QString script = ProcessTools::starterScriptPath();
        const QString victim = QDir::tempPath() + QStringLiteral("/victim");
        QFile::remove(script);
        QVERIFY(writeFile(victim, "keep me"));
        if (planted == OldFile) {
            QVERIFY(writeFile(script, "an older and much longer starter line\n"));
            QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ReadOther | QFileDevice::WriteOther);
        } else if (planted == LinkToVictim) {
            QVERIFY(QFile::link(victim, script));
        } else if (planted == DanglingLink) {
            QVERIFY(QFile::link(victim + QStringLiteral(".missing"), script));
        }

        // The umask is changed only around the write and restored at once, so later tests see the
        // previous value.
        const mode_t previous = ::umask(static_cast<mode_t>(umask));
        const QString written = ProcessTools::writeStarterScript(QStringLiteral("/a\\ b/update"));
        ::umask(previous);

        QCOMPARE(written, script);
        // Each check rules out following the planted link: the script is a plain file, the victim
        // keeps its content, and the link's missing target is never created.
        QVERIFY(!QFileInfo(script).isSymLink());
        // The exact content has no trailing newline, and none of the longer older line remains.
        QCOMPARE(readFile(script), QByteArray("/a\\ b/update"));
        // Whatever the row's umask (0, 022 or 077) and the planted file's mode, the result is
        // exactly 0700.
        QCOMPARE(modeOf(script), mode_t(0700));
        QCOMPARE(readFile(victim), QByteArray("keep me"));
        QVERIFY(!QFileInfo::exists(victim + QStringLiteral(".missing")));
    }

    void starterScriptNotWritable() {
        // A directory in the script's place cannot be unlinked as a file.
        const QString script = ProcessTools::starterScriptPath();
        QFile::remove(script);
        QVERIFY(QDir().mkpath(script));
        // Failure is signalled by an empty path; the directory is removed afterwards so that later
        // tests find the path free.
        QCOMPARE(ProcessTools::writeStarterScript(QStringLiteral("x")), QString());
        QVERIFY(QDir().rmdir(script));
    }

    void argumentFileIsReplacedCompletely() {
        // The earlier file has more lines than the new argument list, so any leftover tail would
        // show up in the comparison.
        QVERIFY(
            writeFile(ProcessTools::argsFilePath(), "--nouser\nupdate_macosx\n1\n2\n3\n4\n5\n"));
        QVERIFY(ProcessTools::writeArgsFile({QStringLiteral("--clientupdate"),
                                             QStringLiteral("client_macosx"), QStringLiteral("77"),
                                             QStringLiteral("#")}));
        // Every argument, including the last, ends with its own newline.
        QCOMPARE(readFile(ProcessTools::argsFilePath()),
                 QByteArray("--clientupdate\nclient_macosx\n77\n#\n"));
    }

    void bundleExecutable_data() {
        QTest::addColumn<QString>("bundle");
        QTest::addColumn<QString>("executable");
        // The executable name differs per bundle: vxmclient_mac for the client and update for the
        // updater, both under Contents/MacOS.
        QTest::newRow("client") << "/x/Voxmere Client.app"
                                << "/x/Voxmere Client.app/Contents/MacOS/vxmclient_mac";
        QTest::newRow("updater") << "/t/SharedSupport/update.app"
                                 << "/t/SharedSupport/update.app/Contents/MacOS/update";
    }
    void bundleExecutable() {
        QFETCH(QString, bundle);
        QTEST(BundleLauncher::bundleExecutable(bundle), "executable");
    }

    void startsTheClientDetached() {
        const QString bundle =
            QDir::tempPath() + QStringLiteral("/Applications/Voxmere Client.app");
        const QString marker =
            installMarker(bundle + QStringLiteral("/Contents/MacOS/vxmclient_mac"));
        QVERIFY(!marker.isEmpty());
        // The helper receives the bundle's Contents directory with a trailing slash, not the
        // bundle path itself.
        ProcessTools::startVxmClient(bundle + QStringLiteral("/Contents/"));
        // The start is detached, so the test polls the event loop for up to 15 s until the marker
        // appears.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 15000);
        const QStringList lines = QString::fromLocal8Bit(readFile(marker)).split('\n');
        // Both sides are compared in canonical form, because the temporary path may pass through
        // links.
        QCOMPARE(QFileInfo(lines.first()).canonicalFilePath(),
                 QFileInfo(bundle + QStringLiteral("/Contents/MacOS/vxmclient_mac"))
                     .canonicalFilePath());
        QCOMPARE(lines.size(), 2);  // no arguments, then the final line break
    }

    void startsTheNewUpdaterThroughTheScript() {
        // The directory name contains spaces, so the script must hold the escaped path.
        const QString tempDir = QDir::tempPath() + QStringLiteral("/voxmere temp 1");
        const QString executable =
            tempDir + QStringLiteral("/SharedSupport/update.app/Contents/MacOS/update");
        const QString marker = installMarker(executable);
        QVERIFY(!marker.isEmpty());
        // The planted content must be replaced by the start.
        QVERIFY(writeFile(ProcessTools::starterScriptPath(), "echo planted\n"));

        ProcessTools::startClientUpdater(
            tempDir, {QStringLiteral("--clientupdate"), QStringLiteral("client_macosx"),
                      QStringLiteral("8"), QStringLiteral("2.0 beta")});

        // The script holds the escaped executable path as Latin-1 bytes, with no newline.
        QCOMPARE(readFile(ProcessTools::starterScriptPath()),
                 ProcessTools::escapeSpaces(executable).toLatin1());
        QCOMPARE(modeOf(ProcessTools::starterScriptPath()), mode_t(0700));
        QCOMPARE(readFile(ProcessTools::argsFilePath()),
                 QByteArray("--clientupdate\nclient_macosx\n8\n2.0 beta\n"));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 15000);
        // The marker records the plain, unescaped path the program was started as.
        QCOMPARE(QString::fromLocal8Bit(readFile(marker)).split('\n').first(), executable);
    }

    void noNewUpdaterWithoutItsArguments() {
        // A directory in the argument file's place cannot be unlinked as a
        // file; the starter script is then never written, so nothing starts.
        const QString argsFile = ProcessTools::argsFilePath();
        QFile::remove(argsFile);
        QVERIFY(QDir().mkpath(argsFile));
        QVERIFY(writeFile(ProcessTools::starterScriptPath(), "echo planted\n"));

        ProcessTools::startClientUpdater(QDir::tempPath() + QStringLiteral("/voxmere temp 2"),
                                         {QStringLiteral("--clientupdate")});

        // The planted content being unchanged shows that no script was written.
        QCOMPARE(readFile(ProcessTools::starterScriptPath()), QByteArray("echo planted\n"));
        QVERIFY(QDir().rmdir(argsFile));
    }
};

// Supplies main, which creates the application and runs every private slot, each data row
// included.
QTEST_MAIN(ProcessToolsTest)
#include "tst_processtools.moc"
