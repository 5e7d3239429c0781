/*
 * Sets the mode of the new file written beside its place, renames it over the destination and
 * journals the outcome as a creation or a replacement.
 */
#include "filepublishtaskspecification.h"

#include <QDebug>

#include "fileplacement.h"

FilePublishTaskSpecification::FilePublishTaskSpecification(const QString &beside,
                                                           const QString &path, const QString &kept,
                                                           int mode, RollbackDataList *rollback,
                                                           QObject *parent, double weight)
    : FastFileOpTaskSpecification(path, rollback, parent, weight),
      m_Beside(beside),
      m_Kept(kept),
      m_Mode(mode) {}

bool FilePublishTaskSpecification::doOp() {
    // A negative mode leaves the file's mode untouched.
    if (m_Mode >= 0) {
        if (!FilePlacement::setFileMode(m_Beside, m_Mode)) {
            emit message(QStringLiteral("Could not set the mode of '%1'").arg(m_Beside));
            return false;
        }
        // 0111 tests for any execute bit, only to choose the log wording.
        qDebug() << ((m_Mode & 0111) != 0 ? "Set executable flag on" : "Set plain mode on")
                 << m_Beside;
    }
    qDebug() << "Replacing" << m_Path << "by" << m_Beside;
    if (!FilePlacement::renameOver(m_Beside, m_Path)) {
        emit message(QStringLiteral("Could not rename '%1' to '%2'").arg(m_Beside, m_Path));
        return false;
    }
    // An empty m_Kept means nothing stood there, so undoing removes the path; otherwise undoing
    // brings back the content kept at m_Kept.
    addRollback(m_Kept.isEmpty() ? RollbackData(FILE_CREATE, m_Path)
                                 : RollbackData::fileReplace(m_Kept, m_Path));
    return true;
}
