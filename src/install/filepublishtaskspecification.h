#pragma once

#include "fastfileoptaskspecification.h"

/// The last step of a replacement (FilePlacement): gives the checked new
/// file written beside its place its final mode, then renames it over the
/// task's path in one rename(2), so that the path holds the former file up
/// to that moment and the new one, complete and with its mode, from then on.
///
/// Journal: FILE_REPLACE (`kept`, path) when there was a former file, whose
/// content keep() put at `kept`; FILE_CREATE (path) when there was none. A
/// failed rename emits "Could not rename '%1' to '%2'", records nothing and
/// leaves both files as they were.
class FilePublishTaskSpecification : public FastFileOpTaskSpecification {
    Q_OBJECT

public:
    /// `beside` is the new file, `path` its place, `kept` where the former
    /// content was kept (empty: there was no former file). `mode`, unless
    /// negative, is given to the new file before the rename; a failure to
    /// set it fails the task.
    FilePublishTaskSpecification(const QString &beside, const QString &path, const QString &kept,
                                 int mode, RollbackDataList *rollback, QObject *parent,
                                 double weight);

protected:
    [[nodiscard]] bool doOp() override;

private:
    QString m_Beside;
    QString m_Kept;
    int m_Mode;
};
