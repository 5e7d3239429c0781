/*
 * Runs the updater process. It sets up the allocator, protobuf and the log handler before the
 * application object exists, removes leftovers of earlier generations, and installs the system
 * locale's translations. It then builds the configuration and the window and hands both to
 * runUpdater. The log and protobuf are shut down only when the command line was accepted.
 */
#include <google/protobuf/stubs/common.h>

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QLocale>
#include <QTranslator>
#include <memory>

#include "configuration.h"
#include "heaptrim.h"
#include "mainwindow.h"
#include "startup.h"
#include "updatelog.h"

int main(int argc, char **argv) {
    HeapTrim::configureAllocator();
    GOOGLE_PROTOBUF_VERIFY_VERSION;
    qRegisterMetaType<UpdateVersions>("UpdateVersions");
    UpdateLog::instance();
    qInstallMessageHandler(UpdateLog::messageHandler);

    QApplication app(argc, argv);
    const QString baseDir = Configuration::updaterBaseDir();
    qDebug() << "Voxmere updater started";
    removeLeftovers(baseDir);

    const QString locale = QLocale::system().name();
    QTranslator updateTranslator;
    QTranslator qtTranslator;
    updateTranslator.load(baseDir + QStringLiteral("/translations/update_") + locale);
    QApplication::installTranslator(&updateTranslator);
    qtTranslator.load(baseDir + QStringLiteral("/translations/qt_") + locale);
    QApplication::installTranslator(&qtTranslator);

    auto configuration = std::make_unique<Configuration>();
    auto window = std::make_unique<MainWindow>(configuration.get());
    const int status = runUpdater(configuration.get(), window.get());
    if (status != kRejectedCommandLine) {
        UpdateLog::instance().close();
        google::protobuf::ShutdownProtobufLibrary();
    }
    window.reset();  // the engine goes with it, before the configuration
    configuration.reset();
    // A rejected command line (kRejectedCommandLine, -1) exits with status 1; any other value is
    // the event loop's own status.
    return status == kRejectedCommandLine ? 1 : status;
}
