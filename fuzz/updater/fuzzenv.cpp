/*
 * Gives the updater fuzz targets one shared process setup, built by the first call into
 * environment(): a private temporary directory with TMPDIR, HOME and VXM_CONFIG_DIR pointed into
 * it, a QCoreApplication, and a message handler that drops everything. freshDir takes per-input
 * directories from one counter shared by all stems. writeFile and fail abort on any setup error.
 * snapshot renders a tree as sorted text lines so that two calls compare byte for byte.
 */
#include "fuzzenv.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace fuzzenv {

namespace {

void discardMessage(QtMsgType /*type*/, const QMessageLogContext & /*context*/,
                    const QString & /*text*/) {}

struct Environment {
    Environment() {
        qInstallMessageHandler(discardMessage);
        // Any failure here aborts through fail, so callers of root() never see a half-made
        // environment.
        if (!dir.isValid()) {
            fail("cannot create the private directory");
        }
        for (const char *name : {"tmp", "home", "config"}) {
            if (!QDir(dir.path()).mkpath(QString::fromLatin1(name))) {
                fail("cannot create the private directory");
            }
        }
        // These are set in the body, after every member including the application is built, so
        // only later reads of TMPDIR see the private directory.
        qputenv("TMPDIR", QFile::encodeName(dir.path() + QStringLiteral("/tmp")));
        qputenv("HOME", QFile::encodeName(dir.path() + QStringLiteral("/home")));
        qputenv("VXM_CONFIG_DIR", QFile::encodeName(dir.path() + QStringLiteral("/config/")));
    }

    // Before the application: QTemporaryDir reads TMPDIR as the caller set it.
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/vxmfuzz-XXXXXX")};
    int argc = 1;
    char name[16] = "vxmfuzz";
    char *argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    int turn = 0;  // the last of freshDir's paths
};

Environment &environment() {
    static Environment env;
    return env;
}

void describe(const QFileInfo &info, const QString &name, QByteArray *out) {
    out->append(QFile::encodeName(name));
    // isSymLink is tested first so a link is described by its target text, not through what it
    // points to. A file that cannot be opened still gets the hash of no data.
    if (info.isSymLink()) {
        out->append(" -> ").append(QFile::encodeName(info.symLinkTarget()));
    } else if (info.isDir()) {
        out->append(" dir");
    } else {
        QFile file(info.filePath());
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (file.open(QIODevice::ReadOnly)) {
            hash.addData(&file);
        }
        out->append(' ').append(hash.result().toHex());
    }
    out->append(' ').append(QByteArray::number(int(info.permissions()), 16)).append('\n');
}

}  // namespace

QString root() {
    return environment().dir.path();
}

QString freshDir(const QString &stem) {
    // QSettings keeps what it parsed of every path it has read; a few dozen
    // paths in turn keep that cache small, and each comes back late enough
    // that its file's time stamp differs from the parsed one.
    constexpr int kPaths = 64;
    Environment &env = environment();
    // Example: the first call gives stem1, the 64th stem0 and the 65th stem1 again. The counter is
    // shared, so calls with different stems each advance it.
    env.turn = (env.turn + 1) % kPaths;
    QString path = env.dir.filePath(stem + QString::number(env.turn));
    // removeRecursively also succeeds when the directory does not exist yet, as in the first
    // round.
    if (!QDir(path).removeRecursively() || !QDir().mkpath(path)) {
        fail("cannot create a directory for the input");
    }
    return path;
}

void writeFile(const QString &path, const uint8_t *data, size_t size) {
    writeFile(path, QByteArray(reinterpret_cast<const char *>(data), int(size)));
}

void writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size()) {
        fail("cannot write an input file");
    }
}

QByteArray snapshot(const QString &dir, const QString &skipPrefix) {
    QByteArray out;
    const QDir base(dir);
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    QStringList names;
    while (it.hasNext()) {
        it.next();
        const QString name = base.relativeFilePath(it.filePath());
        // The prefix is matched against the whole relative path, so everything nested below a
        // skipped entry is dropped too.
        if (skipPrefix.isEmpty() || !name.startsWith(skipPrefix)) {
            names.append(name);
        }
    }
    // Sorting makes the output independent of the iterator's order.
    names.sort();
    for (const QString &name : qAsConst(names)) {
        describe(QFileInfo(base.filePath(name)), name, &out);
    }
    return out;
}

void fail(const char *what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    // abort does not flush stdio streams, so the message is flushed first.
    std::fflush(stderr);
    std::abort();
}

}  // namespace fuzzenv
