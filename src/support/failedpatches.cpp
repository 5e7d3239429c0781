/*
 * Keeps a per-session list of patch names in a text file of the session directory: one UTF-8 line
 * is appended per failure, and the lines are read back as a set.
 */
#include "failedpatches.h"

#include <QFile>

const QString FailedPatches::kFileName = QStringLiteral("failed_patches");

namespace {

QString recordPath(const QString &sessionDir) {
    return sessionDir + QLatin1Char('/') + FailedPatches::kFileName;
}

}  // namespace

bool FailedPatches::record(const QString &sessionDir, const QString &patchName) {
    QFile file(recordPath(sessionDir));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        return false;
    }
    // The newline ends each name so that read() can split it off again; the write counts only when
    // every byte is written and flushed.
    const QByteArray line = patchName.toUtf8() + '\n';
    return file.write(line) == line.size() && file.flush();
}

QSet<QString> FailedPatches::read(const QString &sessionDir) {
    QSet<QString> names;
    QFile file(recordPath(sessionDir));
    if (!file.open(QIODevice::ReadOnly)) {
        return names;
    }
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // Empty pieces are skipped, such as the one after the final newline; a name recorded twice
        // appears once in the set.
        if (!line.isEmpty()) {
            names.insert(QString::fromUtf8(line));
        }
    }
    return names;
}
