#pragma once

#include <QString>

// The program's name, version and build, and the update feed's address, compiled in by CMake.
namespace BundleInfo {
inline QString name() {
    return QStringLiteral("Kestrum");
}
inline QString version() {
    return QStringLiteral(KESTRUM_VERSION);
}
inline QString build() {
    return QStringLiteral(KESTRUM_BUILD);
}
inline QString identifier() {
    return QStringLiteral(KESTRUM_BUNDLE_IDENTIFIER);
}
// The packager's https address of the update feed; empty: the program never checks.
inline QString updateFeedURL() {
    return QStringLiteral(KESTRUM_UPDATE_FEED_URL);
}
} // namespace BundleInfo
