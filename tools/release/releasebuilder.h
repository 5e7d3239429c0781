#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QTextStream>
#include <vector>

#include "buildoptions.h"
#include "productiniwriter.h"
#include "releaseplan.h"
#include "releasetree.h"
#include "rsacrypt.h"

/// What a build published, for the summary line.
struct BuildSummary {
    int files = 0;
    int containers = 0;
    int storedFiles = 0;  ///< published as they are (2-part or pass-through lines)
    int patches = 0;
    int deletes = 0;
    int links = 0;               ///< published as links (client pass)
    quint64 inputBytes = 0;      ///< sum of the new tree's file sizes
    quint64 publishedBytes = 0;  ///< sum of the whole-file downloads
    quint64 patchBytes = 0;      ///< sum of the patch downloads
    /// Bytes a patch saves against the whole-file download it replaces.
    quint64 patchSavedBytes = 0;
};

/// `vxm-release build`: publishes one pass of one version under
/// ROOT/N/ as the update file server serves it: every new-tree file as a
/// download under ROOT/N/<section>/, and the product ini compressed
/// (<ini>._lzma2_) and signed (<ini>.sig) under ROOT/N/.
///
/// Everything is built in a temporary directory inside ROOT and moved to
/// ROOT/N only when complete; the files of the other pass already in ROOT/N
/// are carried over, those of an earlier build of this pass are replaced.
/// On failure ROOT/N is as it was and nothing else is left in ROOT.
/// Every container is unpacked again and compared with its file before it
/// is published, so an engine fault cannot reach an installation.
class ReleaseBuilder {
public:
    /// progress receives the warnings and, when it is a terminal, one line
    /// rewritten in place with the files and bytes done and the time left.
    ReleaseBuilder(const BuildOptions &options, QTextStream *progress);

    /// Runs the whole build; false with the reason in *error.
    [[nodiscard]] bool run(QString *error);
    const BuildSummary &summary() const { return m_Summary; }
    /// The summary as one line of text.
    QString summaryText() const;

private:
    [[nodiscard]] bool loadInputs(QString *error);

    /// One patch a file's job made, waiting to be published.
    struct PreparedPatch {
        int treeNumber = 0;
        FileDigest patch;
        FileDigest old;
        QString workPath;
    };
    /// What a file's job made in its work directory, published afterwards
    /// in the order of the plan.
    struct FileWork {
        bool ok = false;
        QString error;
        LineKind kind = LineKind::WholeFile;
        FileDigest download;
        QString workPath;  ///< the download
        QList<PreparedPatch> patches;
        QStringList warnings;
    };

    /// Runs the files' jobs on the workers within the memory budget and
    /// publishes each one's work in the order of the plan, so that the ini
    /// and every published byte are those of a build one file at a time.
    [[nodiscard]] bool publishFiles(const QString &versionDir, QString *error);
    /// A file's job: its container (checked), the form of its download and
    /// its patches, made in workDir. Touches nothing but work and workDir.
    void publishFile(const PlannedFile &file, const QString &workDir, FileWork *work) const;
    /// Moves a finished job's files into the version folder and adds their
    /// lines to the ini.
    [[nodiscard]] bool commitFile(const PlannedFile &file, FileWork *work,
                                  const QString &versionDir, QString *error);
    /// Each file's job's cost for the job runner, and its budget.
    std::vector<quint64> jobCosts(quint64 *budget) const;
    /// The memory a file's job is estimated to need at its peak.
    quint64 jobMemory(const PlannedFile &file) const;
    [[nodiscard]] static bool makeContainer(const QString &source, const FileDigest &digest,
                                            const QString &container, const QString &scratch,
                                            QString *error);
    /// Makes a patch for every distinct old version of file that differs
    /// from it, when the patch is smaller than the download it would
    /// replace and rebuilds the file exactly (a patch that does not is left
    /// out with a warning). The patch from the n-th old tree (counted from
    /// 1) is published as target + "." + n + "_patch_". A 2-part line gets
    /// no patches: the list step only patches files with a target.
    void addPatchLines(const PlannedFile &file, const QString &workDir, FileWork *work) const;
    void addPatchLine(const PlannedFile &file, const QString &oldPath, const FileDigest &old,
                      int treeNumber, const QString &workDir, FileWork *work) const;
    /// Scans the new and old trees with the links policy of the options; a
    /// --link-as-file path must name a link of the new tree.
    [[nodiscard]] bool scanTrees(QString *error);
    [[nodiscard]] bool claimTempName(const QString &name, QString *error);
    /// The client pass's link and mode lines: every link of the new tree
    /// with its target text, every file with its mode (the updater product
    /// ini has neither: installed updaters of older releases read it).
    [[nodiscard]] bool addTreeLines(QString *error);
    [[nodiscard]] bool addCommandLines(QString *error);
    [[nodiscard]] bool writeProductIni(const QString &versionDir, QString *error);
    [[nodiscard]] bool carryOverOtherPass(const QString &existing, const QString &staged,
                                          QString *error) const;
    bool isOwnedByPass(const QString &entryName) const;
    [[nodiscard]] bool installVersionDir(const QString &stagingRoot, QString *error) const;
    void reportProgress(int done, quint64 bytesDone);

    BuildOptions m_Options;
    QTextStream *m_Progress;
    /// Whether m_Progress writes to a terminal (progress lines only then).
    bool m_ProgressOnTerminal = false;
    qint64 m_StartMs = 0;
    RsaKey m_Key;
    ReleaseTree m_NewTree;
    QList<ReleaseTree> m_OldTrees;
    ReleasePlan m_Plan;
    ProductIniWriter m_Ini;
    /// Download names claimed so far: every download lands in the updater's
    /// temporary directory under its name, whatever its section.
    QSet<QString> m_TempNames;
    BuildSummary m_Summary;
    /// Where the product ini's container is unpacked again for its check.
    QString m_ScratchPath;
    /// Where the files' jobs work, one folder each.
    QString m_WorkRoot;
};
