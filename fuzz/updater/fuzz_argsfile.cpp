// The argument file over arbitrary bytes: Configuration reads
// $TMPDIR/vxmclientupdateargs when it is started without arguments.
//
// The channel file names an alpha revision, so that the version is known and
// no version query reaches the network whatever the words are. Checks that an
// accepted command line leaves the configuration ready with a client type,
// and that a refused one said why.
#include <QDir>

#include <cstddef>
#include <cstdint>

#include "configuration.h"
#include "fuzzenv.h"
#include "updatechecker.h"

namespace {

constexpr int kAlphaRevision = 5;

void writeChannelFile() {
    static bool written = false;
    if (!written) {
        fuzzenv::writeFile(Configuration::configDir() + QStringLiteral("update.ini"),
                           QByteArray("[Channel]\nalpha=http://127.0.0.1:9/alpha\nalphaRevno=") +
                               QByteArray::number(kAlphaRevision) + '\n');
        written = true;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzenv::root();
    writeChannelFile();
    fuzzenv::writeFile(QDir::tempPath() + QStringLiteral("/vxmclientupdateargs"), data, size);
    Configuration configuration;
    int fatal = 0;
    QObject::connect(&configuration, &Configuration::fatalError, [&fatal] { ++fatal; });
    const bool accepted = configuration.parseCommandLineOptions({QStringLiteral("update")});
    if (configuration.findChild<UpdateChecker *>() != nullptr) {
        fuzzenv::fail("a version query started although the version is known");
    }
    if (accepted && (!configuration.m_Ready || configuration.m_ClientType.isEmpty() ||
                     configuration.m_VersionNumber != kAlphaRevision || fatal != 0)) {
        fuzzenv::fail("an accepted command line left the configuration incomplete");
    }
    if (!accepted && fatal != 1) {
        fuzzenv::fail("a refused command line was not reported once");
    }
    return 0;
}
