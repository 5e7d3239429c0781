/*
 * Holds the names of one slow file operation, a copy or a patch applied to a source file, and
 * reports how it ended. On success the destination is added to the rollback list as a created
 * file. On failure the stored message is emitted. Either way the base class's runDone follows. The
 * shorter constructors pass an empty patch name. SlowFileOpFunc keeps the same names and, when the
 * output limit is hit, names the patch file if there is one, else the source.
 */
#include "slowfileopspecification.h"

SlowFileOpSpecification::SlowFileOpSpecification(const QString &failMessage,
                                                 RollbackDataList *rollback, const QString &srcFile,
                                                 const QString &dstFile, QObject *parent,
                                                 double weight)
    : SlowFileOpSpecification(failMessage, rollback, srcFile, QString(), dstFile, parent, weight) {}

SlowFileOpSpecification::SlowFileOpSpecification(const QString &failMessage,
                                                 RollbackDataList *rollback, const QString &srcFile,
                                                 const QString &patchFile, const QString &dstFile,
                                                 QObject *parent, double weight)
    : ASyncTaskSpecification(parent, weight),
      m_Rollback(rollback),
      m_SrcFile(srcFile),
      m_PatchFile(patchFile),
      m_DstFile(dstFile),
      m_FailMessage(failMessage) {}

void SlowFileOpSpecification::runDone(bool res) {
    // Only a successful run records the destination, so the rollback list names only files this
    // operation created; a null list skips recording.
    if (res && m_Rollback != nullptr) {
        m_Rollback->append(RollbackData(FILE_CREATE, m_DstFile));
    }
    if (!res) {
        emit message(m_FailMessage);
    }
    // The base runDone comes last, after the rollback entry and the failure message.
    ASyncTaskSpecification::runDone(res);
}

void SlowFileOpFunc::reportOutputLimit(quint64 limit) {
    // Example: with patch 'a.patch' and source 'a.bin', the message names 'a.patch'; with no patch
    // it names 'a.bin'.
    const QString &source = m_PatchFile.isEmpty() ? m_SrcFile : m_PatchFile;
    emit message(QStringLiteral("'%1' would build more than the %2 bytes its file may have")
                     .arg(source)
                     .arg(limit));
}

SlowFileOpFunc::SlowFileOpFunc(const QString &srcFile, const QString &dstFile)
    : SlowFileOpFunc(srcFile, QString(), dstFile) {}

SlowFileOpFunc::SlowFileOpFunc(const QString &srcFile, const QString &patchFile,
                               const QString &dstFile)
    : m_SrcFile(srcFile), m_PatchFile(patchFile), m_DstFile(dstFile) {}
