/*
 * Builds the application's identity from compiled-in text and formats it; build text such as "57b"
 * gives build 0.
 */
#include "Freshet/AppInfo.h"

#include "Freshet/SystemVersion.h"

AppInfo AppInfo::fromBuildValues(const QString& name, const QString& version, const QString& buildText) {
    return AppInfo{name, version.isNull() ? QStringLiteral("0") : version,
                   readDecimalInteger(buildText).value_or(0)};
}

QString AppInfo::versionAndBuild() const {
    return QStringLiteral("%1 (%2)").arg(version).arg(build);
}
