#pragma once

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include "productiniwriter.h"

/// How a scan treats the tree's symbolic links.
struct LinkPolicy {
    /// The product describes links (the client product ini); otherwise every
    /// link is refused unless it is published as a file.
    bool publishLinks = true;
    /// Tree paths of links published as plain files (--link-as-file).
    QSet<QString> asFiles;
    /// Every link that would be refused is published as a plain file when
    /// its target, followed on this host, is a readable regular file
    /// (--links-as-files).
    bool refusedAsFiles = false;
};

/// One directory tree of a release (the content of a client bundle's
/// Contents directory, or the updater's files in the same layout): every
/// regular file by its relative path with its size, SHA-512 and execute
/// bit, every directory, and every symbolic link with its target text.
///
/// Links are recorded, never followed: the scan does not descend through
/// them, so no recorded path has a link among its ancestors. A link is
/// published as a link when the product describes links and its target is
/// contained (LinkRule) and names an entry of the tree, resolved in the tree
/// and not on this host; a link the policy publishes as a file takes the
/// place of a file with its target's content and mode.
///
/// A tree that cannot be published faithfully is refused as a whole, with
/// the offending path in the error: links that cannot be published (every
/// one of them, one line each), special files (the product ini has no line
/// for them), unreadable entries (which would otherwise be missing from the
/// release without notice) and names the product ini cannot carry
/// (ProductIniWriter::isPublishableName).
class ReleaseTree {
public:
    /// Scans root. False (with the reason in *error) when root is not a
    /// readable directory, holds no file, or holds an entry described above.
    [[nodiscard]] bool scan(const QString &root, const LinkPolicy &policy, QString *error);
    /// Scans root with the default policy.
    [[nodiscard]] bool scan(const QString &root, QString *error) {
        return scan(root, LinkPolicy(), error);
    }

    QString root() const { return m_Root; }
    /// Files by relative path ("/"-separated), in path order.
    const QMap<QString, FileDigest> &files() const { return m_Files; }
    /// Links published as links: relative path -> target text, in path order.
    const QMap<QString, QString> &links() const { return m_Links; }
    /// Paths of links published as files (also in files()).
    const QSet<QString> &linksAsFiles() const { return m_LinksAsFiles; }
    bool hasFile(const QString &path) const { return m_Files.contains(path); }
    bool hasDirectory(const QString &path) const { return m_Directories.contains(path); }
    bool hasLink(const QString &path) const { return m_Links.contains(path); }
    /// True when a file of the tree has an execute bit (for a link published
    /// as a file: its target).
    bool isExecutable(const QString &path) const { return m_Executables.contains(path); }
    /// True when path, or one of its ancestors, is a file or a link of the
    /// tree: nothing of the tree can lie below it.
    bool endsAt(const QString &path) const;
    const QSet<QString> &directories() const { return m_Directories; }
    /// Absolute path of a file of the tree.
    QString absolutePath(const QString &path) const;
    /// Sum of the sizes of all files.
    quint64 totalBytes() const;

private:
    [[nodiscard]] bool addEntry(const QString &absolute, QString *error);
    [[nodiscard]] bool addFile(const QString &relative, const QString &absolute, QString *error);
    /// Decides every recorded link under policy; refusals go to *refusals
    /// (path -> line).
    [[nodiscard]] bool settleLinks(const LinkPolicy &policy, QMap<QString, QString> *refusals,
                                   QString *error);
    /// The refusal line of a link published as a link, or empty.
    QString linkRefusal(const QString &path, const QString &target, bool publishLinks) const;
    /// The tree path without links that path names, following the tree's
    /// links by their text; false when it names nothing of the tree.
    [[nodiscard]] bool resolveInTree(const QString &path, int *hops, QString *resolved) const;

    QString m_Root;
    QMap<QString, FileDigest> m_Files;
    QSet<QString> m_Executables;
    QMap<QString, QString> m_Links;
    QSet<QString> m_LinksAsFiles;
    QSet<QString> m_Directories;
};
