/*
 * Builds the in-memory picture of one release directory tree and refuses any tree that cannot be
 * published as it is. scan walks the root without following links, and addEntry sorts each entry
 * into files (hashed by addFile), directories or links. settleLinks then decides every recorded
 * link. It first turns the links the policy publishes as files into file entries, then checks each
 * remaining link for containment and, through resolveInTree, for naming an entry of the tree.
 * Refusals are collected so that one failing scan reports all of them. scan clears every
 * collection first, so the queries reflect only the last successful scan.
 */
#include "releasetree.h"

#include <limits.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include "filehash.h"
#include "linkrule.h"

namespace {

/// Links followed to resolve one path in the tree, as the kernel's limit:
/// a cycle of links names nothing.
constexpr int kMaxLinkHops = 40;

// Hint added to a refusal that a file option could lift; %1 is the link's tree path.
const QString kUseFileOption =
    QStringLiteral("; use --link-as-file %1 or --links-as-files to publish its target as a file");

bool readLinkText(const QString &path, QString *target) {
    QByteArray buffer(PATH_MAX, '\0');
    const ssize_t length =
        ::readlink(QFile::encodeName(path).constData(), buffer.data(), buffer.size());
    // readlink does not add a terminator and returns at most the buffer size, so a length equal to
    // the size may mean the text was cut off and is treated like an error.
    if (length < 0 || length >= buffer.size()) {
        return false;
    }
    *target = QFile::decodeName(buffer.left(static_cast<int>(length)));
    return true;
}

/// What keeps a link with a target that is not contained from being
/// published as a link; empty for a contained target.
QString uncontainedFault(const QString &path, const QString &target) {
    // why receives LinkRule's reason and is used only in the last message.
    QString why;
    if (LinkRule::isContainedTarget(path, target, &why)) {
        return QString();
    }
    // An absolute target cannot become contained by placing the link deeper, so it is told apart
    // first.
    if (target.startsWith(QLatin1Char('/'))) {
        return QStringLiteral("symbolic link to an absolute path");
    }
    // Placed deep enough, a target that only climbs too far is contained;
    // any other fault stays.
    const QString deeper = QStringLiteral("d/").repeated(target.size()) + path;
    // Example: path "a/l" with target "../../x" gives "d/" seven times before "a/l", nine levels
    // deep, so climbing two levels stays inside and the fault is "outside the tree". A target of n
    // characters holds fewer than n ".." components, so n extra levels are enough.
    if (LinkRule::isContainedTarget(deeper, target)) {
        return QStringLiteral("symbolic link leads outside the tree");
    }
    return QStringLiteral("symbolic link with a target the updater refuses: %1").arg(why);
}

/// What keeps a link from being published as a link, dangling aside;
/// empty when nothing does.
QString linkFault(const QString &path, const QString &target, bool publishLinks) {
    // In the updater product every link is refused, whatever its target.
    if (!publishLinks) {
        return QStringLiteral("symbolic link in the updater product, which cannot hold links");
    }
    return uncontainedFault(path, target);
}

// Builds "PATH: FAULT (TARGET)TAIL", e.g. "bin/x: dangling symbolic link (../y)".
QString refusalLine(const QString &path, const QString &fault, const QString &target,
                    const QString &tail) {
    return QStringLiteral("%1: %2 (%3)%4").arg(path, fault, target, tail);
}

}  // namespace

bool ReleaseTree::scan(const QString &root, const LinkPolicy &policy, QString *error) {
    // Clearing everything lets the same object scan another root without keeping earlier entries.
    m_Files.clear();
    m_Executables.clear();
    m_Links.clear();
    m_LinksAsFiles.clear();
    m_Directories.clear();
    const QFileInfo rootInfo(root);
    if (!rootInfo.isDir() || !rootInfo.isReadable()) {
        *error = QStringLiteral("%1 is not a readable directory").arg(root);
        return false;
    }
    // An absolute root keeps relativeFilePath in addEntry and absolutePath consistent.
    m_Root = rootInfo.absoluteFilePath();
    // Without FollowSymlinks the iterator does not descend into linked directories. Hidden and
    // System also list dot files and special files, so addEntry can refuse special files.
    QDirIterator it(m_Root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // The first failing entry ends the scan, and its error stands alone.
        if (!addEntry(it.next(), error)) {
            return false;
        }
    }
    QMap<QString, QString> refusals;
    // settleLinks fails only when hashing fails; link problems go to refusals instead.
    if (!settleLinks(policy, &refusals, error)) {
        return false;
    }
    if (!refusals.isEmpty()) {
        // QMap values come in key order, so the lines are sorted by path and end with a count line
        // such as "ROOT: 2 symbolic links cannot be published".
        QStringList lines = refusals.values();
        lines.append(refusals.size() == 1
                         ? QStringLiteral("%1: 1 symbolic link cannot be published").arg(m_Root)
                         : QStringLiteral("%1: %2 symbolic links cannot be published")
                               .arg(m_Root)
                               .arg(refusals.size()));
        *error = lines.join(QLatin1Char('\n'));
        return false;
    }
    // Checked after settleLinks, because links published as files count as files.
    if (m_Files.isEmpty()) {
        *error = QStringLiteral("%1 holds no files").arg(root);
        return false;
    }
    return true;
}

bool ReleaseTree::addEntry(const QString &absolute, QString *error) {
    const QFileInfo info(absolute);
    // The "/"-separated path relative to m_Root is the key in every collection.
    const QString relative = QDir(m_Root).relativeFilePath(absolute);
    QString why;
    // Every entry kind, including directories and links, must carry a name the product ini can
    // hold.
    if (!ProductIniWriter::isPublishableName(relative, &why)) {
        *error = QStringLiteral("%1: cannot be published: %2").arg(absolute, why);
        return false;
    }
    // Tested before isReadable, isDir and isFile, which QFileInfo answers for the link's target.
    // The link itself is recorded only by its text.
    if (info.isSymLink()) {
        QString target;
        if (!readLinkText(absolute, &target)) {
            *error = QStringLiteral("%1: symbolic link cannot be read").arg(absolute);
            return false;
        }
        m_Links.insert(relative, target);
        return true;
    }
    if (!info.isReadable()) {
        *error = QStringLiteral("%1: not readable").arg(absolute);
        return false;
    }
    if (info.isDir()) {
        // The iterator silently skips a directory it cannot list.
        if (!info.isExecutable()) {
            *error = QStringLiteral("%1: directory cannot be listed").arg(absolute);
            return false;
        }
        // Recorded so resolveInTree can check that a link target's parent paths are directories.
        m_Directories.insert(relative);
        return true;
    }
    // Sockets, FIFOs and device files end here.
    if (!info.isFile()) {
        *error = QStringLiteral("%1: not a regular file").arg(absolute);
        return false;
    }
    return addFile(relative, absolute, error);
}

bool ReleaseTree::addFile(const QString &relative, const QString &absolute, QString *error) {
    // For a link published as a file, QFileInfo and the hash follow it.
    const QFileInfo info(absolute);
    FileDigest digest;
    // Any status other than Ok refuses the file.
    if (FileHash::sha512Hex(absolute, &digest.hash) != FileHash::Status::Ok) {
        *error = QStringLiteral("%1: cannot be read").arg(absolute);
        return false;
    }
    digest.size = static_cast<quint64>(info.size());
    m_Files.insert(relative, digest);
    // Any one of the three execute bits marks the file executable.
    if ((info.permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther)) != 0) {
        m_Executables.insert(relative);
    }
    return true;
}

bool ReleaseTree::settleLinks(const LinkPolicy &policy, QMap<QString, QString> *refusals,
                              QString *error) {
    // Links published as files first: the others may lead to them.
    const QMap<QString, QString> recorded = m_Links;
    // Iterates a copy because entries are removed from m_Links inside the loop.
    for (auto it = recorded.cbegin(); it != recorded.cend(); ++it) {
        const QString fault = linkFault(it.key(), it.value(), policy.publishLinks);
        // Only links named in asFiles, or links with a fault when refusedAsFiles is set, go on. A
        // merely dangling link has no fault here, so it is judged in the second loop. Example:
        // "lib/x" -> "/opt/x" with no options has a fault but is skipped, then refused below with
        // the option hint.
        if (!policy.asFiles.contains(it.key()) && (fault.isEmpty() || !policy.refusedAsFiles)) {
            continue;
        }
        const QString absolute = absolutePath(it.key());
        const QFileInfo target(absolute);
        // QFileInfo follows the link on this host, so false means its target is missing.
        if (!target.exists()) {
            refusals->insert(it.key(),
                             refusalLine(it.key(), QStringLiteral("dangling symbolic link"),
                                         it.value(), QString()));
        } else if (!target.isFile() || !target.isReadable()) {
            refusals->insert(
                it.key(),
                refusalLine(it.key(), fault.isEmpty() ? QStringLiteral("symbolic link") : fault,
                            it.value(),
                            QStringLiteral("; its target is not a readable regular "
                                           "file, so it cannot be published as a "
                                           "file")));
        } else {
            // A read failure ends the scan at once, unlike a refusal.
            if (!addFile(it.key(), absolute, error)) {
                return false;
            }
            // Moving the path into m_Files lets resolveInTree see a file there when other links
            // lead through it.
            m_Links.remove(it.key());
            m_LinksAsFiles.insert(it.key());
        }
    }
    for (auto it = m_Links.cbegin(); it != m_Links.cend(); ++it) {
        // A link already refused above gets no second line.
        if (!refusals->contains(it.key())) {
            const QString line = linkRefusal(it.key(), it.value(), policy.publishLinks);
            if (!line.isEmpty()) {
                refusals->insert(it.key(), line);
            }
        }
    }
    return true;
}

QString ReleaseTree::linkRefusal(const QString &path, const QString &target,
                                 bool publishLinks) const {
    const QString fault = linkFault(path, target, publishLinks);
    if (!fault.isEmpty()) {
        // Containment faults get the file-option hint; a dangling target could not be published as
        // a file either, so that line has none.
        return refusalLine(path, fault, target, kUseFileOption.arg(path));
    }
    QString textual;
    QString resolved;
    // One hop counter is shared by every nested resolveInTree call.
    int hops = 0;
    if (!LinkRule::resolveTarget(path, target, &textual) ||
        !resolveInTree(textual, &hops, &resolved)) {
        return refusalLine(path, QStringLiteral("dangling symbolic link"), target, QString());
    }
    return QString();
}

bool ReleaseTree::resolveInTree(const QString &path, int *hops, QString *resolved) const {
    QString real;  // "" is the root
    // Empty parts are skipped, so an empty path resolves to the root "".
    for (const QString &component : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // Only a directory holds entries.
        if (!real.isEmpty() && !m_Directories.contains(real)) {
            return false;
        }
        QString next = real.isEmpty() ? component : real + QLatin1Char('/') + component;
        const auto link = m_Links.constFind(next);
        if (link != m_Links.cend()) {
            QString textual;
            // The shared counter makes a cycle such as "a" -> "b", "b" -> "a" fail on hop 41
            // instead of recursing forever. The link's text is resolved from the link's own path,
            // and its link-free result replaces next.
            if (++*hops > kMaxLinkHops || !LinkRule::resolveTarget(next, link.value(), &textual) ||
                !resolveInTree(textual, hops, &next)) {
                return false;
            }
        } else if (!m_Files.contains(next) && !m_Directories.contains(next)) {
            return false;
        }
        real = next;
    }
    *resolved = real;
    return true;
}

bool ReleaseTree::endsAt(const QString &path) const {
    QString current = path;
    // Example: "a/b/c" checks "a/b/c", then "a/b", then "a", and stops at the empty string.
    // Directories never end the walk.
    while (!current.isEmpty()) {
        if (m_Files.contains(current) || m_Links.contains(current)) {
            return true;
        }
        const int slash = current.lastIndexOf(QLatin1Char('/'));
        current = slash < 0 ? QString() : current.left(slash);
    }
    return false;
}

QString ReleaseTree::absolutePath(const QString &path) const {
    // Plain concatenation; the path is not checked against the tree.
    return m_Root + QLatin1Char('/') + path;
}

quint64 ReleaseTree::totalBytes() const {
    quint64 total = 0;
    // Links published as files are in m_Files and are counted too.
    for (const FileDigest &digest : m_Files) {
        total += digest.size;
    }
    return total;
}
