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

qint64 StoredValues::integerValue(const QSettings& store, const QString& key, qint64 fallback) {
    const QVariant value = store.value(key);
    return isInteger(value) ? value.toLongLong() : fallback;
}

QString StoredValues::textValue(const QSettings& store, const QString& key, const QString& fallback) {
    const QVariant value = store.value(key);
    if (value.typeId() == QMetaType::QString || isNumber(value))
        return value.toString();
    return fallback;
}
