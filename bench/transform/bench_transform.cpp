// Runs one of the updater's transform workers on a pool thread, as the
// update does, in a process set up as the updater's (allocator settings,
// Qt core): run.sh measures its peak memory. Prints one result line.
//
//   bench_transform patch OLD PATCH NEW LIMIT   FileFuncPatch
//   bench_transform unpack CONTAINER NEW LIMIT  FileUnpackFunc_lzma2
#include <QCoreApplication>
#include <QThreadPool>

#include <cstdio>

#include "filetaskspecification_patch.h"
#include "fileunpacktaskspecification_lzma2.h"
#include "heaptrim.h"

namespace {

// The updater writes no log unless its marker exists; the benchmark measures
// that default, so diagnostic lines are dropped instead of printed.
void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) {}

bool runTransform(const QStringList &args) {
    const QString &kind = args.at(1);
    const quint64 limit = args.last().toULongLong();
    if (kind == QLatin1String("patch") && args.size() == 6) {
        return FileFuncPatch::patchFile(args.at(2), args.at(3), args.at(4), limit);
    }
    if (kind == QLatin1String("unpack") && args.size() == 5) {
        return FileUnpackFunc_lzma2::unpackFile(args.at(2), args.at(3), limit) == vxdelta::C_OK;
    }
    std::fprintf(stderr,
                 "usage: bench_transform patch OLD PATCH NEW LIMIT\n"
                 "       bench_transform unpack CONTAINER NEW LIMIT\n");
    return false;
}

}  // namespace

int main(int argc, char *argv[]) {
    HeapTrim::configureAllocator();
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(dropMessage);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 5) {
        runTransform({QString(), QString()});
        return 2;
    }
    bool ok = false;
    QThreadPool::globalInstance()->start([&args, &ok] { ok = runTransform(args); });
    QThreadPool::globalInstance()->waitForDone();
    std::printf("%s %s\n", qPrintable(args.at(1)), ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
