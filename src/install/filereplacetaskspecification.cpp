#include "filereplacetaskspecification.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include "checksignaturetaskspecification.h"
#include "failedpatches.h"
#include "filecopytaskspecification.h"
#include "fileplacement.h"
#include "filepublishtaskspecification.h"
#include "filetaskspecification_patch.h"
#include "fileunpacktaskspecification_lzma2.h"
#include "fileunpacktaskspecification_zip.h"
#include "sessionsettings.h"
#include "wholefilesource.h"

namespace {

/// A read-only descriptor of `path`, or -1 when it is a symbolic link or
/// cannot be opened. O_NONBLOCK keeps a FIFO planted there from blocking.
int openWithoutFollowing(const QString &path) {
    return ::open(QFile::encodeName(path).constData(),
                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

constexpr int kExecutableMode = 0755;
constexpr int kRegularMode = 0644;
constexpr int kAnyExecuteBit = 0111;

const QStringList &executableNames() {
    static const QStringList names{
        QStringLiteral("vxmclient_mac"),
        QStringLiteral("update"),
        QStringLiteral("crash_sender"),
        QStringLiteral("plugin_setup"),
        QStringLiteral("QtWebEngineProcess"),
        QStringLiteral("libQt5Core"),
        QStringLiteral("libQt5Gui"),
        QStringLiteral("libQt5Network"),
        QStringLiteral("libQt5PrintSupport"),
        QStringLiteral("libQt5Sql"),
        QStringLiteral("libQt5Widgets"),
        QStringLiteral("libQt5Qml"),
        QStringLiteral("libQt5Quick"),
        QStringLiteral("libQt5Positioning"),
        QStringLiteral("libQt5WebChannel"),
        QStringLiteral("libQt5WebEngineCore"),
        QStringLiteral("libQt5WebEngineWidgets"),
    };
    return names;
}

const QStringList &executableSuffixes() {
    static const QStringList suffixes{QStringLiteral("dylib")};
    return suffixes;
}

}  // namespace

FileReplaceTaskSpecification::FileReplaceTaskSpecification(const ReplaceItem &item,
                                                           RollbackDataList *rollback,
                                                           const SessionSettings *settings,
                                                           QObject *parent, double weight)
    : ComposedTaskSpecification(1, parent, weight),
      m_Item(item),
      m_Rollback(rollback),
      m_Settings(settings) {
    setSubtasksMadeByExecute(true);
}

void FileReplaceTaskSpecification::execute() {
    emit message(QStringLiteral("add/replace %1").arg(m_Item.name));
    makeSubtasksAndStart();
}

void FileReplaceTaskSpecification::makeSubtasksAndStart() {
    const QString &tempDir = m_Settings->m_TempDir;
    m_Src = QDir(tempDir).filePath(m_Item.name);
    m_DstName = m_Item.targetPath();
    m_Dst = QDir(m_Settings->m_InstallDir).filePath(m_DstName);
    const bool hasPatch = !m_Item.targetName.isEmpty() && !m_Item.patchName.isEmpty();
    const QString patch = tempDir + QLatin1Char('/') + m_Item.patchName;
    qDebug() << "FileReplaceTaskSpecification: spec:" << m_Item.name << " src:" << m_Src
             << " dstFile:" << m_Dst << " hasPatch:" << hasPatch << " patchFile:" << patch;

    // The hash is looked up before anything changes, so that an entry whose
    // result cannot be checked is refused with the installation untouched.
    m_Hash = expectedHash(m_Item, *m_Settings);
    if (m_Hash.isEmpty()) {
        emit message(noHashMessage(m_Item));
        failAtStart();
        return;
    }
    const QString tempOld = tempDir + QLatin1Char('/') + m_DstName + QStringLiteral("_old");
    if (hasPatch) {
        qDebug() << "HAS PATCH" << patch;
        makeOldCopy(m_Dst, tempOld);
    }
    m_Beside = FilePlacement::besidePath(m_Dst);
    FilePlacement::removeLeftoverBeside(m_Dst);
    m_Mode = publishedMode(m_Item.mode, m_Dst);
    if (!keepReplacedFile()) {
        failAtStart();
        return;
    }

    // A patch whose download failed was left absent by the download step.
    if (hasPatch && canFallBack() && !QFileInfo::exists(patch)) {
        fallBackToWholeFile();
        return;
    }
    // The transform's file is recorded by the publish step only, once it
    // is at its place; until then a failure removes it (subtasksDone).
    if (hasPatch) {
        emit message(QStringLiteral("Patching %1").arg(m_DstName));
        m_Transform = makePatchTask(nullptr, m_Item, tempOld, patch, m_Beside, this, 0.8);
    } else if (!m_Item.targetName.isEmpty()) {
        m_Transform = makeUnpackTask(nullptr, m_Src, m_Beside, m_Item.finalSize, this, 0.8);
    } else {
        m_Transform = new FileCopyTaskSpecification(nullptr, m_Src, m_Beside, this, 0.8);
    }
    addSubtask(m_Transform);
    addCheckAndPublish();
    startSubtasks();
}

void FileReplaceTaskSpecification::addCheckAndPublish() {
    // Also after a plain copy: the check right after the download only
    // reports a mismatch, so a file altered since would otherwise be kept.
    auto *check = new CheckSignatureTaskSpecification(m_Beside, m_Hash, true, this, 0.2);
    check->setShownName(m_Dst);
    m_Check = check;
    addSubtask(check);
    addSubtask(new FilePublishTaskSpecification(m_Beside, m_Dst, m_Kept, m_Mode, &m_LocalRollback,
                                                this, 0.0));
}

bool FileReplaceTaskSpecification::canFallBack() const {
    return m_WholeFiles != nullptr && !m_FellBack && !m_SiblingEnded &&
           !m_Item.targetName.isEmpty() && !m_Item.patchName.isEmpty() &&
           !m_Item.wholeHash.isEmpty();
}

bool FileReplaceTaskSpecification::patchFailed() const {
    const auto failed = [](const TaskSpecification *task) {
        return task != nullptr && task->state() == Failed;
    };
    return failed(m_Transform) || failed(m_Check);
}

void FileReplaceTaskSpecification::fallBackToWholeFile() {
    m_FellBack = true;
    emit message(QStringLiteral("Patch for %1 failed, downloading the whole file").arg(m_DstName));
    qDebug() << "Patch" << m_Item.patchName << "failed for" << m_Dst << "- fetching the whole file"
             << m_Item.name;
    if (!FailedPatches::record(m_Settings->m_TempDir, m_Item.patchName)) {
        qDebug() << "Could not record the failed patch" << m_Item.patchName;
    }
    clearSubtasks();
    m_Check = nullptr;
    FilePlacement::removeLeftoverBeside(m_Dst);
    addSubtask(m_WholeFiles->makeFetchTask(m_Item.wholeFileDownload(), this, 0.4));
    m_Transform = makeUnpackTask(nullptr, m_Src, m_Beside, m_Item.finalSize, this, 0.4);
    addSubtask(m_Transform);
    addCheckAndPublish();
    startSubtasks();
}

void FileReplaceTaskSpecification::handleOtherTaskCancelled(TaskSpecification *other) {
    m_SiblingEnded = true;
    ComposedTaskSpecification::handleOtherTaskCancelled(other);
}

void FileReplaceTaskSpecification::failAtStart() {
    taskFailed();
}

bool FileReplaceTaskSpecification::keepReplacedFile() {
    m_Kept.clear();
    // A directory in the way is not kept: the rename fails on it.
    if (!FilePlacement::isPresent(m_Dst) || FilePlacement::isRealDirectory(m_Dst)) {
        return true;
    }
    const QString kept = FilePlacement::keptPath(m_Settings->m_TempDir, m_DstName);
    if (!FilePlacement::keep(m_Dst, kept)) {
        emit message(QStringLiteral("Could not keep '%1' as '%2'").arg(m_Dst, kept));
        return false;
    }
    qDebug() << "Kept replaced file" << m_Dst << "as" << kept;
    m_Kept = kept;
    return true;
}

void FileReplaceTaskSpecification::subtasksDone() {
    const TaskState result = subtasksResult();
    if (result == Failed && patchFailed() && canFallBack()) {
        // Nothing was published: the patch or the check of its result failed.
        fallBackToWholeFile();
        return;
    }
    if (result == Finished) {
        if (m_Rollback != nullptr) {
            m_Rollback->append(m_LocalRollback);
        }
        // Handed over: undoing them is the list's business from now on.
        m_LocalRollback.clear();
    } else {
        // Every failed undo has sent its warning line already.
        static_cast<void>(rollbackAll(&m_LocalRollback, this));
        FilePlacement::removeLeftoverBeside(m_Dst);
    }
    ComposedTaskSpecification::subtasksDone();
}

void FileReplaceTaskSpecification::resetOwnState() {
    m_Transform = nullptr;
    m_Check = nullptr;
    m_FellBack = false;
    m_SiblingEnded = false;
    // Every failed undo has sent its warning line already.
    static_cast<void>(rollbackAll(&m_LocalRollback, this));
    if (!m_Beside.isEmpty()) {
        FilePlacement::removeLeftoverBeside(m_Dst);
    }
}

void FileReplaceTaskSpecification::makeSingleFileExecutable(const QString &path) {
    const QFileInfo info(path);
    qDebug() << "Executable check" << path << info.fileName() << info.completeSuffix();
    if (isExecutableName(path)) {
        setExecutableMode(path);
        qDebug() << "Set executable flag on" << path;
    }
}

bool FileReplaceTaskSpecification::isExecutableName(const QString &path) {
    const QFileInfo info(path);
    return executableNames().contains(info.fileName()) ||
           executableSuffixes().contains(info.completeSuffix());
}

void FileReplaceTaskSpecification::setExecutableMode(const QString &path) {
    if (!FilePlacement::setFileMode(path, kExecutableMode)) {
        qDebug() << "Mode not set on" << path << "(a link, or cannot be opened)";
    }
}

int FileReplaceTaskSpecification::listedMode(FileMode mode) {
    switch (mode) {
        case FileMode::Executable:
            return kExecutableMode;
        case FileMode::Regular:
            return kRegularMode;
        case FileMode::ByName:
            break;
    }
    return -1;
}

int FileReplaceTaskSpecification::publishedMode(FileMode mode, const QString &path) {
    if (mode != FileMode::ByName) {
        return listedMode(mode);
    }
    // The former file's execute bit survives its replacement: a helper the
    // name rule does not know stays runnable. A link there counts for
    // nothing (fileMode does not follow it).
    const int former = FilePlacement::fileMode(path);
    const bool wasExecutable = former >= 0 && (former & kAnyExecuteBit) != 0;
    return isExecutableName(path) || wasExecutable ? kExecutableMode : -1;
}

QString FileReplaceTaskSpecification::expectedHash(const ReplaceItem &item,
                                                   const SessionSettings &settings) {
    if (!item.targetName.isEmpty()) {
        return item.finalHash;
    }
    if (!item.copyHash.isEmpty()) {
        return item.copyHash;
    }
    // Only an entry that was not made by the list step lacks the hash; the
    // whole ini is read for it.
    const QSettings ini(settings.productIniPath(), QSettings::IniFormat);
    const QString value = ini.value(item.section + QLatin1Char('/') + item.name).toString();
    const QStringList parts = value.split(QStringLiteral("::"));
    return parts.size() == 2 ? parts.at(0) : QString();
}

QString FileReplaceTaskSpecification::noHashMessage(const ReplaceItem &item) {
    return QStringLiteral("No hash known for '%1'").arg(item.name);
}

void FileReplaceTaskSpecification::makeOldCopy(const QString &installed, const QString &oldCopy) {
    // A link left there goes too: the copy is written at its place, not
    // through it.
    if (QFileInfo::exists(oldCopy) || QFileInfo(oldCopy).isSymLink()) {
        qDebug() << "Remove" << oldCopy << QFile::remove(oldCopy);
    }
    const QString dir = QFileInfo(oldCopy).absolutePath();
    qDebug() << "tempOldAbsPath" << dir << QFileInfo::exists(dir);
    if (!QFileInfo::exists(dir)) {
        qDebug() << "Created" << QDir().mkpath(dir);
    }
    // Read through a descriptor opened without following a link: a link at
    // the installed path would feed the patch with whatever it leads to.
    const int fd = openWithoutFollowing(installed);
    QFile source;
    if (fd < 0 || !source.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0) {
            ::close(fd);
        }
        qDebug() << "Not copied (a link, or cannot be opened):" << installed;
        return;
    }
    QFile copy(oldCopy);
    bool copied = copy.open(QIODevice::WriteOnly);
    constexpr qint64 kChunk = 1 << 20;
    while (copied && !source.atEnd()) {
        const QByteArray chunk = source.read(kChunk);
        copied = !chunk.isEmpty() && copy.write(chunk) == chunk.size();
    }
    qDebug() << "Copy" << installed << "->" << oldCopy << copied;
}

SlowFileOpSpecification *FileReplaceTaskSpecification::makeUnpackTask(
    RollbackDataList *rollback, const QString &src, const QString &dst, quint64 outputLimit,
    QObject *parent, double weight) {
    SlowFileOpSpecification *unpack = nullptr;
    if (QFileInfo(src).suffix() == QLatin1String("_lzma2_")) {
        unpack = new FileUnpackTaskSpecification_lzma2(rollback, src, dst, parent, weight);
    } else {
        unpack = new FileUnpackTaskSpecification_zip(rollback, src, dst, parent, weight);
    }
    unpack->setOutputLimit(outputLimit);
    return unpack;
}

SlowFileOpSpecification *FileReplaceTaskSpecification::makePatchTask(
    RollbackDataList *rollback, const ReplaceItem &item, const QString &oldCopy,
    const QString &patch, const QString &dst, QObject *parent, double weight) {
    auto *task = new FileTaskSpecification_patch(rollback, oldCopy, patch, dst, parent, weight);
    task->setOutputLimit(item.finalSize);
    return task;
}
