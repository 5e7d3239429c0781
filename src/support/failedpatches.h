#pragma once

#include <QSet>
#include <QString>

/// The patches that failed in this session: their download names, one per
/// line, in the file kFileName of the session directory. The installation
/// adds a patch when it falls back to the whole file; the list step of a
/// continued session reads the names and chooses no patch among them, so a
/// broken patch is fetched at most once per session.
class FailedPatches {
public:
    FailedPatches() = delete;

    static const QString kFileName;

    /// Appends `patchName` to the record in `sessionDir`; false when it
    /// could not be written (the fallback goes on without it).
    [[nodiscard]] static bool record(const QString &sessionDir, const QString &patchName);
    /// The recorded names; empty when there is no record.
    static QSet<QString> read(const QString &sessionDir);
};
