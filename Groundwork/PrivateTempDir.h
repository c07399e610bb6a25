#pragma once

#include <QByteArray>
#include <QString>

// The program's private temporary folder: $XDG_RUNTIME_DIR/kestrum, else <temp>/kestrum-<uid>,
// created with mode 0700 and checked to be a real folder owned by this user. Returns the
// empty text (and sets `error`) when no safe folder can be had.
QString privateTempDirectory(QString* error = nullptr);

// Writes `bytes` to `path` atomically with mode 0600.
bool writePrivateFile(const QString& path, const QByteArray& bytes, QString* error = nullptr);
