/*
 * Derives an entry's installed path and its whole-file download. Also rebuilds every list of
 * UpdateFileLists in storage of its own, so that the strings built during the list step are no
 * longer shared.
 */
#include "updatefilelists.h"

#include <utility>

QString ReplaceItem::targetPath(const QString &prefix) const {
    // Example: name "lib/a.so" with prefix "x" gives lastIndexOf 3, insertion at 4 and
    // "lib/xa.so"; with no slash, lastIndexOf is -1 and the prefix goes at position 0.
    QString path = targetName.isEmpty() ? name : targetName;
    if (!prefix.isEmpty()) {
        path.insert(path.lastIndexOf(QLatin1Char('/')) + 1, prefix);
    }
    // The prefix goes in before "SharedSupport/" is prepended, so it always lands in the file-name
    // part.
    if (section == QLatin1String("common_client")) {
        path.prepend(QLatin1String("SharedSupport/"));
    }
    return path;
}

DownloadItem ReplaceItem::wholeFileDownload() const {
    return DownloadItem{section, name, wholeHash, wholeSize};
}

namespace {

/// A deep copy: storage of its own, of the exact size. Null stays null.
QString fresh(const QString &text) {
    // Building from constData with an explicit size allocates new storage instead of sharing the
    // implicitly shared buffer; a null string stays null because null and empty differ.
    return text.isNull() ? QString() : QString(text.constData(), text.size());
}

/// The deep copy of a section name, made once for a run of entries that
/// share it.
QString freshSection(const QString &section, QString *last) {
    // Equal text is not enough, because a null and an empty section compare equal, so nullness is
    // compared too; consecutive entries with one section share one copy.
    if (*last != section || last->isNull() != section.isNull()) {
        *last = fresh(section);
    }
    return *last;
}

QStringList fresh(const QStringList &texts) {
    QStringList copy;
    copy.reserve(texts.size());
    for (const QString &text : texts) {
        copy.append(fresh(text));
    }
    return copy;
}

}  // namespace

void UpdateFileLists::compact() {
    QString section;
    QList<DownloadItem> downloads;
    downloads.reserve(downloadList.size());
    // The same section cache carries on into the replace loop, so a replace that follows a
    // download with the same section reuses that copy.
    for (const DownloadItem &item : qAsConst(downloadList)) {
        downloads.append(DownloadItem{freshSection(item.section, &section), fresh(item.name),
                                      fresh(item.hash), item.size, item.wholeFileFallback});
    }
    QList<ReplaceItem> replaces;
    replaces.reserve(replaceList.size());
    for (const ReplaceItem &item : qAsConst(replaceList)) {
        replaces.append(ReplaceItem{freshSection(item.section, &section), fresh(item.name),
                                    fresh(item.finalHash), item.finalSize, fresh(item.targetName),
                                    fresh(item.patchName), fresh(item.copyHash), item.mode,
                                    fresh(item.wholeHash), item.wholeSize});
    }
    QList<DeleteItem> deletes;
    deletes.reserve(deleteList.size());
    for (const DeleteItem &item : qAsConst(deleteList)) {
        deletes.append(DeleteItem{fresh(item.name), item.recursive});
    }
    const auto freshCommands = [](const QList<InstallCommand> &commands) {
        QList<InstallCommand> copy;
        copy.reserve(commands.size());
        for (const InstallCommand &command : commands) {
            copy.append(InstallCommand{fresh(command.name), fresh(command.args), command.required});
        }
        return copy;
    };
    QList<LinkItem> links;
    links.reserve(linkList.size());
    for (const LinkItem &item : qAsConst(linkList)) {
        links.append(LinkItem{fresh(item.path), fresh(item.target)});
    }
    QList<ModeItem> modes;
    modes.reserve(modeList.size());
    for (const ModeItem &item : qAsConst(modeList)) {
        modes.append(ModeItem{fresh(item.path), item.executable});
    }
    linkDirList = fresh(linkDirList);
    linkList = std::move(links);
    modeList = std::move(modes);
    preInstallList = freshCommands(preInstallList);
    postInstallList = freshCommands(postInstallList);
    downloadList = std::move(downloads);
    replaceList = std::move(replaces);
    deleteList = std::move(deletes);
}

void UpdateFileLists::clear() {
    downloadList.clear();
    replaceList.clear();
    deleteList.clear();
    preInstallList.clear();
    postInstallList.clear();
    linkDirList.clear();
    linkList.clear();
    modeList.clear();
}
