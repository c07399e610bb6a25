#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

class QUrl;

// A file name on Linux is bytes, which need not be UTF-8. The program carries paths as QString;
// a byte that is not part of UTF-8 text is kept in it as the lone surrogate U+DC80 + byte, so a
// path read from the command line, a drop or a hand-over reaches the file system as the same
// bytes. Such a path survives QUrl::fromLocalFile/toLocalFile and JSON text (as "\udcff").

// The path for the file system's bytes.
QString decodeNativePath(QByteArrayView bytes);
// The program's arguments from `first` on, each with its bytes kept.
QStringList nativeArguments(int argc, char* argv[], int first);
// The file system's bytes of a path (QFile::encodeName would turn a kept byte into "?").
QByteArray encodeNativePath(const QString& path);
// The path made absolute against the working folder and cleaned ("." and ".." taken out),
// its bytes kept (QFileInfo::absoluteFilePath would lose those that are not UTF-8).
QString absoluteNativePath(const QString& path);
// Whether something is found at the path (links followed), looked up by its bytes.
bool nativePathExists(const QString& path);
// Whether two paths reach one file or folder, however they are spelled: where both are there,
// by device and inode, links followed (a link, a linked parent folder, "..", a second mount of
// the same folder); where neither is, by the absolute path with every link resolved in the part
// of it that is there. Something that is there is never the same as something that is not.
bool isSameFile(const QString& a, const QString& b);
// A path to show: each kept byte as U+FFFD, the replacement character.
QString readablePath(const QString& path);
// The file's name to show, readable as readablePath (the whole path when it names no file).
QString readableFileName(const QString& path);
// The local path of a file URL from outside (a drop, a file panel), whose percent-encoded bytes
// are the name's bytes and need not be UTF-8: "file:///a%FF.json" keeps its byte.
QString localPathOfUrl(const QUrl& url);
// A file URL from outside or from a stored text, whose name's bytes need not be UTF-8, as the
// program carries it (QUrl::fromLocalFile of localPathOfUrl); any other URL as it is.
QUrl urlKeepingNameBytes(const QUrl& url);
// The text of a URL to store: a file's name bytes that are not UTF-8 percent-encoded as they are
// ("file:///a%FF.json", as other programs write them); any other URL fully encoded.
QString storedUrlText(const QUrl& url);
