#pragma once

#include "wholefilesource.h"

struct SessionSettings;
class QNetworkAccessManager;

/// The pipeline's whole-file source: each fetch is a DownloadFileTask-
/// Specification (transfer with its retries, then the SHA-512 check) into
/// the session directory, whose directories it creates first.
class WholeFileDownloads : public WholeFileSource {
public:
    /// Neither the manager nor the settings are owned.
    WholeFileDownloads(QNetworkAccessManager *manager, const SessionSettings *settings);

    TaskSpecification *makeFetchTask(const DownloadItem &item, QObject *parent,
                                     double weight) const override;

private:
    QNetworkAccessManager *m_Manager;
    const SessionSettings *m_Settings;
};
