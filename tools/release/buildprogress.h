#pragma once

#include <QString>
#include <QTextStream>

/// The release build's progress line, shown only on a terminal.
namespace BuildProgress {

/// True when stream writes to a terminal (a file device whose descriptor
/// is a tty).
bool onTerminal(const QTextStream *stream);

/// "[done/total] bytesDone/bytesTotal bytes, T left": T from the rate of the
/// bytes done so far (m:ss, or h:mm:ss from an hour), "--:--" before any.
QString line(int done, int total, quint64 bytesDone, quint64 bytesTotal, qint64 elapsedMs);

}  // namespace BuildProgress
