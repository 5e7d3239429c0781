/*
 * Turns the update.ini proxy text into the proxy used by each transfer, and words the message
 * shown when the text cannot be used.
 */
#include "proxysetting.h"

#include <QUrl>

namespace {

constexpr quint16 kDefaultProxyPort = 3128;

}  // namespace

std::optional<QNetworkProxy> proxyFromSetting(const QString &text) {
    if (text.isEmpty()) {
        return QNetworkProxy(QNetworkProxy::NoProxy);
    }
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid()) {
        return std::nullopt;
    }
    return QNetworkProxy(QNetworkProxy::HttpProxy, url.host(QUrl::FullyDecoded),
                         static_cast<quint16>(url.port(kDefaultProxyPort)));
}

QString invalidProxyMessage(const QString &text) {
    return QStringLiteral("'%1' is an invalid proxy specification").arg(text);
}
