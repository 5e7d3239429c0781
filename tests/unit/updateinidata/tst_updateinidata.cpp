// UpdateIniData against real update.ini files in a temporary base directory.

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "configuration.h"
#include "updateinidata.h"

namespace {

// Returns true only when the file opens for writing and every byte of `content` is written;
// opening with WriteOnly truncates any earlier file at `path`, so each call replaces the whole
// content.
bool writeFile(const QString &path, const QByteArray &content) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

/// Every key but the session's own.
QStringList userKeysOf(const QSettings &settings) {
    // Collects the keys outside the "current" group, so the settings the session does not own can
    // be compared between the original update.ini and its copy; keys of the INI "[General]" group
    // come back without a prefix and are kept.
    QStringList keys;
    const QStringList all = settings.allKeys();
    for (const QString &key : all) {
        if (!key.startsWith(QLatin1String("current/"))) {
            keys.append(key);
        }
    }
    return keys;
}

}  // namespace

// Each test function, and each data row, runs against a fresh temporary base directory that
// Configuration is pointed at in init() and pointed away from in cleanup().
class UpdateIniDataTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void noFile();
    void getChecksValidity_data();
    void getChecksValidity();
    void modifyKeepsOtherGroups();
    void modifyRoundTripsSeparators();
    void modifyFailsWhenUnwritable();
    void modifyTempIniWritesClientType_data();
    void modifyTempIniWritesClientType();
    void modifyTempIniCarriesUserSettings();
    void modifyTempIniWithoutSession();
    void clearSession_data();
    void clearSession();
    void modifyTempIniFailsWhenUnwritable();

private:
    QString iniPath() const { return m_Base->filePath(QStringLiteral("update.ini")); }
    /// A directory that exists for the lifetime of the test.
    QString sessionDir() const { return m_Base->filePath(QStringLiteral("session dir")); }

    // Created in init() and deleted in cleanup(), so each test sees an empty directory and the
    // QTemporaryDir destructor removes what the test wrote.
    QTemporaryDir *m_Base = nullptr;
};

void UpdateIniDataTest::init() {
    m_Base = new QTemporaryDir;
    QVERIFY(m_Base->isValid());
    // The session directory must exist because several rows record it as `dir` and expect the
    // record to count as valid; its name holds a space.
    QVERIFY(QDir().mkpath(sessionDir()));
    // From here on UpdateIniData reads and writes update.ini below the temporary directory rather
    // than the real updater base.
    Configuration::overrideUpdaterBaseDir(m_Base->path());
}

void UpdateIniDataTest::cleanup() {
    // Reset before the directory is deleted, so no later test resolves paths into a removed
    // directory.
    Configuration::overrideUpdaterBaseDir(QString());
    delete m_Base;
    m_Base = nullptr;
}

void UpdateIniDataTest::noFile() {
    QCOMPARE(UpdateIniData::updateIniPath(), QFileInfo(iniPath()).absoluteFilePath());
    int version = -1;
    QString type = QStringLiteral("untouched");
    // With no update.ini, get() fails, accepts null for outputs that are not wanted, and leaves
    // the given outputs as they were.
    QVERIFY(!UpdateIniData::get(&version, &type, nullptr, nullptr));
    QCOMPARE(version, -1);
    QCOMPARE(type, QStringLiteral("untouched"));

    // modify() creates the file when it is absent, and what it writes is the "current" group
    // alone.
    QVERIFY(UpdateIniData::modify(42, sessionDir(), QStringLiteral("/install/"),
                                  QStringLiteral("update_macosx")));
    QSettings written(iniPath(), QSettings::IniFormat);
    QCOMPARE(written.childGroups(), QStringList{"current"});
    QCOMPARE(written.value("current/version").toInt(), 42);
}

void UpdateIniDataTest::getChecksValidity_data() {
    // "@DIR@" stands for an existing directory, "@FILE@" for an existing file.
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<bool>("valid");
    const QByteArray tail = "\nvxmdir=/Applications/Voxmere Client.app/\ntype=update_macosx\n";
    QTest::newRow("valid") << "[current]\nversion=12\ndir=@DIR@" + tail << true;
    QTest::newRow("dir deleted") << "[current]\nversion=12\ndir=@DIR@/gone" + tail << false;
    // The existence check on `dir` accepts a regular file as well as a directory.
    QTest::newRow("dir names a file") << "[current]\nversion=12\ndir=@FILE@" + tail << true;
    QTest::newRow("version not numeric") << "[current]\nversion=twelve\ndir=@DIR@" + tail << false;
    QTest::newRow("version missing") << "[current]\ndir=@DIR@" + tail << false;
    QTest::newRow("dir empty") << "[current]\nversion=12\ndir=" + tail << false;
    QTest::newRow("type empty") << QByteArray("[current]\nversion=12\ndir=@DIR@\ntype=\n") << false;
    // A missing `vxmdir` still passes, while an empty `type` fails the record.
    QTest::newRow("vxmdir empty") << QByteArray("[current]\nversion=12\ndir=@DIR@\ntype=t\n")
                                  << true;
    QTest::newRow("other group only") << "[update]\nversion=12\ndir=@DIR@" + tail << false;
    // The explicit length of 7 is needed because the literal starts with a NUL byte, which would
    // otherwise end it at zero bytes.
    QTest::newRow("not an ini") << QByteArray("\x00\x01[[[=\n", 7) << false;
}

void UpdateIniDataTest::getChecksValidity() {
    QFETCH(QByteArray, ini);
    QFETCH(bool, valid);
    const QString file = m_Base->filePath(QStringLiteral("plain file"));
    QVERIFY(writeFile(file, "x"));
    // QByteArray::replace returns the array itself, so both placeholders are filled in place
    // before the file is written.
    ini.replace("@DIR@", sessionDir().toUtf8()).replace("@FILE@", file.toUtf8());
    QVERIFY(writeFile(iniPath(), ini));

    int version = -1;
    QString type;
    QString dir;
    QString vxmdir = QStringLiteral("untouched");
    QCOMPARE(UpdateIniData::get(&version, &type, &dir, &vxmdir), valid);
    // Validity must not depend on which outputs the caller asks for.
    QCOMPARE(UpdateIniData::get(nullptr, nullptr, nullptr, nullptr), valid);
    // On failure only `version` and `vxmdir` are checked as untouched; `type` and `dir` start
    // empty and are not checked.
    if (!valid) {
        QCOMPARE(version, -1);
        QCOMPARE(vxmdir, QStringLiteral("untouched"));
        return;
    }
    QCOMPARE(version, 12);
    // Depending on the row, `dir` names either the session directory or the plain file.
    QVERIFY(dir == sessionDir() || dir == file);
    QVERIFY(!type.isEmpty());
}

void UpdateIniDataTest::modifyKeepsOtherGroups() {
    QVERIFY(writeFile(iniPath(),
                      "[Channel]\nalpha=http://alpha.example/\nalphaRevno=5\nbeta=true\n"
                      "\n[update]\nproxy=http://proxy:8080\nstreams=3\n"
                      "\n[current]\nversion=1\ndir=/old\nvxmdir=/old/\ntype=x\n"));
    // modify() replaces the four "current" values and must leave the Channel and update groups
    // with the same values and types.
    QVERIFY(UpdateIniData::modify(77, sessionDir(), QStringLiteral("/inst/"),
                                  QStringLiteral("client_macosx")));
    QSettings s(iniPath(), QSettings::IniFormat);
    QCOMPARE(s.value("Channel/alpha").toString(), QStringLiteral("http://alpha.example/"));
    QCOMPARE(s.value("Channel/alphaRevno").toInt(), 5);
    QCOMPARE(s.value("Channel/beta").toBool(), true);
    QCOMPARE(s.value("update/proxy").toString(), QStringLiteral("http://proxy:8080"));
    QCOMPARE(s.value("update/streams").toInt(), 3);

    int version = 0;
    QString type;
    QString dir;
    QString vxmdir;
    QVERIFY(UpdateIniData::get(&version, &type, &dir, &vxmdir));
    QCOMPARE(version, 77);
    QCOMPARE(dir, sessionDir());
    QCOMPARE(vxmdir, QStringLiteral("/inst/"));
    QCOMPARE(type, QStringLiteral("client_macosx"));
}

void UpdateIniDataTest::modifyRoundTripsSeparators() {
    // The directory name mixes a space, comma, semicolon, equals sign and quotes, characters that
    // matter to the INI format; both strings must come back from get() unchanged.
    const QString odd = m_Base->filePath(QStringLiteral("a b, c;d=e \"q\""));
    QVERIFY(QDir().mkpath(odd));
    const QString vxmdir = QStringLiteral("/x, y;z/");
    QVERIFY(UpdateIniData::modify(3, odd, vxmdir, QStringLiteral("update_macosx")));
    QString dir;
    QString gotVxmDir;
    QVERIFY(UpdateIniData::get(nullptr, nullptr, &dir, &gotVxmDir));
    QCOMPARE(dir, odd);
    QCOMPARE(gotVxmDir, vxmdir);
}

void UpdateIniDataTest::modifyFailsWhenUnwritable() {
    // A regular file where the base directory should be: nothing can be
    // created below it, whatever the user's privileges.
    const QString blocker = m_Base->filePath(QStringLiteral("blocker"));
    QVERIFY(writeFile(blocker, "x"));
    // The new base lies below a regular file, so nothing can be created there and modify() must
    // report failure.
    Configuration::overrideUpdaterBaseDir(blocker + QStringLiteral("/base"));
    QVERIFY(!UpdateIniData::modify(1, sessionDir(), QString(), QStringLiteral("t")));
}

// The record may hold either type; the copy written by modifyTempIni() must carry client_macosx in
// both cases.
void UpdateIniDataTest::modifyTempIniWritesClientType_data() {
    QTest::addColumn<QString>("recordedType");
    QTest::newRow("first pass record") << "update_macosx";
    QTest::newRow("second pass record") << "client_macosx";
}

void UpdateIniDataTest::modifyTempIniWritesClientType() {
    QFETCH(QString, recordedType);
    QVERIFY(UpdateIniData::modify(9, sessionDir(), QStringLiteral("/inst dir/"), recordedType));
    const QString target = m_Base->filePath(QStringLiteral("new updater"));
    QVERIFY(QDir().mkpath(target));
    QVERIFY(UpdateIniData::modifyTempIni(target));

    QSettings copy(target + QStringLiteral("/update.ini"), QSettings::IniFormat);
    QCOMPARE(copy.value("current/version").toInt(), 9);
    QCOMPARE(copy.value("current/dir").toString(), sessionDir());
    QCOMPARE(copy.value("current/vxmdir").toString(), QStringLiteral("/inst dir/"));
    QCOMPARE(copy.value("current/type").toString(), QStringLiteral("client_macosx"));
    // modifyTempIni() changes only the copy; the recorded type in the original stays as written.
    QSettings original(iniPath(), QSettings::IniFormat);
    QCOMPARE(original.value("current/type").toString(), recordedType);
}

void UpdateIniDataTest::modifyTempIniCarriesUserSettings() {
    QVERIFY(writeFile(iniPath(),
                      "[Channel]\nalpha=http://alpha.example/a b\nalphaRevno=5\nBeta=false\n"
                      "\n[update]\nproxy=http://proxy:8080\nstreams=3\nmirrors=a, b\n"
                      "\n[General]\nnote=hand-made\n"));
    QVERIFY(UpdateIniData::modify(9, sessionDir(), QStringLiteral("/inst/"),
                                  QStringLiteral("update_macosx")));
    const QString target = m_Base->filePath(QStringLiteral("new updater"));
    // A copy left by an earlier run of the same session is replaced whole.
    QVERIFY(QDir().mkpath(target));
    // The stale group must not survive into the copy; the key comparison below proves this.
    QVERIFY(writeFile(target + QStringLiteral("/update.ini"), "[stale]\nkey=1\n"));
    QVERIFY(UpdateIniData::modifyTempIni(target));

    const QSettings original(iniPath(), QSettings::IniFormat);
    const QSettings copy(target + QStringLiteral("/update.ini"), QSettings::IniFormat);
    const QStringList userKeys = userKeysOf(original);
    // Seven keys: alpha, alphaRevno and Beta from Channel; proxy, streams and mirrors from update;
    // and note from the General group.
    QCOMPARE(userKeys.size(), 7);
    for (const QString &key : qAsConst(userKeys)) {
        // Values are compared as QVariant, so "mirrors=a, b", which reads as a two-item list, must
        // come back as the same list.
        QCOMPARE(copy.value(key), original.value(key));
    }
    // Equal lists in equal order, so the copy holds no user key beyond the original's and nothing
    // left from the stale group.
    QCOMPARE(userKeysOf(copy), userKeys);
    QCOMPARE(copy.value("current/type").toString(), QStringLiteral("client_macosx"));
    QCOMPARE(copy.value("current/dir").toString(), sessionDir());
}

void UpdateIniDataTest::modifyTempIniWithoutSession() {
    const QString target = m_Base->filePath(QStringLiteral("new updater"));
    QVERIFY(QDir().mkpath(target));
    // With no session recorded, modifyTempIni() fails and writes no file into the target.
    QVERIFY(!UpdateIniData::modifyTempIni(target));
    QVERIFY(!QFile::exists(target + QStringLiteral("/update.ini")));
}

void UpdateIniDataTest::modifyTempIniFailsWhenUnwritable() {
    QVERIFY(UpdateIniData::modify(9, sessionDir(), QString(), QStringLiteral("update_macosx")));
    const QString blocker = m_Base->filePath(QStringLiteral("blocker"));
    QVERIFY(writeFile(blocker, "x"));
    // The target lies below a regular file, so the copy cannot be created even though a valid
    // record exists.
    QVERIFY(!UpdateIniData::modifyTempIni(blocker + QStringLiteral("/sub")));
}

void UpdateIniDataTest::clearSession_data() {
    // "@DIR@" stands for the session directory that is cleared.
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<bool>("cleared");
    // The flag says whether clearSession() matched the recorded session; keysAfter is exactly what
    // must remain afterwards.
    QTest::addColumn<QStringList>("keysAfter");  // empty: the file is gone
    const QByteArray session = "[current]\nversion=4\ndir=@DIR@\nvxmdir=/i/\ntype=t\n";
    // Once only the "current" group remained, the whole file is removed instead of being left
    // empty.
    QTest::newRow("session only: file removed") << session << true << QStringList{};
    QTest::newRow("user groups stay")
        << "[Channel]\nBeta=false\n" + session + "[update]\nstreams=3\n"
        << true << QStringList{"Channel/Beta", "update/streams"};
    // The recorded dir ends in an extra slash and must still match the session directory.
    QTest::newRow("trailing separator in the record")
        << QByteArray("[current]\ndir=@DIR@/\n[update]\nproxy=p\n") << true
        << QStringList{"update/proxy"};
    // A record naming another directory makes clearSession() return false and leaves the file as
    // it was, "current" group included.
    QTest::newRow("another session recorded: untouched")
        << QByteArray("[current]\ndir=/tmp/voxmere_temp_9\n[update]\nproxy=p\n") << false
        << QStringList{"current/dir", "update/proxy"};
    QTest::newRow("no session recorded")
        << QByteArray("[update]\nproxy=p\n") << false << QStringList{"update/proxy"};
}

void UpdateIniDataTest::clearSession() {
    QFETCH(QByteArray, ini);
    QFETCH(bool, cleared);
    QFETCH(QStringList, keysAfter);
    QVERIFY(writeFile(iniPath(), ini.replace("@DIR@", sessionDir().toUtf8())));
    QCOMPARE(UpdateIniData::clearSession(iniPath(), sessionDir()), cleared);
    // The file exists after the call exactly when some keys are expected to remain.
    QCOMPARE(QFile::exists(iniPath()), !keysAfter.isEmpty());
    if (!keysAfter.isEmpty()) {
        // The remaining keys must match exactly, so "current" is gone whole and the other groups
        // keep every key.
        QCOMPARE(QSettings(iniPath(), QSettings::IniFormat).allKeys(), keysAfter);
    }
}

QTEST_GUILESS_MAIN(UpdateIniDataTest)
#include "tst_updateinidata.moc"
