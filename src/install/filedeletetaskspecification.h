#pragma once

#include <QList>

#include "composedtaskspecification.h"
#include "fastfileoptaskspecification.h"

/// Deletes a file or a directory. Deletions are never journaled.
///
/// A symbolic link is removed itself, never what it leads to, also when
/// the path names it with a trailing "/".
///
/// A directory is removed with all its content when `recursive` is set
/// (links inside are removed as links, never descended into);
/// otherwise only when empty, and then each ancestor that becomes empty is
/// removed too (as QDir::rmpath does). A failed removal fails the task only
/// when `mustSucceed` is set; otherwise, including for a path that does not
/// exist, the task finishes.
class FileDeleteTaskSpecification : public FastFileOpTaskSpecification {
    Q_OBJECT

public:
    FileDeleteTaskSpecification(bool mustSucceed, const QString &path, bool recursive,
                                QObject *parent, double weight);

protected:
    [[nodiscard]] bool doOp() override;

private:
    [[nodiscard]] bool removeDirectory();
    /// Removes the file or link at `path`, m_Path without a trailing "/".
    [[nodiscard]] bool removeFile(const QString &path);

    bool m_MustSucceed;
    bool m_Recursive;
};

struct SessionSettings;
struct DeleteItem;

/// The pipeline step that removes the files and directories the product ini
/// lists for deletion, one after another in list order, each resolved
/// against the installation directory. A deletion that fails never fails
/// this task. Each deletion task is deleted once it has finished.
class FileDeleteListTaskSpecification : public ComposedTaskSpecification {
    Q_OBJECT

public:
    /// Neither the list nor the settings are owned; both are read when
    /// the task executes.
    FileDeleteListTaskSpecification(const QList<DeleteItem> *deleteList,
                                    const SessionSettings *settings, QObject *parent,
                                    double weight);

public slots:
    void execute() override;

private:
    void makeSubtasksAndStart();

    const QList<DeleteItem> *m_DeleteList;
    const SessionSettings *m_Settings;
};
