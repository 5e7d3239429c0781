// The steps that replace a file in place: keeping the former content,
// renaming the new file over it in one step, putting the former one back,
// and the publish task that ends every replacement.

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include "fileopstest.h"
#include "fileplacement.h"
#include "filepublishtaskspecification.h"

namespace {

/// The inode of `path` itself (a link is not followed); 0 when missing.
ino_t inodeOf(const QString &path) {
    // The struct is zeroed so that a failed lstat leaves nothing stale to read.
    struct stat info {};
    // Comparing inodes shows that a file was moved or linked rather than copied.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// Owner read and write plus read for the rest, the mode every beside file starts from before
// publish.
const QFileDevice::Permissions kPlainMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ReadUser | QFileDevice::WriteUser |
                                            QFileDevice::ReadGroup | QFileDevice::ReadOther;
// Adds execute for everyone. This is the mode expected after publish is given 0755.
const QFileDevice::Permissions kExecutableMode = kPlainMode | QFileDevice::ExeOwner |
                                                 QFileDevice::ExeUser | QFileDevice::ExeGroup |
                                                 QFileDevice::ExeOther;

}  // namespace

// Tests the FilePlacement primitives and the publish task on real files, using inodes to tell
// moves and links apart from copies.
class TestFilePlacement : public QObject {
    Q_OBJECT

private slots:
    void besideNames_data();
    void besideNames();
    void keepLeavesThePlaceAlone_data();
    void keepLeavesThePlaceAlone();
    void keepsALinkAsALink();
    void renameOverReplacesInOneStep();
    void restore_data();
    void restore();
    void publish_data();
    void publish();
};

void TestFilePlacement::besideNames_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("beside");
    QTest::newRow("plain file") << "MacOS/update" << false;
    // The beside suffix counts at the end of the name and on any parent component, in either
    // separator form.
    QTest::newRow("a beside file") << "MacOS/update.vxm_new" << true;
    QTest::newRow("below a beside name") << "Frameworks.vxm_new/lib.dylib" << true;
    QTest::newRow("backslash form") << "Frameworks.vxm_new\\lib.dylib" << true;
    // A suffix in the middle of a name does not count.
    QTest::newRow("suffix inside a name") << "a.vxm_new.txt" << false;
    QTest::newRow("a directory moved aside") << "Frameworks/Foo.framework.vxm_old" << true;
    QTest::newRow("below an aside name") << "Helpers.vxm_old/tool" << true;
}

void TestFilePlacement::besideNames() {
    QFETCH(QString, path);
    QFETCH(bool, beside);
    QCOMPARE(FilePlacement::namesBesideFile(path), beside);
    // besidePath appends the suffix to the full path.
    QCOMPARE(FilePlacement::besidePath(QStringLiteral("/i/MacOS/update")),
             QStringLiteral("/i/MacOS/update.vxm_new"));
}

void TestFilePlacement::keepLeavesThePlaceAlone_data() {
    QTest::addColumn<bool>("staleKept");
    QTest::newRow("nothing kept before") << false;
    QTest::newRow("a kept file of an earlier run") << true;
}

// On one file system the kept name is a second link to the very file, so
// nothing is copied and the place is not touched.
void TestFilePlacement::keepLeavesThePlaceAlone() {
    QFETCH(bool, staleKept);
    const TestRoot root;
    QVERIFY(root.create({"i/MacOS/update"}));
    const QString place = root.path("i/MacOS/update");
    const QString kept = root.path("t/.vxm_replaced/MacOS/update");
    if (staleKept) {
        // The stale kept file is created with its parents and then given different content. keep
        // must replace it.
        QVERIFY(root.create({"t/.vxm_replaced/MacOS/update"}));
        QVERIFY(writeFile(kept, "stale"));
    }
    const ino_t inode = inodeOf(place);

    // keep makes any missing parents of the kept path, such as t/.vxm_replaced/MacOS.
    QVERIFY(FilePlacement::keep(place, kept));
    QCOMPARE(inodeOf(place), inode);
    // Both names share one inode, so the kept copy is a hard link to the placed file.
    QCOMPARE(inodeOf(kept), inode);
    QCOMPARE(readFile(place), QByteArray("i/MacOS/update"));
}

void TestFilePlacement::keepsALinkAsALink() {
    const TestRoot root;
    QVERIFY(root.create({"outside", "i/"}));
    const QString place = root.path("i/lib");
    // The link leads to a file outside "i". Keeping and restoring must carry the link itself.
    QVERIFY(QFile::link(root.path("outside"), place));
    const QString kept = root.path("t/lib");

    QVERIFY(FilePlacement::keep(place, kept));
    QVERIFY(QFileInfo(kept).isSymLink());
    QCOMPARE(QFileInfo(kept).symLinkTarget(), root.path("outside"));
    QVERIFY(FilePlacement::restore(kept, place));
    QVERIFY(QFileInfo(place).isSymLink());
    // The file the link leads to must keep its own content.
    QCOMPARE(readFile(root.path("outside")), QByteArray("outside"));
}

void TestFilePlacement::renameOverReplacesInOneStep() {
    const TestRoot root;
    QVERIFY(root.create({"i/app", "i/app.vxm_new"}));
    const ino_t inode = inodeOf(root.path("i/app.vxm_new"));
    // crossDevice starts true, so the check below proves that renameOver cleared it.
    bool crossDevice = true;
    QVERIFY(
        FilePlacement::renameOver(root.path("i/app.vxm_new"), root.path("i/app"), &crossDevice));
    QVERIFY(!crossDevice);
    // The place now holds the beside file's inode, which means it was renamed and not copied.
    QCOMPARE(inodeOf(root.path("i/app")), inode);
    QVERIFY(!root.exists("i/app.vxm_new"));
    QCOMPARE(readFile(root.path("i/app")), QByteArray("i/app.vxm_new"));
}

void TestFilePlacement::restore_data() {
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("kept file back over the new one")
        << QStringList{"kept", "p"} << true << QByteArray("kept");
    QTest::newRow("kept file back where nothing is")
        << QStringList{"kept"} << true << QByteArray("kept");
    // Without a kept file, restore reports false and the path keeps its current content.
    QTest::newRow("no kept file: the path stays as it is")
        << QStringList{"p"} << false << QByteArray("p");
}

void TestFilePlacement::restore() {
    QFETCH(QStringList, setup);
    QFETCH(bool, ok);
    QFETCH(QByteArray, content);
    const TestRoot root;
    QVERIFY(root.create(setup));
    QCOMPARE(FilePlacement::restore(root.path("kept"), root.path("p")), ok);
    QCOMPARE(readFile(root.path("p")), content);
    // In every row the kept name is gone afterwards.
    QVERIFY(!root.exists("kept"));
}

void TestFilePlacement::publish_data() {
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<bool>("executable");
    QTest::addColumn<int>("state");
    QTest::addColumn<QStringList>("journal");
    QTest::addColumn<QStringList>("messages");

    // A new file is journaled as a single entry for the place. A replaced one records kept ">"
    // place.
    QTest::newRow("new file") << QStringList{"i/app.vxm_new"} << false << false << int(Finished)
                              << QStringList{"1:%R/i/app"} << QStringList();
    QTest::newRow("replaced file, executable")
        << QStringList{"i/app", "i/app.vxm_new", "t/app"} << true << true << int(Finished)
        << QStringList{"3:%R/t/app>%R/i/app"} << QStringList();
    // The place is a directory holding a file: the rename fails, after the
    // mode was given, and nothing is recorded.
    QTest::newRow("rename fails") << QStringList{"i/app/x", "i/app.vxm_new"} << false << true
                                  << int(Failed) << QStringList()
                                  << QStringList{
                                         "Could not rename '%R/i/app.vxm_new' to '%R/i/app'"};
}

void TestFilePlacement::publish() {
    QFETCH(QStringList, setup);
    QFETCH(bool, kept);
    QFETCH(bool, executable);
    QFETCH(int, state);
    QFETCH(QStringList, journal);
    QFETCH(QStringList, messages);
    const TestRoot root;
    QVERIFY(root.create(setup));
    const QString beside = root.path("i/app.vxm_new");
    // The beside file starts plain, so the mode check tells an applied mode apart from one left
    // alone.
    QVERIFY(QFile::setPermissions(beside, kPlainMode));
    const ino_t inode = inodeOf(beside);
    RollbackDataList list;
    // An empty kept path means nothing was there before. A mode of -1 leaves the permissions
    // untouched.
    FilePublishTaskSpecification task(beside, root.path("i/app"),
                                      kept ? root.path("t/app") : QString(), executable ? 0755 : -1,
                                      &list, nullptr, 0.0);
    QStringList shown;

    QCOMPARE(runTask(&task, &shown), state);
    QCOMPARE(shown, root.expand(messages));
    QCOMPARE(describe(list, root), journal);
    // On failure the beside file is still where it was, with its inode, content and newly applied
    // mode intact.
    const QString result = state == Finished ? root.path("i/app") : beside;
    QCOMPARE(inodeOf(result), inode);
    QCOMPARE(readFile(result), QByteArray("i/app.vxm_new"));
    // Even the failing row expects the executable mode, because the mode is applied before the
    // rename is tried.
    QCOMPARE(QFile::permissions(result), executable ? kExecutableMode : kPlainMode);
    QCOMPARE(root.exists("i/app.vxm_new"), state != Finished);
}

QTEST_GUILESS_MAIN(TestFilePlacement)
#include "tst_fileplacement.moc"
