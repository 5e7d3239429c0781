// The product ini step: what it fetches depending on the files already in
// the temporary directory, the real unpack of the container, and the real
// RSA check with the demo key pair.

#include <sys/resource.h>
#include <QFile>
#include <QtTest>
#include <csignal>

#include "checksignaturetaskspecification.h"
#include "downloadtestenv.h"
#include "hostileinputs.h"
#include "inidownloadtaskspecification.h"
#include "rsacrypt.h"
#include "vxdelta.h"

using vxmtest::HttpReply;

namespace {

// The exact bytes that the unpacked ini must match. Tests also write them directly as an ini that
// is already present.
const QByteArray kIniText = "[client]\nbin/app=h1::1000\n";

// Truncates any existing file. Returns false if opening fails or the write is short, so the
// QVERIFY calls catch a partial setup.
bool writeFile(const QString &path, const QByteArray &data) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// An absent file reads as "<missing>" instead of as empty, so it cannot match an expected empty or
// real content by accident.
QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Signs with the private key read from the VXM_DEMO_PRIVATE_KEY path and returns the raw signature
// bytes. prepareRelease signs the unpacked text, not the container.
QByteArray signWithDemoKey(const QByteArray &message) {
    RsaKey key = RsaCrypt::importFromFile(VXM_DEMO_PRIVATE_KEY);
    const std::vector<unsigned char> signature =
        RsaCrypt::sign(reinterpret_cast<const unsigned char *>(message.constData()),
                       std::size_t(message.size()), key);
    return QByteArray(reinterpret_cast<const char *>(signature.data()), int(signature.size()));
}

// Weights in subtask order, so the comparison also checks the order of the steps, not only their
// set.
QList<double> weightsOf(const ComposedTaskSpecification &task) {
    QList<double> weights;
    for (const TaskSpecification *t : task.subtasks()) {
        weights.append(t->weight());
    }
    return weights;
}

// Lists of different lengths never match. Elements are compared with qFuzzyCompare, so the
// four-digit weights in the data rows compare without exact binary equality.
bool sameWeights(const QList<double> &a, const QList<double> &b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (int i = 0; i < a.size(); ++i) {
        if (!qFuzzyCompare(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

/// Caps the size of every file this process writes for its lifetime, the
/// way a full disk or a kill in the middle of a write cuts a file short;
/// writes past the cap fail instead of raising SIGXFSZ.
class FileSizeCap {
public:
    // SIGXFSZ is ignored before the limit is lowered, so a write past the cap returns an error
    // instead of killing the test process. Only the soft limit changes, and isActive() is false if
    // setrlimit refused it.
    explicit FileSizeCap(rlim_t bytes) {
        m_SavedHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_Saved);
        rlimit cap = m_Saved;
        cap.rlim_cur = bytes;
        m_Active = setrlimit(RLIMIT_FSIZE, &cap) == 0;
    }
    // Restores the saved limit and then the saved handler, so later writes in the same process are
    // no longer capped.
    ~FileSizeCap() {
        setrlimit(RLIMIT_FSIZE, &m_Saved);
        std::signal(SIGXFSZ, m_SavedHandler);
    }
    // Not copyable, so the saved limit and handler are restored exactly once.
    FileSizeCap(const FileSizeCap &) = delete;
    FileSizeCap &operator=(const FileSizeCap &) = delete;
    bool isActive() const { return m_Active; }

private:
    rlimit m_Saved{};
    void (*m_SavedHandler)(int) = SIG_DFL;
    bool m_Active = false;
};

}  // namespace

// Each test gets a fresh environment. prepareRelease fills m_Compressed and m_Signature and serves
// them under the pass's names, and startTask runs the step under m_Probe.
class IniDownloadTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void names_data();
    void names();
    void fetchesOnlyWhatIsMissing_data();
    void fetchesOnlyWhatIsMissing();
    void badSignatureFailsWithBothMessages();
    void damagedContainerFailsBeforeTheCheck();
    void unpackCutShortLeavesNoIni();
    void oversizedDownloadFailsAtItsCap_data();
    void oversizedDownloadFailsAtItsCap();
    void iniBombIsRefusedAndRemoved();

private:
    /// The compressed ini and its signature, as the server holds them.
    void prepareRelease(int pass, const QByteArray &text = kIniText);
    void deleteTask();
    /// Creates the task for `pass`, watched by m_Probe, and executes it.
    IniDownloadTaskSpecification *startTask(int pass);

    DownloadTestEnv *m_Env = nullptr;
    IniDownloadTaskSpecification *m_Task = nullptr;
    QScopedPointer<TaskProbe> m_Probe;
    QByteArray m_Compressed;
    QByteArray m_Signature;
};

// The algorithms are registered once for the whole run, before any signing or check.
void IniDownloadTest::initTestCase() {
    RsaCrypt::registerAlgorithms();
}

void IniDownloadTest::init() {
    m_Env = new DownloadTestEnv;
    QVERIFY(m_Env->isReady());
}

void IniDownloadTest::cleanup() {
    deleteTask();
    delete m_Env;
    m_Env = nullptr;
}

// The probe is reset before the task is deleted because it watches that task.
void IniDownloadTest::deleteTask() {
    m_Probe.reset();
    delete m_Task;
    m_Task = nullptr;
}

// Builds the container by compressing a real file and signs the plain text. Both local files are
// then deleted so that the temporary directory starts without them. Finally it serves the
// container and the signature under the names for this pass.
void IniDownloadTest::prepareRelease(int pass, const QByteArray &text) {
    const QString plain = m_Env->localPath("release.ini");
    const QString packed = plain + "._lzma2_";
    QVERIFY(writeFile(plain, text));
    QVERIFY(vxdelta::CompressFile(plain.toUtf8().constData(), packed.toUtf8().constData(), false));
    m_Compressed = readFile(packed);
    m_Signature = signWithDemoKey(text);
    QVERIFY(QFile::remove(plain) && QFile::remove(packed));
    m_Env->serve(IniDownloadTaskSpecification::compressedName(pass), HttpReply::ok(m_Compressed));
    m_Env->serve(IniDownloadTaskSpecification::signatureName(pass), HttpReply::ok(m_Signature));
}

// Sets m_IsClientUpdate to pass, which selects the file names. The weight 0.1 is the doneFrac the
// finished step is expected to report.
IniDownloadTaskSpecification *IniDownloadTest::startTask(int pass) {
    m_Env->m_Configuration.m_IsClientUpdate = pass;
    m_Task =
        new IniDownloadTaskSpecification(&m_Env->m_Manager, &m_Env->m_Configuration, nullptr, 0.1);
    m_Probe.reset(new TaskProbe(m_Task));
    m_Task->execute();
    return m_Task;
}

// Pass 1 and pass 2 are both non-zero but give different names, so the names depend on the exact
// flag value, not only on whether it is zero.
void IniDownloadTest::names_data() {
    QTest::addColumn<int>("pass");
    QTest::addColumn<QString>("ini");
    QTest::newRow("client pass") << 1 << "vxm_client_macosx.ini";
    QTest::newRow("updater pass") << 0 << "update_macosx.ini";
    QTest::newRow("other non-zero flag") << 2 << "client_macosx.ini";
}

void IniDownloadTest::names() {
    QFETCH(int, pass);
    QFETCH(QString, ini);
    QCOMPARE(IniDownloadTaskSpecification::iniName(pass), ini);
    QCOMPARE(IniDownloadTaskSpecification::compressedName(pass), ini + "._lzma2_");
    QCOMPARE(IniDownloadTaskSpecification::signatureName(pass), ini + ".sig");
}

// The weights encode which steps run: four subtasks when nothing is present, three with only the
// signature, two with only the ini and one when both exist. The last two rows pre-write empty
// files that must be treated as missing.
void IniDownloadTest::fetchesOnlyWhatIsMissing_data() {
    QTest::addColumn<int>("pass");
    QTest::addColumn<bool>("iniPresent");
    QTest::addColumn<bool>("sigPresent");
    QTest::addColumn<QList<double>>("weights");
    QTest::addColumn<bool>("missingLeftEmpty");
    const QList<double> neither{0.3333, 1.0, 0.3333, 0.3334};
    QTest::newRow("neither, client pass") << 1 << false << false << neither << false;
    QTest::newRow("neither, updater pass") << 0 << false << false << neither << false;
    QTest::newRow("signature only")
        << 1 << false << true << QList<double>{0.3333, 1.0, 0.6667} << false;
    QTest::newRow("ini only") << 1 << true << false << QList<double>{0.3333, 0.6667} << false;
    QTest::newRow("both: no network access") << 1 << true << true << QList<double>{1.0} << false;
    // A run killed just after it created a file leaves it empty; such a file
    // is fetched again instead of failing the check in every later run.
    QTest::newRow("both left empty by an interrupted run")
        << 1 << false << false << neither << true;
    QTest::newRow("empty signature beside the ini")
        << 0 << true << false << QList<double>{0.3333, 0.6667} << true;
}

// Files present before the run are written first. With missingLeftEmpty, each absent file is
// created empty instead.
void IniDownloadTest::fetchesOnlyWhatIsMissing() {
    QFETCH(int, pass);
    QFETCH(bool, iniPresent);
    QFETCH(bool, sigPresent);
    QFETCH(QList<double>, weights);
    QFETCH(bool, missingLeftEmpty);
    prepareRelease(pass);
    const QString ini = m_Env->localPath(IniDownloadTaskSpecification::iniName(pass));
    if (iniPresent || missingLeftEmpty) {
        QVERIFY(writeFile(ini, iniPresent ? kIniText : QByteArray()));
    }
    if (sigPresent || missingLeftEmpty) {
        QVERIFY(writeFile(ini + ".sig", sigPresent ? m_Signature : QByteArray()));
    }
    IniDownloadTaskSpecification *task = startTask(pass);
    // The weights are checked right after execute(), so the subtasks are chosen when the step
    // starts. The failure message prints the actual list.
    QVERIFY2(sameWeights(weightsOf(*task), weights), qPrintable(QTest::toString(weightsOf(*task))));
    QVERIFY(m_Probe->waitForEnd());
    QCOMPARE(task->state(), int(Finished));
    QCOMPARE(task->doneFrac(), 0.1);
    QCOMPARE(m_Probe->messages().first(), QStringLiteral("Download / check product ini"));
    QCOMPARE(readFile(ini), kIniText);
    QCOMPARE(readFile(ini + ".sig"), m_Signature);
    // One request for each file that was missing or empty, and none for the others.
    QCOMPARE(m_Env->requestCount(IniDownloadTaskSpecification::compressedName(pass)),
             iniPresent ? 0 : 1);
    QCOMPARE(m_Env->requestCount(IniDownloadTaskSpecification::signatureName(pass)),
             sigPresent ? 0 : 1);
    QCOMPARE(m_Env->m_Server.requests().size(), int(!iniPresent) + int(!sigPresent));
}

// The signature is valid but covers different text. The check failure message must be directly
// followed by the abort message.
void IniDownloadTest::badSignatureFailsWithBothMessages() {
    prepareRelease(1);
    m_Env->serve(IniDownloadTaskSpecification::signatureName(1),
                 HttpReply::ok(signWithDemoKey("some other text")));
    IniDownloadTaskSpecification *task = startTask(1);
    QVERIFY(m_Probe->waitForEnd());
    QCOMPARE(task->state(), int(Failed));
    const QString ini = m_Env->localPath("vxm_client_macosx.ini");
    const QStringList messages = m_Probe->messages();
    const int checkFailed = messages.indexOf("Signature check failed for " + ini);
    QVERIFY(checkFailed > 0);
    QCOMPARE(messages.value(checkFailed + 1),
             QStringLiteral("Could not verify the product ini file. Aborting"));
    // Nothing is deleted: a later run checks the same files again.
    QVERIFY(QFile::exists(ini));
    QVERIFY(QFile::exists(ini + ".sig"));
}

// XOR with 0x55 flips four bits of the container's middle byte. The test expects the unpack to
// fail, the last subtask to stay Idle and no signature request, so the signature is fetched only
// after a good unpack.
void IniDownloadTest::damagedContainerFailsBeforeTheCheck() {
    prepareRelease(1);
    QByteArray damaged = m_Compressed;
    damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x55);
    m_Env->serve(IniDownloadTaskSpecification::compressedName(1), HttpReply::ok(damaged));
    IniDownloadTaskSpecification *task = startTask(1);
    QVERIFY(m_Probe->waitForEnd());
    QCOMPARE(task->state(), int(Failed));
    QCOMPARE(task->subtasks().last()->state(), int(Idle));
    QCOMPARE(m_Env->requestCount(IniDownloadTaskSpecification::signatureName(1)), 0);
    QVERIFY(!QFile::exists(m_Env->localPath("vxm_client_macosx.ini")));
    QVERIFY(m_Probe->messages().join('\n').contains("Could not unpack '"));
}

// The lines grow the text to at least 256 KiB. It must still compress below the 64 KiB cap so that
// only the unpack hits the limit.
void IniDownloadTest::unpackCutShortLeavesNoIni() {
    // An ini far larger than its container: a size cap between the two lets
    // the download through and cuts the unpack's write short.
    QByteArray text = kIniText;
    for (int i = 0; text.size() < 256 * 1024; ++i) {
        text += "res/file" + QByteArray::number(i) + ".png=h" + QByteArray::number(i) + "::1\n";
    }
    prepareRelease(1, text);
    const rlim_t cap = 64 * 1024;
    QVERIFY(rlim_t(m_Compressed.size()) < cap);
    const QString ini = m_Env->localPath("vxm_client_macosx.ini");
    {
        FileSizeCap sizeCap(cap);
        QVERIFY(sizeCap.isActive());
        startTask(1);
        QVERIFY(m_Probe->waitForEnd());
    }
    QCOMPARE(m_Task->state(), int(Failed));
    QVERIFY(m_Probe->messages().join('\n').contains("Could not unpack '"));
    // A part of the ini left here would be taken as the ini by the next run.
    QVERIFY(!QFile::exists(ini));
    QVERIFY(!QFile::exists(ini + ".unpacking"));

    // The second run, without the cap, must download and unpack again and finish. This shows that
    // the failed run left nothing behind that blocks it.
    deleteTask();
    IniDownloadTaskSpecification *again = startTask(1);
    QVERIFY(m_Probe->waitForEnd());
    QCOMPARE(again->state(), int(Finished));
    QCOMPARE(readFile(ini), text);
}

// A server that sends more than the cap of the container or the signature:
// the step fails at once (no second request), with a message naming the
// cap, and the file written so far is gone.
void IniDownloadTest::oversizedDownloadFailsAtItsCap_data() {
    QTest::addColumn<bool>("signature");
    QTest::addColumn<qint64>("cap");
    QTest::newRow("container") << false
                               << qint64(IniDownloadTaskSpecification::kMaxProductIniBytes);
    QTest::newRow("signature") << true << qint64(IniDownloadTaskSpecification::kMaxSignatureBytes);
}

// The test expects a single request for the oversized file, a message naming its cap, no local
// file under that name and an Idle last subtask.
void IniDownloadTest::oversizedDownloadFailsAtItsCap() {
    QFETCH(bool, signature);
    QFETCH(qint64, cap);
    prepareRelease(1);
    const QString name = signature ? IniDownloadTaskSpecification::signatureName(1)
                                   : IniDownloadTaskSpecification::compressedName(1);
    m_Env->serve(name, HttpReply::endlessBody());
    IniDownloadTaskSpecification *task = startTask(1);
    QVERIFY(m_Probe->waitForEnd());
    QCOMPARE(task->state(), int(Failed));
    QCOMPARE(m_Env->requestCount(name), 1);
    const QString refusal = QStringLiteral("%1 is larger than %2 bytes").arg(name).arg(cap);
    QVERIFY2(m_Probe->messages().contains(refusal), qPrintable(m_Probe->messages().join('\n')));
    QVERIFY(!QFile::exists(m_Env->localPath(name)));
    QCOMPARE(task->subtasks().last()->state(), int(Idle));
}

// A container of a few KB that unpacks to 64 MiB, beyond the ini's cap:
// refused before the engine allocates the ini, which is never written; the
// container goes too, so that no later run finds it.
void IniDownloadTest::iniBombIsRefusedAndRemoved() {
    // WriteContainerBomb writes a container that unpacks to 64 << 20 = 67108864 bytes. The
    // container itself must stay under 64 KiB.
    const QString packed = m_Env->localPath("bomb._lzma2_");
    QVERIFY(vxmtest::WriteContainerBomb(QFile::encodeName(packed).toStdString(), 64 << 20));
    const QByteArray bomb = readFile(packed);
    QVERIFY(QFile::remove(packed));
    QVERIFY(bomb.size() < 64 * 1024);
    m_Env->serve(IniDownloadTaskSpecification::compressedName(1), HttpReply::ok(bomb));
    // The signature is served but must never be requested, because the step fails while unpacking.
    m_Env->serve(IniDownloadTaskSpecification::signatureName(1),
                 HttpReply::ok(signWithDemoKey("x")));

    IniDownloadTaskSpecification *task = startTask(1);
    QVERIFY(m_Probe->waitForEnd());
    QCOMPARE(task->state(), int(Failed));
    const QString container = m_Env->localPath(IniDownloadTaskSpecification::compressedName(1));
    const QString ini = m_Env->localPath(IniDownloadTaskSpecification::iniName(1));
    const QString refusal = QStringLiteral(
                                "'%1' would build more than the %2 bytes its file may "
                                "have")
                                .arg(container)
                                .arg(IniDownloadTaskSpecification::kMaxProductIniBytes);
    QVERIFY2(m_Probe->messages().contains(refusal), qPrintable(m_Probe->messages().join('\n')));
    // Neither the ini nor its ".unpacking" file may exist, and the downloaded container is removed
    // as well.
    QVERIFY(!QFile::exists(ini));
    QVERIFY(!QFile::exists(ini + ".unpacking"));
    QVERIFY(!QFile::exists(container));
    QCOMPARE(m_Env->requestCount(IniDownloadTaskSpecification::signatureName(1)), 0);
}

QTEST_GUILESS_MAIN(IniDownloadTest)
#include "tst_inidownload.moc"
