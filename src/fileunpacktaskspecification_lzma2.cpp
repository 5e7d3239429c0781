/*
 * Unpacks an LZMA2 download with the vxdelta engine as a slow file operation. The publish mode
 * picks the path. WhenComplete writes to a ".unpacking" file beside the destination and renames it
 * over the destination only after a full unpack. The other mode decompresses straight into the
 * destination.
 */
#include "fileunpacktaskspecification_lzma2.h"

#include <QDebug>
#include <QFile>
#include <cstdio>

#include "enginegate.h"
#include "vxdelta.h"

FileUnpackTaskSpecification_lzma2::FileUnpackTaskSpecification_lzma2(RollbackDataList *rollback,
                                                                     const QString &srcFile,
                                                                     const QString &dstFile,
                                                                     QObject *parent, double weight,
                                                                     UnpackPublish publish)
    : SlowFileOpSpecification(QStringLiteral("Could not unpack '%1' to '%2'").arg(srcFile, dstFile),
                              rollback, srcFile, dstFile, parent, weight),
      m_Publish(publish) {}

ASyncFunc *FileUnpackTaskSpecification_lzma2::createFunc() {
    return new FileUnpackFunc_lzma2(m_SrcFile, m_DstFile, m_Publish);
}

FileUnpackFunc_lzma2::FileUnpackFunc_lzma2(const QString &srcFile, const QString &dstFile,
                                           UnpackPublish publish)
    : SlowFileOpFunc(srcFile, dstFile), m_Publish(publish) {}

bool FileUnpackFunc_lzma2::run() {
    // With WhenComplete, the destination is either left as it was or replaced whole; the direct
    // path can leave a partly written destination behind.
    return m_Publish == UnpackPublish::WhenComplete ? unpackFileWhole(m_SrcFile, m_DstFile)
                                                    : unpackFile(m_SrcFile, m_DstFile);
}

bool FileUnpackFunc_lzma2::unpackFile(const QString &srcFile, const QString &dstFile) {
    const QByteArray src = srcFile.toUtf8();
    const QByteArray dst = dstFile.toUtf8();
    // The gate is held for the engine call only, not for the rename in unpackFileWhole.
    const EngineGate gate;
    const bool res = vxdelta::DecompressFile(src.constData(), dst.constData());
    qDebug() << "unpackFile" << srcFile << dstFile << res;
    return res;
}

bool FileUnpackFunc_lzma2::unpackFileWhole(const QString &srcFile, const QString &dstFile) {
    // The destination "/tmp/x/a.dll" is first built as "/tmp/x/a.dll.unpacking" in the same
    // directory.
    const QString aside = dstFile + QLatin1String(".unpacking");
    // rename(2) replaces an existing destination in one step, which
    // QFile::rename does not.
    const bool res =
        unpackFile(srcFile, aside) && std::rename(QFile::encodeName(aside).constData(),
                                                  QFile::encodeName(dstFile).constData()) == 0;
    // A failed unpack or rename removes the partial aside file, so a failure leaves no
    // ".unpacking" file behind.
    if (!res) {
        QFile::remove(aside);
    }
    return res;
}
