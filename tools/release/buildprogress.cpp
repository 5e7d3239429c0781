/*
 * Formats the build's terminal progress line and tells whether a text stream writes to a tty. The
 * time left is the elapsed time scaled by the ratio of bytes left to bytes done.
 */
#include "buildprogress.h"

#include <unistd.h>

#include <QFile>

namespace {

// Minutes get a leading zero only once hours appear: 3725 seconds gives 1:02:05, and 125 seconds
// gives 2:05.
QString clock(quint64 seconds) {
    const quint64 hours = seconds / 3600;
    const QString minutesSeconds = QStringLiteral("%1:%2")
                                       .arg(seconds / 60 % 60, hours != 0 ? 2 : 1, 10, QChar('0'))
                                       .arg(seconds % 60, 2, 10, QChar('0'));
    return hours != 0 ? QStringLiteral("%1:%2").arg(hours).arg(minutesSeconds) : minutesSeconds;
}

}  // namespace

bool BuildProgress::onTerminal(const QTextStream *stream) {
    const auto *file = qobject_cast<const QFile *>(stream->device());
    return file != nullptr && file->handle() >= 0 && ::isatty(file->handle()) == 1;
}

QString BuildProgress::line(int done, int total, quint64 bytesDone, quint64 bytesTotal,
                            qint64 elapsedMs) {
    QString left = QStringLiteral("--:--");
    if (bytesDone != 0 && elapsedMs >= 0) {
        const quint64 rest = bytesTotal > bytesDone ? bytesTotal - bytesDone : 0;
        // Long double keeps the product from overflowing 64 bits. For example, 4000 ms for 100 of
        // 500 bytes leaves 400 bytes, which is 16000 ms and is shown as 0:16.
        const long double ms =
            static_cast<long double>(elapsedMs) * static_cast<long double>(rest) / bytesDone;
        left = clock(static_cast<quint64>(ms / 1000 + 0.5L));
    }
    return QStringLiteral("[%1/%2] %3/%4 bytes, %5 left")
        .arg(done)
        .arg(total)
        .arg(bytesDone)
        .arg(bytesTotal)
        .arg(left);
}
