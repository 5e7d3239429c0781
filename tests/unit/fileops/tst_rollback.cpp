// The rollback journal: undo order, failures that do not stop the undo,
// and the delivery of warnings by name.

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QSignalSpy>
#include <QtTest>

#include "fileopstest.h"
#include "rollback.h"

namespace {

/// A receiver with the same message signal every task has.
class Receiver : public QObject {
    Q_OBJECT

signals:
    // QSignalSpy records each warning emitted on this signal. A plain QObject without it only gets
    // a logged warning, which shows that the lookup goes by the signal's name.
    void message(QString text);
};

/// "op:path", "0:old>path" or "3:kept>path", paths relative to the root.
RollbackData entryFrom(const QString &text, const TestRoot &root) {
    const int op = text.section(QLatin1Char(':'), 0, 0).toInt();
    const QString rest = text.section(QLatin1Char(':'), 1);
    const QString first = root.path(rest.section(QLatin1Char('>'), 0, 0));
    const QString second = root.path(rest.section(QLatin1Char('>'), 1));
    // Worked examples: "0:x>y" becomes a rename entry from root/x to root/y, and "3:kept>p" goes
    // through fileReplace with the kept copy first. Any other op ignores the '>' split and takes
    // the whole rest as one path, so "2:d/" keeps its trailing separator.
    if (op == FILE_RENAME) {
        return RollbackData(op, first, second);
    }
    if (op == FILE_REPLACE) {
        return RollbackData::fileReplace(first, second);
    }
    return RollbackData(op, root.path(rest));
}

// Takes the first argument of each emission in emission order, so comparing lists also checks the
// order of the warnings.
QStringList spyTexts(const QSignalSpy &spy) {
    QStringList texts;
    for (const QList<QVariant> &args : spy) {
        texts << args.at(0).toString();
    }
    return texts;
}

}  // namespace

class TestRollback : public QObject {
    Q_OBJECT

private slots:
    void rollbackAll_data();
    void rollbackAll();
    void linksComeBackExactly_data();
    void linksComeBackExactly();
    void nullReceiverSwallowsWarnings();
    void receiverWithoutMessageMethod();
    void nullListSucceeds();
};

// setup lists the files to create ("d/" is a directory), and entries are in recording order, so
// the last is the newest. ok is the expected return, messages use %R where TestRoot::expand puts
// the root, and present and absent are checked afterwards.
void TestRollback::rollbackAll_data() {
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");

    QTest::newRow("empty list") << QStringList() << QStringList() << true << QStringList()
                                << QStringList{"keep"} << QStringList();
    // Undone oldest first, a and a/b would still hold their content.
    QTest::newRow("nested directories, newest first")
        << QStringList{"a/b/f"} << QStringList{"2:a", "2:a/b", "1:a/b/f"} << true << QStringList()
        << QStringList{"keep"} << QStringList{"a"};
    // f is a non-empty directory, so removing it as a file fails; its
    // parents are still attempted and stay because they are not empty.
    QTest::newRow("failing step still attempts the rest")
        << QStringList{"a/b/f/g"} << QStringList{"2:a", "2:a/b", "1:a/b/f"} << false
        << QStringList{"warning: rollback create file %R/a/b/f failed",
                       "warning: rollback create dir %R/a/b failed",
                       "warning: rollback create dir %R/a failed"}
        << QStringList{"a/b/f/g"} << QStringList();
    // d still holds x, which no entry recorded, so removing d fails, x stays, and the whole
    // rollback reports false.
    QTest::newRow("directory not recorded before its unrecorded file stays")
        << QStringList{"d/x"} << QStringList{"2:d"} << false
        << QStringList{"warning: rollback create dir %R/d failed"} << QStringList{"d/x"}
        << QStringList();
    // A recorded trailing separator must not stop the directory from being removed.
    QTest::newRow("directory recorded with a trailing separator")
        << QStringList{"d/"} << QStringList{"2:d/"} << true << QStringList() << QStringList()
        << QStringList{"d"};
    // A rename entry is undone by moving y back to x.
    QTest::newRow("rename is undone backwards")
        << QStringList{"y"} << QStringList{"0:x>y"} << true << QStringList() << QStringList{"x"}
        << QStringList{"y"};
    // Neither x nor y exists, so the undo fails, and the warning still names the paths in their
    // recorded order, x to y.
    QTest::newRow("failed rename undo names the recorded direction")
        << QStringList() << QStringList{"0:x>y"} << false
        << QStringList{"warning: rollback rename %R/x to %R/y failed"} << QStringList()
        << QStringList{"x", "y"};
    // Undone newest first: the created p is removed, then kept is restored onto p, so kept is gone
    // and p holds kept's content.
    QTest::newRow("replaced file comes back after the new one is removed")
        << QStringList{"kept", "p"} << QStringList{"3:kept>p", "1:p"} << true << QStringList()
        << QStringList{"p"} << QStringList{"kept"};
    // With no entry for the new p, the restore must still replace whatever sits at p.
    QTest::newRow("replaced file comes back over an unrecorded write")
        << QStringList{"kept", "p"} << QStringList{"3:kept>p"} << true << QStringList()
        << QStringList{"p"} << QStringList{"kept"};
    // Without the kept file the restore fails and the p found on disk is left as it is.
    QTest::newRow("missing kept file leaves the path alone")
        << QStringList{"p"} << QStringList{"3:kept>p"} << false
        << QStringList{"warning: rollback restore %R/p from %R/kept failed"} << QStringList{"p"}
        << QStringList();
    // Undoing a creation whose file is already gone counts as a failure and is reported.
    QTest::newRow("file already gone") << QStringList() << QStringList{"1:f"} << false
                                       << QStringList{"warning: rollback create file %R/f failed"}
                                       << QStringList() << QStringList();
}

void TestRollback::rollbackAll() {
    QFETCH(QStringList, setup);
    QFETCH(QStringList, entries);
    QFETCH(bool, ok);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);

    const TestRoot root;
    QVERIFY(root.create(setup));
    RollbackDataList list;
    for (const QString &text : qAsConst(entries)) {
        list.append(entryFrom(text, root));
    }
    Receiver receiver;
    QSignalSpy spy(&receiver, &Receiver::message);

    // The return is true only if every entry was undone, but a failing entry does not stop the
    // later ones.
    QCOMPARE(::rollbackAll(&list, &receiver), ok);

    // The journal is emptied on success and on failure alike; the rows expecting false pass this
    // check too.
    QVERIFY(list.isEmpty());
    QCOMPARE(spyTexts(spy), root.expand(messages));
    for (const QString &rel : qAsConst(present)) {
        QVERIFY2(root.exists(rel), qPrintable(rel));
    }
    for (const QString &rel : qAsConst(absent)) {
        QVERIFY2(!root.exists(rel), qPrintable(rel));
    }
    // A restored file carries the kept file's content.
    if (entries.contains(QStringLiteral("3:kept>p")) && ok) {
        QCOMPARE(readFile(root.path(QStringLiteral("p"))), QByteArray("kept"));
    }
}

// Every undo that puts an entry back judges presence without following a
// link: a link comes back as the same link (its own target text), one
// leading nowhere included, and a mode goes back onto the file itself.
void TestRollback::linksComeBackExactly_data() {
    // "path -> target" makes a link, "path/" a directory, "path" a file;
    // "path@mode" a file with that mode (octal).
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QString>("entry");
    // The link that must be there afterwards ("path -> target"), or the
    // file with its mode ("path@mode").
    QTest::addColumn<QString>("after");
    // A link that leads nowhere must come back as the same link, since presence is judged without
    // following it.
    QTest::newRow("renamed link leading nowhere") << QStringList{"y -> nowhere"} << "0:x>y"
                                                  << "x -> nowhere";
    QTest::newRow("renamed link to a file") << QStringList{"f", "y -> f"} << "0:x>y"
                                            << "x -> f";
    QTest::newRow("link replaced by a file") << QStringList{"kept -> nowhere", "p"} << "3:kept>p"
                                             << "p -> nowhere";
    QTest::newRow("link replaced by a directory, once that is gone")
        << QStringList{"kept -> d"} << "3:kept>p"
        << "p -> d";
    // "4:p.vxm_old>p" records p moved aside to p.vxm_old; undoing moves it back, so its inner link
    // reappears under p.
    QTest::newRow("directory moved aside for a link, once that is gone")
        << QStringList{"p.vxm_old/inner -> nowhere"} << "4:p.vxm_old>p"
        << "p/inner -> nowhere";
    // The entry records 0644 as the old mode, so undoing puts 0644 back onto f, which was set to
    // 0755.
    QTest::newRow("mode changed") << QStringList{"f@755"} << "5:f@644"
                                  << "f@644";
}

void TestRollback::linksComeBackExactly() {
    QFETCH(QStringList, setup);
    QFETCH(QString, entry);
    QFETCH(QString, after);
    const TestRoot root;
    for (const QString &item : qAsConst(setup)) {
        // Strips " -> target" and "@mode" to leave the bare path, for example "f@755" gives
        // root/f.
        const QString path =
            root.path(item.section(QStringLiteral(" -> "), 0, 0).section('@', 0, 0));
        // symlink() creates no parent directories, so they are made first.
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        if (item.contains(QStringLiteral(" -> "))) {
            // symlink(target, path) stores the target text as given; it may name nothing that
            // exists.
            QVERIFY(
                ::symlink(QFile::encodeName(item.section(QStringLiteral(" -> "), 1)).constData(),
                          QFile::encodeName(path).constData()) == 0);
        } else {
            QVERIFY(root.create({item.section('@', 0, 0)}));
            if (item.contains('@')) {
                // The mode text is parsed as octal, so "755" becomes 0755.
                QVERIFY(::chmod(QFile::encodeName(path).constData(),
                                mode_t(item.section('@', 1).toInt(nullptr, 8))) == 0);
            }
        }
    }
    const QString op = entry.section(':', 0, 0);
    const QString rest = entry.section(':', 1);
    RollbackData data = entryFrom(entry, root);
    // entryFrom would take "p.vxm_old>p" or "f@644" as a single path for these ops, so the entry
    // is rebuilt through the matching factory.
    if (op.toInt() == ENTRY_ASIDE) {
        data = RollbackData::entryAside(root.path(rest.section('>', 0, 0)),
                                        root.path(rest.section('>', 1)));
    } else if (op.toInt() == MODE_CHANGE) {
        data = RollbackData::modeChange(root.path(rest.section('@', 0, 0)),
                                        rest.section('@', 1).toInt(nullptr, 8));
    }
    RollbackDataList list{data};
    Receiver receiver;
    QSignalSpy spy(&receiver, &Receiver::message);
    // On failure, the recorded warnings become the diagnostic.
    QVERIFY2(::rollbackAll(&list, &receiver), qPrintable(spyTexts(spy).join('\n')));

    const QByteArray path = QFile::encodeName(
        root.path(after.section(QStringLiteral(" -> "), 0, 0).section('@', 0, 0)));
    struct stat status {};
    // lstat rather than stat, so a link is examined itself and a dangling one still counts as
    // present.
    QVERIFY(::lstat(path.constData(), &status) == 0);
    if (after.contains(QStringLiteral(" -> "))) {
        QVERIFY(S_ISLNK(status.st_mode));
        // readlink does not add a terminator; the buffer is cut to the length it returns.
        QByteArray target(4096, '\0');
        target.truncate(int(::readlink(path.constData(), target.data(), target.size())));
        QCOMPARE(QString::fromUtf8(target), after.section(QStringLiteral(" -> "), 1));
    } else {
        QVERIFY(S_ISREG(status.st_mode));
        // Only the permission bits, printed in octal, are compared: 0644 gives "644".
        QCOMPARE(QString::number(status.st_mode & 07777, 8), after.section('@', 1));
    }
}

void TestRollback::nullReceiverSwallowsWarnings() {
    const TestRoot root;
    const LogCapture log;
    RollbackData entry(FILE_CREATE, root.path(QStringLiteral("missing")));
    // Undoing the creation of a missing file fails, and with a null receiver the warning must be
    // dropped without even a log line.
    QVERIFY(!entry.rollback(nullptr));
    RollbackData::message(nullptr, QStringLiteral("dropped"));
    QVERIFY(log.lines().isEmpty());
}

void TestRollback::receiverWithoutMessageMethod() {
    const LogCapture log;
    QObject plain;
    // A receiver lacking the message signal gets a logged warning instead of a crash.
    RollbackData::message(&plain, QStringLiteral("nowhere"));
    QVERIFY(
        log.contains(QStringLiteral("Warning: message signal was not found in "
                                    "RollbackData::message")));
}

void TestRollback::nullListSucceeds() {
    Receiver receiver;
    QSignalSpy spy(&receiver, &Receiver::message);
    // A null journal counts as nothing to undo: it succeeds and emits nothing.
    QVERIFY(::rollbackAll(nullptr, &receiver));
    QVERIFY(spy.isEmpty());
}

QTEST_GUILESS_MAIN(TestRollback)
#include "tst_rollback.moc"
