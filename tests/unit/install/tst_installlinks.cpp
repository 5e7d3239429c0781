// The installation step with links and modes: every change a client
// installation makes to links (created, retargeted, a file or a directory
// turned into a link and back) is made exactly, never through a link, and
// undone exactly by the journal when a later change of the same step fails.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "filereplacelisttaskspecification.h"
#include "installfixture.h"

using namespace installfixture;

namespace {

const QString kSection = QStringLiteral("client");

/// The tree below `root` as text, never following a link: "path/" for a
/// directory, "path -> target" for a link (its target text), "path=content
/// (mode)" for a file, sorted by path.
QStringList describeTree(const QString &root, const QString &relative = QString()) {
    QStringList lines;
    const QString dir = relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
    const QStringList names = QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        const QString path = relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
        const QByteArray full = QFile::encodeName(root + QLatin1Char('/') + path);
        struct stat status {};
        if (::lstat(full.constData(), &status) != 0) {
            lines << path + QStringLiteral(" (vanished)");
        } else if (S_ISLNK(status.st_mode)) {
            QByteArray target(4096, '\0');
            const ssize_t length = ::readlink(full.constData(), target.data(), target.size());
            lines << path + QStringLiteral(" -> ") + QString::fromUtf8(target.left(int(length)));
        } else if (S_ISDIR(status.st_mode)) {
            lines << path + QLatin1Char('/') << describeTree(root, path);
        } else {
            lines << path + QLatin1Char('=') + QString::fromUtf8(readFile(full)) +
                         QStringLiteral(" (%1)").arg(status.st_mode & 07777, 0, 8);
        }
    }
    return lines;
}

/// Lays out `entries` below `root`: "path/" a directory, "path -> target" a
/// link ({outside} stands for the folder outside the installation),
/// "path=content" a 0644 file, "path=content!" a 0755 one.
bool layOut(const QString &root, const QStringList &entries, const QString &outside) {
    for (const QString &entry : entries) {
        const int arrow = entry.indexOf(QStringLiteral(" -> "));
        const int equals = entry.indexOf(QLatin1Char('='));
        const QString path = root + QLatin1Char('/') +
                             entry.left(arrow >= 0    ? arrow
                                        : equals >= 0 ? equals
                                                      : entry.size());
        if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
            return false;
        }
        bool made = false;
        if (arrow >= 0) {
            QString target = entry.mid(arrow + 4);
            target.replace(QStringLiteral("{outside}"), outside);
            made = ::symlink(QFile::encodeName(target).constData(),
                             QFile::encodeName(path).constData()) == 0;
        } else if (equals >= 0) {
            QString content = entry.mid(equals + 1);
            const bool executable = content.endsWith(QLatin1Char('!'));
            content.remove(QLatin1Char('!'));
            made = writeFile(path, content.toUtf8(), executable ? executableMode() : plainMode());
        } else {
            made = QDir().mkpath(path);
        }
        if (!made) {
            return false;
        }
    }
    return true;
}

}  // namespace

class InstallLinksTest : public QObject {
    Q_OBJECT

private slots:
    void changes_data();
    void changes();
    void asideLeftByAKilledRunGoes();
};

void InstallLinksTest::changes_data() {
    // The installation before, the step's lists (links "path -> target",
    // files "path=content" installed by a plain copy, modes "path=755"),
    // and the installation after success.
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("linkDirs");
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("modes");
    QTest::addColumn<QStringList>("after");

    const QStringList framework{"F/Versions/A/Foo=foo a", "F/Versions/B/Foo=foo b"};
    const QStringList frameworkTree{"F/",
                                    "F/Versions/",
                                    "F/Versions/A/",
                                    "F/Versions/A/Foo=foo a (644)",
                                    "F/Versions/B/",
                                    "F/Versions/B/Foo=foo b (644)"};
    QTest::newRow("link created") << framework << QStringList()
                                  << QStringList{"F/Versions/Current -> A"} << QStringList()
                                  << QStringList()
                                  << QStringList{"F/",
                                                 "F/Versions/",
                                                 "F/Versions/A/",
                                                 "F/Versions/A/Foo=foo a (644)",
                                                 "F/Versions/B/",
                                                 "F/Versions/B/Foo=foo b (644)",
                                                 "F/Versions/Current -> A"};
    QTest::newRow("link created in a missing directory")
        << QStringList() << QStringList() << QStringList{"N/sub/link -> ../x"} << QStringList()
        << QStringList() << QStringList{"N/", "N/sub/", "N/sub/link -> ../x"};
    QTest::newRow("link retargeted")
        << framework + QStringList{"F/Versions/Current -> A"} << QStringList()
        << QStringList{"F/Versions/Current -> B"} << QStringList() << QStringList()
        << frameworkTree + QStringList{"F/Versions/Current -> B"};
    QTest::newRow("file becomes a link")
        << framework + QStringList{"F/Foo=old copy"} << QStringList()
        << QStringList{"F/Foo -> Versions/A/Foo"} << QStringList() << QStringList()
        << QStringList{"F/", "F/Foo -> Versions/A/Foo"} + frameworkTree.mid(1);
    QTest::newRow("link becomes a file")
        << framework + QStringList{"F/Foo -> Versions/A/Foo"} << QStringList() << QStringList()
        << QStringList{"F/Foo=own"} << QStringList()
        << QStringList{"F/", "F/Foo=own (644)"} + frameworkTree.mid(1);
    QTest::newRow("dangling link becomes a file")
        << QStringList{"bin/tool -> nowhere"} << QStringList() << QStringList()
        << QStringList{"bin/tool=tool"} << QStringList()
        << QStringList{"bin/", "bin/tool=tool (644)"};
    QTest::newRow("directory becomes a link, a link to outside inside it")
        << framework + QStringList{"F/Res/a.txt=a", "F/Res/data -> {outside}"} << QStringList()
        << QStringList{"F/Res -> Versions/A"} << QStringList() << QStringList()
        << QStringList{"F/", "F/Res -> Versions/A"} + frameworkTree.mid(1);
    QTest::newRow("link becomes a directory")
        << framework + QStringList{"F/Headers -> {outside}"} << QStringList{"F/Headers"}
        << QStringList() << QStringList{"F/Headers/h.h=header"} << QStringList()
        << QStringList{"F/", "F/Headers/", "F/Headers/h.h=header (644)"} + frameworkTree.mid(1);
    QTest::newRow("mode settled both ways")
        << QStringList{"bin/tool=t", "bin/notes=n!"} << QStringList() << QStringList()
        << QStringList() << QStringList{"bin/tool=755", "bin/notes=644"}
        << QStringList{"bin/", "bin/notes=n (644)", "bin/tool=t (755)"};
}

// Each row runs twice on the same layout: once to success, once with a
// mode change of a missing file appended, which fails last of all, after
// every link and file change, so that the journal has all of them to undo.
void InstallLinksTest::changes() {
    QFETCH(QStringList, before);
    QFETCH(QStringList, linkDirs);
    QFETCH(QStringList, links);
    QFETCH(QStringList, files);
    QFETCH(QStringList, modes);
    QFETCH(QStringList, after);
    for (const bool fail : {false, true}) {
        Session session;
        const QTemporaryDir outsideDir;
        QVERIFY(outsideDir.isValid());
        const QString outside = outsideDir.filePath(QStringLiteral("data"));
        QVERIFY(layOut(outside, {"kept.txt=outside", "sub/deep.txt=deep"}, outside));
        const QStringList outsideBefore = describeTree(outside);
        QVERIFY(layOut(session.install(), before, outside));
        QStringList expectedBefore = describeTree(session.install());

        UpdateFileLists lists;
        lists.linkDirList = linkDirs;
        for (const QString &link : links) {
            lists.linkList.append(
                LinkItem{link.section(QStringLiteral(" -> "), 0, 0), link.section(" -> ", 1)});
        }
        QMap<QString, QString> lines;
        for (const QString &file : files) {
            const QString name = file.section(QLatin1Char('='), 0, 0);
            const QByteArray content = file.section(QLatin1Char('='), 1).toUtf8();
            QVERIFY(writeFile(session.temp(name), content));
            lines.insert(name, Session::plainLine(content));
            lists.replaceList.append(replaceItem(kSection, name));
        }
        QVERIFY(session.writeProductIni(kSection, lines));
        for (const QString &mode : modes) {
            lists.modeList.append(ModeItem{mode.section(QLatin1Char('='), 0, 0),
                                           mode.section(QLatin1Char('='), 1) == "755"});
        }
        if (fail) {
            lists.modeList.append(ModeItem{QStringLiteral("missing/file"), true});
        }
        FileReplaceListTaskSpecification task(&lists, &session.m_Configuration, nullptr, 0.4);
        QSignalSpy messages(&task, &TaskSpecification::message);
        QVERIFY(runToEnd(task));

        QCOMPARE(task.state(), int(fail ? Failed : Finished));
        QCOMPARE(describeTree(session.install()), fail ? expectedBefore : after);
        QCOMPARE(describeTree(outside), outsideBefore);
        QVERIFY2(!texts(messages).join('\n').contains("warning:"),
                 qPrintable(texts(messages).join('\n')));
    }
}

// A directory that a killed link placement moved aside, and the beside
// link it made, are removed when the placement runs again.
void InstallLinksTest::asideLeftByAKilledRunGoes() {
    Session session;
    QVERIFY(layOut(session.install(), {"F/Res.vxm_old/a.txt=a", "F/Res.vxm_new -> elsewhere"},
                   QString()));
    UpdateFileLists lists;
    lists.linkList.append(LinkItem{QStringLiteral("F/Res"), QStringLiteral("Versions/A")});
    FileReplaceListTaskSpecification task(&lists, &session.m_Configuration, nullptr, 0.4);
    QVERIFY(runToEnd(task));
    QCOMPARE(task.state(), int(Finished));
    QCOMPARE(describeTree(session.install()), (QStringList{"F/", "F/Res -> Versions/A"}));
}

QTEST_GUILESS_MAIN(InstallLinksTest)
#include "tst_installlinks.moc"
