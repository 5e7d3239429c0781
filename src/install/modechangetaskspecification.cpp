/*
 * Sets a file's permission bits through FilePlacement and journals the former bits as MODE_CHANGE,
 * so that rollbackAll can set them back.
 */
#include "modechangetaskspecification.h"

#include <QDebug>

#include "fileplacement.h"

ModeChangeTaskSpecification::ModeChangeTaskSpecification(const QString &path, int mode,
                                                         RollbackDataList *rollback,
                                                         QObject *parent, double weight)
    : FastFileOpTaskSpecification(path, rollback, parent, weight), m_Mode(mode) {}

bool ModeChangeTaskSpecification::doOp() {
    const int former = FilePlacement::fileMode(m_Path);
    // Equal bits leave the journal untouched.
    if (former == m_Mode) {
        return true;
    }
    // A negative former mode means the mode could not be read; then nothing is set and nothing is
    // recorded.
    if (former < 0 || !FilePlacement::setFileMode(m_Path, m_Mode)) {
        emit message(QStringLiteral("Could not set the mode of '%1'").arg(m_Path));
        return false;
    }
    qDebug() << "Mode of" << m_Path << "from" << QString::number(former, 8) << "to"
             << QString::number(m_Mode, 8);
    addRollback(RollbackData::modeChange(m_Path, former));
    return true;
}
