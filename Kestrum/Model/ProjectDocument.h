#pragma once

#include "Kestrum/Model/ProjectPackage.h"
#include "Kestrum/Model/ProjectPresenter.h"
#include "Kestrum/Model/WindowState.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <variant>

class WindowModel;

// Project files: a folder named *.Kestrum holding "document.json" with `formatVersion` and the
// window's `state`. Other files the user keeps in the folder are left alone.
namespace ProjectDocument {

inline constexpr qint64 kFormatVersion = 1;
QString documentFileName(); // "document.json"
QString packageExtension(); // "Kestrum"
QString projectType();      // the project's type identifier
QString jqFilterType();     // the type identifier of saved filters
// Whether `path` names a project (extension compared without letter case).
bool isProjectPath(const QString& path);
// The project package that `path` names: the *.Kestrum folder itself, or the folder of its
// document.json; nothing for any other path.
std::optional<QString> projectPackagePath(const QString& path);
// Whether two project URLs name one project. A project is its folder, however it is reached: a
// link to it, a linked parent folder, ".." or trailing slashes make no other project. Every
// check for "this project is already open" asks this.
bool isSameProject(const QUrl& a, const QUrl& b);

// The reader's own failures.
struct ProjectError {
    enum class Code { newerFormat, corrupt };

    Code code = Code::corrupt;
    qint64 version = 0; // `newerFormat`: the format found

    QString description() const;
    bool operator==(const ProjectError&) const = default;
};

// "document.json" could not be read; the text is the file system's.
struct FileError {
    QString message;

    QString description() const { return message; }
    bool operator==(const FileError&) const = default;
};

struct ReadResult {
    std::optional<WindowState> state;
    std::variant<std::monostate, FileError, ProjectError> error;

    QString errorDescription() const;
};

// The state of the project at `package`, without its location fields, with the digest of the
// document it was read from.
ReadResult readProject(const QUrl& package);
// The package's name as the user is shown it ("Notes.Kestrum"), however its URL ends.
QString shownPackageName(const QUrl& package);
// The path of the project document inside `package`.
QString documentPath(const QUrl& package);
// The state a project document's bytes hold, without location fields or digest.
ReadResult decodeProject(const QByteArray& bytes);
// What identifies a project document's contents: a digest of all its bytes, in hex.
QString contentsDigest(QByteArrayView bytes);

// The stored state of a project for `model`: everything but the location fields, the dirty flag
// and the digest, texts kept whatever their size (a project is the user's explicit save).
WindowState projectState(const WindowModel& model);

// Writes the project's document into `package` (see ProjectPackage): a new package is made
// whole, an existing one gets its document replaced and keeps every other file in it, and
// `existing` says what may already be there. The document is either the old one or the complete
// new one. Returns the error's description on failure; `writtenDigest`, when given, gets the
// digest of the document written.
std::optional<QString>
writeProject(const WindowModel& model, const QUrl& package,
             ProjectPackage::Existing existing = ProjectPackage::Existing::otherFilesKept,
             QString* writtenDigest = nullptr);

// The package a path chosen in the save panel is saved as: the package that holds the path when
// it lies inside one (its document.json or anything else in it, however spelled), else the path
// itself when it has the project extension, else the path with ".Kestrum" added.
QString savedPackagePath(const QString& chosenPath);

// The name Save As proposes: the project's own name, else the input file's base name with
// ".Kestrum", else "Untitled.Kestrum".
QString proposedProjectName(const WindowModel& model);

// Why Save As of `model` to the package `packagePath` would be refused (another window has that
// project open, or something other than a project is there; see ProjectPackage::Existing),
// asked before anything is written there and again before the write; nothing when it may go on.
std::optional<QString> saveAsRefusal(const WindowModel& model, const QString& packagePath);

// What a save command came to, given on the main thread once it has ended: true only when the
// whole project was written.
using SaveDone = std::function<void(bool saved)>;

// The commands Save As and Save, which ask and tell through the presenter (without one, Save As
// saves nothing). The window's state is taken at once; the document is built, compared with
// the package's and written on the utility pool while the window goes on, and the outcome is
// taken into the window on the main thread: an edit made meanwhile keeps the window edited.
// Save first checks that the package's document is still the one this window read or last
// wrote (a window that does not know which compares it with what it holds), again right before
// its own takes the place, and asks, with the reason, before replacing one that changed on disk
// or is gone. The saves of one window run one after another: one asked for while another runs
// starts once that one has ended.
void runProjectSavePanel(WindowModel& model, SaveDone done = {});
void saveWindowProject(WindowModel& model, SaveDone done = {});
// Whether a save of `model`'s project runs or waits.
bool isSaving(const WindowModel& model);
// Runs `action` once the saves of `model` asked for so far have ended (at once when none runs).
// While a quit waits (holdForQuit) it waits for the quit's outcome as well.
void afterSaves(const WindowModel& model, std::function<void()> action);

// A quit the user asked for: the saves asked for so far go on and ask what they must, while the
// program runs on; `settled` runs once none is under way (at once when none is). Actions queued
// with afterSaves wait until resumeAfterCancelledQuit, or are dropped by finishRunningSaves.
void holdForQuit(std::function<void()> settled);
// The quit was called off: everything queued runs in its turn.
void resumeAfterCancelledQuit();
// On the way out: waits for the writes under way and takes their outcomes into their windows
// (asking nothing); saves and actions that have not started are dropped, their windows staying
// edited.
void finishRunningSaves();

// The presenter of the save panel and alerts, set by the application shell, which owns it and
// clears it before it goes.
void setPresenter(ProjectPresenter* presenter);
ProjectPresenter* presenter();

// Where Save As records the saved project among the recent documents (set by the
// application shell; nothing is recorded without it).
void setRecentDocumentRecorder(std::function<void(const QUrl&)> recorder);

} // namespace ProjectDocument
