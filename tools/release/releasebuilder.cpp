/*
 * Builds one pass of a release into outRoot/version. run loads the key, scans the new and old
 * trees into a plan, then stages everything in a hidden temporary directory under outRoot.
 * publishFiles makes each file's container or copy and its patches in parallel jobs, but commits
 * them strictly in plan order into the ini writer m_Ini and the staged version directory. Link,
 * mode and command lines follow; then the ini is written, signed and compressed, the other pass's
 * files are carried over, and the staged directory replaces the published one. m_Ini, m_TempNames
 * and m_Summary are changed only by the committing thread, never by jobs.
 */
#include "releasebuilder.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <vector>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "boundedjobs.h"
#include "buildprogress.h"
#include "filehash.h"
#include "releasecodec.h"
#include "releasekeys.h"

namespace {

// Reads only the first two bytes. A file that is unreadable or shorter than two bytes counts as
// not gzip.
bool startsWithGzipMagic(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray head = file.read(2);
    return head.size() == 2 && static_cast<unsigned char>(head.at(0)) == 0x1f &&
           static_cast<unsigned char>(head.at(1)) == 0x8b;
}

bool makeParentDir(const QString &path, QString *error) {
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir)) {
        *error = QStringLiteral("cannot create directory %1").arg(dir);
        return false;
    }
    return true;
}

// Returns false only when hashing fails, and the size is then not read. On success both hash and
// size describe the file as it is on disk now.
bool digestOf(const QString &path, FileDigest *digest, QString *error) {
    if (FileHash::sha512Hex(path, &digest->hash) != FileHash::Status::Ok) {
        *error = QStringLiteral("cannot read %1").arg(path);
        return false;
    }
    digest->size = static_cast<quint64>(QFileInfo(path).size());
    return true;
}

// Gives what the engine's calls freed back to the system, so that a job's
// next step, and the next job, start from the memory jobs actually hold:
// the heap keeps freed blocks below its top otherwise.
void releaseFreedMemory() {
    malloc_trim(0);
}

// A hard link where the file system allows one, else a copy: the carried
// over files of the other pass stay byte for byte what was published.
bool linkOrCopy(const QString &from, const QString &to) {
    // The hard link fails across file systems or where links are unsupported, and the copy then
    // takes over. QFile::copy does not overwrite an existing destination.
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0) {
        return true;
    }
    return QFile::copy(from, to);
}

}  // namespace

// Whether progress goes to a terminal is decided once here. reportProgress and the newline that
// ends the progress line depend on it.
ReleaseBuilder::ReleaseBuilder(const BuildOptions &options, QTextStream *progress)
    : m_Options(options),
      m_Progress(progress),
      m_ProgressOnTerminal(BuildProgress::onTerminal(progress)) {}

bool ReleaseBuilder::run(QString *error) {
    if (!loadInputs(error)) {
        return false;
    }
    if (!QDir().mkpath(m_Options.outRoot)) {
        *error = QStringLiteral("cannot create %1").arg(m_Options.outRoot);
        return false;
    }
    // The directory name starts with a dot, so it is hidden. It sits inside outRoot, and
    // QTemporaryDir removes it, together with any replaced tree moved into it, when run returns.
    QTemporaryDir staging(QDir(m_Options.outRoot).filePath(QStringLiteral(".vxm-release-XXXXXX")));
    if (!staging.isValid()) {
        *error = QStringLiteral("cannot create a temporary directory in %1").arg(m_Options.outRoot);
        return false;
    }
    m_ScratchPath = staging.filePath(QStringLiteral("scratch"));
    m_WorkRoot = staging.filePath(QStringLiteral("work"));
    // versionDir is the staged copy. existing is the currently published one, which is read only
    // for carry-over and replaced at the end.
    const QString versionDir = staging.filePath(QString::number(m_Options.version));
    const QString existing = QDir(m_Options.outRoot).filePath(QString::number(m_Options.version));
    // Each step runs only if all the steps before it succeeded. The ini is written after every
    // line has been added, and installVersionDir runs last, so the published directory is replaced
    // only by a complete staged one.
    return QDir().mkpath(versionDir) && publishFiles(versionDir, error) && addTreeLines(error) &&
           addCommandLines(error) && writeProductIni(versionDir, error) &&
           carryOverOtherPass(existing, versionDir, error) &&
           installVersionDir(staging.path(), error);
}

bool ReleaseBuilder::loadInputs(QString *error) {
    if (!ReleaseKeys::loadPrivate(m_Options.keyFile, &m_Key, error)) {
        return false;
    }
    // A key other than the built-in one only produces a warning; the build goes on.
    if (!ReleaseKeys::isBuiltInKey(m_Key)) {
        *m_Progress << "warning: " << m_Options.keyFile
                    << " is not the key built into this updater; its updaters will refuse "
                       "this release\n";
        m_Progress->flush();
    }
    if (!scanTrees(error)) {
        return false;
    }
    const QString iniName = ReleasePlan::productIniName(m_Options.pass);
    // The ini's own names are claimed first, so claimTempName refuses any download that would
    // share a name with the ini, its container or its signature.
    for (const QString &name : {iniName, iniName + ReleasePlan::kContainerSuffix,
                                iniName + ReleaseKeys::kSignatureSuffix}) {
        m_TempNames.insert(name);
    }
    return m_Plan.make(m_Options.pass, m_NewTree, m_OldTrees, error);
}

bool ReleaseBuilder::scanTrees(QString *error) {
    LinkPolicy policy;
    // Links are published only on the client pass. The same policy is used for the new tree and
    // for every old tree.
    policy.publishLinks = m_Options.pass == ReleasePass::Client;
    policy.asFiles = QSet<QString>(m_Options.linksAsFile.cbegin(), m_Options.linksAsFile.cend());
    policy.refusedAsFiles = m_Options.refusedLinksAsFiles;
    if (!m_NewTree.scan(m_Options.newTree, policy, error)) {
        return false;
    }
    // Each --link-as-file path must have been found as a link in the new tree, so a path that
    // names no link is refused instead of being ignored.
    for (const QString &path : qAsConst(m_Options.linksAsFile)) {
        if (!m_NewTree.linksAsFiles().contains(path)) {
            *error = QStringLiteral("--link-as-file %1: no symbolic link at %1 in %2")
                         .arg(path, m_NewTree.root());
            return false;
        }
    }
    // Old trees are read as their releases were published, with the same
    // links taken as files.
    for (const QString &root : qAsConst(m_Options.oldTrees)) {
        ReleaseTree tree;
        if (!tree.scan(root, policy, error)) {
            return false;
        }
        m_OldTrees.append(tree);
    }
    return true;
}

bool ReleaseBuilder::publishFiles(const QString &versionDir, QString *error) {
    const QList<PlannedFile> &files = m_Plan.files();
    quint64 budget = 0;
    const std::vector<quint64> costs = jobCosts(&budget);
    std::vector<FileWork> works(static_cast<size_t>(files.size()));
    m_StartMs = QDateTime::currentMSecsSinceEpoch();
    // Each job writes only its own works slot and its own work directory, named by its plan index.
    // A std::exception, such as bad_alloc from the engine, becomes that file's error instead of
    // ending the build.
    BoundedJobs jobs(m_Options.jobs, budget, costs, [&](int i) {
        const QString workDir = m_WorkRoot + QLatin1Char('/') + QString::number(i);
        try {
            publishFile(files.at(i), workDir, &works[static_cast<size_t>(i)]);
        } catch (const std::exception &) {
            works[static_cast<size_t>(i)].ok = false;
            works[static_cast<size_t>(i)].error =
                QStringLiteral("out of memory while publishing %1").arg(files.at(i).path);
        }
        releaseFreedMemory();
    });
    int committed = 0;
    // After each change, every finished file at the front of the plan is committed. A file that
    // finishes early therefore waits for all files before it, and the first failure in plan order
    // stops the build.
    while (committed < files.size()) {
        jobs.waitForChange();
        for (; committed < files.size() && jobs.finished(committed); ++committed) {
            if (!commitFile(files.at(committed), &works[static_cast<size_t>(committed)], versionDir,
                            error)) {
                return false;
            }
        }
        // Counted after the commits, so that the last line shows every file.
        quint64 bytesDone = 0;
        int done = 0;
        for (int i = 0; i < files.size(); ++i) {
            if (jobs.finished(i)) {
                bytesDone += files.at(i).digest.size;
                ++done;
            }
        }
        reportProgress(done, bytesDone);
    }
    // Ends the progress line, which each update rewrote in place without a newline.
    if (m_ProgressOnTerminal && !files.isEmpty()) {
        *m_Progress << "\n";
        m_Progress->flush();
    }
    // Delete lines are added after all files. A bad path stops the build with the writer's reason.
    for (const PlannedDelete &entry : m_Plan.deletes()) {
        if (!m_Ini.addDelete(entry.path, entry.recursive)) {
            *error = m_Ini.error();
            return false;
        }
        ++m_Summary.deletes;
    }
    return true;
}

std::vector<quint64> ReleaseBuilder::jobCosts(quint64 *budget) const {
    // One job at a time runs the files in the order of the plan (equal
    // costs); more start the largest first. The budget is the largest
    // job's estimate: jobs share it while their estimates fit, the largest
    // runs alone.
    const bool oneByOne = m_Options.jobs == 1;
    std::vector<quint64> costs;
    *budget = 0;
    for (const PlannedFile &file : m_Plan.files()) {
        costs.push_back(oneByOne ? 0 : jobMemory(file));
        *budget = std::max(*budget, costs.back());
    }
    return costs;
}

// The estimate is the largest of the compression memory and the patch memory for each old tree
// that holds the file, since addPatchLines may build a patch from any of them.
quint64 ReleaseBuilder::jobMemory(const PlannedFile &file) const {
    const bool executable = ReleaseCodec::isExecutable(m_NewTree.absolutePath(file.path));
    quint64 memory = ReleaseCodec::compressMemory(file.digest.size, executable);
    for (const ReleaseTree &tree : m_OldTrees) {
        if (tree.hasFile(file.path)) {
            const quint64 oldSize = tree.files().value(file.path).size;
            memory =
                std::max(memory, ReleaseCodec::patchMemory(oldSize, file.digest.size, executable));
        }
    }
    return memory;
}

// Runs on a worker thread: it reads shared state only and writes only to work and workDir.
// work->ok is set only once the download is ready, and every earlier return leaves a reason in
// work->error. A patch that fails later only adds a warning.
void ReleaseBuilder::publishFile(const PlannedFile &file, const QString &workDir,
                                 FileWork *work) const {
    const QString source = m_NewTree.absolutePath(file.path);
    const QString containerPath = workDir + QStringLiteral("/container");
    if (!QDir().mkpath(workDir)) {
        work->error = QStringLiteral("cannot create directory %1").arg(workDir);
        return;
    }
    const QString scratch = workDir + QStringLiteral("/scratch");
    // The container is always made and checked, even when a plain copy is published, because
    // chooseLine weighs its size against the file's size.
    if (!makeContainer(source, file.digest, containerPath, scratch, &work->error)) {
        return;
    }
    const qint64 containerSize = QFileInfo(containerPath).size();
    work->kind = ReleasePlan::chooseLine(m_Options.pass, file.digest.size, containerSize,
                                         startsWithGzipMagic(source));
    if (work->kind == LineKind::Unpublishable) {
        work->error = QStringLiteral("%1 cannot be published without a container").arg(source);
        return;
    }
    work->download = file.digest;
    // A container download has its own hash and size. The other kinds publish the source bytes, so
    // download keeps file.digest.
    if (work->kind == LineKind::Container) {
        work->download.size = static_cast<quint64>(containerSize);
        work->workPath = containerPath;
        if (!digestOf(containerPath, &work->download, &work->error)) {
            return;
        }
    } else {
        QFile::remove(containerPath);
        work->workPath = workDir + QStringLiteral("/download");
        if (!QFile::copy(source, work->workPath)) {
            work->error = QStringLiteral("cannot copy %1 to %2").arg(source, work->workPath);
            return;
        }
    }
    work->ok = true;
    // Gives back compression's memory before patch generation, the job's other large step.
    releaseFreedMemory();
    addPatchLines(file, workDir, work);
}

bool ReleaseBuilder::commitFile(const PlannedFile &file, FileWork *work, const QString &versionDir,
                                QString *error) {
    // Warnings are printed at commit time, so they appear in plan order and are shown for failed
    // files too.
    for (const QString &warning : qAsConst(work->warnings)) {
        *m_Progress << "warning: " << warning << "\n";
    }
    m_Progress->flush();
    if (!work->ok) {
        *error = work->error;
        return false;
    }
    const QString sectionDir = versionDir + QLatin1Char('/') + file.section + QLatin1Char('/');
    const QString name = ReleasePlan::downloadName(work->kind, file.target);
    auto place = [&](const QString &from, const QString &to) {
        if (!makeParentDir(to, error)) {
            return false;
        }
        // A rename, not a copy: the work and version directories both lie in the staging
        // directory, so this is a move within one file system.
        if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
            *error = QStringLiteral("cannot move %1 to %2").arg(from, to);
            return false;
        }
        return true;
    };
    // The name is checked across all sections, because downloads share the updater's temporary
    // directory by name alone.
    if (!claimTempName(name, error) || !place(work->workPath, sectionDir + name)) {
        return false;
    }
    bool added = false;
    // Container lines are 5-part and unpack to file.target. A stored file gets a 2-part line when
    // chooseLine said WholeFile; otherwise it gets a 5-part line whose download and result digests
    // are both file.digest.
    if (work->kind == LineKind::Container) {
        added =
            m_Ini.addTransformedFile(file.section, name, work->download, file.digest, file.target);
        ++m_Summary.containers;
    } else {
        added = work->kind == LineKind::WholeFile
                    ? m_Ini.addWholeFile(file.section, name, work->download)
                    : m_Ini.addTransformedFile(file.section, name, work->download, file.digest,
                                               file.target);
        ++m_Summary.storedFiles;
    }
    if (!added) {
        *error = m_Ini.error();
        return false;
    }
    ++m_Summary.files;
    m_Summary.inputBytes += file.digest.size;
    m_Summary.publishedBytes += work->download.size;
    for (const PreparedPatch &patch : qAsConst(work->patches)) {
        // Patch names carry the old tree's 1-based number. For example, target lib/a.so patched
        // from the second old tree gives lib/a.so.2_patch_.
        const QString patchName = file.target + QLatin1Char('.') +
                                  QString::number(patch.treeNumber) +
                                  ProductIniWriter::kPatchSuffix;
        if (!claimTempName(patchName, error) || !place(patch.workPath, sectionDir + patchName)) {
            return false;
        }
        if (!m_Ini.addPatch(file.section, patchName, patch.patch, patch.old, file.target)) {
            *error = m_Ini.error();
            return false;
        }
        ++m_Summary.patches;
        m_Summary.patchBytes += patch.patch.size;
        // The saving is measured against this file's download. It cannot wrap, because
        // addPatchLine keeps only patches smaller than the download.
        m_Summary.patchSavedBytes += work->download.size - patch.patch.size;
    }
    // Removes the job's work directory, whose published files were all moved out above.
    QDir(QFileInfo(work->workPath).absolutePath()).removeRecursively();
    return true;
}

bool ReleaseBuilder::makeContainer(const QString &source, const FileDigest &digest,
                                   const QString &container, const QString &scratch,
                                   QString *error) {
    // The container is unpacked and hashed again, and only one that rebuilds the file's exact
    // digest is accepted.
    if (!ReleaseCodec::compressFile(source, container, true)) {
        *error = QStringLiteral("cannot compress %1").arg(source);
        return false;
    }
    FileDigest rebuilt;
    const bool same = ReleaseCodec::decompressFile(container, scratch) &&
                      digestOf(scratch, &rebuilt, error) &&
                      FileHash::sameHash(rebuilt.hash, digest.hash);
    // The scratch file is removed whether or not the check passed.
    QFile::remove(scratch);
    if (!same) {
        *error = QStringLiteral("the container of %1 does not unpack to the file").arg(source);
        return false;
    }
    return true;
}

void ReleaseBuilder::addPatchLines(const PlannedFile &file, const QString &workDir,
                                   FileWork *work) const {
    // WholeFile lines get no patch lines; container lines and other stored lines do.
    if (work->kind == LineKind::WholeFile) {
        return;
    }
    QSet<QString> oldHashes;
    for (int i = 0; i < m_OldTrees.size(); ++i) {
        const ReleaseTree &tree = m_OldTrees.at(i);
        if (!tree.hasFile(file.path)) {
            continue;
        }
        const FileDigest old = tree.files().value(file.path);
        const QString key = old.hash.toLower();
        // Skips old trees that already hold the new file's version, and later trees whose version
        // already has a patch. Hashes are compared lower-cased, so two old trees with one version
        // share the patch numbered after the first of them.
        if (FileHash::sameHash(old.hash, file.digest.hash) || oldHashes.contains(key)) {
            continue;
        }
        oldHashes.insert(key);
        addPatchLine(file, tree.absolutePath(file.path), old, i + 1, workDir, work);
    }
}

void ReleaseBuilder::addPatchLine(const PlannedFile &file, const QString &oldPath,
                                  const FileDigest &old, int treeNumber, const QString &workDir,
                                  FileWork *work) const {
    const QString patchPath = workDir + QStringLiteral("/patch") + QString::number(treeNumber);
    const QString scratch = workDir + QStringLiteral("/scratch");
    FileDigest patch;
    QString unread;
    // A patch the engine cannot build, or whose output cannot be hashed, only causes a warning:
    // the file is still published in full.
    if (!ReleaseCodec::generatePatch(oldPath, m_NewTree.absolutePath(file.path), patchPath,
                                     m_Options.effectivePatchFormat()) ||
        !digestOf(patchPath, &patch, &unread)) {
        QFile::remove(patchPath);
        work->warnings.append(
            QStringLiteral("no patch from %1: the engine could not build it").arg(oldPath));
        return;
    }
    // A patch at least as large as the download saves nothing and is dropped without a warning.
    if (patch.size >= work->download.size) {
        QFile::remove(patchPath);
        return;
    }
    // The updater applies the patch exactly like this before it checks the
    // final hash; a patch that would fail there is not published.
    FileDigest rebuilt;
    const bool rebuilds = ReleaseCodec::applyPatch(oldPath, patchPath, scratch) &&
                          digestOf(scratch, &rebuilt, &unread) &&
                          FileHash::sameHash(rebuilt.hash, file.digest.hash);
    QFile::remove(scratch);
    if (!rebuilds) {
        QFile::remove(patchPath);
        work->warnings.append(
            QStringLiteral("no patch from %1: it does not rebuild %2").arg(oldPath, file.path));
        return;
    }
    work->patches.append({treeNumber, patch, old, patchPath});
}

bool ReleaseBuilder::claimTempName(const QString &name, QString *error) {
    if (m_TempNames.contains(name)) {
        *error = QStringLiteral(
                     "two downloads would share the name %1 in the updater's temporary directory")
                     .arg(name);
        return false;
    }
    m_TempNames.insert(name);
    return true;
}

bool ReleaseBuilder::addTreeLines(QString *error) {
    // Link and mode lines are written only into the client product ini.
    if (m_Options.pass != ReleasePass::Client) {
        return true;
    }
    const QMap<QString, QString> &links = m_NewTree.links();
    for (auto it = links.cbegin(); it != links.cend(); ++it) {
        if (!m_Ini.addLink(it.key(), it.value())) {
            *error = m_Ini.error();
            return false;
        }
        ++m_Summary.links;
    }
    // Mode lines are added after all link lines, so addMode's check against the link section sees
    // every link.
    for (auto it = m_NewTree.files().cbegin(); it != m_NewTree.files().cend(); ++it) {
        if (!m_Ini.addMode(it.key(), m_NewTree.isExecutable(it.key()))) {
            *error = m_Ini.error();
            return false;
        }
    }
    return true;
}

bool ReleaseBuilder::addCommandLines(QString *error) {
    // Pre-install commands are added before post-install ones, and each list keeps its
    // command-line order.
    const struct {
        const QList<CommandOption> &commands;
        ProductIniWriter::Phase phase;
    } kLists[] = {{m_Options.preInstall, ProductIniWriter::Phase::PreInstall},
                  {m_Options.postInstall, ProductIniWriter::Phase::PostInstall}};
    for (const auto &list : kLists) {
        for (const CommandOption &command : list.commands) {
            if (!m_Ini.addCommand(list.phase, command.name, command.args, command.optional)) {
                *error = m_Ini.error();
                return false;
            }
        }
    }
    return true;
}

// The digest is taken after signing, and the container is checked against that digest.
// m_ScratchPath is free for this unpack because the file jobs use their own scratch paths.
bool ReleaseBuilder::writeProductIni(const QString &versionDir, QString *error) {
    const QString iniPath =
        versionDir + QLatin1Char('/') + ReleasePlan::productIniName(m_Options.pass);
    const QString compressed = iniPath + ReleasePlan::kContainerSuffix;
    FileDigest digest;
    if (!m_Ini.write(iniPath, error) || !ReleaseKeys::sign(iniPath, m_Key, error) ||
        !digestOf(iniPath, &digest, error) ||
        !makeContainer(iniPath, digest, compressed, m_ScratchPath, error)) {
        return false;
    }
    // Only the compressed ini and its signature are served.
    QFile::remove(iniPath);
    return true;
}

// Everything in an existing version directory that this returns false for belongs to the other
// pass and is carried over.
bool ReleaseBuilder::isOwnedByPass(const QString &entryName) const {
    const QString iniName = ReleasePlan::productIniName(m_Options.pass);
    if (entryName.startsWith(iniName)) {
        return true;
    }
    if (m_Options.pass == ReleasePass::Updater) {
        return entryName == ReleasePlan::kUpdaterSection;
    }
    return entryName == ReleasePlan::kClientSection ||
           entryName == ReleasePlan::kCommonClientSection;
}

bool ReleaseBuilder::carryOverOtherPass(const QString &existing, const QString &staged,
                                        QString *error) const {
    const QDir existingDir(existing);
    // With no published version yet, there is nothing to carry over.
    if (!existingDir.exists()) {
        return true;
    }
    const QStringList entries =
        existingDir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString &entry : entries) {
        if (isOwnedByPass(entry)) {
            continue;
        }
        const QString from = existingDir.filePath(entry);
        QStringList files;
        if (QFileInfo(from).isDir()) {
            // Directories are walked for files only, hidden ones included, so empty directories
            // are not recreated.
            QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                files.append(it.next());
            }
        } else {
            files.append(from);
        }
        for (const QString &file : qAsConst(files)) {
            // relativeFilePath keeps each file at the same place below the version directory.
            const QString to = staged + QLatin1Char('/') + existingDir.relativeFilePath(file);
            if (!makeParentDir(to, error) || !linkOrCopy(file, to)) {
                *error = QStringLiteral("cannot carry %1 over into the new release").arg(file);
                return false;
            }
        }
    }
    return true;
}

bool ReleaseBuilder::installVersionDir(const QString &stagingRoot, QString *error) const {
    const QString name = QString::number(m_Options.version);
    const QString target = QDir(m_Options.outRoot).filePath(name);
    const QString staged = stagingRoot + QLatin1Char('/') + name;
    // The replaced tree moves into the staging directory, which is removed
    // with everything in it when the build ends.
    const QString previous = stagingRoot + QStringLiteral("/previous");
    const bool hadPrevious = QFileInfo::exists(target);
    // The published directory moves aside first so that the staged one can take its name. If the
    // second move fails, the old directory is moved back.
    if (hadPrevious && !QDir().rename(target, previous)) {
        *error = QStringLiteral("cannot move %1 aside").arg(target);
        return false;
    }
    if (!QDir().rename(staged, target)) {
        if (hadPrevious) {
            // The result is ignored: the build has already failed, and the error names the move
            // that failed.
            QDir().rename(previous, target);
        }
        *error = QStringLiteral("cannot move the new release to %1").arg(target);
        return false;
    }
    return true;
}

void ReleaseBuilder::reportProgress(int done, quint64 bytesDone) {
    if (!m_ProgressOnTerminal) {
        return;
    }
    // Back to the line's start, then the line and an erase of what a longer
    // line before it left.
    *m_Progress << "\r"
                << BuildProgress::line(done, m_Plan.files().size(), bytesDone,
                                       m_NewTree.totalBytes(),
                                       QDateTime::currentMSecsSinceEpoch() - m_StartMs)
                << "\x1b[K";
    m_Progress->flush();
}

QString ReleaseBuilder::summaryText() const {
    // Signed, so a published total above the input prints as a negative saving instead of wrapping
    // around.
    const qint64 compressionSaved =
        static_cast<qint64>(m_Summary.inputBytes) - static_cast<qint64>(m_Summary.publishedBytes);
    return QStringLiteral(
               "%1 pass, version %2: %3 files (%4 compressed, %5 stored), %6 bytes in, %7 bytes "
               "published, compression saved %8 bytes; %9 patches (%10 bytes, saved %11 bytes); "
               "%12 deletes; %13 links")
        .arg(m_Options.pass == ReleasePass::Client ? QStringLiteral("client")
                                                   : QStringLiteral("updater"))
        .arg(m_Options.version)
        .arg(m_Summary.files)
        .arg(m_Summary.containers)
        .arg(m_Summary.storedFiles)
        .arg(m_Summary.inputBytes)
        .arg(m_Summary.publishedBytes)
        .arg(compressionSaved)
        .arg(m_Summary.patches)
        .arg(m_Summary.patchBytes)
        .arg(m_Summary.patchSavedBytes)
        .arg(m_Summary.deletes)
        .arg(m_Summary.links);
}
