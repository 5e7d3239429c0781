#include "wholefiledownloads.h"

#include <QDir>
#include <QFileInfo>

#include "downloadtaskspecification.h"
#include "sessionsettings.h"

WholeFileDownloads::WholeFileDownloads(QNetworkAccessManager *manager,
                                       const SessionSettings *settings)
    : m_Manager(manager), m_Settings(settings) {}

TaskSpecification *WholeFileDownloads::makeFetchTask(const DownloadItem &item, QObject *parent,
                                                     double weight) const {
    // The download step made the directories of the files it fetched; the
    // whole file's may differ from its patch's. A failure here fails the
    // transfer, which cannot open its file.
    const QString local = m_Settings->m_TempDir + QLatin1Char('/') + item.name;
    QDir().mkpath(QFileInfo(local).absolutePath());
    return new DownloadFileTaskSpecification(item, m_Manager, m_Settings, parent, weight);
}
