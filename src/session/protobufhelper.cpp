/*
 * Turns a channel number into its name and looks up that channel's pair in the version map.
 */
#include "protobufhelper.h"

QPair<QString, QString> versionForChannel(const UpdateVersions &versions, int channel) {
    static const char *const kNames[] = {"stable", "beta", "alpha"};
    // Keeps the index inside the three names in kNames.
    if (channel < 0 || channel > 2) {
        return {};
    }
    return versions.value(QString::fromLatin1(kNames[channel]));
}
