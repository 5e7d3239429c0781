// The version query against the in-process HTTP server, and the channel
// lookup the configuration uses.

#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "UpdateMessage.pb.h"
#include "configuration.h"
#include "httpdownloader.h"
#include "protobufhelper.h"
#include "stallrule.h"
#include "testhttpserver.h"
#include "updatechecker.h"

using vxmtest::HttpReply;

// Needed so HttpReply can be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(vxmtest::HttpReply)

namespace {

// The path the version server answers on; it is also the key under which replies are set and
// requests counted.
const QByteArray kPath("/vxm-client-2");
/// The stall time of these tests: long enough for a loaded machine to pass
/// a piece of a trickled answer, short enough not to slow the suite.
constexpr int kStallMs = 1000;

// Builds a serialized Versions message with licence agreement id 3 and one channel per pair:
// {"stable", 100} becomes name "stable", number 100 and text "v100", which the checker should
// report as {"stable", {"100", "v100"}}.
QByteArray versionsBody(const QList<QPair<QByteArray, int>> &channels) {
    com::voxmere::update::Versions v;
    v.set_licenseagreementid(3);
    for (const auto &c : channels) {
        auto *ch = v.add_channels();
        ch->set_name(c.first.toStdString());
        ch->set_version_number(c.second);
        ch->set_version_string("v" + std::to_string(c.second));
    }
    const std::string bytes = v.SerializeAsString();
    // The length is passed explicitly because serialized protobuf bytes may contain NULs.
    return QByteArray(bytes.data(), static_cast<int>(bytes.size()));
}

}  // namespace

class UpdateCheckerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void deliversServerAnswer_data();
    void deliversServerAnswer();
    void refusedConnectionGivesEmptyMap();
    void stallRuleEndsTheQuery_data();
    void stallRuleEndsTheQuery();
    void queryGoesThroughTheProxy_data();
    void queryGoesThroughTheProxy();
    void configurationQueriesThroughTheProxyOfUpdateIni();
    void downloaderDeletesItselfAfterRun();
    void downloaderCapsTheBody_data();
    void downloaderCapsTheBody();
    void versionForChannel_data();
    void versionForChannel();

private:
    UpdateVersions runCheck(const QString &url, const QString &proxySetting = QString());
    static UpdateVersions deliveredBy(UpdateChecker *checker, QSignalSpy *available);
};

void UpdateCheckerTest::initTestCase() {
    // Lets QSignalSpy store the UpdateVersions argument of update_available in a QVariant.
    qRegisterMetaType<UpdateVersions>("UpdateVersions");
}

UpdateVersions UpdateCheckerTest::runCheck(const QString &url, const QString &proxySetting) {
    // The checker has no parent; deliveredBy() expects it to delete itself.
    auto *checker = new UpdateChecker(nullptr, url);
    checker->setProxySetting(proxySetting);
    // The spy is attached before startCheck(), so an emission during the call is still recorded.
    QSignalSpy available(checker, &UpdateChecker::update_available);
    checker->startCheck();
    return deliveredBy(checker, &available);
}

// What `checker`, already started, delivers; a marker entry when it does not
// answer once, on the main thread, and then delete itself.
UpdateVersions UpdateCheckerTest::deliveredBy(UpdateChecker *checker, QSignalSpy *available) {
    QThread *emittedOn = nullptr;
    QPointer<UpdateChecker> watch(checker);
    // A direct connection runs the lambda on the emitting thread, so emittedOn records that
    // thread; an emission already recorded before this connect leaves emittedOn null, which counts
    // as misbehaving below.
    connect(
        checker, &UpdateChecker::update_available, checker,
        [&emittedOn] { emittedOn = QThread::currentThread(); }, Qt::DirectConnection);
    // A marker key, rather than an empty map, makes the comparison fail visibly, since an empty
    // map is a valid expected answer.
    if (available->isEmpty() && !available->wait(10000)) {
        qWarning("no update_available");
        return {{"no answer", {}}};
    }
    // Runs any pending deleteLater() now, so the QPointer check below sees whether the checker
    // deleted itself.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Three rules: the checker is gone, it emitted exactly once, and it emitted on this thread.
    if (watch || available->count() != 1 || emittedOn != QThread::currentThread()) {
        qWarning("the checker must answer once on its own thread and delete itself");
        return {{"misbehaved", {}}};
    }
    // The first argument of the only emission.
    return available->at(0).at(0).value<UpdateVersions>();
}

void UpdateCheckerTest::deliversServerAnswer_data() {
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<UpdateVersions>("expected");
    const UpdateVersions both{{"stable", {"100", "v100"}}, {"beta", {"101", "v101"}}};
    QTest::newRow("stable and beta")
        << HttpReply::ok(versionsBody({{"stable", 100}, {"beta", 101}})) << both;
    // The later "stable" entry with version 7 is ignored: the first occurrence of a channel name
    // is kept.
    QTest::newRow("duplicate stable: first wins")
        << HttpReply::ok(versionsBody({{"stable", 100}, {"beta", 101}, {"stable", 7}})) << both;
    QTest::newRow("no channels") << HttpReply::ok(versionsBody({})) << UpdateVersions();
    QTest::newRow("empty body") << HttpReply::ok(QByteArray()) << UpdateVersions();
    QTest::newRow("not a message") << HttpReply::ok("<html>hello</html>") << UpdateVersions();
    // A non-success status is rejected even when the body parses as a valid message.
    QTest::newRow("404 with a valid body")
        << HttpReply::withStatus(404, versionsBody({{"stable", 100}})) << UpdateVersions();
    QTest::newRow("500") << HttpReply::withStatus(500) << UpdateVersions();
    QTest::newRow("cut short") << HttpReply::cutShort(
                                      versionsBody({{"stable", 100}, {"beta", 101}}), 6)
                               << UpdateVersions();
    QTest::newRow("endless body") << HttpReply::endlessBody() << UpdateVersions();
}

void UpdateCheckerTest::deliversServerAnswer() {
    QFETCH(HttpReply, reply);
    QFETCH(UpdateVersions, expected);
    vxmtest::TestHttpServer server;
    QVERIFY(server.start());
    server.setReply(kPath, reply);
    QCOMPARE(runCheck(server.url(QString::fromLatin1(kPath))), expected);
    // At least one request reached the path, and the first of them was a GET.
    QVERIFY(server.requestCount(kPath) >= 1);
    QCOMPARE(server.requests().at(0).method, QByteArray("GET"));
}

void UpdateCheckerTest::refusedConnectionGivesEmptyMap() {
    const quint16 port = vxmtest::refusingPort();
    // refusingPort() yields 0 when it has no port to offer.
    QVERIFY(port != 0);
    QCOMPARE(runCheck(QStringLiteral("http://127.0.0.1:%1/vxm-client-2").arg(port)),
             UpdateVersions());
}

void UpdateCheckerTest::stallRuleEndsTheQuery_data() {
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<bool>("answered");
    const QByteArray body = versionsBody({{"stable", 100}, {"beta", 101}});
    QTest::newRow("accepts and never answers") << HttpReply::silence() << false;
    // The full answer comes only after three stall periods, 3000 ms, so the query ends before it
    // arrives.
    QTest::newRow("answers after the stall time")
        << HttpReply::ok(body).delayedBy(3 * kStallMs) << false;
    // Longer in all than the stall time, but never silent for so long.
    QTest::newRow("trickles within the stall time")
        << HttpReply::trickle(body, body.size() / 6, kStallMs / 5) << true;
}

void UpdateCheckerTest::stallRuleEndsTheQuery() {
    QFETCH(HttpReply, reply);
    QFETCH(bool, answered);
    StallRule::overrideTimeoutMs(kStallMs);
    vxmtest::TestHttpServer server;
    QVERIFY(server.start());
    server.setReply(kPath, reply);
    const UpdateVersions versions = runCheck(server.url(QString::fromLatin1(kPath)));
    // Reset straight after the query and before the comparisons, which return early on failure.
    StallRule::overrideTimeoutMs(0);
    const UpdateVersions expected{{"stable", {"100", "v100"}}, {"beta", {"101", "v101"}}};
    QCOMPARE(versions, answered ? expected : UpdateVersions());
    // Exactly one request: a stall ends the query without a second attempt.
    QCOMPARE(server.requestCount(kPath), 1);
}

void UpdateCheckerTest::queryGoesThroughTheProxy_data() {
    QTest::addColumn<bool>("validProxy");
    QTest::newRow("proxy") << true;
    // Neither through the proxy nor around it.
    QTest::newRow("invalid proxy text") << false;
}

void UpdateCheckerTest::queryGoesThroughTheProxy() {
    QFETCH(bool, validProxy);
    // The version server is never asked directly: the proxy answers the
    // absolute URI of its request line.
    vxmtest::TestHttpServer server;
    QVERIFY(server.start());
    // A direct request would get a 500 and thus an empty map, so the expected channel can only
    // come from the proxy.
    server.setReply(kPath, HttpReply::withStatus(500));
    vxmtest::TestHttpServer proxy;
    QVERIFY(proxy.start());
    const QString url = server.url(QString::fromLatin1(kPath));
    // A request through an HTTP proxy carries the absolute URI in its request line, so the proxy's
    // reply is keyed by the full URL.
    proxy.setReply(url.toUtf8(), HttpReply::ok(versionsBody({{"stable", 100}})));
    const QString setting =
        validProxy ? QStringLiteral("http://127.0.0.1:%1").arg(proxy.port()) : "http://[::1";
    const UpdateVersions versions = runCheck(url, setting);
    // In both rows the version server itself is never contacted.
    QCOMPARE(server.requests().size(), 0);
    if (!validProxy) {
        QCOMPARE(versions, UpdateVersions());
        QCOMPARE(proxy.requests().size(), 0);
        return;
    }
    QCOMPARE(versions, UpdateVersions({{"stable", {"100", "v100"}}}));
    QCOMPARE(proxy.requests().size(), 1);
    QCOMPARE(proxy.requests().at(0).method, QByteArray("GET"));
    QCOMPARE(proxy.requests().at(0).target, url.toUtf8());
}

void UpdateCheckerTest::configurationQueriesThroughTheProxyOfUpdateIni() {
    QTemporaryDir base(QDir::tempPath() + QStringLiteral("/base-XXXXXX"));
    QVERIFY(base.isValid());
    vxmtest::TestHttpServer proxy;
    QVERIFY(proxy.start());
    proxy.setReply(versionServerUrl, HttpReply::ok(versionsBody({{"stable", 100}})));
    {
        QSettings ini(base.filePath(QStringLiteral("update.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("update/proxy"),
                     QStringLiteral("http://127.0.0.1:%1").arg(proxy.port()));
    }
    Configuration::overrideUpdaterBaseDir(base.path());
    Configuration configuration;
    const bool accepted = configuration.parseCommandLineOptions({QStringLiteral("update")});
    // The base directory is reset before the QVERIFY, so a failure does not leave the override in
    // place.
    Configuration::overrideUpdaterBaseDir(QString());
    QVERIFY(accepted);
    // Parsing the "update" option leaves an UpdateChecker child that has already started its
    // query.
    auto *checker = configuration.findChild<UpdateChecker *>();
    QVERIFY(checker != nullptr);
    // The answer is taken here: a failed query would end in the
    // configuration's message box.
    QSignalSpy available(checker, &UpdateChecker::update_available);
    // Cutting the checker's connections to the configuration stops its handler from acting on the
    // answer; the spy is a separate connection and keeps recording.
    checker->disconnect(&configuration);
    QCOMPARE(deliveredBy(checker, &available), UpdateVersions({{"stable", {"100", "v100"}}}));
    QCOMPARE(proxy.requests().size(), 1);
    // The proxy saw the configured version server URL as the request target.
    QCOMPARE(proxy.requests().at(0).target, QByteArray(versionServerUrl));
}

void UpdateCheckerTest::downloaderDeletesItselfAfterRun() {
    vxmtest::TestHttpServer server;
    QVERIFY(server.start());
    server.setReply("/body", HttpReply::ok("payload"));
    auto *downloader = new HTTPDownloader(QNetworkRequest(QUrl(server.url("/body"))));
    QPointer<HTTPDownloader> watch(downloader);
    QSignalSpy available(downloader, &HTTPDownloader::download_available);
    downloader->start();
    QVERIFY(available.wait(10000));
    QCOMPARE(available.at(0).at(0).toByteArray(), QByteArray("payload"));
    // QTRY_VERIFY keeps the event loop running until the downloader's deferred deletion has
    // happened.
    QTRY_VERIFY(!watch);
}

void UpdateCheckerTest::downloaderCapsTheBody_data() {
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<QByteArray>("expected");
    // A body of exactly kMaxBodyBytes is delivered whole, while one more byte, or a body that
    // never ends, yields an empty array.
    const QByteArray atCap(static_cast<int>(HTTPDownloader::kMaxBodyBytes), 'v');
    QTest::newRow("body at the cap") << HttpReply::ok(atCap) << atCap;
    QTest::newRow("one byte over") << HttpReply::ok(atCap + 'v') << QByteArray();
    QTest::newRow("endless") << HttpReply::endlessBody() << QByteArray();
}

void UpdateCheckerTest::downloaderCapsTheBody() {
    QFETCH(HttpReply, reply);
    QFETCH(QByteArray, expected);
    vxmtest::TestHttpServer server;
    QVERIFY(server.start());
    server.setReply("/body", reply);
    auto *downloader = new HTTPDownloader(QNetworkRequest(QUrl(server.url("/body"))));
    QSignalSpy available(downloader, &HTTPDownloader::download_available);
    downloader->start();
    // download_available is emitted even when the body is refused, carrying an empty array.
    QVERIFY(available.wait(10000));
    QCOMPARE(available.at(0).at(0).toByteArray(), expected);
}

void UpdateCheckerTest::versionForChannel_data() {
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("text");
    QTest::newRow("0 stable") << 0 << "100"
                              << "3.1.0";
    QTest::newRow("1 beta") << 1 << "101"
                            << "3.1.1";
    QTest::newRow("2 alpha") << 2 << "102"
                             << "3.2.0";
    QTest::newRow("7 unknown") << 7 << QString() << QString();
    QTest::newRow("-1 unknown") << -1 << QString() << QString();
}

void UpdateCheckerTest::versionForChannel() {
    QFETCH(int, channel);
    QFETCH(QString, number);
    QFETCH(QString, text);
    // The "7" entry shows that channel numbers are not looked up as key names: channel 7 still
    // yields an empty pair.
    const UpdateVersions versions{{"stable", {"100", "3.1.0"}},
                                  {"beta", {"101", "3.1.1"}},
                                  {"alpha", {"102", "3.2.0"}},
                                  {"7", {"7", "seven"}}};
    const QPair<QString, QString> got = ::versionForChannel(versions, channel);
    QCOMPARE(got.first, number);
    QCOMPARE(got.second, text);
    // With no versions at all, every channel, known or not, yields an empty pair.
    QCOMPARE(::versionForChannel(UpdateVersions(), channel), qMakePair(QString(), QString()));
}

QTEST_GUILESS_MAIN(UpdateCheckerTest)
#include "tst_updatechecker.moc"
