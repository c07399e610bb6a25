#pragma once

#include <QByteArray>
#include <QString>

// The program's private temporary folder: $XDG_RUNTIME_DIR/kestrum, else <temp>/kestrum-<uid>,
// created with mode 0700 and checked to be a real folder owned by this user. Returns the
// empty text (and sets `error`) when no safe folder can be had.
QString privateTempDirectory(QString* error = nullptr);

// Writes `bytes` to `path` atomically with mode 0600.
bool writePrivateFile(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// Writes every byte of `bytes` to the open descriptor `fd`, going on after short and interrupted
// writes; false with errno set when the file takes no more (EIO when a write took nothing).
bool writeAllTo(int fd, const QByteArray& bytes);
