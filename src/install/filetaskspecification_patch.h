#pragma once

#include "slowfileopspecification.h"

#include "vxdelta.h"

/// Applies an ensemble patch to an old file on a pool thread, writing the
/// new file. What a failure leaves at the destination is the engine's
/// matter; the engine writes only a result that passed its checks. With an
/// output limit (setOutputLimit), a patch that declares or builds more is
/// refused before the engine allocates for it, with a message naming the
/// limit.
class FileTaskSpecification_patch : public SlowFileOpSpecification {
    Q_OBJECT

public:
    FileTaskSpecification_patch(RollbackDataList *rollback, const QString &srcFile,
                                const QString &patchFile, const QString &dstFile, QObject *parent,
                                double weight);

protected:
    ASyncFunc *createFunc() override;
};

class FileFuncPatch : public SlowFileOpFunc {
    Q_OBJECT

public:
    FileFuncPatch(const QString &srcFile, const QString &patchFile, const QString &dstFile,
                  quint64 outputLimit);

    [[nodiscard]] bool run() override;

    /// ApplyEnsemblePatch over the UTF-8 forms of the three paths; true for
    /// success only.
    [[nodiscard]] static bool patchFile(
        const QString &srcFile, const QString &patchFile, const QString &dstFile,
        quint64 outputLimit = SlowFileOpSpecification::kNoOutputLimit);

private:
    [[nodiscard]] static vxdelta::Status applyPatchFile(const QString &srcFile,
                                                        const QString &patchFile,
                                                        const QString &dstFile,
                                                        quint64 outputLimit);
};

/// The engine's ApplyEnsemblePatchFilesWithin with its status written to the
/// debug log (with a reason for the statuses that have one).
[[nodiscard]] vxdelta::Status ApplyEnsemblePatch(const vxdelta::oschar *oldFile,
                                                 const vxdelta::oschar *patchFile,
                                                 const vxdelta::oschar *newFile,
                                                 quint64 outputLimit);
