#pragma once

#include <QSettings>

#include <memory>

// The user's preference store: QSettings over one JSON file (~/.config/Kestrum/Kestrum.json)
// so that booleans, numbers, texts and data keep their types across a restart. Keys are
// stored flat, exactly as given. A file that cannot be read is copied aside before the
// store can write over it.
namespace PreferenceStore {
QSettings::Format jsonFormat();
std::unique_ptr<QSettings> open();
} // namespace PreferenceStore
