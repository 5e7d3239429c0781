// The release plan over real trees in temporary directories: which trees
// are refused, where each file goes, which line each file gets and which
// paths the installation deletes.
#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "releaseplan.h"
#include "releasetestsupport.h"
#include "releasetree.h"

// Registers both enums as metatypes, which QTest::addColumn needs for data columns of these types.
Q_DECLARE_METATYPE(ReleasePass)
Q_DECLARE_METATYPE(LineKind)

using releasetest::makeTree;

// Drives ReleaseTree::scan and ReleasePlan::make directly on trees made in temporary directories,
// without running the tool; each slot takes its rows from the matching _data slot.
class TestReleasePlan : public QObject {
    Q_OBJECT

private slots:
    void refusedTrees_data();
    void refusedTrees();
    void linksAndModes_data();
    void linksAndModes();
    void placement_data();
    void placement();
    void chooseLine_data();
    void chooseLine();
    void deletes_data();
    void deletes();
};

void TestReleasePlan::refusedTrees_data() {
    QTest::addColumn<QStringList>("oldEntries");
    QTest::addColumn<QStringList>("newEntries");
    QTest::addColumn<QString>("special");  // "symlink", "fifo", "missing" or empty
    QTest::addColumn<QString>("reason");
    // refusedTrees links "link" to a.txt by its absolute path, so it is refused as absolute
    // although the target is inside the tree. The reason stops at "(" because the path is a
    // temporary one.
    QTest::newRow("symlink") << QStringList() << QStringList{"a.txt"} << "symlink"
                             << "link: symbolic link to an absolute path (";
    QTest::newRow("link climbing out") << QStringList() << QStringList{"a.txt", "d/l -> ../../x"}
                                       << QString() << "d/l: symbolic link leads outside the tree";
    QTest::newRow("link to nothing") << QStringList() << QStringList{"a.txt", "d/l -> ../b.txt"}
                                     << QString() << "d/l: dangling symbolic link (../b.txt)";
    QTest::newRow("link through a file") << QStringList() << QStringList{"a.txt", "l -> a.txt/x"}
                                         << QString() << "l: dangling symbolic link (a.txt/x)";
    // The cycle is reported once, on m, whose target l/x cannot resolve.
    QTest::newRow("cycle of links") << QStringList() << QStringList{"a.txt", "l -> m", "m -> l/x"}
                                    << QString() << "m: dangling symbolic link (l/x)";
    // Both links are refused, one line each ending in its own newline, and the whole text is
    // matched.
    QTest::newRow("link into a dangling link")
        << QStringList() << QStringList{"a.txt", "l -> m/a.txt", "m -> gone"} << QString()
        << "l: dangling symbolic link (m/a.txt)\nm: dangling symbolic link (gone)\n";
    // Refused even though the path leads inside: the updater refuses it too.
    QTest::newRow("link climbing after a name")
        << QStringList() << QStringList{"a/b/c.txt", "a/l -> b", "n -> a/l/../l/c.txt"} << QString()
        << "n: symbolic link with a target the updater refuses";
    // Old trees are checked with the same link rules as the new one.
    QTest::newRow("link in an old tree") << QStringList{"a.txt", "l -> /"} << QStringList{"a.txt"}
                                         << QString() << "l: symbolic link to an absolute path (/)";
    // refusedTrees makes a named pipe, which is neither a file, a directory nor a link.
    QTest::newRow("fifo") << QStringList() << QStringList{"a.txt"} << "fifo"
                          << "not a regular file";
    // The root itself is a path that does not exist.
    QTest::newRow("missing root") << QStringList() << QStringList{"a.txt"} << "missing"
                                  << "is not a readable directory";
    // Directories without a single file count as an empty tree.
    QTest::newRow("empty") << QStringList() << QStringList{"only/dirs/"} << QString()
                           << "holds no files";
    // Names with a backslash or "::", or names ending in _patch_, are refused.
    QTest::newRow("backslash") << QStringList() << QStringList{"a\\b"} << QString() << "backslash";
    QTest::newRow("part separator") << QStringList() << QStringList{"a::b"} << QString() << "'::'";
    QTest::newRow("patch suffix") << QStringList() << QStringList{"x_patch_"} << QString()
                                  << "reserved for patches";
    // A path that changes kind between the old and the new tree is refused in either direction.
    QTest::newRow("old file, new directory")
        << QStringList{"lib"} << QStringList{"lib/x"} << QString() << "is a file in";
    QTest::newRow("old directory, new file")
        << QStringList{"lib/x"} << QStringList{"lib"} << QString() << "is a directory in";
}

// Each step runs only if the previous one succeeded, so error holds the message of whichever step
// refused; ok must end false either way.
void TestReleasePlan::refusedTrees() {
    QFETCH(QStringList, oldEntries);
    QFETCH(QStringList, newEntries);
    QFETCH(QString, special);
    QFETCH(QString, reason);
    QTemporaryDir oldDir;
    QTemporaryDir newDir;
    QVERIFY(makeTree(oldDir.path(), oldEntries) && makeTree(newDir.path(), newEntries));
    QString newRoot = newDir.path();
    if (special == QLatin1String("symlink")) {
        QVERIFY(QFile::link(newDir.filePath("a.txt"), newDir.filePath("link")));
    } else if (special == QLatin1String("fifo")) {
        // mkfifo returns 0 on success; the pipe gets owner read and write only.
        QCOMPARE(::mkfifo(QFile::encodeName(newDir.filePath("pipe")).constData(), 0600), 0);
    } else if (special == QLatin1String("missing")) {
        newRoot = newDir.filePath("nowhere");
    }
    QString error;
    ReleaseTree newTree;
    ReleaseTree oldTree;
    bool ok = newTree.scan(newRoot, &error);
    // The old tree is scanned only when the row has entries; otherwise the plan gets no old trees.
    if (ok && !oldEntries.isEmpty()) {
        ok = oldTree.scan(oldDir.path(), &error);
    }
    if (ok) {
        ReleasePlan plan;
        const QList<ReleaseTree> olds =
            oldEntries.isEmpty() ? QList<ReleaseTree>() : QList<ReleaseTree>{oldTree};
        ok = plan.make(ReleasePass::Client, newTree, olds, &error);
    }
    QVERIFY(!ok);
    // Only a substring must match, so rows can check a message whose tail holds temporary paths.
    QVERIFY2(error.contains(reason), qPrintable(error));
}

// Link targets are expected exactly as written, "./Versions//Current/Resources/" included, without
// normalization.
void TestReleasePlan::linksAndModes_data() {
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("links");        // "path=target", in path order
    QTest::addColumn<QStringList>("executables");  // every file with an execute bit
    QTest::newRow("framework")
        << QStringList{"F.framework/Versions/A/F*", "F.framework/Versions/A/Resources/i.plist",
                       "F.framework/Versions/Current -> A", "F.framework/F -> Versions/Current/F",
                       "F.framework/Resources -> ./Versions//Current/Resources/"}
        << QStringList{"F.framework/F=Versions/Current/F",
                       "F.framework/Resources=./Versions//Current/Resources/",
                       "F.framework/Versions/Current=A"}
        << QStringList{"F.framework/Versions/A/F"};
    // A chain (again -> alias -> tool), a link to a sibling directory, one to the tree root (..)
    // and one to its own directory (.) are all accepted; only bin/tool has an execute bit.
    QTest::newRow("chain, sibling directory, tree root")
        << QStringList{"bin/tool*",          "lib/x.so",          "bin/alias -> tool",
                       "bin/again -> alias", "lib/bin -> ../bin", "lib/root -> ..",
                       "lib/self -> ."}
        << QStringList{"bin/again=alias", "bin/alias=tool", "lib/bin=../bin", "lib/root=..",
                       "lib/self=."}
        << QStringList{"bin/tool"};
    // A target that passes through another link to reach a file is accepted here; in refusedTrees,
    // "link climbing after a name" is refused because ".." follows a name.
    QTest::newRow("through links to a file")
        << QStringList{"a/b/c.txt", "a/l -> b", "m -> a/l/c.txt"}
        << QStringList{"a/l=b", "m=a/l/c.txt"} << QStringList();
}

// Scans the tree, then compares its links, in the iteration order of links(), and its executable
// files with the row.
void TestReleasePlan::linksAndModes() {
    QFETCH(QStringList, entries);
    QFETCH(QStringList, links);
    QFETCH(QStringList, executables);
    QTemporaryDir dir;
    QVERIFY(makeTree(dir.path(), entries));
    ReleaseTree tree;
    QString error;
    QVERIFY2(tree.scan(dir.path(), &error), qPrintable(error));
    QStringList scanned;
    for (auto it = tree.links().cbegin(); it != tree.links().cend(); ++it) {
        scanned.append(it.key() + "=" + it.value());
    }
    QCOMPARE(scanned, links);
    QStringList executable;
    for (auto it = tree.files().cbegin(); it != tree.files().cend(); ++it) {
        // isExecutable is checked for every scanned file, and only files for which it is true are
        // listed.
        if (tree.isExecutable(it.key())) {
            executable.append(it.key());
        }
    }
    QCOMPARE(executable, executables);
    // Nothing is recorded below a link: the scan never follows one.
    for (const QString &path : tree.files().keys() + tree.directories().values()) {
        // section('/', 0, -2) drops the last name, e.g. F.framework/Versions/A/F gives
        // F.framework/Versions/A, so this checks the parent of each recorded path.
        QVERIFY2(!tree.endsAt(path.section('/', 0, -2)), qPrintable(path));
    }
}

// A client file below SharedSupport/ goes to common_client with that prefix removed;
// SharedSupportX/a shows that the prefix is matched as a whole name; the updater pass keeps the
// full path in its update section.
void TestReleasePlan::placement_data() {
    QTest::addColumn<ReleasePass>("pass");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("target");
    QTest::newRow("client file") << ReleasePass::Client << "MacOS/vxmclient_mac"
                                 << "client"
                                 << "MacOS/vxmclient_mac";
    QTest::newRow("shared support") << ReleasePass::Client << "SharedSupport/update.ini.default"
                                    << "common_client"
                                    << "update.ini.default";
    QTest::newRow("prefix only by name") << ReleasePass::Client << "SharedSupportX/a"
                                         << "client"
                                         << "SharedSupportX/a";
    QTest::newRow("updater keeps full path")
        << ReleasePass::Updater << "SharedSupport/update.app/Contents/MacOS/update"
        << "update"
        << "SharedSupport/update.app/Contents/MacOS/update";
}

void TestReleasePlan::placement() {
    QFETCH(ReleasePass, pass);
    QFETCH(QString, path);
    QFETCH(QString, section);
    QFETCH(QString, target);
    QTemporaryDir dir;
    // One 7-byte file, "content", so the plan must hold exactly one entry with that hash and size.
    QVERIFY(releasetest::writeFile(dir.path(), path, "content"));
    ReleaseTree tree;
    ReleasePlan plan;
    QString error;
    QVERIFY(tree.scan(dir.path(), &error));
    QVERIFY(plan.make(pass, tree, {}, &error));
    QCOMPARE(plan.files().size(), 1);
    const PlannedFile &file = plan.files().at(0);
    QCOMPARE(file.path, path);
    QCOMPARE(file.section, section);
    QCOMPARE(file.target, target);
    QCOMPARE(file.digest.hash, releasetest::sha512("content"));
    QCOMPARE(file.digest.size, quint64(7));
}

// A containerSize of -1 means no container. Traced for the 100-byte file: 40 gives a container,
// 100 gives pass-through as ._raw_, with gzip magic 120 still gives a container and -1 gives
// unpublishable; the updater takes 130 as a whole file.
void TestReleasePlan::chooseLine_data() {
    QTest::addColumn<ReleasePass>("pass");
    QTest::addColumn<qint64>("containerSize");
    QTest::addColumn<bool>("gzipMagic");
    QTest::addColumn<LineKind>("kind");
    QTest::addColumn<QString>("downloadName");
    // The file has 100 bytes in every row.
    QTest::newRow("client, compresses")
        << ReleasePass::Client << qint64(40) << false << LineKind::Container << "f._lzma2_";
    QTest::newRow("client, same size")
        << ReleasePass::Client << qint64(100) << false << LineKind::PassThrough << "f._raw_";
    QTest::newRow("client, no container")
        << ReleasePass::Client << qint64(-1) << false << LineKind::PassThrough << "f._raw_";
    QTest::newRow("client, gzip magic")
        << ReleasePass::Client << qint64(120) << true << LineKind::Container << "f._lzma2_";
    QTest::newRow("client, gzip magic, no container")
        << ReleasePass::Client << qint64(-1) << true << LineKind::Unpublishable << "f";
    QTest::newRow("updater, compresses")
        << ReleasePass::Updater << qint64(40) << false << LineKind::Container << "f._lzma2_";
    QTest::newRow("updater, grows")
        << ReleasePass::Updater << qint64(130) << true << LineKind::WholeFile << "f";
}

// Both calls are static. The expected download name follows from the kind alone: ._lzma2_ for
// Container, ._raw_ for PassThrough and the bare name for the others.
void TestReleasePlan::chooseLine() {
    QFETCH(ReleasePass, pass);
    QFETCH(qint64, containerSize);
    QFETCH(bool, gzipMagic);
    QFETCH(LineKind, kind);
    QFETCH(QString, downloadName);
    const LineKind chosen = ReleasePlan::chooseLine(pass, 100, containerSize, gzipMagic);
    QCOMPARE(chosen, kind);
    QCOMPARE(ReleasePlan::downloadName(chosen, QStringLiteral("f")), downloadName);
}

// Each row has two old trees and a new one; expected deletes are listed in plan order, with +r
// marking recursive ones.
void TestReleasePlan::deletes_data() {
    QTest::addColumn<ReleasePass>("pass");
    QTest::addColumn<QStringList>("oldA");
    QTest::addColumn<QStringList>("oldB");
    QTest::addColumn<QStringList>("newEntries");
    QTest::addColumn<QStringList>("expected");  // path, "+r" appended when recursive
    QTest::newRow("nothing gone") << ReleasePass::Client << QStringList{"a", "d/b"} << QStringList()
                                  << QStringList{"a", "d/b", "c"} << QStringList();
    QTest::newRow("file gone") << ReleasePass::Client << QStringList{"a", "d/b"} << QStringList()
                               << QStringList{"a", "d/c"} << QStringList{"d/b"};
    // A directory that goes entirely becomes one recursive delete of d, with no lines for d/e,
    // d/e/b or d/c.
    QTest::newRow("directory gone, once, recursively")
        << ReleasePass::Client << QStringList{"a", "d/e/b", "d/c"} << QStringList()
        << QStringList{"a"} << QStringList{"d+r"};
    // Deletes come from both old trees: x from the first, y from the second.
    QTest::newRow("union of old trees")
        << ReleasePass::Client << QStringList{"a", "x"} << QStringList{"a", "y/z"}
        << QStringList{"a"} << QStringList{"x", "y+r"};
    // Both links are deleted as links; t/x, which they lead to, stays.
    QTest::newRow("obsolete link, never what it leads to")
        << ReleasePass::Client << QStringList{"t/x", "l -> t", "m -> t/x"} << QStringList()
        << QStringList{"t/x"} << QStringList{"l", "m"};
    QTest::newRow("link kept or retargeted")
        << ReleasePass::Client << QStringList{"a", "b", "l -> a"} << QStringList()
        << QStringList{"a", "b", "l -> b"} << QStringList();
    // A path that stays gets no delete, whatever its kind becomes.
    QTest::newRow("file becomes link, link becomes file")
        << ReleasePass::Client << QStringList{"a", "f", "l -> a"} << QStringList()
        << QStringList{"a", "f -> a", "l"} << QStringList();
    // A line for the directory would remove the new link, and lines for its
    // files would delete through it.
    QTest::newRow("directory becomes link")
        << ReleasePass::Client << QStringList{"t/w", "d/x", "d/e/y", "d/l -> x"} << QStringList()
        << QStringList{"t/w", "d -> t"} << QStringList();
    // l is now a directory, and no delete is planned for the old link.
    QTest::newRow("link becomes directory")
        << ReleasePass::Client << QStringList{"t/x", "l -> t"} << QStringList()
        << QStringList{"t/x", "l/y"} << QStringList();
    // The link goes with its directory, and d+r covers it.
    QTest::newRow("link inside a directory that goes")
        << ReleasePass::Client << QStringList{"a", "d/x", "d/l -> x"} << QStringList()
        << QStringList{"a"} << QStringList{"d+r"};
    // x is a link in one old tree and a directory in the other; it gets a single recursive delete.
    QTest::newRow("directory in one old tree, link in another")
        << ReleasePass::Client << QStringList{"a", "x -> a"} << QStringList{"a", "x/y"}
        << QStringList{"a"} << QStringList{"x+r"};
    // Even with x gone, the updater pass plans no delete.
    QTest::newRow("updater pass never deletes")
        << ReleasePass::Updater << QStringList{"a", "x"} << QStringList() << QStringList{"a"}
        << QStringList();
}

void TestReleasePlan::deletes() {
    QFETCH(ReleasePass, pass);
    QFETCH(QStringList, oldA);
    QFETCH(QStringList, oldB);
    QFETCH(QStringList, newEntries);
    QFETCH(QStringList, expected);
    QTemporaryDir dirA;
    QTemporaryDir dirB;
    QTemporaryDir dirNew;
    QVERIFY(makeTree(dirA.path(), oldA) && makeTree(dirB.path(), oldB) &&
            makeTree(dirNew.path(), newEntries));
    QString error;
    QList<ReleaseTree> olds;
    for (const QTemporaryDir *dir : {&dirA, &dirB}) {
        ReleaseTree tree;
        // An old tree whose scan fails is left out of olds instead of failing the test.
        if (tree.scan(dir->path(), &error)) {
            olds.append(tree);
        }
    }
    ReleaseTree newTree;
    QVERIFY(newTree.scan(dirNew.path(), &error));
    ReleasePlan plan;
    QVERIFY2(plan.make(pass, newTree, olds, &error), qPrintable(error));
    QStringList deletes;
    // Each entry's path, plus +r when recursive, in the order plan.deletes() gives.
    for (const PlannedDelete &entry : plan.deletes()) {
        deletes.append(entry.path + (entry.recursive ? "+r" : ""));
    }
    QCOMPARE(deletes, expected);
}

QTEST_GUILESS_MAIN(TestReleasePlan)
#include "tst_releaseplan.moc"
