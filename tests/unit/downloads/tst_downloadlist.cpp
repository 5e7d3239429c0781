// The download step: directories, parallel transfers in list order, the hash
// check of every received file, and a failing file aborting its siblings.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QtTest>
#include <algorithm>

#include "downloadfigures.h"
#include "downloadtaskspecification.h"
#include "downloadtestenv.h"

using vxmtest::HttpReply;

namespace {

// Describes a file in the client section whose size is the body length. Without an explicit hash,
// it gets the SHA-512 hex of body, so the download is checked against exactly what the server will
// send.
DownloadItem itemFor(const QString &name, const QByteArray &body, const QString &hash = {}) {
    DownloadItem item;
    item.section = QStringLiteral("client");
    item.name = name;
    item.hash = hash.isEmpty() ? DownloadTestEnv::sha512Hex(body) : hash;
    item.size = quint64(body.size());
    return item;
}

// The name the test server serves the item under, section/name, for example client/top.bin.
QString serverNameOf(const DownloadItem &item) {
    return item.section + QLatin1Char('/') + item.name;
}

}  // namespace

// Each test gets a fresh DownloadTestEnv from init and at most one list from makeList. cleanup
// deletes the list before the environment, because the list points into the environment's manager
// and configuration.
class DownloadListTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void emptyListFinishesAtOnce();
    void fetchesEveryEntryIntoItsDirectory();
    void receivedFileMustMatchItsHash_data();
    void receivedFileMustMatchItsHash();
    void uncreatableDirectoryFailsBeforeAnyTransfer();
    void runsStreamsTransfersInListOrder();
    void moreStreamsThanTheTransportRunsDoNotStall();
    void failingFileAbortsRunningSiblings();

private:
    DownloadFileListTaskSpecification *makeList();

    DownloadTestEnv *m_Env = nullptr;
    // The items are passed to the list by pointer, so tests append to or edit them before calling
    // makeList.
    QList<DownloadItem> m_Items;
    DownloadFileListTaskSpecification *m_List = nullptr;
};

void DownloadListTest::init() {
    m_Env = new DownloadTestEnv;
    QVERIFY(m_Env->isReady());
    m_Items.clear();
}

void DownloadListTest::cleanup() {
    delete m_List;
    m_List = nullptr;
    delete m_Env;
    m_Env = nullptr;
}

// 0.4 is the share the list reports as doneFrac once it finishes, which emptyListFinishesAtOnce
// and fetchesEveryEntryIntoItsDirectory check.
DownloadFileListTaskSpecification *DownloadListTest::makeList() {
    m_List = new DownloadFileListTaskSpecification(&m_Items, &m_Env->m_Manager,
                                                   &m_Env->m_Configuration, nullptr, 0.4);
    return m_List;
}

// There is no waiting here: an empty list finishes inside execute, says so, and creates nothing in
// the temp dir.
void DownloadListTest::emptyListFinishesAtOnce() {
    DownloadFileListTaskSpecification *list = makeList();
    TaskProbe probe(list);
    list->execute();
    QCOMPARE(list->state(), int(Finished));
    QCOMPARE(list->doneFrac(), 0.4);
    QCOMPARE(probe.messages(), QStringList("No downloads needed"));
    QCOMPARE(QDir(m_Env->m_Configuration.m_TempDir)
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                 .size(),
             0);
}

// Four files at three depths. Body i has 1000 + 100 * i bytes of its own letter, so the sizes are
// 1000, 1100, 1200 and 1300, which sum to 4600.
void DownloadListTest::fetchesEveryEntryIntoItsDirectory() {
    const QStringList names = {"a/b/one.bin", "a/b/two.bin", "top.bin", "c/three.bin"};
    QList<QByteArray> bodies;
    for (const QString &name : names) {
        bodies.append(
            DownloadTestEnv::pattern(1000 + 100 * bodies.size(), char('a' + bodies.size())));
        m_Items.append(itemFor(name, bodies.last()));
        m_Env->serve(serverNameOf(m_Items.last()), HttpReply::ok(bodies.last()));
    }
    DownloadFileListTaskSpecification *list = makeList();
    TaskProbe probe(list);
    list->execute();
    // totalBytes is already known right after execute, before the test waits for any transfer.
    QCOMPARE(list->totalBytes(), qint64(1000 + 1100 + 1200 + 1300));
    QVERIFY(probe.waitForEnd());
    QCOMPARE(list->state(), int(Finished));
    QCOMPARE(list->doneFrac(), 0.4);
    // Each body lands at its relative path with its directories created, and each file is
    // requested exactly once.
    for (int i = 0; i < names.size(); ++i) {
        QCOMPARE(m_Env->readLocal(names[i]), bodies[i]);
        QCOMPARE(m_Env->requestCount(serverNameOf(m_Items[i])), 1);
    }
    QCOMPARE(probe.messages().first(), QStringLiteral("Downloading files"));
    QVERIFY(!probe.messages().join('\n').contains("Signature check failed"));
    // A sample taken after the end shows every byte done and no transfer running.
    const DownloadFigures figures = DownloadFigures::sample(*list);
    QCOMPARE(figures.total, quint64(4600));
    QCOMPARE(figures.done, quint64(4600));
    QVERIFY(!figures.downloading);
}

void DownloadListTest::receivedFileMustMatchItsHash_data() {
    const QByteArray body = DownloadTestEnv::pattern(500);
    QTest::addColumn<QString>("hash");
    // A mismatch fails the step and removes the file: nothing may unpack,
    // patch with or install a file the signed product ini does not describe.
    QTest::addColumn<bool>("reported");
    QTest::newRow("matching hash in upper case")
        << DownloadTestEnv::sha512Hex(body).toUpper() << false;
    QTest::newRow("hash of other content") << DownloadTestEnv::sha512Hex("something else") << true;
    // Without a hash the file's signature is checked, and there is none.
    QTest::newRow("no hash, no signature file") << QString() << true;
}

// The item's hash is overwritten with the row's value. The same 500-byte body is therefore checked
// against a matching upper-case hash, the hash of other content, and no hash at all.
void DownloadListTest::receivedFileMustMatchItsHash() {
    QFETCH(QString, hash);
    QFETCH(bool, reported);
    const QByteArray body = DownloadTestEnv::pattern(500);
    m_Items.append(itemFor("checked.bin", body));
    m_Items.last().hash = hash;
    m_Env->serve(serverNameOf(m_Items.last()), HttpReply::ok(body));
    DownloadFileListTaskSpecification *list = makeList();
    TaskProbe probe(list);
    list->execute();
    QVERIFY(probe.waitForEnd());
    QCOMPARE(list->state(), reported ? int(Failed) : int(Finished));
    QCOMPARE(
        probe.messages().contains("Signature check failed for " + m_Env->localPath("checked.bin")),
        reported);
    // A rejected file is removed, and an accepted one must equal the served body.
    QCOMPARE(QFile::exists(m_Env->localPath("checked.bin")), !reported);
    if (!reported) {
        QCOMPARE(m_Env->readLocal("checked.bin"), body);
    }
}

// A plain file named blocked sits where a directory is needed. Creating that directory fails
// inside execute, and even fine/x.bin, listed first, is never requested.
void DownloadListTest::uncreatableDirectoryFailsBeforeAnyTransfer() {
    QFile blocker(m_Env->localPath("blocked"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    m_Items.append(itemFor("fine/x.bin", "x"));
    m_Items.append(itemFor("blocked/y.bin", "y"));
    DownloadFileListTaskSpecification *list = makeList();
    TaskProbe probe(list);
    list->execute();
    QCOMPARE(list->state(), int(Failed));
    const QString canonical = QDir(m_Env->m_Configuration.m_TempDir).canonicalPath();
    // The message uses the canonical path, so the test resolves any symbolic links in the temp dir
    // before comparing.
    QCOMPARE(probe.messages(), QStringList("Could not create dir " + canonical + "/blocked"));
    // A short wait lets any stray request reach the server before the requests are counted.
    QTest::qWait(50);
    QCOMPARE(m_Env->m_Server.requests().size(), 0);
}

void DownloadListTest::runsStreamsTransfersInListOrder() {
    // The first six stall until the poll restarts them; the rest answer at
    // once. A seventh transfer may only start once one of the six is done.
    const int count = 10;
    const int streams = m_Env->m_Configuration.m_Streams;
    QList<QByteArray> bodies;
    for (int i = 0; i < count; ++i) {
        bodies.append(DownloadTestEnv::pattern(300 + i, char('A' + i)));
        m_Items.append(itemFor(QStringLiteral("f%1.bin").arg(i), bodies.last()));
        const QString name = serverNameOf(m_Items.last());
        if (i < streams) {
            // The first request for each of these items gets no answer, and the second one gets
            // the body.
            m_Env->serveAfterFirst(name, HttpReply::silence(), HttpReply::ok(bodies.last()));
        } else {
            m_Env->serve(name, HttpReply::ok(bodies.last()));
        }
    }
    DownloadFileListTaskSpecification *list = makeList();
    TaskProbe probe(list);
    list->execute();
    // Waits until as many requests as there are streams have arrived; the items after those must
    // still be Idle.
    QTRY_COMPARE(m_Env->m_Server.requests().size(), streams);
    QList<QByteArray> expectedOrder;
    for (int i = 0; i < streams; ++i) {
        expectedOrder.append(DownloadTestEnv::serverPath(serverNameOf(m_Items[i])));
    }
    QList<QByteArray> firstPaths;
    for (const vxmtest::HttpRequestRecord &r : m_Env->m_Server.requests()) {
        firstPaths.append(r.path);
    }
    // Six connections race to the server, so their arrival order is not
    // the start order; which six were started is what the list decides.
    std::sort(firstPaths.begin(), firstPaths.end());
    std::sort(expectedOrder.begin(), expectedOrder.end());
    QCOMPARE(firstPaths, expectedOrder);
    for (int i = 0; i < count; ++i) {
        QCOMPARE(list->subtasks().at(i)->state(), int(i < streams ? Running : Idle));
    }
    // Each sample counts as one poll. The first kStallLimit samples still report a transfer
    // running, and the sample at index kStallLimit reports none.
    for (int poll = 0; poll <= DownloadTaskSpecification::kStallLimit; ++poll) {
        QCOMPARE(DownloadFigures::sample(*list).downloading,
                 poll < DownloadTaskSpecification::kStallLimit);
    }
    QVERIFY(probe.waitForEnd());
    QCOMPARE(list->state(), int(Finished));
    for (int i = 0; i < count; ++i) {
        QCOMPARE(m_Env->readLocal(m_Items[i].name), bodies[i]);
        // The stalled items were asked twice, once for the silent first request and once for the
        // retry; all others were asked once.
        QCOMPARE(m_Env->requestCount(serverNameOf(m_Items[i])), i < streams ? 2 : 1);
    }
}

void DownloadListTest::moreStreamsThanTheTransportRunsDoNotStall() {
    // Twice as many streams as the transport runs at once, against a server
    // that trickles every body for longer than the stall limit of polls: a
    // transfer that counted its stall polls while it waited for a connection
    // would time out although its server never kept it waiting.
    constexpr int kCount = 12;
    // Each body is 600 bytes sent in 60 pieces of 10 bytes every 20 ms, taking about 1.2 s. The
    // static_assert requires that time to exceed twice kStallLimit polls of 30 ms.
    constexpr int kPieces = 60;
    constexpr int kPieceIntervalMs = 20;
    constexpr int kPollIntervalMs = 30;
    static_assert(
        kPieces * kPieceIntervalMs > 2 * DownloadTaskSpecification::kStallLimit * kPollIntervalMs,
        "a body must take well over the stall limit of polls");
    // Every item gets a stream, so the list starts all twelve transfers at once.
    m_Env->m_Configuration.m_Streams = kCount;
    QList<QByteArray> bodies;
    for (int i = 0; i < kCount; ++i) {
        bodies.append(DownloadTestEnv::pattern(kPieces * 10, char('a' + i)));
        m_Items.append(itemFor(QStringLiteral("slow%1.bin").arg(i), bodies.last()));
        m_Env->serve(serverNameOf(m_Items.last()),
                     HttpReply::trickle(bodies.last(), 10, kPieceIntervalMs));
    }
    DownloadFileListTaskSpecification *list = makeList();
    TaskProbe probe(list);
    list->execute();
    // The engine's once-a-second poll, faster: the stall clock counts polls.
    QElapsedTimer bound;
    bound.start();
    // Each sample is one poll. The loop stops when the list ends or after 60 seconds, whichever
    // comes first.
    while (probe.ends() == 0 && bound.elapsed() < 60000) {
        QTest::qWait(kPollIntervalMs);
        DownloadFigures::sample(*list);
    }
    QCOMPARE(probe.ends(), 1);
    QCOMPARE(list->state(), int(Finished));
    // No transfer timed out, and every file arrived from its single request.
    QCOMPARE(probe.messages().filter("timed out"), QStringList());
    for (int i = 0; i < kCount; ++i) {
        QCOMPARE(m_Env->requestCount(serverNameOf(m_Items[i])), 1);
        QCOMPARE(m_Env->readLocal(m_Items[i].name), bodies[i]);
    }
}

// Three streams for four items. The first two items never get an answer, the third gets a 404, and
// the fourth is left for when a stream frees up.
void DownloadListTest::failingFileAbortsRunningSiblings() {
    m_Env->m_Configuration.m_Streams = 3;
    for (int i = 0; i < 4; ++i) {
        m_Items.append(itemFor(QStringLiteral("s%1.bin").arg(i), "body"));
    }
    m_Env->serve(serverNameOf(m_Items[0]), HttpReply::silence());
    m_Env->serve(serverNameOf(m_Items[1]), HttpReply::silence());
    m_Env->serve(serverNameOf(m_Items[2]), HttpReply::withStatus(404));
    DownloadFileListTaskSpecification *list = makeList();
    TaskProbe probe(list);
    list->execute();
    // The 404 fails the list, which ends once and aborts both silent siblings instead of waiting
    // for them.
    QVERIFY(probe.waitForEnd());
    QCOMPARE(list->state(), int(Failed));
    QCOMPARE(probe.ends(), 1);
    const QStringList messages = probe.messages();
    QVERIFY(messages.contains("Unable to download " + serverNameOf(m_Items[2])));
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(list->subtasks().at(i)->state(), int(Failed));
        QVERIFY(messages.contains("Abort downloading " + serverNameOf(m_Items[i])));
        // An aborted transfer leaves no partial file behind.
        QVERIFY(!QFile::exists(m_Env->localPath(m_Items[i].name)));
    }
    // The fourth item was never started: it is still Idle and was never requested.
    QCOMPARE(list->subtasks().at(3)->state(), int(Idle));
    QCOMPARE(m_Env->requestCount(serverNameOf(m_Items[3])), 0);
}

QTEST_GUILESS_MAIN(DownloadListTest)
#include "tst_downloadlist.moc"
