/*
 * Reads and prints three-part versions and supplies the running system's version. Text passes
 * through readDecimalInteger piece by piece, and current() asks a replaceable provider before
 * falling back to the C library.
 */
#include "Freshet/SystemVersion.h"

#include <QList>

#include <gnu/libc-version.h>

namespace {

SystemVersion::Provider& provider() {
    static SystemVersion::Provider current;
    return current;
}

SystemVersion libcVersion() {
    return SystemVersion::parsing(QString::fromLatin1(gnu_get_libc_version())).value_or(SystemVersion{});
}

} // namespace

std::optional<qint64> readDecimalInteger(QStringView text) {
    QStringView digits = text;
    if (!digits.isEmpty() && (digits.front() == u'+' || digits.front() == u'-'))
        digits = digits.mid(1);
    if (digits.isEmpty())
        return std::nullopt;
    // Checked by hand because toLongLong alone would accept surrounding blanks; "+-5" also fails
    // here, since one sign is dropped.
    for (QChar c : digits)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    bool ok = false;
    // toLongLong accepts the sign itself and reports an overflow.
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

std::optional<SystemVersion> SystemVersion::parsing(QStringView text) {
    const QList<QStringView> pieces = text.trimmed().split(u'.');
    // Keeps the index into values below 3. An empty piece, as in "14..2" or an empty text, is
    // refused by readDecimalInteger, while "14.2" becomes 14, 2, 0.
    if (pieces.size() > 3)
        return std::nullopt;
    qint64 values[3] = {0, 0, 0};
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const std::optional<qint64> value = readDecimalInteger(pieces[i]);
        if (!value || *value < 0)
            return std::nullopt;
        values[i] = *value;
    }
    return SystemVersion(values[0], values[1], values[2]);
}

SystemVersion SystemVersion::current() {
    return provider() ? provider()() : libcVersion();
}

void SystemVersion::setCurrentProvider(Provider next) {
    provider() = std::move(next);
}

QString SystemVersion::description() const {
    // A nonzero patch forces the minor part out even when it is 0, or 14.0.1 would read as 14.1.
    if (patch != 0)
        return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch);
    if (minor != 0)
        return QStringLiteral("%1.%2").arg(major).arg(minor);
    return QString::number(major);
}
