// Symbolic links and file modes through vxm-release as a maker runs it:
// which links are refused and with which words (every one of them, before
// anything is published), which are published as plain files on request,
// and the product inis of small fixed trees compared byte for byte with the
// committed ones: the client's with its link and mode lines, the updater's
// exactly as installed updaters of older releases read it.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "linkrule.h"
#include "productini.h"
#include "releasecodec.h"
#include "releasetestsupport.h"
#include "rsacrypt.h"

using releasetest::makeTree;
using releasetest::readFile;

namespace {

// Name of the client product ini: published compressed as root/2/<name>._lzma2_, unpacked into the
// test directory by the tests, and the name of its committed fixture in goldenProductIni.
const QString kClientIni = QStringLiteral("vxm_client_macosx.ini");
// The same three roles for the updater pass, whose ini holds only the update section, as
// linksPublishedAsFiles checks.
const QString kUpdaterIni = QStringLiteral("update_macosx.ini");

/// Entries of the trees of the tests: "@" in a link target stands for the
/// directory beside the tree, outside it.
QStringList withOutside(const QStringList &entries, const QString &outside) {
    // Every "@" is replaced, in link paths as well as targets: with outside /t/outside, "MacOS/abs
    // -> @/tool" becomes "MacOS/abs -> /t/outside/tool", an absolute target beside the tree.
    QStringList resolved;
    for (const QString &entry : entries) {
        resolved.append(QString(entry).replace(QLatin1Char('@'), outside));
    }
    return resolved;
}

/// The content a published file line of root/2 gives: the stored file, or
/// its container unpacked; empty when there is neither.
QByteArray publishedContent(const QString &sectionDir, const QString &target,
                            const QString &scratch) {
    // The names are tried in this order and the first one present wins: the bare target name, then
    // the ._raw_ name of a file published as it is.
    for (const QString &stored : {target, target + "._raw_"}) {
        if (QFileInfo::exists(sectionDir + "/" + stored)) {
            return readFile(sectionDir + "/" + stored);
        }
    }
    // Otherwise the ._lzma2_ container is unpacked into scratch, which each call overwrites, and
    // the unpacked bytes are returned.
    const QString container = sectionDir + "/" + target + "._lzma2_";
    // A missing container or a failed unpack gives an empty array, which the caller reports as the
    // path not being published.
    if (!QFileInfo::exists(container) || !ReleaseCodec::decompressFile(container, scratch)) {
        return QByteArray();
    }
    return readFile(scratch);
}

/// The fixed trees of the golden inis: contents and modes never change, so
/// neither do the hashes and container sizes in their inis.
bool makeGoldenTrees(const QString &pass, const QString &newTree, const QString &oldTree) {
    // The updater pass builds only the new tree and never creates oldTree, so goldenProductIni
    // passes no --old for it.
    if (pass == QLatin1String("updater")) {
        const QString contents = QStringLiteral("SharedSupport/update.app/Contents/");
        // Entry forms, as the expectations of these tests bear out: a trailing "*" makes an
        // executable file, a trailing "/" a directory and "a -> b" a link. writeFile then sets
        // fixed content: 13 × 200 = 2600 bytes for the updater main and 13 × 300 = 3900 bytes for
        // QtCore.
        return makeTree(newTree, {contents + "MacOS/update*", contents + "Resources/qt.conf",
                                  contents + "Frameworks/QtCore.framework/Versions/5/QtCore*"}) &&
               releasetest::writeFile(newTree, contents + "MacOS/update",
                                      QByteArray("updater main\n").repeated(200)) &&
               releasetest::writeFile(newTree, contents + "Resources/qt.conf", "[Paths]\n") &&
               releasetest::writeFile(newTree,
                                      contents + "Frameworks/QtCore.framework/Versions/5/QtCore",
                                      QByteArray("qt core code\n").repeated(300));
    }
    // The client pass also has an old tree, so its ini can carry deletes; MacOS/Voxmere gets the
    // same 12 × 200 = 2400 bytes in both trees.
    const QString framework = QStringLiteral("Frameworks/Foo.framework/");
    // Version 1 has a real directory where version 2 has Versions/Current,
    // a file where it has the helper link, a link where it has a directory,
    // an obsolete link and a directory that goes.
    return makeTree(newTree,
                    {framework + "Versions/A/Foo*", framework + "Versions/A/Resources/Info.plist",
                     framework + "Versions/Current -> A", framework + "Foo -> Versions/Current/Foo",
                     framework + "Resources -> Versions/Current/Resources", "MacOS/Voxmere*",
                     "MacOS/voxmere-helper -> Voxmere", "Resources/readme.txt",
                     "Resources/docs/guide.txt", "SharedSupport/update.ini.default"}) &&
           releasetest::writeFile(newTree, "MacOS/Voxmere",
                                  QByteArray("client main\n").repeated(200)) &&
           makeTree(oldTree, {framework + "Versions/A/Foo*", framework + "Versions/Current/Foo*",
                              "MacOS/Voxmere*", "MacOS/voxmere-helper*", "Resources/readme.txt",
                              "Resources/old-link -> readme.txt", "Resources/docs -> ../Frameworks",
                              "Resources/gone/x.txt"}) &&
           releasetest::writeFile(oldTree, "MacOS/Voxmere",
                                  QByteArray("client main\n").repeated(200));
}

}  // namespace

// Each test slot runs in a fresh temporary directory that holds the tree to publish (new), a tree
// beside it that links can reach (outside) and the output root; rows add their entries to new
// before calling build.
class TestReleaseLinks : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void refusals_data();
    void refusals();
    void linksPublishedAsFiles_data();
    void linksPublishedAsFiles();
    void goldenProductIni_data();
    void goldenProductIni();

private:
    // Runs vxm-release build for the pass at version 2 with the demo key and m_New as the new
    // tree, writing under m_Root, so a successful build publishes into m_Root/2; extra options
    // follow the fixed ones.
    releasetest::ToolRun build(const QString &pass, const QStringList &extra);

    // Owns every path below. Replacing it in init removes the previous test's files, because
    // QTemporaryDir deletes its directory when it is destroyed.
    QScopedPointer<QTemporaryDir> m_Dir;
    QString m_New;
    // Directory beside m_New; it is the value of "@" in entries and in expected lines.
    QString m_Outside;
    QString m_Root;
};

// Registers the RSA algorithms once, before the first test slot runs.
void TestReleaseLinks::initTestCase() {
    RsaCrypt::registerAlgorithms();
}

void TestReleaseLinks::init() {
    m_Dir.reset(new QTemporaryDir);
    m_New = m_Dir->filePath("new");
    m_Outside = m_Dir->filePath("outside");
    m_Root = m_Dir->filePath("root");
    // Every new tree holds at least MacOS/main, so no row fails for an empty tree, and the row
    // with --link-as-file MacOS/main has a regular file to name.
    QVERIFY(makeTree(m_New, {"MacOS/main"}));
    // Link targets outside the tree: an executable, a plain file and a directory.
    QVERIFY(makeTree(m_Outside, {"tool*", "plain", "dir/"}));
}

releasetest::ToolRun TestReleaseLinks::build(const QString &pass, const QStringList &extra) {
    return releasetest::runTool(QStringList{"build", "--pass", pass, "--version", "2", "--new",
                                            m_New, "--key", QStringLiteral(VXM_DEMO_PRIVATE_KEY),
                                            "--out", m_Root} +
                                extra);
}

// Each row names the pass, the tree's entries with "@" for the outside directory, the extra
// options and the exact stderr lines without the "vxm-release: " prefix.
void TestReleaseLinks::refusals_data() {
    QTest::addColumn<QString>("pass");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("lines");  // "%" stands for the new tree
    // Appended to a refusal that a link option could lift; %1 is the link's path.
    const QString tail =
        "; use --link-as-file %1 or --links-as-files to publish its target as a file";
    const QString notFile =
        "; its target is not a readable regular file, so it cannot be "
        "published as a file";
    // Summary line that ends each refusal list. "%" is the new tree's path, filled in by refusals;
    // %1 is the number of links, with the singular form for one.
    auto count = [](int links) {
        return links == 1 ? QStringLiteral("%: 1 symbolic link cannot be published")
                          : QStringLiteral("%: %1 symbolic links cannot be published").arg(links);
    };
    QTest::newRow("absolute") << "client" << QStringList{"MacOS/abs -> @/tool"} << QStringList()
                              << QStringList{
                                     "MacOS/abs: symbolic link to an absolute path "
                                     "(@/tool)" +
                                         tail.arg("MacOS/abs"),
                                     count(1)};
    QTest::newRow("climbing out")
        << "client" << QStringList{"MacOS/up -> ../../outside/tool"} << QStringList()
        << QStringList{"MacOS/up: symbolic link leads outside the tree (../../outside/tool)" +
                           tail.arg("MacOS/up"),
                       count(1)};
    QTest::newRow("dangling") << "client" << QStringList{"MacOS/gone -> ../Resources/none"}
                              << QStringList()
                              << QStringList{
                                     "MacOS/gone: dangling symbolic link (../Resources/none)",
                                     count(1)};
    // Three refusals of three kinds in one build: each one is reported, sorted by path
    // (Frameworks, then MacOS, then z), and the count is 3.
    QTest::newRow("every link listed, in path order")
        << "client" << QStringList{"z -> /", "MacOS/gone -> none", "Frameworks/up -> ../../x"}
        << QStringList()
        << QStringList{"Frameworks/up: symbolic link leads outside the tree (../../x)" +
                           tail.arg("Frameworks/up"),
                       "MacOS/gone: dangling symbolic link (none)",
                       "z: symbolic link to an absolute path (/)" + tail.arg("z"), count(3)};
    // Naming a dangling link does not help. Its line carries no option hint, because there is no
    // content to publish.
    QTest::newRow("--link-as-file, dangling")
        << "client" << QStringList{"MacOS/gone -> none"}
        << QStringList{"--link-as-file", "MacOS/gone"}
        << QStringList{"MacOS/gone: dangling symbolic link (none)", count(1)};
    // Once the link is named, an absolute target that does not exist is reported as dangling
    // rather than as absolute.
    QTest::newRow("--link-as-file, absolute to nothing")
        << "client" << QStringList{"MacOS/abs -> @/none"}
        << QStringList{"--link-as-file", "MacOS/abs"}
        << QStringList{"MacOS/abs: dangling symbolic link (@/none)", count(1)};
    // A target that is a directory cannot become a file: the absolute-path reason stays, and the
    // not-a-file clause takes the place of the hint.
    QTest::newRow("--links-as-files, directory outside")
        << "client" << QStringList{"MacOS/dir -> @/dir"} << QStringList{"--links-as-files"}
        << QStringList{"MacOS/dir: symbolic link to an absolute path (@/dir)" + notFile, count(1)};
    // This contained link is refused only because it was asked to become a file while it leads to
    // a directory.
    QTest::newRow("--link-as-file, directory inside")
        << "client" << QStringList{"Current -> MacOS"} << QStringList{"--link-as-file", "Current"}
        << QStringList{"Current: symbolic link (MacOS)" + notFile, count(1)};
    // The option works per link: MacOS/a is published as a file while MacOS/b is still refused, so
    // the count is 1.
    QTest::newRow("--link-as-file covers its link only")
        << "client" << QStringList{"MacOS/a -> @/tool", "MacOS/b -> @/tool"}
        << QStringList{"--link-as-file", "MacOS/a"}
        << QStringList{"MacOS/b: symbolic link to an absolute path (@/tool)" + tail.arg("MacOS/b"),
                       count(1)};
    // Naming a path that is not a link is an error of its own, with no count line.
    QTest::newRow("--link-as-file names no link")
        << "client" << QStringList() << QStringList{"--link-as-file", "MacOS/main"}
        << QStringList{"--link-as-file MacOS/main: no symbolic link at MacOS/main in %"};
    // The updater pass refuses even a link that stays inside the tree.
    QTest::newRow("updater pass")
        << "updater" << QStringList{"MacOS/alias -> main"} << QStringList()
        << QStringList{
               "MacOS/alias: symbolic link in the updater product, which cannot hold "
               "links (main)" +
                   tail.arg("MacOS/alias"),
               count(1)};
    QTest::newRow("updater pass, --links-as-files, directory")
        << "updater" << QStringList{"Frameworks/bin -> ../MacOS"} << QStringList{"--links-as-files"}
        << QStringList{
               "Frameworks/bin: symbolic link in the updater product, which cannot hold "
               "links (../MacOS)" +
                   notFile,
               count(1)};
}

// A refused build must exit with status 1, print exactly the expected lines in order and leave no
// m_Root/2, so nothing is published when any link is refused.
void TestReleaseLinks::refusals() {
    QFETCH(QString, pass);
    QFETCH(QStringList, entries);
    QFETCH(QStringList, options);
    QFETCH(QStringList, lines);
    QVERIFY(makeTree(m_New, withOutside(entries, m_Outside)));
    const releasetest::ToolRun run = build(pass, options);
    QCOMPARE(run.status, 1);
    QStringList expected;
    for (const QString &line : lines) {
        // "@" and "%" in the row are filled in with the outside and new tree paths, in that order.
        expected.append("vxm-release: " +
                        QString(line).replace('@', m_Outside).replace('%', m_New));
    }
    // SkipEmptyParts drops the empty part after the final newline, so the list holds only the
    // printed lines.
    QCOMPARE(run.err.split('\n', Qt::SkipEmptyParts), expected);
    QVERIFY(!QFileInfo::exists(m_Root + "/2"));
}

// Each row builds a tree whose refused links an option turns into files, then checks the published
// content, the modes and the links that stay links.
void TestReleaseLinks::linksPublishedAsFiles_data() {
    QTest::addColumn<QString>("pass");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("options");
    // "path=mode=source": the file published at path, its mode and the file
    // (relative to the test directory) whose content it has.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("links");  // "path=target" published as links
    // The published file takes its content and mode from the link's target: outside/tool is
    // executable, so 755, while MacOS/main gets 644.
    QTest::newRow("--link-as-file, absolute, executable target")
        << "client" << QStringList{"MacOS/tool -> @/tool"}
        << QStringList{"--link-as-file", "MacOS/tool"}
        << QStringList{"MacOS/main=644=new/MacOS/main", "MacOS/tool=755=outside/tool"}
        << QStringList();
    QTest::newRow("--links-as-files, climbing out, plain target")
        << "client" << QStringList{"MacOS/up -> ../../outside/plain"}
        << QStringList{"--links-as-files"}
        << QStringList{"MacOS/main=644=new/MacOS/main", "MacOS/up=644=outside/plain"}
        << QStringList();
    // --links-as-files converts only the links that would be refused: MacOS/abs becomes a file,
    // and the framework links stay in the links section.
    QTest::newRow("--links-as-files keeps contained links")
        << "client"
        << QStringList{"F.framework/Versions/A/F*", "F.framework/Versions/Current -> A",
                       "F.framework/F -> Versions/Current/F", "MacOS/abs -> @/plain"}
        << QStringList{"--links-as-files"}
        << QStringList{"F.framework/Versions/A/F=755=new/F.framework/Versions/A/F",
                       "MacOS/abs=644=outside/plain", "MacOS/main=644=new/MacOS/main"}
        << QStringList{"F.framework/F=Versions/Current/F", "F.framework/Versions/Current=A"};
    // F.framework/F is followed through Versions/Current to Versions/A/F, so both paths are
    // published with the same content and mode; Versions/Current stays a link.
    QTest::newRow("--link-as-file, through a linked directory")
        << "client"
        << QStringList{"F.framework/Versions/A/F*", "F.framework/Versions/Current -> A",
                       "F.framework/F -> Versions/Current/F"}
        << QStringList{"--link-as-file", "F.framework/F"}
        << QStringList{"F.framework/F=755=new/F.framework/Versions/A/F",
                       "F.framework/Versions/A/F=755=new/F.framework/Versions/A/F",
                       "MacOS/main=644=new/MacOS/main"}
        << QStringList{"F.framework/Versions/Current=A"};
    // In the updater pass every link becomes a file, the contained alias too; modes are not
    // checked for this pass.
    QTest::newRow("updater pass, --links-as-files")
        << "updater" << QStringList{"MacOS/alias -> main", "MacOS/tool -> @/tool"}
        << QStringList{"--links-as-files"}
        << QStringList{"MacOS/alias=644=new/MacOS/main", "MacOS/main=644=new/MacOS/main",
                       "MacOS/tool=755=outside/tool"}
        << QStringList();
}

// The product ini is unpacked and read. Each expected file is checked against the bytes of its
// source, and key lists are compared in ini order, so the files and links columns must be in path
// order.
void TestReleaseLinks::linksPublishedAsFiles() {
    QFETCH(QString, pass);
    QFETCH(QStringList, entries);
    QFETCH(QStringList, options);
    QFETCH(QStringList, files);
    QFETCH(QStringList, links);
    QVERIFY(makeTree(m_New, withOutside(entries, m_Outside)));
    const releasetest::ToolRun run = build(pass, options);
    // If the build fails, the tool's stderr is shown.
    QVERIFY2(run.status == 0, qPrintable(run.err));
    const bool client = pass == QLatin1String("client");
    const QString iniName = client ? kClientIni : kUpdaterIni;
    const QString ini = m_Dir->filePath(iniName);
    // The ini is read only from its container, so a missing or broken container fails the test
    // here.
    QVERIFY(ReleaseCodec::decompressFile(m_Root + "/2/" + iniName + "._lzma2_", ini));
    ProductIni read(ini);
    QStringList published;
    for (const QString &file : files) {
        const QStringList parts = file.split('=');
        // Files sit in the section's directory: client for the client pass, update for the updater
        // pass. Every call shares the same scratch file.
        const QByteArray content = publishedContent(m_Root + "/2/" + (client ? "client" : "update"),
                                                    parts.at(0), ini + ".unpacked");
        QVERIFY2(!content.isEmpty(), qPrintable(parts.at(0)));
        QCOMPARE(content, readFile(m_Dir->filePath(parts.at(2))));
        if (client) {
            // Only the client ini has a modes section; the mode is compared as the octal text the
            // row gives.
            QCOMPARE(read.value(LinkRule::kModesSection, parts.at(0)).toString(), parts.at(1));
        }
        published.append(parts.at(0));
    }
    QStringList listed;
    // Rebuilt as path=target in key order, to compare with the row.
    for (const QString &path : read.keys(LinkRule::kLinksSection)) {
        listed.append(path + "=" + read.value(LinkRule::kLinksSection, path).toString());
    }
    QCOMPARE(listed, links);
    if (client) {
        // Every file has its mode, and nothing else does.
        QCOMPARE(read.keys(LinkRule::kModesSection), published);
    } else {
        // The updater ini has the update section and nothing else, so neither links nor modes are
        // written for it.
        QCOMPARE(read.sections(), QStringList{"update"});
    }
}

// Each row builds the fixed trees of its pass and compares the unpacked ini with the committed
// fixture of the same name.
void TestReleaseLinks::goldenProductIni_data() {
    QTest::addColumn<QString>("pass");
    QTest::addColumn<QString>("iniName");
    QTest::newRow("client: links, modes, deletes") << "client" << kClientIni;
    // Byte for byte what the tool wrote before the client ini described
    // links and modes.
    QTest::newRow("updater: unchanged") << "updater" << kUpdaterIni;
}

void TestReleaseLinks::goldenProductIni() {
    QFETCH(QString, pass);
    QFETCH(QString, iniName);
    const QString oldTree = m_Dir->filePath("old");
    const QString newTree = m_Dir->filePath("golden");
    QVERIFY(makeGoldenTrees(pass, newTree, oldTree));
    QStringList args = {"build",     "--pass", pass,
                        "--version", "2",      "--new",
                        newTree,     "--key",  QStringLiteral(VXM_DEMO_PRIVATE_KEY),
                        "--out",     m_Root};
    // Only the client pass has an old tree, so only its build gets --old and can list deletes.
    if (QFileInfo::exists(oldTree)) {
        args << "--old" << oldTree;
    }
    const releasetest::ToolRun run = releasetest::runTool(args);
    QVERIFY2(run.status == 0, qPrintable(run.err));
    const QString ini = m_Dir->filePath(iniName);
    // Unpacked from the published container into the test directory, as in linksPublishedAsFiles.
    QVERIFY(ReleaseCodec::decompressFile(m_Root + "/2/" + iniName + "._lzma2_", ini));
    const QByteArray written = readFile(ini);
    // VXM_WRITE_GOLDEN=DIR writes the ini there, to review and commit after
    // an intended change of the format.
    const QByteArray goldenDir = qgetenv("VXM_WRITE_GOLDEN");
    // An unset or empty variable leaves the fixtures alone. The ini is written before the
    // comparison, so that run still fails against the old fixture.
    if (!goldenDir.isEmpty()) {
        QVERIFY(releasetest::writeFile(QString::fromLocal8Bit(goldenDir), iniName, written));
    }
    // Compared as UTF-8 text against VXM_RELEASE_INI_FIXTURES/<iniName>; any byte of difference
    // fails.
    QCOMPARE(QString::fromUtf8(written),
             QString::fromUtf8(readFile(QStringLiteral(VXM_RELEASE_INI_FIXTURES "/") + iniName)));
}

QTEST_GUILESS_MAIN(TestReleaseLinks)
#include "tst_releaselinks.moc"
