/*
 * Each execute() builds the update pass afresh as an ordered chain of subtasks. The chain shares
 * the UpdateFileLists member: the list step fills it, and the later steps hold pointers into it
 * that they read only when they run. Which steps go in the middle depends on the pass flag.
 */
#include "maintaskspecification.h"

#include "downloadtaskspecification.h"
#include "filedeletetaskspecification.h"
#include "filereplacelisttaskspecification.h"
#include "inidownloadtaskspecification.h"
#include "makedownloadreplacelisttaskspecification.h"
#include "prepostinstalltaskspecification.h"
#include "sessionsettings.h"
#include "updateselfunziptaskspecification.h"

MainTaskSpecification::MainTaskSpecification(QNetworkAccessManager *manager,
                                             const SessionSettings *settings, QObject *parent,
                                             double weight)
    : ComposedTaskSpecification(1, parent, weight),
      m_Manager(manager),
      m_Settings(settings),
      m_WholeFiles(manager, settings) {
    // The steps are made by execute(), not here, so a repeated run gets new subtasks built on the
    // emptied lists.
    setSubtasksMadeByExecute(true);
}

void MainTaskSpecification::execute() {
    emit message(
        QStringLiteral("Starting update process for ") +
        (m_Settings->m_IsClientUpdate != 0 ? QStringLiteral("client") : QStringLiteral("updater")));
    makeSubtasksAndStart();
}

void MainTaskSpecification::makeSubtasksAndStart() {
    // The order matters. The list step reads the ini this step verifies, and the steps after it
    // see filled lists only because they run once it has finished.
    addSubtask(new IniDownloadTaskSpecification(m_Manager, m_Settings, this, 0.1));
    addSubtask(new MakeDownloadReplaceListTaskSpecification(m_Settings, &m_Lists, this, 0.05));
    addSubtask(new DownloadFileListTaskSpecification(&m_Lists.downloadList, m_Manager, m_Settings,
                                                     this, 0.4));
    addSubtask(
        new PrePostInstallListTaskSpecification(&m_Lists.preInstallList, m_Settings, this, 0.1));
    // Only flag 1 takes the replace and delete branch. Any other value, including a non-zero one
    // announced as "client" above, gets the updater's self-install step.
    if (m_Settings->m_IsClientUpdate == 1) {
        auto *replace = new FileReplaceListTaskSpecification(&m_Lists, m_Settings, this, 0.4);
        // m_WholeFiles is a member, so it lives as long as the replace step that holds a pointer
        // to it.
        replace->setWholeFileSource(&m_WholeFiles);
        addSubtask(replace);
        addSubtask(
            new FileDeleteListTaskSpecification(&m_Lists.deleteList, m_Settings, this, 0.05));
    } else {
        addSubtask(
            new UpdateSelfUnzipTaskSpecification(&m_Lists.replaceList, m_Settings, this, 0.4));
    }
    addSubtask(
        new PrePostInstallListTaskSpecification(&m_Lists.postInstallList, m_Settings, this, 0.1));
    startSubtasks();
}

void MainTaskSpecification::resetOwnState() {
    m_Lists.clear();
}
