/*
 * Builds the updater's window by hand and wires it to the update engine and the configuration. The
 * configuration's ready() and the start-up tick both lead to onStartUpdate, which prepares and
 * starts at most one session per process. The engine's signals then feed the progress bar, the
 * details log and the message boxes. A close during a session becomes a confirmed cancel, and a
 * cancel either quits (after a user abort) or resets the engine. A finished first pass hands over
 * to the new updater; a finished second pass repairs the tool applications' links and then closes.
 */
#include "mainwindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSpacerItem>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "configuration.h"
#include "processtools.h"
#include "updateengine.h"
#include "urlclicklabel.h"

/// The window's widgets, in layout order.
struct MainWindowUi {
    // buildWidgets sets every pointer here. The widgets and layouts belong to the window's widget
    // tree, so only the struct itself is freed by the destructor.
    QVBoxLayout *verticalLayout = nullptr;
    QHBoxLayout *horizontalLayout_2 = nullptr;
    QLabel *versionLabel = nullptr;
    UrlClickLabel *voxmereLabel = nullptr;
    UrlClickLabel *banner = nullptr;
    QProgressBar *totalProgressBar = nullptr;
    QTextEdit *outputTextEdit = nullptr;
    QHBoxLayout *horizontalLayout_3 = nullptr;
    QLabel *makerLabel = nullptr;
    QSpacerItem *horizontalSpacer = nullptr;
    QPushButton *detailsButton = nullptr;
};

namespace {

// Target of the maker line's link and of clicks on the logo and the banner.
const char kMakerUrl[] = "https://www.voxmere.example/";
// Delay before the hand-over to the new updater or the client after a finished pass.
constexpr int kStartUpDelayMs = 1000;
// The bar counts thousandths of the root progress.
constexpr int kProgressMax = 1000;
constexpr int kWindowWidth = 486;
constexpr int kWindowHeight = 298;
constexpr int kBannerWidth = 468;
constexpr int kBannerHeight = 60;
constexpr int kDetailsMaxHeight = 100;
// Exit statuses: 1 after a configuration fatalError, 2 after an engine fatalError.
constexpr int kExitConfigurationError = 1;
constexpr int kExitEngineError = 2;
// Readable by the client, which looks for the notices.
constexpr unsigned kNoticeFileMode = 0644;

// Tool applications under SharedSupport; each tool's Frameworks folder gets a link to every
// kQtModules library after a second pass.
const char *const kTools[] = {"update", "plugin_setup", "crash_sender", "QtWebEngineProcess"};
const char *const kQtModules[] = {
    "Core", "Gui",        "Widgets",       "Network",          "PrintSupport", "Quick",
    "Qml",  "WebChannel", "WebEngineCore", "WebEngineWidgets", "Positioning"};
// Files the WebEngine helper finds next to its executable; each becomes a link into the install
// directory's Data/resources.
const char *const kWebEngineResources[] = {"icudtl.dat", "qtwebengine_resources.pak",
                                           "qtwebengine_resources_100p.pak",
                                           "qtwebengine_resources_200p.pak"};

/// Bar value for a root progress: truncated thousandths, clamped to the bar,
/// since the weights of the pipeline steps add up to more than 1.
int barValue(double doneFrac) {
    if (!(doneFrac > 0.0)) {  // also NaN
        return 0;
    }
    if (doneFrac >= 1.0) {
        return kProgressMax;
    }
    // Truncates: 0.4567 gives 456.7, shown as 456; 1.3 was already clamped to 1000 and -0.1 to 0.
    return static_cast<int>(doneFrac * kProgressMax);
}

// Channel numbers 0 to 2 get their translated names; any other number gives an empty name in the
// header.
QString channelName(int channel) {
    switch (channel) {
        case 0:
            return MainWindow::tr("Stable");
        case 1:
            return MainWindow::tr("Beta");
        case 2:
            return MainWindow::tr("Alpha");
        default:
            return QString();
    }
}

}  // namespace

/// The images are compiled into the static updater library, whose resource
/// initialiser the linker would otherwise drop; must run outside a namespace.
static void initImageResources() {
    Q_INIT_RESOURCE(images);
}

// Passes no engine, so the two-argument constructor creates the default one.
MainWindow::MainWindow(Configuration *configuration) : MainWindow(configuration, nullptr) {}

MainWindow::MainWindow(Configuration *configuration, UpdateEngine *engine)
    : m_Ui(new MainWindowUi), m_Config(configuration), m_Engine(engine) {
    initImageResources();
    if (m_Engine == nullptr) {
        m_Engine = new UpdateEngine(configuration, this);
    } else {
        // An adopted engine becomes the window's child, so the window deletes it; main relies on
        // this to drop the engine before the configuration.
        m_Engine->setParent(this);
    }
    connectEngine();
    buildWidgets();
    connectConfiguration();
}

// Frees only the pointer struct; the widgets and the engine are children and are deleted by the
// QWidget base afterwards.
MainWindow::~MainWindow() {
    delete m_Ui;
}

void MainWindow::connectEngine() {
    connect(m_Engine, &UpdateEngine::error, this, &MainWindow::onEngineError);
    connect(m_Engine, &UpdateEngine::fatalError, this, &MainWindow::onFatalError);
    connect(m_Engine, &UpdateEngine::updateProgress, this, &MainWindow::onProgress);
    connect(m_Engine, &UpdateEngine::message, this, &MainWindow::onAppendText);
    connect(m_Engine, &UpdateEngine::updateFinished, this, &MainWindow::onUpdateFinished);
    connect(m_Engine, &UpdateEngine::updateCanceled, this, &MainWindow::onUpdateCanceled);
    // Queued: the confirmation box runs its own loop, never inside a task's
    // signal.
    connect(m_Engine, &UpdateEngine::rebootRequested, this, &MainWindow::onRebootWithConfirmation,
            Qt::QueuedConnection);
}

void MainWindow::buildWidgets() {
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("MainWindow"));
    }
    resize(kWindowWidth, kWindowHeight);
    MainWindowUi &ui = *m_Ui;
    ui.verticalLayout = new QVBoxLayout(this);
    ui.verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    // The window takes the layout's size hint and cannot be resized by the user; showing or hiding
    // the details changes its height.
    ui.verticalLayout->setSizeConstraint(QLayout::SetFixedSize);

    ui.horizontalLayout_2 = new QHBoxLayout();
    ui.horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    ui.versionLabel = new QLabel(this);
    ui.versionLabel->setObjectName(QStringLiteral("versionLabel"));
    ui.versionLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ui.versionLabel->setTextFormat(Qt::RichText);
    ui.horizontalLayout_2->addWidget(ui.versionLabel);
    ui.voxmereLabel = new UrlClickLabel(this);
    ui.voxmereLabel->setObjectName(QStringLiteral("voxmereLabel"));
    ui.voxmereLabel->setCursor(Qt::PointingHandCursor);
    ui.voxmereLabel->setPixmap(QPixmap(QStringLiteral(":/voxmere_logo")));
    ui.voxmereLabel->setScaledContents(true);
    ui.horizontalLayout_2->addWidget(ui.voxmereLabel);
    ui.verticalLayout->addLayout(ui.horizontalLayout_2);

    ui.banner = new UrlClickLabel(this);
    ui.banner->setObjectName(QStringLiteral("banner"));
    ui.banner->setMinimumSize(kBannerWidth, kBannerHeight);
    ui.banner->setCursor(Qt::PointingHandCursor);
    ui.banner->setPixmap(QPixmap(QStringLiteral(":/voxmere_banner")));
    ui.banner->setScaledContents(true);
    ui.verticalLayout->addWidget(ui.banner);

    ui.totalProgressBar = new QProgressBar(this);
    ui.totalProgressBar->setObjectName(QStringLiteral("totalProgressBar"));
    ui.totalProgressBar->setMaximum(kProgressMax);
    ui.totalProgressBar->setValue(0);
    ui.totalProgressBar->setAlignment(Qt::AlignCenter);
    ui.verticalLayout->addWidget(ui.totalProgressBar);

    ui.outputTextEdit = new QTextEdit(this);
    ui.outputTextEdit->setObjectName(QStringLiteral("outputTextEdit"));
    ui.outputTextEdit->setMaximumSize(QWIDGETSIZE_MAX, kDetailsMaxHeight);
    ui.outputTextEdit->setTabChangesFocus(true);
    ui.outputTextEdit->setLineWrapMode(QTextEdit::NoWrap);
    ui.outputTextEdit->setReadOnly(true);
    // Nothing edits the log, so no undo history: it would keep a record of
    // every appended line for the whole update.
    ui.outputTextEdit->setUndoRedoEnabled(false);
    ui.verticalLayout->addWidget(ui.outputTextEdit);

    ui.horizontalLayout_3 = new QHBoxLayout();
    ui.horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
    ui.makerLabel = new QLabel(this);
    ui.makerLabel->setObjectName(QStringLiteral("makerLabel"));
    ui.makerLabel->setTextFormat(Qt::RichText);
    ui.makerLabel->setOpenExternalLinks(true);
    ui.makerLabel->setText(
        QStringLiteral("<small>") +
        tr("Voxmere Client Update by <a href=\"%1\">Voxmere</a>").arg(QLatin1String(kMakerUrl)) +
        QStringLiteral("</small>"));
    ui.horizontalLayout_3->addWidget(ui.makerLabel);
    // Expanding spacer that pushes the details button to the right edge.
    ui.horizontalSpacer = new QSpacerItem(0, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    ui.horizontalLayout_3->addItem(ui.horizontalSpacer);
    ui.detailsButton = new QPushButton(this);
    ui.detailsButton->setObjectName(QStringLiteral("detailsButton"));
    ui.detailsButton->setCheckable(true);
    ui.horizontalLayout_3->addWidget(ui.detailsButton);
    ui.verticalLayout->addLayout(ui.horizontalLayout_3);
    setTabOrder(ui.outputTextEdit, ui.detailsButton);

    setWindowTitle(tr("Voxmere Client Update"));
    ui.detailsButton->setText(tr("Details"));
    // Checked shows the details and unchecked hides them; they start hidden.
    connect(ui.detailsButton, &QPushButton::toggled, ui.outputTextEdit, &QTextEdit::setVisible);
    // Queued: runs after the toggle has made the text visible.
    connect(
        ui.detailsButton, &QPushButton::clicked, this,
        [this] {
            // Scrolls to the newest line when the details have just been opened.
            if (m_Ui->outputTextEdit->isVisible()) {
                QScrollBar *bar = m_Ui->outputTextEdit->verticalScrollBar();
                bar->setValue(bar->maximum());
            }
        },
        Qt::QueuedConnection);

    ui.voxmereLabel->setUrl(QLatin1String(kMakerUrl));
    ui.banner->setUrl(QLatin1String(kMakerUrl));
    // The logo stays hidden until showEvent has sized it to the version label.
    ui.voxmereLabel->hide();
    ui.outputTextEdit->hide();
}

void MainWindow::connectConfiguration() {
    // A configuration error ends the loop with status 1 once the modal box has been closed.
    connect(m_Config, &Configuration::fatalError, this, [this](const QString &text) {
        showCritical(tr("Error"), text);
        QCoreApplication::exit(kExitConfigurationError);
    });
    connect(m_Config, &Configuration::ready, this, &MainWindow::onStartUpdate);
    // A failed version query is shown with an Abort button and quits with status 0.
    connect(m_Config, &Configuration::versionQueryFailed, this,
            [this](const QString &title, const QString &text) {
                showCritical(title, text, QMessageBox::Abort);
                QCoreApplication::exit(0);
            });
}

void MainWindow::showEvent(QShowEvent *event) {
    // Squares the logo to the version label's current height on every show, then shows it.
    const int side = m_Ui->versionLabel->height();
    m_Ui->voxmereLabel->setMaximumWidth(side);
    m_Ui->voxmereLabel->setMaximumHeight(side);
    m_Ui->voxmereLabel->show();
    QWidget::showEvent(event);
}

void MainWindow::updateHeader() {
    QString html;
    // The title line appears only when a version string is known. The step line uses
    // m_IsClientUpdate: 0 means the first pass (updating the updater), and any other value means
    // the second pass.
    if (!m_Config->m_VersionString.isEmpty()) {
        html += QStringLiteral("<div style=\"font-weight:bold;font-size:large\">") +
                tr("Update to Voxmere %1").arg(m_Config->m_VersionString) +
                QStringLiteral("</div>");
    }
    html += QStringLiteral("<div style=\"margin-top:0.2em\">") +
            tr("You are currently on <strong>%1 channel</strong>.")
                .arg(channelName(m_Config->m_Channel)) +
            QStringLiteral("</div>");
    html += QStringLiteral("<div style=\"margin-top:0.2em;font-style:italic\">") +
            (m_Config->m_IsClientUpdate != 0 ? tr("Step two: Updating Voxmere client")
                                             : tr("Step one: Updating updater")) +
            QStringLiteral("</div>");
    m_Ui->versionLabel->setText(html);
}

void MainWindow::onStartUpdate() {
    qDebug() << "onStartUpdate" << m_Finished << m_Started;
    // Both triggers land here; once the session has started or finished, the later trigger returns
    // at this check.
    if (m_Finished || m_Started) {
        return;
    }
    // An engine already in POST_INIT or RUNNING is not initialized again.
    if (m_Engine->isSessionActive()) {
        qDebug() << "Session already active";
        return;
    }
    // Returns without setting m_Started, so the other trigger can still start the session once the
    // configuration is ready.
    if (!m_Config->m_Ready) {
        qDebug() << "Aborting start update, configuration not yet ready";
        return;
    }
    // One attempt per process: a session that could not be prepared has
    // already been reported, and a later trigger (the start-up tick after
    // ready(), or the other way round) must not report it a second time.
    m_Started = true;
    if (!m_Engine->initialize()) {
        return;
    }
    qDebug() << "Update engine initialized";
    // startUpdate always returns true; from here on, the engine's signals drive the window.
    m_Engine->startUpdate();
}

void MainWindow::onAppendText(const QString &text) {
    // The log holds what the details showed, so that a failed update can be
    // explained from the log file alone.
    qDebug() << "Details:" << text;
    m_Ui->outputTextEdit->append(text);
}

void MainWindow::onEngineError(const QString &errorMessage) {
    // Unlike onFatalError, an engine error goes into the details as well as a box and does not end
    // the process.
    onAppendText(errorMessage);
    showCritical(tr("Error"), errorMessage);
}

void MainWindow::onProgress(double doneFrac) {
    m_Ui->totalProgressBar->setValue(barValue(doneFrac));
}

void MainWindow::showCritical(const QString &title, const QString &text,
                              QMessageBox::StandardButton button) {
    // The log tells what the user was shown.
    qDebug() << "Message box" << title << text;
    // Modal: returns only after the user closes the box, so whatever the caller does next (exit,
    // flag reset) happens afterwards.
    QMessageBox::critical(this, title, text, button);
}

void MainWindow::onFatalError(const QString &errorMessage) {
    showCritical(tr("Error"), errorMessage);
    // Status 2 marks an engine fatal error.
    QCoreApplication::exit(kExitEngineError);
}

void MainWindow::closeEvent(QCloseEvent *event) {
    // With no session (PRE_INIT, FINISHED or CANCELED) the window closes at once.
    if (!m_Engine->isSessionActive()) {
        event->accept();
        return;
    }
    // During a session every close is refused. Once an abort has been requested, further closes
    // only wait for updateCanceled, which then quits.
    event->ignore();
    if (m_AbortRequested) {
        return;
    }
    const auto answer = QMessageBox::question(
        this, tr("Question"),
        tr("<p>Update in progress.</p><p>Are you sure you want to abort?</p>"),
        QMessageBox::Yes | QMessageBox::No);
    if (answer == QMessageBox::Yes) {
        m_AbortRequested = true;
        // The cancel ends later in onUpdateCanceled, which sees the flag and quits with status 0.
        m_Engine->cancelUpdate();
    }
}

void MainWindow::onUpdateCanceled() {
    if (m_AbortRequested) {
        QCoreApplication::exit(0);
        return;
    }
    // A cancel the user did not ask for keeps the process alive: the engine goes back to PRE_INIT
    // and the bar to zero. m_Started stays set, so onStartUpdate starts no new session.
    m_Finished = false;
    m_Engine->resetAfterCancel();
    onAppendText(tr("Update cancelled"));
    m_Ui->totalProgressBar->setValue(0);
    // The modal box runs its own loop; a second cancel that arrives meanwhile logs and resets but
    // opens no second box.
    if (m_CanceledBoxOpen) {
        return;
    }
    m_CanceledBoxOpen = true;
    showCritical(tr("Update"), tr("Update cancelled. Push \"Details\" to check reasons."));
    m_CanceledBoxOpen = false;
}

void MainWindow::onUpdateFinished() {
    qDebug() << "onUpdateFinished";
    // Set first so that a later start trigger returns at once.
    m_Finished = true;
    // Once the reboot question has been asked, it ends the process itself, so no hand-over
    // follows.
    if (m_RebootPending) {
        return;
    }
    // First pass: the new updater takes over one second later.
    if (m_Config->m_IsClientUpdate == 0) {
        QTimer::singleShot(kStartUpDelayMs, this, &MainWindow::onStartNewUpdater);
        return;
    }
    repairToolLinks();
    QTimer::singleShot(kStartUpDelayMs, this, &MainWindow::startClientAndClose);
}

void MainWindow::repairToolLinks() {
    // The links are relative to their folders. For
    // SharedSupport/update.app/Contents/Frameworks/libQt5Core.dylib, four levels up is the install
    // directory, so the link resolves to <install>/Frameworks/libQt5Core.dylib.
    const QString shared = m_Config->m_InstallDir + QStringLiteral("SharedSupport/");
    const QString frameworks = QStringLiteral("../../../../Frameworks/");
    for (const char *tool : kTools) {
        const QString dir =
            shared + QLatin1String(tool) + QStringLiteral(".app/Contents/Frameworks");
        for (const char *module : kQtModules) {
            const QString library =
                QStringLiteral("libQt5") + QLatin1String(module) + QStringLiteral(".dylib");
            const QString link = dir + QLatin1Char('/') + library;
            // An existing entry is kept, even a dangling link: exists() follows links, so
            // isSymLink() catches the dangling ones.
            if (QFileInfo::exists(link) || QFileInfo(link).isSymLink()) {
                continue;
            }
            // mkdir creates only the last level and simply fails when the folder exists. The log
            // line below is written whatever the link's result.
            QDir().mkdir(dir);
            QFile::link(frameworks + library, link);
            qDebug() << "Creating tools framework symlink:" << frameworks + library << link;
        }
    }
    // These links go through makeSymlink, which replaces what is at the path, unlike the module
    // links above, which keep an existing entry.
    makeSymlink(frameworks + QStringLiteral("libquazip.dylib"),
                shared + QStringLiteral("crash_sender.app/Contents/Frameworks/libquazip.dylib"));
    const QString webEngine = shared + QStringLiteral("QtWebEngineProcess.app/Contents/MacOS/");
    // From QtWebEngineProcess.app/Contents/MacOS, four levels up is again the install directory,
    // so icudtl.dat resolves to <install>/Data/resources/icudtl.dat.
    for (const char *resource : kWebEngineResources) {
        makeSymlink(QStringLiteral("../../../../Data/resources/") + QLatin1String(resource),
                    webEngine + QLatin1String(resource));
    }
    makeSymlink(QStringLiteral("../../../../qtwebengine_locales"),
                webEngine + QStringLiteral("qtwebengine_locales"));
}

void MainWindow::makeSymlink(const QString &target, const QString &link) {
    // QFile::link fails when something is already at the path; that entry is removed and the link
    // tried once more. A failed removal ends the attempt without a log line.
    if (QFile::link(target, link)) {
        return;
    }
    if (!QFile::remove(link)) {
        return;
    }
    if (!QFile::link(target, link)) {
        qDebug() << "Failed to create symlink" << target << "->" << link;
    }
}

void MainWindow::startClientAndClose() {
    // Only m_IsClientUpdate 1 starts the client; other second-pass values just close.
    if (m_Config->m_IsClientUpdate == 1) {
        ProcessTools::startVxmClient(m_Config->m_InstallDir);
    }
    // The session has ended, so closeEvent accepts.
    close();
}

void MainWindow::onStartNewUpdater() {
    qDebug() << "onStartNewUpdater";
    // Second-pass arguments for the updater copy in the session's temporary directory:
    // --clientupdate, the client type for 1, the version number, and the version string.
    const QStringList arguments = {
        QStringLiteral("--clientupdate"), Configuration::defaultClientType(1),
        QString::number(m_Config->m_VersionNumber),
        m_Config->m_VersionString.isEmpty() ? QStringLiteral("#") : m_Config->m_VersionString};
    ProcessTools::startClientUpdater(m_Config->m_TempDir, arguments);
    close();
}

void MainWindow::onRebootWithConfirmation() {
    qDebug() << "onRebootWithConfirmation";
    // Set before the modal question, so an updateFinished that arrives while it is open leaves the
    // ending to this method.
    m_RebootPending = true;
    const auto answer = QMessageBox::question(
        this, tr("Confirm reboot"),
        tr("<p>A computer restart is required to proceed with the client update. If you do not "
           "reboot now, the Voxmere update will be cancelled.</p><p>Do you want to reboot "
           "now?</p>"),
        QMessageBox::Yes | QMessageBox::No);
    // Yes writes vxm_force_update and beeps; No writes vxm_force_update_check. Either way the loop
    // ends with status 0.
    if (answer == QMessageBox::Yes) {
        write_force_update_file(QStringLiteral("vxm_force_update"));
        QApplication::beep();
    } else {
        write_force_update_file(QStringLiteral("vxm_force_update_check"));
    }
    QCoreApplication::exit(0);
}

void MainWindow::write_force_update_file(const QString &name) {
    // Created anew, never opened through whatever (a planted link) is there.
    if (!ProcessTools::writeFreshFile(QDir::tempPath() + QLatin1Char('/') + name, QByteArray(),
                                      kNoticeFileMode)) {
        // A failed write is shown in the details and logged; the caller still exits afterwards.
        onAppendText(tr("Failed to store force update notice"));
        qDebug() << "Failed to store force update notice";
    }
}

void MainWindow::delete_force_update_files() {
    qDebug() << "delete_force_update_files" << m_Config->m_IsClientUpdate;
    if (m_Config->m_IsClientUpdate != 0) {
        return;
    }
    // Removal failures, including missing files, are ignored.
    QFile::remove(QDir::tempPath() + QStringLiteral("/vxm_force_update"));
    QFile::remove(QDir::tempPath() + QStringLiteral("/vxm_force_update_check"));
}
