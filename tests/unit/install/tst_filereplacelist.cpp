/*
 * Tests the list task that installs a set of replacement files. Each case lays out staged sources
 * and an installation through a Session, runs FileReplaceListTaskSpecification, and inspects the
 * plan it builds: one directory-creation subtask per missing directory and one file subtask per
 * entry. It then checks the outcome. Success leaves the new files and a journal. A failing or
 * canceled run waits for its still-running sibling and then restores the installation byte for
 * byte, including a symlink that stood at a replaced file's place.
 */
#include <algorithm>

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "dircreatetaskspecification.h"
#include "filereplacelisttaskspecification.h"
#include "filereplacetaskspecification.h"
#include "installfixture.h"

using namespace installfixture;

namespace {

// Section name shared by every replace item and by the product ini lines written for plain copies.
const QString kSection = QStringLiteral("client");

/// Five entries of one installation; the second one's download is a pipe,
/// so that its unpack stays running until the test releases it.
struct FiveFiles {
    // The gate is built first from the second entry's staged path, so that file's unpack blocks
    // until release. Only the plain copies (entries 1 and 5) get product ini lines; the unpacked
    // entries carry a SHA-512 of their expected content instead. With thirdIsTampered, entry 3's
    // hash is of text other than what its gzip holds, so its check fails.
    explicit FiveFiles(Session &session, bool thirdIsTampered)
        : gate(session.temp("lib/two.gz"), "two, new") {
        // 1: replaces an installed file by a plain copy.
        writeFile(session.temp("bin/one"), "one, new");
        lines.insert("bin/one", Session::plainLine("one, new"));
        list.append(replaceItem(kSection, "bin/one"));
        // 2: replaces an installed executable; held by the pipe.
        list.append(replaceItem(kSection, "lib/two.gz", sha512Hex("two, new"), "lib/two"));
        // 3: replaces an installed file by an unpack.
        writeGzip(session.temp("lib/three.gz"), "three, new");
        list.append(replaceItem(kSection, "lib/three.gz",
                                sha512Hex(thirdIsTampered ? "three, released" : "three, new"),
                                "lib/three"));
        // 4 and 5: new files in directories that do not exist yet.
        writeGzip(session.temp("new/a/four.gz"), "four");
        list.append(replaceItem(kSection, "new/a/four.gz", sha512Hex("four"), "new/a/four"));
        writeFile(session.temp("new/b/five"), "five");
        lines.insert("new/b/five", Session::plainLine("five"));
        list.append(replaceItem(kSection, "new/b/five"));
        session.writeProductIni(kSection, lines);

        // Installed files are written last so the snapshot taken by Installation sees them;
        // lib/untouched is in no entry and must survive every run unchanged.
        writeFile(session.install("bin/one"), "one, installed");
        writeFile(session.install("lib/two"), "two, installed", executableMode());
        writeFile(session.install("lib/three"), "three, installed");
        writeFile(session.install("lib/untouched"), "untouched");
    }

    PipeGate gate;
    QMap<QString, QString> lines;
    QList<ReplaceItem> list;
};

/// The list's file tasks; a finished one is deleted by the list (it keeps
/// only the tasks in flight), which the pointer shows as null.
using FileTask = QPointer<FileReplaceTaskSpecification>;

// Collects file subtasks in subtask order. It must run right after execute(), before finished
// subtasks are deleted and drop out of subtasks().
QList<FileTask> fileTasks(const FileReplaceListTaskSpecification &task) {
    QList<FileTask> tasks;
    for (TaskSpecification *subtask : task.subtasks()) {
        if (auto *file = qobject_cast<FileReplaceTaskSpecification *>(subtask)) {
            tasks.append(file);
        }
    }
    return tasks;
}

/// Finished, whether or not the list has deleted it yet.
bool finishedOrRetired(const FileTask &task) {
    // isNull is tested first, so a deleted task is never dereferenced.
    return task.isNull() || task->state() == Finished;
}

// cleanPath normalises each directory task's path so it can be compared with session.install()
// results.
QStringList dirTaskPaths(const FileReplaceListTaskSpecification &task) {
    QStringList paths;
    for (TaskSpecification *subtask : task.subtasks()) {
        if (auto *dir = qobject_cast<DirCreateTaskSpecification *>(subtask)) {
            paths.append(QDir::cleanPath(dir->path()));
        }
    }
    return paths;
}

/// One installation of FiveFiles by the list task.
struct Installation {
    // Members initialise in declaration order: session, then files writing into it, then the
    // snapshot of the now-populated installation, then the task over files.list and the spy on its
    // messages.
    explicit Installation(bool thirdIsTampered)
        : files(session, thirdIsTampered),
          before(snapshot(session.install())),
          task(&files.list, &session.m_Configuration, nullptr, 0.4),
          messages(&task, &TaskSpecification::message) {}

    // True only when the pipe is open and there is exactly one file subtask per list entry, five
    // for FiveFiles.
    bool start() {
        task.execute();
        tasks = fileTasks(task);
        return files.gate.isValid() && tasks.size() == files.list.size();
    }
    // The wait is skipped if releasing the pipe fails.
    bool releaseAndWait() { return files.gate.release() && waitForEnd(task); }
    /// The installation is byte for byte as before, the journal is empty and
    /// the undo needed no warning.
    bool isAsBefore() const {
        // Three checks: the snapshot matches, the journal is empty after the undo, and no message
        // mentions a warning.
        return snapshot(session.install()) == before && task.rollbackData().isEmpty() &&
               !texts(messages).join('\n').contains("warning:");
    }

    Session session;
    FiveFiles files;
    const QMap<QString, QByteArray> before;
    FileReplaceListTaskSpecification task;
    QSignalSpy messages;
    QList<FileTask> tasks;
};

}  // namespace

class FileReplaceListTest : public QObject {
    Q_OBJECT

private slots:
    // An empty list finishes inside execute() itself. It reports the 0.4 passed at construction as
    // doneFrac, emits only the start message and creates no subtasks.
    void emptyListFinishesAtOnce() {
        Session session;
        const QList<ReplaceItem> list;
        FileReplaceListTaskSpecification task(&list, &session.m_Configuration, nullptr, 0.4);
        QSignalSpy messages(&task, &TaskSpecification::message);
        task.execute();
        QCOMPARE(task.state(), int(Finished));
        QCOMPARE(task.doneFrac(), 0.4);
        QCOMPARE(texts(messages), QStringList{"Starting file updates"});
        QVERIFY(task.subtasks().isEmpty());
    }

    // fileWeight is each file subtask's share. With no directory task, two files get 1/2 each.
    // Once any directory task exists, the files split 0.9, e.g. 0.9/3 for three files. Row two
    // lists a/c before a/b yet expects the tasks sorted, and expects no task for the missing
    // parent a.
    void directoryTasks_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("dirTasks");
        QTest::addColumn<double>("fileWeight");

        QTest::newRow("all directories exist")
            << QStringList{"top", "lib/x"} << QStringList{} << 1.0 / 2;
        QTest::newRow("two branches below a missing parent, sorted")
            << QStringList{"a/c/f", "a/b/f", "lib/x"} << QStringList{"a/b", "a/c"} << 0.9 / 3;
        QTest::newRow("two entries in one missing directory")
            << QStringList{"n/f", "n/g"} << QStringList{"n"} << 0.9 / 2;
    }
    void directoryTasks() {
        QFETCH(QStringList, names);
        QFETCH(QStringList, dirTasks);
        QFETCH(double, fileWeight);
        Session session;
        // lib is created beforehand, so lib/x needs no directory task in any row.
        QDir().mkpath(session.install("lib"));
        QList<ReplaceItem> list;
        QMap<QString, QString> lines;
        for (const QString &name : names) {
            QVERIFY(writeFile(session.temp(name), name.toUtf8()));
            lines.insert(name, Session::plainLine(name.toUtf8()));
            list.append(replaceItem(kSection, name));
        }
        QVERIFY(session.writeProductIni(kSection, lines));
        FileReplaceListTaskSpecification task(&list, &session.m_Configuration, nullptr, 0.4);

        // The plan, read before the subtasks start: finished ones are deleted.
        task.execute();
        QStringList expected;
        for (const QString &dir : dirTasks) {
            expected.append(session.install(dir));
        }
        QCOMPARE(dirTaskPaths(task), expected);
        const QList<FileTask> files = fileTasks(task);
        QCOMPARE(files.size(), names.size());
        for (const FileTask &file : files) {
            QCOMPARE(file->weight(), fileWeight);
        }
        QVERIFY(waitForEnd(task));
        QCOMPARE(task.state(), int(Finished));
        // Finished subtasks are removed by deferred deletion; flushing it lets the empty-subtasks
        // and null-pointer checks below hold.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(task.subtasks().isEmpty());
        QVERIFY(
            std::all_of(files.begin(), files.end(), [](const FileTask &f) { return f.isNull(); }));
        for (const QString &name : names) {
            QCOMPARE(readFile(session.install(name)), name.toUtf8());
        }
    }

    // The failing third task stops the list; the sibling that is still
    // running completes; then everything is undone.
    void failingThirdOfFiveUndoesEverything() {
        // Entry 3 is tampered, so its check fails while entry 2 is still blocked on the pipe.
        Installation run(true);
        QVERIFY(run.start());
        QCOMPARE(run.tasks.size(), 5);
        QCOMPARE(dirTaskPaths(run.task),
                 (QStringList{run.session.install("new/a"), run.session.install("new/b")}));

        // Entry 3 has failed and entry 2 is still running. The list stays Running and has not
        // started the undo, which waits for the running sibling.
        QVERIFY(waitForEnd(*run.tasks[2]));
        QCOMPARE(run.tasks[2]->state(), int(Failed));
        QVERIFY(finishedOrRetired(run.tasks[0]));
        QCOMPARE(run.tasks[1]->state(), int(Running));
        QCOMPARE(run.task.state(), int(Running));
        QVERIFY(!texts(run.messages).contains("rolling back file updates"));

        QVERIFY(run.releaseAndWait());
        QCOMPARE(run.task.state(), int(Failed));
        QVERIFY(finishedOrRetired(run.tasks[1]));
        QCOMPARE(run.tasks[2]->state(), int(Failed));
        // Entries 4 and 5 were never started after the failure; their pointers stay valid because
        // only finished subtasks are deleted.
        QCOMPARE(run.tasks[3]->state(), int(Idle));
        QCOMPARE(run.tasks[4]->state(), int(Idle));
        const QStringList lines = texts(run.messages);
        // The undo message must come after the failure message naming the installed path of
        // lib/three.
        const int failure = lines.indexOf(
            QStringLiteral("Signature check failed for %1").arg(run.session.install("lib/three")));
        QVERIFY2(failure >= 0, qPrintable(lines.join('\n')));
        QVERIFY(lines.indexOf("rolling back file updates") > failure);
        QVERIFY(run.isAsBefore());
    }

    // Waiting until entry 1 is done guarantees the journal holds something to undo when the cancel
    // arrives while entry 2 is blocked.
    void cancelInTheMiddleUndoesEverything() {
        Installation run(false);
        QVERIFY(run.start());
        QVERIFY(QTest::qWaitFor([&] { return finishedOrRetired(run.tasks[0]); }));
        QVERIFY(!run.task.rollbackData().isEmpty());

        run.task.cancel();
        QVERIFY(run.releaseAndWait());
        QCOMPARE(run.task.state(), int(Canceled));
        // The cancel arrives before entry 5 is started, so it stays Idle.
        QCOMPARE(run.tasks[4]->state(), int(Idle));
        QVERIFY(texts(run.messages).contains("rolling back file updates"));
        QVERIFY(run.isAsBefore());
    }

    // A link at a file's place is replaced by the file, never written
    // through; when a later entry fails, the undo puts the very link back
    // (its own target text), wherever it leads, nowhere included.
    void replacedLinkComesBack_data() {
        QTest::addColumn<QString>("target");
        QTest::newRow("to a file inside") << "../lib/untouched";
        QTest::newRow("leading nowhere") << "../lib/none";
        QTest::newRow("to a file outside") << "{outside}/file";
        QTest::newRow("to a directory outside") << "{outside}";
    }
    void replacedLinkComesBack() {
        QFETCH(QString, target);
        const QTemporaryDir outside;
        QVERIFY(outside.isValid());
        QVERIFY(writeFile(outside.filePath("file"), "outside"));
        target.replace("{outside}", outside.path());
        Session session;
        QVERIFY(writeFile(session.install("lib/untouched"), "untouched"));
        QVERIFY(QDir().mkpath(session.install("bin")));
        const QString place = session.install("bin/one");
        // QFile::link makes place a symlink whose stored text is target, possibly relative.
        QVERIFY(QFile::link(target, place));
        QVERIFY(writeFile(session.temp("bin/one"), "one, new"));
        QVERIFY(writeGzip(session.temp("lib/two.gz"), "two, new"));
        // Only bin/one needs a product ini line. lib/two.gz is checked against the hash of other
        // text, so the second entry fails after the first has replaced the link.
        QVERIFY(session.writeProductIni(kSection, {{"bin/one", Session::plainLine("one, new")}}));
        // The second entry's result is not what its hash says: it fails.
        const QList<ReplaceItem> list{
            replaceItem(kSection, "bin/one"),
            replaceItem(kSection, "lib/two.gz", sha512Hex("two, released"), "lib/two")};
        const QMap<QString, QByteArray> before = snapshot(session.install());
        FileReplaceListTaskSpecification task(&list, &session.m_Configuration, nullptr, 0.4);
        QSignalSpy messages(&task, &TaskSpecification::message);
        QVERIFY(runToEnd(task));
        QCOMPARE(task.state(), int(Failed));
        // symLinkTarget yields an absolute path, so the expected value resolves target against the
        // link's own directory.
        QCOMPARE(QFile::symLinkTarget(place),
                 QFileInfo(QFileInfo(place).path(), target).absoluteFilePath());
        QVERIFY(QFileInfo(place).isSymLink());
        QCOMPARE(snapshot(session.install()), before);
        // The outside file keeps its content, showing the new file was never written through the
        // link.
        QCOMPARE(readFile(outside.filePath("file")), QByteArray("outside"));
        QVERIFY2(!texts(messages).join('\n').contains("warning:"),
                 qPrintable(texts(messages).join('\n')));
    }

    // Untampered, so once the pipe is released all five entries finish.
    void successKeepsTheJournal() {
        Installation run(false);
        QVERIFY(run.start());
        QVERIFY(run.releaseAndWait());
        QCOMPARE(run.task.state(), int(Finished));
        QCOMPARE(readFile(run.session.install("lib/two")), QByteArray("two, new"));
        QCOMPARE(readFile(run.session.install("new/a/four")), QByteArray("four"));
        QCOMPARE(readFile(run.session.install("new/b/five")), QByteArray("five"));
        // new, new/a and new/b; one entry per file, replaced or new.
        QCOMPARE(run.task.rollbackData().size(), 3 + 3 + 2);
    }
};

// A console-only application object is enough here; it supplies the event loop that the waits and
// deferred deletions rely on.
QTEST_GUILESS_MAIN(FileReplaceListTest)
#include "tst_filereplacelist.moc"
