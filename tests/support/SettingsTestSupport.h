#pragma once

#include "Kestrum/Platform/PreferenceStore.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

// Each test process has its own preference file. A store opened afresh reads it from disk,
// so values that come back through it have made the trip through the JSON file.
inline std::unique_ptr<QSettings> freshStore() {
    auto store = PreferenceStore::open();
    store->sync();
    return store;
}

// The preference file as JSON, as a later launch would find it.
inline QJsonObject storedJson() {
    QFile file(PreferenceStore::open()->fileName());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Writes values to the preference file, as an earlier launch would have left them.
inline void seedStore(const QVariantMap& values) {
    auto store = PreferenceStore::open();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        store->setValue(it.key(), it.value());
    store->sync();
}
