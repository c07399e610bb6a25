/*
 * Reads settings by their exact stored type, because QVariant's own conversions would turn
 * mismatched values into plausible ones. The typed reads return the fallback on a mismatch, and
 * holdsOtherType applies the same tests to tell a mismatch from an absent key.
 */
#include "Kestrum/Model/StoredValues.h"

namespace {

bool isInteger(const QVariant& value) {
    return value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int;
}

} // namespace

bool StoredValues::isNumber(const QVariant& value) {
    return isInteger(value) || value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float;
}

bool StoredValues::boolValue(const QSettings& store, const QString& key, bool fallback) {
    const QVariant value = store.value(key);
    return value.typeId() == QMetaType::Bool ? value.toBool() : fallback;
}

// A stored 3.0 is a double and gives the fallback, even though it is whole.
qint64 StoredValues::integerValue(const QSettings& store, const QString& key, qint64 fallback) {
    const QVariant value = store.value(key);
    return isInteger(value) ? value.toLongLong() : fallback;
}

QString StoredValues::textValue(const QSettings& store, const QString& key, const QString& fallback) {
    const QVariant value = store.value(key);
    // A stored 12 reads as "12", whereas a boolean gives the fallback.
    if (value.typeId() == QMetaType::QString || isNumber(value))
        return value.toString();
    return fallback;
}

bool StoredValues::holdsOtherType(const QSettings& store, const QString& key, Kind kind) {
    const QVariant value = store.value(key);
    if (!value.isValid())
        return false;
    switch (kind) {
    case Kind::boolean:
        return value.typeId() != QMetaType::Bool;
    case Kind::integer:
        return !isInteger(value);
    case Kind::number:
        return !isNumber(value);
    case Kind::text:
        return value.typeId() != QMetaType::QString && !isNumber(value);
    case Kind::texts:
        if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList)
            return true;
        // One element that is not a text spoils the list; an empty list passes.
        for (const QVariant& element : value.toList())
            if (element.typeId() != QMetaType::QString)
                return true;
        return false;
    }
    // Reached only if `kind` holds none of the listed values.
    return true;
}
