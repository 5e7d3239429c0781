#include "updatechecker.h"

#include <QDebug>
#include <QNetworkRequest>
#include <QUrl>

#include "httpdownloader.h"
#include "proxysetting.h"

UpdateChecker::UpdateChecker(QObject *parent, const QString &url) : QObject(parent), m_Url(url) {}

void UpdateChecker::startCheck() {
    const std::optional<QNetworkProxy> proxy = proxyFromSetting(m_ProxySetting);
    if (!proxy) {
        qDebug() << "Version query not sent:" << invalidProxyMessage(m_ProxySetting);
        // Queued, so that the answer never arrives before startCheck() has
        // returned, as with a transfer.
        QMetaObject::invokeMethod(
            this, [this] { on_updateCheckAvailable(QByteArray()); }, Qt::QueuedConnection);
        return;
    }
    const QNetworkRequest request(QUrl(m_Url, QUrl::TolerantMode));
    auto *downloader = new HTTPDownloader(request, *proxy);
    connect(downloader, &HTTPDownloader::download_available, this,
            &UpdateChecker::on_updateCheckAvailable);
    downloader->start();
}

void UpdateChecker::on_updateCheckAvailable(const QByteArray &updateData) {
    emit update_available(updateVersionsFromBody(updateData));
    deleteLater();
}

UpdateVersions updateVersionsFromBody(const QByteArray &body) {
    UpdateVersions versions;
    VersionInfo info;
    // constData() is never null, so an empty body is reported as malformed
    // (the required licenseAgreementId is missing), not as a null argument.
    const int res = parseVersions(reinterpret_cast<const unsigned char *>(body.constData()),
                                  static_cast<unsigned>(body.size()), &info);
    if (res != kParseVersionsOk) {
        return versions;
    }
    for (const std::string &name : info.channelNames) {
        versions.insert(QString::fromStdString(name),
                        qMakePair(QString::number(versionNumberOf(info, name)),
                                  QString::fromStdString(versionStringOf(info, name))));
    }
    return versions;
}
