#pragma once

#include "slowfileopspecification.h"
#include "vxdelta.h"

/// How an unpacked destination appears. In place, the engine writes the
/// destination itself, which a failed or interrupted write can leave short.
/// When complete, the content is written beside the destination and renamed
/// over it once whole, so that the destination is either the old file or the
/// complete new one: for files whose presence alone a later run trusts.
enum class UnpackPublish { InPlace, WhenComplete };

/// Rebuilds a file from the engine's LZMA2 container on a pool thread. The
/// engine writes the destination only after the content has passed its
/// checksum, so an unpack of damaged data leaves an existing destination
/// untouched. With an output limit (setOutputLimit), a container that
/// declares or yields more is refused before the engine allocates its
/// output, with a message naming the limit, and nothing is written.
class FileUnpackTaskSpecification_lzma2 : public SlowFileOpSpecification {
    Q_OBJECT

public:
    FileUnpackTaskSpecification_lzma2(RollbackDataList *rollback, const QString &srcFile,
                                      const QString &dstFile, QObject *parent, double weight,
                                      UnpackPublish publish = UnpackPublish::InPlace);

protected:
    ASyncFunc *createFunc() override;

private:
    UnpackPublish m_Publish;
};

class FileUnpackFunc_lzma2 : public SlowFileOpFunc {
    Q_OBJECT

public:
    FileUnpackFunc_lzma2(const QString &srcFile, const QString &dstFile, UnpackPublish publish,
                         quint64 outputLimit);

    [[nodiscard]] bool run() override;

    /// The engine's DecompressFileWithin over the UTF-8 forms of both paths.
    [[nodiscard]] static vxdelta::Status unpackFile(const QString &srcFile, const QString &dstFile,
                                                    quint64 outputLimit);

private:
    /// Unpacks into `dstFile` + ".unpacking" and renames that over `dstFile`
    /// (replacing it) once written; on failure removes the side file and
    /// leaves `dstFile` as it was.
    [[nodiscard]] static vxdelta::Status unpackFileWhole(const QString &srcFile,
                                                         const QString &dstFile,
                                                         quint64 outputLimit);

    const UnpackPublish m_Publish;
};
