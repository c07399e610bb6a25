#pragma once

#include <QSettings>

#include <memory>
#include <optional>

// The user's preference store: QSettings over one JSON file (~/.config/Kestrum/Kestrum.json)
// so that booleans, numbers, texts and data keep their types across a restart. Keys are
// stored flat, exactly as given. A file that cannot be read is copied aside before the
// store can write over it.
// Only a regular file of at most storedFileLimit bytes is read; anything else at its place is
// moved aside first (and when it cannot be, the store is not read nor written this run).
// Either way the user is told (takeReadProblem).
namespace PreferenceStore {
QSettings::Format jsonFormat();
std::unique_ptr<QSettings> open();
// What the reading of the store could not read since the last call, for the user: which file,
// why, and where what it held is kept; none when everything read. Any thread.
std::optional<QString> takeReadProblem();
// Notes a finding of a reader of the store for takeReadProblem(). Any thread.
void noteReadProblem(const QString& text);
// Copies the store file at `path` aside, under a free "….unreadable-<date-time>" name, before
// values it holds are dropped from it; the copy's path, none when it could not be made.
std::optional<QString> keepCopyAside(const QString& path);
// Where open() keeps the store.
QString filePath();
// Reads the store on the calling thread and keeps it read for the rest of the process. Run on a
// worker before the main thread first opens the store, it spares the main thread that read:
// QSettings shares what it read with every later store of the file and reads the file again
// only once it changes on disk.
void preload();
} // namespace PreferenceStore
