#pragma once

#include "composedtaskspecification.h"
#include "updatefilelists.h"
#include "wholefiledownloads.h"

struct SessionSettings;
class QNetworkAccessManager;

/// The root of the task tree: runs the whole update pass as a fixed
/// sequence of steps, one at a time, and owns the five lists that the
/// product ini produces. Later steps get pointers to those lists and read
/// them when they execute (the lists are empty until the list step ends).
///
/// Client pass (m_IsClientUpdate == 1): product ini, lists, downloads,
/// pre-install commands, file replacement, deletions, post-install commands.
/// Updater pass: the replacement and deletion steps are replaced by the
/// updater's self-install step.
class MainTaskSpecification : public ComposedTaskSpecification {
    Q_OBJECT

public:
    MainTaskSpecification(QNetworkAccessManager *manager, const SessionSettings *settings,
                          QObject *parent, double weight);

    /// The lists built by the list step (empty before it has finished).
    const UpdateFileLists &lists() const { return m_Lists; }

public slots:
    void execute() override;

protected:
    /// Empties the lists, so that the next execute() builds them afresh
    /// along with the steps.
    void resetOwnState() override;

private:
    void makeSubtasksAndStart();

    QNetworkAccessManager *m_Manager;
    const SessionSettings *m_Settings;
    UpdateFileLists m_Lists;
    /// Where the replace step fetches the whole file of a failed patch.
    WholeFileDownloads m_WholeFiles;
};
