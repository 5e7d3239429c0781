#pragma once

#include "fastfileoptaskspecification.h"

/// Gives the current regular file at the task's path exactly the mode
/// `mode` (0755 or 0644), through a descriptor opened without following a
/// link. Journal: MODE_CHANGE with the former bits, only when they
/// differed. A link or anything but a regular file there fails the task.
class ModeChangeTaskSpecification : public FastFileOpTaskSpecification {
    Q_OBJECT

public:
    ModeChangeTaskSpecification(const QString &path, int mode, RollbackDataList *rollback,
                                QObject *parent, double weight);

protected:
    [[nodiscard]] bool doOp() override;

private:
    int m_Mode;
};
