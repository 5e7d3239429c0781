/*
 * Tests the task that installs one entry of the replace list, taking its download from the
 * session's temp directory and putting the result into the installation directory. Each case
 * builds a fixture Session, writes a download (plain, gzip, LZMA2 container or patch) and, where
 * needed, a product ini line, then builds the task on a shared RollbackDataList journal and the
 * session's configuration. It then runs the task or waits for it to end, and checks four things:
 * the end state, the emitted messages, a snapshot of the installed tree, and the journal's
 * entries. Data-driven slots take their rows from the matching `_data` slot through QFETCH. Some
 * cases call the static helpers makeOldCopy and makeSingleFileExecutable directly to check how
 * they handle links, and one holds the download in a PipeGate so the state in the middle of a
 * replacement can be seen.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include "filereplacetaskspecification.h"
#include "installfixture.h"

using namespace installfixture;

namespace {

// Section of every entry written here; only the common_client row of installs uses another one.
const QString kSection = QStringLiteral("client");

/// How a test lays out the download of an entry.
enum Download { Plain, Gzip, Lzma2 };

// Maps a layout to the fixture writer that produces it. Plain breaks out of the switch to the
// shared writeFile call, so a plain download gets the default mode 0644.
bool writeDownload(const QString &path, Download kind, const QByteArray &content) {
    switch (kind) {
        case Gzip:
            return writeGzip(path, content);
        case Lzma2:
            return writeLzma2(path, content);
        case Plain:
            break;
    }
    return writeFile(path, content);
}

// Renders each subtask as its meta-object class name and weight, such as
// "FileCopyTaskSpecification 0.8". This lets routes compare a task's whole composition, in order,
// as one string list.
QStringList subtaskClasses(const ComposedTaskSpecification &task) {
    QStringList names;
    for (const TaskSpecification *subtask : task.subtasks()) {
        names.append(QString::fromLatin1(subtask->metaObject()->className()) +
                     QStringLiteral(" %1").arg(subtask->weight()));
    }
    return names;
}

// Reduces the journal to its operation codes in order, so cases compare kinds of undo entries
// without their paths.
QList<int> journalKinds(const RollbackDataList &journal) {
    QList<int> kinds;
    for (const RollbackData &entry : journal) {
        kinds.append(entry.m_Op);
    }
    return kinds;
}

}  // namespace

// Registers both enums with the meta-type system, which QTest::addColumn and QFETCH need for
// non-builtin column types.
Q_DECLARE_METATYPE(Download)
Q_DECLARE_METATYPE(FileMode)

class FileReplaceTest : public QObject {
    Q_OBJECT

private slots:
    // The route depends only on the three names. With no target name, the entry is copied. A name
    // whose last part is "._lzma2_" is unpacked as a container. Any other name with a target, even
    // one with no dot or with "._lzma2_" earlier in it, is unpacked as gzip. A patch name chooses
    // patching even when the name ends in "._lzma2_".
    void routes_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("targetName");
        QTest::addColumn<QString>("patchName");
        QTest::addColumn<QStringList>("subtasks");

        // Every route ends with the same two subtasks: a signature check of weight 0.2 and a
        // publish of weight 0.
        const QString check = QStringLiteral("CheckSignatureTaskSpecification 0.2");
        const QString publish = QStringLiteral("FilePublishTaskSpecification 0");
        QTest::newRow("no target name: copy")
            << "readme.txt" << QString() << QString()
            << QStringList{"FileCopyTaskSpecification 0.8", check, publish};
        QTest::newRow("._lzma2_: container unpack")
            << "bin/app._lzma2_"
            << "bin/app" << QString()
            << QStringList{"FileUnpackTaskSpecification_lzma2 0.8", check, publish};
        QTest::newRow("other suffix: gzip unpack")
            << "bin/app.gz"
            << "bin/app" << QString()
            << QStringList{"FileUnpackTaskSpecification_zip 0.8", check, publish};
        QTest::newRow("no dot at all: gzip unpack")
            << "bin/appdata"
            << "bin/app" << QString()
            << QStringList{"FileUnpackTaskSpecification_zip 0.8", check, publish};
        QTest::newRow("_lzma2_ not last: gzip unpack")
            << "bin/app._lzma2_.old"
            << "bin/app" << QString()
            << QStringList{"FileUnpackTaskSpecification_zip 0.8", check, publish};
        QTest::newRow("patch name: patch")
            << "bin/app._lzma2_"
            << "bin/app"
            << "bin/app.7_patch_" << QStringList{"FileTaskSpecification_patch 0.8", check, publish};
    }
    // Nothing is written to the temp directory, so each route's first step finds no download. The
    // composition is compared right after execute(), before the task ends, which shows the
    // subtasks are already in place by then.
    void routes() {
        QFETCH(QString, name);
        QFETCH(QString, targetName);
        QFETCH(QString, patchName);
        QFETCH(QStringList, subtasks);
        Session session;
        QVERIFY(session.writeProductIni(kSection, {{name, Session::plainLine("x")}}));
        // Only a transform route gets an expected output hash here; a copy row leaves it empty and
        // has the product ini line.
        const QString hash = targetName.isEmpty() ? QString() : sha512Hex("x");
        RollbackDataList journal;
        FileReplaceTaskSpecification task(replaceItem(kSection, name, hash, targetName, patchName),
                                          &journal, &session.m_Configuration, nullptr, 0.5);
        task.execute();
        QCOMPARE(subtaskClasses(task), subtasks);
        // Nothing was downloaded: every route fails and leaves nothing behind.
        QVERIFY(waitForEnd(task));
        // A failed route must record no undo entries and create nothing, not even directories, in
        // the installation.
        QCOMPARE(task.state(), int(Failed));
        QVERIFY(journal.isEmpty());
        QVERIFY(snapshot(session.install()).isEmpty());
    }

    // replacesFile decides whether a former file is at the place. installedAt is the expected
    // place relative to the installation root; the common_client row shows that this section puts
    // the target under "SharedSupport/".
    void installs_data() {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("targetName");
        QTest::addColumn<Download>("download");
        QTest::addColumn<bool>("replacesFile");
        QTest::addColumn<QString>("installedAt");

        QTest::newRow("copy of a new file")
            << kSection << "docs/readme.txt" << QString() << Plain << false << "docs/readme.txt";
        QTest::newRow("copy over an installed file")
            << kSection << "docs/readme.txt" << QString() << Plain << true << "docs/readme.txt";
        QTest::newRow("gzip unpack over an installed file")
            << kSection << "bin/tool.gz"
            << "bin/tool" << Gzip << true << "bin/tool";
        QTest::newRow("container unpack of a new file")
            << kSection << "bin/tool._lzma2_"
            << "bin/tool" << Lzma2 << false << "bin/tool";
        QTest::newRow("container unpack over an installed file")
            << kSection << "bin/tool._lzma2_"
            << "bin/tool" << Lzma2 << true << "bin/tool";
        QTest::newRow("common_client goes under SharedSupport/")
            << "common_client"
            << "x/y" << QString() << Plain << false << "SharedSupport/x/y";
    }
    // Installs one entry from each layout, then undoes the whole journal. This checks both the
    // forward result and that the undo restores the former file or removes the new one.
    void installs() {
        QFETCH(QString, section);
        QFETCH(QString, name);
        QFETCH(QString, targetName);
        QFETCH(Download, download);
        QFETCH(bool, replacesFile);
        QFETCH(QString, installedAt);
        Session session;
        // The content includes the installed path, so every row's bytes, and so its hash, differ.
        const QByteArray content = "new content of " + installedAt.toUtf8();
        QVERIFY(writeDownload(session.temp(name), download, content));
        QVERIFY(session.writeProductIni(section, {{name, Session::plainLine(content)}}));
        const QString installed = session.install(installedAt);
        // Writing the former file and then removing it leaves its parent directory in place, so
        // new-file rows differ from replace rows only in the file itself.
        QVERIFY(writeFile(installed, "former content"));
        if (!replacesFile) {
            QVERIFY(QFile::remove(installed));
        }
        const QString hash = targetName.isEmpty() ? QString() : sha512Hex(content);
        // An entry made earlier, for a directory that is there to be undone.
        QVERIFY(QDir().mkpath(session.install("earlier")));
        // The journal is passed by pointer, so the task appends to this list instead of starting
        // its own.
        RollbackDataList journal{RollbackData(DIR_CREATE, session.install("earlier"))};
        FileReplaceTaskSpecification task(replaceItem(section, name, hash, targetName), &journal,
                                          &session.m_Configuration, nullptr, 0.5);
        QSignalSpy messages(&task, &TaskSpecification::message);

        QVERIFY(runToEnd(task));
        QCOMPARE(task.state(), int(Finished));
        // The first message names the download entry, not the target; for "bin/tool.gz" it reads
        // "add/replace bin/tool.gz".
        QCOMPARE(texts(messages).value(0), QStringLiteral("add/replace %1").arg(name));
        QCOMPARE(readFile(installed), content);
        // The journal grew by this file's entries only, in order, and the
        // task kept none of them.
        const QList<int> added = QList<int>{replacesFile ? FILE_REPLACE : FILE_CREATE};
        // For a replace row the expected kinds are {DIR_CREATE, FILE_REPLACE}; for a new file they
        // are {DIR_CREATE, FILE_CREATE}.
        QCOMPARE(journalKinds(journal), QList<int>{DIR_CREATE} + added);
        // Canonical paths are compared so that two spellings of the same file, for example one
        // through a linked temp root, still match.
        QCOMPARE(QFileInfo(journal.last().m_Path).canonicalFilePath(),
                 QFileInfo(installed).canonicalFilePath());
        // The task's own undo list is empty because its entries went to the shared journal.
        QVERIFY(task.localRollback().isEmpty());

        // Undoing the journal leaves the installation as it was before.
        QVERIFY(rollbackAll(&journal, &task));
        // After the undo, a new file must be gone, and a replaced one must hold its former bytes
        // again.
        QCOMPARE(QFileInfo::exists(installed), replacesFile);
        if (replacesFile) {
            QCOMPARE(readFile(installed), QByteArray("former content"));
        }
    }

    // tamperedHash makes the expected hash come from bytes other than the download. listed decides
    // whether a product ini line is written. failure is a message template whose placeholders
    // refused fills in with this session's paths.
    void refused_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("targetName");
        QTest::addColumn<QString>("patchName");
        QTest::addColumn<Download>("download");
        QTest::addColumn<bool>("tamperedHash");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QString>("failure");

        QTest::newRow("copy whose download was altered")
            << "bin/tool" << QString() << QString() << Plain << true << true
            << "Signature check failed for {dst}";
        QTest::newRow("gzip unpack with a wrong result")
            << "bin/tool.gz"
            << "bin/tool" << QString() << Gzip << true << true
            << "Signature check failed for {dst}";
        QTest::newRow("container unpack with a wrong result")
            << "bin/tool._lzma2_"
            << "bin/tool" << QString() << Lzma2 << true << true
            << "Signature check failed for {dst}";
        QTest::newRow("damaged gzip stream") << "bin/tool.gz"
                                             << "bin/tool" << QString() << Plain << false << true
                                             << "Could not unzip '{src}' to '{beside}'";
        QTest::newRow("patch that does not apply") << "bin/tool._lzma2_"
                                                   << "bin/tool"
                                                   << "bin/tool.3_patch_" << Plain << false << true
                                                   << "Could not patch '{old}' to '{beside}'";
        QTest::newRow("copy without a product ini line")
            << "bin/tool" << QString() << QString() << Plain << false << false
            << "No hash known for 'bin/tool'";
    }
    // Every row must fail without changing the installation. The unchanged tree includes the
    // executable mode of bin/tool and the unrelated bin/other file.
    void refused() {
        QFETCH(QString, name);
        QFETCH(QString, targetName);
        QFETCH(QString, patchName);
        QFETCH(Download, download);
        QFETCH(bool, tamperedHash);
        QFETCH(bool, listed);
        QFETCH(QString, failure);
        Session session;
        const QByteArray content = "new tool";
        // A gzip stream cut off after its header stands for a damaged one.
        const QByteArray written = download == Plain && !targetName.isEmpty()
                                       ? QByteArray::fromHex("1f8b0800000000000003")
                                       : content;
        // Only rows that are Plain and have a target name get the short byte string; all other
        // rows write the content in their layout.
        QVERIFY(writeDownload(session.temp(name), download, written));
        if (!patchName.isEmpty()) {
            // The patch row gets a patch file whose bytes cannot apply, so the failure comes from
            // the patch step.
            QVERIFY(writeFile(session.temp(patchName), "not a patch"));
        }
        // In tampered rows the hash is of other bytes, so the built result cannot match it.
        const QString hash = sha512Hex(tamperedHash ? QByteArray("what was released") : content);
        if (listed) {
            // The ini line is the hash with a fixed suffix; rows with listed false leave the copy
            // with no hash to check against.
            QVERIFY(session.writeProductIni(kSection, {{name, hash + "::8"}}));
        }
        QVERIFY(writeFile(session.install("bin/tool"), "installed tool", executableMode()));
        QVERIFY(writeFile(session.install("bin/other"), "other"));
        // The snapshot covers content and mode, so the later comparison also catches a mode change
        // or a leftover file.
        const auto before = snapshot(session.install());
        RollbackDataList journal;
        FileReplaceTaskSpecification task(
            replaceItem(kSection, name, targetName.isEmpty() ? QString() : hash, targetName,
                        patchName),
            &journal, &session.m_Configuration, nullptr, 0.5);
        QSignalSpy messages(&task, &TaskSpecification::message);

        QVERIFY(runToEnd(task));
        QCOMPARE(task.state(), int(Failed));
        // The placeholders stand for four files. {dst} is the target in the installation and
        // {beside} is the file written next to it before the rename. {src} is the download, and
        // {old} is the copy of the installed file that the patch reads.
        const QString dst = session.install() + QStringLiteral("/bin/tool");
        failure.replace("{dst}", dst)
            .replace("{beside}", dst + ".vxm_new")
            .replace("{src}", session.temp(name))
            .replace("{old}", session.temp("bin/tool_old"));
        // On a mismatch, QVERIFY2 prints every message the task emitted.
        QVERIFY2(texts(messages).contains(failure), qPrintable(texts(messages).join('\n')));
        // A refusal leaves the tree as it was, with no undo entries either shared or local.
        QCOMPARE(snapshot(session.install()), before);
        QVERIFY(journal.isEmpty());
        QVERIFY(task.localRollback().isEmpty());
    }

    // The list step carries a copied entry's hash, so the installation
    // checks against it and never reads the product ini for it.
    void carriedHashDecidesTheCopy_data() {
        // carried is the bytes whose hash goes into item.copyHash, and iniLine is the bytes the
        // ini line describes; an empty iniLine writes no ini. The third row proves the ini is not
        // consulted: it agrees with the download, yet the copy is refused.
        QTest::addColumn<QByteArray>("carried");
        QTest::addColumn<QByteArray>("iniLine");
        QTest::addColumn<bool>("installs");

        QTest::newRow("right hash, no product ini")
            << QByteArray("new tool") << QByteArray() << true;
        QTest::newRow("right hash, the ini's line differs")
            << QByteArray("new tool") << QByteArray("something else") << true;
        QTest::newRow("wrong hash, the ini's line agrees with the download")
            << QByteArray("what was released") << QByteArray("new tool") << false;
    }
    void carriedHashDecidesTheCopy() {
        QFETCH(QByteArray, carried);
        QFETCH(QByteArray, iniLine);
        QFETCH(bool, installs);
        Session session;
        QVERIFY(writeFile(session.temp("bin/tool"), "new tool"));
        if (!iniLine.isEmpty()) {
            QVERIFY(session.writeProductIni(kSection, {{"bin/tool", Session::plainLine(iniLine)}}));
        }
        QVERIFY(writeFile(session.install("bin/tool"), "installed tool"));
        ReplaceItem item = replaceItem(kSection, "bin/tool");
        // copyHash is set after replaceItem because the helper has no parameter for it.
        item.copyHash = sha512Hex(carried);
        RollbackDataList journal;
        FileReplaceTaskSpecification task(item, &journal, &session.m_Configuration, nullptr, 0.5);
        QSignalSpy messages(&task, &TaskSpecification::message);

        QVERIFY(runToEnd(task));
        QCOMPARE(task.state(), int(installs ? Finished : Failed));
        // A refused copy leaves the former file in place.
        QCOMPARE(readFile(session.install("bin/tool")),
                 QByteArray(installs ? "new tool" : "installed tool"));
        // The signature-failure message appears exactly in the refused case.
        QCOMPARE(texts(messages).contains(QStringLiteral("Signature check failed for %1")
                                              .arg(session.install() + "/bin/tool")),
                 !installs);
    }

    // The entry's signed final size is the output limit of its transform: a
    // download that builds more is refused, the installed file stays.
    void finalSizeLimitsTheTransform_data() {
        // With slack 0 the limit equals the content's size. With -1 it is one byte short: "new
        // tool, as released" is 21 bytes, so the limit becomes 20.
        QTest::addColumn<QString>("name");
        QTest::addColumn<Download>("download");
        QTest::addColumn<qint64>("slack");  ///< final size minus the content's size
        // Four rows in all: each transform at both slacks.
        for (const qint64 slack : {qint64(0), qint64(-1)}) {
            const char *fit = slack == 0 ? "the signed size" : "one byte more than signed";
            QTest::addRow("container unpack of %s", fit) << "bin/tool._lzma2_" << Lzma2 << slack;
            QTest::addRow("gzip unpack of %s", fit) << "bin/tool.gz" << Gzip << slack;
        }
    }
    void finalSizeLimitsTheTransform() {
        QFETCH(QString, name);
        QFETCH(Download, download);
        QFETCH(qint64, slack);
        Session session;
        const QByteArray content = "new tool, as released";
        QVERIFY(writeDownload(session.temp(name), download, content));
        QVERIFY(writeFile(session.install("bin/tool"), "installed tool", executableMode()));
        const auto before = snapshot(session.install());
        RollbackDataList journal;
        // The sixth argument is the final size, here the content's size plus slack.
        FileReplaceTaskSpecification task(
            replaceItem(kSection, name, sha512Hex(content), "bin/tool", QString(),
                        content.size() + slack),
            &journal, &session.m_Configuration, nullptr, 0.5);
        QSignalSpy messages(&task, &TaskSpecification::message);

        QVERIFY(runToEnd(task));
        if (slack == 0) {
            QCOMPARE(task.state(), int(Finished));
            QCOMPARE(readFile(session.install("bin/tool")), content);
            return;
        }
        QCOMPARE(task.state(), int(Failed));
        // The refusal names the download's path and the limit; with slack -1 it reads "... more
        // than the 20 bytes its file may have".
        const QString refusal = QStringLiteral(
                                    "'%1' would build more than the %2 bytes its file "
                                    "may have")
                                    .arg(session.temp(name))
                                    .arg(content.size() + slack);
        QVERIFY2(texts(messages).contains(refusal), qPrintable(texts(messages).join('\n')));
        // A transform stopped at its limit must leave the installed file, mode included, and the
        // journal untouched.
        QCOMPARE(snapshot(session.install()), before);
        QVERIFY(journal.isEmpty());
    }

    // The patch route first copies the installed file to the target's path in temp with "_old"
    // appended. A copy left there by an earlier run must be overwritten, not reused as the patch
    // input.
    void staleOldCopyIsReplaced() {
        Session session;
        QVERIFY(writeFile(session.install("bin/app"), "installed app"));
        QVERIFY(writeFile(session.temp("bin/app_old"), "stale copy of an earlier run"));
        QVERIFY(writeFile(session.temp("bin/app.7_patch_"), "patch"));
        RollbackDataList journal;
        FileReplaceTaskSpecification task(replaceItem(kSection, "bin/app._lzma2_", sha512Hex("app"),
                                                      "bin/app", "bin/app.7_patch_"),
                                          &journal, &session.m_Configuration, nullptr, 0.5);
        QSignalSpy messages(&task, &TaskSpecification::message);
        task.execute();
        // This is read before waiting for the end, so the old copy is already made by the time
        // execute() returns; it holds the installed bytes, not the stale ones.
        QCOMPARE(readFile(session.temp("bin/app_old")), QByteArray("installed app"));
        QVERIFY(texts(messages).contains("Patching bin/app"));
        QVERIFY(waitForEnd(task));
    }

    // A link left at the old copy's path is replaced, not written through,
    // also when what it leads to does not exist yet.
    void oldCopyIsNotWrittenThroughALink() {
        // The link points into another temporary directory at a file that does not exist, so
        // writing through it would create that file.
        Session session;
        const QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        const QString outside = elsewhere.filePath(QStringLiteral("app"));
        QVERIFY(writeFile(session.install("bin/app"), "installed app"));
        QVERIFY(QDir().mkpath(session.temp("bin")));
        QVERIFY(::symlink(QFile::encodeName(outside).constData(),
                          QFile::encodeName(session.temp("bin/app_old")).constData()) == 0);
        // Called directly, without a task, to check the static helper alone.
        FileReplaceTaskSpecification::makeOldCopy(session.install("bin/app"),
                                                  session.temp("bin/app_old"));
        QVERIFY(!QFileInfo(session.temp("bin/app_old")).isSymLink());
        QCOMPARE(readFile(session.temp("bin/app_old")), QByteArray("installed app"));
        // The link target was never created, which shows the copy replaced the link instead of
        // following it.
        QVERIFY(!QFileInfo::exists(outside));
    }

    // A link planted at the installed path is never read as the patch's
    // input: the patch then fails and the link stays.
    void patchInputIsNotReadThroughALink() {
        // The installed path is a link to a file outside the installation, and a stale old copy
        // waits in temp.
        Session session;
        const QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        const QString outside = elsewhere.filePath(QStringLiteral("app"));
        QVERIFY(writeFile(outside, "content elsewhere"));
        QVERIFY(QDir().mkpath(session.install("bin")));
        QVERIFY(::symlink(QFile::encodeName(outside).constData(),
                          QFile::encodeName(session.install("bin/app")).constData()) == 0);
        QVERIFY(writeFile(session.temp("bin/app_old"), "stale copy of an earlier run"));
        QVERIFY(writeFile(session.temp("bin/app.7_patch_"), "patch"));
        const auto before = snapshot(session.install());
        RollbackDataList journal;
        FileReplaceTaskSpecification task(replaceItem(kSection, "bin/app._lzma2_", sha512Hex("app"),
                                                      "bin/app", "bin/app.7_patch_"),
                                          &journal, &session.m_Configuration, nullptr, 0.5);
        task.execute();
        // Checked right after execute(): the stale copy is already gone, and no new one was made
        // from the link's target.
        QVERIFY(!QFileInfo::exists(session.temp("bin/app_old")));
        QVERIFY(waitForEnd(task));
        QCOMPARE(task.state(), int(Failed));
        // The failed task leaves the link in the tree as it was and the file it points to
        // unchanged.
        QCOMPARE(snapshot(session.install()), before);
        QCOMPARE(readFile(outside), QByteArray("content elsewhere"));
    }

    // The place holds a complete file with its mode at every moment: the
    // former one while the new one is written beside it (the download is a
    // pipe, so the write waits), the new one, executable, from the rename on.
    void placeHoldsACompleteFileThroughout() {
        // The download is a PipeGate, so the unpack blocks on reading it until release().
        Session session;
        const QString name = QStringLiteral("MacOS/update.gz");
        const QByteArray content = "new updater";
        PipeGate gate(session.temp(name), content);
        QVERIFY(gate.isValid());
        const QString installed = session.install("MacOS/update");
        QVERIFY(writeFile(installed, "installed updater", executableMode()));
        RollbackDataList journal;
        FileReplaceTaskSpecification task(
            replaceItem(kSection, name, sha512Hex(content), QStringLiteral("MacOS/update")),
            &journal, &session.m_Configuration, nullptr, 0.5);

        task.execute();
        // 50 ms lets the task reach the blocking read. It is still Running, so the checks below
        // see the place while the new file is being written.
        QTest::qWait(50);
        QCOMPARE(task.state(), int(Running));
        QCOMPARE(readFile(installed), QByteArray("installed updater"));
        // Both content and executable mode of the former file must still be at the place while the
        // new one waits.
        QCOMPARE(QFile::permissions(installed), executableMode());

        QVERIFY(gate.release());
        QVERIFY(waitForEnd(task));
        QCOMPARE(task.state(), int(Finished));
        QCOMPARE(readFile(installed), content);
        QCOMPARE(QFile::permissions(installed), executableMode());
        // After the rename, the file written beside the place is gone.
        QVERIFY(!QFileInfo::exists(installed + ".vxm_new"));
        // Exactly one undo entry, a replace, is recorded for the whole operation.
        QCOMPARE(journalKinds(journal), QList<int>{FILE_REPLACE});

        // The undo renames the former file back, mode and all.
        QVERIFY(rollbackAll(&journal, &task));
        QCOMPARE(readFile(installed), QByteArray("installed updater"));
        QCOMPARE(QFile::permissions(installed), executableMode());
    }

    // A new file that a killed run left beside its place is removed before
    // the place is written again, whether the replacement succeeds or not;
    // a link there is removed, not followed.
    void leftoverBesideFileIsRemoved_data() {
        QTest::addColumn<bool>("asLink");
        QTest::addColumn<bool>("tampered");
        QTest::newRow("file, replacement succeeds") << false << false;
        QTest::newRow("link, replacement succeeds") << true << false;
        QTest::newRow("file, replacement refused") << false << true;
    }
    // The leftover beside the place is either a regular file or a link to a file in temp. The
    // tampered row uses the hash of other bytes, so its signature check fails.
    void leftoverBesideFileIsRemoved() {
        QFETCH(bool, asLink);
        QFETCH(bool, tampered);
        Session session;
        const QByteArray content = "new tool";
        QVERIFY(writeGzip(session.temp("bin/tool.gz"), content));
        QVERIFY(writeFile(session.install("bin/tool"), "installed tool"));
        const QString beside = session.install("bin/tool.vxm_new");
        const QString elsewhere = session.temp("elsewhere");
        QVERIFY(writeFile(elsewhere, "not to be touched"));
        if (asLink) {
            // On Unix, QFile::link makes a symbolic link.
            QVERIFY(QFile::link(elsewhere, beside));
        } else {
            QVERIFY(writeFile(beside, "half a tool"));
        }
        RollbackDataList journal;
        FileReplaceTaskSpecification task(
            replaceItem(kSection, "bin/tool.gz", sha512Hex(tampered ? "released" : content),
                        "bin/tool"),
            &journal, &session.m_Configuration, nullptr, 0.5);

        QVERIFY(runToEnd(task));
        QCOMPARE(task.state(), int(tampered ? Failed : Finished));
        QCOMPARE(readFile(session.install("bin/tool")),
                 tampered ? QByteArray("installed tool") : content);
        // exists() alone would follow a link to the still-present file in temp, so isSymLink() is
        // checked as well to rule out a link remaining.
        QVERIFY(!QFileInfo(beside).exists() && !QFileInfo(beside).isSymLink());
        QCOMPARE(readFile(elsewhere), QByteArray("not to be touched"));
    }

    // The rows show the name rule. It matches a whole name, case-sensitively, or a name whose part
    // after the first dot is "dylib". So libfoo.dylib matches, but libfoo.1.dylib does not,
    // because its part after the first dot is "1.dylib".
    void executableCheck_data() {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<bool>("executable");

        QTest::newRow("update") << "update" << true;
        QTest::newRow("update.app is not update") << "update.app" << false;
        QTest::newRow("names are case-sensitive") << "Update" << false;
        QTest::newRow("vxmclient_mac") << "vxmclient_mac" << true;
        QTest::newRow("QtWebEngineProcess") << "QtWebEngineProcess" << true;
        QTest::newRow("libQt5WebEngineWidgets") << "libQt5WebEngineWidgets" << true;
        QTest::newRow("dylib suffix") << "libfoo.dylib" << true;
        QTest::newRow("complete suffix 1.dylib") << "libfoo.1.dylib" << false;
        QTest::newRow("other file") << "readme.txt" << false;
    }
    // Each name starts once at 0644 and once at 0777 (0755 plus group and other write). A matching
    // name ends at 0755 from both; a non-matching one keeps whatever it had.
    void executableCheck() {
        QFETCH(QString, fileName);
        QFETCH(bool, executable);
        Session session;
        const QString path = session.install("dir/" + fileName);
        const QFileDevice::Permissions worldWritable =
            executableMode() | QFileDevice::WriteGroup | QFileDevice::WriteOther;
        for (const QFileDevice::Permissions mode : {plainMode(), worldWritable}) {
            QVERIFY(writeFile(path, "x", mode));
            FileReplaceTaskSpecification::makeSingleFileExecutable(path);
            // Executable for everyone, writable by the owner only.
            QCOMPARE(QFile::permissions(path), executable ? executableMode() : mode);
        }
    }

    // The mode goes to the file at the path, never through a link there to
    // a file elsewhere, nor to the link itself.
    void executableModeIsNotGivenThroughALink() {
        // The link's name matches the rule, so only the link handling decides whether the outside
        // file's mode changes.
        Session session;
        const QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        const QString outside = elsewhere.filePath(QStringLiteral("libfoo.dylib"));
        QVERIFY(writeFile(outside, "x", plainMode()));
        const QString path = session.install(QStringLiteral("dir/libfoo.dylib"));
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QVERIFY(::symlink(QFile::encodeName(outside).constData(),
                          QFile::encodeName(path).constData()) == 0);
        FileReplaceTaskSpecification::makeSingleFileExecutable(path);
        // The outside file keeps 0644, and the path is still a link afterwards.
        QCOMPARE(QFile::permissions(outside), plainMode());
        QVERIFY(QFileInfo(path).isSymLink());
    }

    // The mode of a replaced or new file: the listed one exactly; without
    // one the name rule, and never less than the execute bit the former
    // file had (a helper the name rule does not know stays runnable).
    void replacedFileMode_data() {
        // former is the mode set with chmod before the task runs, and listed is the mode given in
        // the entry. With ByName, any execute bit on the former file makes the result 0755:
        // Helpers/tool is not in the name rule, yet its 0700 becomes 0755. A listed Regular gives
        // 0644 even over a former 0755.
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("former");  // -1: no former file
        QTest::addColumn<FileMode>("listed");
        QTest::addColumn<int>("expected");
        QTest::newRow("executable helper keeps 0755")
            << "Helpers/tool" << 0755 << FileMode::ByName << 0755;
        QTest::newRow("helper with an owner-only execute bit gets 0755")
            << "Helpers/tool" << 0700 << FileMode::ByName << 0755;
        QTest::newRow("name rule for a new file")
            << "MacOS/vxmclient_mac" << -1 << FileMode::ByName << 0755;
        QTest::newRow("plain file stays as written")
            << "Resources/notes.txt" << 0644 << FileMode::ByName << 0644;
        QTest::newRow("listed executable")
            << "Resources/run.sh" << 0644 << FileMode::Executable << 0755;
        QTest::newRow("listed regular, though the former file was executable")
            << "Helpers/tool" << 0755 << FileMode::Regular << 0644;
        QTest::newRow("listed regular, though the name rule says executable")
            << "MacOS/vxmclient_mac" << -1 << FileMode::Regular << 0644;
    }
    // The download is written at 0644, so a result other than that comes from the task's mode
    // rule.
    void replacedFileMode() {
        QFETCH(QString, name);
        QFETCH(int, former);
        QFETCH(FileMode, listed);
        QFETCH(int, expected);
        Session session;
        const QByteArray content = "new " + name.toUtf8();
        QVERIFY(writeFile(session.temp(name), content));
        QVERIFY(session.writeProductIni(kSection, {{name, Session::plainLine(content)}}));
        const QString installed = session.install(name);
        QVERIFY(writeFile(installed, "former"));
        if (former < 0) {
            QVERIFY(QFile::remove(installed));
        } else {
            // chmod sets the exact bits, including the owner-only 0700 of one row.
            QVERIFY(::chmod(QFile::encodeName(installed).constData(), mode_t(former)) == 0);
        }
        ReplaceItem item = replaceItem(kSection, name);
        // mode is set after replaceItem because the helper has no parameter for it.
        item.mode = listed;
        RollbackDataList journal;
        FileReplaceTaskSpecification task(item, &journal, &session.m_Configuration, nullptr, 0.5);
        QVERIFY(runToEnd(task));
        QCOMPARE(task.state(), int(Finished));
        QCOMPARE(readFile(installed), content);
        struct stat status {};
        QVERIFY(::stat(QFile::encodeName(installed).constData(), &status) == 0);
        // Masking with 07777 drops the file-type bits. Comparing octal strings makes a failure
        // print readable modes such as "700" against "755".
        QCOMPARE(QString::number(status.st_mode & 07777, 8), QString::number(expected, 8));
    }

    // A new file copied into an existing directory with no former file: its mode comes from the
    // name rule alone.
    void installedExecutableGetsItsMode() {
        Session session;
        const QByteArray content = "client binary";
        QVERIFY(writeFile(session.temp("MacOS/vxmclient_mac"), content));
        QVERIFY(session.writeProductIni(kSection,
                                        {{"MacOS/vxmclient_mac", Session::plainLine(content)}}));
        QVERIFY(QDir().mkpath(session.install("MacOS")));
        RollbackDataList journal;
        FileReplaceTaskSpecification task(replaceItem(kSection, "MacOS/vxmclient_mac"), &journal,
                                          &session.m_Configuration, nullptr, 0.5);
        QVERIFY(runToEnd(task));
        QCOMPARE(task.state(), int(Finished));
        QCOMPARE(QFile::permissions(session.install("MacOS/vxmclient_mac")), executableMode());
    }
};

// The GUI-less main gives the tests a core event loop, which runToEnd and waitForEnd process while
// the task runs. The moc include is needed because the Q_OBJECT class is defined in this source
// file.
QTEST_GUILESS_MAIN(FileReplaceTest)
#include "tst_filereplace.moc"
