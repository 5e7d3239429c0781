#include "fileplacement.h"

#include <fcntl.h>
#include <sys/stat.h>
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

/// Folder of the temporary directory that keeps the installed entries a
/// replacement took the place of, under their tree paths. The dot keeps it
/// apart from the download names and the updater tree.
const char kReplacedDir[] = ".vxm_replaced";

/// lstat(2) of `path`; false when there is nothing.
bool linkStatus(const QString &path, struct stat *status) {
    return ::lstat(QFile::encodeName(path).constData(), status) == 0;
}

/// The raw target of the link at `path`; false when it is none.
bool readLinkBytes(const QString &path, QByteArray *target) {
    QByteArray buffer(4096, '\0');
    const ssize_t length =
        ::readlink(QFile::encodeName(path).constData(), buffer.data(), buffer.size());
    if (length < 0 || length >= buffer.size()) {
        return false;
    }
    buffer.truncate(int(length));
    *target = buffer;
    return true;
}

/// A copy of the symbolic link `path` (its own target text) at `copy`.
bool copyLink(const QString &path, const QString &copy) {
    QByteArray target;
    return readLinkBytes(path, &target) &&
           ::symlink(target.constData(), QFile::encodeName(copy).constData()) == 0;
}

}  // namespace

bool isPresent(const QString &path) {
    struct stat status {};
    return linkStatus(path, &status);
}

bool isLink(const QString &path) {
    struct stat status {};
    return linkStatus(path, &status) && S_ISLNK(status.st_mode);
}

bool isRealDirectory(const QString &path) {
    struct stat status {};
    return linkStatus(path, &status) && S_ISDIR(status.st_mode);
}

bool readLinkText(const QString &path, QString *target) {
    QByteArray bytes;
    if (!readLinkBytes(path, &bytes)) {
        return false;
    }
    *target = QFile::decodeName(bytes);
    return true;
}

int fileMode(const QString &path) {
    struct stat status {};
    if (!linkStatus(path, &status) || !S_ISREG(status.st_mode)) {
        return -1;
    }
    return int(status.st_mode & 07777);
}

bool setFileMode(const QString &path, int mode) {
    // O_NONBLOCK keeps a FIFO planted there from blocking the open.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat status {};
    const bool set =
        ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ::fchmod(fd, mode_t(mode)) == 0;
    ::close(fd);
    return set;
}

QString asidePath(const QString &path) {
    return path + kAsideSuffix;
}

QString keptPath(const QString &tempDir, const QString &treePath) {
    return QDir(tempDir).filePath(QLatin1String(kReplacedDir) + QLatin1Char('/') + treePath);
}

QString besidePath(const QString &path) {
    return path + kBesideSuffix;
}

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
    if (!isPresent(path)) {
        return true;
    }
    return QFile::remove(path);
}

bool removeTree(const QString &path) {
    // The system would read the name only up to a NUL: a different entry,
    // which the recursion below would find again and again.
    if (path.contains(QChar(0))) {
        return false;
    }
    if (!isRealDirectory(path)) {
        return removeFile(path);
    }
    bool removed = true;
    const QStringList entries =
        QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        // Judged by lstat: a link inside, to a directory too, goes as a link.
        removed = removeTree(path + QLatin1Char('/') + entry) && removed;
    }
    return removed && ::rmdir(QFile::encodeName(path).constData()) == 0;
}

void removeLeftoverBeside(const QString &path) {
    const QString beside = besidePath(path);
    if (isPresent(beside)) {
        qDebug() << "Removing leftover" << beside << QFile::remove(beside);
    }
}

void removeLeftoverAside(const QString &path) {
    const QString aside = asidePath(path);
    if (isPresent(aside)) {
        qDebug() << "Removing leftover" << aside << removeTree(aside);
    }
}

bool keep(const QString &path, const QString &kept) {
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
        // is then the one left over; one that stays is only a spare copy
        // in the session directory.
        static_cast<void>(removeFile(kept));
        return true;
    }
    if (!crossDevice) {
        return false;
    }
    const QString beside = besidePath(path);
    const bool copied =
        removeFile(beside) && (isLink(kept) ? copyLink(kept, beside) : QFile::copy(kept, beside));
    if (!copied || !renameOver(beside, path)) {
        // The failure is what is reported; a beside file that stays is
        // removed as a leftover by the next replacement of `path`.
        static_cast<void>(removeFile(beside));
        return false;
    }
    QFile::remove(kept);
    return true;
}

}  // namespace FilePlacement
