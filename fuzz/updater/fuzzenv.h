#pragma once

// What every updater fuzz target shares: a Qt application object, a quiet
// log, and a private directory for the files the readers see.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace fuzzenv {

/// Creates, once per process, the QCoreApplication, discards Qt's messages
/// (the readers log every line they read) and makes a private directory
/// inside TMPDIR that is removed when the process exits. TMPDIR, HOME and
/// VXM_CONFIG_DIR then point into it, so nothing a target does reaches the
/// caller's files. Returns the directory (no trailing '/').
QString root();

/// An empty directory below root() for one input, removed and made again:
/// the directories left by earlier inputs of the same `stem` are removed in
/// turn, so that little of them stays. Successive inputs get different
/// paths, so that QSettings' per-path cache never serves an earlier input's
/// file.
QString freshDir(const QString &stem);

/// Writes `size` bytes at `data` to `path`, replacing the file; aborts when
/// that fails (the target could not test anything).
void writeFile(const QString &path, const uint8_t *data, size_t size);
void writeFile(const QString &path, const QByteArray &bytes);

/// A description of everything below `dir` (names, kinds, link targets,
/// modes and contents), skipping the top-level entries whose names start
/// with `skipPrefix` (when not empty): equal snapshots mean nothing below
/// was written.
QByteArray snapshot(const QString &dir, const QString &skipPrefix = QString());

/// Stops the process with a message on stderr: the target's own check found
/// a fault (libFuzzer reports the input as a crash).
[[noreturn]] void fail(const char *what);

}  // namespace fuzzenv
