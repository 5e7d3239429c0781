#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "releaseplan.h"

/// A pre- or post-install command entry given on the command line as
/// [optional:]NAME[::ARG...].
struct CommandOption {
    QString name;
    QStringList args;
    bool optional = false;
};

/// The options of `vxm-release build`.
struct BuildOptions {
    ReleasePass pass = ReleasePass::Client;
    int version = 0;
    QString newTree;
    QStringList oldTrees;
    QString keyFile;
    /// Absolute: a relative --out is taken from the working directory at
    /// parse time.
    QString outRoot;
    /// Tree paths of links published as plain files (--link-as-file).
    QStringList linksAsFile;
    /// Every refused link with a regular file as target is published as a
    /// file (--links-as-files).
    bool refusedLinksAsFiles = false;
    QList<CommandOption> preInstall;
    QList<CommandOption> postInstall;
    /// -j N: files generated at once (1 to kMaxJobs); the number of cores
    /// unless given.
    int jobs = defaultJobs();
    /// --patch-format 1|2 (client pass only): the ensemble patch format. The
    /// updater product's patches are applied by the installed updater of an
    /// older release, so that pass always writes format 1; the client's are
    /// applied by the new updater of the same release and default to the
    /// newest format.
    int patchFormat = 0;
    /// The format this build writes: patchFormat when given, else by pass.
    int effectivePatchFormat() const;
    static constexpr int kMaxJobs = 64;
    static int defaultJobs();

    /// Parses the words after "build". False (with the reason in *error)
    /// for an unknown or repeated option, a missing value or a missing
    /// required option (--pass, --version, --new, --key, --out), a version
    /// that is not a decimal number from 1 to 2^31-1, an empty --out, a -j
    /// that is not one from 1 to kMaxJobs, a --patch-format that is not 1
    /// or 2, format 2 on the updater pass, or an empty command.
    [[nodiscard]] bool parse(const QStringList &words, QString *error);

    /// Parses one command entry; false for an empty name.
    [[nodiscard]] static bool parseCommand(const QString &text, CommandOption *command);
};
