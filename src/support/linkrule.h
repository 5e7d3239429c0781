#pragma once

#include <QLatin1String>
#include <QString>

/// The rule a symbolic link of a client tree follows to be published by the
/// release tool and installed by the updater, and the client product ini
/// sections that describe links and file modes.
///
/// A link is described by its tree path (relative to the installation, "/"
/// separated) and its target text, exactly as readlink(2) gives it. Its
/// target is contained when it is relative and climbs only at its start:
/// ignoring empty and "." components, every ".." comes before every other
/// component, and there are no more of them than directories above the
/// link. Followed from a link whose directory is a real directory of the
/// tree, a contained target stays in the tree, chains of contained links
/// included, whatever the other links it passes through.
namespace LinkRule {

/// Section of the client product ini: link tree path = target text.
extern const QLatin1String kLinksSection;
/// Section of the client product ini: file tree path = "755" or "644".
extern const QLatin1String kModesSection;
/// The two values of kModesSection.
extern const QLatin1String kExecutableMode;
extern const QLatin1String kRegularMode;

/// True when `target` is a contained target for a link at `linkPath`;
/// otherwise `why` (when given) says what is wrong. `linkPath` itself is
/// not judged here.
bool isContainedTarget(const QString &linkPath, const QString &target, QString *why = nullptr);

/// Sets `resolved` to the tree path that `target` names from a link at
/// `linkPath`, resolved by text ("" for the tree root); false, leaving it
/// alone, for a target that is not contained.
[[nodiscard]] bool resolveTarget(const QString &linkPath, const QString &target, QString *resolved);

}  // namespace LinkRule
