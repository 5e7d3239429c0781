// The version server's answer over arbitrary bytes: the Versions message
// parser and the channel map the updater builds from it. Checks that a map
// is built only from a complete message, and that each channel the updater
// follows reads from it as the message gives it (its first occurrence).
#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzzenv.h"
#include "protobufhelper.h"
#include "updatechecker.h"
#include "versionquery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzenv::root();
    VersionInfo info;
    const bool parsed = parseVersions(data, static_cast<unsigned>(size), &info) == kParseVersionsOk;
    const UpdateVersions versions =
        updateVersionsFromBody(QByteArray(reinterpret_cast<const char *>(data), int(size)));
    if (!parsed && !versions.isEmpty()) {
        fuzzenv::fail("a malformed answer gave channels");
    }
    const char *const kChannels[] = {"stable", "beta", "alpha"};
    for (int channel = 0; channel < 3; ++channel) {
        const auto sent = info.channelVersions.find(kChannels[channel]);
        const QPair<QString, QString> entry = versionForChannel(versions, channel);
        const QPair<QString, QString> expected =
            sent == info.channelVersions.end()
                ? QPair<QString, QString>()
                : qMakePair(QString::number(sent->second.first),
                            QString::fromStdString(sent->second.second));
        if (entry != expected) {
            fuzzenv::fail("a channel does not read as the answer gave it");
        }
    }
    return 0;
}
