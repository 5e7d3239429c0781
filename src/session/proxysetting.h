#pragma once

#include <QNetworkProxy>
#include <QString>
#include <optional>

/// The proxy of every HTTP transfer of the updater (the version query and
/// the downloads) from the "proxy" text of update.ini:
/// - empty: an explicit no-proxy, so that no system proxy is used;
/// - a valid URL (tolerant mode): an HTTP proxy at the URL's host (fully
///   decoded) and port, 3128 when it names none, without credentials;
/// - anything else: no value. A transfer is then never sent, neither
///   directly nor through another proxy; invalidProxyMessage() says why.
[[nodiscard]] std::optional<QNetworkProxy> proxyFromSetting(const QString &text);

/// "'<text>' is an invalid proxy specification".
QString invalidProxyMessage(const QString &text);
