// update.ini over arbitrary bytes: the channel detection, the network
// settings and the session record.
//
// The file is the base directory's update.ini; when the first input byte is
// odd it is also the channel file in VXM_CONFIG_DIR (which the channel
// detection reads first). Checks the contracts of the readers (a base URL
// ending with '/', a channel of 0 to 2, at least one stream) and that a
// session written into the file reads back as written, whatever else it
// holds.
#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>

#include "configuration.h"
#include "fuzzenv.h"
#include "updateinidata.h"

namespace {

void checkSettings(const QString &baseDir) {
    Configuration configuration;
    // The positional form names the version, so no version query starts.
    // What is checked is the settings loaded below, whatever the parse gave.
    static_cast<void>(configuration.parseCommandLineOptions(
        {QStringLiteral("update"), QStringLiteral("client_macosx"), QStringLiteral("42")}));
    configuration.loadUpdateSettings();
    if (!updateBaseUrl.endsWith(QLatin1Char('/'))) {
        fuzzenv::fail("the base URL does not end with '/'");
    }
    if (configuration.m_Channel < 0 || configuration.m_Channel > 2) {
        fuzzenv::fail("channel out of range");
    }
    if (configuration.m_Streams < 1) {
        fuzzenv::fail("no stream");
    }
    int version = 0;
    QString type;
    QString dir;
    QString vxmdir;
    // Run for their reading of the fuzzed file: a refusal is as valid an
    // answer as a session, only a crash or a hang is a fault.
    static_cast<void>(UpdateIniData::get(&version, &type, &dir, &vxmdir));
    static_cast<void>(UpdateIniData::modifyTempIni(baseDir + QStringLiteral("/session")));
}

void checkSessionRecord(const QString &baseDir) {
    const QString sessionDir = baseDir + QStringLiteral("/session");
    const QString installDir = baseDir + QStringLiteral("/vx dir");
    if (!UpdateIniData::modify(77, sessionDir, installDir, QStringLiteral("client_macosx"))) {
        return;  // the file could not be written: nothing to read back
    }
    int version = 0;
    QString type;
    QString dir;
    QString vxmdir;
    if (!UpdateIniData::get(&version, &type, &dir, &vxmdir) || version != 77 ||
        type != QLatin1String("client_macosx") || dir != sessionDir || vxmdir != installDir) {
        fuzzenv::fail("the session record does not read back as written");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    fuzzenv::root();
    const QString baseDir = fuzzenv::freshDir(QStringLiteral("base"));
    const QString configDir = baseDir + QStringLiteral("/config/");
    if (!QDir().mkpath(baseDir + QStringLiteral("/session")) || !QDir().mkpath(configDir)) {
        fuzzenv::fail("cannot create the base directory");
    }
    qputenv("VXM_CONFIG_DIR", QFile::encodeName(configDir));
    Configuration::overrideUpdaterBaseDir(baseDir);
    fuzzenv::writeFile(UpdateIniData::updateIniPath(), data + 1, size - 1);
    if ((data[0] & 1) != 0) {
        fuzzenv::writeFile(configDir + QStringLiteral("update.ini"), data + 1, size - 1);
    }
    checkSettings(baseDir);
    checkSessionRecord(baseDir);
    return 0;
}
