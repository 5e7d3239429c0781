/*
 * Test helpers shared by the engine tests. ScriptedTask stands in for a real download task, and
 * the test moves it to its outcome by hand. TestEngine hands out those tasks and keeps each one.
 * ModalAnswerer answers modal message boxes from a queue. TestBundle redirects the updater base
 * directory into a temporary bundle. The file and event-loop helpers complete the set. A test
 * builds a TestBundle first, so that every configuration read and write lands inside the temporary
 * directory.
 */
#include "enginetestsupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

#include "configuration.h"

// Only marks the task running and starts no work, so the test decides the outcome later through
// finish, fail or cancel.
void ScriptedTask::execute() {
    markRunning();
}

void ScriptedTask::cancel() {
    TaskSpecification::cancel();
    // A still-running task reports its cancellation through a zero-delay timer, so taskCanceled
    // arrives from the event loop and not inside the caller's cancel call; tests wait on the
    // canceled signal for this reason.
    if (m_State == Running) {
        QTimer::singleShot(0, this, [this] { taskCanceled(); });
    }
}

// Hands back whatever figures the test stored in the fields, so an engine poll sees exactly those
// numbers.
void ScriptedTask::getDownloadProgress(quint64 &done, quint64 &total, quint64 &speed,
                                       bool &downloading) {
    done = m_Done;
    total = m_Total;
    speed = m_Speed;
    downloading = m_Downloading;
}

void ScriptedTask::fail(const QString &errorText) {
    // The error text goes out before the failure state, so listeners receive the message first.
    emit error(errorText);
    taskFailed();
}

TaskSpecification *TestEngine::createMainTask(QNetworkAccessManager *, Configuration *) {
    // Both arguments are ignored; each new task is parented to the engine and appended to m_Tasks
    // in creation order.
    auto *task = new ScriptedTask(this);
    m_Tasks.append(task);
    return task;
}

ModalAnswerer::ModalAnswerer(QList<int> answers) : m_Answers(std::move(answers)) {
    connect(&m_Timer, &QTimer::timeout, this, &ModalAnswerer::poll);
    // A modal box runs its own nested event loop, and this timer keeps firing inside it every 20
    // ms.
    m_Timer.start(20);
}

void ModalAnswerer::poll() {
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) {
        return;
    }
    // Answers are used in order; once the queue is empty, every further box gets Ok.
    const int answer = m_Answers.isEmpty() ? QMessageBox::Ok : m_Answers.takeFirst();
    m_Seen.append(box->windowTitle() + QStringLiteral(": ") + box->text());
    // If the box has no button for the queued value, it is rejected instead, so the box closes
    // either way.
    QAbstractButton *button = box->button(static_cast<QMessageBox::StandardButton>(answer));
    if (button != nullptr) {
        button->click();
    } else {
        box->reject();
    }
}

TestBundle::TestBundle()
    : m_Contents(QDir::tempPath() + QStringLiteral("/Voxmere Client.app/Contents/")),
      m_Base(m_Contents + QStringLiteral("SharedSupport/")) {
    QDir().mkpath(m_Base);
    // For the object's lifetime, the configuration uses Contents/SharedSupport/ of the temporary
    // bundle as the updater base directory.
    Configuration::overrideUpdaterBaseDir(m_Base);
}

TestBundle::~TestBundle() {
    // An empty string clears the override before the whole bundle tree is deleted.
    Configuration::overrideUpdaterBaseDir(QString());
    QDir(QDir::tempPath() + QStringLiteral("/Voxmere Client.app")).removeRecursively();
}

QByteArray readFile(const QString &path) {
    QFile file(path);
    // An unreadable file yields an empty array, which looks the same as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content) {
    // Missing parent directories are created first. The result is false if the open fails or fewer
    // bytes are written than given.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

bool clearTestTempDir() {
    const QString root = qEnvironmentVariable("VXM_TEST_ROOT");
    const QString temp = QDir::tempPath();
    // Deletion is refused unless VXM_TEST_ROOT is set and the temporary path starts with the
    // canonical form of that root.
    if (root.isEmpty() || temp.isEmpty() || !temp.startsWith(QDir(root).canonicalPath())) {
        return false;
    }
    UpdateEngine::removeDirRecursively(temp);
    return true;
}

int runEventLoop(int limitMs) {
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // Unless something exits the loop first, the watchdog ends it with -99 after limitMs, and that
    // becomes the return value.
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(-99); });
    watchdog.start(limitMs);
    return QApplication::exec();
}
