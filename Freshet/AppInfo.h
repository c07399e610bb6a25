#pragma once

#include <QString>

// The identity of the application that checks for updates. Only `build` takes part in the
// update decision; `version` is shown, never parsed.
struct AppInfo {
    QString name;
    QString version;
    qint64 build = 0;

    // From the values the build system compiles in: `buildText` is read as a whole decimal
    // number (optional sign), else the build is 0; a missing (null) version becomes "0".
    static AppInfo fromBuildValues(const QString& name, const QString& version, const QString& buildText);

    // "2.1 (57)".
    QString versionAndBuild() const;

    bool operator==(const AppInfo&) const = default;
};
