/*
 * Parses the release tool's command-line words into BuildOptions fields. Each option other than
 * the --links-as-files flag takes the next word as its value; --pass, --version, --new, --key and
 * --out are required and single, -j and --patch-format optional and single, and the rest
 * repeatable. The first problem sets *error and returns false. Once the words are read, the
 * required options are checked, and an explicit patch format above 1 is refused on the updater
 * pass; effectivePatchFormat supplies the default when none was given.
 */
#include "buildoptions.h"

#include <QDir>
#include <QSet>
#include <QThread>
#include <climits>

namespace {

const QString kOptionalPrefix = QStringLiteral("optional:");

// Accepts only the canonical decimal form of a number in 1..most: "05" parses as 5, but
// QString::number(5) is "5", so it is refused, as is "+5".
bool parsePositive(const QString &text, int *number, int most = INT_MAX) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok || value < 1 || value > most || text != QString::number(value)) {
        return false;
    }
    *number = value;
    return true;
}

}  // namespace

int BuildOptions::defaultJobs() {
    // The detected thread count is clamped to 1..kMaxJobs.
    return qBound(1, QThread::idealThreadCount(), kMaxJobs);
}

// "optional:strip::a::b" gives an optional command named strip with arguments a and b; an empty
// name, as from "optional:" or "::x", makes it return false.
bool BuildOptions::parseCommand(const QString &text, CommandOption *command) {
    QString rest = text;
    command->optional = rest.startsWith(kOptionalPrefix);
    if (command->optional) {
        rest = rest.mid(kOptionalPrefix.size());
    }
    QStringList parts = rest.split(QStringLiteral("::"));
    command->name = parts.takeFirst();
    command->args = parts;
    return !command->name.isEmpty();
}

bool BuildOptions::parse(const QStringList &words, QString *error) {
    static const QStringList kSingle = {QStringLiteral("--pass"), QStringLiteral("--version"),
                                        QStringLiteral("--new"), QStringLiteral("--key"),
                                        QStringLiteral("--out")};
    static const QStringList kOptional = {QStringLiteral("-j"), QStringLiteral("--patch-format")};
    static const QStringList kRepeatable = {QStringLiteral("--old"), QStringLiteral("--preinstall"),
                                            QStringLiteral("--postinstall"),
                                            QStringLiteral("--link-as-file")};
    static const QString kLinksAsFiles = QStringLiteral("--links-as-files");
    QSet<QString> seen;
    for (int i = 0; i < words.size(); ++i) {
        const QString &option = words.at(i);
        if (option == kLinksAsFiles) {
            // The flag may be given only once.
            if (refusedLinksAsFiles) {
                *error = QStringLiteral("%1 given twice").arg(option);
                return false;
            }
            refusedLinksAsFiles = true;
            continue;
        }
        if (!kSingle.contains(option) && !kOptional.contains(option) &&
            !kRepeatable.contains(option)) {
            *error = QStringLiteral("unknown option %1").arg(option);
            return false;
        }
        // A value-taking option as the last word has no value.
        if (i + 1 >= words.size()) {
            *error = QStringLiteral("%1 needs a value").arg(option);
            return false;
        }
        // The next word is taken as the value even if it looks like an option, so "--new --old"
        // sets the new tree to "--old".
        const QString &value = words.at(++i);
        // Repeatable options are recorded in seen as well but may appear any number of times.
        if ((kSingle.contains(option) || kOptional.contains(option)) && seen.contains(option)) {
            *error = QStringLiteral("%1 given twice").arg(option);
            return false;
        }
        seen.insert(option);
        CommandOption command;
        if (option == QLatin1String("--pass")) {
            if (value != QLatin1String("client") && value != QLatin1String("updater")) {
                *error = QStringLiteral("--pass must be client or updater, not '%1'").arg(value);
                return false;
            }
            pass = value == QLatin1String("client") ? ReleasePass::Client : ReleasePass::Updater;
        } else if (option == QLatin1String("--version")) {
            if (!parsePositive(value, &version)) {
                *error = QStringLiteral("--version must be a positive number, not '%1'").arg(value);
                return false;
            }
        } else if (option == QLatin1String("-j")) {
            if (!parsePositive(value, &jobs, kMaxJobs)) {
                *error = QStringLiteral("-j must be a number from 1 to %1, not '%2'")
                             .arg(kMaxJobs)
                             .arg(value);
                return false;
            }
        } else if (option == QLatin1String("--patch-format")) {
            if (value != QLatin1String("1") && value != QLatin1String("2")) {
                *error = QStringLiteral("--patch-format must be 1 or 2, not '%1'").arg(value);
                return false;
            }
            // The value is already known to be "1" or "2" here.
            patchFormat = value.toInt();
        } else if (option == QLatin1String("--new")) {
            newTree = value;
        } else if (option == QLatin1String("--old")) {
            oldTrees.append(value);
        } else if (option == QLatin1String("--key")) {
            keyFile = value;
        } else if (option == QLatin1String("--out")) {
            if (value.isEmpty()) {
                *error = QStringLiteral("--out needs a value");
                return false;
            }
            // Every later step, the carrying over of the other pass's files
            // included, works on one absolute path.
            outRoot = QDir::cleanPath(QDir::current().absoluteFilePath(value));
        } else if (option == QLatin1String("--link-as-file")) {
            linksAsFile.append(value);
        } else {
            if (!parseCommand(value, &command)) {
                *error = QStringLiteral("%1 needs a command name").arg(option);
                return false;
            }
            (option == QLatin1String("--preinstall") ? preInstall : postInstall).append(command);
        }
    }
    // Only the single options are required; -j and --patch-format may be left out.
    for (const QString &required : kSingle) {
        if (!seen.contains(required)) {
            *error = QStringLiteral("%1 is required").arg(required);
            return false;
        }
    }
    // The updater's own patches are limited to format 1; an explicit 2 is refused rather than
    // lowered.
    if (pass == ReleasePass::Updater && patchFormat > 1) {
        *error =
            QStringLiteral(
                "--patch-format %1 on the updater pass: installed updaters of older releases apply "
                "its patches and read format 1 only")
                .arg(patchFormat);
        return false;
    }
    return true;
}

// A patchFormat of 0 counts as unset and gives 1 on the updater pass and 2 on the client pass.
int BuildOptions::effectivePatchFormat() const {
    if (patchFormat != 0) {
        return patchFormat;
    }
    return pass == ReleasePass::Updater ? 1 : 2;
}
