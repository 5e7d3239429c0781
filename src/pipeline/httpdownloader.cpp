#include "httpdownloader.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include "stallrule.h"

HTTPDownloader::HTTPDownloader(const QNetworkRequest &request, const QNetworkProxy &proxy,
                               int stallTimeoutMs)
    : QThread(nullptr),
      m_Request(request),
      m_Proxy(proxy),
      m_StallTimeoutMs(stallTimeoutMs > 0 ? stallTimeoutMs : StallRule::timeoutMs()) {
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void HTTPDownloader::run() {
    QNetworkAccessManager manager;
    manager.setProxy(m_Proxy);
    // The manager is the context object, so the handler runs on this thread
    // (where the reply lives) instead of the downloader object's thread.
    connect(&manager, &QNetworkAccessManager::finished, &manager,
            [this](QNetworkReply *reply) { on_downloadFinished(reply); });
    QNetworkReply *reply = manager.get(m_Request);
    // Created after the manager, so destroyed before it and its reply.
    QTimer stall;
    stall.setSingleShot(true);
    stall.setInterval(m_StallTimeoutMs);
    const auto restart = [&stall] { stall.start(); };
    connect(&stall, &QTimer::timeout, reply, [this, reply] {
        qDebug() << "Nothing received from" << m_Request.url() << "for" << m_StallTimeoutMs
                 << "ms, giving up";
        reply->abort();
    });
    connect(reply, &QNetworkReply::metaDataChanged, &stall, restart);
    connect(reply, &QNetworkReply::readyRead, &stall, restart);
    connect(reply, &QNetworkReply::downloadProgress, &stall,
            [reply, restart](qint64 received, qint64) {
                restart();
                if (received > kMaxBodyBytes) {
                    reply->abort();
                }
            });
    stall.start();
    exec();
    // The manager goes out of scope here, still on this thread, and takes
    // any remaining reply with it.
}

void HTTPDownloader::on_downloadFinished(QNetworkReply *reply) {
    // The progress handler stops a long body early, but the last piece may
    // arrive with the end of the reply; the size check decides.
    QByteArray data;
    if (reply->error() == QNetworkReply::NoError && reply->bytesAvailable() <= kMaxBodyBytes) {
        data = reply->readAll();
    }
    emit download_available(data);
    reply->deleteLater();
    quit();
}
