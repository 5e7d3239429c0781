#pragma once

#include <QString>
#include <QtGlobal>

/// The release tool's access to the engine's compressed file container and
/// ensemble patches. The generators belong to the engine; this class only
/// adapts their entry points to QString paths.
class ReleaseCodec {
public:
    ReleaseCodec() = delete;

    /// Compresses input into a container at output; tryExecutables asks the
    /// engine for its executable-aware form where it recognises the file.
    [[nodiscard]] static bool compressFile(const QString &input, const QString &output,
                                           bool tryExecutables);
    /// Rebuilds the file from a container, as the updater does at install.
    [[nodiscard]] static bool decompressFile(const QString &input, const QString &output);
    /// Writes an ensemble patch from oldFile to newFile at patch, in the
    /// given format (1 or 2).
    [[nodiscard]] static bool generatePatch(const QString &oldFile, const QString &newFile,
                                            const QString &patch, int format);
    /// True when the engine recognises the file as an executable, which it
    /// compresses and patches through its programs.
    static bool isExecutable(const QString &path);
    /// The memory compressFile holds for a file of size bytes.
    static quint64 compressMemory(quint64 size, bool executable);
    /// An estimate of the memory generatePatch needs for files of these sizes.
    static quint64 patchMemory(quint64 oldSize, quint64 newSize, bool executable);
    /// Applies patch to oldFile into output, as the updater's patch step.
    [[nodiscard]] static bool applyPatch(const QString &oldFile, const QString &patch,
                                         const QString &output);
};
