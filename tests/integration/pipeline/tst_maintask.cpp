/*
 * Drives the updater's main task end to end against a local HTTP server that serves a release tree
 * built by the release tool. Each test gets a fresh temporary directory (init), points the shared
 * configuration and the updater's base URL at it and at the server (configure), and runs the task
 * on the event loop until it finishes or is canceled (runToEnd). It then compares the install and
 * temp trees, the task's messages and the server's recorded requests with what is expected. The
 * patch cases edit the served files and re-sign the product ini, so the ini still verifies while
 * the patch itself is wrong.
 */
#include <QDirIterator>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QUrl>
#include <QtTest>

#include "configuration.h"
#include "downloadtaskspecification.h"
#include "filedeletetaskspecification.h"
#include "filereplacelisttaskspecification.h"
#include "inidownloadtaskspecification.h"
#include "maintaskspecification.h"
#include "makedownloadreplacelisttaskspecification.h"
#include "prepostinstalltaskspecification.h"
#include "releasecodec.h"
#include "releasekeys.h"
#include "releasetestsupport.h"
#include "rsacrypt.h"
#include "testhttpserver.h"
#include "updateinidata.h"
#include "updateselfunziptaskspecification.h"

namespace {

using releasetest::kBasePath;
using releasetest::serveTree;

// Path of the updater's executable inside the updater pass trees; the test expects the pass to
// place it under temp and to leave it executable.
const QString kUpdaterExe = QStringLiteral("SharedSupport/update.app/Contents/MacOS/update");
/// The library of the sample trees, its patch and its whole file as served.
const QString kLibrary = QStringLiteral("Frameworks/libcore.dylib");
// Name under which the release serves the library's patch; the same name is what the task writes
// to temp/failed_patches.
const QString kLibraryPatch = kLibrary + QStringLiteral(".1_patch_");
// Name under which the whole library is served, which the task downloads when the patch fails.
const QString kLibraryWhole = kLibrary + QStringLiteral("._raw_");
// The product ini, which is served only as its compressed container (the "._lzma2_" name below),
// so editing it means decompressing it first.
const QString kClientIni = QStringLiteral("vxm_client_macosx.ini");

/// What the served patch of the library is replaced by.
enum class PatchCase {
    /// Nothing: the server answers 404.
    Absent,
    /// A valid patch of the installed library that builds other content of
    /// the new library's size.
    OtherTarget,
    /// Bytes that are no patch at all.
    Garbage,
};

/// Replaces the served patch line's hash and size by those of `patch`, and
/// signs and compresses the product ini again with the demo key, as the
/// release tool does.
bool resignPatchLine(const QString &versionDir, const QByteArray &oldPatch,
                     const QByteArray &patch) {
    const QString ini = versionDir + "/" + kClientIni;
    const QString container = ini + "._lzma2_";
    // Unpacks the served container into the plain ini beside it; the plain file is edited, signed
    // and packed again below.
    if (!ReleaseCodec::decompressFile(container, ini)) {
        return false;
    }
    QByteArray text = releasetest::readFile(ini);
    // The entry is matched as "hash::size::" so that both fields are rewritten together; in the
    // garbage case, the 15 bytes "no patch at all" make the new part "<their sha512>::15::".
    const QByteArray oldParts = releasetest::sha512(oldPatch).toLatin1() +
                                "::" + QByteArray::number(oldPatch.size()) + "::";
    const QByteArray newParts =
        releasetest::sha512(patch).toLatin1() + "::" + QByteArray::number(patch.size()) + "::";
    // Exactly one occurrence is required, so that the replace below rewrites only the library's
    // patch line and no other file's entry.
    if (text.count(oldParts) != 1) {
        return false;
    }
    text.replace(oldParts, newParts);
    RsaKey key;
    QString error;
    // The steps run in order and stop at the first failure: write the edited text, sign it with
    // the demo key, remove the old container so the new one takes its place, pack the ini, then
    // remove the plain ini so that serveTree serves only the container.
    return releasetest::writeFile(versionDir, kClientIni, text) &&
           ReleaseKeys::loadPrivate(QStringLiteral(VXM_DEMO_PRIVATE_KEY), &key, &error) &&
           ReleaseKeys::sign(ini, key, &error) && QFile::remove(container) &&
           ReleaseCodec::compressFile(ini, container, false) && QFile::remove(ini);
}

/// Runs the task to its end on the event loop (bounded wait).
int runToEnd(TaskSpecification *task, QStringList *messages) {
    // Messages are kept in the order they are emitted; the tests read the first one as the pass's
    // opening line.
    QObject::connect(task, &TaskSpecification::message,
                     [messages](const QString &text) { messages->append(text); });
    // The spies exist before execute() is called, so a finish that is signalled during execute()
    // itself is still recorded.
    QSignalSpy finished(task, &TaskSpecification::finished);
    QSignalSpy canceled(task, &TaskSpecification::canceled);
    task->execute();
    // qWaitFor keeps the event loop running for at most 60 s; -1 marks a run that neither finished
    // nor was canceled in that time.
    if (!QTest::qWaitFor([&] { return !finished.isEmpty() || !canceled.isEmpty(); }, 60000)) {
        return -1;
    }
    // The task's state, not the signal that fired, is returned, so callers compare it with
    // Finished or Failed.
    return task->state();
}

}  // namespace

// Registers PatchCase with the meta-type system so that it can be a QTest data column and be read
// with QFETCH.
Q_DECLARE_METATYPE(PatchCase)

class MainTaskTest : public QObject {
    Q_OBJECT

    vxmtest::TestHttpServer m_Server;
    // Recreated by init() for each test; reset() deletes the previous QTemporaryDir, which removes
    // its tree.
    QScopedPointer<QTemporaryDir> m_Dir;
    // A single configuration serves all tests; configure() rewrites the fields each test relies on
    // before the task is built.
    Configuration m_Configuration;
    QNetworkAccessManager m_Manager;

    QString path(const QString &name) const { return m_Dir->filePath(name); }

    /// Removes root/relative and answers its path with 404 (the server keeps
    /// the replies of earlier tests).
    bool unserve(const QString &root, const QString &relative) {
        // The 404 reply is set even when the removal fails; only the removal's result is returned.
        m_Server.setReply(kBasePath + relative.toUtf8(), vxmtest::HttpReply::withStatus(404));
        return QFile::remove(root + "/" + relative);
    }

    void configure(int isClientUpdate) {
        m_Configuration.m_IsClientUpdate = isClientUpdate;
        m_Configuration.m_VersionNumber = 2;
        m_Configuration.m_TempDir = path("temp");
        // The install directory is given with a trailing slash, as runListStep also does.
        m_Configuration.m_InstallDir = path("install") + "/";
        // Files of a served tree are registered under kBasePath, so this base URL is where the
        // task finds them.
        updateBaseUrl = m_Server.url(QString::fromLatin1(kBasePath));
    }

private slots:
    void initTestCase() {
        // Registers the signature algorithms once, before any task checks a signed ini.
        RsaCrypt::registerAlgorithms();
        // One server is started for the whole test case and keeps its replies until they are
        // replaced.
        QVERIFY(m_Server.start());
    }
    void init() {
        m_Dir.reset(new QTemporaryDir);
        QVERIFY(QDir().mkpath(path("temp")) && QDir().mkpath(path("base")));
        // Each test gets its own updater base directory inside the fresh temporary tree; cleanup()
        // clears the override again.
        Configuration::overrideUpdaterBaseDir(path("base"));
        // Only the requests of the current test remain, which the request checks at the end of the
        // patch test rely on.
        m_Server.clearRequests();
    }
    void cleanup() { Configuration::overrideUpdaterBaseDir(QString()); }

    // The step names are compared with each step's meta-object class name, so they must be the
    // exact class names. The pre/post-install step occurs twice, before and after installing; the
    // updater pass has the self-unzip step where the client pass replaces and deletes files.
    void stepsOfEachPass_data() {
        QTest::addColumn<int>("isClientUpdate");
        QTest::addColumn<QString>("opening");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QList<double>>("weights");
        QTest::newRow("client pass") << 1 << "Starting update process for client"
                                     << QStringList{"IniDownloadTaskSpecification",
                                                    "MakeDownloadReplaceListTaskSpecification",
                                                    "DownloadFileListTaskSpecification",
                                                    "PrePostInstallListTaskSpecification",
                                                    "FileReplaceListTaskSpecification",
                                                    "FileDeleteListTaskSpecification",
                                                    "PrePostInstallListTaskSpecification"}
                                     << QList<double>{0.1, 0.05, 0.4, 0.1, 0.4, 0.05, 0.1};
        QTest::newRow("updater pass") << 0 << "Starting update process for updater"
                                      << QStringList{"IniDownloadTaskSpecification",
                                                     "MakeDownloadReplaceListTaskSpecification",
                                                     "DownloadFileListTaskSpecification",
                                                     "PrePostInstallListTaskSpecification",
                                                     "UpdateSelfUnzipTaskSpecification",
                                                     "PrePostInstallListTaskSpecification"}
                                      << QList<double>{0.1, 0.05, 0.4, 0.1, 0.4, 0.1};
    }
    // Nothing is served: the product ini step fails, every later step stays
    // Idle, the lists stay empty and the installation is not touched.
    void stepsOfEachPass() {
        QFETCH(int, isClientUpdate);
        QFETCH(QStringList, steps);
        QFETCH(QList<double>, weights);
        // A file placed in the installation, so that the later check proves a failed run left it
        // untouched.
        QVERIFY(releasetest::writeFile(path("install"), "Resources/keep.txt", "unchanged"));
        configure(isClientUpdate);
        MainTaskSpecification task(&m_Manager, &m_Configuration, nullptr, 1.0);
        QStringList messages;
        // QtTest runs slots in declaration order, so this runs before any test serves a tree and
        // the server holds no replies yet.
        QCOMPARE(runToEnd(&task, &messages), int(Failed));
        QTEST(messages.value(0), "opening");
        QCOMPARE(task.subtasks().size(), steps.size());
        for (int i = 0; i < steps.size(); ++i) {
            TaskSpecification *step = task.subtasks().at(i);
            QCOMPARE(QString::fromLatin1(step->metaObject()->className()), steps.at(i));
            QCOMPARE(step->weight(), weights.at(i));
            QCOMPARE(step->state(), i == 0 ? int(Failed) : int(Idle));
        }
        QVERIFY(task.lists().downloadList.isEmpty() && task.lists().replaceList.isEmpty());
        QCOMPARE(releasetest::contentsOf(path("install")),
                 (QMap<QString, QByteArray>{{"Resources/keep.txt", "unchanged"}}));

        // A reset and a new run build a fresh set of steps.
        const QPointer<TaskSpecification> first = task.subtasks().at(0);
        task.reset();
        QCOMPARE(task.state(), int(Idle));
        QVERIFY(task.subtasks().isEmpty());
        QCOMPARE(runToEnd(&task, &messages), int(Failed));
        QCOMPARE(task.subtasks().size(), steps.size());
        QVERIFY(first.isNull());  // the old steps were disposed of
    }

    // The client pass installs whole files, containers and deletions, then
    // runs the post-install command with its "--" arguments.
    void clientPassInstallsAndRunsItsCommand() {
        const QString oldTree = path("old"), newTree = path("new");
        QVERIFY(releasetest::makeSampleTrees(oldTree, newTree));
        QVERIFY(releasetest::copyTree(oldTree, path("install")));
        // The post-install argument is the command name followed by "::"-separated key=value
        // parts; each part reaches the command as "--key=value", as the recorded arguments show.
        const releasetest::ToolRun run = releasetest::runTool(
            {"build", "--pass", "client", "--version", "2", "--new", newTree, "--old", oldTree,
             "--key", QStringLiteral(VXM_DEMO_PRIVATE_KEY), "--out", path("root"), "--postinstall",
             "post.sh::mode=quiet::dir=/x"});
        QVERIFY2(run.status == 0, qPrintable(run.err));
        serveTree(&m_Server, path("root"));
        // The command is a program of the temporary tree (there, the new
        // updater's tree assembled by the first pass).
        const QString record = path("post-args.txt");
        // The script appends each argument it receives on its own line to the record file, whose
        // path is single-quoted in the script.
        QVERIFY(releasetest::writeFile(
            path("temp"), "post.sh",
            "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '" + record.toUtf8() + "'; done\n"));
        // Read and execute for the owner are enough for the task to run the script.
        QVERIFY(QFile::setPermissions(path("temp/post.sh"),
                                      QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        configure(1);

        MainTaskSpecification task(&m_Manager, &m_Configuration, nullptr, 1.0);
        QStringList messages;
        QVERIFY2(runToEnd(&task, &messages) == Finished, qPrintable(messages.join('\n')));
        // Comparing with the whole new tree checks additions, changes and deletions at once:
        // gone.txt and olddir/x.txt must be gone, and the new empty file present.
        QCOMPARE(releasetest::contentsOf(path("install")), releasetest::contentsOf(newTree));
        QVERIFY(!QFileInfo::exists(path("install/Resources/gone.txt")));
        QCOMPARE(releasetest::readFile(record), QByteArray("--mode=quiet\n--dir=/x\n"));
        QVERIFY(messages.contains(QStringLiteral("post.sh completed sucessfully")));
    }

    void patchFailureFallsBackToTheWholeFile_data() {
        QTest::addColumn<PatchCase>("patchCase");
        QTest::addColumn<bool>("wholeServed");
        QTest::newRow("patch missing on the server") << PatchCase::Absent << true;
        QTest::newRow("patch result differs from the final hash") << PatchCase::OtherTarget << true;
        QTest::newRow("patch cannot be applied") << PatchCase::Garbage << true;
        // The only row where the whole file is removed from the server as well, so the first run
        // fails and a second session follows.
        QTest::newRow("patch and whole file broken") << PatchCase::OtherTarget << false;
    }
    // A patch that fails in any way is replaced by its whole file in the
    // same run and recorded; when the whole file fails too, the installation
    // is as before, and the continued session asks for the whole file only.
    void patchFailureFallsBackToTheWholeFile() {
        QFETCH(PatchCase, patchCase);
        QFETCH(bool, wholeServed);
        const QString oldTree = path("old"), newTree = path("new"), root = path("root");
        QVERIFY(releasetest::makeSampleTrees(oldTree, newTree));
        QVERIFY(releasetest::copyTree(oldTree, path("install")));
        const releasetest::ToolRun run = releasetest::runTool(
            {"build", "--pass", "client", "--version", "2", "--new", newTree, "--old", oldTree,
             "--key", QStringLiteral(VXM_DEMO_PRIVATE_KEY), "--out", root});
        QVERIFY2(run.status == 0, qPrintable(run.err));
        const QString versionDir = root + "/2";
        const QString servedPatch = versionDir + "/client/" + kLibraryPatch;
        // The good patch is kept so that its "hash::size::" entry can be found in the ini and
        // replaced.
        const QByteArray goodPatch = releasetest::readFile(servedPatch);
        QVERIFY(!goodPatch.isEmpty());
        QByteArray badPatch = "no patch at all";
        if (patchCase == PatchCase::OtherTarget) {
            // The new library's size, so that only the result's hash tells.
            QByteArray other = releasetest::libraryVersion(2);
            // Flipping one byte keeps the new library's size, so a checker that looks only at size
            // would accept the result; libraryVersion's edits all lie beyond byte 100.
            other[100] = static_cast<char>(~other.at(100));
            QVERIFY(releasetest::writeFile(path("other"), "lib", other));
            QVERIFY(ReleaseCodec::generatePatch(oldTree + "/" + kLibrary, path("other/lib"),
                                                path("other/patch"), 2));
            badPatch = releasetest::readFile(path("other/patch"));
        }
        // Absent removes the patch and answers it with 404; the other cases overwrite the served
        // patch and re-sign the ini so that its line matches the bad bytes.
        QVERIFY(patchCase == PatchCase::Absent
                    ? unserve(root, "2/client/" + kLibraryPatch)
                    : releasetest::writeFile(versionDir, "client/" + kLibraryPatch, badPatch) &&
                          resignPatchLine(versionDir, goodPatch, badPatch));
        // The whole file is read before it may be removed, so that the continued session can put
        // it back.
        const QByteArray whole = releasetest::readFile(versionDir + "/client/" + kLibraryWhole);
        // Registers every file with its current content; it must come after the edits above, since
        // serveTree reads the files when it is called.
        serveTree(&m_Server, root);
        if (!wholeServed) {
            // Runs after serveTree so that its 404 replaces the reply serveTree has just set for
            // the whole file.
            QVERIFY(unserve(root, "2/client/" + kLibraryWhole));
        }
        configure(1);

        QStringList messages;
        {
            MainTaskSpecification task(&m_Manager, &m_Configuration, nullptr, 1.0);
            QCOMPARE(runToEnd(&task, &messages), wholeServed ? int(Finished) : int(Failed));
        }
        QVERIFY(messages.contains("Patch for " + kLibrary + " failed, downloading the whole file"));
        // The failed patch is recorded by its served name, one name per line, in the temporary
        // directory.
        QCOMPARE(releasetest::readFile(path("temp/failed_patches")), kLibraryPatch.toUtf8() + "\n");
        // With the whole file missing, the entire installation must still equal the old tree, not
        // only the library.
        QCOMPARE(releasetest::contentsOf(path("install")),
                 releasetest::contentsOf(wholeServed ? newTree : oldTree));
        if (wholeServed) {
            return;
        }

        // The continued session, with the whole file back on the server.
        QVERIFY(releasetest::writeFile(versionDir, "client/" + kLibraryWhole, whole));
        // Serving the tree again replaces the earlier 404 with the restored whole file.
        serveTree(&m_Server, root);
        // Drops the first session's requests, so the checks below count only those of the
        // continued session.
        m_Server.clearRequests();
        MainTaskSpecification again(&m_Manager, &m_Configuration, nullptr, 1.0);
        QVERIFY2(runToEnd(&again, &messages) == Finished, qPrintable(messages.join('\n')));
        QCOMPARE(releasetest::contentsOf(path("install")), releasetest::contentsOf(newTree));
        QStringList requested;
        for (const vxmtest::HttpRequestRecord &request : m_Server.requests()) {
            requested.append(QString::fromUtf8(request.path));
        }
        // Matching by substring: no request in the continued session may name the patch, and the
        // whole file must be requested exactly once.
        QVERIFY2(requested.filter(kLibraryPatch).isEmpty(), qPrintable(requested.join(' ')));
        QCOMPARE(requested.filter(kLibraryWhole).size(), 1);
    }

    // The updater pass assembles the new updater in the temporary tree and
    // leaves the installation as it was.
    void updaterPassAssemblesTheTemporaryTree() {
        const QString oldTree = path("old"), newTree = path("new");
        QVERIFY(releasetest::writeFile(oldTree, kUpdaterExe, releasetest::noise(40000, 1)));
        // Same seed as the old executable, with an added suffix, so that the two executables
        // differ only at their end.
        QByteArray newExe = releasetest::noise(40000, 1);
        newExe.append("new build");
        QVERIFY(releasetest::writeFile(newTree, kUpdaterExe, newExe));
        // Info.txt is identical in both trees, so the pass must still bring an unchanged file into
        // the temporary tree.
        QVERIFY(releasetest::writeFile(oldTree, "SharedSupport/update.app/Contents/Info.txt", "v"));
        QVERIFY(releasetest::writeFile(newTree, "SharedSupport/update.app/Contents/Info.txt", "v"));
        QVERIFY(releasetest::copyTree(oldTree, path("install")));
        const releasetest::ToolRun run = releasetest::runTool(
            {"build", "--pass", "updater", "--version", "2", "--new", newTree, "--old", oldTree,
             "--key", QStringLiteral(VXM_DEMO_PRIVATE_KEY), "--out", path("root")});
        QVERIFY2(run.status == 0, qPrintable(run.err));
        serveTree(&m_Server, path("root"));
        configure(0);
        QVERIFY(UpdateIniData::modify(2, path("temp"), path("install") + "/", "update_macosx"));

        MainTaskSpecification task(&m_Manager, &m_Configuration, nullptr, 1.0);
        QStringList messages;
        QVERIFY2(runToEnd(&task, &messages) == Finished, qPrintable(messages.join('\n')));
        QCOMPARE(releasetest::readFile(path("temp/") + kUpdaterExe), newExe);
        QCOMPARE(releasetest::readFile(path("temp/SharedSupport/update.app/Contents/Info.txt")),
                 QByteArray("v"));
        QVERIFY(QFileInfo(path("temp/") + kUpdaterExe).isExecutable());
        // Neither tree built here has this entry, so the pass itself creates the symbolic link in
        // the assembled bundle.
        QVERIFY(QFileInfo(path("temp/SharedSupport/update.app/Contents/Frameworks")).isSymLink());
        QSettings session(path("temp/SharedSupport/update.ini"), QSettings::IniFormat);
        // After the updater pass, the session file names the client pass of version 2.
        QCOMPARE(session.value("current/type").toString(), QStringLiteral("client_macosx"));
        QCOMPARE(session.value("current/version").toInt(), 2);
        // The updater pass writes only to the temporary tree; the installation still equals the
        // old tree.
        QCOMPARE(releasetest::contentsOf(path("install")), releasetest::contentsOf(oldTree));
    }
};

// Runs the tests with a console application's event loop, which the network manager and the task
// need.
QTEST_GUILESS_MAIN(MainTaskTest)
#include "tst_maintask.moc"
