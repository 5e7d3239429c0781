// The product ini writer against the updater's own reader: every kind of
// line, with names that need escaping in Qt's INI syntax, must come back
// from the list step exactly as written; lines the reader would misread
// are refused.
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

#include "linkrule.h"
#include "productini.h"
#include "productiniwriter.h"
#include "releasetestsupport.h"
#include "rsacrypt.h"

using WriterCall = std::function<bool(ProductIniWriter &)>;
// Registering the function type lets a whole writer call be a column of test data in rejects_data.
Q_DECLARE_METATYPE(WriterCall)

namespace {

// Every test writes under this name in a temporary directory, where runListStep or ProductIni then
// reads it back.
const QString kIni = QStringLiteral("vxm_client_macosx.ini");

// The size is passed separately from the hashed text, e.g. digestOf("container", 10) hashes nine
// bytes but records 10; the reader only echoes the written values, so they need not agree.
FileDigest digestOf(const char *text, quint64 size) {
    return FileDigest{releasetest::sha512(QByteArray(text)), size};
}

}  // namespace

class TestProductIniWriter : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { RsaCrypt::registerAlgorithms(); }
    void roundTrip_data();
    void roundTrip();
    void linkAndModeLines_data();
    void linkAndModeLines();
    void rejects_data();
    void rejects();
    void replacesExistingFile();
};

// Each name carries something Qt's INI format could treat specially: the comma used as a list
// separator, = ; # [ ], a leading @ or a %, quotes, non-ASCII letters, and the section name
// General.
void TestProductIniWriter::roundTrip_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << QStringLiteral("readme.txt");
    QTest::newRow("nested") << QStringLiteral("MacOS/sub/vxmclient_mac");
    QTest::newRow("space") << QStringLiteral("Resources/with space.txt");
    QTest::newRow("comma") << QStringLiteral("a,b.txt");
    QTest::newRow("ini syntax") << QStringLiteral("x=y;z#[w]");
    QTest::newRow("at and percent") << QStringLiteral("@lib%20.dylib");
    QTest::newRow("quote") << QStringLiteral("say \"hi\".txt");
    QTest::newRow("non-ascii") << QStringLiteral("Résumé/naïve ☃.txt");
    QTest::newRow("General") << QStringLiteral("General");
}

// One line of each kind shares a single name, so any escaping mistake shows up as a mismatch in
// the lists read back.
void TestProductIniWriter::roundTrip() {
    QFETCH(QString, name);
    QTemporaryDir temp;
    QTemporaryDir install;
    QVERIFY(temp.isValid() && install.isValid());
    // The installed file matches the patch's old hash, so the patch is chosen.
    QVERIFY(releasetest::writeFile(install.path(), name, "old"));

    ProductIniWriter writer;
    const FileDigest download = digestOf("container", 10);
    const FileDigest result = digestOf("new", 20);
    const FileDigest whole = digestOf("whole", 30);
    const FileDigest patch = digestOf("patch", 5);
    const FileDigest old{releasetest::sha512("old"), 3};
    // When read back, __VXM_DIR__ becomes the installation path with a trailing slash, and "x,y z"
    // stays one argument despite its comma and space.
    const QStringList args = {QStringLiteral("mode=quiet"), QStringLiteral("dir=__VXM_DIR__"),
                              QStringLiteral("x,y z")};
    // The transformed line and the patch have the same target and section, which is how the reader
    // ties the patch to the replacement (patchName below).
    QVERIFY(writer.addTransformedFile(QStringLiteral("client"), name + "._lzma2_", download, result,
                                      name));
    QVERIFY(writer.addPatch(QStringLiteral("client"), name + ".1_patch_", patch, old, name));
    QVERIFY(writer.addWholeFile(QStringLiteral("common_client"), name, whole));
    QVERIFY(writer.addDelete(name, false));
    // Passing true here yields required false when read back, and false yields required true for
    // the pre-install line.
    QVERIFY(writer.addCommand(ProductIniWriter::Phase::PostInstall, name, args, true));
    QVERIFY(writer.addCommand(ProductIniWriter::Phase::PreInstall, name, {}, false));
    QString error;
    QVERIFY2(writer.write(temp.filePath(kIni), &error), qPrintable(error));

    const releasetest::ListStepResult read =
        releasetest::runListStep(1, temp.path(), install.path());
    QVERIFY(read.ok);
    const UpdateFileLists &lists = read.lists;
    // Because the installed file matches the patch's old hash, the patch is downloaded in place of
    // the container, so only the patch and the whole file appear here.
    QCOMPARE(lists.downloadList.size(), 2);
    QCOMPARE(lists.downloadList.at(0).section, QStringLiteral("client"));
    QCOMPARE(lists.downloadList.at(0).name, name + ".1_patch_");
    QCOMPARE(lists.downloadList.at(0).hash, patch.hash);
    QCOMPARE(lists.downloadList.at(0).size, patch.size);
    QCOMPARE(lists.downloadList.at(1).section, QStringLiteral("common_client"));
    QCOMPARE(lists.downloadList.at(1).name, name);
    QCOMPARE(lists.downloadList.at(1).hash, whole.hash);
    QCOMPARE(lists.downloadList.at(1).size, whole.size);

    QCOMPARE(lists.replaceList.size(), 2);
    const ReplaceItem &transformed = lists.replaceList.at(0);
    QCOMPARE(transformed.name, name + "._lzma2_");
    QCOMPARE(transformed.finalHash, result.hash);
    QCOMPARE(transformed.finalSize, result.size);
    QCOMPARE(transformed.targetName, name);
    QCOMPARE(transformed.patchName, name + ".1_patch_");
    const ReplaceItem &copied = lists.replaceList.at(1);
    QCOMPARE(copied.name, name);
    // A whole-file line carries neither a final hash nor a target; its path comes from the
    // section, so common_client with readme.txt becomes SharedSupport/readme.txt.
    QVERIFY(copied.finalHash.isEmpty() && copied.targetName.isEmpty());
    QCOMPARE(copied.targetPath(), "SharedSupport/" + name);

    QCOMPARE(lists.deleteList.size(), 1);
    QCOMPARE(lists.deleteList.at(0).name, name);
    QVERIFY(!lists.deleteList.at(0).recursive);

    QCOMPARE(lists.postInstallList.size(), 1);
    QCOMPARE(lists.postInstallList.at(0).name, name);
    const QStringList expectedArgs = {QStringLiteral("mode=quiet"), "dir=" + install.path() + "/",
                                      QStringLiteral("x,y z")};
    QCOMPARE(lists.postInstallList.at(0).args, expectedArgs);
    QVERIFY(!lists.postInstallList.at(0).required);
    QCOMPARE(lists.preInstallList.size(), 1);
    QVERIFY(lists.preInstallList.at(0).args.isEmpty());
    QVERIFY(lists.preInstallList.at(0).required);
}

// Link targets may climb and hold empty or dot components as long as they stay inside the tree.
// From a/b/c, the target ../.././x//y/./ resolves to a/x/y; compare the rejected a/l pointing to
// ../../x, which leaves the root.
void TestProductIniWriter::linkAndModeLines_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("target");
    QTest::newRow("framework version") << "F.framework/Versions/Current"
                                       << "A";
    QTest::newRow("into the current version") << "F.framework/F"
                                              << "Versions/Current/F";
    QTest::newRow("climbing, dot components") << "a/b/c/l"
                                              << "../.././x//y/./";
    QTest::newRow("comma") << "a,b/l"
                           << "../c,d";
    QTest::newRow("ini syntax") << "x=y;z#[w]/l"
                                << "../p=q;r#[s]";
    QTest::newRow("quote and space") << "say \"hi\"/l"
                                     << "../say \"ho\" now";
    QTest::newRow("non-ascii") << "Résumé/l"
                               << "naïve ☃";
}

// Links and modes are checked with the updater's ProductIni reader directly; modes true and false
// come back as the strings 755 and 644.
void TestProductIniWriter::linkAndModeLines() {
    QFETCH(QString, path);
    QFETCH(QString, target);
    ProductIniWriter writer;
    const QString file = path + "-file";
    QVERIFY(writer.addLink(path, target));
    QVERIFY(writer.addMode(file, true));
    QVERIFY(writer.addMode(file + "2", false));
    QTemporaryDir temp;
    QString error;
    QVERIFY2(writer.write(temp.filePath(kIni), &error), qPrintable(error));

    // The updater's own reader gets every value back as one string.
    ProductIni ini(temp.filePath(kIni));
    const QStringList sections = {LinkRule::kLinksSection, LinkRule::kModesSection};
    QCOMPARE(ini.sections(), sections);
    QCOMPARE(ini.keys(LinkRule::kLinksSection), QStringList{path});
    const QVariant link = ini.value(LinkRule::kLinksSection, path);
    // The value must be a single QString: a target with a comma, read as a list, would fail this
    // check.
    QCOMPARE(link.userType(), int(QMetaType::QString));
    QCOMPARE(link.toString(), target);
    QCOMPARE(ini.keys(LinkRule::kModesSection), (QStringList{file, file + "2"}));
    QCOMPARE(ini.value(LinkRule::kModesSection, file).toString(), QStringLiteral("755"));
    QCOMPARE(ini.value(LinkRule::kModesSection, file + "2").toString(), QStringLiteral("644"));
}

// Each row is a call that returns false at some step, paired with a fragment that must appear in
// the writer's error message.
void TestProductIniWriter::rejects_data() {
    QTest::addColumn<WriterCall>("call");
    QTest::addColumn<QString>("reason");
    const FileDigest d = digestOf("x", 1);
    const QString client = QStringLiteral("client");
    auto row = [](const char *tag, const WriterCall &call, const char *reason) {
        QTest::newRow(tag) << call << QString::fromLatin1(reason);
    };
    // The names delete, General, vxm_links and vxm_modes are refused as file sections, whether for
    // whole files or patches.
    row(
        "file line in delete section",
        [d](ProductIniWriter &w) { return w.addWholeFile(QStringLiteral("delete"), "a", d); },
        "cannot be a file section");
    row(
        "General section",
        [d](ProductIniWriter &w) { return w.addWholeFile(QStringLiteral("General"), "a", d); },
        "cannot be a file section");
    row(
        "link section",
        [d](ProductIniWriter &w) { return w.addWholeFile(QStringLiteral("vxm_links"), "a", d); },
        "cannot be a file section");
    row(
        "mode section",
        [d](ProductIniWriter &w) {
            return w.addPatch(QStringLiteral("vxm_modes"), "a_patch_", d, d, "a");
        },
        "cannot be a file section");
    row(
        "link to an absolute path", [](ProductIniWriter &w) { return w.addLink("a/l", "/etc"); },
        "absolute target");
    row(
        "link climbing out", [](ProductIniWriter &w) { return w.addLink("a/l", "../../x"); },
        "leads outside the tree");
    row(
        "link path climbing", [](ProductIniWriter &w) { return w.addLink("a/../l", "x"); },
        "not a plain relative path");
    // The .vxm_old and .vxm_new suffixes are refused on a path itself and, as in the target
    // b.vxm_new/a below, on any directory component.
    row(
        "mode of the updater's beside file",
        [](ProductIniWriter &w) { return w.addMode("a/b.vxm_old", false); },
        "reserves for files it is installing");
    // Both orders are tried; the message names the section already holding the path first.
    row(
        "link and mode for one path",
        [](ProductIniWriter &w) { return w.addMode("a", true) && w.addLink("a", "b"); },
        "'a' is listed in both vxm_modes and vxm_links");
    row(
        "mode and link for one path",
        [](ProductIniWriter &w) { return w.addLink("a", "b") && w.addMode("a", true); },
        "'a' is listed in both vxm_links and vxm_modes");
    row(
        "link twice",
        [](ProductIniWriter &w) { return w.addLink("l", "a") && w.addLink("l", "b"); },
        "listed twice");
    // A whole-file key ending in _patch_ is refused because the reader would take it for a patch;
    // conversely, a patch key must end with _patch_.
    row(
        "file key read as patch",
        [=](ProductIniWriter &w) { return w.addWholeFile(client, "a_patch_", d); },
        "would be read as a patch line");
    row(
        "patch key without suffix",
        [=](ProductIniWriter &w) { return w.addPatch(client, "a.patch", d, d, "a"); },
        "does not end with _patch_");
    row(
        "parent component",
        [=](ProductIniWriter &w) { return w.addWholeFile(client, "a/../../b", d); },
        "not a plain relative path");
    row(
        "absolute", [=](ProductIniWriter &w) { return w.addDelete("/etc/passwd", true); },
        "not a plain relative path");
    row(
        "name the updater installs under",
        [=](ProductIniWriter &w) { return w.addWholeFile(client, "MacOS/a.vxm_new", d); },
        "reserves for files it is installing");
    row(
        "target in a directory the updater installs under",
        [=](ProductIniWriter &w) {
            return w.addTransformedFile(client, "a._lzma2_", d, d, "b.vxm_new/a");
        },
        "reserves for files it is installing");
    row(
        "backslash", [=](ProductIniWriter &w) { return w.addWholeFile(client, "a\\b", d); },
        "backslash");
    row(
        "separator in target",
        [=](ProductIniWriter &w) {
            return w.addTransformedFile(client, "a._lzma2_", d, d, "a::b");
        },
        "'::'");
    // A transformed download may not have the same name as the file it produces.
    row(
        "target equals download",
        [=](ProductIniWriter &w) { return w.addTransformedFile(client, "a", d, d, "a"); },
        "has the name of its target");
    row(
        "trailing space", [=](ProductIniWriter &w) { return w.addWholeFile(client, "a ", d); },
        "white space");
    row(
        "twice",
        [=](ProductIniWriter &w) {
            return w.addWholeFile(client, "a", d) && w.addWholeFile(client, "a", d);
        },
        "listed twice");
    row(
        "optional without arguments",
        [](ProductIniWriter &w) {
            // An optional command needs at least one argument, while the required pre-install
            // command in roundTrip has none.
            return w.addCommand(ProductIniWriter::Phase::PreInstall, "t", {}, true);
        },
        "needs at least one argument");
    row(
        "separator in argument",
        [](ProductIniWriter &w) {
            return w.addCommand(ProductIniWriter::Phase::PostInstall, "t", {"a::b"}, false);
        },
        "'::'");
}

// After the first refusal, later valid lines are still accepted, but write fails with the same
// error and creates no file.
void TestProductIniWriter::rejects() {
    QFETCH(WriterCall, call);
    QFETCH(QString, reason);
    ProductIniWriter writer;
    QVERIFY(!call(writer));
    QVERIFY2(writer.error().contains(reason), qPrintable(writer.error()));
    // Later valid lines do not make the ini writable again.
    QVERIFY(writer.addDelete(QStringLiteral("old.txt"), false));
    QTemporaryDir temp;
    QString error;
    QVERIFY(!writer.write(temp.filePath(kIni), &error));
    QCOMPARE(error, writer.error());
    QVERIFY(!QFile::exists(temp.filePath(kIni)));
}

// A stale ini already at the path is replaced: the list step sees only the new line, not the old
// one.
void TestProductIniWriter::replacesExistingFile() {
    QTemporaryDir temp;
    const QString path = temp.filePath(kIni);
    QVERIFY(releasetest::writeFile(temp.path(), kIni, "[client]\nstale=h::1\n"));
    ProductIniWriter writer;
    QVERIFY(
        writer.addWholeFile(QStringLiteral("client"), QStringLiteral("fresh"), digestOf("f", 1)));
    QString error;
    QVERIFY(writer.write(path, &error));
    QTemporaryDir install;
    const releasetest::ListStepResult read =
        releasetest::runListStep(1, temp.path(), install.path());
    QVERIFY(read.ok);
    QCOMPARE(read.lists.downloadList.size(), 1);
    QCOMPARE(read.lists.downloadList.at(0).name, QStringLiteral("fresh"));
}

QTEST_GUILESS_MAIN(TestProductIniWriter)
#include "tst_productiniwriter.moc"
