/*
 * Adapts the engine's file entry points to QString paths. Each wrapper converts its paths to UTF-8
 * byte arrays and passes their raw pointers on, and the two memory functions forward sizes
 * unchanged; the wrappers share no state and need no order of calls.
 */
#include "releasecodec.h"

#include <QByteArray>

#include "vxdelta.h"

bool ReleaseCodec::compressFile(const QString &input, const QString &output, bool tryExecutables) {
    // The byte arrays are held in locals so the pointers handed to the engine stay valid for the
    // whole call.
    const QByteArray in = input.toUtf8();
    const QByteArray out = output.toUtf8();
    return vxdelta::CompressFile(in.constData(), out.constData(), tryExecutables);
}

bool ReleaseCodec::decompressFile(const QString &input, const QString &output) {
    const QByteArray in = input.toUtf8();
    const QByteArray out = output.toUtf8();
    return vxdelta::DecompressFile(in.constData(), out.constData());
}

bool ReleaseCodec::generatePatch(const QString &oldFile, const QString &newFile,
                                 const QString &patch, int format) {
    const QByteArray old = oldFile.toUtf8();
    const QByteArray nw = newFile.toUtf8();
    const QByteArray out = patch.toUtf8();
    // Any format other than 1 selects format 2, so 0 or 3 also give format 2.
    return vxdelta::GenerateEnsemblePatchFiles(
        old.constData(), nw.constData(), out.constData(),
        format == 1 ? vxdelta::PatchFormat::kFormat1 : vxdelta::PatchFormat::kFormat2);
}

bool ReleaseCodec::isExecutable(const QString &path) {
    const QByteArray name = path.toUtf8();
    return vxdelta::IsRecognisedExecutable(name.constData());
}

quint64 ReleaseCodec::compressMemory(quint64 size, bool executable) {
    return vxdelta::CompressFileMemory(size, executable);
}

quint64 ReleaseCodec::patchMemory(quint64 oldSize, quint64 newSize, bool executable) {
    return vxdelta::PatchGenerationMemory(oldSize, newSize, executable);
}

bool ReleaseCodec::applyPatch(const QString &oldFile, const QString &patch, const QString &output) {
    const QByteArray old = oldFile.toUtf8();
    const QByteArray in = patch.toUtf8();
    const QByteArray out = output.toUtf8();
    // Success is the engine's C_OK status alone; every other status reads as false.
    return vxdelta::ApplyEnsemblePatchFiles(old.constData(), in.constData(), out.constData()) ==
           vxdelta::C_OK;
}
