#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// The program's private temporary folder: $XDG_RUNTIME_DIR/kestrum, else <temp>/kestrum-<uid>,
// created with mode 0700 and checked to be a real folder owned by this user. Returns the
// empty text (and sets `error`) when no safe folder can be had.
QString privateTempDirectory(QString* error = nullptr);

// Writes `bytes` to `path` atomically with mode 0600: a new file, synced to the disk, then renamed
// over the old one. `beforeReplacing`, when given, runs once the
// new file is written whole and on the disk, just before it takes the place of the old one (which
// a write that fails leaves as it was, and `beforeReplacing` not run).
bool writePrivateFile(const QString& path, const QByteArray& bytes, QString* error = nullptr,
                      const std::function<void()>& beforeReplacing = {});
