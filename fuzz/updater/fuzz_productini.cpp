// The product ini reader and the list step over arbitrary ini text, against
// a small fake installation made once per process.
//
// The first input byte chooses the pass (odd: client, even: updater, which
// copies current files into the session directory); the rest is the ini.
// Checks: where ProductIni indexes the file itself it reads exactly what
// QSettings reads; the list step never crashes and writes nothing outside
// the session directory (the installation and the file a link in it points
// to keep their names, contents and modes).
#include <QDir>
#include <QFile>
#include <QSettings>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "configuration.h"
#include "filereplacetaskspecification.h"
#include "fuzzenv.h"
#include "makedownloadreplacelisttaskspecification.h"
#include "productini.h"
#include "updatefilelists.h"

namespace {

const QString kSessionStem = QStringLiteral("session");

struct Installation {
    Installation() {
        const QDir base(fuzzenv::root());
        installDir = base.filePath(QStringLiteral("install"));
        const struct {
            const char *path;
            const char *content;
            bool executable;
        } kFiles[] = {
            {"install/Contents/MacOS/vxmclient_mac", "client 1\n", true},
            {"install/Contents/Resources/a.txt", "alpha\n", false},
            {"install/Contents/Resources/empty.dat", "", false},
            {"install/SharedSupport/shared.dylib", "shared 1\n", true},
            {"outside/secret.dylib", "secret\n", false},
        };
        // The installation's executables have the mode the list step
        // settles, as after a complete update, so that only a change made
        // through a link shows.
        for (const auto &file : kFiles) {
            const QString path = base.filePath(QString::fromLatin1(file.path));
            QDir().mkpath(QFileInfo(path).absolutePath());
            fuzzenv::writeFile(path, QByteArray(file.content));
            if (file.executable) {
                FileReplaceTaskSpecification::setExecutableMode(path);
            }
        }
        // A library and a directory of the installation that are links to
        // a place outside it.
        if (!QDir().mkpath(base.filePath(QStringLiteral("install/Contents/Frameworks"))) ||
            !QFile::link(base.filePath(QStringLiteral("outside/secret.dylib")),
                         base.filePath(QStringLiteral("install/Contents/Frameworks/link.dylib"))) ||
            !QFile::link(base.filePath(QStringLiteral("outside")),
                         base.filePath(QStringLiteral("install/Contents/linkdir")))) {
            fuzzenv::fail("cannot create the installation's links");
        }
        before = fuzzenv::snapshot(fuzzenv::root(), kSessionStem);
    }
    QString installDir;
    QByteArray before;
};

const Installation &installation() {
    static const Installation fake;
    return fake;
}

/// Reads the whole file through ProductIni and, when it indexed the file
/// itself, compares every answer with QSettings'.
void compareWithSettings(const QString &path) {
    ProductIni ini(path);
    const QStringList sections = ini.sections();
    if (!ini.isIndexed()) {
        for (const QString &section : sections) {
            for (const QString &key : ini.keys(section)) {
                ini.value(section, key);
            }
        }
        return;
    }
    const QSettings settings(path, QSettings::IniFormat);
    if (sections != settings.childGroups()) {
        fuzzenv::fail("ProductIni sections differ from QSettings");
    }
    for (const QString &section : sections) {
        const QStringList keys = ini.keys(section);
        if (keys.size() != ini.keyCount(section)) {
            fuzzenv::fail("ProductIni key count differs from its keys");
        }
        QSettings group(path, QSettings::IniFormat);
        group.beginGroup(section);
        if (keys != group.allKeys()) {
            fuzzenv::fail("ProductIni keys differ from QSettings");
        }
        for (const QString &key : keys) {
            if (ini.value(section, key) != group.value(key)) {
                fuzzenv::fail("ProductIni value differs from QSettings");
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const Installation &fake = installation();
    Configuration configuration;
    configuration.m_IsClientUpdate = data[0] & 1;
    configuration.m_InstallDir = fake.installDir;
    configuration.m_TempDir = fuzzenv::freshDir(kSessionStem);
    const QString iniPath = configuration.productIniPath();
    fuzzenv::writeFile(iniPath, data + 1, size - 1);

    compareWithSettings(iniPath);
    UpdateFileLists lists;
    // A refused ini is as valid an outcome as a list; what is checked is
    // that the step wrote nothing outside the session directory.
    static_cast<void>(MakeDownloadReplaceListFunc(&configuration, &lists).run());
    const QByteArray after = fuzzenv::snapshot(fuzzenv::root(), kSessionStem);
    if (after != fake.before) {
        std::fprintf(stderr, "before:\n%s\nafter:\n%s\n", fake.before.constData(),
                     after.constData());
        fuzzenv::fail("the list step wrote outside the session directory");
    }
    return 0;
}
