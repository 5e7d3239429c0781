/*
 * Routes Qt messages into one log file per process, but only when the marker file exists.
 * messageHandler() gets the lazily created singleton, whose constructor checks the marker, makes
 * the log directory and opens a timestamped file. write() formats each line with a cached stamp
 * and writes it under the mutex. Per-line flushes are skipped while any Batch is alive (counted in
 * g_Batches). The last Batch to end flushes through g_Log, which is set only once instance() has
 * built the log, so a batch never creates one. After close() detaches the stream, write() drops
 * lines.
 */
#include "updatelog.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <atomic>
#include <cstdlib>

namespace {

/// Batches in progress, on any thread; lines are flushed one by one only at 0.
std::atomic<int> g_Batches{0};
/// The instance once instance() has created it.
std::atomic<UpdateLog *> g_Log{nullptr};

// The fallback return covers values outside the listed message types.
const char *separatorFor(QtMsgType type) {
    switch (type) {
        case QtDebugMsg:
            return "\t|\tDebug\t|\t";
        case QtInfoMsg:
            return "\t|\tInfo\t|\t";
        case QtWarningMsg:
            return "\t|\tWarning\t|\t";
        case QtCriticalMsg:
            return "\t|\tCritical\t|\t";
        case QtFatalMsg:
            return "\t|\tFatal\t|\t";
    }
    return "\t|\tDebug\t|\t";
}

}  // namespace

UpdateLog &UpdateLog::instance() {
    // A function-local static is initialised only once, even when several threads log first at the
    // same moment; g_Log is published inside that same initialiser.
    static UpdateLog *log = [] {
        auto *created = new UpdateLog();  // never destroyed: workers may log at exit
        g_Log.store(created);
        return created;
    }();
    return *log;
}

QString UpdateLog::markerPath() {
    return QDir::tempPath() + QStringLiteral("/vxm_update_log");
}

QString UpdateLog::logDirectory() {
    return QDir::toNativeSeparators(QDir::tempPath() + QDir::separator() +
                                    QStringLiteral("voxmere_update_log") + QDir::separator());
}

QString UpdateLog::fileNameFor(const QDateTime &startTime) {
    // Example: a time of 12:30:05 becomes "12_30_05", and the "T" becomes "__", giving
    // "update__<date>__12_30_05.log" with no colons in the name.
    QString stamp = startTime.toString(QStringLiteral("yyyy-MM-ddThh:mm:ss"));
    stamp.replace(QLatin1Char(':'), QLatin1Char('_'));
    stamp.replace(QStringLiteral("T"), QStringLiteral("__"));
    return QStringLiteral("update__") + stamp + QStringLiteral(".log");
}

QByteArray UpdateLog::formatLine(QtMsgType type, const QDateTime &time, const QString &message) {
    return formatLine(type, time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss:zzz")).toLocal8Bit(),
                      message);
}

QByteArray UpdateLog::formatLine(QtMsgType type, const QByteArray &stamp, const QString &message) {
    QByteArray line = stamp;
    line += separatorFor(type);
    line += message.toLocal8Bit();
    line += '\n';
    return line;
}

QByteArray UpdateLog::StampCache::at(qint64 msecsSinceEpoch) {
    constexpr qint64 kMsecsPerSecond = 1000;
    const qint64 second = msecsSinceEpoch / kMsecsPerSecond;
    // Example: 1500 ms and 1999 ms share second 1, so only the milliseconds are rebuilt; 2000 ms
    // formats the text again.
    if (second != m_Second) {
        m_UpToSeconds = QDateTime::fromMSecsSinceEpoch(second * kMsecsPerSecond)
                            .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss:"))
                            .toLocal8Bit();
        m_Second = second;
    }
    const int millis = static_cast<int>(msecsSinceEpoch % kMsecsPerSecond);
    // Zero-padded to three digits: 7 ms gives "007".
    return m_UpToSeconds + QByteArray::number(millis).rightJustified(3, '0');
}

UpdateLog::UpdateLog() {
    // The marker is checked only here, once; creating it later does not turn logging on in a
    // running process.
    m_Enabled = QFileInfo::exists(markerPath());
    if (!m_Enabled) {
        return;
    }
    const QString dir = logDirectory();
    QDir().mkdir(dir);  // one level; a failure only loses the lines
    m_File = new QFile(dir + fileNameFor(QDateTime::currentDateTime()));
    // When the open fails, the stream gets no device and write() returns early, so lines are
    // dropped although m_Enabled is true.
    if (m_File->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        m_Stream.setDevice(m_File);
    }
}

QString UpdateLog::filePath() const {
    return m_File != nullptr && m_File->isOpen() ? m_File->fileName() : QString();
}

void UpdateLog::write(QtMsgType type, const QString &message) {
    QMutexLocker lock(&m_Mutex);
    // There is no device when the file could not be opened or after close().
    if (m_Stream.device() == nullptr) {
        return;
    }
    // Write raw bytes: the text stream's own codec must not re-encode the
    // already local-8-bit message.
    const QByteArray line =
        formatLine(type, m_Stamps.at(QDateTime::currentMSecsSinceEpoch()), message);
    // Sends out whatever the text stream may still buffer before the raw line, so the order in the
    // file is kept.
    m_Stream.flush();
    m_Stream.device()->write(line);
    // A fatal line is flushed even inside a batch because messageHandler aborts right after
    // write() returns.
    if (m_File != nullptr && (g_Batches.load() == 0 || type == QtFatalMsg)) {
        m_File->flush();
    }
}

UpdateLog::Batch::Batch() {
    ++g_Batches;
}

UpdateLog::Batch::~Batch() {
    // The counter is shared by every thread, so only the batch that brings it back to 0 flushes.
    if (--g_Batches == 0) {
        flushNow();
    }
}

void UpdateLog::flushNow() {
    // The log itself is not created here: a process that never logged
    // (a test, a benchmark) must not open a log file because of a batch.
    UpdateLog *log = g_Log.load();
    if (log != nullptr) {
        log->flushFile();
    }
}

void UpdateLog::flushFile() {
    QMutexLocker lock(&m_Mutex);
    // After close() the file is no longer open, so a batch ending later does nothing.
    if (m_File != nullptr && m_File->isOpen()) {
        m_File->flush();
    }
}

void UpdateLog::close() {
    QMutexLocker lock(&m_Mutex);
    if (m_File == nullptr || !m_File->isOpen()) {
        return;
    }
    // m_File stays allocated but closed, so filePath() returns an empty text afterwards.
    m_Stream.flush();
    m_Stream.setDevice(nullptr);
    m_File->close();
}

void UpdateLog::messageHandler(QtMsgType type, const QMessageLogContext &context,
                               const QString &message) {
    Q_UNUSED(context)
    UpdateLog &log = instance();
    // With logging off, the message is discarded, but a fatal one still ends the process below.
    if (log.m_Enabled) {
        log.write(type, message);
    }
    if (type == QtFatalMsg) {
        std::abort();
    }
}
