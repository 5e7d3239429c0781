/*
 * Builds session paths from the SessionSettings fields, and holds the process-wide update base URL
 * and an overridable updater base directory.
 */
#include "sessionsettings.h"

#include <QCoreApplication>

QString updateBaseUrl;

namespace {

// A function-local static, so the override exists whenever it is first used.
QString &baseDirOverride() {
    static QString dir;
    return dir;
}

}  // namespace

QString SessionSettings::productIniPath() const {
    // The prefix is added only for a flag of exactly 1. For example, with m_TempDir "/t", flag 1
    // gives "/t/vxm_client_macosx.ini", flag 0 gives "/t/update_macosx.ini", and flag 2 gives
    // "/t/client_macosx.ini".
    const QString prefix = m_IsClientUpdate == 1 ? QStringLiteral("vxm_") : QString();
    return m_TempDir + QLatin1Char('/') + prefix + defaultClientType(m_IsClientUpdate) +
           QStringLiteral(".ini");
}

QString SessionSettings::updaterBaseDir() {
    if (!baseDirOverride().isEmpty()) {
        return baseDirOverride();
    }
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../../../");
}

void SessionSettings::overrideUpdaterBaseDir(const QString &dir) {
    QString text = dir;
    // Adds the trailing '/', so that callers can append file names as they do to the default.
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('/'))) {
        text += QLatin1Char('/');
    }
    baseDirOverride() = text;
}

QString SessionSettings::defaultClientType(int isClientUpdate) {
    return QString::fromLatin1(isClientUpdate != 0 ? "client" : "update") +
           QStringLiteral("_macosx");
}
