/*
 * Judges a symbolic link's target by its text alone. Empty and '.' components are dropped, the
 * leading '..' components are counted, and their count may not exceed the directories above the
 * link. resolveTarget runs the same check, then walks the target's components from the link's
 * directory to a tree path.
 */
#include "linkrule.h"

#include <QStringList>

namespace LinkRule {

const QLatin1String kLinksSection("vxm_links");
const QLatin1String kModesSection("vxm_modes");
const QLatin1String kExecutableMode("755");
const QLatin1String kRegularMode("644");

namespace {

/// The components of `path` that count: without empty ones and ".".
QStringList namedComponents(const QString &path) {
    // SkipEmptyParts drops the pieces around doubled or trailing slashes, so 'a//./b/' gives a, b.
    QStringList components = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    components.removeAll(QStringLiteral("."));
    return components;
}

bool setWhy(QString *why, const QString &text) {
    if (why != nullptr) {
        *why = text;
    }
    return false;
}

}  // namespace

bool isContainedTarget(const QString &linkPath, const QString &target, QString *why) {
    if (target.isEmpty()) {
        return setWhy(why, QStringLiteral("empty target"));
    }
    if (target.startsWith(QLatin1Char('/'))) {
        return setWhy(why, QStringLiteral("absolute target"));
    }
    if (target.contains(QLatin1Char('\\')) || target.contains(QChar(0))) {
        return setWhy(why, QStringLiteral("backslash or NUL in the target"));
    }
    const QStringList components = namedComponents(target);
    int climbs = 0;
    // Counts the leading climbs only; a '..' anywhere after them is refused next.
    while (climbs < components.size() && components.at(climbs) == QLatin1String("..")) {
        ++climbs;
    }
    if (components.mid(climbs).contains(QStringLiteral(".."))) {
        return setWhy(why, QStringLiteral("'..' after a name in the target"));
    }
    // Example: a link at 'a/b/link' has depth 2, so '../../x' is accepted and '../../../x'
    // refused.
    const int depth = namedComponents(linkPath).size() - 1;
    if (climbs > depth) {
        return setWhy(why, QStringLiteral("the target leads outside the tree"));
    }
    return true;
}

bool resolveTarget(const QString &linkPath, const QString &target, QString *resolved) {
    if (!isContainedTarget(linkPath, target)) {
        return false;
    }
    QStringList path = namedComponents(linkPath);
    // Drops the link's own name so that climbs start from its directory. The contained check
    // leaves each removeLast below a component to drop; for example 'a/l' with target '../x'
    // resolves to 'x'.
    path.removeLast();
    for (const QString &component : namedComponents(target)) {
        if (component == QLatin1String("..")) {
            path.removeLast();
        } else {
            path.append(component);
        }
    }
    *resolved = path.join(QLatin1Char('/'));
    return true;
}

}  // namespace LinkRule
