// The list step on real product inis, installations and downloads in a
// temporary directory, with real SHA-512 hashes, run as a task on the real
// event loop and thread pool.
//
// Table texts may hold tokens: {sha:TEXT} (SHA-512 of TEXT, lower case),
// {SHA:TEXT} (upper case), {install} (the installation directory). Expected
// list entries are written as "D:section|name|hash|size" (download),
// "R:section|name|finalHash|finalSize|targetName|patchName" (replace; a
// copied entry's carried hash follows as "|copyHash" when it has one),
// "X:name|recursive" (delete), "PRE:name|arg,arg|required" and "POST:...",
// "LD:path" (a link that becomes a directory), "L:path|target" (a link to
// place) and "M:path|755" (a mode to settle).
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopedPointer>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include "configuration.h"
#include "makedownloadreplacelisttaskspecification.h"
#include "rsacrypt.h"
#include "updatefilelists.h"

namespace {

// Every run posts one of these first: the client text when m_IsClientUpdate is 1 and the updater
// text when it is 0, as fileRule and updaterFileCopy expect.
const QString kCompilingClient = QStringLiteral("Compiling download and replace list for client");
const QString kCompilingUpdater = QStringLiteral("Compiling download and replace list for updater");

// The text each test expects once for a section holding a refused line, where section is the name
// in brackets in the ini.
QString warningFor(const QString &section) {
    return QStringLiteral("Warning: product ini contains invalid line in section %1").arg(section);
}

// Lower-case hex of the SHA-512 of the UTF-8 bytes, 128 characters long. A {sha:TEXT} token
// becomes this, and the hashes in the expected entries are built from it.
QString sha512Of(const QString &text) {
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha512).toHex());
}

// Booleans appear as true or false in the expected entries, as in "X:old/lib.dylib|false".
QString text(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The first arg call fills %1 to %3 and the second puts the size into %4, giving for example
// "D:client|readme.txt|<hash of r>|1".
QString describe(const DownloadItem &item) {
    return QStringLiteral("D:%1|%2|%3|%4").arg(item.section, item.name, item.hash).arg(item.size);
}

// The carried hash gets its own leading bar only when it is set. A whole-file replace reads
// "R:client|bin/app._lzma2_|<hash>|20|bin/app|". A two-part line gives
// "R:client|readme.txt||0|||<hash of r>": empty final hash, size 0, empty target and patch names,
// then the carried hash.
QString describe(const ReplaceItem &item) {
    const QString copyHash =
        item.copyHash.isEmpty() ? QString() : QStringLiteral("|") + item.copyHash;
    return QStringLiteral("R:%1|%2|%3|%4|%5|%6%7")
        .arg(item.section, item.name, item.finalHash)
        .arg(item.finalSize)
        .arg(item.targetName, item.patchName, copyHash);
}

// The recursive flag follows the name as text, for example "X:old/lib.dylib|true" for delete code
// 2.
QString describe(const DeleteItem &item) {
    return QStringLiteral("X:%1|%2").arg(item.name, text(item.recursive));
}

// list is the prefix, PRE or POST. The arguments are joined with commas, so two arguments give
// "POST:tool|mode=quiet,dir=<install>|false".
QString describe(const InstallCommand &item, const char *list) {
    return QStringLiteral("%1:%2|%3|%4")
        .arg(QLatin1String(list), item.name, item.args.join(QLatin1Char(',')), text(item.required));
}

// Flattens the destination into one list in a fixed order of kinds: downloads, replaces, deletes,
// pre- and post-install commands, link directories, links, then modes. Each kind keeps the order
// the list step produced, so expected tables must group entries kind by kind in this order for
// QCOMPARE to pass.
QStringList describeAll(const UpdateFileLists &lists) {
    QStringList all;
    for (const DownloadItem &item : lists.downloadList) {
        all << describe(item);
    }
    for (const ReplaceItem &item : lists.replaceList) {
        all << describe(item);
    }
    for (const DeleteItem &item : lists.deleteList) {
        all << describe(item);
    }
    for (const InstallCommand &item : lists.preInstallList) {
        all << describe(item, "PRE");
    }
    for (const InstallCommand &item : lists.postInstallList) {
        all << describe(item, "POST");
    }
    for (const QString &path : lists.linkDirList) {
        all << QStringLiteral("LD:") + path;
    }
    for (const LinkItem &item : lists.linkList) {
        all << QStringLiteral("L:%1|%2").arg(item.path, item.target);
    }
    for (const ModeItem &item : lists.modeList) {
        // The executable flag is shown as the mode it stands for, for example
        // "M:Helpers/tool|755".
        all << QStringLiteral("M:%1|%2").arg(item.path, item.executable ? "755" : "644");
    }
    return all;
}

}  // namespace

// Qt Test calls initTestCase once, then calls init before each test function and before each data
// row. Every row therefore starts from a new temporary root and empty lists.
class TestFileLists : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void targetPath_data();
    void targetPath();

    void workedExample();
    void fileRule_data();
    void fileRule();
    void deleteRule_data();
    void deleteRule();
    void commandRule_data();
    void commandRule();
    void failures_data();
    void failures();
    void unsafeNames_data();
    void unsafeNames();
    void currentFileMode_data();
    void currentFileMode();
    void deleteKeyNamingTheInstallation_data();
    void deleteKeyNamingTheInstallation();
    void updaterFileCopy_data();
    void updaterFileCopy();
    void linksInTheInstallation_data();
    void linksInTheInstallation();
    void installationNotThereYet();
    void leftoversNextToACurrentLink();

private:
    // Replaces {sha:…} and {SHA:…} tokens and {install} in an ini text or in expected entries.
    QString expand(QString text) const;
    QStringList expand(const QStringList &texts) const;
    // Writes "path=content" entries under dir; "path/" makes a directory.
    void writeFiles(const QString &dir, const QStringList &entries);
    // Writes the given ini text to the configured product ini path after token expansion.
    void writeProductIni(const QString &text);
    // Runs the list step as a task; its outcome, messages and progress are kept.
    void runListStep();

    // Held through a pointer so init can put in a new directory for each test. Resetting destroys
    // the previous QTemporaryDir, which removes its tree.
    QScopedPointer<QTemporaryDir> m_Root;
    Configuration m_Config;
    // The lists the task fills. init clears them, and failures fills them in advance to check that
    // a failing run leaves them unchanged.
    UpdateFileLists m_Destination;
    // State of the task after the last run, compared against Finished or Failed. It is Idle until
    // runListStep sets it.
    int m_State = Idle;
    // Every message the task emitted, in order. Tests compare the whole list, so an unexpected
    // warning fails them.
    QStringList m_Messages;
    // Each progress value the task reported, in order. workedExample checks both how many there
    // are and their values.
    QList<double> m_Progress;
};

void TestFileLists::initTestCase() {
    RsaCrypt::registerAlgorithms();
}

void TestFileLists::init() {
    // A new root holds install/Contents as the installation and temp as the temporary directory,
    // side by side. A key that climbs one level out of the installation therefore reaches
    // install/, which is still inside the root.
    m_Root.reset(new QTemporaryDir);
    QVERIFY(m_Root->isValid());
    QVERIFY(QDir().mkpath(m_Root->filePath(QStringLiteral("install/Contents"))));
    QVERIFY(QDir().mkpath(m_Root->filePath(QStringLiteral("temp"))));
    // The client pass is the default. fileRule and updaterFileCopy switch to the updater pass by
    // setting 0.
    m_Config.m_IsClientUpdate = 1;
    // The installation path keeps a trailing slash because tests append names directly to it, as
    // in m_InstallDir + "F/Res". The temporary path has no trailing slash and is joined with '/'.
    m_Config.m_InstallDir = m_Root->filePath(QStringLiteral("install/Contents")) + QLatin1Char('/');
    m_Config.m_TempDir = m_Root->filePath(QStringLiteral("temp"));
    m_Destination.clear();
    m_Messages.clear();
    m_Progress.clear();
}

QString TestFileLists::expand(QString text) const {
    // TEXT may hold anything but '}', including newlines, as in {sha:content 2\n}.
    static const QRegularExpression kToken(QStringLiteral("\\{(sha|SHA):([^}]*)\\}"));
    // Each pass replaces the first token found and then matches again from the start, because the
    // replacement shifts later offsets. A hex hash holds no braces, so each pass removes one token
    // and the loop ends. For example "{SHA:r}" becomes the 128 upper-case hex digits of the
    // SHA-512 of "r".
    for (QRegularExpressionMatch m = kToken.match(text); m.hasMatch(); m = kToken.match(text)) {
        const QString hash = sha512Of(m.captured(2));
        text.replace(m.capturedStart(), m.capturedLength(),
                     m.captured(1) == QLatin1String("SHA") ? hash.toUpper() : hash);
    }
    // {install} becomes the installation path with its trailing slash, so "{install}old.txt" names
    // a file directly inside it. replace edits the string in place and returns it.
    return text.replace(QStringLiteral("{install}"), m_Config.m_InstallDir);
}

QStringList TestFileLists::expand(const QStringList &texts) const {
    QStringList expanded;
    for (const QString &text : texts) {
        expanded << expand(text);
    }
    return expanded;
}

// A QVERIFY inside this helper only returns from the helper: the test is marked failed, but the
// caller carries on.
void TestFileLists::writeFiles(const QString &dir, const QStringList &entries) {
    for (const QString &entry : entries) {
        // The path is everything before the first '=' and the content is everything after it, '='
        // signs included. "bin/app=app2" makes dir/bin/app holding the four bytes app2, with no
        // newline.
        const QString path = dir + QLatin1Char('/') + entry.section(QLatin1Char('='), 0, 0);
        // An entry ending in '/' makes a directory only, so "readme.txt/" makes readme.txt a
        // directory.
        if (path.endsWith(QLatin1Char('/'))) {
            QVERIFY(QDir().mkpath(path));
            continue;
        }
        // Parent directories are made first, so deep entries need no separate directory lines.
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
        file.write(entry.section(QLatin1Char('='), 1).toUtf8());
    }
}

// Tokens are expanded first, so ini lines may carry {sha:TEXT} hashes and {install} paths.
void TestFileLists::writeProductIni(const QString &text) {
    QFile file(m_Config.productIniPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(expand(text).toUtf8());
}

void TestFileLists::runListStep() {
    // The last argument scales the reported progress: workedExample expects the final report to be
    // 0.05 and the worker's 3/5 report to be 0.6 * 0.05.
    MakeDownloadReplaceListTaskSpecification task(&m_Config, &m_Destination, nullptr, 0.05);
    // Both signals are connected before execute, so nothing emitted early in the run is missed.
    // this is the context object for the lambdas.
    connect(&task, &TaskSpecification::message, this,
            [this](const QString &message) { m_Messages << message; });
    connect(&task, &TaskSpecification::updateProgress, this,
            [this](double doneFrac) { m_Progress << doneFrac; });
    task.execute();
    // Processes events for up to 30 seconds until the state leaves Running. Messages and progress
    // emitted meanwhile reach the lambdas through this event loop.
    QTRY_VERIFY_WITH_TIMEOUT(task.state() != Running, 30000);
    m_State = task.state();
}

// Each row gives the path that ReplaceItem::targetPath builds. It uses the target name when one is
// set and the name otherwise, puts a prefix before the last path component, and places
// common_client entries under SharedSupport/. For example, target "c/d/t" with prefix "x" gives
// "c/d/xt".
void TestFileLists::targetPath_data() {
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("targetName");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("expected");
    QTest::newRow("name") << "client"
                          << "a/b"
                          << ""
                          << ""
                          << "a/b";
    QTest::newRow("target name wins") << "client"
                                      << "a/b._lzma2_"
                                      << "a/b"
                                      << ""
                                      << "a/b";
    QTest::newRow("prefix keeps the directory") << "client"
                                                << "a/b"
                                                << ""
                                                << "x"
                                                << "a/xb";
    QTest::newRow("prefix without directory") << "client"
                                              << "b"
                                              << ""
                                              << "x"
                                              << "xb";
    QTest::newRow("prefix on target name") << "client"
                                           << "n"
                                           << "c/d/t"
                                           << "x"
                                           << "c/d/xt";
    QTest::newRow("common_client") << "common_client"
                                   << "a/b"
                                   << ""
                                   << ""
                                   << "SharedSupport/a/b";
    QTest::newRow("common_client with prefix") << "common_client"
                                               << "b"
                                               << ""
                                               << "x"
                                               << "SharedSupport/xb";
}

// Calls targetPath on a bare item, with no task and no files, so only the path rule is exercised.
void TestFileLists::targetPath() {
    QFETCH(QString, section);
    QFETCH(QString, name);
    QFETCH(QString, targetName);
    QFETCH(QString, prefix);
    QFETCH(QString, expected);
    ReplaceItem item;
    item.section = section;
    item.name = name;
    item.targetName = targetName;
    QCOMPARE(item.targetPath(prefix), expected);
}

void TestFileLists::workedExample() {
    // The fixture supplies three installed files and a product ini. The expected lists show
    // bin/app getting a patch, old/lib.dylib named for deletion and one post-install tool.
    const QString fixture = QStringLiteral(VXM_FIXTURE_DIR "/worked_example");
    for (const char *file : {"bin/app", "readme.txt", "old/lib.dylib"}) {
        const QString to = m_Config.m_InstallDir + QLatin1String(file);
        QVERIFY(QDir().mkpath(QFileInfo(to).absolutePath()));
        QVERIFY(QFile::copy(fixture + "/install/" + QLatin1String(file), to));
    }
    QVERIFY(QFile::copy(fixture + "/vxm_client_macosx.ini", m_Config.productIniPath()));
    // Each ignoreMessage both silences one debug line and requires it: Qt Test fails the function
    // if a listed message never arrives.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Found patch for \"bin/app._lzma2_\""));
    QTest::ignoreMessage(QtDebugMsg,
                         QRegularExpression("^Queueing download: \"bin/app._lzma2_\"$"));

    runListStep();
    QCOMPARE(m_State, int(Finished));
    QCOMPARE(m_Messages, QStringList{kCompilingClient});
    // h2 is the final hash of bin/app and h3 the hash of the patch download, as the expected R and
    // D entries use them.
    const QString h2 = sha512Of("app 2.0\n");
    const QString h3 = sha512Of("patch 1.0 to 2.0\n");
    // Expects one patch download, the replace that applies it to bin/app, a non-recursive delete,
    // and one optional post-install command whose directory argument has become the installation
    // path.
    QCOMPARE(describeAll(m_Destination),
             QStringList({"D:client|bin/app.7_patch_|" + h3 + "|200",
                          "R:client|bin/app._lzma2_|" + h2 + "|3000|bin/app|bin/app.7_patch_",
                          "X:old/lib.dylib|false",
                          "POST:tool|mode=quiet,dir=" + m_Config.m_InstallDir + "|false"}));
    // Five keys in all; only the two file lines and the delete line advance,
    // so the worker's last report is 3/5 before the task's own end.
    QCOMPARE(m_Progress.size(), 4);
    // The third report is the worker's 3/5 = 0.6, scaled by 0.05 to 0.03. QCOMPARE on doubles
    // compares fuzzily, so the task may compute the product in another order.
    QCOMPARE(m_Progress.at(2), 0.6 * 0.05);
    QCOMPARE(m_Progress.last(), 0.05);
}

// A two-part file line reads name=hash::size. A five-part line reads
// name=hash::size::finalHash::finalSize::targetName. A patch line, whose name holds _patch_, has
// the same five parts, and its third part is the hash the installed file must have for that patch
// to be chosen.
void TestFileLists::fileRule_data() {
    QTest::addColumn<int>("pass");
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QStringList>("downloaded");
    QTest::addColumn<QString>("ini");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("warnings");
    // "path=content" that must be in the temporary directory afterwards;
    // "!path" that must not.
    QTest::addColumn<QStringList>("tempAfter");

    // A whole-file line: download bin/app._lzma2_ (hash of z, 10 bytes), which becomes bin/app
    // with the hash of app2 and 20 bytes.
    const QString lzma = "bin/app._lzma2_={sha:z}::10::{sha:app2}::20::bin/app\n";
    // Three patches to bin/app, each starting from a different installed content: app1, app2old
    // and app3.
    const QString threePatches =
        "bin/app.1_patch_={sha:p1}::5::{sha:app1}::18::bin/app\n"
        "bin/app.2_patch_={sha:p2}::6::{sha:app2old}::18::bin/app\n"
        "bin/app.3_patch_={sha:p3}::7::{sha:app3}::18::bin/app\n";
    // replaceApp ends with an empty patch-name field, so rows append the chosen patch's name to
    // it.
    const QString wholeApp = "D:client|bin/app._lzma2_|{sha:z}|10";
    const QString replaceApp = "R:client|bin/app._lzma2_|{sha:app2}|20|bin/app|";
    const QStringList none;

    // The installed file already has the final hash, so nothing is queued and, on the client pass,
    // nothing is copied into temp.
    QTest::newRow("installed file has the final hash")
        << 1 << QStringList{"bin/app=app2"} << none << "[client]\n" + lzma + threePatches << none
        << none << QStringList{"!bin/app"};
    // app0 matches no patch's source hash, so the whole file is downloaded.
    QTest::newRow("installed file matches none of three patches")
        << 1 << QStringList{"bin/app=app0"} << none << "[client]\n" + lzma + threePatches
        << QStringList{wholeApp, replaceApp} << none << none;
    // The installed app2old is the source of the second patch, so that patch is downloaded and
    // named in the replace.
    QTest::newRow("second of three patches matches")
        << 1 << QStringList{"bin/app=app2old"} << none << "[client]\n" + lzma + threePatches
        << QStringList{"D:client|bin/app.2_patch_|{sha:p2}|6", replaceApp + "bin/app.2_patch_"}
        << none << none;
    // Both patches start from app1, and the row expects the .9 patch.
    QTest::newRow("two patches match: the later key is tried first")
        << 1 << QStringList{"bin/app=app1"} << none
        << "[client]\n" + lzma +
               "bin/app.1_patch_={sha:p1}::5::{sha:app1}::18::bin/app\n"
               "bin/app.9_patch_={sha:p9}::9::{sha:app1}::18::bin/app\n"
        << QStringList{"D:client|bin/app.9_patch_|{sha:p9}|9", replaceApp + "bin/app.9_patch_"}
        << none << none;
    // With nothing installed no patch can apply, so the whole file is queued.
    QTest::newRow("not installed: whole download although patches exist")
        << 1 << none << none << "[client]\n" + lzma + threePatches
        << QStringList{wholeApp, replaceApp} << none << none;
    // A download already in temp with the listed hash is not fetched again, but the replace is
    // still queued.
    QTest::newRow("download already present with the right hash")
        << 1 << none << QStringList{"bin/app._lzma2_=z"} << "[client]\n" + lzma
        << QStringList{replaceApp} << none << none;
    // A temp file whose hash differs counts as absent.
    QTest::newRow("download present with other content")
        << 1 << none << QStringList{"bin/app._lzma2_=truncated"} << "[client]\n" + lzma
        << QStringList{wholeApp, replaceApp} << none << none;
    // The chosen patch, already present with its hash, is only named in the replace.
    QTest::newRow("chosen patch already downloaded")
        << 1 << QStringList{"bin/app=app1"} << QStringList{"bin/app.1_patch_=p1"}
        << "[client]\n" + lzma + threePatches << QStringList{replaceApp + "bin/app.1_patch_"}
        << none << none;
    QTest::newRow("two-part line, installed file matches part 1")
        << 1 << QStringList{"readme.txt=r"} << none << "[client]\nreadme.txt={sha:r}::1\n"
        << none << none << none;
    // An upper-case hash in the ini still matches the lower-case digest.
    QTest::newRow("two-part line, hash in upper case")
        << 1 << QStringList{"readme.txt=r"} << none << "[client]\nreadme.txt={SHA:r}::1\n"
        << none << none << none;
    // The installed file differs from the two-part line, so the file is downloaded and the replace
    // carries the line's hash.
    QTest::newRow("two-part line, installed file differs")
        << 1 << QStringList{"readme.txt=old"} << none << "[client]\nreadme.txt={sha:r}::1\n"
        << QStringList{"D:client|readme.txt|{sha:r}|1", "R:client|readme.txt||0|||{sha:r}"} << none
        << none;
    // A directory at the file's place is never taken as the current file.
    QTest::newRow("installed path is a directory: never matches")
        << 1 << QStringList{"readme.txt/"} << none << "[client]\nreadme.txt={sha:r}::1\n"
        << QStringList{"D:client|readme.txt|{sha:r}|1", "R:client|readme.txt||0|||{sha:r}"} << none
        << none;
    // With an empty hash no entry carries a hash, so the replace has no carried-hash field at all.
    QTest::newRow("empty download hash: the RSA check decides, no signature")
        << 1 << QStringList{"readme.txt=r"} << none << "[client]\nreadme.txt=::1\n"
        << QStringList{"D:client|readme.txt||1", "R:client|readme.txt||0||"} << none << none;
    // A three-part file line gives one warning for its section and is left out. The lines after it
    // are still read.
    QTest::newRow("three-part file line skipped, the run goes on")
        << 1 << none << none << "[client]\nbad.txt=a::1::b\nreadme.txt={sha:r}::1\n"
        << QStringList{"D:client|readme.txt|{sha:r}|1", "R:client|readme.txt||0|||{sha:r}"}
        << QStringList{"client"} << none;
    // ".." counts only as a whole path component, so these names pass the name check.
    QTest::newRow("dots inside names are not a .. component")
        << 1 << none << none << "[client]\nv1..2/a..b.txt={sha:r}::1\n"
        << QStringList{"D:client|v1..2/a..b.txt|{sha:r}|1", "R:client|v1..2/a..b.txt||0|||{sha:r}"}
        << none << none;
    // A common_client name is looked up under SharedSupport/, where the installed file matches, so
    // nothing is queued.
    QTest::newRow("common_client is looked up under SharedSupport/")
        << 1 << QStringList{"SharedSupport/lib.txt=l"} << none
        << "[common_client]\nlib.txt={sha:l}::1\n"
        << none << none << none;
    // The same file at the top level is not the one looked at.
    QTest::newRow("common_client file outside SharedSupport/ is not the installed one")
        << 1 << QStringList{"lib.txt=l"} << none << "[common_client]\nlib.txt={sha:l}::1\n"
        << QStringList{"D:common_client|lib.txt|{sha:l}|1", "R:common_client|lib.txt||0|||{sha:l}"}
        << none << none;
    // On the updater pass, current files are copied into temp under their names: both the [update]
    // file and bin/app, whose content is already final. The download file itself is not created.
    QTest::newRow("updater pass copies current files into the temporary tree")
        << 0 << QStringList{"MacOS/update=u1", "bin/app=app2"} << none
        << "[update]\nMacOS/update={sha:u1}::2\n" + lzma << none << none
        << QStringList{"MacOS/update=u1", "bin/app=app2", "!bin/app._lzma2_"};
    // On the updater pass a common_client file keeps its SharedSupport/ prefix in temp.
    QTest::newRow("updater pass copies common_client files under SharedSupport/")
        << 0 << QStringList{"SharedSupport/lib.txt=l"} << none
        << "[common_client]\nlib.txt={sha:l}::1\n"
        << none << none << QStringList{"SharedSupport/lib.txt=l", "!lib.txt"};
}

void TestFileLists::fileRule() {
    QFETCH(int, pass);
    QFETCH(QStringList, installed);
    QFETCH(QStringList, downloaded);
    QFETCH(QString, ini);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, warnings);
    QFETCH(QStringList, tempAfter);

    // 1 runs the client pass and 0 the updater pass.
    m_Config.m_IsClientUpdate = pass;
    writeFiles(m_Config.m_InstallDir, installed);
    writeFiles(m_Config.m_TempDir, downloaded);
    writeProductIni(ini);
    runListStep();

    QCOMPARE(m_State, int(Finished));
    // The pass's own message comes first, then one warning per listed section, in that order.
    QStringList messages{pass == 1 ? kCompilingClient : kCompilingUpdater};
    for (const QString &section : warnings) {
        messages << warningFor(section);
    }
    QCOMPARE(m_Messages, messages);
    QCOMPARE(describeAll(m_Destination), expand(expected));
    for (const QString &entry : tempAfter) {
        // For a "!" entry this path would keep the '!', so that branch builds its path from
        // entry.mid(1) instead.
        const QString path = m_Config.m_TempDir + QLatin1Char('/') + entry.section('=', 0, 0);
        if (entry.startsWith(QLatin1Char('!'))) {
            QVERIFY2(!QFileInfo::exists(m_Config.m_TempDir + '/' + entry.mid(1)),
                     qPrintable(entry));
            continue;
        }
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        // The content after the first '=' is compared as text.
        QCOMPARE(QString::fromUtf8(file.readAll()), entry.section('=', 1));
    }
}

// Delete lines read name=code. These rows show 0, 1, 9 and 11 giving a plain delete, 2 a recursive
// one on a file or a directory, and 10, 12 and 100 no entry. A name with nothing installed gives
// no entry either.
void TestFileLists::deleteRule_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("installed");
    QTest::addColumn<QStringList>("expected");
    const QStringList none;
    const QStringList plain{"X:old/lib.dylib|false"};
    for (const char *code : {"0", "1", "9", "11"}) {
        QTest::newRow(code) << code << "old/lib.dylib=x" << plain;
    }
    QTest::newRow("2 is recursive") << "2"
                                    << "old/lib.dylib=x" << QStringList{"X:old/lib.dylib|true"};
    QTest::newRow("2 on a directory") << "2"
                                      << "old/lib.dylib/" << QStringList{"X:old/lib.dylib|true"};
    QTest::newRow("10 is ignored") << "10"
                                   << "old/lib.dylib=x" << none;
    QTest::newRow("12 is ignored") << "12"
                                   << "old/lib.dylib=x" << none;
    QTest::newRow("100 is ignored") << "100"
                                    << "old/lib.dylib=x" << none;
    QTest::newRow("missing file") << "1"
                                  << "other=x" << none;
}

// Only the lists are compared here; messages for ignored codes are not checked.
void TestFileLists::deleteRule() {
    QFETCH(QString, code);
    QFETCH(QString, installed);
    QFETCH(QStringList, expected);
    writeFiles(m_Config.m_InstallDir, {installed});
    writeProductIni("[delete]\nold/lib.dylib=" + code + "\n");
    runListStep();
    QCOMPARE(m_State, int(Finished));
    QCOMPARE(describeAll(m_Destination), expected);
}

// Command lines read name=platforms[, arguments[, requirement]], with the platforms and the
// arguments each split at ::. The rows show that platform names match regardless of case (mac,
// MAC, Mac) and that each matching element gives one entry. They also show __VXM_DIR__ replaced by
// the installation path at every occurrence, and that only the exact word optional makes a command
// not required.
void TestFileLists::commandRule_data() {
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("linux64::mac::MAC: one entry per mac element")
        << "postinstall"
        << "linux64::mac::MAC" << QStringList{"POST:tool||true", "POST:tool||true"};
    QTest::newRow("only a platform list: no arguments, required")
        << "preinstall"
        << "mac" << QStringList{"PRE:tool||true"};
    QTest::newRow("__VXM_DIR__ replaced, optional")
        << "preinstall"
        << "mac::win64, mode=quiet::dir=__VXM_DIR__, optional"
        << QStringList{"PRE:tool|mode=quiet,dir={install}|false"};
    QTest::newRow("every occurrence replaced")
        << "postinstall"
        << "Mac, __VXM_DIR__a__VXM_DIR__::b" << QStringList{"POST:tool|{install}a{install},b|true"};
    QTest::newRow("a requirement other than optional is required")
        << "postinstall"
        << "mac, -x, Optional" << QStringList{"POST:tool|-x|true"};
    QTest::newRow("other platforms only") << "postinstall"
                                          << "win32::win64::linux32::linux64, -x" << QStringList();
    QTest::newRow("unknown platform names are ignored") << "postinstall"
                                                        << "macos::darwin" << QStringList();
}

// Each row writes one command named tool. The single expected message shows that no row counts as
// an invalid line, even the rows that produce no entry.
void TestFileLists::commandRule() {
    QFETCH(QString, section);
    QFETCH(QString, value);
    QFETCH(QStringList, expected);
    writeProductIni("[" + section + "]\ntool=" + value + "\n");
    runListStep();
    QCOMPARE(m_State, int(Finished));
    QCOMPARE(m_Messages, QStringList{kCompilingClient});
    QCOMPARE(describeAll(m_Destination), expand(expected));
}

// Unlike a bad file line, a patch line with a wrong part count fails the whole step, in any
// section, and the section's warning is the failure message. A missing ini, an empty one, or one
// whose keys lie only outside sections or in [General] fails with "No files in product ini".
void TestFileLists::failures_data() {
    QTest::addColumn<bool>("writeIni");
    QTest::addColumn<QString>("ini");
    QTest::addColumn<QString>("message");
    QTest::newRow("patch line with four parts")
        << true << "[client]\nreadme.txt={sha:r}::1\nbin/app.1_patch_=a::1::b::2\n"
        << warningFor("client");
    QTest::newRow("patch line with six parts in a later section")
        << true << "[client]\nreadme.txt={sha:r}::1\n[delete]\nold_patch_=a::1::b::2::c::d\nold=1\n"
        << warningFor("delete");
    QTest::newRow("missing product ini") << false << ""
                                         << "No files in product ini";
    QTest::newRow("empty product ini") << true << ""
                                       << "No files in product ini";
    QTest::newRow("keys outside any section only")
        << true << "readme.txt={sha:r}::1\n[General]\nx=1\n"
        << "No files in product ini";
}

void TestFileLists::failures() {
    QFETCH(bool, writeIni);
    QFETCH(QString, ini);
    QFETCH(QString, message);
    // With writeIni false the product ini stays absent.
    if (writeIni) {
        writeProductIni(ini);
    }
    // What an earlier successful run published must stay untouched.
    m_Destination.deleteList << DeleteItem{"earlier", true};
    m_Destination.downloadList << DownloadItem{"client", "earlier", "h", 1};
    runListStep();
    QCOMPARE(m_State, int(Failed));
    // Only the pass message and the failure message are posted.
    QCOMPARE(m_Messages, QStringList({kCompilingClient, message}));
    // The prefilled entries come back unchanged. describeAll lists the download before the delete,
    // whatever order they were added in.
    QCOMPARE(describeAll(m_Destination), QStringList({"D:client|earlier|h|1", "X:earlier|true"}));
}

// Each row adds one line that is refused with one warning for its section, while the rest of the
// ini is still used. The refused name or target climbs out of the tree, runs through a link, uses
// a beside or aside name, or holds a NUL.
void TestFileLists::unsafeNames_data() {
    QTest::addColumn<QString>("ini");
    QTest::addColumn<QString>("warningSection");
    QTest::addColumn<QStringList>("expected");
    // Each row also lists readme.txt, which is valid and must still be queued.
    const QStringList readme{"D:client|readme.txt|{sha:r}|1", "R:client|readme.txt||0|||{sha:r}"};
    const QString valid = "[client]\nreadme.txt={sha:r}::1\n";
    // Within each kind the expected entries follow the sorted order of their keys, not their order
    // in the ini: bin/app._lzma2_ sorts before readme.txt.
    const QStringList readmeAndApp{"D:client|bin/app._lzma2_|{sha:z}|10", readme.at(0),
                                   "R:client|bin/app._lzma2_|{sha:app2}|20|bin/app|", readme.at(1)};
    QTest::newRow("file key climbing out") << valid + "../outside.txt={sha:o}::1\n"
                                           << "client" << readme;
    QTest::newRow("file key climbing out, backslash form")
        << valid + "sub\\..\\..\\outside.txt={sha:o}::1\n"
        << "client" << readme;
    QTest::newRow("absolute target name")
        << valid + "x._lzma2_={sha:z}::1::{sha:o}::1::/etc/passwd\n"
        << "client" << readme;
    QTest::newRow("target name with a .. component")
        << valid + "x._lzma2_={sha:z}::1::{sha:o}::1::a/../../outside.txt\n"
        << "client" << readme;
    // The patch line is dropped, so bin/app falls back to the whole download even though the
    // installed file holds the patch's source content.
    QTest::newRow("patch key climbing out: the patch is not used")
        << valid +
               "bin/app._lzma2_={sha:z}::10::{sha:app2}::20::bin/app\n"
               "../p_patch_={sha:p}::5::{sha:app1}::18::bin/app\n"
        << "client" << readmeAndApp;
    // A patch with an absolute target is dropped in the same way.
    QTest::newRow("patch with an absolute target name")
        << valid +
               "bin/app._lzma2_={sha:z}::10::{sha:app2}::20::bin/app\n"
               "bin/app.1_patch_={sha:p}::5::{sha:app1}::18::/abs/bin/app\n"
        << "client" << readmeAndApp;
    // .vxm_new is the name a replacement's new file takes beside its place, so a file key ending
    // in it is refused.
    QTest::newRow("file key naming a replacement's beside file")
        << valid + "bin/app.vxm_new={sha:o}::1\n"
        << "client" << readme;
    QTest::newRow("target name below a beside name")
        << valid + "x._lzma2_={sha:z}::1::{sha:o}::1::lib.vxm_new/x\n"
        << "client" << readme;
    QTest::newRow("delete key climbing out") << valid + "[delete]\n../outside.txt=1\n"
                                             << "delete" << readme;
    // Command keys are checked against the temporary directory, so a key that climbs out of it is
    // refused.
    QTest::newRow("post-install command outside the temporary directory")
        << valid + "[postinstall]\n../../bin/tool=mac\n"
        << "postinstall" << readme;
    QTest::newRow("pre-install command outside the temporary directory")
        << valid + "[preinstall]\nsub/../../tool=mac\n"
        << "preinstall" << readme;
    // A link target must be relative, must stay inside the tree and must not be empty.
    QTest::newRow("link to an absolute path") << valid + "[vxm_links]\nlib/current=/etc\n"
                                              << "vxm_links" << readme;
    QTest::newRow("link leading outside the tree") << valid + "[vxm_links]\nlib/current=../../etc\n"
                                                   << "vxm_links" << readme;
    QTest::newRow("link with an empty target") << valid + "[vxm_links]\nlib/current=\n"
                                               << "vxm_links" << readme;
    QTest::newRow("link key climbing out") << valid + "[vxm_links]\n../current=bin\n"
                                           << "vxm_links" << readme;
    QTest::newRow("link key naming an aside directory") << valid + "[vxm_links]\nlib.vxm_old=bin\n"
                                                        << "vxm_links" << readme;
    QTest::newRow("link key naming the installation") << valid + "[vxm_links]\n.=bin\n"
                                                      << "vxm_links" << readme;
    // 755 and 644 are the only modes accepted.
    QTest::newRow("mode other than 755 and 644") << valid + "[vxm_modes]\nreadme.txt=777\n"
                                                 << "vxm_modes" << readme;
    QTest::newRow("mode key climbing out") << valid + "[vxm_modes]\n../outside.txt=644\n"
                                           << "vxm_modes" << readme;
    // linked is a link to bin that the test makes, so a delete below it is refused.
    QTest::newRow("delete key below a link of the installation")
        << valid + "[delete]\nlinked/app=1\n"
        << "delete" << readme;
    // The aside ending .vxm_old is refused as a file key too.
    QTest::newRow("aside name as a file key") << valid + "bin/app.vxm_old={sha:o}::1\n"
                                              << "client" << readme;
    // The system reads a name only up to a NUL.
    QTest::newRow("file key with a NUL") << valid + "bin" + QChar(0) + "x/app={sha:o}::1\n"
                                         << "client" << readme;
    QTest::newRow("link key with a NUL")
        << valid + "[vxm_links]\nbin" + QChar(0) + "x/current=app\n"
        << "vxm_links" << readme;
}

void TestFileLists::unsafeNames() {
    QFETCH(QString, ini);
    QFETCH(QString, warningSection);
    QFETCH(QStringList, expected);
    // The files the lines point at exist, so nothing but the name check keeps
    // them out of the lists.
    writeFiles(m_Root->filePath(QStringLiteral("install")), {"outside.txt=o"});
    // bin/app holds app1, the source content of the patch lines, so those patches would be chosen
    // if their names passed the check.
    writeFiles(m_Config.m_InstallDir, {"bin/app=app1"});
    // The link target is relative, so linked resolves to the installation's bin.
    QVERIFY(QFile::link(QStringLiteral("bin"), m_Config.m_InstallDir + QStringLiteral("linked")));
    writeProductIni(ini);
    runListStep();
    QCOMPARE(m_State, int(Finished));
    // Exactly one warning is expected per row.
    QCOMPARE(m_Messages, QStringList({kCompilingClient, warningFor(warningSection)}));
    QCOMPARE(describeAll(m_Destination), expand(expected));
}

// A kill after a link placement but before its cleanup leaves the link
// current, the directory it replaced aside and maybe its beside link: the
// next run removes both (the aside with all it holds, never following the
// links in it) and queues nothing.
void TestFileLists::leftoversNextToACurrentLink() {
    // Files outside the installation that a link inside the aside points at; they must survive the
    // aside's removal.
    const QString outside = m_Root->filePath(QStringLiteral("outside"));
    writeFiles(outside, {"data.txt=keep"});
    const QString place = m_Config.m_InstallDir + QStringLiteral("F/Res");
    // The version directory, and an aside directory holding one file of its own.
    writeFiles(m_Config.m_InstallDir, {"F/Versions/A/x=x", "F/Res.vxm_old/old.txt=old"});
    // The place already links to Versions/A, the same target the ini asks for.
    QVERIFY(QFile::link(QStringLiteral("Versions/A"), place));
    // A link inside the aside that leads outside the installation. Removing the aside must delete
    // this link, not data.txt.
    QVERIFY(QFile::link(outside, place + QStringLiteral(".vxm_old/data")));
    // A beside link with the same target, as an interrupted placement would leave it.
    QVERIFY(QFile::link(QStringLiteral("Versions/A"), place + QStringLiteral(".vxm_new")));
    writeProductIni("[vxm_links]\nF/Res=Versions/A\n");

    runListStep();
    QCOMPARE(m_State, int(Finished));
    QCOMPARE(describeAll(m_Destination), QStringList());
    // symLinkTarget gives the absolute path the link resolves to, hence the installation prefix.
    QCOMPARE(QFile::symLinkTarget(place), m_Config.m_InstallDir + QStringLiteral("F/Versions/A"));
    // .vxm_old is a plain directory here, so exists returning false shows that it is gone.
    QVERIFY(!QFileInfo::exists(place + QStringLiteral(".vxm_old")));
    // isSymLink looks at the entry itself, whereas exists would follow the link to Versions/A.
    QVERIFY(!QFileInfo(place + QStringLiteral(".vxm_new")).isSymLink());
    // Only data.txt remains outside, so the removal did not follow the link.
    QCOMPARE(QDir(outside).entryList(QDir::Files), QStringList{"data.txt"});
}

// QTEST_GUILESS_MAIN runs the tests under a core application with an event loop, which the waiting
// in runListStep needs. The moc include builds the Q_OBJECT class defined in this file.
QTEST_GUILESS_MAIN(TestFileLists)
#include "tst_filelists.moc"

// An installed file that is already current keeps its content and, on the
// client pass, is queued for the mode it must have when its own differs
// (the listed mode, exactly; without one 0755 for an executable name): a
// run that ended between writing and marking it left it without. The list
// step changes no mode itself; a beside file left next to a current file is
// removed. A link at the file's place, or on its way, is never read
// through: the file is downloaded whole, the link on the way becomes a
// directory, and what the links lead to is left alone.
void TestFileLists::currentFileMode_data() {
    // The path relative to the installation, as the ini names it.
    QTest::addColumn<QString>("name");
    // Where the content lives, relative to the test root, and a link
    // ("link=target", both relative to the root) made before the run.
    QTest::addColumn<QString>("real");
    // Empty when the row makes no link.
    QTest::addColumn<QString>("link");
    // A [vxm_modes] line for the name, or nothing.
    QTest::addColumn<QString>("listed");
    // Permission bits set on the real file before the run; the test checks that they are unchanged
    // afterwards.
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("expected");
    // The installation as a path from the test root.
    const QString in = QStringLiteral("install/Contents/");
    // The whole download expected when the file is not current. Its final hash is that of "content
    // 2\n", the 10 bytes every row writes, and its final size is 10.
    const auto whole = [](const QString &name) {
        return QStringList{"D:client|" + name + "._lzma2_|{sha:x}|10",
                           "R:client|" + name + "._lzma2_|{sha:content 2\n}|10|" + name + "|"};
    };
    // Executable by its name and at mode 0600, so it is queued for 755.
    QTest::newRow("the client") << "MacOS/vxmclient_mac" << in + "MacOS/vxmclient_mac"
                                << ""
                                << "" << 0600 << QStringList{"M:MacOS/vxmclient_mac|755"};
    // Already 0755, so nothing is queued.
    QTest::newRow("a library, already 0755")
        << "Frameworks/libvox.dylib" << in + "Frameworks/libvox.dylib"
        << ""
        << "" << 0755 << QStringList();
    // Not executable by its name and no mode listed, so 0600 gets no entry.
    QTest::newRow("a resource") << "Resources/strings.txt" << in + "Resources/strings.txt"
                                << ""
                                << "" << 0600 << QStringList();
    QTest::newRow("listed executable, not by its name")
        << "Helpers/tool" << in + "Helpers/tool"
        << ""
        << "755" << 0644 << QStringList{"M:Helpers/tool|755"};
    // A listed mode overrides the name: 644 is queued although the file is 0755.
    QTest::newRow("listed not executable, by its name executable")
        << "MacOS/vxmclient_mac" << in + "MacOS/vxmclient_mac"
        << ""
        << "644" << 0755 << QStringList{"M:MacOS/vxmclient_mac|644"};
    // 0664 is not exactly 644, so the mode is queued.
    QTest::newRow("listed 644, group-writable: exactly 644")
        << "Resources/strings.txt" << in + "Resources/strings.txt"
        << ""
        << "644" << 0664 << QStringList{"M:Resources/strings.txt|644"};
    QTest::newRow("listed 755 and already so") << "Helpers/tool" << in + "Helpers/tool"
                                               << ""
                                               << "755" << 0755 << QStringList();
    // The path runs through a link inside the installation: the file is downloaded whole, and an
    // LD entry turns the link into a directory.
    QTest::newRow("a library through a link inside the installation")
        << "Frameworks/Current/libvox.dylib" << in + "Frameworks/A/libvox.dylib"
        << in + "Frameworks/Current=" + in + "Frameworks/A"
        << "" << 0600
        << whole("Frameworks/Current/libvox.dylib") + QStringList{"LD:Frameworks/Current"};
    // The link sits at the file's own place: the file is downloaded whole, with no LD entry.
    QTest::newRow("a link to a library outside the installation")
        << "Frameworks/libvox.dylib"
        << "outside/libvox.dylib" << in + "Frameworks/libvox.dylib=outside/libvox.dylib"
        << "" << 0600 << whole("Frameworks/libvox.dylib");
    // A directory link on the way gives a whole download and an LD entry. No mode is queued for a
    // file that is not current, even with 755 listed.
    QTest::newRow("a library in a linked directory outside the installation")
        << "Frameworks/libvox.dylib"
        << "outside/libvox.dylib" << in + "Frameworks=outside"
        << "755" << 0600 << whole("Frameworks/libvox.dylib") + QStringList{"LD:Frameworks"};
}

void TestFileLists::currentFileMode() {
    QFETCH(QString, name);
    QFETCH(QString, real);
    QFETCH(QString, link);
    QFETCH(QString, listed);
    QFETCH(int, mode);
    QFETCH(QStringList, expected);
    // Every row writes the same content, "content 2\n", which matches the line's final hash.
    writeFiles(m_Root->path(), {real + QStringLiteral("=content 2\n")});
    const QString realPath = m_Root->filePath(real);
    // chmod sets the exact bits, without the umask applied to a newly created file.
    QVERIFY(::chmod(QFile::encodeName(realPath).constData(), mode_t(mode)) == 0);
    if (!link.isEmpty()) {
        // The link is made between absolute paths under the root.
        const QString linkPath = m_Root->filePath(link.section(QLatin1Char('='), 0, 0));
        QVERIFY(QDir().mkpath(QFileInfo(linkPath).absolutePath()));
        QVERIFY(QFile::link(m_Root->filePath(link.section(QLatin1Char('='), 1)), linkPath));
    }
    // A new file that a killed replacement left beside the place (through
    // the links, wherever they lead).
    const QString beside = m_Config.m_InstallDir + name + QStringLiteral(".vxm_new");
    // writeFiles writes through any link on the way, so in link rows the beside file lands where
    // the link leads.
    writeFiles(m_Config.m_InstallDir, {name + QStringLiteral(".vxm_new=half")});
    // Only a row without a link is current. Its beside file must be gone after the run, while in
    // the other rows it must remain.
    const bool current = link.isEmpty();
    // One whole-file line for the name; its final hash and size match the file written above.
    QString ini = QStringLiteral("[client]\n") + name +
                  QStringLiteral("._lzma2_={sha:x}::10::{sha:content 2\n}::10::") + name +
                  QLatin1Char('\n');
    if (!listed.isEmpty()) {
        ini +=
            QStringLiteral("[vxm_modes]\n") + name + QLatin1Char('=') + listed + QLatin1Char('\n');
    }
    writeProductIni(ini);

    runListStep();
    QCOMPARE(m_State, int(Finished));
    QCOMPARE(m_Messages, QStringList{kCompilingClient});
    QCOMPARE(describeAll(m_Destination), expand(expected));
    QCOMPARE(QFileInfo::exists(beside), !current);
    struct stat status {};
    QVERIFY(::stat(QFile::encodeName(realPath).constData(), &status) == 0);
    // 07777 keeps the permission and special bits and drops the file type, so the check compares
    // exactly what chmod set.
    QCOMPARE(int(status.st_mode & 07777), mode);
}

// A delete key is refused as an invalid line unless it names an entry below
// the installation: code 2 on the installation itself would remove all of it.
void TestFileLists::deleteKeyNamingTheInstallation_data() {
    // The key of a delete line with code 2.
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("expected");
    const QStringList refused;
    // Every spelling that resolves to the installation itself, including backslash and .. forms,
    // is refused.
    QTest::newRow(".") << "." << refused;
    QTest::newRow("./") << "./" << refused;
    QTest::newRow(".//") << ".//" << refused;
    QTest::newRow("./.") << "./." << refused;
    QTest::newRow("backslash form of ./.") << ".\\." << refused;
    QTest::newRow("a/..") << "a/.." << refused;
    QTest::newRow("SharedSupport/..") << "SharedSupport/.." << refused;
    QTest::newRow("SharedSupport/../..") << "SharedSupport/../.." << refused;
    // An absolute key is refused even when it names a file inside the installation.
    QTest::newRow("absolute: the installation") << "{install}" << refused;
    QTest::newRow("absolute: a file inside") << "{install}old.txt" << refused;
    QTest::newRow("a file below") << "old.txt" << QStringList{"X:old.txt|true"};
    // An accepted key is queued as written, with ./ kept.
    QTest::newRow("a file below, through .") << "./old.txt" << QStringList{"X:./old.txt|true"};
    QTest::newRow("a directory below") << "SharedSupport" << QStringList{"X:SharedSupport|true"};
}

void TestFileLists::deleteKeyNamingTheInstallation() {
    QFETCH(QString, key);
    QFETCH(QStringList, expected);
    // old.txt and SharedSupport exist, so the accepted keys have something to delete.
    writeFiles(m_Config.m_InstallDir, {"old.txt=o", "SharedSupport/update.ini=u"});
    writeProductIni("[delete]\n" + key + "=2\n");
    runListStep();
    QCOMPARE(m_State, int(Finished));
    QStringList messages{kCompilingClient};
    // A refused key gives a warning for [delete] and no entry.
    if (expected.isEmpty()) {
        messages << warningFor(QStringLiteral("delete"));
    }
    QCOMPARE(m_Messages, messages);
    QCOMPARE(describeAll(m_Destination), expected);
}

// The updater pass copies the current updater files into the temporary
// tree; the new updater runs from that tree, so a copy that fails fails the
// step instead of leaving it incomplete.
void TestFileLists::updaterFileCopy_data() {
    // What sits at the copy's place in temp before the run.
    QTest::addColumn<QString>("inTheWay");
    QTest::addColumn<bool>("copied");
    QTest::newRow("nothing there") << QString() << true;
    QTest::newRow("a copy left by an earlier run") << "file" << true;
    // A link there is replaced by a real file, and the file it led to keeps its content.
    QTest::newRow("a link to a file elsewhere") << "link" << true;
    // A directory there cannot be replaced, so the step fails.
    QTest::newRow("a directory") << "dir" << false;
}

void TestFileLists::updaterFileCopy() {
    QFETCH(QString, inTheWay);
    QFETCH(bool, copied);
    m_Config.m_IsClientUpdate = 0;
    writeFiles(m_Config.m_InstallDir, {"MacOS/update=u2", "bin/app=app"});
    // The temporary path has no trailing slash, hence the leading '/'.
    const QString copy = m_Config.m_TempDir + QStringLiteral("/MacOS/update");
    const QString elsewhere = m_Root->filePath(QStringLiteral("elsewhere"));
    writeFiles(m_Root->path(), {"elsewhere=outside"});
    if (inTheWay == QLatin1String("file")) {
        writeFiles(m_Config.m_TempDir, {"MacOS/update=u1"});
    } else if (inTheWay == QLatin1String("link")) {
        QVERIFY(QDir().mkpath(QFileInfo(copy).absolutePath()));
        QVERIFY(QFile::link(elsewhere, copy));
    } else if (inTheWay == QLatin1String("dir")) {
        QVERIFY(QDir().mkpath(copy));
    }
    // Both lines match the installed content, so both files are current and copied.
    writeProductIni("[update]\nMacOS/update={sha:u2}::2\nbin/app={sha:app}::3\n");
    runListStep();

    QCOMPARE(m_State, int(copied ? Finished : Failed));
    QStringList messages{kCompilingUpdater};
    if (!copied) {
        // m_InstallDir already ends in '/', so this expected source path holds two slashes in a
        // row. It must match the task's message exactly.
        messages << QStringLiteral("Could not copy updater file '%1' to '%2'")
                        .arg(m_Config.m_InstallDir + QStringLiteral("/MacOS/update"), copy);
    }
    QCOMPARE(m_Messages, messages);
    // isFile follows links, so isSymLink is needed to show that a real file now stands there.
    QCOMPARE(QFileInfo(copy).isFile() && !QFileInfo(copy).isSymLink(), copied);
    if (copied) {
        QFile file(copy);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("u2"));
    }
    // The file the link led to still holds outside, so the copy did not write through the link.
    QFile outside(elsewhere);
    QVERIFY(outside.open(QIODevice::ReadOnly));
    QCOMPARE(outside.readAll(), QByteArray("outside"));
    QFile installed(m_Config.m_InstallDir + QStringLiteral("MacOS/update"));
    QVERIFY(installed.open(QIODevice::ReadOnly));
    QCOMPARE(installed.readAll(), QByteArray("u2"));
}

// The installation's own links are never followed. A link on the way to a
// file line's place becomes a directory (it is an old link: the new tree
// has none above a listed path) and the file is downloaded whole; a delete
// line with a link on its way is refused as an invalid line, one naming
// the link itself removes the link. A link at a file line's place is never
// read: the file replaces it. A listed link is compared by its target text
// and queued when it differs, is missing, or is something else.
void TestFileLists::linksInTheInstallation_data() {
    // "path=target", where path is below the installation and {root} in the target is replaced
    // with the test root.
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("ini");
    QTest::addColumn<QString>("warningSection");
    QTest::addColumn<QStringList>("expected");
    // Each row also lists readme.txt, which is valid and must still be queued.
    const QString valid = "[client]\nreadme.txt={sha:r}::1\n";
    const QStringList readme{"D:client|readme.txt|{sha:r}|1", "R:client|readme.txt||0|||{sha:r}"};
    // Frameworks becomes a link to the outside directory, which holds lib.dylib and Vox, each with
    // content old.
    const QString toOutside = "Frameworks={root}/outside";
    // A relative link inside the installation, from Versions/Current to A.
    const QString current = "Library/Vox.framework/Versions/Current=A";
    const QString libLine = "Frameworks/lib.dylib={sha:new}::1\n";
    // What libLine below toOutside yields: a whole download, with Frameworks turned into a
    // directory.
    const QStringList lib{"D:client|Frameworks/lib.dylib|{sha:new}|1", readme.at(0),
                          "R:client|Frameworks/lib.dylib||0|||{sha:new}", readme.at(1),
                          "LD:Frameworks"};

    QTest::newRow("file line below a linked directory leading outside: it becomes a directory")
        << toOutside << valid + libLine << "" << lib;
    QTest::newRow("file line in a missing directory below it")
        << toOutside << valid + "Frameworks/New/Deeper/lib.dylib={sha:new}::1\n"
        << ""
        << QStringList{"D:client|Frameworks/New/Deeper/lib.dylib|{sha:new}|1", readme.at(0),
                       "R:client|Frameworks/New/Deeper/lib.dylib||0|||{sha:new}", readme.at(1),
                       "LD:Frameworks"};
    // readme.txt sorts before x._lzma2_, so its entries come first within each kind.
    QTest::newRow("target name below it")
        << toOutside << valid + "x._lzma2_={sha:z}::1::{sha:new}::3::Frameworks/lib.dylib\n"
        << ""
        << QStringList{readme.at(0), "D:client|x._lzma2_|{sha:z}|1", readme.at(1),
                       "R:client|x._lzma2_|{sha:new}|3|Frameworks/lib.dylib|", "LD:Frameworks"};
    // A link to a missing path is treated like any other link on the way.
    QTest::newRow("file line below a link leading nowhere")
        << "Frameworks={root}/missing" << valid + libLine << "" << lib;
    // Delete lines that go through the link, written as a component, with a trailing slash or with
    // /., are refused.
    QTest::newRow("delete line below a linked directory leading outside")
        << toOutside << valid + "[delete]\nFrameworks/lib.dylib=2\n"
        << "delete" << readme;
    QTest::newRow("delete line of the linked directory written with a slash")
        << toOutside << valid + "[delete]\nFrameworks/=2\n"
        << "delete" << readme;
    QTest::newRow("delete line of the linked directory written with /.")
        << toOutside << valid + "[delete]\nFrameworks/.=2\n"
        << "delete" << readme;
    // Naming the link itself removes only the link. Code 2 makes the delete recursive and code 1
    // does not.
    QTest::newRow("delete line of the link itself: accepted")
        << toOutside << valid + "[delete]\nFrameworks=2\n"
        << "" << readme + QStringList{"X:Frameworks|true"};
    QTest::newRow("delete line of a link leading nowhere: accepted")
        << "Frameworks={root}/missing" << valid + "[delete]\nFrameworks=1\n"
        << "" << readme + QStringList{"X:Frameworks|false"};
    QTest::newRow("file line through a link that stays inside: the link becomes a directory")
        << current << valid + "Library/Vox.framework/Versions/Current/Vox={sha:old}::1\n"
        << ""
        << QStringList{"D:client|Library/Vox.framework/Versions/Current/Vox|{sha:old}|1",
                       readme.at(0),
                       "R:client|Library/Vox.framework/Versions/Current/Vox||0|||{sha:old}",
                       readme.at(1), "LD:Library/Vox.framework/Versions/Current"};
    QTest::newRow("delete line through a link that stays inside: refused")
        << current << valid + "[delete]\nLibrary/Vox.framework/Versions/Current/Vox=1\n"
        << "delete" << readme;
    // Patch lines whose source hash is that of old, the content behind every file link below.
    // Reading through the link would make the patch be chosen.
    const QString patched =
        valid +
        "Frameworks/lib.dylib._lzma2_={sha:z}::1::{sha:new}::3::Frameworks/lib.dylib\n"
        "Frameworks/lib.dylib.1_patch_={sha:p}::5::{sha:old}::3::Frameworks/lib.dylib\n";
    const QStringList whole{
        "D:client|Frameworks/lib.dylib._lzma2_|{sha:z}|1", readme.at(0),
        "R:client|Frameworks/lib.dylib._lzma2_|{sha:new}|3|Frameworks/lib.dylib|", readme.at(1)};
    QTest::newRow("file link leading outside: whole download, no patch read through it")
        << "Frameworks/lib.dylib={root}/outside/lib.dylib" << patched << "" << whole;
    QTest::newRow("file link staying inside: whole download, no patch read through it")
        << "Frameworks/lib.dylib=../Library/Vox.framework/Versions/A/Vox" << patched << "" << whole;
    // The link leads to a file holding old, which is the line's hash, yet the file is still
    // downloaded.
    QTest::newRow("file link with the file's content: not current")
        << "Frameworks/lib.dylib=../Library/Vox.framework/Versions/A/Vox"
        << valid + "Frameworks/lib.dylib={sha:old}::3\n"
        << ""
        << QStringList{"D:client|Frameworks/lib.dylib|{sha:old}|3", readme.at(0),
                       "R:client|Frameworks/lib.dylib||0|||{sha:old}", readme.at(1)};
    // Listed links are compared by their target text.
    const QString versions = "[vxm_links]\nLibrary/Vox.framework/Versions/Current=";
    QTest::newRow("listed link with the same target: current")
        << current << valid + versions + "A\n"
        << "" << readme;
    QTest::newRow("listed link with another target: retargeted")
        << current << valid + versions + "B\n"
        << "" << readme + QStringList{"L:Library/Vox.framework/Versions/Current|B"};
    QTest::newRow("listed link missing: created")
        << toOutside << valid + versions + "A\n"
        << "" << readme + QStringList{"L:Library/Vox.framework/Versions/Current|A"};
    QTest::newRow("listed link where a file is")
        << toOutside << valid + "[vxm_links]\nLibrary/Vox.framework/Versions/A/Vox=../../Vox\n"
        << "" << readme + QStringList{"L:Library/Vox.framework/Versions/A/Vox|../../Vox"};
    // left(size - 9) drops "/Current=", which is 9 characters, so the key is
    // Library/Vox.framework/Versions. That is a real directory, and the entry asks for a link to
    // Versions/A in its place.
    QTest::newRow("listed link where a directory is")
        << toOutside << valid + versions.left(versions.size() - 9) + "=Versions/A\n"
        << "" << readme + QStringList{"L:Library/Vox.framework/Versions|Versions/A"};
    // The link on the way is listed as becoming a directory, ahead of the new link below it.
    QTest::newRow("listed link below a link of the installation: that one becomes a directory")
        << current << valid + "[vxm_links]\nLibrary/Vox.framework/Versions/Current/Vox=../A/Vox\n"
        << ""
        << readme + QStringList{"LD:Library/Vox.framework/Versions/Current",
                                "L:Library/Vox.framework/Versions/Current/Vox|../A/Vox"};
}

void TestFileLists::linksInTheInstallation() {
    QFETCH(QString, link);
    QFETCH(QString, ini);
    QFETCH(QString, warningSection);
    QFETCH(QStringList, expected);
    // The installation's own copy of the framework, and files outside with
    // the content the lines would patch or replace.
    writeFiles(m_Config.m_InstallDir, {"Library/Vox.framework/Versions/A/Vox=old"});
    const QString outside = m_Root->filePath(QStringLiteral("outside"));
    // Files outside that a link may lead to; none may be removed and none added.
    writeFiles(outside, {"lib.dylib=old", "Vox=old"});
    const QString linkPath = m_Config.m_InstallDir + link.section(QLatin1Char('='), 0, 0);
    QString target = link.section(QLatin1Char('='), 1);
    // {root} becomes the test root, so absolute targets lead outside the installation.
    target.replace(QStringLiteral("{root}"), m_Root->path());
    QVERIFY(QDir().mkpath(QFileInfo(linkPath).absolutePath()));
    // ::symlink stores the target text as written, whether relative or dangling, and the
    // listed-link rows compare by that text.
    QVERIFY(::symlink(QFile::encodeName(target).constData(),
                      QFile::encodeName(linkPath).constData()) == 0);
    writeProductIni(ini);

    runListStep();
    QCOMPARE(m_State, int(Finished));
    QStringList messages{kCompilingClient};
    if (!warningSection.isEmpty()) {
        messages << warningFor(warningSection);
    }
    QCOMPARE(m_Messages, messages);
    QCOMPARE(describeAll(m_Destination), expand(expected));
    // No file was added to or removed from the outside directory.
    QCOMPARE(QDir(outside).entryList(QDir::Files), QStringList({"lib.dylib", "Vox"}));
}

// Without an installation directory there is no link in it: every file is
// downloaded whole and will be made anew, directories and all.
void TestFileLists::installationNotThereYet() {
    // Removes install/Contents entirely, so the list step runs with no installation directory.
    QVERIFY(QDir(m_Config.m_InstallDir).removeRecursively());
    writeProductIni("[client]\nbin/app={sha:a}::1\n");
    runListStep();
    QCOMPARE(m_State, int(Finished));
    QCOMPARE(m_Messages, QStringList{kCompilingClient});
    // Only the whole download and its replace are expected, with no LD entry because there is no
    // link.
    QCOMPARE(describeAll(m_Destination),
             expand(QStringList{"D:client|bin/app|{sha:a}|1", "R:client|bin/app||0|||{sha:a}"}));
}
