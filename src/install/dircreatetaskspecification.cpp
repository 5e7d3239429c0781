/*
 * Creates a directory by recursing up to the nearest existing ancestor, then making each missing
 * level on the way back down with a one-level mkdir, so DIR_CREATE entries land parent first.
 */
#include "dircreatetaskspecification.h"

#include <QDir>
#include <QFileInfo>

DirCreateTaskSpecification::DirCreateTaskSpecification(const QString &path,
                                                       RollbackDataList *rollback, QObject *parent,
                                                       double weight)
    : FastFileOpTaskSpecification(path, rollback, parent, weight) {}

bool DirCreateTaskSpecification::doOp() {
    // A trailing separator (installation paths end with one) would make the
    // last component empty and the one-level create fail.
    return createDir(QDir::cleanPath(m_Path));
}

bool DirCreateTaskSpecification::createDir(const QString &dir) {
    const QFileInfo info(dir);
    if (info.exists()) {
        if (info.isDir()) {
            return true;
        }
        emit message(
            QStringLiteral("Could not create dir '%1' because it already exists and is not a dir")
                .arg(dir));
        return false;
    }
    const QDir parent = info.dir();
    // A bare relative name or a missing root has no parent to create, so the recursion fails here.
    if (parent.path() == QLatin1String(".") || QDir(dir).isRoot()) {
        emit message(QStringLiteral("Could not create dir %1").arg(m_Path));
        return false;
    }
    // For "/a/b/c" with only "/a" present, this call makes and records "/a/b" before "c" is made
    // below.
    if (!parent.exists() && !createDir(parent.path())) {
        return false;
    }
    if (!parent.mkdir(info.fileName())) {
        emit message(QStringLiteral("unable to create dir %1").arg(dir));
        return false;
    }
    addRollback(RollbackData(DIR_CREATE, dir));
    return true;
}
