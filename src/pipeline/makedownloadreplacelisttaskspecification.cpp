#include "makedownloadreplacelisttaskspecification.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringBuilder>
#include <QVector>
#include <algorithm>
#include <utility>

#include "checksignaturetaskspecification.h"
#include "failedpatches.h"
#include "filedigestprefetch.h"
#include "filehash.h"
#include "fileplacement.h"
#include "filereplacetaskspecification.h"
#include "heaptrim.h"
#include "linkrule.h"
#include "productini.h"
#include "sessionsettings.h"
#include "updatelog.h"

namespace {

const QString kPatchSuffix = QStringLiteral("_patch_");
const QString kPartSeparator = QStringLiteral("::");
const QString kDirPlaceholder = QStringLiteral("__VXM_DIR__");
const QString kDeleteSection = QStringLiteral("delete");
const QString kPreInstallSection = QStringLiteral("preinstall");
const QString kPostInstallSection = QStringLiteral("postinstall");
constexpr int kThisPlatform = 5;

int platformCode(const QString &name) {
    static const struct {
        const char *name;
        int code;
    } kPlatforms[] = {{"win32", 1}, {"win64", 2}, {"linux32", 3}, {"linux64", 4}, {"mac", 5}};
    for (const auto &platform : kPlatforms) {
        if (name.compare(QLatin1String(platform.name), Qt::CaseInsensitive) == 0) {
            return platform.code;
        }
    }
    return 0;
}

QStringList valueParts(ProductIni &ini, const QString &section, const QString &key) {
    return ini.value(section, key).toString().split(kPartSeparator);
}

}  // namespace

MakeDownloadReplaceListFunc::MakeDownloadReplaceListFunc(const SessionSettings *settings,
                                                         UpdateFileLists *lists)
    : m_Settings(settings), m_Lists(lists), m_Prefetch(FileDigestPrefetch::defaultThreads()) {}

bool MakeDownloadReplaceListFunc::isContainedPath(const QString &path) {
    // A NUL ends the name where the system reads it, so that the entry acted
    // on would not be the one checked here.
    if (path.contains(QChar(0))) {
        return false;
    }
    // Backslashes count as separators too, so that a name cannot climb out on
    // a platform that reads them that way.
    QString normalized = path;
    normalized.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return !QDir::isAbsolutePath(normalized) && !normalized.startsWith(QLatin1Char('/')) &&
           !normalized.split(QLatin1Char('/')).contains(QStringLiteral(".."));
}

bool MakeDownloadReplaceListFunc::isEntryPath(const QString &path) {
    if (!isContainedPath(path)) {
        return false;
    }
    QString normalized = path;
    normalized.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QStringList components = normalized.split(QLatin1Char('/'));
    return std::any_of(components.begin(), components.end(), [](const QString &component) {
        return !component.isEmpty() && component != QLatin1String(".");
    });
}

bool MakeDownloadReplaceListFunc::run() {
    m_Lists->clear();
    m_Digests.clear();
    m_DirectoryInside.clear();
    m_FirstLinkOf.clear();
    m_LinkDirs.clear();
    m_ListedModes.clear();
    m_FailedPatches = FailedPatches::read(m_Settings->m_TempDir);
    m_InstallRoot = QDir(m_Settings->m_InstallDir).canonicalPath();
    m_Count = 0;
    const QString iniPath = m_Settings->productIniPath();
    qDebug() << "prodIni" << iniPath;
    emit message(
        QStringLiteral("Compiling download and replace list for ") +
        (m_Settings->m_IsClientUpdate != 0 ? QStringLiteral("client") : QStringLiteral("updater")));

    bool listed = false;
    {
        // Several lines per listed file, written in blocks: this step only
        // reads the installation (at most it settles a file's mode or copies
        // an updater file into the temporary directory), so a kill leaves
        // nothing half done that the log's last lines would have to explain.
        const UpdateLog::Batch batch;
        listed = readIni(iniPath);
    }
    // The parsed ini and the digests are gone now; what they took is handed
    // back before the downloads and the installation need memory of their own.
    m_Digests.clear();
    HeapTrim::releaseFreedMemory();
    return listed;
}

bool MakeDownloadReplaceListFunc::readIni(const QString &iniPath) {
    ProductIni ini(iniPath);
    const QStringList sections = ini.sections();
    m_Total = countKeys(ini, sections);
    if (m_Total == 0) {
        emit message(QStringLiteral("No files in product ini"));
        return false;
    }
    // The modes first: the file lines take theirs from them.
    if (sections.contains(LinkRule::kModesSection)) {
        readModes(ini);
    }
    for (const QString &section : sections) {
        if (section == LinkRule::kModesSection) {
            continue;
        }
        if (section == LinkRule::kLinksSection) {
            readLinks(ini);
        } else if (!readSection(ini, section)) {
            return false;
        }
    }
    m_Lists->linkDirList = QStringList(m_LinkDirs.begin(), m_LinkDirs.end());
    m_Lists->linkDirList.sort(Qt::CaseSensitive);
    // Copied while the index and the digests still fill the heap, so that
    // the copies are packed together instead of scattered among the holes
    // those leave, where each would keep a page resident.
    m_Lists->compact();
    return true;
}

int MakeDownloadReplaceListFunc::countKeys(const ProductIni &ini, const QStringList &sections) {
    int total = 0;
    for (const QString &section : sections) {
        total += ini.keyCount(section);
    }
    return total;
}

bool MakeDownloadReplaceListFunc::readSection(ProductIni &ini, const QString &section) {
    QStringList keys = ini.keys(section);
    QStringList patchKeys;
    for (auto it = keys.begin(); it != keys.end();) {
        if (it->endsWith(kPatchSuffix)) {
            patchKeys.append(*it);
            it = keys.erase(it);
        } else {
            ++it;
        }
    }
    PatchMap patches;
    const bool valid = readPatchLines(ini, section, patchKeys, &patches);
    const bool fileSection = section != kDeleteSection && section != kPreInstallSection &&
                             section != kPostInstallSection;
    if (valid && fileSection) {
        prefetchInstalledFiles(ini, section, keys);
    }
    bool ok = valid;
    for (auto key = keys.cbegin(); ok && key != keys.cend(); ++key) {
        if (section == kDeleteSection) {
            applyDeleteRule(ini, section, *key);
        } else if (section == kPreInstallSection || section == kPostInstallSection) {
            applyCommandRule(ini, section, *key);
        } else {
            ok = applyFileRule(ini, section, *key, patches);
        }
    }
    m_Prefetch.clear();
    return ok;
}

bool MakeDownloadReplaceListFunc::readPatchLines(ProductIni &ini, const QString &section,
                                                 const QStringList &patchKeys, PatchMap *patches) {
    for (const QString &key : patchKeys) {
        const QString value = ini.value(section, key).toString();
        const QStringList parts = value.split(kPartSeparator);
        if (parts.size() != 5) {
            reportInvalidLine(section);
            return false;
        }
        const QString &targetName = parts.at(4);
        if (!isContainedPath(key) || !isContainedPath(targetName)) {
            reportInvalidLine(section);
            continue;
        }
        patches->insert(targetName, PatchInfo{key, value});
        qDebug() << "ADD PATCH" << targetName << key << parts.at(0) << parts.at(1).toULongLong()
                 << parts.at(2) << parts.at(3).toULongLong();
    }
    return true;
}

void MakeDownloadReplaceListFunc::applyDeleteRule(ProductIni &ini, const QString &section,
                                                  const QString &key) {
    advanceProgress();
    // A key naming the installation itself would remove all of it; one below
    // a linked directory leading outside would remove what is there.
    const QString path = m_Settings->m_InstallDir + QLatin1Char('/') + key;
    if (!isEntryPath(key) || !directoryInsideInstallation(path) || hasLinkOnTheWay(key)) {
        reportInvalidLine(kDeleteSection);
        return;
    }
    // A link is there even when it leads nowhere; the deletion removes it.
    if (!FilePlacement::isPresent(path)) {
        return;
    }
    const int code = ini.value(section, key).toInt();
    if (code < 10 || code == 11) {
        m_Lists->deleteList.append(DeleteItem{key, code == 2});
    }
}

void MakeDownloadReplaceListFunc::applyCommandRule(ProductIni &ini, const QString &section,
                                                   const QString &key) {
    const QStringList value = ini.value(section, key).toStringList();
    qDebug() << "prepostinstall cmd" << key << "v" << value;
    if (value.isEmpty()) {
        return;
    }
    if (!isContainedPath(key)) {
        reportInvalidLine(section);
        return;
    }
    const QStringList platforms = value.at(0).split(kPartSeparator);
    QStringList args = value.size() >= 2 ? value.at(1).split(kPartSeparator) : QStringList();
    const bool optional = value.size() >= 3 && value.at(2) == QLatin1String("optional");
    qDebug() << "--->" << key << "os list" << platforms << "args" << args << "required"
             << !optional;
    for (QString &arg : args) {
        arg.replace(kDirPlaceholder, m_Settings->m_InstallDir);
    }
    qDebug() << "replaced args: " << args;

    QList<InstallCommand> &commands =
        section == kPreInstallSection ? m_Lists->preInstallList : m_Lists->postInstallList;
    for (const QString &platform : platforms) {
        if (platformCode(platform) == kThisPlatform) {
            commands.append(InstallCommand{key, args, !optional});
        }
    }
}

bool MakeDownloadReplaceListFunc::parseFileLine(ProductIni &ini, const QString &section,
                                                const QString &key, DownloadItem *download,
                                                ReplaceItem *replace) {
    const QStringList parts = valueParts(ini, section, key);
    if (parts.size() != 2 && parts.size() != 5) {
        return false;
    }
    *download = DownloadItem{section, key, parts.at(0), parts.at(1).toULongLong()};
    *replace = ReplaceItem();
    replace->section = section;
    replace->name = key;
    if (parts.size() == 2) {
        replace->copyHash = parts.at(0);
    } else {
        replace->finalHash = parts.at(2);
        replace->finalSize = parts.at(3).toULongLong();
        replace->targetName = parts.at(4);
        replace->wholeHash = parts.at(0);
        replace->wholeSize = download->size;
    }
    // A name ending like a replacement's beside file could be mistaken for
    // one (and removed) or be overwritten by one.
    return isEntryPath(key) && !FilePlacement::namesBesideFile(key) &&
           (replace->targetName.isEmpty() ||
            (isEntryPath(replace->targetName) &&
             !FilePlacement::namesBesideFile(replace->targetName)));
}

bool MakeDownloadReplaceListFunc::acceptFileLine(ProductIni &ini, const QString &section,
                                                 const QString &key, DownloadItem *download,
                                                 ReplaceItem *replace) {
    if (!parseFileLine(ini, section, key, download, replace)) {
        return false;
    }
    if (isClientPass()) {
        // A link on the way becomes a directory: nothing is looked at or
        // written through it.
        replace->mode =
            m_ListedModes.value(QDir::cleanPath(replace->targetPath()), FileMode::ByName);
        return true;
    }
    return directoryInsideInstallation(installedPath(*replace));
}

bool MakeDownloadReplaceListFunc::isClientPass() const {
    return m_Settings->m_IsClientUpdate != 0;
}

bool MakeDownloadReplaceListFunc::isInstalledFile(const ReplaceItem &replace) {
    if (isClientPass() && !firstLinkOnTheWay(replace.targetPath()).isEmpty()) {
        return false;
    }
    // A link at the place is never current and never read: the file
    // replaces it, whatever it leads to.
    const QString installed = installedPath(replace);
    return FilePlacement::isPresent(installed) && !FilePlacement::isLink(installed);
}

QString MakeDownloadReplaceListFunc::installedPath(const ReplaceItem &replace) const {
    // Built in one allocation of the exact size: the path of every listed
    // file is held for the whole section (read-ahead) and run (digests), and
    // appending grows a string's capacity to twice what it holds.
    return m_Settings->m_InstallDir % QLatin1Char('/') % replace.targetPath();
}

void MakeDownloadReplaceListFunc::prefetchInstalledFiles(ProductIni &ini, const QString &section,
                                                         const QStringList &keys) {
    QStringList paths;
    paths.reserve(keys.size());
    DownloadItem download;
    ReplaceItem replace;
    for (const QString &key : keys) {
        if (acceptFileLine(ini, section, key, &download, &replace) && isInstalledFile(replace)) {
            paths.append(installedPath(replace));
        }
    }
    m_Prefetch.start(paths);
}

bool MakeDownloadReplaceListFunc::applyFileRule(ProductIni &ini, const QString &section,
                                                const QString &key, const PatchMap &patches) {
    advanceProgress();
    DownloadItem download;
    ReplaceItem replace;
    if (!acceptFileLine(ini, section, key, &download, &replace)) {
        reportInvalidLine(section);
        return true;
    }

    const QString installed = installedPath(replace);
    const bool exists = isInstalledFile(replace);
    qDebug() << "CHECK PATCH" << replace.targetName << exists
             << patches.contains(replace.targetName);
    if (exists && !choosePatch(installed, patches, &replace, &download)) {
        const QString &expected = replace.targetName.isEmpty() ? download.hash : replace.finalHash;
        if (fileMatches(installed, expected)) {
            return keepCurrentFile(installed, replace);
        }
    }
    m_Lists->replaceList.append(replace);
    queueDownload(download, key);
    return true;
}

bool MakeDownloadReplaceListFunc::choosePatch(const QString &installed, const PatchMap &patches,
                                              ReplaceItem *replace, DownloadItem *download) {
    // A patch's input is the installed file itself (isInstalledFile), never
    // read through a link (FileReplaceTaskSpecification::makeOldCopy).
    if (replace->targetName.isEmpty()) {
        return false;
    }
    const QList<PatchInfo> candidates = patches.values(replace->targetName);
    for (const PatchInfo &candidate : candidates) {
        if (m_FailedPatches.contains(candidate.key)) {
            qDebug() << "Skipping patch that failed in this session:" << candidate.key;
            continue;
        }
        const QVector<QStringRef> parts = candidate.value.splitRef(kPartSeparator);
        const QString oldHash = parts.at(2).toString();
        const bool match = fileMatches(installed, oldHash);
        qDebug() << "Check Sig" << installed << oldHash << "=>" << match;
        if (match) {
            replace->patchName = candidate.key;
            // Only the client pass installs a whole file in place of a failed
            // patch; the updater pass fails on it as before.
            *download = DownloadItem{download->section, candidate.key, parts.at(0).toString(),
                                     parts.at(1).toULongLong(), isClientPass()};
            qDebug() << "Found patch for" << replace->name << installed;
            return true;
        }
    }
    return false;
}

bool MakeDownloadReplaceListFunc::keepCurrentFile(const QString &installed,
                                                  const ReplaceItem &replace) {
    if (isClientPass()) {
        // The file is a real one with no link on its way (isInstalledFile).
        // A new file that a killed replacement left beside it goes, and a
        // mode that differs from the one it must have (a run ended between
        // writing the file and setting its mode, or a mode changed by hand)
        // is settled by the installation, journaled.
        FilePlacement::removeLeftoverBeside(installed);
        queueModeChange(installed, replace);
        return true;
    }
    // The updater pass assembles a complete new updater in the temporary
    // directory, so files that need no update are copied there as they are.
    const QString copy = m_Settings->m_TempDir + QLatin1Char('/') + replace.targetPath();
    const QString copyDir = QFileInfo(copy).absolutePath();
    if (!QFileInfo::exists(copyDir)) {
        QDir().mkpath(copyDir);
    }
    // A continued session finds the copy of its earlier run there, and
    // QFile::copy never overwrites; a link there is removed, not followed.
    const QFileInfo existing(copy);
    if (existing.exists() || existing.isSymLink()) {
        QFile::remove(copy);
    }
    const bool copied = QFile::copy(installed, copy);
    // Whatever was known of the copy's path describes what it held before.
    m_Digests.remove(copy);
    m_Prefetch.forget(copy);
    qDebug() << "Copying updater files:" << installed << "to" << copy << copied;
    if (!copied) {
        emit message(
            QStringLiteral("Could not copy updater file '%1' to '%2'").arg(installed, copy));
    }
    return copied;
}

void MakeDownloadReplaceListFunc::queueModeChange(const QString &installed,
                                                  const ReplaceItem &replace) {
    int wanted = FileReplaceTaskSpecification::listedMode(replace.mode);
    if (wanted < 0 && FileReplaceTaskSpecification::isExecutableName(installed)) {
        wanted = FileReplaceTaskSpecification::listedMode(FileMode::Executable);
    }
    const int current = FilePlacement::fileMode(installed);
    if (wanted < 0 || current == wanted) {
        return;
    }
    m_Lists->modeList.append(
        ModeItem{replace.targetPath(),
                 wanted == FileReplaceTaskSpecification::listedMode(FileMode::Executable)});
}

void MakeDownloadReplaceListFunc::readModes(ProductIni &ini) {
    const QString section = LinkRule::kModesSection;
    const QStringList keys = ini.keys(section);
    for (const QString &key : keys) {
        advanceProgress();
        const QString value = ini.value(section, key).toString();
        const bool known = value == LinkRule::kExecutableMode || value == LinkRule::kRegularMode;
        if (!known || !isEntryPath(key) || FilePlacement::namesBesideFile(key)) {
            reportInvalidLine(section);
            continue;
        }
        m_ListedModes.insert(QDir::cleanPath(key), value == LinkRule::kExecutableMode
                                                       ? FileMode::Executable
                                                       : FileMode::Regular);
    }
}

void MakeDownloadReplaceListFunc::readLinks(ProductIni &ini) {
    const QString section = LinkRule::kLinksSection;
    const QStringList keys = ini.keys(section);
    for (const QString &key : keys) {
        advanceProgress();
        // A value QSettings reads as a list (an unquoted comma) is no
        // string: it gives an empty target, which is refused.
        const QString target = ini.value(section, key).toString();
        if (!isClientPass() || !isEntryPath(key) || FilePlacement::namesBesideFile(key) ||
            !LinkRule::isContainedTarget(key, target)) {
            reportInvalidLine(section);
            continue;
        }
        applyLinkRule(QDir::cleanPath(key), target);
    }
}

void MakeDownloadReplaceListFunc::applyLinkRule(const QString &treePath, const QString &target) {
    const QString installed = m_Settings->m_InstallDir % QLatin1Char('/') % treePath;
    if (firstLinkOnTheWay(treePath).isEmpty()) {
        // What a link placement that was killed moved aside goes.
        FilePlacement::removeLeftoverAside(installed);
        QString current;
        if (FilePlacement::readLinkText(installed, &current) && current == target) {
            FilePlacement::removeLeftoverBeside(installed);
            return;
        }
    }
    qDebug() << "Queueing link:" << treePath << "->" << target;
    m_Lists->linkList.append(LinkItem{treePath, target});
}

bool MakeDownloadReplaceListFunc::hasLinkOnTheWay(const QString &key) const {
    // Every component before the last one as written, so that "a/" and
    // "a/." are judged by what "a" is.
    QString normalized = key;
    normalized.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QStringList components = normalized.split(QLatin1Char('/'));
    components.removeLast();
    QString path = QDir::cleanPath(m_Settings->m_InstallDir);
    for (const QString &component : qAsConst(components)) {
        path += QLatin1Char('/') + component;
        if (FilePlacement::isLink(path)) {
            return true;
        }
    }
    return false;
}

QString MakeDownloadReplaceListFunc::firstLinkOnTheWay(const QString &treePath) {
    const QString cleaned = QDir::cleanPath(treePath);
    const int slash = cleaned.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        return QString();
    }
    const QString dir = cleaned.left(slash);
    const auto known = m_FirstLinkOf.constFind(dir);
    if (known != m_FirstLinkOf.constEnd()) {
        return *known;
    }
    // The parent's answer first: a link above it is the first one for it
    // too, and nothing below a link is looked at.
    QString first = firstLinkOnTheWay(dir);
    if (first.isEmpty()) {
        const QString path = QDir::cleanPath(m_Settings->m_InstallDir) % QLatin1Char('/') % dir;
        if (FilePlacement::isLink(path)) {
            first = dir;
            m_LinkDirs.insert(dir);
        }
    }
    m_FirstLinkOf.insert(dir, first);
    return first;
}

bool MakeDownloadReplaceListFunc::isInstallRootOrBelow(const QString &resolved) const {
    return !m_InstallRoot.isEmpty() && !resolved.isEmpty() &&
           (resolved == m_InstallRoot || resolved.startsWith(m_InstallRoot + QLatin1Char('/')));
}

bool MakeDownloadReplaceListFunc::directoryInsideInstallation(const QString &path) {
    // Everything before the last "/", so that "a/" and "a/." are judged by
    // where "a" leads.
    const QString dir = path.left(path.lastIndexOf(QLatin1Char('/')));
    const auto known = m_DirectoryInside.constFind(dir);
    if (known != m_DirectoryInside.constEnd()) {
        return *known;
    }
    // The climb stops at the installation directory: when not even that
    // exists, nothing in it can lead anywhere, and all of it is made anew.
    const int installLength = QDir::cleanPath(m_Settings->m_InstallDir).length();
    QString existing = dir;
    const auto present = [](const QString &entry) {
        return QFileInfo::exists(entry) || QFileInfo(entry).isSymLink();
    };
    while (!present(existing) && existing.length() > installLength) {
        existing = existing.left(existing.lastIndexOf(QLatin1Char('/')));
    }
    // A link leading nowhere gives an empty path.
    const QString resolved = QFileInfo(existing).canonicalFilePath();
    const bool inside = !present(existing) || isInstallRootOrBelow(resolved);
    m_DirectoryInside.insert(dir, inside);
    return inside;
}

void MakeDownloadReplaceListFunc::queueDownload(const DownloadItem &download, const QString &key) {
    const QString downloaded = m_Settings->m_TempDir + QLatin1Char('/') + download.name;
    if (QFileInfo::exists(downloaded) && fileMatches(downloaded, download.hash)) {
        return;
    }
    m_Lists->downloadList.append(download);
    qDebug() << "Queueing download:" << key;
    // A queued download is in the file at once, as before the step's lines
    // were batched: someone following the log may act on it.
    UpdateLog::flushNow();
}

bool MakeDownloadReplaceListFunc::fileMatches(const QString &path, const QString &expectedHash) {
    if (expectedHash.isEmpty()) {
        return CheckSigFunc(path, expectedHash).run();
    }
    auto digest = m_Digests.constFind(path);
    if (digest == m_Digests.constEnd()) {
        digest = m_Digests.insert(
            path, m_Prefetch.has(path) ? m_Prefetch.take(path) : FileHash::sha512Digest(path));
    }
    // The digest text is lower-case hexadecimal, as FileHash made it.
    return !digest->isEmpty() &&
           CheckSigFunc::digestMatches(expectedHash, QString::fromLatin1(digest->toHex()));
}

void MakeDownloadReplaceListFunc::advanceProgress() {
    ++m_Count;
    emit progress(static_cast<double>(m_Count) / m_Total);
}

void MakeDownloadReplaceListFunc::reportInvalidLine(const QString &section) {
    emit message(
        QStringLiteral("Warning: product ini contains invalid line in section %1").arg(section));
}

MakeDownloadReplaceListTaskSpecification::MakeDownloadReplaceListTaskSpecification(
    const SessionSettings *settings, UpdateFileLists *destination, QObject *parent, double weight)
    : ASyncTaskSpecification(parent, weight), m_Settings(settings), m_Destination(destination) {}

ASyncFunc *MakeDownloadReplaceListTaskSpecification::createFunc() {
    return new MakeDownloadReplaceListFunc(m_Settings, &m_Lists);
}

void MakeDownloadReplaceListTaskSpecification::runDone(bool res) {
    if (res) {
        // Moved, not shared: this task keeps no second reference that would
        // hold the lists after the main task has dropped or changed them.
        *m_Destination = std::move(m_Lists);
        m_Lists.clear();
    }
    ASyncTaskSpecification::runDone(res);
}
