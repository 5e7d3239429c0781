#pragma once

#include <QString>
#include <limits>

#include "asynctaskspecification.h"
#include "rollback.h"

/// Base of the file operations that run on a pool thread (copy, unpack,
/// patch). It holds the file names and the ready-made failure text; when
/// the worker reports success it records the destination as FILE_CREATE,
/// whether or not the file existed before, so that undoing the journal
/// removes it. On failure it emits the failure text and records nothing.
class SlowFileOpSpecification : public ASyncTaskSpecification {
    Q_OBJECT

public:
    /// `failMessage` is the complete failure text. `rollback` is the journal
    /// (null = record nothing); it is not owned.
    SlowFileOpSpecification(const QString &failMessage, RollbackDataList *rollback,
                            const QString &srcFile, const QString &dstFile, QObject *parent,
                            double weight);
    SlowFileOpSpecification(const QString &failMessage, RollbackDataList *rollback,
                            const QString &srcFile, const QString &patchFile,
                            const QString &dstFile, QObject *parent, double weight);

    const QString &srcFile() const { return m_SrcFile; }
    const QString &patchFile() const { return m_PatchFile; }
    const QString &dstFile() const { return m_DstFile; }
    const QString &failMessage() const { return m_FailMessage; }

    /// The most bytes a transform (unpack, patch) may produce: the signed
    /// size of the file it builds. A source that declares or yields more is
    /// refused before the output is allocated, and the worker reports it.
    /// No limit by default; set before execute().
    void setOutputLimit(quint64 bytes) { m_OutputLimit = bytes; }
    quint64 outputLimit() const { return m_OutputLimit; }

    /// The limit of a transform whose output size is not known.
    static constexpr quint64 kNoOutputLimit = std::numeric_limits<quint64>::max();

protected:
    /// Runs on the main thread when the worker's result arrives: journals
    /// or reports, then ends the task as ASyncTaskSpecification does.
    void runDone(bool res) override;

    RollbackDataList *m_Rollback;
    QString m_SrcFile;
    QString m_PatchFile;
    QString m_DstFile;
    QString m_FailMessage;

private:
    quint64 m_OutputLimit = kNoOutputLimit;
};

/// Base of the workers of the slow file operations: copies of the task's
/// file names, taken when the worker is created.
class SlowFileOpFunc : public ASyncFunc {
    Q_OBJECT

public:
    /// `outputLimit` is the task's (SlowFileOpSpecification::outputLimit).
    SlowFileOpFunc(const QString &srcFile, const QString &dstFile,
                   quint64 outputLimit = SlowFileOpSpecification::kNoOutputLimit);
    SlowFileOpFunc(const QString &srcFile, const QString &patchFile, const QString &dstFile,
                   quint64 outputLimit = SlowFileOpSpecification::kNoOutputLimit);

protected:
    /// The message of a transform refused by its output limit.
    void reportOutputLimit();

    const QString m_SrcFile;
    const QString m_PatchFile;
    const QString m_DstFile;
    const quint64 m_OutputLimit;
};
