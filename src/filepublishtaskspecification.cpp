/*
 * Moves a file that was written beside its destination over that destination, then journals the
 * change so the list's undo can reverse it. When the executable flag is set, the beside file gets
 * mode 0755 before the move, so it arrives at its place already executable. The journal entry is
 * added only after the move succeeds, so a failed move leaves nothing to undo.
 */
#include "filepublishtaskspecification.h"

#include <QDebug>

#include "fileplacement.h"
#include "filereplacetaskspecification.h"

FilePublishTaskSpecification::FilePublishTaskSpecification(const QString &beside,
                                                           const QString &path, const QString &kept,
                                                           bool executable,
                                                           RollbackDataList *rollback,
                                                           QObject *parent, double weight)
    : FastFileOpTaskSpecification(path, rollback, parent, weight),
      m_Beside(beside),
      m_Kept(kept),
      m_Executable(executable) {}

bool FilePublishTaskSpecification::doOp() {
    if (m_Executable) {
        FileReplaceTaskSpecification::setExecutableMode(m_Beside);
        qDebug() << "Set executable flag on" << m_Beside;
    }
    qDebug() << "Replacing" << m_Path << "by" << m_Beside;
    // On failure the destination keeps whatever it held, and the task fails with a message naming
    // both paths.
    if (!FilePlacement::renameOver(m_Beside, m_Path)) {
        emit message(QStringLiteral("Could not rename '%1' to '%2'").arg(m_Beside, m_Path));
        return false;
    }
    // An empty m_Kept means nothing stood at m_Path before, so undo removes the file; otherwise
    // undo brings the kept copy back over it.
    addRollback(m_Kept.isEmpty() ? RollbackData(FILE_CREATE, m_Path)
                                 : RollbackData::fileReplace(m_Kept, m_Path));
    return true;
}
