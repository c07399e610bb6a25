#pragma once

#include <QString>

// The program's name, version and build, compiled in by CMake.
namespace BundleInfo {
inline QString name() { return QStringLiteral("Kestrum"); }
inline QString version() { return QStringLiteral(KESTRUM_VERSION); }
inline QString build() { return QStringLiteral(KESTRUM_BUILD); }
inline QString identifier() { return QStringLiteral(KESTRUM_BUNDLE_IDENTIFIER); }
} // namespace BundleInfo
