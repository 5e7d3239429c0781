// vxm-release as a maker runs it: exit statuses and messages for bad
// usage, keys and signatures checked by the updater's own signature check,
// the version server's answer read back by the version client, and builds
// that fail without leaving anything behind.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "checksignaturetaskspecification.h"
#include "releasecodec.h"
#include "releasetestsupport.h"
#include "rsacrypt.h"
#include "versionquery.h"

namespace {

using releasetest::entriesOf;
using releasetest::runTool;
using releasetest::ToolRun;

}  // namespace

// Every slot judges vxm-release only from the outside: its exit status, its stdout and stderr
// text, and the files it writes or leaves alone. Status 2 is expected for refused arguments, and
// status 1 for failures that happen after the arguments are accepted.
class TestReleaseTool : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first slot, so the RSA algorithms are registered before any test uses
    // them.
    void initTestCase() { RsaCrypt::registerAlgorithms(); }
    void usage_data();
    void usage();
    void keysAndSignatures();
    void signaturesMatchTheUpdatersCheck_data();
    void signaturesMatchTheUpdatersCheck();
    void keygenKeepsExistingKeys();
    void versionsReadBackByTheVersionClient();
    void failedBuildLeavesNothing_data();
    void failedBuildLeavesNothing();
};

// Each row is an argument list that must be refused as bad usage, plus a piece of text that stderr
// must contain. Most build rows start from the complete build command below and remove, replace or
// append one option, so each row differs from that command in one place.
void TestReleaseTool::usage_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("reason");
    const QStringList build = {"build", "--pass", "client", "--version", "2", "--new",
                               "n",     "--key",  "k",      "--out",     "o"};
    // Removes an option together with the value after it. For example, without("--key") drops
    // "--key" and "k" and leaves nine of the eleven entries. It is only called with options that
    // are present in build, because indexOf would return -1 otherwise.
    auto without = [&build](const QString &option) {
        QStringList args = build;
        const int at = args.indexOf(option);
        args.erase(args.begin() + at, args.begin() + at + 2);
        return args;
    };
    // Keeps the option but swaps the value that follows it. For example, replaced("--version",
    // "0") leaves everything else as it is.
    auto replaced = [&build](const QString &option, const QString &value) {
        QStringList args = build;
        args[args.indexOf(option) + 1] = value;
        return args;
    };
    // Rows with an empty reason name no specific message, so the check in usage rests on the
    // status, the usage line and the untouched directory.
    QTest::newRow("nothing") << QStringList() << QString();
    QTest::newRow("unknown command") << QStringList{"publish"} << "unknown command publish";
    QTest::newRow("keygen without dir") << QStringList{"keygen"} << QString();
    QTest::newRow("sign without key") << QStringList{"sign", "f"} << QString();
    QTest::newRow("verify with extra") << QStringList{"verify", "f", "k", "x"} << QString();
    QTest::newRow("build without key") << without("--key") << "--key is required";
    QTest::newRow("build without pass") << without("--pass") << "--pass is required";
    QTest::newRow("bad pass") << replaced("--pass", "both") << "--pass must be client or updater";
    QTest::newRow("version 0") << replaced("--version", "0") << "positive number";
    QTest::newRow("version text") << replaced("--version", "2a") << "positive number";
    // 4294967297 is 2^32 + 1. A parse that wrapped to 32 bits would read 1, which is a valid
    // version, so this row expects a refusal instead.
    QTest::newRow("version overflow") << replaced("--version", "4294967297") << "positive number";
    QTest::newRow("unknown option")
        << QStringList(build) + QStringList{"--exe"} << "unknown option --exe";
    QTest::newRow("repeated option")
        << QStringList(build) + QStringList{"--out", "p"} << "--out given twice";
    QTest::newRow("value missing")
        << QStringList(build) + QStringList{"--old"} << "--old needs a value";
    QTest::newRow("empty out") << replaced("--out", "") << "--out needs a value";
    QTest::newRow("links as files twice")
        << QStringList(build) + QStringList{"--links-as-files", "--links-as-files"}
        << "--links-as-files given twice";
    QTest::newRow("link as file without path")
        << QStringList(build) + QStringList{"--link-as-file"} << "--link-as-file needs a value";
    // -j takes values from 1 to 64. 0 is refused here and 65 in the next row, and both rows look
    // for parts of the same message.
    QTest::newRow("no jobs") << QStringList(build) + QStringList{"-j", "0"}
                             << "-j must be a number";
    QTest::newRow("too many jobs")
        << QStringList(build) + QStringList{"-j", "65"} << "-j must be a number from 1 to 64";
    QTest::newRow("jobs text") << QStringList(build) + QStringList{"-j", "two"} << "not 'two'";
    QTest::newRow("jobs twice") << QStringList(build) + QStringList{"-j", "1", "-j", "2"}
                                << "-j given twice";
    QTest::newRow("patch format 3") << QStringList(build) + QStringList{"--patch-format", "3"}
                                    << "--patch-format must be 1 or 2, not '3'";
    // Patch format 2 is refused on the updater pass. The row builds the updater command by
    // replacing --pass and then appends the option.
    QTest::newRow("format 2 for the updater")
        << replaced("--pass", "updater") + QStringList{"--patch-format", "2"}
        << "--patch-format 2 on the updater pass";
    // In "::a" the command name before the colons is empty.
    QTest::newRow("empty command")
        << QStringList(build) + QStringList{"--preinstall", "::a"} << "needs a command name";
    // The versions command needs --out and a stable entry, and each entry has the form
    // CHANNEL=N:TEXT. An empty TEXT, a negative N, an unknown channel and a repeated channel are
    // each refused.
    QTest::newRow("versions without stable")
        << QStringList{"versions", "--out", "v", "beta=3:x"} << "stable=N:TEXT entry is required";
    QTest::newRow("versions without out")
        << QStringList{"versions", "stable=3:x"} << "--out is required";
    QTest::newRow("versions without text")
        << QStringList{"versions", "--out", "v", "stable=3:"} << "is not CHANNEL=N:TEXT";
    QTest::newRow("versions bad number")
        << QStringList{"versions", "--out", "v", "stable=-1:x"} << "is not CHANNEL=N:TEXT";
    QTest::newRow("versions unknown channel")
        << QStringList{"versions", "--out", "v", "stable=1:x", "nightly=2:y"}
        << "is not CHANNEL=N:TEXT";
    QTest::newRow("versions twice")
        << QStringList{"versions", "--out", "v", "stable=1:x", "stable=2:y"}
        << "channel stable given twice";
}

void TestReleaseTool::usage() {
    QFETCH(QStringList, args);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const ToolRun run = runTool(args, dir.path());
    QCOMPARE(run.status, 2);
    // stderr must carry the usage banner as well as the specific reason, and it is printed when
    // either check fails.
    QVERIFY2(run.err.contains(QStringLiteral("usage: vxm-release")), qPrintable(run.err));
    QVERIFY2(run.err.contains(reason), qPrintable(run.err));
    // Bad usage never writes anything.
    QVERIFY(entriesOf(dir.path()).isEmpty());
}

// Runs keygen, sign and verify in sequence on one temporary directory, then tries the ways each
// can fail: a key of the wrong kind, a missing input, a non-key file given as the key, and a
// payload changed after signing.
void TestReleaseTool::keysAndSignatures() {
    QTemporaryDir dir;
    const QString keys = dir.filePath("keys");
    ToolRun run = runTool({"keygen", keys});
    QCOMPARE(run.status, 0);
    const QString privateKey = keys + "/private.der";
    const QString publicKey = keys + "/public.der";
    QCOMPARE(QFileInfo(privateKey).size(), qint64(2048));
    QCOMPARE(QFileInfo(publicKey).size(), qint64(2048));
    // stat is needed to read the raw permission bits. Masked with 0777, they must be exactly 0600,
    // so only the owner can read and write the private key.
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(privateKey).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0600));

    const QString file = dir.filePath("payload.bin");
    // A 5000-byte payload from releasetest::noise; byte 4000 of it is flipped further down.
    QVERIFY(releasetest::writeFile(dir.path(), "payload.bin", releasetest::noise(5000, 1)));
    QCOMPARE(runTool({"sign", file, privateKey}).status, 0);
    // The signature is written beside the input, at the input's path with .sig appended.
    QCOMPARE(QFileInfo(file + ".sig").size(), qint64(128));
    run = runTool({"verify", file, publicKey});
    QCOMPARE(run.status, 0);
    QVERIFY(run.out.contains("signature is valid"));

    // Signing with the public key, signing a missing file and verifying with the payload in place
    // of the key each exit with 1 and print their own message.
    run = runTool({"sign", file, publicKey});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains("is a public key"), qPrintable(run.err));
    run = runTool({"sign", dir.filePath("absent"), privateKey});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains("cannot read"), qPrintable(run.err));
    run = runTool({"verify", file, file});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains("is not an RSA key file"), qPrintable(run.err));

    QByteArray tampered = releasetest::readFile(file);
    // Flipping the lowest bit of byte 4000 (0x41 would become 0x40) while the .sig stays as it was
    // signed must make verify fail.
    tampered[4000] = static_cast<char>(tampered.at(4000) ^ 1);
    QVERIFY(releasetest::writeFile(dir.path(), "payload.bin", tampered));
    run = runTool({"verify", file, publicKey});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains("signature is not valid"), qPrintable(run.err));
}

// The rows decide which private key signs: the demo key must pass the updater's check, and a
// freshly generated key must not.
void TestReleaseTool::signaturesMatchTheUpdatersCheck_data() {
    QTest::addColumn<bool>("demoKey");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("key built into the updater") << true << true;
    QTest::newRow("another key") << false << false;
}

void TestReleaseTool::signaturesMatchTheUpdatersCheck() {
    QFETCH(bool, demoKey);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    // VXM_DEMO_PRIVATE_KEY is the key file path handed to sign. The first row expects this key to
    // be the one the updater accepts.
    QString key = QStringLiteral(VXM_DEMO_PRIVATE_KEY);
    if (!demoKey) {
        // A fresh key pair goes into dir/k, so the second row signs with a key other than the demo
        // key.
        QCOMPARE(runTool({"keygen", dir.filePath("k")}).status, 0);
        key = dir.filePath("k/private.der");
    }
    const QString file = dir.filePath("vxm_client_macosx.ini");
    QVERIFY(releasetest::writeFile(dir.path(), "vxm_client_macosx.ini", "[client]\na=b::1\n"));
    QCOMPARE(runTool({"sign", file, key}).status, 0);
    // CheckSigFunc is run in the test process on the signed file, and its result must equal the
    // row's expectation.
    CheckSigFunc check(file, QString());
    QCOMPARE(check.run(), accepted);
}

// A second keygen into a directory that already holds keys must fail with status 1 and leave
// private.der byte for byte as it was.
void TestReleaseTool::keygenKeepsExistingKeys() {
    QTemporaryDir dir;
    QCOMPARE(runTool({"keygen", dir.path()}).status, 0);
    const QByteArray before = releasetest::readFile(dir.filePath("private.der"));
    const ToolRun run = runTool({"keygen", dir.path()});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains("not overwriting"), qPrintable(run.err));
    QCOMPARE(releasetest::readFile(dir.filePath("private.der")), before);
}

// The versions command writes an answer that parseVersions must read back with every channel,
// number and text intact.
void TestReleaseTool::versionsReadBackByTheVersionClient() {
    QTemporaryDir dir;
    const QString out = dir.filePath("vxm-client-2");
    const ToolRun run =
        runTool({"versions", "--out", out, "stable=100:3.1.0", "beta=101:3.1.1: rc"});
    QCOMPARE(run.status, 0);
    const QByteArray body = releasetest::readFile(out);
    VersionInfo info;
    // parseVersions takes raw bytes and a length, so the QByteArray is passed as unsigned char
    // data. Any result other than kParseVersionsOk fails the test.
    QCOMPARE(parseVersions(reinterpret_cast<const unsigned char *>(body.constData()),
                           static_cast<unsigned>(body.size()), &info),
             int(kParseVersionsOk));
    // Channels come back in command-line order, stable first and then beta.
    QCOMPARE(info.channelNames, (std::vector<std::string>{"stable", "beta"}));
    QCOMPARE(versionNumberOf(info, "stable"), 100);
    QCOMPARE(versionStringOf(info, "stable"), std::string("3.1.0"));
    QCOMPARE(versionNumberOf(info, "beta"), 101);
    QCOMPARE(versionStringOf(info, "beta"), std::string("3.1.1: rc"));
    // A channel missing from the answer gives the number 0.
    QCOMPARE(versionNumberOf(info, "alpha"), 0);
}

// Each row names one problem that failedBuildLeavesNothing sets up, together with the stderr text
// that problem must cause.
void TestReleaseTool::failedBuildLeavesNothing_data() {
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing new tree") << "missing tree"
                                      << "is not a readable directory";
    QTest::newRow("public key") << "public key"
                                << "is a public key";
    QTest::newRow("not a key") << "garbage key"
                               << "is not an RSA key file";
    QTest::newRow("symlink in old tree") << "symlink"
                                         << "MacOS/link: symbolic link to an absolute path";
}

// A build that fails must leave the output root exactly as it was. The earlier published
// 2/client/keep.txt stays, and no other entries appear under root or under root/2.
void TestReleaseTool::failedBuildLeavesNothing() {
    QFETCH(QString, problem);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString newTree = dir.filePath("new");
    const QString oldTree = dir.filePath("old");
    const QString root = dir.filePath("root");
    // Both trees hold the same relative file with different content, and root already holds a
    // published file, so a failure that wiped or added output would show.
    QVERIFY(releasetest::writeFile(newTree, "MacOS/vxmclient_mac", "new"));
    QVERIFY(releasetest::writeFile(oldTree, "MacOS/vxmclient_mac", "old"));
    QVERIFY(releasetest::writeFile(root, "2/client/keep.txt", "published before"));
    QString key = QStringLiteral(VXM_DEMO_PRIVATE_KEY);
    QString newArg = newTree;
    if (problem == QLatin1String("missing tree")) {
        newArg = dir.filePath("absent");
    } else if (problem == QLatin1String("public key")) {
        key = QStringLiteral(VXM_DEMO_PUBLIC_KEY);
    } else if (problem == QLatin1String("garbage key")) {
        // The new tree's program file stands in as a key, so the tool is given a file that is not
        // a key.
        key = newTree + "/MacOS/vxmclient_mac";
    } else {
        // oldTree is an absolute path because QTemporaryDir creates its directory under the
        // absolute temp path. The link created here therefore points to an absolute path.
        QVERIFY(QFile::link(oldTree + "/MacOS/vxmclient_mac", oldTree + "/MacOS/link"));
    }
    const ToolRun run = runTool({"build", "--pass", "client", "--version", "2", "--new", newArg,
                                 "--old", oldTree, "--key", key, "--out", root});
    // Status 1, not 2, because the arguments are valid and it is the build itself that fails.
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(reason), qPrintable(run.err));
    QCOMPARE(entriesOf(root), QStringList{"2"});
    QCOMPARE(entriesOf(root + "/2"), QStringList{"client"});
    QCOMPARE(releasetest::readFile(root + "/2/client/keep.txt"), QByteArray("published before"));
}

QTEST_GUILESS_MAIN(TestReleaseTool)
#include "tst_releasetool.moc"
