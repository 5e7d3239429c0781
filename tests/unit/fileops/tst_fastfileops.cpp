// Directory creation, deletion, rename and the delete list on real files.

#include <QDir>
#include <QSignalSpy>
#include <QtTest>

#include <unistd.h>

#include "configuration.h"
#include "dircreatetaskspecification.h"
#include "filedeletetaskspecification.h"
#include "fileopstest.h"
#include "filerenametaskspecification.h"
#include "updatefilelists.h"

// Runs the directory-create, delete, rename and delete-list tasks against real files in a fresh
// TestRoot per case. Each case checks the end state, the emitted messages and the journal.
class TestFastFileOps : public QObject {
    Q_OBJECT

private slots:
    void dirCreate_data();
    void dirCreate();
    void dirCreateWithoutJournal();
    void fileDelete_data();
    void fileDelete();
    void fileDeleteOfALink_data();
    void fileDeleteOfALink();
    void recursiveDeleteRemovesLinksInside_data();
    void recursiveDeleteRemovesLinksInside();
    void rename_data();
    void rename();
    void deleteListNeverFails();
    void emptyDeleteListFinishesAtOnce();
};

// Each row gives the layout to create, the directory to ask for, the expected state, the messages
// and the journal in describe() form.
void TestFastFileOps::dirCreate_data() {
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QString>("dir");
    QTest::addColumn<int>("state");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("journal");

    QTest::newRow("existing directory records nothing")
        << QStringList{"a/"} << "%R/a" << int(Finished) << QStringList() << QStringList();
    // The journal lists parents before children, with one entry per level that did not exist. Here
    // "a" existed, so only b and c are recorded.
    QTest::newRow("missing parents are created and recorded first")
        << QStringList{"a/"} << "%R/a/b/c" << int(Finished) << QStringList()
        << QStringList{"2:%R/a/b", "2:%R/a/b/c"};
    // The trailing "/" is not kept in the journal entry.
    QTest::newRow("trailing separator")
        << QStringList() << "%R/t/" << int(Finished) << QStringList() << QStringList{"2:%R/t"};
    QTest::newRow("path is a file")
        << QStringList{"f"} << "%R/f" << int(Failed)
        << QStringList{"Could not create dir '%R/f' because it already exists and is not a dir"}
        << QStringList();
    // The message names the blocking file component, not the requested path.
    QTest::newRow("parent is a file")
        << QStringList{"f"} << "%R/f/sub" << int(Failed)
        << QStringList{"Could not create dir '%R/f' because it already exists and is not a dir"}
        << QStringList();
    // A component longer than any file system allows makes the create fail
    // after its parent has been made and recorded.
    const QString tooLong = QStringLiteral("%R/made/") + QString(300, QLatin1Char('n'));
    // Only "made" is recorded. The failed last level leaves nothing to journal, and the message
    // quotes the full requested path without quote marks.
    QTest::newRow("one-level create fails")
        << QStringList() << tooLong << int(Failed) << QStringList{"unable to create dir " + tooLong}
        << QStringList{"2:%R/made"};
    // With the current directory set to the root, the bare name still fails. Its message is the
    // bare path, unquoted, and nothing is recorded.
    QTest::newRow("bare relative name")
        << QStringList() << "vxm_bare_name" << int(Failed)
        << QStringList{"Could not create dir vxm_bare_name"} << QStringList();
    // Even when the failure happens while making the parent, the message names the whole path that
    // was given to the task.
    QTest::newRow("relative parent reached by the climb names the task's path")
        << QStringList() << "vxm_bare_name/sub" << int(Failed)
        << QStringList{"Could not create dir vxm_bare_name/sub"} << QStringList();
}

void TestFastFileOps::dirCreate() {
    QFETCH(QStringList, setup);
    QFETCH(QString, dir);
    QFETCH(int, state);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, journal);

    const TestRoot root;
    QVERIFY(root.create(setup));
    // Relative names resolve against the root, never against the build tree.
    const QString previous = QDir::currentPath();
    // Relative rows resolve against the root through the process's current directory.
    QVERIFY(QDir::setCurrent(root.path(QString())));
    RollbackDataList list;
    DirCreateTaskSpecification task(root.expand(dir), &list, nullptr, 1.0);
    QStringList lines;
    const int ended = runTask(&task, &lines);
    // The previous directory is restored before any QCOMPARE, because a failing comparison returns
    // from the test and would leave the directory changed for later cases.
    QDir::setCurrent(previous);

    QCOMPARE(ended, state);
    QCOMPARE(lines, root.expand(messages));
    QCOMPARE(describe(list, root), journal);
    if (state == Finished) {
        QVERIFY(QFileInfo(root.expand(dir)).isDir());
    }
    // The journal takes the created directories away again, deepest first.
    QVERIFY(::rollbackAll(&list, nullptr));
    for (const QString &entry : root.expand(journal)) {
        // mid(2) strips the one-digit op and colon. For example, "2:/tmp/r/a/b" becomes
        // "/tmp/r/a/b".
        QVERIFY(!QFileInfo::exists(entry.mid(2)));
    }
}

void TestFastFileOps::dirCreateWithoutJournal() {
    const TestRoot root;
    // A null journal pointer must still let the task create both missing levels.
    DirCreateTaskSpecification task(root.path(QStringLiteral("x/y")), nullptr, nullptr, 1.0);
    QStringList lines;
    QCOMPARE(runTask(&task, &lines), int(Finished));
    QVERIFY(root.exists(QStringLiteral("x/y")));
}

void TestFastFileOps::fileDelete_data() {
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("mustSucceed");
    QTest::addColumn<bool>("recursive");
    QTest::addColumn<int>("state");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");

    // Row columns are the setup, the target, whether it must go, whether to delete recursively,
    // the state, the messages, and the paths that must stay and must be gone.
    QTest::newRow("file") << QStringList{"f"} << "f" << true << false << int(Finished)
                          << QStringList{"Deleted file '%R/f'"} << QStringList{"keep"}
                          << QStringList{"f"};
    // When the target need not go, a missing path finishes with no message at all.
    QTest::newRow("missing path that need not go")
        << QStringList() << "none" << false << false << int(Finished) << QStringList()
        << QStringList{"keep"} << QStringList();
    QTest::newRow("missing path that must go")
        << QStringList() << "none" << true << false << int(Failed)
        << QStringList{"Could not delete '%R/none'"} << QStringList{"keep"} << QStringList();
    // After c is removed, the emptied q and p go too. The climb ends at the root because "keep"
    // holds it non-empty.
    QTest::newRow("empty directory takes its emptied parents along")
        << QStringList{"p/q/c/"} << "p/q/c" << true << false << int(Finished)
        << QStringList{"Deleted directory '%R/p/q/c'"} << QStringList{"keep"} << QStringList{"p"};
    QTest::newRow("climb stops at a parent that is not empty")
        << QStringList{"p/c/", "p/other"} << "p/c" << true << false << int(Finished)
        << QStringList{"Deleted directory '%R/p/c'"} << QStringList{"p/other"}
        << QStringList{"p/c"};
    // Without recursion, a non-empty directory is left alone. Only the must-go flag decides
    // whether that counts as failure.
    QTest::newRow("non-empty directory that need not go")
        << QStringList{"d/x"} << "d" << false << false << int(Finished) << QStringList()
        << QStringList{"d/x"} << QStringList();
    QTest::newRow("non-empty directory that must go")
        << QStringList{"d/x"} << "d" << true << false << int(Failed)
        << QStringList{"Could not delete '%R/d'"} << QStringList{"d/x"} << QStringList();
    QTest::newRow("recursive") << QStringList{"d/e/x", "d/y"} << "d" << true << true
                               << int(Finished)
                               << QStringList{"Recursively deleted directory '%R/d'"}
                               << QStringList{"keep"} << QStringList{"d"};
}

void TestFastFileOps::fileDelete() {
    QFETCH(QStringList, setup);
    QFETCH(QString, target);
    QFETCH(bool, mustSucceed);
    QFETCH(bool, recursive);
    QFETCH(int, state);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);

    const TestRoot root;
    QVERIFY(root.create(setup));
    // Arguments are must-succeed, path, recursive, a null parent and a weight of 1.0.
    FileDeleteTaskSpecification task(mustSucceed, root.path(target), recursive, nullptr, 1.0);
    QStringList lines;
    QCOMPARE(runTask(&task, &lines), state);
    QCOMPARE(lines, root.expand(messages));
    for (const QString &rel : qAsConst(present)) {
        // QVERIFY2 prints the relative path that broke the expectation.
        QVERIFY2(root.exists(rel), qPrintable(rel));
    }
    for (const QString &rel : qAsConst(absent)) {
        QVERIFY2(!root.exists(rel), qPrintable(rel));
    }
}

// Deleting a link removes the link, never what it leads to: a link in the
// installation may lead outside it.
void TestFastFileOps::fileDeleteOfALink_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("recursive");
    // The slash and "/." forms would resolve through the link to the directory it leads to. They
    // must still remove only the link.
    QTest::newRow("to a directory, recursive") << "outside/d"
                                               << "in/link" << true;
    QTest::newRow("to a directory") << "outside/d"
                                    << "in/link" << false;
    QTest::newRow("to a directory, named with a slash, recursive") << "outside/d"
                                                                   << "in/link/" << true;
    QTest::newRow("to a directory, named with /., recursive") << "outside/d"
                                                              << "in/link/." << true;
    QTest::newRow("to a file") << "outside/f"
                               << "in/link" << false;
    // A dangling link must be removable too.
    QTest::newRow("leading nowhere") << "outside/none"
                                     << "in/link" << true;
}

void TestFastFileOps::fileDeleteOfALink() {
    QFETCH(QString, target);
    QFETCH(QString, name);
    QFETCH(bool, recursive);
    const TestRoot root;
    QVERIFY(root.create({"outside/d/x", "outside/f", "in/"}));
    // The link is made with raw symlink(2). Its target is an absolute path into "outside".
    QVERIFY(::symlink(QFile::encodeName(root.path(target)).constData(),
                      QFile::encodeName(root.path(QStringLiteral("in/link"))).constData()) == 0);

    FileDeleteTaskSpecification task(true, root.path(name), recursive, nullptr, 1.0);
    QStringList lines;
    const int state = runTask(&task, &lines);
    // "in" is empty once the link goes, yet it must remain. Deleting a link does not climb into
    // emptied parents.
    for (const char *kept : {"outside/d/x", "outside/f", "in"}) {
        QVERIFY2(root.exists(QLatin1String(kept)), kept);
    }
    // isSymLink is used because exists() follows the link and would call a dangling link missing
    // even if it were still there.
    QVERIFY(!QFileInfo(root.path(QStringLiteral("in/link"))).isSymLink());
    QCOMPARE(state, int(Finished));
    // The message quotes the path as it was given, including any "/" or "/." suffix.
    QCOMPARE(lines, QStringList{QStringLiteral("Deleted file '%1'").arg(root.path(name))});
}

// A recursive delete removes the links inside the directory as links: it
// never descends through one, so a folder outside that a link leads to
// keeps all it holds.
void TestFastFileOps::recursiveDeleteRemovesLinksInside_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("target");
    QTest::newRow("to a directory outside") << "d/data"
                                            << "outside/d";
    QTest::newRow("deeper, to a directory outside") << "d/e/data"
                                                    << "outside/d";
    QTest::newRow("to a file outside") << "d/data"
                                       << "outside/f";
    QTest::newRow("leading nowhere") << "d/data"
                                     << "outside/none";
    // A relative target resolves from the link's directory d, so "../outside/d" reaches
    // root/outside/d.
    QTest::newRow("to a directory outside, relative") << "d/data"
                                                      << "../outside/d";
}

void TestFastFileOps::recursiveDeleteRemovesLinksInside() {
    QFETCH(QString, link);
    QFETCH(QString, target);
    const TestRoot root;
    QVERIFY(root.create({"outside/d/x", "outside/d/sub/y", "outside/f", "d/e/z"}));
    // Absolute targets are anchored in the root, while the relative one is passed through as
    // written.
    const QString linkTarget = target.startsWith("..") ? target : root.path(target);
    QVERIFY(::symlink(QFile::encodeName(linkTarget).constData(),
                      QFile::encodeName(root.path(link)).constData()) == 0);

    // The whole of d is deleted recursively, with the link somewhere inside it.
    FileDeleteTaskSpecification task(true, root.path(QStringLiteral("d")), true, nullptr, 1.0);
    QStringList lines;
    QCOMPARE(runTask(&task, &lines), int(Finished));
    QVERIFY(!root.exists(QStringLiteral("d")));
    // This checks the link's own path, because the link may be dangling and exists() would follow
    // it.
    QVERIFY(!QFileInfo(root.path(link)).isSymLink());
    // Everything the link could lead to must survive, including the nested outside/d/sub/y.
    for (const char *kept : {"outside/d/x", "outside/d/sub/y", "outside/f"}) {
        QVERIFY2(root.exists(QLatin1String(kept)), kept);
    }
}

void TestFastFileOps::rename_data() {
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<int>("state");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("journal");

    // A rename is journaled as old path ">" new path.
    QTest::newRow("plain") << QStringList{"x"} << "x"
                           << "y" << int(Finished) << QStringList() << QStringList{"0:%R/x>%R/y"};
    // A missing destination directory does not fail the rename, and the journal holds only the
    // rename entry.
    QTest::newRow("into a directory that does not exist yet")
        << QStringList{"x"} << "x"
        << "new/y" << int(Finished) << QStringList() << QStringList{"0:%R/x>%R/new/y"};
    // An existing destination is not overwritten. The task fails and records nothing.
    QTest::newRow("onto an existing file")
        << QStringList{"x", "y"} << "x"
        << "y" << int(Failed) << QStringList{"Could not rename '%R/x' to '%R/y'"} << QStringList();
    QTest::newRow("missing source")
        << QStringList() << "x"
        << "y" << int(Failed) << QStringList{"Could not rename '%R/x' to '%R/y'"} << QStringList();
}

void TestFastFileOps::rename() {
    QFETCH(QStringList, setup);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(int, state);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, journal);

    const TestRoot root;
    QVERIFY(root.create(setup));
    // The source content is captured before the move so the same bytes can be checked at both
    // ends.
    const QByteArray before = readFile(root.path(from));
    RollbackDataList list;
    FileRenameTaskSpecification task(root.path(from), root.path(to), &list, nullptr, 1.0);
    QStringList lines;
    QCOMPARE(runTask(&task, &lines), state);
    QCOMPARE(lines, root.expand(messages));
    QCOMPARE(describe(list, root), journal);
    // Failed rows have nothing journaled to roll back.
    if (state != Finished) {
        return;
    }
    QCOMPARE(readFile(root.path(to)), before);
    // Rolling the journal back must move the file home with its content unchanged and leave the
    // destination empty.
    QVERIFY(::rollbackAll(&list, nullptr));
    QCOMPARE(readFile(root.path(from)), before);
    QVERIFY(!root.exists(to));
}

void TestFastFileOps::deleteListNeverFails() {
    const TestRoot root;
    QVERIFY(root.create({"gone", "full/x", "tree/a/b", "tree/c"}));
    Configuration configuration;
    // Relative item names resolve against the install directory, which here is the root with its
    // trailing "/".
    configuration.m_InstallDir = root.path(QString());
    const QList<DeleteItem> items{
        {"gone", false}, {"missing", false}, {"full", false}, {"tree", true}};
    // 0.05 is the weight this task adds to overall progress.
    FileDeleteListTaskSpecification task(&items, &configuration, nullptr, 0.05);
    QStringList lines;
    // A missing item and a non-empty directory are both skipped without any message, and the list
    // still finishes.
    QCOMPARE(runTask(&task, &lines), int(Finished));
    QCOMPARE(lines, root.expand(QStringList{"Starting deleting files", "Deleted file '%R/gone'",
                                            "Recursively deleted directory '%R/tree'"}));
    QVERIFY(!root.exists(QStringLiteral("gone")));
    QVERIFY(root.exists(QStringLiteral("full/x")));
    QVERIFY(!root.exists(QStringLiteral("tree")));
    // Once finished, the done fraction equals the full weight that was passed in.
    QCOMPARE(task.doneFrac(), 0.05);
}

void TestFastFileOps::emptyDeleteListFinishesAtOnce() {
    Configuration configuration;
    configuration.m_InstallDir = QDir::tempPath() + QLatin1Char('/');
    const QList<DeleteItem> items;
    // The install directory is never touched, since there are no items to delete.
    FileDeleteListTaskSpecification task(&items, &configuration, nullptr, 0.05);
    QSignalSpy lines(&task, &TaskSpecification::message);
    // runTask is not used here. The state is read straight after execute() returns, so an empty
    // list must finish synchronously.
    task.execute();
    QCOMPARE(task.state(), int(Finished));
    // Only the start message is emitted, with no per-item lines.
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.at(0).at(0).toString(), QStringLiteral("Starting deleting files"));
}

// The entry point runs without a GUI, yet still provides the event loop that runTask needs.
QTEST_GUILESS_MAIN(TestFastFileOps)
#include "tst_fastfileops.moc"
