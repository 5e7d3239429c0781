/*
 * Provides the shared helpers the file-operation tests build on. TestRoot lays out files in a
 * temporary directory and turns "%R" in table rows into its path. writeFile and readFile move
 * bytes in and out. LogCapture records Qt messages through one static pointer, so only one capture
 * is active at a time. runTask drives a task to its single outcome signal on a local event loop.
 * describe turns the rollback journal back into the "%R" form that the table rows use.
 */
#include "fileopstest.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSignalSpy>
#include <QTimer>

#include "taskspecification.h"

// Read by the static handler to find the capture that is alive. It is set by the constructor and
// cleared by the destructor.
LogCapture *LogCapture::s_Active = nullptr;

TestRoot::TestRoot() {
    writeFile(path(QStringLiteral("keep")), QByteArray("keep"));
}

QString TestRoot::path(const QString &rel) const {
    // An empty `rel` yields the root followed by "/". describe and the current-directory switch
    // use that form.
    return m_Dir.path() + QLatin1Char('/') + rel;
}

bool TestRoot::create(const QStringList &entries) const {
    for (const QString &rel : entries) {
        // A file entry gets its parents first and then holds its own name as bytes. For example,
        // "d/e/x" makes d/e and a file containing "d/e/x".
        const bool made =
            rel.endsWith(QLatin1Char('/'))
                ? QDir().mkpath(path(rel))
                : QDir().mkpath(QFileInfo(path(rel)).path()) && writeFile(path(rel), rel.toUtf8());
        if (!made) {
            // The loop stops at the first failure, and the entries made before it stay on disk.
            return false;
        }
    }
    return true;
}

bool TestRoot::exists(const QString &rel) const {
    return QFileInfo::exists(path(rel));
}

QString TestRoot::expand(const QString &text) const {
    // For example, "%R/a/b" becomes "<root>/a/b". Text without "%R" is returned unchanged.
    return QString(text).replace(QLatin1String("%R"), m_Dir.path());
}

QStringList TestRoot::expand(const QStringList &texts) const {
    QStringList out;
    for (const QString &text : texts) {
        out << expand(text);
    }
    return out;
}

bool writeFile(const QString &path, const QByteArray &content) {
    QFile file(path);
    // A short write counts as failure, the same as a failed open.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

QByteArray readFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    QByteArray content = file.readAll();
    if (content.isNull()) {
        content = QByteArray("");  // empty but not null: the file exists
    }
    return content;
}

// The handler is installed first, and whatever it replaces is kept so the destructor can put it
// back.
LogCapture::LogCapture() : m_Previous(qInstallMessageHandler(&LogCapture::handler)) {
    s_Active = this;
}

LogCapture::~LogCapture() {
    qInstallMessageHandler(m_Previous);
    s_Active = nullptr;
}

QStringList LogCapture::lines() const {
    const QMutexLocker lock(&m_Mutex);
    return m_Lines;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    LogCapture *self = s_Active;
    if (self == nullptr) {
        return;
    }
    {
        // The lock makes appends from other threads safe alongside lines(). It is released before
        // forwarding, so the previous handler never runs under it.
        const QMutexLocker lock(&self->m_Mutex);
        self->m_Lines << text;
    }
    if (self->m_Previous != nullptr) {
        self->m_Previous(type, context, text);
    }
}

int runTask(TaskSpecification *task, QStringList *messages) {
    QSignalSpy lines(task, &TaskSpecification::message);
    QSignalSpy finished(task, &TaskSpecification::finished);
    QSignalSpy canceled(task, &TaskSpecification::canceled);
    QEventLoop loop;
    QObject::connect(task, &TaskSpecification::finished, &loop, &QEventLoop::quit);
    QObject::connect(task, &TaskSpecification::canceled, &loop, &QEventLoop::quit);
    // A task may emit its outcome inside execute(). The spies catch that case, and the loop is
    // skipped because quit() had nothing to stop yet.
    task->execute();
    if (finished.isEmpty() && canceled.isEmpty()) {
        // The wait is bounded at 30 s, so a task that never ends fails the test instead of hanging
        // it.
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (finished.isEmpty() && canceled.isEmpty()) {
        qWarning("task did not end");
        return -1;
    }
    // Exactly one outcome signal per run.
    if (finished.size() + canceled.size() != 1) {
        qWarning("task ended more than once");
        return -1;
    }
    messages->clear();
    // Each captured message signal has the text as its first argument.
    for (const QList<QVariant> &args : qAsConst(lines)) {
        messages->append(args.at(0).toString());
    }
    // The int state is returned for comparison against the Finished and Failed values in the table
    // rows.
    return task->state();
}

QStringList describe(const RollbackDataList &list, const TestRoot &root) {
    QStringList out;
    // The base carries a trailing "/", so "/tmp/r/a" becomes "%R/a". The root itself only matches
    // when it is written with its slash.
    const QString base = root.path(QString());
    for (const RollbackData &entry : list) {
        // The op is printed as a number. Only the two operations tested below add the old path
        // before ">".
        QString text = QString::number(entry.m_Op) + QLatin1Char(':');
        if (entry.m_Op == FILE_RENAME || entry.m_Op == FILE_REPLACE) {
            text += entry.m_OldPath + QLatin1Char('>');
        }
        text += entry.m_Path;
        out << text.replace(base, QStringLiteral("%R/"));
    }
    return out;
}
