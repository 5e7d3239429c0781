#include "sessiontempdir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace SessionTempDir {

namespace {

constexpr mode_t kPrivateMode = 0700;

}  // namespace

bool createPrivate(const QString &path) {
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), kPrivateMode) != 0) {
        return false;
    }
    // mkdir honours the creation mask; the mode must not depend on it. The
    // directory is ours alone from its creation on, so the path cannot have
    // been swapped in between.
    return ::chmod(native.constData(), kPrivateMode) == 0;
}

QString distrust(const QString &path) {
    struct stat info {};
    // Cleaned: a trailing separator would make lstat follow a link.
    if (::lstat(QFile::encodeName(QDir::cleanPath(path)).constData(), &info) != 0) {
        return QStringLiteral("it does not exist");
    }
    if (S_ISLNK(info.st_mode)) {
        return QStringLiteral("it is a symbolic link");
    }
    if (!S_ISDIR(info.st_mode)) {
        return QStringLiteral("it is not a directory");
    }
    if (info.st_uid != ::geteuid()) {
        return QStringLiteral("it belongs to another user");
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return QStringLiteral("it is writable by other users");
    }
    return {};
}

bool hasSessionName(const QString &path) {
    return QFileInfo(QDir::cleanPath(path)).fileName().startsWith(QLatin1String("voxmere_temp_"));
}

bool intact(const QString &path) {
    return hasSessionName(path) && distrust(path).isEmpty();
}

}  // namespace SessionTempDir
