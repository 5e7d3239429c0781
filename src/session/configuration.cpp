/*
 * Gathers the update session's parameters: the channel, version and base URL from update.ini; the
 * client type and version from the command line or, without one, from an arguments file; and the
 * install and temporary directories. If no version is known after parsing, a version query is
 * sent. Its answer arrives later through ready(), fatalError() or versionQueryFailed(). When no
 * query is needed, m_Ready is set directly instead. Invalid input is reported by emitting
 * fatalError and returning false.
 */
#include "configuration.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include "processtools.h"
#include "proxysetting.h"
#include "sessiontempdir.h"
#include "updatechecker.h"
#include "updateinidata.h"
#include "vxm_build_config.h"

namespace {

QString builtInBaseUrl() {
    return QString::fromUtf8(vxm::build::kUpdateBaseUrl);
}

QString withTrailingSlash(QString text) {
    if (!text.endsWith(QLatin1Char('/'))) {
        text += QLatin1Char('/');
    }
    return text;
}

}  // namespace

Configuration::Configuration(QObject *parent) : QObject(parent) {}

// An environment override wins over the standard data location. It is given a trailing separator
// so that callers can append a file name directly, as getUpdateChannel does with update.ini.
QString Configuration::configDir() {
    const QString fromEnv = qEnvironmentVariable("VXM_CONFIG_DIR");
    if (!fromEnv.isEmpty()) {
        return fromEnv.endsWith(QDir::separator()) ? fromEnv : fromEnv + QDir::separator();
    }
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Voxmere/");
}

bool Configuration::parseCommandLineOptions() {
    return parseCommandLineOptions(QCoreApplication::arguments());
}

// With only the program name, or no word at all, the words come from the arguments file. The flag
// passed on is true only if that file produced words. An absent or empty file is therefore parsed
// like a bare start and is never removed.
bool Configuration::parseCommandLineOptions(QStringList words) {
    qDebug() << "parseCommandLineOptions" << words;
    const bool fromArgsFile = words.size() <= 1;
    if (fromArgsFile) {
        words = readArgsFile();
    }
    return parseWords(words, fromArgsFile && !words.isEmpty());
}

// Two forms are accepted. In the flag form, word 1 is --clientupdate or --nouser, followed by type
// and version, then an optional version string where "#" means none. In the plain form, exactly
// three words give type and version at 1 and 2. Other counts parse nothing and fall back to
// defaults. For example, [prog, --clientupdate, mac, 123, 1.2.3] gives type mac, version 123 and
// version string 1.2.3.
bool Configuration::parseWords(const QStringList &words, bool fromArgsFile) {
    const QString word1 = words.value(1);
    m_IsClientUpdate = word1 == QLatin1String("--clientupdate") ? 1 : 0;
    // The channel is read before any version is parsed because the alpha channel sets
    // m_VersionNumber from update.ini, and parseVersionNumber then keeps that value.
    getUpdateChannel();

    const bool flagForm =
        word1 == QLatin1String("--clientupdate") || word1 == QLatin1String("--nouser");
    if (flagForm) {
        qDebug() << "CLIENTUPDATE" << (m_IsClientUpdate != 0);
    }
    const bool parsed = flagForm ? words.size() < 4 || parseTypeAndVersion(words, 2)
                                 : words.size() != 3 || parseTypeAndVersion(words, 1);
    if (!parsed) {
        if (fromArgsFile) {
            // Reported once; a file that cannot continue anything must not
            // refuse every later start as well.
            QFile::remove(ProcessTools::argsFilePath());
        }
        return false;
    }
    // A client-update request read from the file must match the recorded second-pass session.
    // Otherwise the file is dropped and parsing reruns as a bare start. The rerun cannot recurse
    // again, because it passes fromArgsFile as false.
    if (fromArgsFile && m_IsClientUpdate != 0 && !argsContinueRecordedSession()) {
        dropArgsFile();
        return parseWords({QString()}, false);
    }

    bool queryStarted = false;
    if (flagForm) {
        if (words.size() >= 5 && words.at(4) != QLatin1String("#")) {
            m_VersionString = words.at(4);
        }
        queryStarted = getDefaultParameters();
    } else if (words.size() != 3) {
        qDebug() << "Empty cmdline params";
        queryStarted = getDefaultParameters();
    }
    // getDefaultParameters returns true when readiness is left to the query's answer, including
    // when the query was withheld over the proxy setting; m_Ready then stays false here.
    if (!queryStarted) {
        m_Ready = true;
    }
    return true;
}

// This is true only when update.ini records a second-pass session with the same version, and
// SessionTempDir::intact accepts its directory. A missing record counts as no match.
bool Configuration::argsContinueRecordedSession() const {
    int version = 0;
    QString type;
    QString dir;
    if (!UpdateIniData::get(&version, &type, &dir, nullptr)) {
        return false;
    }
    return type == defaultClientType(1) && version == m_VersionNumber &&
           SessionTempDir::intact(dir);
}

void Configuration::dropArgsFile() {
    const QString path = ProcessTools::argsFilePath();
    qDebug() << "Argument file names no recorded second-pass session; removed" << path
             << QFile::remove(path);
    // The comparison below needs the file's version, so it must run before m_VersionNumber is
    // cleared.
    int version = 0;
    QString type;
    // A first pass's record for the file's version: that session handed over
    // to a second pass which then failed or was killed.
    m_RecordedSessionDied = UpdateIniData::get(&version, &type, nullptr, nullptr) &&
                            version == m_VersionNumber && type == defaultClientType(0);
    // Clearing m_ClientType lets getDefaultParameters fill in the default type during the bare
    // re-parse.
    m_IsClientUpdate = 0;
    m_ClientType.clear();
    m_VersionNumber = 0;
    m_VersionString.clear();
}

// Words are newline-separated, reading stops at the first NUL byte, and empty lines are skipped.
// An empty word 0 is prepended so that indices match QCoreApplication::arguments(). A file that
// cannot be opened yields an empty list, without that leading word.
QStringList Configuration::readArgsFile() {
    QFile file(QDir::tempPath() + QStringLiteral("/vxmclientupdateargs"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QByteArray bytes = file.readAll();
    const int zero = bytes.indexOf('\0');
    if (zero >= 0) {
        bytes.truncate(zero);
    }
    QStringList words = QString::fromLatin1(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    words.prepend(QString());
    return words;
}

// The config directory's update.ini is preferred over the install directory's. A non-empty alpha
// value selects channel 2, uses that value as the base URL with a trailing slash added, and takes
// alphaRevno as the version. Otherwise beta (or Beta) true selects channel 1, else channel 0; both
// use the built-in URL and version 0.
void Configuration::getUpdateChannel() {
    qDebug() << "Searching update.ini";
    QString path = configDir() + QStringLiteral("update.ini");
    bool exists = QFileInfo::exists(path);
    qDebug() << "Update ini check #1 in CONFIG" << path << exists;
    if (exists) {
        qDebug() << "Found CONFIG/update.ini";
    } else {
        path = updaterBaseDir() + QStringLiteral("/update.ini");
        exists = QFileInfo::exists(path);
        qDebug() << "Update ini check #2 in INSTALL" << path << exists;
        if (exists) {
            qDebug() << "Found INSTALL/update.ini";
        }
    }
    if (!exists) {
        m_Channel = 0;
        m_VersionNumber = 0;
        updateBaseUrl = builtInBaseUrl();
        qDebug() << "No update.ini found, using stable channel, URL =" << updateBaseUrl;
        return;
    }

    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Channel"));
    const QString alpha = settings.value(QStringLiteral("alpha")).toString();
    bool beta = settings.value(QStringLiteral("beta"), false).toBool();
    if (!beta) {
        beta = settings.value(QStringLiteral("Beta"), false).toBool();
    }
    if (!alpha.isEmpty()) {
        m_Channel = 2;
        m_VersionNumber = settings.value(QStringLiteral("alphaRevno"), 0).toInt();
        updateBaseUrl = withTrailingSlash(alpha);
        qDebug() << "Alpha channel detected, URL =" << updateBaseUrl;
    } else {
        m_Channel = beta ? 1 : 0;
        m_VersionNumber = 0;
        updateBaseUrl = builtInBaseUrl();
        qDebug() << (beta ? "Beta" : "Stable") << "channel detected, URL =" << updateBaseUrl;
    }
    settings.endGroup();
}

// Returns false when the version is already known, for example from alphaRevno, so the caller
// marks the configuration ready. The client type is filled in either way.
bool Configuration::getDefaultParameters() {
    qDebug() << "getDefaultParameters" << m_ClientType;
    if (m_ClientType.isEmpty()) {
        m_ClientType = defaultClientType(m_IsClientUpdate);
    }
    qDebug() << "clientType" << m_ClientType;
    if (m_VersionNumber != 0) {
        return false;
    }
    // The query goes through the proxy of the downloads, and may be started
    // before the engine has read the network settings.
    loadUpdateSettings();
    if (!proxyFromSetting(m_Proxy)) {
        // Never sent around the proxy. Failing it would put a second box over
        // the engine's fatal report of the same setting, which ends the
        // process: the version is never needed.
        qDebug() << "Version query not sent:" << invalidProxyMessage(m_Proxy);
        return true;
    }
    // The checker deletes itself once it has delivered its answer.
    auto *checker = new UpdateChecker(this);
    checker->setProxySetting(m_Proxy);
    connect(checker, &UpdateChecker::update_available, this, &Configuration::on_updateAvailable);
    checker->startCheck();
    return true;
}

// The words at index and index + 1 must exist; parseWords calls this only when the word count
// guarantees that.
bool Configuration::parseTypeAndVersion(const QStringList &words, int index) {
    m_ClientType = words.at(index);
    return parseVersionNumber(words.at(index + 1), tr("Invalid version nr (%1)"));
}

// An already non-zero version is kept, and the text is then not examined at all. When toInt fails,
// the text is substituted into message and emitted as fatalError.
bool Configuration::parseVersionNumber(const QString &text, const QString &message) {
    if (m_VersionNumber != 0) {
        return true;  // an alpha revision from update.ini takes precedence
    }
    bool ok = false;
    m_VersionNumber = text.toInt(&ok);
    if (!ok) {
        emit fatalError(message.arg(text));
        return false;
    }
    return true;
}

// An empty answer counts as a failed query. A non-empty answer with no version for this channel is
// fatal. On each path, exactly one of ready(), fatalError() or versionQueryFailed() is emitted.
void Configuration::on_updateAvailable(const UpdateVersions &versions) {
    qDebug() << "on_updateAvailable" << versions;
    if (versions.isEmpty()) {
        reportVersionQueryFailed();
        return;
    }
    const QPair<QString, QString> entry = versionForChannel(versions, m_Channel);
    qDebug() << "Received version from remote server:" << entry;
    if (entry.first.isEmpty()) {
        emit fatalError(tr("Update server returned no version"));
        return;
    }
    if (parseVersionNumber(entry.first, tr("Update server returned invalid version nr (%1)"))) {
        m_VersionString = entry.second;
        m_Ready = true;
        emit ready();
    }
}

void Configuration::reportVersionQueryFailed() {
    emit versionQueryFailed(tr("Error"),
                            tr("Failed to query latest client\nversion from update server."));
}

// An explicit install directory wins; otherwise updaterBaseDir() + "../" is used. A given temp
// directory is taken as it is; only an empty one leads to creating a new directory.
bool Configuration::initalizeStart(const QString &tempDir, const QString &installDir,
                                   const std::function<bool(const QString &)> &recordFirst) {
    qDebug() << "initalizeStart" << tempDir << installDir;
    m_InstallDir = !installDir.isEmpty() ? installDir : updaterBaseDir() + QStringLiteral("../");
    if (!tempDir.isEmpty()) {
        m_TempDir = tempDir;
        return true;
    }
    return createTempDir(recordFirst);
}

// Tries the system temp directory's prefix + 0 up to prefix + 999. Names that exist, or are links
// (even dangling ones, which exists() misses), are skipped. recordFirst sees each candidate before
// it is created, and a false from it ends the search with nothing created. If creation fails, the
// next number is tried, so recordFirst may see several candidates. For example, with _0 and _1
// taken, _2 is recorded and then created.
bool Configuration::createTempDir(const std::function<bool(const QString &)> &recordFirst) {
    QString base = QDir::tempPath();
    if (base.isEmpty()) {
        qDebug() << "*Error* Unable to get temp directory";
        emit fatalError(QStringLiteral("Unable to get temp directory."));
        return false;
    }
    base = withTrailingSlash(base) + QStringLiteral("voxmere_temp_");
    for (int n = 0; n < 1000; ++n) {
        const QString candidate = base + QString::number(n);
        const QFileInfo existing(candidate);
        if (existing.exists() || existing.isSymLink()) {
            continue;
        }
        if (recordFirst && !recordFirst(candidate)) {
            return false;
        }
        // Exclusive: a name that appeared meanwhile, planted by someone else
        // or taken by another session, is never taken over.
        if (SessionTempDir::createPrivate(candidate)) {
            m_TempDir = candidate;
            return true;
        }
    }
    qDebug() << "*Error* Unable to create temp directory";
    emit fatalError(QStringLiteral("Unable to create temp directory."));
    return false;
}

// Only the install directory's update.ini is read here, unlike getUpdateChannel. A streams value
// that is missing, non-numeric or below 1 becomes 6.
void Configuration::loadUpdateSettings() {
    QSettings settings(updaterBaseDir() + QStringLiteral("/update.ini"), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("update"));
    m_Proxy = settings.value(QStringLiteral("proxy")).toString();
    m_Streams = settings.value(QStringLiteral("streams"), 6).toInt();
    if (m_Streams < 1) {
        m_Streams = 6;
    }
    settings.endGroup();
}
