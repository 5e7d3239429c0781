/*
 * Applies an ensemble patch to an old file through the vxdelta engine for the install tasks. The
 * task only holds the three paths and hands them, with the output limit it has when the function
 * is made, to a FileFuncPatch, whose run() does the work. run() and the synchronous patchFile()
 * both go through applyPatchFile, which converts the paths to UTF-8, holds an EngineGate for the
 * length of the engine call, and calls ApplyEnsemblePatch to write the status to the debug log.
 * Only C_OK counts as success, and only C_OUTPUT_LIMIT adds the message naming the limit.
 */
#include "filetaskspecification_patch.h"

#include <QDebug>

#include "enginegate.h"

namespace {

/// The debug line for an engine status; null for those without one.
const char *statusText(int status) {
    // Maps the listed engine status values to a readable reason, using only the texts written
    // here; the values are not interpreted any further.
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
        case 30:
            return "Patch builds more than the file's signed size";
        default:
            // Any status not listed gets no reason line, so ApplyEnsemblePatch logs only its
            // number.
            return nullptr;
    }
}

}  // namespace

// The failure message names the old and new files but not the patch.
FileTaskSpecification_patch::FileTaskSpecification_patch(RollbackDataList *rollback,
                                                         const QString &srcFile,
                                                         const QString &patchFile,
                                                         const QString &dstFile, QObject *parent,
                                                         double weight)
    : SlowFileOpSpecification(QStringLiteral("Could not patch '%1' to '%2'").arg(srcFile, dstFile),
                              rollback, srcFile, patchFile, dstFile, parent, weight) {
    // Logged when the task is built, not when the patch runs.
    qDebug() << "FileTaskSpecification_patch"
             << "srcFile:" << srcFile << "patchFile:" << patchFile << "dstFile:" << dstFile;
}

// The limit is read now and copied into the function, so a limit set after this call does not
// reach this run.
ASyncFunc *FileTaskSpecification_patch::createFunc() {
    return new FileFuncPatch(m_SrcFile, m_PatchFile, m_DstFile, outputLimit());
}

FileFuncPatch::FileFuncPatch(const QString &srcFile, const QString &patchFile,
                             const QString &dstFile, quint64 outputLimit)
    : SlowFileOpFunc(srcFile, patchFile, dstFile, outputLimit) {}

bool FileFuncPatch::run() {
    const vxdelta::Status status = applyPatchFile(m_SrcFile, m_PatchFile, m_DstFile, m_OutputLimit);
    // Only a refusal for size gets the limit message; any other failure just returns false.
    if (status == vxdelta::C_OUTPUT_LIMIT) {
        reportOutputLimit();
    }
    return status == vxdelta::C_OK;
}

bool FileFuncPatch::patchFile(const QString &srcFile, const QString &patchFile,
                              const QString &dstFile, quint64 outputLimit) {
    // The status is reduced to a bool here, so a caller cannot tell a refused size from other
    // failures.
    return applyPatchFile(srcFile, patchFile, dstFile, outputLimit) == vxdelta::C_OK;
}

vxdelta::Status FileFuncPatch::applyPatchFile(const QString &srcFile, const QString &patchFile,
                                              const QString &dstFile, quint64 outputLimit) {
    // The byte arrays stay alive until the function returns, so the pointers from constData()
    // remain valid during the engine call.
    const QByteArray oldPath = srcFile.toUtf8();
    const QByteArray patchPath = patchFile.toUtf8();
    const QByteArray newPath = dstFile.toUtf8();
    // The gate is a local that lives until the return, so it is held for the whole engine call.
    const EngineGate gate;
    const vxdelta::Status status = ApplyEnsemblePatch(oldPath.constData(), patchPath.constData(),
                                                      newPath.constData(), outputLimit);
    qDebug() << "Patch result" << (status == vxdelta::C_OK);
    return status;
}

vxdelta::Status ApplyEnsemblePatch(const vxdelta::oschar *oldFile, const vxdelta::oschar *patchFile,
                                   const vxdelta::oschar *newFile, quint64 outputLimit) {
    const vxdelta::Status status =
        vxdelta::ApplyEnsemblePatchFilesWithin(oldFile, patchFile, newFile, outputLimit);
    qDebug() << "ApplyEnsemblePatch status =" << int(status) << oldFile << patchFile << newFile;
    // A null reason, for statuses without one, skips the second line.
    if (const char *text = statusText(status)) {
        qDebug() << text;
    }
    return status;
}
