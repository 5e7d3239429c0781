// One HTTP transfer against the scriptable server: the status rule, the
// retries, the body bound, stall detection through the progress poll,
// cancel and a sibling's abort.

#include <QFile>
#include <QtTest>
#include <memory>
#include <vector>

#include "downloadfigures.h"
#include "downloadtaskspecification.h"
#include "downloadtestenv.h"

using vxmtest::HttpReply;

Q_DECLARE_METATYPE(vxmtest::HttpReply)

namespace {

// The server-side name, with a subdirectory, that the tests serve, count requests for and expect
// in every message; kLocal is the name of the file that the task writes in the environment's local
// directory.
const QString kName = QStringLiteral("client/sub/file.bin");
const QString kLocal = QStringLiteral("file.bin");

}  // namespace

// Each test gets a fresh DownloadTestEnv from init(), and at most one task through makeTask().
// cleanup() deletes the task before the environment because the task was built on the
// environment's network manager.
class DownloadTaskTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void finishesWithBody_data();
    void finishesWithBody();
    void failsAfterFiveAttempts_data();
    void failsAfterFiveAttempts();
    void recoversOnLaterAttempt_data();
    void recoversOnLaterAttempt();
    void vanishedFileIsFailedAttempt();
    void sixteenthPollWithoutDataRestarts();
    void dataWithinFifteenPollsNeverTimesOut();
    void unknownSizeFollowsAnnouncedLength();
    void interruptedTransferRemovesPartialFile_data();
    void interruptedTransferRemovesPartialFile();
    void bodyDigestOnlyWhenEnabledAndClearedByReset();
    void cancelWhenNotRunningOnlySetsFlag();
    void unwritableLocalFileFailsWithoutRequest();
    void urlKeepsServerNameBelowVersion();
    void wholeBodyBuffersShareOneBound();

private:
    // Keeps the task in m_Task so that cleanup() deletes it. Each test calls this at most once. An
    // expectedBytes of -1 is the unknown-size case throughout these tests.
    DownloadTaskSpecification *makeTask(qint64 expectedBytes, const QString &local = kLocal);

    DownloadTestEnv *m_Env = nullptr;
    DownloadTaskSpecification *m_Task = nullptr;
};

// A failed QVERIFY here fails only the current test; cleanup() still runs and deletes the
// environment.
void DownloadTaskTest::init() {
    m_Env = new DownloadTestEnv;
    QVERIFY(m_Env->isReady());
}

void DownloadTaskTest::cleanup() {
    delete m_Task;
    m_Task = nullptr;
    delete m_Env;
    m_Env = nullptr;
}

// The last argument, 0.8, is the doneFrac that a finished task is expected to report (see
// finishesWithBody). Tests that track progress compare against that number, not against 1.
DownloadTaskSpecification *DownloadTaskTest::makeTask(qint64 expectedBytes, const QString &local) {
    m_Task = new DownloadTaskSpecification(&m_Env->m_Manager, kName, DownloadTestEnv::kVersion,
                                           m_Env->localPath(local), expectedBytes, nullptr, 0.8);
    return m_Task;
}

// Covers both empty-body cases, with and without a size, and two bodies of 300000 and 300001 bytes
// that arrive over many reads. The two large bodies use different sizes, so each size case is
// checked on its own.
void DownloadTaskTest::finishesWithBody_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("small, size known") << QByteArray("hello") << qint64(5);
    QTest::newRow("zero bytes, size known") << QByteArray() << qint64(0);
    QTest::newRow("zero bytes, size unknown") << QByteArray() << qint64(-1);
    QTest::newRow("many reads, size unknown") << DownloadTestEnv::pattern(300000) << qint64(-1);
    QTest::newRow("many reads, size known") << DownloadTestEnv::pattern(300001) << qint64(300001);
}

// A clean run must make exactly one GET request. It must produce exactly two messages, the start
// and the finish. It must leave the file equal to the body, a digest equal to the SHA-512 of the
// body, and a doneFrac of 0.8.
void DownloadTaskTest::finishesWithBody() {
    QFETCH(QByteArray, body);
    QFETCH(qint64, expected);
    m_Env->serve(kName, HttpReply::ok(body));
    DownloadTaskSpecification *task = makeTask(expected);
    task->enableBodyDigest();
    TaskProbe probe(task);
    task->execute();
    QVERIFY(probe.waitForEnd());
    QCOMPARE(task->state(), int(Finished));
    QCOMPARE(m_Env->readLocal(kLocal), body);
    QCOMPARE(task->bodySha512Hex(), DownloadTestEnv::sha512Hex(body));
    QCOMPARE(probe.messages(),
             QStringList({"Downloading " + kName, "Downloading " + kName + " finished"}));
    QCOMPARE(task->doneFrac(), 0.8);
    QCOMPARE(m_Env->requestCount(kName), 1);
    QCOMPARE(m_Env->m_Server.requests().value(0).method, QByteArray("GET"));
    // Sampled after the end: done must count every body byte, and the transfer must no longer
    // report itself as downloading.
    const DownloadFigures after = DownloadFigures::sample(*task);
    QCOMPARE(after.done, quint64(body.size()));
    QVERIFY(!after.downloading);
}

// Every row fails on each attempt. A non-empty reason must appear once per attempt. The cut-short
// row has no such message, so its reason is empty and the count check is skipped. 1999 against a
// 2000-byte body shows that one byte over the expected size already fails.
void DownloadTaskTest::failsAfterFiveAttempts_data() {
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<qint64>("expected");
    QTest::addColumn<QString>("reason");
    const QByteArray body = DownloadTestEnv::pattern(2000);
    QTest::newRow("302 not followed")
        << HttpReply::redirect("/files/7/elsewhere") << qint64(-1) << kName + " returned 302";
    QTest::newRow("404") << HttpReply::withStatus(404, "gone") << qint64(-1)
                         << kName + " returned 404";
    QTest::newRow("500") << HttpReply::withStatus(500, "oops") << qint64(10)
                         << kName + " returned 500";
    QTest::newRow("body cut short, then reset")
        << HttpReply::cutShort(body, 700) << qint64(2000) << QString();
    QTest::newRow("body larger than the expected size")
        << HttpReply::ok(body) << qint64(1999) << kName + " sent more than 1999 bytes";
    QTest::newRow("endless body, size known")
        << HttpReply::endlessBody() << qint64(5000) << kName + " sent more than 5000 bytes";
}

// Besides the final state, a failed run must emit exactly one end signal, leave no digest and no
// local file, and never request the redirect target.
void DownloadTaskTest::failsAfterFiveAttempts() {
    QFETCH(HttpReply, reply);
    QFETCH(qint64, expected);
    QFETCH(QString, reason);
    m_Env->serve(kName, reply);
    DownloadTaskSpecification *task = makeTask(expected);
    task->enableBodyDigest();
    TaskProbe probe(task);
    task->execute();
    QVERIFY(probe.waitForEnd());
    QCOMPARE(task->state(), int(Failed));
    QCOMPARE(probe.ends(), 1);
    QVERIFY(task->bodySha512Hex().isEmpty());
    QCOMPARE(m_Env->requestCount(kName), 5);
    QCOMPARE(m_Env->m_Server.requestCount("/files/7/elsewhere"), 0);
    QCOMPARE(task->retries(), DownloadTaskSpecification::kMaxRetries);
    QVERIFY(!QFile::exists(m_Env->localPath(kLocal)));
    const QStringList messages = probe.messages();
    // One start message, one message per failed attempt, and the closing "Unable to download"
    // message.
    QCOMPARE(messages.size(), 1 + 5 + 1);
    QCOMPARE(messages.first(), "Downloading " + kName);
    QCOMPARE(messages.last(), "Unable to download " + kName);
    if (!reason.isEmpty()) {
        QCOMPARE(messages.count(reason), 5);
    }
}

// Each row's first reply fails in a different way and the second reply is a good 70000-byte body.
// The last row's reason text is built from kUnknownSizeLimit, so that constant sets where an
// unknown-size body is cut off.
void DownloadTaskTest::recoversOnLaterAttempt_data() {
    QTest::addColumn<HttpReply>("first");
    QTest::addColumn<qint64>("expected");
    QTest::addColumn<QString>("reason");
    const QByteArray body = DownloadTestEnv::pattern(70000);
    QTest::newRow("302") << HttpReply::redirect("/x") << qint64(70000) << kName + " returned 302";
    QTest::newRow("cut short") << HttpReply::cutShort(body, 30000) << qint64(70000) << QString();
    QTest::newRow("endless, size known")
        << HttpReply::endlessBody() << qint64(70000) << kName + " sent more than 70000 bytes";
    // Without a known size only the general bound stops the body.
    QTest::newRow("endless, size unknown")
        << HttpReply::endlessBody() << qint64(-1)
        << kName + " sent more than " +
               QString::number(DownloadTaskSpecification::kUnknownSizeLimit) + " bytes";
}

// Recovery must take exactly two requests and one retry. The messages are the start, the single
// failure reason and the finish, which is why the reason is read at index 1.
void DownloadTaskTest::recoversOnLaterAttempt() {
    QFETCH(HttpReply, first);
    QFETCH(qint64, expected);
    QFETCH(QString, reason);
    const QByteArray body = DownloadTestEnv::pattern(70000);
    m_Env->serveAfterFirst(kName, first, HttpReply::ok(body));
    DownloadTaskSpecification *task = makeTask(expected);
    task->enableBodyDigest();
    TaskProbe probe(task);
    task->execute();
    QVERIFY(probe.waitForEnd());
    QCOMPARE(task->state(), int(Finished));
    QCOMPARE(m_Env->requestCount(kName), 2);
    QCOMPARE(task->retries(), 1);
    QCOMPARE(m_Env->readLocal(kLocal), body);
    // The first attempt's bytes (a part of the body, or more than all of it)
    // were digested too; the restart must have discarded them.
    QCOMPARE(task->bodySha512Hex(), DownloadTestEnv::sha512Hex(body));
    QCOMPARE(probe.messages().size(), 1 + 1 + 1);
    if (!reason.isEmpty()) {
        QCOMPARE(probe.messages().value(1), reason);
    }
}

// Deletes the local file while the first attempt is still writing it. The test expects this to
// count as a failed attempt with its own message, and a second request that then completes the
// file.
void DownloadTaskTest::vanishedFileIsFailedAttempt() {
    const QByteArray body = DownloadTestEnv::pattern(400);
    m_Env->serve(kName, HttpReply::trickle(body, 200, 100));
    DownloadTaskSpecification *task = makeTask(400);
    task->enableBodyDigest();
    TaskProbe probe(task);
    bool removed = false;
    // The removed flag limits the deletion to the first progress report that shows data. Without
    // it, the retry's file would be deleted too and the task could never finish.
    connect(task, &TaskSpecification::updateProgress, this, [&](double doneFrac) {
        if (!removed && doneFrac > 0) {
            removed = QFile::remove(task->localPath());
        }
    });
    task->execute();
    QVERIFY(probe.waitForEnd());
    QVERIFY(removed);
    QCOMPARE(task->state(), int(Finished));
    QCOMPARE(m_Env->requestCount(kName), 2);
    QCOMPARE(m_Env->readLocal(kLocal), body);
    QCOMPARE(task->bodySha512Hex(), DownloadTestEnv::sha512Hex(body));
    QVERIFY(probe.messages().contains("File " + task->localPath() +
                                      " vanished before the download completed"));
}

// The first reply never sends data. Each DownloadFigures::sample call counts as one poll of the
// stall counter. The test expects kStallLimit polls with no timeout and the next poll to restart
// the transfer.
void DownloadTaskTest::sixteenthPollWithoutDataRestarts() {
    const QByteArray body = DownloadTestEnv::pattern(1000);
    m_Env->serveAfterFirst(kName, HttpReply::silence(), HttpReply::ok(body));
    DownloadTaskSpecification *task = makeTask(-1);
    TaskProbe probe(task);
    task->execute();
    // Waits until the first request has reached the server, so that every poll below happens while
    // that attempt is open.
    QTRY_COMPARE(m_Env->requestCount(kName), 1);
    for (int i = 0; i < DownloadTaskSpecification::kStallLimit; ++i) {
        const DownloadFigures p = DownloadFigures::sample(*task);
        QVERIFY(p.downloading);
        QCOMPARE(p.total, quint64(0));
        QCOMPARE(p.done, quint64(0));
    }
    // No retry and no timeout message yet, even after kStallLimit empty polls.
    QCOMPARE(task->retries(), 0);
    QVERIFY(!probe.messages().contains("file " + kName + " timed out"));
    // This extra poll is the one over the limit. It reports the transfer as not downloading,
    // raises retries to 1 and emits the timeout message before the retry runs.
    QVERIFY(!DownloadFigures::sample(*task).downloading);
    QCOMPARE(task->retries(), 1);
    QVERIFY(probe.messages().contains("file " + kName + " timed out"));
    QVERIFY(probe.waitForEnd());
    QCOMPARE(task->state(), int(Finished));
    QCOMPARE(m_Env->requestCount(kName), 2);
    QCOMPARE(m_Env->readLocal(kLocal), body);
}

// After each piece of data, polls exactly kStallLimit times. The counter must restart on new data,
// so no retry and only one request happen.
void DownloadTaskTest::dataWithinFifteenPollsNeverTimesOut() {
    const QByteArray body = DownloadTestEnv::pattern(1000);
    m_Env->serve(kName, HttpReply::trickle(body, 100, 20));
    DownloadTaskSpecification *task = makeTask(1000);
    TaskProbe probe(task);
    int pieces = 0;
    bool allDownloading = true;
    quint64 polledBytes = 0;
    // Every piece of data arrives after the longest run of polls that is
    // still tolerated.
    connect(task, &TaskSpecification::updateProgress, this, [&](double doneFrac) {
        // Skips the zero-progress report and any report sent after the task has left Running, so
        // only pieces that arrive mid-transfer trigger the polls.
        if (doneFrac <= 0 || task->state() != Running) {
            return;
        }
        ++pieces;
        for (int i = 0; i < DownloadTaskSpecification::kStallLimit; ++i) {
            const DownloadFigures p = DownloadFigures::sample(*task);
            allDownloading = allDownloading && p.downloading;
            // Summing speed over every poll must give the body size, so each poll is expected to
            // report only the bytes received since the previous poll. For example, 1000 bytes
            // spread over several pieces add up to exactly 1000.
            polledBytes += p.speed;
        }
    });
    task->execute();
    QVERIFY(probe.waitForEnd());
    QCOMPARE(task->state(), int(Finished));
    // At least two pieces are needed, or the reset of the stall counter between pieces would go
    // unchecked.
    QVERIFY(pieces >= 2);
    QVERIFY(allDownloading);
    QCOMPARE(task->retries(), 0);
    QCOMPARE(m_Env->requestCount(kName), 1);
    QCOMPARE(polledBytes, quint64(body.size()));
}

// Without an expected size, total is 0 before the request. The test expects it to follow the
// length the server announces, here 1000, from the first progress report onward.
void DownloadTaskTest::unknownSizeFollowsAnnouncedLength() {
    const QByteArray body = DownloadTestEnv::pattern(1000);
    m_Env->serve(kName, HttpReply::trickle(body, 250, 30));
    DownloadTaskSpecification *task = makeTask(-1);
    TaskProbe probe(task);
    QCOMPARE(DownloadFigures::sample(*task).total, quint64(0));
    QList<double> progress;
    QList<quint64> totals;
    connect(task, &TaskSpecification::updateProgress, this, [&](double doneFrac) {
        if (task->state() == Running) {
            progress.append(doneFrac);
            totals.append(DownloadFigures::sample(*task).total);
        }
    });
    task->execute();
    QVERIFY(probe.waitForEnd());
    QCOMPARE(task->state(), int(Finished));
    QVERIFY(!progress.isEmpty());
    // The first report lies strictly between 0 and the finish fraction 0.8, so partial progress is
    // scaled by the announced length. The last report reaches 0.8 exactly.
    QVERIFY(progress.first() > 0 && progress.first() < 0.8);
    QCOMPARE(progress.last(), 0.8);
    QCOMPARE(totals.count(quint64(1000)), totals.size());
    QCOMPARE(DownloadFigures::sample(*task).total, quint64(1000));
}

// Crosses cancel against a sibling's abort with interruption mid-body or after the last byte. Each
// case has its own final state and last message.
void DownloadTaskTest::interruptedTransferRemovesPartialFile_data() {
    QTest::addColumn<bool>("bySibling");
    QTest::addColumn<bool>("afterLastByte");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("lastMessage");
    QTest::newRow("cancel") << false << false << int(Canceled) << "Downloading " + kName;
    QTest::newRow("sibling failed") << true << false << int(Failed) << "Abort downloading " + kName;
    // Once the whole body is written, the attempt may still wait for its
    // digest; it is interrupted all the same and never finishes later.
    QTest::newRow("cancel after the last byte")
        << false << true << int(Canceled) << "Downloading " + kName;
    QTest::newRow("sibling failed after the last byte")
        << true << true << int(Failed) << "Abort downloading " + kName;
}

// The sibling is only passed to handleOtherTaskCancelled. It is never executed, so it makes no
// request.
void DownloadTaskTest::interruptedTransferRemovesPartialFile() {
    QFETCH(bool, bySibling);
    QFETCH(bool, afterLastByte);
    QFETCH(int, outcome);
    QFETCH(QString, lastMessage);
    // After the last byte the body is a 300000-byte reply sent all at once. Mid-body it is a
    // 5000-byte trickle, so the test can interrupt while data still flows.
    const QByteArray body = DownloadTestEnv::pattern(afterLastByte ? 300000 : 5000);
    m_Env->serve(kName, afterLastByte ? HttpReply::ok(body) : HttpReply::trickle(body, 100, 50));
    DownloadTaskSpecification *task = makeTask(body.size());
    task->enableBodyDigest();
    TaskProbe probe(task);
    DownloadTaskSpecification sibling(&m_Env->m_Manager, QStringLiteral("other"), 1,
                                      m_Env->localPath("other"), -1, nullptr, 0.1);
    bool interrupted = false;
    // Sets interrupted before acting, so the finished handler below queues the interruption only
    // once.
    const auto interrupt = [&] {
        interrupted = true;
        if (bySibling) {
            task->handleOtherTaskCancelled(&sibling);
        } else {
            task->cancel();
        }
    };
    // The manager hears of the reply's end just before the task does; the
    // queued interruption then comes after the task has handled it, before
    // the digest's result arrives.
    connect(&m_Env->m_Manager, &QNetworkAccessManager::finished, this, [&] {
        if (afterLastByte && !interrupted) {
            QMetaObject::invokeMethod(this, interrupt, Qt::QueuedConnection);
        }
    });
    task->execute();
    // In the after-last-byte case the test waits for the queued interruption. Otherwise it waits
    // for the first data and a file on disk, then interrupts directly.
    if (afterLastByte) {
        QTRY_VERIFY(interrupted);
    } else {
        QTRY_VERIFY(task->doneFrac() > 0);
        QVERIFY(QFile::exists(task->localPath()));
        interrupt();
    }
    // Checked right after the interruption: the state, the single end signal, the last message and
    // the file's removal all take effect during the call itself.
    QCOMPARE(task->state(), outcome);
    QCOMPARE(probe.ends(), 1);
    QCOMPARE(probe.messages().last(), lastMessage);
    QVERIFY(!QFile::exists(task->localPath()));
    QVERIFY(!DownloadFigures::sample(*task).downloading);
    // Gives any late reply or digest result time to arrive. A second end signal would show that
    // the interrupted task finished later.
    QTest::qWait(200);
    QCOMPARE(probe.ends(), 1);
}

// The first run has no digest enabled and must leave bodySha512Hex empty. reset() lets the same
// task run again and clears the digest afterwards.
void DownloadTaskTest::bodyDigestOnlyWhenEnabledAndClearedByReset() {
    m_Env->serve(kName, HttpReply::ok("abc"));
    DownloadTaskSpecification *task = makeTask(3);
    TaskProbe plain(task);
    task->execute();
    QVERIFY(plain.waitForEnd());
    QCOMPARE(task->state(), int(Finished));
    QVERIFY(task->bodySha512Hex().isEmpty());
    task->reset();
    task->enableBodyDigest();
    TaskProbe digested(task);
    task->execute();
    QVERIFY(digested.waitForEnd());
    QCOMPARE(task->bodySha512Hex(), DownloadTestEnv::sha512Hex("abc"));
    task->reset();
    QVERIFY(task->bodySha512Hex().isEmpty());
}

// Cancelling a task that never ran only sets the request flag. The state stays Idle, no end signal
// is sent and the server sees no request.
void DownloadTaskTest::cancelWhenNotRunningOnlySetsFlag() {
    DownloadTaskSpecification *task = makeTask(10);
    TaskProbe probe(task);
    task->cancel();
    QVERIFY(task->isCancelRequested());
    QCOMPARE(task->state(), int(Idle));
    QCOMPARE(probe.ends(), 0);
    QCOMPARE(m_Env->m_Server.requests().size(), 0);
}

// The state is checked right after execute(), so a local file that cannot be created fails the
// task at once. The short wait then confirms that no request follows.
void DownloadTaskTest::unwritableLocalFileFailsWithoutRequest() {
    DownloadTaskSpecification *task = makeTask(10, QStringLiteral("no/such/dir/file.bin"));
    TaskProbe probe(task);
    task->execute();
    QCOMPARE(task->state(), int(Failed));
    QCOMPARE(probe.errors(),
             QStringList("Unable to create file " + task->localPath() + " for saving"));
    QTest::qWait(50);
    QCOMPARE(m_Env->m_Server.requests().size(), 0);
}

// updateBaseUrl is a global that sets the base URL. The version goes in a path segment below it,
// the subdirectory slash is kept and the space is percent-encoded.
void DownloadTaskTest::urlKeepsServerNameBelowVersion() {
    updateBaseUrl = QStringLiteral("http://127.0.0.1:8/base/");
    QCOMPARE(DownloadTaskSpecification::downloadUrl(12, QStringLiteral("client/a b.bin")),
             QUrl(QStringLiteral("http://127.0.0.1:8/base/12/client/a%20b.bin")));
}

// Every server stays silent, so each transfer stays Running with its whole-body share held. From
// the numbers, 20+10=30 MiB fits under the shared bound and 20+20=40 MiB does not, yet the second
// 20 MiB task still runs.
void DownloadTaskTest::wholeBodyBuffersShareOneBound() {
    constexpr qint64 kMiB = 1024 * 1024;
    const qint64 sizes[] = {20 * kMiB, 20 * kMiB, 10 * kMiB, -1};
    std::vector<std::unique_ptr<DownloadTaskSpecification>> tasks;
    for (const qint64 size : sizes) {
        const QString name = QStringLiteral("client/big%1.bin").arg(tasks.size());
        m_Env->serve(name, HttpReply::silence());
        tasks.push_back(std::make_unique<DownloadTaskSpecification>(
            &m_Env->m_Manager, name, DownloadTestEnv::kVersion,
            m_Env->localPath(QStringLiteral("big%1.bin").arg(tasks.size())), size, nullptr, 0.8));
        tasks.back()->execute();
        QCOMPARE(tasks.back()->state(), int(Running));
    }
    // The second 20 MiB body does not fit beside the first; the 10 MiB one
    // does; a body of unknown size never takes a whole-body buffer.
    QCOMPARE(DownloadTaskSpecification::wholeBodyBytesInFlight(), 30 * kMiB);
    // Cancelling the first task gives back its 20 MiB, leaving the 10 MiB task.
    tasks.at(0)->cancel();
    QCOMPARE(DownloadTaskSpecification::wholeBodyBytesInFlight(), 10 * kMiB);
    // A transfer destroyed in flight gives its share back too.
    tasks.at(2).reset();
    QCOMPARE(DownloadTaskSpecification::wholeBodyBytesInFlight(), qint64(0));

    const QByteArray body = DownloadTestEnv::pattern(3000);
    m_Env->serve(kName, HttpReply::ok(body));
    // A small known size reserves exactly its size as soon as execute() returns and releases it on
    // finishing.
    DownloadTaskSpecification *task = makeTask(body.size());
    TaskProbe probe(task);
    task->execute();
    QCOMPARE(DownloadTaskSpecification::wholeBodyBytesInFlight(), qint64(body.size()));
    QVERIFY(probe.waitForEnd());
    QCOMPARE(task->state(), int(Finished));
    QCOMPARE(m_Env->readLocal(kLocal), body);
    QCOMPARE(DownloadTaskSpecification::wholeBodyBytesInFlight(), qint64(0));
}

QTEST_GUILESS_MAIN(DownloadTaskTest)
#include "tst_downloadtask.moc"
