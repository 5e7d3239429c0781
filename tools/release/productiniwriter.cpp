/*
 * Records the lines of a product ini in memory and writes them through QSettings. Each add
 * function checks its names with isPublishableName and the check helpers, then goes through
 * append, which refuses a second key in a section by looking it up in the section-and-key set
 * m_Keys. Every failure passes through reject, which keeps only the first reason. Once a reason is
 * held, write refuses to produce a file, so callers may add every line and test only the result of
 * write.
 */
#include "productiniwriter.h"

#include <QFile>
#include <QSettings>
#include <QVariant>

#include "fileplacement.h"
#include "linkrule.h"

const QString ProductIniWriter::kDeleteSection = QStringLiteral("delete");
const QString ProductIniWriter::kPreInstallSection = QStringLiteral("preinstall");
const QString ProductIniWriter::kPostInstallSection = QStringLiteral("postinstall");
const QString ProductIniWriter::kPatchSuffix = QStringLiteral("_patch_");

namespace {

// Separates the parts of file, patch and command values. Names and arguments may not contain it,
// or the reader would split the value at the wrong place.
const QString kPartSeparator = QStringLiteral("::");

QString joinParts(std::initializer_list<QString> parts) {
    return QStringList(parts).join(kPartSeparator);
}

QString sizeText(quint64 size) {
    return QString::number(size);
}

/// The identity of a key in m_Keys.
QString keyId(const QString &section, const QString &key) {
    return section + QLatin1Char('\n') + key;
}

// Always returns false, so a check can record its reason and fail in one return statement.
bool setWhy(QString *why, const QString &text) {
    if (why != nullptr) {
        *why = text;
    }
    return false;
}

}  // namespace

bool ProductIniWriter::isPublishableName(const QString &name, QString *why) {
    if (name.isEmpty()) {
        return setWhy(why, QStringLiteral("empty name"));
    }
    if (name.trimmed() != name) {
        return setWhy(why, QStringLiteral("leading or trailing white space in '%1'").arg(name));
    }
    if (name.contains(QLatin1Char('\\'))) {
        return setWhy(why, QStringLiteral("backslash in '%1'").arg(name));
    }
    if (name.contains(kPartSeparator)) {
        return setWhy(why, QStringLiteral("'::' in '%1'").arg(name));
    }
    // Splitting on '/' gives an empty component for a leading, trailing or doubled slash, so "/a",
    // "a/" and "a//b" are refused here along with "." and "..".
    for (const QString &component : name.split(QLatin1Char('/'))) {
        if (component.isEmpty() || component == QLatin1String(".") ||
            component == QLatin1String("..")) {
            return setWhy(why, QStringLiteral("not a plain relative path: '%1'").arg(name));
        }
    }
    // The updater writes each new file beside its place, and moves a
    // replaced directory aside, under these suffixes, and refuses lines that
    // name such a file.
    if (FilePlacement::namesBesideFile(name)) {
        return setWhy(why,
                      QStringLiteral("a component of '%1' ends in %2 or %3, which the updater "
                                     "reserves for files it is installing")
                          .arg(name, FilePlacement::kBesideSuffix, FilePlacement::kAsideSuffix));
    }
    return true;
}

bool ProductIniWriter::addWholeFile(const QString &section, const QString &name,
                                    const FileDigest &download) {
    if (!checkFileLine(section, name)) {
        return false;
    }
    // The value is hash::size, the digest of the file exactly as it is served.
    return append(section, name, {joinParts({download.hash, sizeText(download.size)})});
}

bool ProductIniWriter::addTransformedFile(const QString &section, const QString &name,
                                          const FileDigest &download, const FileDigest &result,
                                          const QString &target) {
    QString why;
    if (!isPublishableName(target, &why)) {
        return reject(QStringLiteral("target of '%1': %2").arg(name, why));
    }
    if (target == name) {
        return reject(QStringLiteral("download '%1' has the name of its target").arg(name));
    }
    if (!checkFileLine(section, name)) {
        return false;
    }
    return append(section, name,
                  {joinParts({download.hash, sizeText(download.size), result.hash,
                              sizeText(result.size), target})});
}

bool ProductIniWriter::addPatch(const QString &section, const QString &name,
                                const FileDigest &patch, const FileDigest &old,
                                const QString &target) {
    QString why;
    if (!isPublishableName(target, &why)) {
        return reject(QStringLiteral("target of '%1': %2").arg(name, why));
    }
    // Patch lines skip checkFileLine, whose suffix test would refuse every patch name, and get the
    // opposite test below.
    if (!checkFileSection(section, name)) {
        return false;
    }
    if (!name.endsWith(kPatchSuffix)) {
        return reject(QStringLiteral("patch '%1' does not end with %2").arg(name, kPatchSuffix));
    }
    return append(
        section, name,
        {joinParts({patch.hash, sizeText(patch.size), old.hash, sizeText(old.size), target})});
}

bool ProductIniWriter::addDelete(const QString &path, bool recursive) {
    QString why;
    if (!isPublishableName(path, &why)) {
        return reject(QStringLiteral("delete line: %1").arg(why));
    }
    // Delete lines go to the delete section, which checkFileSection keeps free of file lines. A
    // path deleted twice is refused by append.
    return append(kDeleteSection, path, {recursive ? QStringLiteral("2") : QStringLiteral("1")});
}

bool ProductIniWriter::addLink(const QString &path, const QString &target) {
    // The check looks only at lines already added, so when one path is given both as a link and as
    // a moded file, the second of the two adds is the one refused.
    if (!checkTreePath(LinkRule::kLinksSection, path, LinkRule::kModesSection)) {
        return false;
    }
    QString why;
    if (!LinkRule::isContainedTarget(path, target, &why)) {
        return reject(QStringLiteral("link '%1' -> '%2': %3").arg(path, target, why));
    }
    return append(LinkRule::kLinksSection, path, {target});
}

bool ProductIniWriter::addMode(const QString &path, bool executable) {
    if (!checkTreePath(LinkRule::kModesSection, path, LinkRule::kLinksSection)) {
        return false;
    }
    return append(LinkRule::kModesSection, path,
                  {executable ? LinkRule::kExecutableMode : LinkRule::kRegularMode});
}

bool ProductIniWriter::addCommand(Phase phase, const QString &name, const QStringList &args,
                                  bool optional) {
    QString why;
    if (!isPublishableName(name, &why)) {
        return reject(QStringLiteral("command: %1").arg(why));
    }
    for (const QString &arg : args) {
        // An empty argument, or one holding "::", would change the number of parts the reader
        // splits out of the joined value.
        if (arg.isEmpty() || arg.contains(kPartSeparator)) {
            return reject(
                QStringLiteral("command '%1': empty argument or '::' in '%2'").arg(name, arg));
        }
    }
    if (optional && args.isEmpty()) {
        return reject(
            QStringLiteral("command '%1': an optional command needs at least one argument")
                .arg(name));
    }
    // The elements are the platform, then the arguments joined by "::" when there are any, then
    // the optional flag. For example, name "x" with arguments a and b, marked optional, gives mac,
    // a::b, optional.
    QStringList elements{QStringLiteral("mac")};
    if (!args.isEmpty()) {
        elements.append(args.join(kPartSeparator));
    }
    if (optional) {
        elements.append(QStringLiteral("optional"));
    }
    // The line is marked as a list, but write stores it as a QStringList only when it has more
    // than one element. A command that has no arguments and is not optional is written as the
    // plain value mac.
    return append(phase == Phase::PreInstall ? kPreInstallSection : kPostInstallSection, name,
                  elements, true);
}

bool ProductIniWriter::write(const QString &path, QString *error) const {
    // A held rejection is reported before anything touches the disk, so a file already at path is
    // left in place.
    if (!m_Error.isEmpty()) {
        *error = m_Error;
        return false;
    }
    // QSettings merges with an existing file; the ini must hold only our lines.
    if (QFile::exists(path) && !QFile::remove(path)) {
        *error = QStringLiteral("cannot replace %1").arg(path);
        return false;
    }
    QSettings ini(path, QSettings::IniFormat);
    for (const Line &line : m_Lines) {
        ini.beginGroup(line.section);
        // Only lists with two or more elements are written as QStringList. Every other line is
        // written as its first string, and an empty value is written as an empty string.
        if (line.isList && line.value.size() > 1) {
            ini.setValue(line.key, line.value);
        } else {
            ini.setValue(line.key, line.value.value(0));
        }
        ini.endGroup();
    }
    // Flushes to disk now, so the status check below sees a write that failed.
    ini.sync();
    // The exists test catches a sync that reported no error yet left no file. Removing path keeps
    // a failed write from leaving a partial ini behind.
    if (ini.status() != QSettings::NoError || !QFile::exists(path)) {
        QFile::remove(path);
        *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    return true;
}

bool ProductIniWriter::checkFileSection(const QString &section, const QString &name) {
    // The refused names include General, which QSettings uses for keys outside any group, and any
    // name with a slash or backslash, which QSettings would read as nested groups or escape.
    if (section == kDeleteSection || section == kPreInstallSection ||
        section == kPostInstallSection || section == QLatin1String("General") ||
        section == LinkRule::kLinksSection || section == LinkRule::kModesSection ||
        section.isEmpty() || section.contains(QLatin1Char('/')) ||
        section.contains(QLatin1Char('\\'))) {
        return reject(QStringLiteral("'%1' cannot be a file section").arg(section));
    }
    QString why;
    if (!isPublishableName(name, &why)) {
        return reject(QStringLiteral("section %1: %2").arg(section, why));
    }
    return true;
}

bool ProductIniWriter::checkFileLine(const QString &section, const QString &name) {
    if (!checkFileSection(section, name)) {
        return false;
    }
    if (name.endsWith(kPatchSuffix)) {
        return reject(QStringLiteral("file line '%1' would be read as a patch line").arg(name));
    }
    return true;
}

bool ProductIniWriter::checkTreePath(const QString &section, const QString &path,
                                     const QString &otherSection) {
    QString why;
    if (!isPublishableName(path, &why)) {
        return reject(QStringLiteral("section %1: %2").arg(section, why));
    }
    if (m_Keys.contains(keyId(otherSection, path))) {
        return reject(
            QStringLiteral("'%1' is listed in both %2 and %3").arg(path, otherSection, section));
    }
    return true;
}

bool ProductIniWriter::reject(const QString &reason) {
    // Keeping the first reason makes the reported error point at the earliest bad line, not at a
    // later failure that followed from it.
    if (m_Error.isEmpty()) {
        m_Error = reason;
    }
    return false;
}

bool ProductIniWriter::append(const QString &section, const QString &key, const QStringList &value,
                              bool isList) {
    // A second value for a key would silently replace the first in the file.
    const QString id = keyId(section, key);
    // Only accepted lines enter m_Keys and m_Lines, so a refused duplicate leaves the first line
    // in place.
    if (m_Keys.contains(id)) {
        return reject(QStringLiteral("section %1: '%2' listed twice").arg(section, key));
    }
    m_Keys.insert(id);
    m_Lines.append(Line{section, key, value, isList});
    return true;
}
