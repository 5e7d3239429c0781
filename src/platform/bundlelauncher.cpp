/*
 * Maps a bundle directory to the executable inside it, and starts programs detached through
 * QProcess so they keep running after this updater exits. A failure to start is only logged, so
 * callers get no result. startVxmClient finds the client's executable through bundleExecutable,
 * starting from the install directory.
 */
#include "bundlelauncher.h"

#include <QDebug>
#include <QFileInfo>
#include <QProcess>

namespace BundleLauncher {

namespace {

const char kClientBundleName[] = "Voxmere Client.app";
const char kClientExecutable[] = "vxmclient_mac";

}  // namespace

// For example, /x/update.app gives /x/update.app/Contents/MacOS/update. A name without ".app" is
// used whole, so /x/tool gives /x/tool/Contents/MacOS/tool. The client bundle's name maps to its
// fixed executable name instead.
QString bundleExecutable(const QString &bundlePath) {
    const QString name = QFileInfo(bundlePath).fileName();
    QString executable = name;
    if (name == QLatin1String(kClientBundleName)) {
        executable = QLatin1String(kClientExecutable);
    } else if (name.endsWith(QLatin1String(".app"))) {
        executable.chop(4);
    }
    return bundlePath + QStringLiteral("/Contents/MacOS/") + executable;
}

void startVxmClient(const QString &installDir) {
    qDebug() << "startVxmClient_linux" << installDir;
    const QString program =
        bundleExecutable(installDir + QStringLiteral("../../") + QLatin1String(kClientBundleName));
    qDebug() << "starting" << program;
    if (!QProcess::startDetached(program, QStringList())) {
        qDebug() << "Failed to start" << program;
    }
}

void runStarterScript(const QString &script) {
    qDebug() << "starting" << script;
    // Detached, so that ending this updater never ends the script or the
    // new updater it runs.
    if (!QProcess::startDetached(QStringLiteral("/bin/sh"), {script})) {
        qDebug() << "Failed to start" << script;
    }
}

}  // namespace BundleLauncher
