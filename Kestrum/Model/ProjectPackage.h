#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// How a project package reaches the disk. A new package is made whole in a hidden folder beside
// its place (".<name>.saving-XXXXXX") and moved in with one rename. A package that is already
// there keeps everything in it but its document, which is written to a hidden temporary file
// inside it (".<document>.saving-XXXXXX") and renamed over the old one: files the user keeps in
// the package are never removed. The temporary folders and files are held by a shared lock while
// a save uses them and carry a mark of their own, so the next save of the same package removes
// those left behind by a save that was killed (only marked ones, never by their name alone, never
// through a link, never one that a process holds).
namespace ProjectPackage {

// What a save accepts when something is already at the package's place.
enum class Existing {
    // A place the user has just chosen (Save As): only a project's own files may be there (its
    // document and our temporary files). A folder holding anything else, a file or a link to no
    // folder is refused and left as it is.
    ownFilesOnly,
    // The window's own project (Save): files the user put into the package stay as they are.
    otherFilesKept,
};

// Asked on the writing thread right before the written document takes its place, with what is
// there now: the package's folder, open (its document may be anything or nothing), or -1 when
// there is no package yet and the write makes one. A reason given keeps everything there as it
// was: the write removes its own temporary files and returns that reason.
using ReplaceCheck = std::function<std::optional<QString>(int package)>;

// Writes `bytes` as the file `documentName` of the package at `packagePath` (a link there is
// followed to the folder it names and stays a link), and has the folder that now names the
// document on the disk before it returns. Returns the error's description on failure; a refused
// place is left as it was. `replaced`, when given, tells whether the new document took its place
// (also when what followed then failed).
std::optional<QString> write(const QString& packagePath, const QString& documentName, const QByteArray& bytes,
                             Existing existing, const ReplaceCheck& mayReplace = {},
                             bool* replaced = nullptr);

// Why `write` would refuse the place `packagePath` as it is now (the reason it would give, also
// a package or folder that cannot be written), without changing anything; nothing when a save
// may go on.
std::optional<QString> refusal(const QString& packagePath, const QString& documentName, Existing existing);

} // namespace ProjectPackage
