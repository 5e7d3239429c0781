/*
 * Reads and writes the updater's session record in update.ini through a short-lived QSettings
 * object for each call, under the "current" group. get() checks what is recorded before it fills
 * any output. modify() and modifyTempIni() share writeSession(), which writes the four keys and
 * syncs so that status() reflects the write. clearSession() removes only that group and deletes a
 * file that is left without keys. modifyTempIni() needs get() to succeed on the base directory's
 * file before it builds the copy.
 */
#include "updateinidata.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include "sessionsettings.h"

namespace {

const QString kGroup = QStringLiteral("current");

/// Writes the four session values into `settings`' "current" group,
/// synchronises and returns the settings status (0 = no error).
int writeSession(QSettings &settings, int version, const QString &dir, const QString &vxmdir,
                 const QString &type) {
    settings.beginGroup(kGroup);
    settings.setValue(QStringLiteral("version"), version);
    settings.setValue(QStringLiteral("dir"), dir);
    settings.setValue(QStringLiteral("vxmdir"), vxmdir);
    settings.setValue(QStringLiteral("type"), type);
    settings.endGroup();
    // Status reflects write errors only after sync(), so without this call a failed write would
    // still report NoError.
    settings.sync();
    return static_cast<int>(settings.status());
}

}  // namespace

QString UpdateIniData::updateIniPath() {
    return QFileInfo(QDir(SessionSettings::updaterBaseDir()), QStringLiteral("update.ini"))
        .absoluteFilePath();
}

bool UpdateIniData::get(int *version, QString *type, QString *dir, QString *vxmdir) {
    const QString path = updateIniPath();
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup(kGroup);
    bool versionOk = false;
    // toInt sets versionOk to false for a missing or non-numeric value, so an absent "version"
    // makes the whole record invalid.
    const int iniVersion = settings.value(QStringLiteral("version")).toInt(&versionOk);
    const QString iniDir = settings.value(QStringLiteral("dir")).toString();
    const QString iniVxmDir = settings.value(QStringLiteral("vxmdir")).toString();
    const QString iniType = settings.value(QStringLiteral("type")).toString();
    settings.endGroup();
    qDebug() << "get" << path << iniVersion << iniDir << iniVxmDir << iniType;

    const bool valid =
        versionOk && !iniType.isEmpty() && !iniDir.isEmpty() && QFileInfo::exists(iniDir);
    if (!valid) {
        return false;
    }
    if (version != nullptr) {
        *version = iniVersion;
    }
    if (dir != nullptr) {
        *dir = iniDir;
    }
    if (vxmdir != nullptr) {
        *vxmdir = iniVxmDir;
    }
    if (type != nullptr) {
        *type = iniType;
    }
    return true;
}

bool UpdateIniData::modify(int version, const QString &dir, const QString &vxmdir,
                           const QString &type) {
    const QString path = updateIniPath();
    qDebug() << "modify" << path << version << dir << vxmdir << type;
    QSettings settings(path, QSettings::IniFormat);
    const int status = writeSession(settings, version, dir, vxmdir, type);
    qDebug() << "UpdateiniData::modify write result" << status;
    return status == QSettings::NoError;
}

bool UpdateIniData::clearSession(const QString &iniPath, const QString &dir) {
    QSettings settings(iniPath, QSettings::IniFormat);
    // Reads "current/dir" by its full key path instead of opening the group, so the later
    // remove(kGroup) needs no endGroup().
    const QString recorded = settings.value(kGroup + QStringLiteral("/dir")).toString();
    qDebug() << "clearSession" << iniPath << recorded << dir;
    // cleanPath makes "/tmp/s/" and "/tmp/s" compare equal, so a trailing slash on either side
    // does not prevent the clear.
    if (recorded.isEmpty() || QDir::cleanPath(recorded) != QDir::cleanPath(dir)) {
        return false;
    }
    settings.remove(kGroup);
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        return false;
    }
    // Nothing the user set is left: the file was the updater's alone.
    return !settings.allKeys().isEmpty() || QFile::remove(iniPath);
}

bool UpdateIniData::modifyTempIni(const QString &dirPath) {
    const QString tempIniPath = dirPath + QStringLiteral("/") + QStringLiteral("update.ini");
    qDebug() << "modifyTempIni" << tempIniPath;
    int version = 0;
    QString type;
    QString dir;
    QString vxmdir;
    // Reads the base directory's update.ini, not the copy at tempIniPath.
    if (!get(&version, &type, &dir, &vxmdir)) {
        qDebug() << "Failed to read existing update.ini";
        return false;
    }
    QSettings settings(tempIniPath, QSettings::IniFormat);
    // The second pass reads its channel and network settings from its own
    // base directory, which is the copy's: the user's groups travel along.
    settings.clear();
    // A second QSettings on the base file. Only its keys outside "current/" are copied with their
    // values, so the copy's session keys come from writeSession() alone.
    const QSettings original(updateIniPath(), QSettings::IniFormat);
    const QStringList keys = original.allKeys();
    for (const QString &key : keys) {
        if (!key.startsWith(kGroup + QLatin1Char('/'))) {
            settings.setValue(key, original.value(key));
        }
    }
    // The copy describes the second pass, which updates the client.
    const int status =
        writeSession(settings, version, dir, vxmdir, SessionSettings::defaultClientType(1));
    qDebug() << "UpdateiniData::modifyTempIni write result" << status;
    return status == QSettings::NoError;
}
