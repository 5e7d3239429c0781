/*
 * Rebuilds a file from an LZMA2 container through the vxdelta engine. The task keeps the paths and
 * an UnpackPublish choice, and hands them, with its current output limit, to a
 * FileUnpackFunc_lzma2. Its run() uses unpackFile for InPlace, where the engine writes the
 * destination itself, or unpackFileWhole for WhenComplete, which unpacks into a side file and
 * renames it over the destination. Only C_OK counts as success, and C_OUTPUT_LIMIT adds the
 * message naming the limit.
 */
#include "fileunpacktaskspecification_lzma2.h"

#include <QDebug>
#include <QFile>
#include <cstdio>

#include "enginegate.h"

FileUnpackTaskSpecification_lzma2::FileUnpackTaskSpecification_lzma2(RollbackDataList *rollback,
                                                                     const QString &srcFile,
                                                                     const QString &dstFile,
                                                                     QObject *parent, double weight,
                                                                     UnpackPublish publish)
    : SlowFileOpSpecification(QStringLiteral("Could not unpack '%1' to '%2'").arg(srcFile, dstFile),
                              rollback, srcFile, dstFile, parent, weight),
      m_Publish(publish) {}

// The publish choice and the limit are copied into the function when it is made.
ASyncFunc *FileUnpackTaskSpecification_lzma2::createFunc() {
    return new FileUnpackFunc_lzma2(m_SrcFile, m_DstFile, m_Publish, outputLimit());
}

FileUnpackFunc_lzma2::FileUnpackFunc_lzma2(const QString &srcFile, const QString &dstFile,
                                           UnpackPublish publish, quint64 outputLimit)
    : SlowFileOpFunc(srcFile, dstFile, outputLimit), m_Publish(publish) {}

bool FileUnpackFunc_lzma2::run() {
    // For example, with WhenComplete and dstFile "/inst/lib.so", the content is first written to
    // "/inst/lib.so.unpacking".
    const vxdelta::Status status = m_Publish == UnpackPublish::WhenComplete
                                       ? unpackFileWhole(m_SrcFile, m_DstFile, m_OutputLimit)
                                       : unpackFile(m_SrcFile, m_DstFile, m_OutputLimit);
    if (status == vxdelta::C_OUTPUT_LIMIT) {
        reportOutputLimit();
    }
    return status == vxdelta::C_OK;
}

vxdelta::Status FileUnpackFunc_lzma2::unpackFile(const QString &srcFile, const QString &dstFile,
                                                 quint64 outputLimit) {
    const QByteArray src = srcFile.toUtf8();
    const QByteArray dst = dstFile.toUtf8();
    // The gate is held until this function returns, so it covers the whole engine call.
    const EngineGate gate;
    const vxdelta::Status status =
        vxdelta::DecompressFileWithin(src.constData(), dst.constData(), outputLimit);
    qDebug() << "unpackFile" << srcFile << dstFile << int(status);
    return status;
}

vxdelta::Status FileUnpackFunc_lzma2::unpackFileWhole(const QString &srcFile,
                                                      const QString &dstFile, quint64 outputLimit) {
    // The side file sits in the destination's directory under a fixed suffix, so rename(2) moves
    // it within one file system.
    const QString aside = dstFile + QLatin1String(".unpacking");
    vxdelta::Status status = unpackFile(srcFile, aside, outputLimit);
    // rename(2) replaces an existing destination in one step, which
    // QFile::rename does not.
    if (status == vxdelta::C_OK && std::rename(QFile::encodeName(aside).constData(),
                                               QFile::encodeName(dstFile).constData()) != 0) {
        // A failed rename is reported as a read error, so run() fails without the limit message.
        status = vxdelta::C_READ_ERROR;
    }
    if (status != vxdelta::C_OK) {
        // Any failure, including a failed rename, removes the side file, so only a complete result
        // ever reaches dstFile.
        QFile::remove(aside);
    }
    return status;
}
