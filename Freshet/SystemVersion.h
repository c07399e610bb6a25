#pragma once

#include <QString>
#include <QStringView>

#include <compare>
#include <functional>
#include <optional>

// An operating-system version of three numbers: the minimum a release needs and the version
// of the running system. On Linux the system's version is the C library's.
struct SystemVersion {
    qint64 major = 0;
    qint64 minor = 0;
    qint64 patch = 0;

    SystemVersion() = default;
    SystemVersion(qint64 major, qint64 minor, qint64 patch) : major(major), minor(minor), patch(patch) {}

    // "14", "14.2" or "14.2.1" with blanks around; none for anything else, negative numbers included.
    static std::optional<SystemVersion> parsing(QStringView text);

    // The running system's version, read afresh on every call from the provider.
    static SystemVersion current();
    using Provider = std::function<SystemVersion()>;
    // Replaces the provider (tests); an empty one restores the C library's version.
    static void setCurrentProvider(Provider provider);

    // "14.0.1", "14.2" or "15": trailing zero parts are left out.
    QString description() const;

    bool operator==(const SystemVersion&) const = default;
    std::strong_ordering operator<=>(const SystemVersion&) const = default;
};

// The standard integer reader: an optional single sign, then decimal digits only, within the
// signed 64-bit range.
std::optional<qint64> readDecimalInteger(QStringView text);
