// Copy, gzip unpack and patch tasks on the real thread pool and event loop.

#include <zlib.h>

#include <QTemporaryDir>
#include <QtTest>

#include "filecopytaskspecification.h"
#include "fileopstest.h"
#include "filetaskspecification_patch.h"
#include "fileunpacktaskspecification_lzma2.h"
#include "fileunpacktaskspecification_zip.h"
#include "vxdelta.h"

namespace {

// Selects which task specification makeTask builds for a row.
enum class Op { Copy, Gzip, Lzma2, Patch };

/// A gzip member (header, deflate data, trailer) holding `content`.
QByteArray gzipped(const QByteArray &content) {
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of a zlib
    // wrapper. deflateBound sizes the buffer so that one Z_FINISH call completes the stream; any
    // other outcome returns an empty array.
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        return QByteArray();
    }
    QByteArray out(int(deflateBound(&stream, uLong(content.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(content.constData()));
    stream.avail_in = uInt(content.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return status == Z_STREAM_END ? out : QByteArray();
}

QByteArray sampleText() {
    QByteArray text;
    // 2000 numbered lines, so each line differs and the data compresses to more than a few bytes.
    for (int i = 0; i < 2000; ++i) {
        text += "line " + QByteArray::number(i) + " of the sample\n";
    }
    return text;
}

/// A gzip stream whose deflate data has been overwritten in the middle.
QByteArray damagedGzip() {
    QByteArray data = gzipped(sampleText());
    // Inverts 16 bytes starting at the middle, leaving the header at the front intact.
    for (int i = data.size() / 2; i < data.size() / 2 + 16; ++i) {
        data[i] = char(~data[i]);
    }
    return data;
}

/// A gzip stream cut off before its end (no trailer, last block missing).
QByteArray truncatedGzip() {
    const QByteArray data = gzipped(sampleText());
    // Keeps the first half only, so both the trailer and the end of the deflate data are lost.
    return data.left(data.size() / 2);
}

/// The engine's compressed container of `content`; null if it cannot be made.
QByteArray containerOf(const QByteArray &content) {
    // Both files live in a scratch directory that is removed on return; on any failure the result
    // is an empty array.
    const QTemporaryDir dir;
    const QByteArray in = dir.filePath(QStringLiteral("in")).toUtf8();
    const QByteArray out = dir.filePath(QStringLiteral("out")).toUtf8();
    if (!writeFile(QString::fromUtf8(in), content) ||
        !vxdelta::CompressFile(in.constData(), out.constData(), false)) {
        return QByteArray();
    }
    return readFile(QString::fromUtf8(out));
}

/// A container whose compressed payload has been altered near its end.
QByteArray damagedContainer() {
    QByteArray data = containerOf(sampleText());
    // The guard leaves a too-short or empty container unchanged; otherwise the byte 8 from the end
    // is inverted.
    if (data.size() > 8) {
        data[data.size() - 8] = char(~data[data.size() - 8]);
    }
    return data;
}

/// Writes "src", "patch" and "dst" under the root; a null content leaves
/// that file out.
bool writeInputs(const TestRoot &root, const QByteArray &source, const QByteArray &patch,
                 const QByteArray &existing) {
    const QList<QPair<QString, QByteArray>> files{{QStringLiteral("src"), source},
                                                  {QStringLiteral("patch"), patch},
                                                  {QStringLiteral("dst"), existing}};
    for (const auto &file : files) {
        // A null array skips the file, while an empty but non-null array such as QByteArray("")
        // writes an empty one.
        if (!file.second.isNull() && !writeFile(root.path(file.first), file.second)) {
            return false;
        }
    }
    return true;
}

// The caller owns the returned task; a null journal means the task records nothing. nullptr is
// returned only for a value outside Op.
TaskSpecification *makeTask(Op op, RollbackDataList *journal, const QString &src,
                            const QString &patch, const QString &dst) {
    switch (op) {
        case Op::Copy:
            return new FileCopyTaskSpecification(journal, src, dst, nullptr, 1.0);
        case Op::Gzip:
            return new FileUnpackTaskSpecification_zip(journal, src, dst, nullptr, 1.0);
        case Op::Lzma2:
            return new FileUnpackTaskSpecification_lzma2(journal, src, dst, nullptr, 1.0);
        case Op::Patch:
            return new FileTaskSpecification_patch(journal, src, patch, dst, nullptr, 1.0);
    }
    return nullptr;
}

}  // namespace

// Needed so that Op can be a test data column and be fetched.
Q_DECLARE_METATYPE(Op)

class TestSlowFileOps : public QObject {
    Q_OBJECT

private slots:
    void fileOp_data();
    void fileOp();
    void patchStatusLines_data();
    void patchStatusLines();
    void outputLimit_data();
    void outputLimit();
};

// A null source or destination content means that the file does not exist;
// a null expected destination that none must be left.
void TestSlowFileOps::fileOp_data() {
    // journaled selects whether the task gets a journal, state is the expected end state, result
    // the expected dst content, and failure the single line the task must report, with %R for the
    // root.
    QTest::addColumn<Op>("op");
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QByteArray>("patch");
    QTest::addColumn<QByteArray>("existing");
    QTest::addColumn<bool>("journaled");
    QTest::addColumn<int>("state");
    QTest::addColumn<QByteArray>("result");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("logLine");  ///< a debug line that must appear; empty: none

    const QByteArray none;
    const QByteArray text = sampleText();
    const QString copyFailed = QStringLiteral("Could not copy '%R/src' to '%R/dst'");
    const QString unzipFailed = QStringLiteral("Could not unzip '%R/src' to '%R/dst'");
    const QString unpackFailed = QStringLiteral("Could not unpack '%R/src' to '%R/dst'");
    const QString patchFailed = QStringLiteral("Could not patch '%R/src' to '%R/dst'");

    QTest::newRow("copy") << Op::Copy << text << none << none << true << int(Finished) << text
                          << QString() << QString();
    QTest::newRow("copy, no journal") << Op::Copy << text << none << none << false << int(Finished)
                                      << text << QString() << QString();
    // Copying refuses to overwrite: it fails and the old dst is kept.
    QTest::newRow("copy onto an existing file leaves it")
        << Op::Copy << text << none << QByteArray("old") << true << int(Failed) << QByteArray("old")
        << copyFailed << QString();
    QTest::newRow("copy of a missing source") << Op::Copy << none << none << none << true
                                              << int(Failed) << none << copyFailed << QString();
    QTest::newRow("copy of an empty file")
        << Op::Copy << QByteArray("") << none << none << true << int(Finished) << QByteArray("")
        << QString() << QString();

    QTest::newRow("gzip") << Op::Gzip << gzipped(text) << none << none << true << int(Finished)
                          << text << QString() << QString();
    QTest::newRow("gzip, no journal") << Op::Gzip << gzipped(text) << none << none << false
                                      << int(Finished) << text << QString() << QString();
    // Unpacking overwrites an existing dst, and the journal records dst as created.
    QTest::newRow("gzip onto an existing file is recorded")
        << Op::Gzip << gzipped(text) << none << QByteArray("old") << true << int(Finished) << text
        << QString() << QString();
    // Input without a gzip header is taken as it stands and copied.
    QTest::newRow("gzip of a headerless file copies it")
        << Op::Gzip << text << none << none << true << int(Finished) << text << QString()
        << QString();
    QTest::newRow("gzip of a damaged stream") << Op::Gzip << damagedGzip() << none << none << true
                                              << int(Failed) << none << unzipFailed << QString();
    // A damaged gzip stream fails and leaves no dst, even where one existed before.
    QTest::newRow("gzip of a damaged stream removes an existing file")
        << Op::Gzip << damagedGzip() << none << QByteArray("old") << true << int(Failed) << none
        << unzipFailed << QString();
    QTest::newRow("gzip of a stream cut short")
        << Op::Gzip << truncatedGzip() << none << none << true << int(Failed) << none << unzipFailed
        << QString();
    QTest::newRow("gzip of a missing source") << Op::Gzip << none << none << none << true
                                              << int(Failed) << none << unzipFailed << QString();

    QTest::newRow("lzma2") << Op::Lzma2 << containerOf(text) << none << none << true
                           << int(Finished) << text << QString() << QString();
    QTest::newRow("lzma2 onto an existing file is recorded")
        << Op::Lzma2 << containerOf(text) << none << QByteArray("old") << true << int(Finished)
        << text << QString() << QString();
    QTest::newRow("lzma2, no journal") << Op::Lzma2 << containerOf(text) << none << none << false
                                       << int(Finished) << text << QString() << QString();
    QTest::newRow("lzma2 of an empty file")
        << Op::Lzma2 << containerOf(QByteArray("")) << none << none << true << int(Finished)
        << QByteArray("") << QString() << QString();
    // Unlike gzip, a damaged lzma2 container fails without touching the existing dst.
    QTest::newRow("lzma2 of a damaged container leaves an existing file")
        << Op::Lzma2 << damagedContainer() << none << QByteArray("old") << true << int(Failed)
        << QByteArray("old") << unpackFailed << QString();
    QTest::newRow("lzma2 of a file that is no container")
        << Op::Lzma2 << text << none << none << true << int(Failed) << none << unpackFailed
        << QString();

    // A bad patch fails, leaves dst, and logs the engine's line for that status.
    QTest::newRow("patch that is not a patch")
        << Op::Patch << text << QByteArray("plain text, no patch") << QByteArray("old") << true
        << int(Failed) << QByteArray("old") << patchFailed << QStringLiteral("Not a vxdelta patch");
}

void TestSlowFileOps::fileOp() {
    QFETCH(Op, op);
    QFETCH(QByteArray, source);
    QFETCH(QByteArray, patch);
    QFETCH(QByteArray, existing);
    QFETCH(bool, journaled);
    QFETCH(int, state);
    QFETCH(QByteArray, result);
    QFETCH(QString, failure);
    QFETCH(QString, logLine);

    // Capturing starts before the task runs, so its debug lines are all recorded.
    const LogCapture log;
    const TestRoot root;
    const QString src = root.path(QStringLiteral("src"));
    const QString patchFile = root.path(QStringLiteral("patch"));
    const QString dst = root.path(QStringLiteral("dst"));
    QVERIFY(writeInputs(root, source, patch, existing));
    RollbackDataList list;
    QScopedPointer<TaskSpecification> task(
        makeTask(op, journaled ? &list : nullptr, src, patchFile, dst));
    QStringList lines;
    // runTask returns the end state and collects the lines the task reported.
    QCOMPARE(runTask(task.data(), &lines), state);

    QCOMPARE(lines, failure.isEmpty() ? QStringList() : QStringList{root.expand(failure)});
    QCOMPARE(readFile(dst), result);
    if (!logLine.isEmpty()) {
        QVERIFY2(log.contains(logLine), qPrintable(log.lines().join(QLatin1Char('\n'))));
    }
    // Every operation leaves its source unchanged.
    QCOMPARE(readFile(src), source);
    // Only a task that finished with a journal records anything, and then exactly one create-file
    // entry for dst.
    const bool recorded = journaled && state == Finished;
    QCOMPARE(describe(list, root),
             recorded ? QStringList{QStringLiteral("1:%R/dst")} : QStringList());
    if (recorded) {
        // Undoing removes the destination, also one that existed before.
        QVERIFY(::rollbackAll(&list, nullptr));
        QVERIFY(!root.exists(QStringLiteral("dst")));
    }
}

// Header-level statuses of the engine and their debug lines; a status that
// has no line of its own only gets the status line.
void TestSlowFileOps::patchStatusLines_data() {
    // The missing-file status (3) has no line of its own; only the three listed statuses map to a
    // line.
    QTest::addColumn<QByteArray>("patch");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("line");

    // varint 7696195 (magic) and 20110216 (version)
    const QByteArray magic = QByteArray::fromHex("c3ded503");
    const QByteArray version = QByteArray::fromHex("88b7cb09");
    QTest::newRow("missing patch file") << QByteArray() << 3 << QString();
    QTest::newRow("no magic") << QByteArray("\x01\x02\x03", 3) << 5 << "Not a vxdelta patch";
    // The magic is followed by a byte that is not the expected version, and the third row stops
    // right after the version.
    QTest::newRow("other version") << magic + QByteArray("\x01", 1) << 6 << "Wrong version patch";
    QTest::newRow("header cut short")
        << magic + version + QByteArray("\x05", 1) << 7 << "Corrupt patch";
}

void TestSlowFileOps::patchStatusLines() {
    QFETCH(QByteArray, patch);
    QFETCH(int, status);
    QFETCH(QString, line);

    const TestRoot root;
    const QString src = root.path(QStringLiteral("src"));
    const QString patchFile = root.path(QStringLiteral("patch"));
    const QString dst = root.path(QStringLiteral("dst"));
    // No dst exists beforehand, so the final check shows that a failed patch creates none.
    QVERIFY(writeInputs(root, sampleText(), patch, QByteArray()));
    const LogCapture log;
    // Calls the patch function directly, without a task or event loop.
    QVERIFY(!FileFuncPatch::patchFile(src, patchFile, dst));

    const QStringList lines = log.lines();
    const QString statusLine = QStringLiteral("ApplyEnsemblePatch status = %1 %2 %3 %4")
                                   .arg(QString::number(status), src, patchFile, dst);
    QVERIFY2(lines.contains(statusLine), qPrintable(lines.join('\n')));
    // Each mapped line must appear only in the row it belongs to.
    for (const QString &mapped :
         QStringList{"Not a vxdelta patch", "Wrong version patch", "Corrupt patch"}) {
        QCOMPARE(lines.contains(mapped), mapped == line);
    }
    QVERIFY(lines.contains(QStringLiteral("Patch result false")));
    QVERIFY(!root.exists(QStringLiteral("dst")));
}

/// The ensemble patch from `from` to `to`; null if it cannot be made.
QByteArray patchOf(const QByteArray &from, const QByteArray &to) {
    // The patch is generated in the newest format from files in a scratch directory, which is
    // removed on return.
    const QTemporaryDir dir;
    const QString oldPath = dir.filePath(QStringLiteral("old"));
    const QString newPath = dir.filePath(QStringLiteral("new"));
    const QString patchPath = dir.filePath(QStringLiteral("patch"));
    if (!writeFile(oldPath, from) || !writeFile(newPath, to) ||
        !vxdelta::GenerateEnsemblePatchFiles(
            oldPath.toUtf8().constData(), newPath.toUtf8().constData(),
            patchPath.toUtf8().constData(), vxdelta::kNewestPatchFormat)) {
        return QByteArray();
    }
    return readFile(patchPath);
}

// The transforms build at most their output limit: a source that yields
// more fails with a message naming the limit and leaves no result.
void TestSlowFileOps::outputLimit_data() {
    QTest::addColumn<Op>("op");
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QByteArray>("patch");
    QTest::addColumn<QByteArray>("result");
    QTest::addColumn<qint64>("slack");  ///< limit minus the result's size

    const QByteArray none;
    const QByteArray text = sampleText();
    QByteArray edited = text;
    edited.replace("line 7", "row 7");
    const QByteArray patch = patchOf(text, edited);
    QVERIFY(!patch.isEmpty());
    // Slack 0 sets the limit to the exact result size and must succeed; slack -1 sets it one byte
    // short and must fail.
    for (const qint64 slack : {qint64(0), qint64(-1)}) {
        const char *fit = slack == 0 ? "exactly the limit" : "one byte beyond the limit";
        QTest::addRow("gzip, %s", fit) << Op::Gzip << gzipped(text) << none << text << slack;
        QTest::addRow("lzma2, %s", fit) << Op::Lzma2 << containerOf(text) << none << text << slack;
        QTest::addRow("patch, %s", fit) << Op::Patch << text << patch << edited << slack;
    }
}

void TestSlowFileOps::outputLimit() {
    QFETCH(Op, op);
    QFETCH(QByteArray, source);
    QFETCH(QByteArray, patch);
    QFETCH(QByteArray, result);
    QFETCH(qint64, slack);

    const TestRoot root;
    QVERIFY(writeInputs(root, source, patch, QByteArray()));
    const QString src = root.path(QStringLiteral("src"));
    QScopedPointer<TaskSpecification> task(makeTask(
        op, nullptr, src, root.path(QStringLiteral("patch")), root.path(QStringLiteral("dst"))));
    // Worked example: a result of N bytes with slack -1 gives a limit of N-1.
    const quint64 limit = quint64(result.size() + slack);
    // The cast relies on the gzip, lzma2 and patch tasks that these rows build.
    static_cast<SlowFileOpSpecification *>(task.data())->setOutputLimit(limit);
    QStringList lines;
    const int state = runTask(task.data(), &lines);
    if (slack >= 0) {
        QCOMPARE(state, int(Finished));
        QCOMPARE(readFile(root.path(QStringLiteral("dst"))), result);
        return;
    }
    QCOMPARE(state, int(Failed));
    // The message names the file whose reading drives the output: the patch file for a patch,
    // otherwise the source.
    const QString read = op == Op::Patch ? QStringLiteral("%R/patch") : QStringLiteral("%R/src");
    QCOMPARE(lines.value(0), root.expand(QStringLiteral("'%1' would build more than the %2 bytes "
                                                        "its file may have")
                                             .arg(read)
                                             .arg(limit)));
    QVERIFY(!root.exists(QStringLiteral("dst")));
}

QTEST_GUILESS_MAIN(TestSlowFileOps)
#include "tst_slowfileops.moc"
