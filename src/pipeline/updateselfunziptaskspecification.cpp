/*
 * Builds one subtask per replace-list entry and runs them, then finishes the updater tree in the
 * temporary directory T. An entry becomes either a lone hash check of its downloaded file, or an
 * UpdaterFileTaskSpecification chain that unpacks or patches the file into T and then checks the
 * result. Every check reports to onCheckDone, which records a mismatch in m_CheckFailed and
 * deletes the file. subtasksDone reads that flag: it fails the step, or it prepares the tree,
 * writes the temporary update.ini and copies translations before handing completion to the base
 * class. resetOwnState clears the flag so that a rerun does not inherit an old failure.
 */
#include "updateselfunziptaskspecification.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "checksignaturetaskspecification.h"
#include "filereplacetaskspecification.h"
#include "sessionsettings.h"
#include "slowfileopspecification.h"
#include "updateinidata.h"

// The first base argument is 1, so appended steps run one at a time in append order. This matters
// because the check must read the file that the transform before it wrote.
UpdaterFileTaskSpecification::UpdaterFileTaskSpecification(QObject *parent, double weight)
    : ComposedTaskSpecification(1, parent, weight) {}

void UpdaterFileTaskSpecification::appendStep(TaskSpecification *step) {
    addSubtask(step);
}

void UpdaterFileTaskSpecification::execute() {
    startSubtasks();
}

UpdateSelfUnzipTaskSpecification::UpdateSelfUnzipTaskSpecification(
    const QList<ReplaceItem> *replaceList, const SessionSettings *settings, QObject *parent,
    double weight)
    : ComposedTaskSpecification(2, parent, weight),
      m_ReplaceList(replaceList),
      m_Settings(settings) {
    // Subtasks are built in execute() and not here, because the replace list is only read when
    // execute() runs.
    setSubtasksMadeByExecute(true);
}

void UpdateSelfUnzipTaskSpecification::execute() {
    makeSubtasksAndStart();
}

void UpdateSelfUnzipTaskSpecification::resetOwnState() {
    m_CheckFailed = false;
}

QString UpdateSelfUnzipTaskSpecification::tempPath(const QString &relative) const {
    return m_Settings->m_TempDir + QLatin1Char('/') + relative;
}

// Each entry takes exactly one of three paths. With no expected hash, the step is marked failed
// and gets no subtask. With no target name, the download is installed unchanged, so only T/name is
// checked (weight 0.2). Otherwise a transform chain of weight 1.0 is added.
void UpdateSelfUnzipTaskSpecification::makeSubtasksAndStart() {
    for (const ReplaceItem &item : *m_ReplaceList) {
        const QString hash = FileReplaceTaskSpecification::expectedHash(item, *m_Settings);
        if (hash.isEmpty()) {
            emit message(FileReplaceTaskSpecification::noHashMessage(item));
            m_CheckFailed = true;
        } else if (item.targetName.isEmpty()) {
            addSubtask(makeCheck(tempPath(item.name), hash, this, 0.2));
        } else {
            addTransform(item);
        }
    }
    startSubtasks();
}

// The target's directory is created first because the unpack or patch writes into it. A patch is
// applied to a copy of the installed file, target + "_old" inside T, never to the installed file
// itself. The chain's weight splits 0.8 for the transform and 0.2 for the check.
void UpdateSelfUnzipTaskSpecification::addTransform(const ReplaceItem &item) {
    const QString targetPath = item.targetPath();
    qDebug() << "Extracting updater file" << item.name << targetPath << !item.patchName.isEmpty();
    const QString target = tempPath(targetPath);
    const QString dir = QFileInfo(target).absolutePath();
    if (!QFileInfo::exists(dir)) {
        QDir().mkpath(dir);
    }

    auto *chain = new UpdaterFileTaskSpecification(this, 1.0);
    if (!item.patchName.isEmpty()) {
        const QString oldCopy = target + QStringLiteral("_old");
        FileReplaceTaskSpecification::makeOldCopy(
            m_Settings->m_InstallDir + QLatin1Char('/') + targetPath, oldCopy);
        emit message(QStringLiteral("Patching %1").arg(targetPath));
        chain->appendStep(FileReplaceTaskSpecification::makePatchTask(
            nullptr, item, oldCopy, tempPath(item.patchName), target, chain, 0.8));
    } else {
        chain->appendStep(FileReplaceTaskSpecification::makeUnpackTask(
            nullptr, tempPath(item.name), target, item.finalSize, chain, 0.8));
    }
    // This uses the entry's final hash, the hash of the produced file rather than of the download.
    chain->appendStep(makeCheck(target, item.finalHash, chain, 0.2));
    addSubtask(chain);
}

// The check's parent may be this step or a chain. Either way its checkDone is connected to this
// step's onCheckDone, so a mismatch anywhere sets the same flag.
CheckSignatureTaskSpecification *UpdateSelfUnzipTaskSpecification::makeCheck(const QString &path,
                                                                             const QString &hash,
                                                                             QObject *parent,
                                                                             double weight) {
    auto *check = new CheckSignatureTaskSpecification(path, hash, true, parent, weight);
    connect(check, &CheckSignatureTaskSpecification::checkDone, this,
            &UpdateSelfUnzipTaskSpecification::onCheckDone);
    return check;
}

// A pass changes nothing. A failure only sets the flag and deletes the checked file, either the
// transform's target or the unchanged download. The step itself fails later in subtasksDone, once
// the other subtasks have finished.
void UpdateSelfUnzipTaskSpecification::onCheckDone(bool pass,
                                                   CheckSignatureTaskSpecification *check) {
    if (pass) {
        return;
    }
    m_CheckFailed = true;
    // The new updater must not run with, or later continue from, a file
    // that is not what the verified product ini describes.
    qDebug() << "Removing unverified updater file" << check->fileName()
             << QFile::remove(check->fileName());
}

// The flag is tested first so that no link, ini or translation is written for an unverified
// updater. The tree is prepared before update.ini is written under SharedSupport. Only the success
// path calls the base subtasksDone; both failure paths end with taskFailed instead.
void UpdateSelfUnzipTaskSpecification::subtasksDone() {
    if (m_CheckFailed) {
        qDebug() << "Updater files failed their check; the new updater is not prepared";
        taskFailed();
        return;
    }
    prepareTree();
    if (!UpdateIniData::modifyTempIni(tempPath(QStringLiteral("SharedSupport")))) {
        qDebug() << "Failed to write temp update.ini";
        emit error(
            QStringLiteral("Failed to write temp update.ini. The updater does not seem to have the "
                           "required write permissions."));
        taskFailed();
        return;
    }
    copyTranslations();
    ComposedTaskSpecification::subtasksDone();
}

// Targets ending in /MacOS/update or .dylib are made executable. For transformed entries whose
// download lies under SharedSupport/update.app/, that download at T/name is deleted so that only
// the produced file remains in the new bundle. Each link is
// T/SharedSupport/update.app/Contents/<name> pointing at T/<name>, for example Contents/Frameworks
// pointing at T/Frameworks. The result of QFile::link is only logged.
void UpdateSelfUnzipTaskSpecification::prepareTree() {
    for (const ReplaceItem &item : *m_ReplaceList) {
        const QString targetPath = item.targetPath();
        if (targetPath.endsWith(QLatin1String("/MacOS/update")) ||
            targetPath.endsWith(QLatin1String(".dylib"))) {
            qDebug() << "chmod +x" << targetPath;
            FileReplaceTaskSpecification::setExecutableMode(tempPath(targetPath));
        }
        if (!item.targetName.isEmpty() &&
            item.name.startsWith(QLatin1String("SharedSupport/update.app/"))) {
            QFile::remove(tempPath(item.name));
        }
    }
    const QString contents = tempPath(QStringLiteral("SharedSupport/update.app/Contents/"));
    for (const QString &name : {QStringLiteral("Frameworks"), QStringLiteral("Plugins")}) {
        const QString target = tempPath(name);
        const QString link = contents + name;
        qDebug() << "Create symlink" << target << link << QFile::link(target, link);
    }
}

// Copies update_*.qm from the running updater's translations directory into
// T/SharedSupport/translations, creating that directory when it is absent. A file already at the
// destination is never overwritten.
void UpdateSelfUnzipTaskSpecification::copyTranslations() {
    const QDir source(SessionSettings::updaterBaseDir() + QStringLiteral("/translations"));
    const QStringList files =
        source.entryList({QStringLiteral("update_*.qm")}, QDir::Files, QDir::Unsorted);
    const QString destination = tempPath(QStringLiteral("SharedSupport/translations"));
    if (!QFileInfo::exists(destination)) {
        QDir().mkdir(destination);
    }
    for (const QString &file : files) {
        const QString from = source.filePath(file);
        const QString to = destination + QLatin1Char('/') + file;
        qDebug() << "Copying qm file" << from << to;
        if (!QFileInfo::exists(to)) {
            QFile::copy(from, to);
        }
    }
}
