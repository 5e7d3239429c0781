/*
 * Applies an ensemble patch to a copy of the installed file as a slow file operation. The task
 * builds a FileFuncPatch from its three paths. Its run() passes them as UTF-8 to the vxdelta
 * engine while an EngineGate is held, and it turns the engine's status into success or failure,
 * logging a readable line for some known statuses.
 */
#include "filetaskspecification_patch.h"

#include <QDebug>

#include "enginegate.h"

namespace {

/// The debug line for an engine status; null for those without one.
const char *statusText(int status) {
    // Used only for the debug log; the result of the patch is decided by ApplyEnsemblePatch alone.
    switch (status) {
        case 5:
            return "Not a vxdelta patch";
        case 6:
            return "Wrong version patch";
        case 7:
            return "Corrupt patch";
        case 20:
            return "Stream error (likely out of memory or disk space)";
        case 25:
            return "Disassembly failed (could be because of memory issues)";
        default:
            return nullptr;
    }
}

}  // namespace

FileTaskSpecification_patch::FileTaskSpecification_patch(RollbackDataList *rollback,
                                                         const QString &srcFile,
                                                         const QString &patchFile,
                                                         const QString &dstFile, QObject *parent,
                                                         double weight)
    : SlowFileOpSpecification(QStringLiteral("Could not patch '%1' to '%2'").arg(srcFile, dstFile),
                              rollback, srcFile, patchFile, dstFile, parent, weight) {
    qDebug() << "FileTaskSpecification_patch"
             << "srcFile:" << srcFile << "patchFile:" << patchFile << "dstFile:" << dstFile;
}

ASyncFunc *FileTaskSpecification_patch::createFunc() {
    // The function object gets the source, patch and destination paths that the task was built
    // with.
    return new FileFuncPatch(m_SrcFile, m_PatchFile, m_DstFile);
}

FileFuncPatch::FileFuncPatch(const QString &srcFile, const QString &patchFile,
                             const QString &dstFile)
    : SlowFileOpFunc(srcFile, patchFile, dstFile) {}

bool FileFuncPatch::run() {
    return patchFile(m_SrcFile, m_PatchFile, m_DstFile);
}

bool FileFuncPatch::patchFile(const QString &srcFile, const QString &patchFile,
                              const QString &dstFile) {
    // The byte arrays outlive the engine call, so the constData() pointers stay valid for its
    // whole length.
    const QByteArray oldPath = srcFile.toUtf8();
    const QByteArray patchPath = patchFile.toUtf8();
    const QByteArray newPath = dstFile.toUtf8();
    // The gate lives until patchFile returns, covering the whole engine call.
    const EngineGate gate;
    const bool res =
        ApplyEnsemblePatch(oldPath.constData(), patchPath.constData(), newPath.constData());
    qDebug() << "Patch result" << res;
    return res;
}

bool ApplyEnsemblePatch(const vxdelta::oschar *oldFile, const vxdelta::oschar *patchFile,
                        const vxdelta::oschar *newFile) {
    // The status is cast to int for the log and the lookup in statusText.
    const int status =
        static_cast<int>(vxdelta::ApplyEnsemblePatchFiles(oldFile, patchFile, newFile));
    qDebug() << "ApplyEnsemblePatch status =" << status << oldFile << patchFile << newFile;
    if (const char *text = statusText(status)) {
        qDebug() << text;
    }
    // Only status 1 counts as success; any other status, whether it has a text or not, makes the
    // patch fail.
    return status == 1;
}
