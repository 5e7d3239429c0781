/*
 * Holds the file names and failure text of the pool-thread file operations. When the worker's
 * result arrives on the main thread, it journals the destination as FILE_CREATE or emits the
 * failure text, then ends the task.
 */
#include "slowfileopspecification.h"

// The two-file form passes a null patch name, which reportOutputLimit treats as having no patch.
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
    // Recorded before ASyncTaskSpecification::runDone ends the task, so the entry is already in
    // the journal when the task ends.
    if (res && m_Rollback != nullptr) {
        m_Rollback->append(RollbackData(FILE_CREATE, m_DstFile));
    }
    if (!res) {
        emit message(m_FailMessage);
    }
    ASyncTaskSpecification::runDone(res);
}

void SlowFileOpFunc::reportOutputLimit() {
    // With a patch, the patch file is named as the cause of the refusal; otherwise the source file
    // is named.
    const QString &source = m_PatchFile.isEmpty() ? m_SrcFile : m_PatchFile;
    emit message(QStringLiteral("'%1' would build more than the %2 bytes its file may have")
                     .arg(source)
                     .arg(m_OutputLimit));
}

SlowFileOpFunc::SlowFileOpFunc(const QString &srcFile, const QString &dstFile, quint64 outputLimit)
    : SlowFileOpFunc(srcFile, QString(), dstFile, outputLimit) {}

SlowFileOpFunc::SlowFileOpFunc(const QString &srcFile, const QString &patchFile,
                               const QString &dstFile, quint64 outputLimit)
    : m_SrcFile(srcFile), m_PatchFile(patchFile), m_DstFile(dstFile), m_OutputLimit(outputLimit) {}
