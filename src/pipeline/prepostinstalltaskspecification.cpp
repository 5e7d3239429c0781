/*
 * Runs the product's install commands as a composed task with one asynchronous subtask per
 * command. Each subtask creates a PrePostInstallFunc holding copies of its command and the
 * temporary directory; the func starts the program, waits for it and maps its exit code to
 * success, success with a restart request, or failure. The restart request goes from the func's
 * signal, queued to the subtask's signal, then on to rebootRequested. A failure turns into false
 * only for a required command, so an optional command's failure lets the list go on.
 */
#include "prepostinstalltaskspecification.h"

#include <QDebug>
#include <QDir>
#include <QProcess>

#include "sessionsettings.h"

PrePostInstallListTaskSpecification::PrePostInstallListTaskSpecification(
    QList<InstallCommand> *commands, const SessionSettings *settings, QObject *parent,
    double weight)
    : ComposedTaskSpecification(1, parent, weight), m_Commands(commands), m_Settings(settings) {
    // Subtasks are added in execute() rather than here, so the command list is read when the task
    // runs, not when it is built.
    setSubtasksMadeByExecute(true);
}

void PrePostInstallListTaskSpecification::execute() {
    if (m_Commands != nullptr && !m_Commands->isEmpty()) {
        emit message(QStringLiteral("Starting install condition"));
        for (InstallCommand &command : *m_Commands) {
            // Each subtask keeps a pointer into the list, so the list must not be changed while
            // its subtasks live.
            addSubtask(new PrePostInstallTaskSpecification(&command, m_Settings, this, 0.1));
        }
    }
    startSubtasks();
}

PrePostInstallTaskSpecification::PrePostInstallTaskSpecification(InstallCommand *command,
                                                                 const SessionSettings *settings,
                                                                 QObject *parent, double weight)
    : ASyncTaskSpecification(parent, weight), m_Command(command), m_Settings(settings) {
    connect(this, &PrePostInstallTaskSpecification::reboot_with_confirmation, this,
            &TaskSpecification::rebootRequested);
}

ASyncFunc *PrePostInstallTaskSpecification::createFunc() {
    auto *func = new PrePostInstallFunc(*m_Command, m_Settings->m_TempDir);
    // The func emits on a pool thread; the queued connection delivers the request on this task's
    // thread.
    connect(func, &PrePostInstallFunc::reboot_with_confirmation, this,
            &PrePostInstallTaskSpecification::reboot_with_confirmation, Qt::QueuedConnection);
    return func;
}

void PrePostInstallTaskSpecification::runDone(bool res) {
    if (res) {
        taskFinished();
    } else {
        taskFailed();
    }
}

PrePostInstallFunc::PrePostInstallFunc(const InstallCommand &command, const QString &tempDir)
    : m_Command(command), m_TempDir(tempDir) {}

bool PrePostInstallFunc::run() {
    QStringList args;
    args.reserve(m_Command.args.size());
    for (const QString &arg : qAsConst(m_Command.args)) {
        // For example, the argument "silent" is passed as "--silent".
        args << QStringLiteral("--") + arg;
    }
    const QString &name = m_Command.name;
    qDebug() << "Starting" << name << "args" << args;
    qDebug() << "temp dir:" << m_TempDir;
    emit message(QStringLiteral("Starting %1").arg(name));

    QProcess process;
    // Nobody reads the output; discarding it keeps a chatty program from
    // filling memory while it runs for a long time.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // With temporary directory "/tmp/up" and name "setup", the program started is "/tmp/up/setup"
    // on POSIX systems.
    process.start(m_TempDir + QDir::separator() + name, args, QIODevice::ReadOnly);
    qDebug() << "Starting" << name << "state" << process.state();
    if (!process.waitForStarted(kStartTimeoutMs)) {
        qDebug() << "Failed to start process, state =" << process.state()
                 << ", error =" << process.errorString();
        emit message(QStringLiteral("Failed to start %1: %2").arg(name, process.errorString()));
        // Killing and waiting keeps the QProcess from being destroyed while its process is still
        // starting.
        process.kill();
        process.waitForFinished();
        return failed();
    }
    qDebug() << "Wait for started completed";
    if (!process.waitForFinished(-1)) {
        qDebug() << "Failed to run process, state =" << process.state()
                 << ", error =" << process.errorString();
        emit message(QStringLiteral("Failed to run %1: %2").arg(name, process.errorString()));
        return failed();
    }
    qDebug() << "Wait for finished completed";
    // A crash maps to -1, which is neither 0 nor a restart code, so it counts as a failure.
    const int code = process.exitStatus() == QProcess::CrashExit ? -1 : process.exitCode();
    qDebug() << "Process exit code:" << code;
    return judgeExitCode(code);
}

bool PrePostInstallFunc::judgeExitCode(int code) {
    const QString &name = m_Command.name;
    if (code == 0) {
        emit message(QStringLiteral("%1 completed sucessfully").arg(name));
        return true;
    }
    // POSIX keeps only the low eight bits of an exit status, so a program
    // that exits with 1010 is seen as 242; both mean the restart request.
    if (code == kRebootExitCode || code == (kRebootExitCode & 0xFF)) {
        emit message(QStringLiteral("%1 completed sucessfully, reboot required").arg(name));
        emit reboot_with_confirmation();
        return true;
    }
    // Only exit code 1 gets a message; other nonzero codes fail without one.
    if (code == 1) {
        emit message(QStringLiteral("Failed to complete %1, exit code: %2").arg(name).arg(code));
    }
    // For example, an optional command exiting with 3 yields true here, so the remaining commands
    // still run.
    return failed();
}
