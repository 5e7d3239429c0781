/*
 * Helpers for the release and pipeline tests: they build, copy and read file trees, serve a tree
 * over the test HTTP server, run the release tool as a child process, and run the updater's list
 * step synchronously. Paths are relative to a root and joined with "/", and tree snapshots are
 * maps from relative path to content, so two trees under different roots can be compared directly.
 * Noise comes from seeded generators, so the sample trees, and a release built from them, are the
 * same on every run.
 */
#include "releasetestsupport.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QUrl>

#include "configuration.h"
#include "makedownloadreplacelisttaskspecification.h"
#include "testhttpserver.h"

namespace releasetest {

// The same prefix the pipeline tests give the updater as its base URL.
const QByteArray kBasePath = "/updater-images/client/";

void serveTree(vxmtest::TestHttpServer *server, const QString &root) {
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        // Percent-encoding keeps "/" as is, so "Resources/new file.txt" is registered as
        // "Resources/new%20file.txt", the form the request line carries. Content is read now, so
        // later edits to the tree need another call.
        server->setReply(
            kBasePath + QUrl::toPercentEncoding(QDir(root).relativeFilePath(file), "/"),
            vxmtest::HttpReply::ok(readFile(file)));
    }
}

bool writeFile(const QString &root, const QString &relative, const QByteArray &data) {
    const QString path = root + QLatin1Char('/') + relative;
    // The result of mkpath is not checked; a missing directory shows up as a failed open.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A short write counts as a failure; empty data writes 0 of 0 bytes and succeeds, creating an
    // empty file.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

bool makeTree(const QString &root, const QStringList &entries) {
    static const QString kArrow = QStringLiteral(" -> ");
    for (const QString &entry : entries) {
        bool ok = false;
        // The arrow form is tested first, so an entry such as "lib -> ../x" becomes a link
        // root/lib whose target text is "../x", left unresolved.
        const int arrow = entry.indexOf(kArrow);
        if (arrow >= 0) {
            const QString link = root + QLatin1Char('/') + entry.left(arrow);
            ok = QDir().mkpath(QFileInfo(link).path()) &&
                 ::symlink(QFile::encodeName(entry.mid(arrow + kArrow.size())).constData(),
                           QFile::encodeName(link).constData()) == 0;
        } else if (entry.endsWith(QLatin1Char('/'))) {
            ok = QDir(root).mkpath(entry);
        } else {
            // A trailing "*" marks an executable: "bin/run*" writes root/bin/run, holding the text
            // "bin/run", with mode 0755.
            const bool executable = entry.endsWith(QLatin1Char('*'));
            const QString path = executable ? entry.chopped(1) : entry;
            const QFile::Permissions mode =
                QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther |
                (executable ? QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther
                            : QFile::Permissions());
            ok = writeFile(root, path, path.toUtf8()) &&
                 QFile::setPermissions(root + QLatin1Char('/') + path, mode);
        }
        // Stops at the first failing entry; entries made before it stay on disk.
        if (!ok) {
            return false;
        }
    }
    return true;
}

QByteArray readFile(const QString &path) {
    QFile file(path);
    // An unreadable file and an empty one both give an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString sha512(const QByteArray &data) {
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha512).toHex());
}

QByteArray noise(int size, quint32 seed) {
    // A seeded generator gives the same sequence for the same seed; bounded(256) yields 0 to 255.
    QRandomGenerator generator(seed);
    QByteArray bytes(size, '\0');
    for (char &byte : bytes) {
        byte = static_cast<char>(generator.bounded(256));
    }
    return bytes;
}

QByteArray libraryVersion(int version) {
    QByteArray bytes = noise(30000, 7);
    // Version 1 sets bytes 1000 to 1039 to 'b' and inserts "version " once at 20000 (30008 bytes);
    // version 2 sets bytes 2000 to 2039 to 'c' and inserts it twice (30016 bytes).
    bytes.replace(1000 * version, 40, QByteArray(40, static_cast<char>('a' + version)));
    bytes.insert(20000, QByteArray("version ").repeated(version));
    return bytes;
}

bool makeSampleTrees(const QString &oldRoot, const QString &newRoot) {
    const QByteArray gzipMagic("\x1f\x8b", 2);
    const QList<QPair<QString, QByteArray>> oldFiles = {
        {"MacOS/vxmclient_mac", noise(3000, 1)},
        {"Resources/readme.txt", QByteArray("same in both\n").repeated(100)},
        {"Resources/gone.txt", "only in the old tree"},
        {"Resources/olddir/x.txt", "a directory the new tree lacks"},
        {"Frameworks/data.gz", gzipMagic + noise(2000, 2)},
        {"SharedSupport/update.ini.default", "x"},
        {"Frameworks/libcore.dylib", libraryVersion(1)},
    };
    const QList<QPair<QString, QByteArray>> newFiles = {
        {"MacOS/vxmclient_mac", noise(3000, 3)},
        {"Resources/readme.txt", QByteArray("same in both\n").repeated(100)},
        {"Resources/new file.txt", QByteArray("added, compresses\n").repeated(50)},
        {"Frameworks/data.gz", gzipMagic + noise(2000, 4)},
        {"SharedSupport/update.ini.default", "y"},
        {"empty.txt", QByteArray()},
        {"Frameworks/libcore.dylib", libraryVersion(2)},
    };
    for (const auto &file : oldFiles) {
        if (!writeFile(oldRoot, file.first, file.second)) {
            return false;
        }
    }
    for (const auto &file : newFiles) {
        if (!writeFile(newRoot, file.first, file.second)) {
            return false;
        }
    }
    return true;
}

bool copyTree(const QString &from, const QString &to) {
    // Only files are visited, hidden ones included, so empty directories are not copied; a link to
    // a file is copied as a plain file holding its target's content.
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        if (!writeFile(to, QDir(from).relativeFilePath(file), readFile(file))) {
            return false;
        }
    }
    return true;
}

QMap<QString, QByteArray> contentsOf(const QString &root) {
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        files.insert(QDir(root).relativeFilePath(file), readFile(file));
    }
    return files;
}

ToolRun runTool(const QStringList &args, const QString &workingDir) {
    QProcess process;
    if (!workingDir.isEmpty()) {
        process.setWorkingDirectory(workingDir);
    }
    process.start(QStringLiteral(VXM_RELEASE_TOOL), args);
    ToolRun run;
    // A run that does not end within 120 s or ends abnormally returns with status -1 and empty
    // output.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        return run;
    }
    run.status = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QStringList entriesOf(const QString &dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

ListStepResult runListStep(int isClientUpdate, const QString &tempDir, const QString &installDir) {
    Configuration configuration;
    configuration.m_IsClientUpdate = isClientUpdate;
    configuration.m_TempDir = tempDir;
    configuration.m_InstallDir = installDir + QLatin1Char('/');
    ListStepResult result;
    // The step writes its lists straight into the result; its messages are collected in emission
    // order.
    MakeDownloadReplaceListFunc func(&configuration, &result.lists);
    QObject::connect(&func, &ASyncFunc::message,
                     [&result](const QString &text) { result.messages.append(text); });
    // run() does the whole step before returning, so no event loop is needed.
    result.ok = func.run();
    return result;
}

}  // namespace releasetest
