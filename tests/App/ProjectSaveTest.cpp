#include "Kestrum/App/DocumentWindow.h"
#include "Kestrum/App/WindowManager.h"
#include "Kestrum/Model/ProjectDocument.h"
#include "Kestrum/Model/SessionManager.h"
#include "Kestrum/Model/WindowModel.h"
#include "tests/App/AppTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <map>
#include <thread>

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

// Save and Save As through the window manager's save panel and alerts.
namespace {

using namespace ProjectDocument;

using testsupport::testFolder;

QUrl packageUrl(const QString& name) {
    return QUrl::fromLocalFile(testFolder() + '/' + name);
}

QByteArray documentBytes(const QUrl& package) {
    QFile file(documentPath(package));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs a save command and waits for it to end: whether it wrote the project.
bool finishes(void (*command)(WindowModel&, SaveDone), WindowModel& model) {
    std::optional<bool> outcome;
    command(model, [&outcome](bool saved) { outcome = saved; });
    // Written on a pool of low priority: a loaded machine may take its time.
    if (!testsupport::waitFor([&] { return outcome.has_value(); }, 120'000)) {
        // A question no answer was given for fails the test instead of waiting forever.
        for (int i = 0; i < 10 && !outcome; ++i) {
            if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                ADD_FAILURE() << "left unanswered: " << modal->windowTitle().toStdString();
                modal->reject();
            }
            testsupport::waitFor([&] { return outcome.has_value(); }, 1000);
        }
    }
    return outcome.value_or(false);
}

// What the alert a command left up over its window says (empty texts without one), which is
// closed then.
struct LeftAlert {
    QString text;
    QString reason;
};
LeftAlert closeLeftAlert() {
    LeftAlert left;
    if (auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        left.text = alert->text();
        left.reason = alert->informativeText();
        alert->reject();
    }
    return left;
}

TEST(ProjectSave, WithoutAPresenterSaveAsSavesNothing) {
    WindowModel model;
    ASSERT_EQ(presenter(), nullptr);
    EXPECT_FALSE(finishes(runProjectSavePanel, model));
    EXPECT_FALSE(model.projectURL());
}

TEST(ProjectSave, SaveAsCancelledChangesNothing) {
    WindowManager manager;
    WindowModel model;
    bool sawAlert = false;
    const apptest::ModalAnswerer answerer({[&](QWidget* dialog) {
        sawAlert = qobject_cast<QMessageBox*>(dialog) != nullptr;
        qobject_cast<QDialog*>(dialog)->reject();
    }});
    EXPECT_FALSE(finishes(saveWindowProject, model)); // no project yet: the panel
    EXPECT_FALSE(sawAlert);
    EXPECT_FALSE(model.projectURL());
    EXPECT_FALSE(model.isProjectDirty());
}

TEST(ProjectSave, SaveAsWritesAndBindsTheWindow) {
    WindowManager manager;
    WindowModel model;
    model.setDocumentURL(QUrl::fromLocalFile("/tmp/data.json"));
    QString proposed;
    QList<QUrl> recorded;
    setRecentDocumentRecorder([&](const QUrl& url) { recorded.append(url); });
    const apptest::ModalAnswerer answerer({[&](QWidget* dialog) {
        auto* panel = qobject_cast<QFileDialog*>(dialog);
        ASSERT_TRUE(panel);
        auto* nameField = panel->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_TRUE(nameField);
        proposed = nameField->text();
        nameField->setText(testFolder() + "/Saved");
        QMetaObject::invokeMethod(panel, "accept");
    }});
    QSignalSpy sessionSaved(&SessionManager::shared(), &SessionManager::sessionSaved);
    ASSERT_TRUE(finishes(runProjectSavePanel, model));
    setRecentDocumentRecorder({});
    EXPECT_EQ(proposed, "data.Kestrum");
    const QUrl expected = packageUrl("Saved.Kestrum");
    EXPECT_EQ(model.projectURL(), expected);
    EXPECT_EQ(recorded, QList<QUrl>{expected});
    EXPECT_FALSE(model.isProjectDirty());
    // The session is written at once, not after the delay of an edit.
    EXPECT_TRUE(SessionManager::shared().isWriting() || !sessionSaved.isEmpty());
    EXPECT_FALSE(SessionManager::shared().isSaveScheduled());
    EXPECT_TRUE(readProject(expected).state);
    // The window knows which document it wrote, for the session's copy of it.
    EXPECT_EQ(model.projectDocumentDigest(), contentsDigest(documentBytes(expected)));
}

TEST(ProjectSave, SaveWritesInPlaceAndFallsBackToThePanel) {
    WindowManager manager;
    WindowModel model;
    model.setProjectURL(packageUrl("inplace.Kestrum"));
    model.markProjectDirty();
    ASSERT_TRUE(model.isProjectDirty());
    EXPECT_TRUE(finishes(saveWindowProject, model));
    EXPECT_FALSE(model.isProjectDirty());
    EXPECT_TRUE(readProject(packageUrl("inplace.Kestrum")).state);
    const std::optional<QString> written = model.projectDocumentDigest();
    EXPECT_EQ(written, contentsDigest(documentBytes(packageUrl("inplace.Kestrum"))));

    // A location that cannot be written says so, then asks for another one.
    model.setProjectURL(packageUrl("no/such/folder/p.Kestrum"));
    model.setProjectDocumentDigest(std::nullopt);
    model.markProjectDirty();
    bool sawPanel = false;
    const apptest::ModalAnswerer answerer({apptest::clickButton("Save As…"), [&](QWidget* dialog) {
                                               sawPanel = qobject_cast<QFileDialog*>(dialog) != nullptr;
                                               qobject_cast<QDialog*>(dialog)->reject();
                                           }});
    EXPECT_FALSE(finishes(saveWindowProject, model));
    EXPECT_TRUE(sawPanel);
    EXPECT_TRUE(model.isProjectDirty());
    EXPECT_EQ(model.projectDocumentDigest(), std::nullopt); // nothing was written
}

// Everything below `path`, links not followed: each entry's path with what it is.
std::map<QString, QByteArray> treeOf(const QString& path) {
    std::map<QString, QByteArray> tree;
    QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        QFile file(info.filePath());
        tree[QDir(path).relativeFilePath(info.filePath())] =
            info.isSymLink() ? "link to " + info.symLinkTarget().toUtf8()
            : info.isDir()   ? QByteArray("folder")
                             : (file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable"));
    }
    return tree;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QStringList pathsIn(const QString& folder) {
    QStringList paths;
    for (const auto& [path, what] : treeOf(folder))
        paths.append(path);
    return paths;
}

// Accepts the panel with `path` typed; a panel that stays open without asking anything (it went
// into a folder instead) is cancelled, and false returned.
bool acceptOrGiveUp(QFileDialog* panel, const QString& path) {
    apptest::acceptPanelWith(panel, path);
    const QList<QMessageBox*> boxes = panel->findChildren<QMessageBox*>();
    if (!panel->isVisible() ||
        std::any_of(boxes.begin(), boxes.end(), [](QMessageBox* box) { return box->isVisible(); }))
        return true;
    panel->reject();
    return false;
}

// Save As through the real panel, the name typed with or without the extension, over what is
// already at the place: the panel asks about the name that will be written, and a place that is
// not one of our projects is refused with an alert, nothing in it removed.
TEST(ProjectSave, SaveAsOverAnExistingPlaceAsksAboutTheNameWritten) {
    enum class Outcome { saved, refused, kept };
    struct Case {
        const char* name;
        const char* typed;
        std::function<void(const QString& folder)> setUp;
        bool asks;
        bool replace;
        Outcome outcome;
    };
    const auto otherFiles = [](const QString& folder) {
        writeFile(folder + "/Notes.Kestrum/photo1.txt", "1");
        writeFile(folder + "/Notes.Kestrum/sub/file.txt", "2");
    };
    const auto ourProject = [](const QString& folder) {
        WindowModel earlier;
        ASSERT_EQ(writeProject(earlier, QUrl::fromLocalFile(folder + "/Notes.Kestrum")), std::nullopt);
    };
    // A place that will be refused is refused with its reason at once: nothing asks whether to
    // replace what is then not replaced.
    const Case cases[] = {
        {"other files, typed without extension", "Notes", otherFiles, false, true, Outcome::refused},
        {"other files, typed with extension", "Notes.Kestrum", otherFiles, false, true, Outcome::refused},
        {"link to other files", "Notes",
         [](const QString& folder) {
             writeFile(folder + "/photos/photo1.txt", "1");
             QFile::link(folder + "/photos", folder + "/Notes.Kestrum");
         },
         false, true, Outcome::refused},
        {"a file", "Notes", [](const QString& folder) { writeFile(folder + "/Notes.Kestrum", "keep"); },
         false, true, Outcome::refused},
        {"link to a file", "Notes.Kestrum",
         [](const QString& folder) {
             writeFile(folder + "/notes.txt", "keep");
             QFile::link(folder + "/notes.txt", folder + "/Notes.Kestrum");
         },
         false, true, Outcome::refused},
        {"our project, typed without extension", "Notes", ourProject, true, true, Outcome::saved},
        {"our project, typed with extension", "Notes.Kestrum", ourProject, true, true, Outcome::saved},
        {"our project, not replaced", "Notes", ourProject, true, false, Outcome::kept},
        {"nothing there", "Notes", [](const QString&) {}, false, true, Outcome::saved},
    };
    WindowManager manager;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = testFolder() + '/' + c.name;
        QDir().mkpath(folder);
        c.setUp(folder);
        const std::map<QString, QByteArray> before = treeOf(folder);

        WindowModel model;
        model.setFilterText("keys");
        QString question;
        int panelsSeen = 0;
        bool panelStayedOpen = false;
        const auto answer = [&](QWidget* dialog) {
            if (auto* panel = qobject_cast<QFileDialog*>(dialog)) {
                // Seen again after a question answered "Cancel": the user gives up.
                if (panelsSeen++ > 0)
                    return panel->reject();
                panelStayedOpen = !acceptOrGiveUp(panel, folder + '/' + c.typed);
            } else if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                // The refusal's alert is left for the checks below.
                if (box->text() == "The project could not be saved.")
                    return;
                question = box->text();
                apptest::clickButton(c.replace ? "Replace" : "Cancel")(box);
                if (box->isVisible())
                    box->reject();
            }
        };
        const apptest::ModalAnswerer answerer({answer, answer, answer});
        const bool saved = finishes(runProjectSavePanel, model);
        const auto [alertText, alertReason] = closeLeftAlert();

        EXPECT_FALSE(panelStayedOpen);
        EXPECT_EQ(question, c.asks ? "“Notes.Kestrum” already exists. Do you want to replace it?" : "");
        const QUrl package = QUrl::fromLocalFile(folder + "/Notes.Kestrum");
        switch (c.outcome) {
        case Outcome::saved:
            EXPECT_TRUE(saved);
            EXPECT_EQ(alertText, "");
            EXPECT_EQ(model.projectURL(), package);
            EXPECT_EQ(readProject(package).state->filterText, "keys");
            EXPECT_EQ(pathsIn(folder), (QStringList{"Notes.Kestrum", "Notes.Kestrum/document.json"}));
            break;
        case Outcome::refused:
            EXPECT_FALSE(saved);
            EXPECT_EQ(alertText, "The project could not be saved.");
            EXPECT_TRUE(alertReason.contains("“Notes.Kestrum”")) << alertReason.toStdString();
            EXPECT_FALSE(model.projectURL());
            EXPECT_EQ(treeOf(folder), before);
            break;
        case Outcome::kept:
            EXPECT_FALSE(saved);
            EXPECT_EQ(alertText, "");
            EXPECT_FALSE(model.projectURL());
            EXPECT_EQ(treeOf(folder), before);
            break;
        }
    }
}

// Save As of a window's own project to where it is keeps the files the user put into it.
TEST(ProjectSave, SaveAsOfTheOwnProjectKeepsTheUsersFiles) {
    WindowManager manager;
    WindowModel model;
    const QUrl package = packageUrl("Own.Kestrum");
    ASSERT_EQ(writeProject(model, package), std::nullopt);
    writeFile(package.toLocalFile() + "/mydata.json", "[1]");
    model.setProjectURL(package);
    model.setFilterText("keys");
    QString question;
    const apptest::ModalAnswerer answerer(
        {[&](QWidget* dialog) { acceptOrGiveUp(qobject_cast<QFileDialog*>(dialog), package.toLocalFile()); },
         apptest::clickButton("Replace", &question)});
    EXPECT_TRUE(finishes(runProjectSavePanel, model));
    EXPECT_EQ(question, "“Own.Kestrum” already exists. Do you want to replace it?");
    EXPECT_EQ(readProject(package).state->filterText, "keys");
    EXPECT_EQ(treeOf(package.toLocalFile())["mydata.json"], "[1]");
}

// Save As onto a project that another window has open is refused with an alert naming it,
// however the place is typed: nothing in the package changes, and the two windows never share
// it (the next Save of either would silently write over the other's work).
TEST(ProjectSave, SaveAsOntoAProjectOpenInAnotherWindowIsRefused) {
    const QString folder = testFolder() + "/open elsewhere";
    QDir().mkpath(folder + "/sub");
    const QString linkedFolder = testFolder() + "/linked folder";
    ASSERT_TRUE(QFile::link(folder, linkedFolder));
    WindowManager manager;
    DocumentWindow* holder = manager.openWindow();
    holder->model().setFilterText("holder's");
    const QUrl package = QUrl::fromLocalFile(folder + "/p2.Kestrum");
    ASSERT_EQ(writeProject(holder->model(), package), std::nullopt);
    holder->model().setProjectURL(package);
    ASSERT_TRUE(QFile::link(folder + "/p2.Kestrum", folder + "/p2link.Kestrum"));
    const std::map<QString, QByteArray> before = treeOf(folder);

    DocumentWindow* saver = manager.openWindow();
    saver->model().setFilterText("saver's");
    for (const QString& typed :
         {folder + "/p2", folder + "/p2.Kestrum", folder + "/sub/../p2.Kestrum", folder + "/p2.Kestrum/",
          folder + "/p2link", linkedFolder + "/p2.Kestrum", linkedFolder + "/p2link.Kestrum/"}) {
        SCOPED_TRACE(typed.toStdString());
        bool asked = false;
        const apptest::ModalAnswerer answerer(
            {[&](QWidget* dialog) { acceptOrGiveUp(qobject_cast<QFileDialog*>(dialog), typed); },
             [&](QWidget* dialog) {
                 // Anything but the refusal would be a question asked before it.
                 auto* box = qobject_cast<QMessageBox*>(dialog);
                 asked = box && box->text() != "The project could not be saved.";
                 if (asked)
                     apptest::clickButton("Replace")(box);
             }});
        EXPECT_FALSE(finishes(runProjectSavePanel, saver->model()));
        EXPECT_FALSE(asked);
        // The alert stays up over the window after the command has returned.
        const auto [alertText, alertReason] = closeLeftAlert();
        EXPECT_EQ(alertText, "The project could not be saved.");
        EXPECT_TRUE(alertReason.contains("is open in another window")) << alertReason.toStdString();
        EXPECT_FALSE(saver->model().projectURL());
        EXPECT_EQ(treeOf(folder), before);
        EXPECT_EQ(holder->model().projectURL(), package);
    }
    // The holder saves its own project as before.
    EXPECT_TRUE(finishes(saveWindowProject, holder->model()));
    EXPECT_EQ(readProject(package).state->filterText, "holder's");
}

// A name typed with slashes after it names the package all the same: the window's title, its
// project and the recent documents have the package's own name.
TEST(ProjectSave, ANameTypedWithATrailingSlashNamesThePackage) {
    WindowManager manager;
    const QString folder = testFolder() + "/projs";
    QDir().mkpath(folder);
    for (const char* typed : {"trailing.Kestrum/", "trailing.Kestrum//", "trailing/"}) {
        SCOPED_TRACE(typed);
        QDir(folder + "/trailing.Kestrum").removeRecursively();
        DocumentWindow* window = manager.openWindow();
        QList<QUrl> recorded;
        setRecentDocumentRecorder([&](const QUrl& url) { recorded.append(url); });
        const apptest::ModalAnswerer answerer({[&](QWidget* dialog) {
            acceptOrGiveUp(qobject_cast<QFileDialog*>(dialog), folder + '/' + typed);
        }});
        EXPECT_TRUE(finishes(runProjectSavePanel, window->model()));
        setRecentDocumentRecorder({});
        const QUrl expected = QUrl::fromLocalFile(folder + "/trailing.Kestrum");
        EXPECT_EQ(window->model().projectURL(), expected);
        EXPECT_EQ(window->model().windowTitle(), "trailing.Kestrum");
        EXPECT_EQ(window->windowTitle().remove("[*]"), "trailing.Kestrum");
        EXPECT_EQ(recorded, QList<QUrl>{expected});
        EXPECT_TRUE(readProject(expected).state);
        // The window's first run may land after the save on a loaded machine, which edits the
        // project (its output is part of it): the close would then ask.
        window->model().setProjectURL(std::nullopt);
        window->close();
    }
}

// A project save writes the session at once (on the pool), not after an edit's delay: a crash
// right after the save finds the window's saved state in the session.
TEST(ProjectSave, AProjectSaveWritesTheSessionAtOnce) {
    WindowManager manager;
    DocumentWindow* window = manager.openWindow();
    WindowModel& model = window->model();
    SessionManager::shared().registerSessionProvider(&model, window);
    const QUrl package = packageUrl("AtOnce.Kestrum");
    QString digest;
    ASSERT_EQ(writeProject(model, package, ProjectPackage::Existing::otherFilesKept, &digest), std::nullopt);
    model.setProjectURL(package);
    model.setProjectDocumentDigest(digest);
    model.setFilterText(".users | length");
    model.markProjectDirty();
    // Its run's result, landing during the save, would leave the window edited (the output is
    // part of the project).
    ASSERT_TRUE(testsupport::waitFor([&] { return model.isOutputCurrent() && !model.isRunning(); }, 120'000));
    QSignalSpy saved(&SessionManager::shared(), &SessionManager::sessionSaved);
    ASSERT_TRUE(finishes(saveWindowProject, model));
    EXPECT_FALSE(SessionManager::shared().isSaveScheduled());
    // The session save taken after the project's write, not one still under way from before it.
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return !saved.isEmpty() && !SessionManager::shared().isWriting(); }, 120'000));
    const QList<WindowState> stored = SessionManager::loadSessionStates();
    const auto found = std::find_if(stored.begin(), stored.end(),
                                    [&](const WindowState& state) { return state.projectURL == package; });
    ASSERT_NE(found, stored.end());
    EXPECT_EQ(found->filterText, ".users | length");
    EXPECT_EQ(found->projectDirty, false);
    EXPECT_EQ(found->projectDocumentDigest, contentsDigest(documentBytes(package)));
}

// Makes a folder unwritable even for root (the immutable attribute) while it lives; `held` is
// false where the file system or the user's rights do not allow it.
class ImmutableFolder {
public:
    explicit ImmutableFolder(const QString& path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY)) {
        held = m_fd >= 0 && setFlag(true);
    }
    ~ImmutableFolder() {
        if (held)
            setFlag(false);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool held = false;

private:
    bool setFlag(bool on) {
        int flags = 0;
        if (::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) != 0)
            return false;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        return ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    int m_fd;
};

// A Save that cannot write where the project is says why before any panel, whatever stops it,
// and offers another place: Cancel leaves the window and the package as they were, "Save As…"
// goes on to the panel.
TEST(ProjectSave, ASaveThatCannotWriteSaysWhyBeforeAnyPanel) {
    enum class Cause { immutablePackage, documentIsAFolder, folderGone };
    const struct {
        const char* name;
        Cause cause;
        const char* reason;
    } cases[] = {
        {"unwritable package", Cause::immutablePackage, "Operation not permitted"},
        {"document is a folder", Cause::documentIsAFolder, "Is a directory"},
        {"its folder is gone", Cause::folderGone, "No such file or directory"},
    };
    for (const auto& c : cases) {
        for (const bool saveElsewhere : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (saveElsewhere ? ", Save As…" : ", Cancel"));
            const QString folder =
                testFolder() + '/' + c.name + (saveElsewhere ? " elsewhere" : " cancelled");
            QDir().mkpath(folder);
            const QString package =
                c.cause == Cause::folderGone ? folder + "/gone/P.Kestrum" : folder + "/P.Kestrum";
            WindowManager manager;
            DocumentWindow* window = manager.openWindow();
            WindowModel& model = window->model();
            if (c.cause != Cause::folderGone) {
                QString digest;
                ASSERT_EQ(writeProject(model, QUrl::fromLocalFile(package),
                                       ProjectPackage::Existing::otherFilesKept, &digest),
                          std::nullopt);
                model.setProjectDocumentDigest(digest);
            }
            if (c.cause == Cause::documentIsAFolder) {
                QFile::remove(package + "/document.json");
                writeFile(package + "/document.json/kept.txt", "mine");
            }
            const ImmutableFolder frozen(c.cause == Cause::immutablePackage ? package : QString());
            if (c.cause == Cause::immutablePackage && !frozen.held) {
                std::cout << "[  SKIPPED ] " << c.name << ": the immutable attribute cannot be set here\n";
                continue;
            }
            const std::map<QString, QByteArray> before = treeOf(folder);
            model.setProjectURL(QUrl::fromLocalFile(package));
            model.setFilterText("keys");
            model.markProjectDirty();

            QStringList seen;
            const auto answer = [&](QWidget* dialog) {
                if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                    seen << box->text() + " | " + box->informativeText();
                    apptest::clickButton(saveElsewhere ? "Save As…" : "Cancel")(box);
                } else if (auto* panel = qobject_cast<QFileDialog*>(dialog)) {
                    seen << "panel";
                    panel->reject();
                }
            };
            const apptest::ModalAnswerer answerer({answer, answer});
            EXPECT_FALSE(finishes(saveWindowProject, model));
            ASSERT_GE(seen.size(), 1);
            EXPECT_TRUE(seen[0].startsWith("The project “P.Kestrum” could not be saved. | "))
                << seen[0].toStdString();
            EXPECT_TRUE(seen[0].contains(c.reason)) << seen[0].toStdString();
            EXPECT_EQ(seen.size(), saveElsewhere ? 2 : 1);
            if (saveElsewhere && seen.size() == 2) {
                EXPECT_EQ(seen[1], "panel");
            }
            EXPECT_TRUE(model.isProjectDirty());
            EXPECT_EQ(model.projectURL(), QUrl::fromLocalFile(package));
            EXPECT_EQ(treeOf(folder), before);
        }
    }
}

// A package whose document changed on disk while its window had it open is not replaced unasked:
// Save compares the document with the one the window read or last wrote, and asks (Replace, Save
// As…, Cancel) with the reason when it differs in any byte or is gone. A window that does not
// know which document it came from (an older session) compares what it holds.
TEST(ProjectSave, SaveAsksBeforeReplacingAProjectChangedOnDisk) {
    enum class Change { none, rewritten, reindented, rewrittenWhileAsked, documentRemoved, packageRemoved };
    const struct {
        const char* name;
        Change change;
        bool knowsDigest;
        bool edited;
        QStringList answers; // one per question
        bool saved;
        const char* stored; // the filter the package holds after; nullptr: as the change left it
    } cases[] = {
        {"unchanged", Change::none, true, true, {}, true, ".mine"},
        {"rewritten, cancelled", Change::rewritten, true, true, {"Cancel"}, false, nullptr},
        {"rewritten, replaced", Change::rewritten, true, true, {"Replace"}, true, ".mine"},
        {"rewritten, saved elsewhere", Change::rewritten, true, true, {"Save As…"}, false, nullptr},
        {"re-indented, cancelled", Change::reindented, true, true, {"Cancel"}, false, nullptr},
        {"rewritten again while asked",
         Change::rewrittenWhileAsked,
         true,
         true,
         {"Replace", "Replace"},
         true,
         ".mine"},
        // Nothing is left to replace: the answer that writes it again is Save.
        {"document removed, saved again", Change::documentRemoved, true, true, {"Save"}, true, ".mine"},
        {"package removed, cancelled", Change::packageRemoved, true, true, {"Cancel"}, false, nullptr},
        {"no digest, clean and unchanged", Change::none, false, false, {}, true, ".a"},
        {"no digest, edited", Change::none, false, true, {"Cancel"}, false, nullptr},
        {"no digest, rewritten", Change::rewritten, false, false, {"Cancel"}, false, nullptr},
    };
    WindowManager manager;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = testFolder() + '/' + c.name;
        QDir().mkpath(folder);
        const QUrl package = QUrl::fromLocalFile(folder + "/G.Kestrum");
        WindowModel source;
        source.setFilterText(".a");
        QString digest;
        ASSERT_EQ(writeProject(source, package, ProjectPackage::Existing::otherFilesKept, &digest),
                  std::nullopt);
        ReadResult read = readProject(package);
        ASSERT_TRUE(read.state);
        WindowModel model(read.state);
        model.setProjectURL(package);
        if (!c.knowsDigest)
            model.setProjectDocumentDigest(std::nullopt);
        if (c.edited) {
            model.setFilterText(".mine");
            model.markProjectDirty();
        }

        WindowModel other;
        other.setFilterText(".externalChange");
        const QByteArray external =
            QJsonDocument::fromJson(documentBytes(package)).toJson(QJsonDocument::Compact);
        const auto rewrite = [&](const char* filter) {
            other.setFilterText(filter);
            ASSERT_EQ(writeProject(other, package), std::nullopt);
        };
        switch (c.change) {
        case Change::none:
            break;
        case Change::rewritten:
        case Change::rewrittenWhileAsked:
            rewrite(".externalChange");
            break;
        case Change::reindented:
            writeFile(documentPath(package), external);
            break;
        case Change::documentRemoved:
            ASSERT_TRUE(QFile::remove(documentPath(package)));
            break;
        case Change::packageRemoved:
            ASSERT_TRUE(QDir(package.toLocalFile()).removeRecursively());
            break;
        }
        const QByteArray before = documentBytes(package);

        QStringList asked;
        QList<apptest::ModalAnswerer::Answer> answers;
        for (const QString& answer : c.answers)
            answers.append([&, answer](QWidget* dialog) {
                auto* box = qobject_cast<QMessageBox*>(dialog);
                if (!box) {
                    asked << "panel";
                    return qobject_cast<QDialog*>(dialog)->reject();
                }
                asked << box->text() + " | " + box->informativeText();
                if (c.change == Change::rewrittenWhileAsked && asked.size() == 1)
                    rewrite(".changedAgain");
                apptest::clickButton(answer)(box);
            });
        if (c.answers.contains("Save As…"))
            answers.append([&](QWidget* dialog) {
                asked << "panel";
                qobject_cast<QDialog*>(dialog)->reject();
            });
        const apptest::ModalAnswerer answerer(answers);
        EXPECT_EQ(finishes(saveWindowProject, model), c.saved);

        EXPECT_EQ(asked.size(), c.answers.size() + (c.answers.contains("Save As…") ? 1 : 0))
            << asked.join('\n').toStdString();
        for (qsizetype i = 0; i < c.answers.size() && i < asked.size(); ++i) {
            EXPECT_TRUE(asked[i].startsWith("The project “G.Kestrum” has changed on disk. | "))
                << asked[i].toStdString();
            const char* reason = c.change == Change::documentRemoved || c.change == Change::packageRemoved
                                     ? "removed or moved"
                                 : c.knowsDigest ? "changed on disk"
                                                 : "did not note which version";
            EXPECT_TRUE(asked[i].contains(reason)) << asked[i].toStdString();
        }
        if (c.stored) {
            EXPECT_EQ(readProject(package).state->filterText, c.stored);
        } else {
            EXPECT_EQ(documentBytes(package), before); // nothing was written
        }
        EXPECT_EQ(model.isProjectDirty(), !c.saved && c.edited);
        if (c.saved) {
            EXPECT_EQ(model.projectDocumentDigest(), contentsDigest(documentBytes(package)));
        }
    }
}

// Renames `replacement` over the package's document as soon as a save makes its temporary
// document there, as another program may; `caught` tells whether the save had not yet moved
// its own document in by then (else the race was lost and proves nothing).
class RenameWhileSaving {
public:
    RenameWhileSaving(const QString& package, const QString& replacement)
        : m_watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        EXPECT_GE(::inotify_add_watch(m_watch, QFile::encodeName(package).constData(), IN_CREATE), 0);
        m_thread = std::thread([this, package, replacement] {
            alignas(inotify_event) char buffer[4096];
            pollfd wait{m_watch, POLLIN, 0};
            while (!m_stop && ::poll(&wait, 1, 50) >= 0) {
                const ssize_t got = ::read(m_watch, buffer, sizeof buffer);
                for (ssize_t at = 0; at < got;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    at += ssize_t(sizeof(inotify_event) + event->len);
                    const QByteArray name(event->len ? event->name : "");
                    if (!name.startsWith(".document.json.saving-"))
                        continue;
                    const QByteArray temporary = QFile::encodeName(package) + '/' + name;
                    ::rename(QFile::encodeName(replacement).constData(),
                             QFile::encodeName(package + "/document.json").constData());
                    caught = ::access(temporary.constData(), F_OK) == 0;
                    return;
                }
            }
        });
    }
    ~RenameWhileSaving() {
        m_stop = true;
        m_thread.join();
        ::close(m_watch);
    }
    std::atomic<bool> caught = false;

private:
    int m_watch;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

// A document another program moves into the package while the save writes its own (after the
// save compared what was there) is not replaced unasked: the save compares again right before
// its rename and asks; Cancel leaves the other program's document and the window edited.
TEST(ProjectSave, ADocumentMovedInWhileTheSaveWritesIsNotReplacedUnasked) {
    WindowManager manager;
    const QUrl package = packageUrl("Racing.Kestrum");
    const QString input = '"' + QString(8 * 1024 * 1024, 'a') + '"';
    WindowModel other;
    other.setFilterText(".externalChange");
    const QString replacement = testFolder() + "/replacement.json";
    ASSERT_EQ(writeProject(other, packageUrl("Other.Kestrum")), std::nullopt);
    bool caught = false;
    // The other program's rename may, on a loaded machine, come only after the save's own.
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
        SCOPED_TRACE(attempt);
        WindowModel model;
        model.setJsonInput(input);
        QString digest;
        ASSERT_EQ(writeProject(model, package, ProjectPackage::Existing::otherFilesKept, &digest),
                  std::nullopt);
        model.setProjectURL(package);
        model.setProjectDocumentDigest(digest);
        model.setFilterText(".mine");
        model.markProjectDirty();
        ASSERT_TRUE(QFile::copy(documentPath(packageUrl("Other.Kestrum")), replacement));
        const QByteArray external = documentBytes(packageUrl("Other.Kestrum"));

        QString question;
        const apptest::ModalAnswerer answerer({apptest::clickButton("Cancel", &question)});
        bool saved = false;
        {
            const RenameWhileSaving renamer(package.toLocalFile(), replacement);
            saved = finishes(saveWindowProject, model);
            caught = renamer.caught;
        }
        if (!caught) {
            QFile::remove(replacement);
            continue;
        }
        EXPECT_FALSE(saved);
        EXPECT_EQ(question, "The project “Racing.Kestrum” has changed on disk.");
        EXPECT_EQ(documentBytes(package), external);
        EXPECT_TRUE(model.isProjectDirty());
        EXPECT_EQ(model.projectDocumentDigest(), digest);
        // The save's own temporary document is gone.
        EXPECT_EQ(pathsIn(package.toLocalFile()), QStringList{"document.json"});
    }
    EXPECT_TRUE(caught) << "the rename never came while the save wrote";
}

// The close prompt's Save asks the same before replacing a changed package; Cancel keeps the
// window open and edited, and the package as the other program left it.
TEST(ProjectSave, SaveInTheClosePromptAsksAboutAChangedProject) {
    WindowManager manager;
    const QUrl package = packageUrl("Closing.Kestrum");
    WindowModel source;
    source.setFilterText(".a");
    ASSERT_EQ(writeProject(source, package), std::nullopt);
    DocumentWindow* window = manager.openWindow(readProject(package).state);
    WindowModel& model = window->model();
    model.setProjectURL(package);
    model.setFilterText(".mine");
    model.setProjectDirty(true);
    source.setFilterText(".externalChange");
    ASSERT_EQ(writeProject(source, package), std::nullopt);

    QString question;
    apptest::ModalAnswerer answerer(
        {apptest::clickButton("Save"), apptest::clickButton("Cancel", &question)});
    EXPECT_FALSE(window->close());
    ASSERT_TRUE(testsupport::waitFor([&] { return answerer.allAnswered(); }, 120'000));
    ASSERT_TRUE(testsupport::waitFor([&] { return !isSaving(model); }, 120'000));
    EXPECT_EQ(question, "The project “Closing.Kestrum” has changed on disk.");
    EXPECT_EQ(manager.windows().size(), 1);
    EXPECT_TRUE(model.isProjectDirty());
    EXPECT_EQ(readProject(package).state->filterText, ".externalChange");
}

// Save As onto a place that cannot be written says so at once, with the reason, instead of
// asking whether to replace what it then cannot replace; nothing there changes. The immutable
// attribute stops root as well as anyone else.
TEST(ProjectSave, SaveAsOntoAPlaceThatCannotBeWrittenIsRefusedBeforeTheQuestion) {
    const struct {
        const char* name;
        const char* frozen; // under the case's folder
        const char* reason;
    } cases[] = {
        {"unwritable package", "R.Kestrum", "“R.Kestrum” cannot be written: Operation not permitted"},
        {"unwritable document", "R.Kestrum/document.json",
         "“R.Kestrum” cannot be written: Operation not permitted"},
        {"unwritable folder, no package yet", "",
         "“R.Kestrum” cannot be created there: Operation not permitted"},
    };
    WindowManager manager;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = testFolder() + '/' + c.name;
        QDir().mkpath(folder);
        if (QString(c.frozen) != "") {
            WindowModel earlier;
            ASSERT_EQ(writeProject(earlier, QUrl::fromLocalFile(folder + "/R.Kestrum")), std::nullopt);
        }
        const std::map<QString, QByteArray> before = treeOf(folder);
        const ImmutableFolder frozen(folder + '/' + c.frozen);
        if (!frozen.held) {
            std::cout << "[  SKIPPED ] " << c.name << ": the immutable attribute cannot be set here\n";
            continue;
        }
        WindowModel model;
        model.setFilterText("keys");
        bool asked = false;
        const apptest::ModalAnswerer answerer(
            {[&](QWidget* dialog) { acceptOrGiveUp(qobject_cast<QFileDialog*>(dialog), folder + "/R"); },
             [&](QWidget* dialog) {
                 auto* box = qobject_cast<QMessageBox*>(dialog);
                 asked = box && box->text() != "The project could not be saved.";
                 if (asked)
                     apptest::clickButton("Replace")(box);
             }});
        EXPECT_FALSE(finishes(runProjectSavePanel, model));
        EXPECT_FALSE(asked);
        const auto [alertText, alertReason] = closeLeftAlert();
        EXPECT_EQ(alertText, "The project could not be saved.");
        EXPECT_EQ(alertReason, c.reason);
        EXPECT_FALSE(model.projectURL());
        EXPECT_EQ(treeOf(folder), before);
    }
}

// A path inside a package, typed in Save As, means that package however it is spelled: refused
// while another window has it open, else it replaces that package after the question. No
// package is ever made inside another.
TEST(ProjectSave, SaveAsOntoAPathInsideAPackageMeansThatPackage) {
    const QString folder = testFolder() + "/inside";
    QDir().mkpath(folder);
    WindowManager manager;
    WindowModel source;
    source.setFilterText(".a");
    const QUrl packageA = QUrl::fromLocalFile(folder + "/A.Kestrum");
    const QUrl packageB = QUrl::fromLocalFile(folder + "/B.KESTRUM");
    ASSERT_EQ(writeProject(source, packageA), std::nullopt);
    ASSERT_EQ(writeProject(source, packageB), std::nullopt);
    ASSERT_TRUE(QFile::link(folder + "/A.Kestrum", folder + "/LinkToA"));
    const QStringList spellings = {
        folder + "/A.Kestrum/document.json",
        folder + "/A.Kestrum/document.json/",
        folder + "/A.Kestrum/sub/../document.json",
        folder + "/LinkToA/document.json",
        folder + "/A.Kestrum/notes",
    };
    for (const bool openElsewhere : {true, false}) {
        for (const QString& typed : spellings) {
            SCOPED_TRACE((openElsewhere ? "open elsewhere: " : "replaced: ") + typed.toStdString());
            ASSERT_EQ(writeProject(source, packageA), std::nullopt);
            DocumentWindow* holder = openElsewhere ? manager.openWindow() : nullptr;
            if (holder)
                holder->model().setProjectURL(packageA);
            DocumentWindow* saver = manager.openWindow();
            saver->model().setFilterText("keys");
            QString question;
            const apptest::ModalAnswerer answerer(
                {[&](QWidget* dialog) { acceptOrGiveUp(qobject_cast<QFileDialog*>(dialog), typed); },
                 [&](QWidget* dialog) {
                     auto* box = qobject_cast<QMessageBox*>(dialog);
                     if (box && box->text() != "The project could not be saved.") {
                         question = box->text();
                         apptest::clickButton("Replace")(box);
                     }
                 }});
            const bool saved = finishes(runProjectSavePanel, saver->model());
            const QString alertReason = closeLeftAlert().reason;
            EXPECT_EQ(pathsIn(packageA.toLocalFile()), QStringList{"document.json"});
            if (openElsewhere) {
                EXPECT_FALSE(saved);
                EXPECT_EQ(question, "");
                EXPECT_TRUE(alertReason.contains("is open in another window")) << alertReason.toStdString();
                EXPECT_EQ(readProject(packageA).state->filterText, ".a");
            } else {
                EXPECT_TRUE(saved);
                EXPECT_EQ(question, "“A.Kestrum” already exists. Do you want to replace it?");
                EXPECT_TRUE(saver->model().projectURL() &&
                            isSameProject(*saver->model().projectURL(), packageA));
                EXPECT_EQ(readProject(packageA).state->filterText, "keys");
            }
            saver->model().setProjectURL(std::nullopt);
            saver->close();
            if (holder) {
                holder->model().setProjectURL(std::nullopt);
                holder->close();
            }
        }
    }
    // The letter case of the extension does not matter.
    EXPECT_EQ(savedPackagePath(folder + "/B.KESTRUM/document.json"), folder + "/B.KESTRUM");
}

// What the window does while its save is written off the main thread: an edit made meanwhile
// keeps it edited, a second save runs after the first with what the window holds then, a close
// waits for the save and then closes the saved window, and the quit waits for the write and
// takes its outcome into the window before the session's last save.
TEST(ProjectSave, TheWindowGoesOnWhileItsSaveIsWritten) {
    WindowManager manager;
    const QUrl package = packageUrl("Running.Kestrum");
    // A model without a window: no run of its own marks it edited while it saves.
    WindowModel model;
    QString digest;
    ASSERT_EQ(writeProject(model, package, ProjectPackage::Existing::otherFilesKept, &digest), std::nullopt);
    model.setProjectURL(package);
    model.setProjectDocumentDigest(digest);

    // An edit while the first save runs, and a second save asked for meanwhile.
    model.setFilterText(".one");
    model.markProjectDirty();
    QList<bool> outcomes;
    QList<bool> dirtyAtEnd;
    saveWindowProject(model, [&](bool saved) {
        outcomes << saved;
        dirtyAtEnd << model.isProjectDirty();
    });
    model.setFilterText(".two");
    model.markProjectDirty();
    saveWindowProject(model, [&](bool saved) {
        outcomes << saved;
        dirtyAtEnd << model.isProjectDirty();
    });
    ASSERT_TRUE(testsupport::waitFor([&] { return outcomes.size() == 2; }, 120'000));
    EXPECT_EQ(outcomes, (QList<bool>{true, true}));
    EXPECT_EQ(dirtyAtEnd, (QList<bool>{true, false}));
    EXPECT_EQ(readProject(package).state->filterText, ".two");
    EXPECT_EQ(model.projectDocumentDigest(), contentsDigest(documentBytes(package)));

    // The quit waits for the write under way.
    model.setFilterText(".three");
    model.markProjectDirty();
    saveWindowProject(model);
    finishRunningSaves();
    EXPECT_FALSE(isSaving(model));
    EXPECT_FALSE(model.isProjectDirty());
    EXPECT_EQ(readProject(package).state->filterText, ".three");
    EXPECT_EQ(model.projectDocumentDigest(), contentsDigest(documentBytes(package)));

    // A close while a save runs waits for it, then closes the saved window without asking.
    DocumentWindow* window = manager.openWindow(readProject(package).state);
    WindowModel& shown = window->model();
    ASSERT_TRUE(
        testsupport::waitFor([&] { return !shown.outputText().isEmpty() && !shown.isRunning(); }, 120'000));
    shown.setProjectURL(package);
    shown.setProjectDocumentDigest(contentsDigest(documentBytes(package)));
    shown.setHistory({".four"});
    shown.markProjectDirty();
    QStringList asked;
    const apptest::ModalAnswerer answerer({[&](QWidget* dialog) {
        asked << dialog->windowTitle();
        apptest::clickButton("Don't Save")(dialog);
    }});
    saveWindowProject(shown);
    EXPECT_FALSE(window->close());
    ASSERT_TRUE(testsupport::waitFor([&] { return manager.windows().isEmpty(); }, 120'000));
    EXPECT_EQ(asked, QStringList{});
    EXPECT_EQ(readProject(package).state->history, QStringList{".four"});
}

} // namespace
