/*
 * Runs install commands as small shell scripts written into a temporary directory and checks what
 * PrePostInstallTaskSpecification and PrePostInstallListTaskSpecification report about them. The
 * fixture points the configuration's temp dir at that directory. Each test builds InstallCommand
 * values from a program, its arguments and a required flag, starts a task through waitForEnd, and
 * then reads the task's state, its message signals and its reboot requests. Exit codes, crashes,
 * output volume, argument forms, a missing program and list order are covered for both required
 * and optional commands.
 */
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include "configuration.h"
#include "prepostinstalltaskspecification.h"

namespace {

// Upper limit on how long waitForEnd waits for a task to end.
constexpr int kWaitMs = 20000;

/// Writes an executable shell script into dir and returns its name.
QString writeScript(const QString &dir, const QString &name, const QByteArray &body) {
    QFile file(dir + QLatin1Char('/') + name);
    if (!file.open(QIODevice::WriteOnly)) {
        return {};
    }
    file.write("#!/bin/sh\n" + body + "\n");
    // The script may be read, written and run by its owner only. Without the execute bit it could
    // not be started as a program.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return name;
}

// The spies are attached before execute because a task can end inside execute itself. Returns
// false if neither finished nor canceled arrives within kWaitMs.
bool waitForEnd(TaskSpecification &task) {
    QSignalSpy finished(&task, &TaskSpecification::finished);
    QSignalSpy canceled(&task, &TaskSpecification::canceled);
    task.execute();
    return QTest::qWaitFor([&] { return !finished.isEmpty() || !canceled.isEmpty(); }, kWaitMs);
}

}  // namespace

class PrePostInstallTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_Temp{QDir::tempPath() + QStringLiteral("/voxmere_temp_XXXXXX")};
    Configuration m_Configuration;

private slots:
    void initTestCase() {
        QVERIFY(m_Temp.isValid());
        // Every task in this class shares m_Configuration, whose temp dir is the fixture's
        // temporary directory.
        m_Configuration.m_TempDir = m_Temp.path();
    }

    void exitCodes_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("required");
        QTest::addColumn<int>("state");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<int>("reboots");

        const QString start = QStringLiteral("Starting cmd");
        // The exit status decides the outcome. 0 finishes; 1010 finishes and requests one reboot;
        // other codes and signals fail a required command, while an optional command still
        // finishes. Only exit 1 adds a failure message with its code, whereas exit 2 and a crash
        // leave just the start message.
        QTest::newRow("0 succeeds") << QByteArray("exit 0") << true << int(Finished)
                                    << QStringList{start, "cmd completed sucessfully"} << 0;
        QTest::newRow("1010 asks for a restart")
            << QByteArray("exit 1010") << true << int(Finished)
            << QStringList{start, "cmd completed sucessfully, reboot required"} << 1;
        QTest::newRow("1 fails a required command")
            << QByteArray("exit 1") << true << int(Failed)
            << QStringList{start, "Failed to complete cmd, exit code: 1"} << 0;
        QTest::newRow("1 is tolerated for an optional one")
            << QByteArray("exit 1") << false << int(Finished)
            << QStringList{start, "Failed to complete cmd, exit code: 1"} << 0;
        QTest::newRow("2 fails without a message")
            << QByteArray("exit 2") << true << int(Failed) << QStringList{start} << 0;
        QTest::newRow("a crash fails")
            << QByteArray("kill -SEGV $$") << true << int(Failed) << QStringList{start} << 0;
        QTest::newRow("a crash of an optional command is tolerated")
            << QByteArray("kill -SEGV $$") << false << int(Finished) << QStringList{start} << 0;
        // About 20 MB of output (head -c 20000000) must not stop the command from ending, and none
        // of it appears among the messages.
        QTest::newRow("output is discarded")
            << QByteArray("yes 0123456789abcdef | head -c 20000000; exit 0") << true
            << int(Finished) << QStringList{start, "cmd completed sucessfully"} << 0;
    }
    void exitCodes() {
        QFETCH(QByteArray, body);
        QFETCH(bool, required);
        // The script's name, no arguments and the row's required flag. 0.1 is the value doneFrac
        // reports once the task is done.
        InstallCommand command{writeScript(m_Temp.path(), "cmd", body), {}, required};
        PrePostInstallTaskSpecification task(&command, &m_Configuration, nullptr, 0.1);
        QSignalSpy messages(&task, &TaskSpecification::message);
        QSignalSpy reboots(&task, &TaskSpecification::rebootRequested);
        QVERIFY(waitForEnd(task));
        QTEST(task.state(), "state");
        QStringList texts;
        // Only the first signal argument, the message text, is compared.
        for (const QList<QVariant> &args : qAsConst(messages)) {
            texts << args.at(0).toString();
        }
        QTEST(texts, "messages");
        QTEST(int(reboots.count()), "reboots");
    }

    // Each KEY=VALUE argument reaches the program as a single --KEY=VALUE argument. The script
    // writes one line per argument, so "dir=/x y" arrives with its space intact rather than split
    // in two.
    void argumentsGetTheirDashes() {
        const QString out = m_Temp.path() + "/args.txt";
        InstallCommand command{
            writeScript(m_Temp.path(), "argcheck",
                        "for a in \"$@\"; do echo \"$a\" >> '" + out.toUtf8() + "'; done"),
            {"mode=quiet", "dir=/x y"},
            true};
        PrePostInstallTaskSpecification task(&command, &m_Configuration, nullptr, 0.1);
        QVERIFY(waitForEnd(task));
        QCOMPARE(task.state(), int(Finished));
        QFile file(out);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("--mode=quiet\n--dir=/x y\n"));
    }

    void missingProgram_data() {
        QTest::addColumn<bool>("required");
        QTest::addColumn<int>("state");
        QTest::newRow("required") << true << int(Failed);
        QTest::newRow("optional") << false << int(Finished);
    }
    // Either way two messages arrive, the second one reporting that the program failed to start.
    // Only the final state depends on the required flag.
    void missingProgram() {
        QFETCH(bool, required);
        InstallCommand command{"does-not-exist", {}, required};
        PrePostInstallTaskSpecification task(&command, &m_Configuration, nullptr, 0.1);
        QSignalSpy messages(&task, &TaskSpecification::message);
        QVERIFY(waitForEnd(task));
        QTEST(task.state(), "state");
        QCOMPARE(messages.count(), 2);
        QVERIFY(messages.at(1).at(0).toString().startsWith("Failed to start does-not-exist: "));
    }

    // A missing optional program is tolerated and a required script exiting 2 fails the list. The
    // third command must never run: it stays Idle and its marker file is never created.
    void requiredFailureStopsTheList() {
        const QString marker = m_Temp.path() + "/third-ran";
        QList<InstallCommand> commands{
            {"missing-optional", {}, false},
            {writeScript(m_Temp.path(), "fails", "exit 2"), {}, true},
            {writeScript(m_Temp.path(), "third", "touch '" + marker.toUtf8() + "'"), {}, true},
        };
        PrePostInstallListTaskSpecification list(&commands, &m_Configuration, nullptr, 0.1);
        QSignalSpy messages(&list, &TaskSpecification::message);
        QVERIFY(waitForEnd(list));
        QCOMPARE(list.state(), int(Failed));
        // The list announces itself as the install condition before it runs any command.
        QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("Starting install condition"));
        QCOMPARE(list.subtasks().at(0)->state(), int(Finished));
        QCOMPARE(list.subtasks().at(1)->state(), int(Failed));
        QCOMPARE(list.subtasks().at(2)->state(), int(Idle));
        QVERIFY(!QFileInfo::exists(marker));
    }

    // The list holds a pointer to commands, so an entry appended after construction still runs.
    // The list reads the contents at execute time and makes one subtask from them.
    void listReadAtExecuteTime() {
        QList<InstallCommand> commands;
        PrePostInstallListTaskSpecification list(&commands, &m_Configuration, nullptr, 0.1);
        commands << InstallCommand{writeScript(m_Temp.path(), "ok", "exit 0"), {}, true};
        QVERIFY(waitForEnd(list));
        QCOMPARE(list.state(), int(Finished));
        QCOMPARE(list.subtasks().size(), 1);
        // Once finished, the list reports its whole 0.1 share.
        QCOMPARE(list.doneFrac(), 0.1);
    }

    // With nothing to run, finished is emitted inside execute itself, so no waiting is needed, and
    // no message is sent.
    void emptyListFinishesWithoutMessage() {
        QList<InstallCommand> commands;
        PrePostInstallListTaskSpecification list(&commands, &m_Configuration, nullptr, 0.1);
        QSignalSpy messages(&list, &TaskSpecification::message);
        QSignalSpy finished(&list, &TaskSpecification::finished);
        list.execute();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(messages.count(), 0);
    }
};

QTEST_MAIN(PrePostInstallTest)
#include "tst_prepostinstall.moc"
