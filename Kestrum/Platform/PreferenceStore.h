#pragma once

#include <QSettings>

#include <memory>

// The user's preference store: QSettings over one JSON file (~/.config/Kestrum/Kestrum.json)
// so that booleans, numbers, texts and data keep their types across a restart. Keys are
// stored flat, exactly as given. A file that cannot be read is copied aside before the
// store can write over it.
// Only a regular file of at most storedFileLimit bytes is read; anything else at its place is
// moved aside first.
namespace PreferenceStore {
QSettings::Format jsonFormat();
std::unique_ptr<QSettings> open();
// Where open() keeps the store.
QString filePath();
// Reads the store on the calling thread and keeps it read for the rest of the process. Run on a
// worker before the main thread first opens the store, it spares the main thread that read:
// QSettings shares what it read with every later store of the file and reads the file again
// only once it changes on disk.
void preload();
} // namespace PreferenceStore
