/*
 * Moves, keeps and restores files by name, treating a symbolic link as an entry of its own rather
 * than following it. keep gives a file a second name, and restore moves that name back over the
 * original. When rename crosses file systems, restore stages a copy under the path plus the beside
 * suffix. namesBesideFile lets callers recognise such staging names and the aside ones.
 */
#include "fileplacement.h"

#include <unistd.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace FilePlacement {

const QLatin1String kBesideSuffix(".vxm_new");
const QLatin1String kAsideSuffix(".vxm_old");

namespace {

bool isLink(const QString &path) {
    return QFileInfo(path).isSymLink();
}

/// A copy of the symbolic link `path` (its own target text) at `copy`.
bool copyLink(const QString &path, const QString &copy) {
    // readlink does not terminate the text, and a length that fills the buffer may have been cut
    // short, so that case is refused.
    QByteArray target(4096, '\0');
    const ssize_t length =
        ::readlink(QFile::encodeName(path).constData(), target.data(), target.size());
    if (length < 0 || length >= target.size()) {
        return false;
    }
    target.truncate(int(length));
    return ::symlink(target.constData(), QFile::encodeName(copy).constData()) == 0;
}

}  // namespace

QString besidePath(const QString &path) {
    return path + kBesideSuffix;
}

// Example: a\b.vxm_old\c and x.vxm_new/y both match, but x.vxm_newer does not.
bool namesBesideFile(const QString &path) {
    QString normalized = path;
    normalized.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QStringList components = normalized.split(QLatin1Char('/'));
    return std::any_of(components.begin(), components.end(), [](const QString &component) {
        return component.endsWith(kBesideSuffix) || component.endsWith(kAsideSuffix);
    });
}

bool renameOver(const QString &from, const QString &to, bool *crossDevice) {
    const bool renamed =
        std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
    if (crossDevice != nullptr) {
        *crossDevice = !renamed && errno == EXDEV;
    }
    return renamed;
}

bool removeFile(const QString &path) {
    // QFileInfo::exists follows links, so the isLink test keeps a dangling link from counting as
    // already gone.
    if (!QFileInfo::exists(path) && !isLink(path)) {
        return true;
    }
    return QFile::remove(path);
}

void removeLeftoverBeside(const QString &path) {
    const QString beside = besidePath(path);
    if (QFileInfo::exists(beside) || isLink(beside)) {
        qDebug() << "Removing leftover" << beside << QFile::remove(beside);
    }
}

bool keep(const QString &path, const QString &kept) {
    // The old second name is removed first, since link(2) will not replace an existing name.
    if (!removeFile(kept) || !QDir().mkpath(QFileInfo(kept).absolutePath())) {
        return false;
    }
    // link(2) does not follow a symbolic link at `path`: the link itself
    // gets the second name.
    if (::link(QFile::encodeName(path).constData(), QFile::encodeName(kept).constData()) == 0) {
        return true;
    }
    return isLink(path) ? copyLink(path, kept) : QFile::copy(path, kept);
}

bool restore(const QString &kept, const QString &path) {
    bool crossDevice = false;
    if (renameOver(kept, path, &crossDevice)) {
        // rename(2) of two names of one file does nothing; the kept name
        // is then the one left over.
        removeFile(kept);
        return true;
    }
    if (!crossDevice) {
        return false;
    }
    const QString beside = besidePath(path);
    // The copy lands beside the target on its own file system, so the final rename there replaces
    // path in one step.
    const bool copied =
        removeFile(beside) && (isLink(kept) ? copyLink(kept, beside) : QFile::copy(kept, beside));
    if (!copied || !renameOver(beside, path)) {
        removeFile(beside);
        return false;
    }
    // kept is removed only once path holds its copy.
    QFile::remove(kept);
    return true;
}

}  // namespace FilePlacement
