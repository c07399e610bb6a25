/*
 * Holds one identifier for the whole process behind a mutex, which is locked just long enough to
 * copy the text; the fallback name is applied on reading and never stored.
 */
#include "Lanyard/LanyardIdentity.h"

#include <QMutex>

namespace {

QMutex& lock() {
    static QMutex mutex;
    return mutex;
}

QString& stored() {
    static QString identifier;
    return identifier;
}

} // namespace

namespace LanyardIdentity {

void setBundleIdentifier(const QString& identifier) {
    QMutexLocker locker(&lock());
    stored() = identifier;
}

QString bundleIdentifier() {
    QMutexLocker locker(&lock());
    return stored();
}

QString bundleIdentifierOrDefault() {
    const QString identifier = bundleIdentifier();
    return identifier.isEmpty() ? QStringLiteral("Lanyard") : identifier;
}

} // namespace LanyardIdentity
