/*
 * Starts the updated client, or the next updater pass, once this pass ends, and writes the two
 * hand-over files that the next pass uses. For a second pass, the arguments go into the argument
 * file first. Then a one-line starter script that launches the new updater bundle is written and
 * run: on macOS through "open" in a QProcess that is never deleted, elsewhere through
 * BundleLauncher. Both files go through writeFreshFile, which removes the old entry and creates a
 * new one exclusively with an explicit mode. Q_OS_MACOS selects the platform path at compile time.
 */
#include "processtools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QProcess>

#include "bundlelauncher.h"

namespace {

// Only the owner may read or write the argument file; the starter script also gets the owner's
// execute bit, because it is started as a program.
constexpr unsigned kArgsFileMode = 0600;
constexpr unsigned kStarterScriptMode = 0700;

// Writes until every byte is out. A short write moves data forward by the written count, EINTR
// retries, and any other error returns false with part of the content possibly written. Empty
// content returns true without calling write.
bool writeAll(int fd, const QByteArray &content) {
    const char *data = content.constData();
    qsizetype left = content.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

}  // namespace

#ifdef Q_OS_MACOS

void startVxmClient_mac(const QString &installDir) {
    qDebug() << "startVxmClient_mac" << installDir;
    const QString program = QStringLiteral("/usr/bin/open");
    // installDir ends with a separator, so "../../" climbs out of Contents/ and the bundle.
    // Example: "/A/Voxmere Client.app/Contents/" gives a path that resolves to "/A/Voxmere
    // Client.app".
    const QString bundle = installDir + QStringLiteral("../../Voxmere Client.app");
    qDebug() << "starting" << program << bundle;
    QProcess::startDetached(program, {bundle});
}

void startNewUpdater_mac(const QString &tempDir, const QStringList &args) {
    qDebug() << "startNewUpdater_mac" << tempDir << args;
    // Without its arguments the new updater would not continue this session.
    if (!ProcessTools::writeArgsFile(args)) {
        qDebug() << "Failed to write the arguments of the second update step";
        return;
    }
    const QString bundle = tempDir + QStringLiteral("/SharedSupport/update.app");
    // The script holds this single command line, so a bundle path with spaces must have them
    // escaped to stay one word.
    const QString script = ProcessTools::writeStarterScript(QStringLiteral("open ") +
                                                            ProcessTools::escapeSpaces(bundle));
    if (script.isEmpty()) {
        qDebug() << "Failed to write temp update starter for second update step";
        return;
    }
    qDebug() << "starting" << script;
    // Deliberately never destroyed: ending the updater must not end the script.
    auto *process = new QProcess();
    // The script runs directly as a program, which relies on the 0700 mode given by
    // writeStarterScript.
    process->start(script, QStringList());
}

#else

namespace {

void startNewUpdater_linux(const QString &tempDir, const QStringList &args) {
    qDebug() << "startNewUpdater_linux" << tempDir << args;
    // Without its arguments the new updater would not continue this session.
    if (!ProcessTools::writeArgsFile(args)) {
        qDebug() << "Failed to write the arguments of the second update step";
        return;
    }
    // BundleLauncher resolves the executable inside the bundle, because on this platform the
    // script runs the executable itself and not "open".
    const QString executable =
        BundleLauncher::bundleExecutable(tempDir + QStringLiteral("/SharedSupport/update.app"));
    const QString script = ProcessTools::writeStarterScript(ProcessTools::escapeSpaces(executable));
    if (script.isEmpty()) {
        qDebug() << "Failed to write temp update starter for second update step";
        return;
    }
    BundleLauncher::runStarterScript(script);
}

}  // namespace

#endif

void ProcessTools::startVxmClient(const QString &installDir) {
    qDebug() << "startVxmClient";
#ifdef Q_OS_MACOS
    startVxmClient_mac(installDir);
#else
    BundleLauncher::startVxmClient(installDir);
#endif
}

void ProcessTools::startClientUpdater(const QString &tempDir, const QStringList &args) {
    qDebug() << "startClientUpdater" << tempDir << args;
#ifdef Q_OS_MACOS
    startNewUpdater_mac(tempDir, args);
#else
    startNewUpdater_linux(tempDir, args);
#endif
}

QString ProcessTools::argsFilePath() {
    return QDir::tempPath() + QStringLiteral("/vxmclientupdateargs");
}

QString ProcessTools::starterScriptPath() {
    return QDir::tempPath() + QStringLiteral("/update.sh");
}

// Example: {"--clientupdate", "x"} becomes "--clientupdate\nx\n". An argument that contains a line
// break would be read back as two words.
bool ProcessTools::writeArgsFile(const QStringList &args) {
    QByteArray content;
    for (const QString &arg : args) {
        content += arg.toLatin1();
        content += '\n';
    }
    return writeFreshFile(argsFilePath(), content, kArgsFileMode);
}

QString ProcessTools::writeStarterScript(const QString &command) {
    const QString path = starterScriptPath();
    // An empty path means failure, and callers test for it with isEmpty().
    return writeFreshFile(path, command.toLatin1(), kStarterScriptMode) ? path : QString();
}

QString ProcessTools::escapeSpaces(const QString &path) {
    QString escaped = path;
    escaped.replace(QLatin1Char(' '), QStringLiteral("\\ "));
    return escaped;
}

bool ProcessTools::writeFreshFile(const QString &path, const QByteArray &content, unsigned mode) {
    const QByteArray native = QFile::encodeName(path);
    // unlink() removes a planted link itself, never what it points to; if
    // the entry cannot be removed, the exclusive create below fails.
    ::unlink(native.constData());
    // O_EXCL together with O_NOFOLLOW makes the create fail if anything reappeared at the path
    // after the unlink. O_CLOEXEC keeps the descriptor out of any programs started later.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          static_cast<mode_t>(mode));
    if (fd < 0) {
        qDebug() << "Cannot create" << path << ::strerror(errno);
        return false;
    }
    // The mode passed to open is reduced by the creation mask, so fchmod sets it exactly. The
    // content is written only after that succeeds.
    const bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && writeAll(fd, content);
    // close runs even after a failed step, so the descriptor is always released; the result is
    // true only when every step succeeded.
    return ::close(fd) == 0 && ok;
}
