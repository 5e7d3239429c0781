/*
 * Decompresses a gzip file with zlib for the install tasks. The task passes its paths and current
 * output limit to a FileUnpackFunc_Zip. Its run() calls unzipFile, removes the destination on any
 * failure and adds the limit message when the limit stopped the copy. unzipFile truncates the
 * destination, opens the source with gzopen and copies the stream through copyStream in fixed
 * chunks, counting bytes against the limit. It then closes both files and deletes the destination
 * when any step failed.
 */
#include "fileunpacktaskspecification_zip.h"

#include <zlib.h>

#include <QFile>

namespace {

// Each gzread asks for at most this many bytes, which is also the size of the stack buffer in
// copyStream.
constexpr int kChunkSize = 16384;

/// Copies the decompressed stream into `dst`; true once the whole stream
/// was read and written. Stops before writing beyond `limit` bytes, with
/// *beyondLimit set.
bool copyStream(gzFile src, QFile &dst, quint64 limit, bool *beyondLimit) {
    char buffer[kChunkSize];
    quint64 written = 0;
    for (;;) {
        // A negative count is a zlib read error, such as damaged compressed data.
        const int count = gzread(src, buffer, kChunkSize);
        if (count < 0) {
            return false;
        }
        if (count == 0) {
            // A gzip stream cut short ends like a complete one, only with
            // Z_BUF_ERROR ("unexpected end of file") left behind.
            int status = Z_OK;
            gzerror(src, &status);
            return status == Z_OK;
        }
        // Written never passes the limit, so limit - written cannot wrap. With a limit of 20000,
        // after one full chunk 3616 bytes remain, and the next 16384-byte chunk is refused
        // unwritten. A limit of 0 refuses the first non-empty read.
        if (quint64(count) > limit - written) {
            *beyondLimit = true;
            return false;
        }
        // A short write counts as a failure, the same as a write error.
        if (dst.write(buffer, count) != count) {
            return false;
        }
        written += quint64(count);
    }
}

}  // namespace

FileUnpackTaskSpecification_zip::FileUnpackTaskSpecification_zip(RollbackDataList *rollback,
                                                                 const QString &srcFile,
                                                                 const QString &dstFile,
                                                                 QObject *parent, double weight)
    : SlowFileOpSpecification(QStringLiteral("Could not unzip '%1' to '%2'").arg(srcFile, dstFile),
                              rollback, srcFile, dstFile, parent, weight) {}

ASyncFunc *FileUnpackTaskSpecification_zip::createFunc() {
    return new FileUnpackFunc_Zip(m_SrcFile, m_DstFile, outputLimit());
}

FileUnpackFunc_Zip::FileUnpackFunc_Zip(const QString &srcFile, const QString &dstFile,
                                       quint64 outputLimit)
    : SlowFileOpFunc(srcFile, dstFile, outputLimit) {}

bool FileUnpackFunc_Zip::run() {
    bool beyondLimit = false;
    // unzipFile takes the destination first and the source second.
    const bool res = unzipFile(m_DstFile, m_SrcFile, m_OutputLimit, &beyondLimit);
    if (!res) {
        // This covers the case where gzopen fails: unzipFile returns without removing the
        // destination it already truncated.
        QFile::remove(m_DstFile);
    }
    if (beyondLimit) {
        reportOutputLimit();
    }
    return res;
}

bool FileUnpackFunc_Zip::unzipFile(const QString &dstFile, const QString &srcFile,
                                   quint64 outputLimit, bool *beyondLimit) {
    bool beyond = false;
    QFile dst(dstFile);
    if (!dst.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    gzFile src = gzopen(srcFile.toUtf8().constData(), "rb");
    if (src == nullptr) {
        return false;
    }
    gzrewind(src);
    bool ok = copyStream(src, dst, outputLimit, &beyond);
    // The flag is passed out before closing, so the caller learns of the limit even if closing
    // also fails.
    if (beyondLimit != nullptr) {
        *beyondLimit = beyond;
    }
    // gzclose comes before && ok, so the source is always closed; a close error also fails the
    // unpack.
    ok = (gzclose(src) == Z_OK) && ok;
    // flush() is likewise called whatever happened before, and a failed flush fails the result.
    ok = dst.flush() && ok;
    dst.close();
    if (!ok) {
        // A partial output is never left behind by this path.
        dst.remove();
    }
    return ok;
}
