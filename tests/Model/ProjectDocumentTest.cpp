/*
 * Checks that a project, a package folder holding document.json, is written and read back without
 * loss and without harm to what else is on the disk. A WindowModel goes through writeProject()
 * into the package, readProject() gives a state or an error, and treeOf() and entriesOf() compare
 * the folder before and after. A plain save keeps foreign files in the package, while Save As,
 * with ownFilesOnly, refuses a place that holds them. Saves work through temporary entries that
 * carry a mark, which tells them from a user's files of the same name; the clean-up tests copy
 * that mark and the locks of a running save.
 */
#include "Kestrum/Model/ProjectDocument.h"
#include "Groundwork/FileRead.h"
#include "Groundwork/HeldPrivateFile.h"
#include "Groundwork/NativePath.h"
#include "Kestrum/Model/ProjectPackage.h"
#include "Kestrum/Model/SessionManager.h"
#include "Kestrum/Model/WindowModel.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace ProjectDocument;

using testsupport::testFolder;

// Lists the top level with hidden entries, so a staging folder left behind by a save shows up. A
// dangling link does not, because QDir lists those only with QDir::System; entriesOf() has that
// flag.
QStringList folderEntries() {
    return QDir(testFolder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
}

QUrl packageUrl(const QString& name) {
    return QUrl::fromLocalFile(testFolder() + '/' + name);
}

// The file is made or emptied first. An ASSERT that fails leaves only this helper, so the calling
// test runs on, marked as failed.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Everything below `path`, links not followed: each entry's path with what it is (a folder, a
// link and where it points, or a file's bytes).
std::map<QString, QByteArray> treeOf(const QString& path) {
    // The map is sorted by path, so two trees compare equal whatever order the iterator gave. The
    // comparison covers names, kinds, link targets and contents, but no permissions or times.
    std::map<QString, QByteArray> tree;
    // System is needed for dangling links to be listed. Without FollowSymlinks the iterator does
    // not go down into a linked folder.
    QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const QString relative = QDir(path).relativeFilePath(info.filePath());
        // Links have to be asked for first, since isDir() follows a link and would report a linked
        // folder as a plain one.
        if (info.isSymLink()) {
            tree[relative] = "link to " + info.symLinkTarget().toUtf8();
        } else if (info.isDir()) {
            tree[relative] = "folder";
        } else {
            QFile file(info.filePath());
            file.open(QIODevice::ReadOnly);
            tree[relative] = file.readAll();
        }
    }
    return tree;
}

// Names of one level only, links to nothing included, in the order in which QDir sorts them; the
// expected lists have to be in that order.
QStringList entriesOf(const QString& path) {
    return QDir(path).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System);
}

// Takes the document as it is, so a test can lay down one that no save would write. The name is
// relative to the test folder, while writePackageIn() takes a full path.
void writePackage(const QString& name, const QByteArray& document) {
    QDir(testFolder()).mkpath(name);
    writeFile(testFolder() + '/' + name + "/document.json", document);
}

// A complete state that also carries the location fields, which a save leaves out. They are there
// so that a test can see them cleared on reading.
const char* kGoodState = R"({"jsonInput":"[1]","filterText":".[0]","outputText":"1","isError":false,)"
                         R"("isCompact":false,"isRaw":false,"frame":[[0,0],[10,10]],)"
                         R"("documentURL":"file:///tmp/in.json","projectURL":"file:///tmp/p.Kestrum",)"
                         R"("projectBookmark":"YWJj","projectDirty":true})";

// The version is put in as raw JSON: 1 becomes a number, while a text needs its own quotes in the
// argument. A null array leaves the key out altogether, which is why isNull() is asked and not
// isEmpty().
QByteArray projectBytes(const QByteArray& version) {
    QByteArray bytes = "{";
    if (!version.isNull())
        bytes += "\"formatVersion\":" + version + ",";
    return bytes + "\"state\":" + kGoodState + "}";
}

void writePackageIn(const QString& path) {
    QDir().mkpath(path);
    writeFile(path + "/document.json", projectBytes("1"));
}

// Gives the entry at `path` (and the document in it, when it is a folder holding one) the mark a
// save puts on what it makes, as a save that was killed leaves them.
void markAsMadeBySave(const QString& path) {
    // For a plain file the second path cannot be opened, and for an empty folder it does not
    // exist; both are skipped. O_NOFOLLOW keeps the mark off whatever a link names.
    for (const QString& entry : {path, path + "/document.json"}) {
        const int fd = ::open(QFile::encodeName(entry).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        // The mark is set through the open descriptor, so it lands on the entry that was opened,
        // whatever happens to the name.
        EXPECT_TRUE(HeldPrivateFile::markOwn(fd));
        ::close(fd);
    }
}

// Gives many fields a value of their own, so that one lost on the way shows in a comparison. The
// document's URL is set as well, because a project must not carry it along.
void fillModel(WindowModel& model, const QString& input) {
    model.setJsonInput(input);
    model.setFilterText(QStringLiteral(".users[] | .name"));
    model.setOutputText(QStringLiteral("\"Zoë\""));
    model.setIsCompact(true);
    model.setSortKeys(true);
    model.setIndent(IndentStyle::tab());
    model.setInputMode(InputMode::slurp);
    JQVariable variable;
    variable.name = QStringLiteral("limit");
    variable.kind = JQVariable::Kind::json;
    variable.value = QStringLiteral("3");
    model.setVariables({variable});
    model.setHistory({".a", ".b"});
    model.setShowsDebugPane(true);
    model.setSplitFraction(0.25);
    model.setDocumentURL(QUrl::fromLocalFile("/tmp/source.json"));
}

TEST(ProjectDocument, WrittenProjectReadsBackEqual) {
    WindowModel model;
    fillModel(model, QStringLiteral("{\"name\": \"Zoë 😀\"}"));
    const QUrl url = packageUrl("Round Trip.Kestrum");
    // writeProject() returns the error text, so an empty optional means that the save succeeded.
    ASSERT_FALSE(writeProject(model, url));
    const ReadResult result = readProject(url);
    ASSERT_TRUE(result.state) << result.errorDescription().toStdString();
    // The bytes on the disk are needed for the digest and for the checks of key order, which a
    // parsed object could not show.
    const QByteArray text = [&] {
        QFile file(url.toLocalFile() + "/document.json");
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();
    // What was written, with the digest of the document it was read from.
    WindowState expected = projectState(model);
    // The digest cannot be part of what was written, because it is taken over the finished
    // document. Reading adds it, so it is added to the expected state too.
    expected.projectDocumentDigest = contentsDigest(text);
    EXPECT_EQ(*result.state, expected);
    EXPECT_EQ(result.state->variables->constFirst().value, "3");
    // fillModel() set a URL for the document, so it was left out on the way and was not merely
    // empty from the start.
    EXPECT_FALSE(result.state->documentURL);

    // Sorted keys, version 1, no location fields, nothing else in the package.
    const QJsonObject root = QJsonDocument::fromJson(text).object();
    EXPECT_EQ(root.value("formatVersion").toInt(), 1);
    for (const char* key :
         {"documentURL", "projectURL", "projectBookmark", "projectDirty", "projectDocumentDigest"})
        EXPECT_FALSE(root.value("state").toObject().contains(key)) << key;
    // QJsonObject would hide the order, so positions in the text are compared. Sorted keys make
    // the same state give the same bytes.
    EXPECT_LT(text.indexOf("\"formatVersion\""), text.indexOf("\"state\""));
    EXPECT_LT(text.indexOf("\"filterText\""), text.indexOf("\"frame\""));
    EXPECT_LT(text.indexOf("\"sortKeys\""), text.indexOf("\"splitFraction\""));
    EXPECT_TRUE(text.contains("\n"));
    EXPECT_EQ(QDir(url.toLocalFile()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList{"document.json"});
}

// A project whose name is not UTF-8 is saved and read by its name's bytes.
TEST(ProjectDocument, ANameThatIsNotUtf8IsSavedByItsBytes) {
    WindowModel model;
    fillModel(model, QStringLiteral("[1]"));
    // Only the folder of this URL is used; no package named unused is made.
    const QString folder = QFileInfo(packageUrl("unused.Kestrum").toLocalFile()).absolutePath();
    // The byte 0xff does not occur in UTF-8, so decodeNativePath() has to carry it through the
    // QString in a form that encodeNativePath() can turn back.
    const QString path = folder + QLatin1Char('/') + decodeNativePath("Odd\xff.Kestrum");
    const QUrl url = QUrl::fromLocalFile(path);
    ASSERT_FALSE(writeProject(model, url));
    // The file is looked for by its bytes with access(), without QFile, whose own encoding of the
    // name could hide a wrong one.
    EXPECT_EQ(::access((encodeNativePath(path) + "/document.json").constData(), F_OK), 0);
    EXPECT_TRUE(readProject(url).state);
}

TEST(ProjectDocument, VersionRules) {
    struct Case {
        QByteArray version;
        bool reads;
    };
    // A whole number up to the current 1 is read, even 0 and -5. A missing version, a text and a
    // fraction are refused, each with the same general message.
    const Case cases[] = {{"1", true}, {"0", true},      {"-5", true},
                          {{}, false}, {"\"1\"", false}, {"1.5", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version.isNull() ? "absent" : c.version.constData());
        writePackage("v.Kestrum", projectBytes(c.version));
        const ReadResult result = readProject(packageUrl("v.Kestrum"));
        EXPECT_EQ(result.state.has_value(), c.reads);
        if (!c.reads) {
            EXPECT_EQ(result.errorDescription(), "The project's contents could not be read.");
        }
    }
}

TEST(ProjectDocument, NewerFormatIsRefusedWithItsText) {
    // The state is a text and could not be decoded. The error must still name the newer format, so
    // the version is looked at before the state; otherwise the user would be told of an unreadable
    // project instead of an update.
    writePackage("new.Kestrum", R"({"formatVersion": 2, "state": "whatever"})");
    const ReadResult result = readProject(packageUrl("new.Kestrum"));
    EXPECT_FALSE(result.state);
    ASSERT_TRUE(std::holds_alternative<ProjectError>(result.error));
    EXPECT_EQ(std::get<ProjectError>(result.error), (ProjectError{ProjectError::Code::newerFormat, 2}));
    EXPECT_EQ(result.errorDescription(),
              "This project was saved by a newer version of Kestrum (format 2). Update Kestrum to open it.");
}

TEST(ProjectDocument, LocationFieldsAreClearedOnRead) {
    writePackage("loc.Kestrum", projectBytes("1"));
    const ReadResult result = readProject(packageUrl("loc.Kestrum"));
    ASSERT_TRUE(result.state);
    // All four are present in kGoodState, so finding them empty means that reading cleared them.
    // The filter below shows that the rest of the state came through.
    EXPECT_FALSE(result.state->documentURL || result.state->projectURL || result.state->projectBookmark ||
                 result.state->projectDirty);
    EXPECT_EQ(result.state->filterText, ".[0]");
}

TEST(ProjectDocument, MissingDocumentIsAFileError) {
    QDir(testFolder()).mkpath("empty.Kestrum");
    const ReadResult result = readProject(packageUrl("empty.Kestrum"));
    EXPECT_FALSE(result.state);
    // A missing document is reported as an error of the file, with its name, and not as a project
    // with bad contents. The variant lets the caller tell the two apart.
    EXPECT_TRUE(std::holds_alternative<FileError>(result.error));
    EXPECT_TRUE(result.errorDescription().contains("document.json"));
}

// Files the user keeps in a project's package stay when the project is saved, in the folder
// itself and in one reached through a link alike: only the document is replaced.
TEST(ProjectDocument, SaveKeepsTheOtherFilesInThePackage) {
    const struct {
        const char* name;
        bool throughLink;
    } cases[] = {{"folder", false}, {"link", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = testFolder() + '/' + c.name;
        const QString package = folder + "/X.Kestrum";
        // The folder that really holds the files; without a link it is the package itself, so the
        // checks below serve both cases.
        const QString real = c.throughLink ? folder + "/real" : package;
        QDir().mkpath(real + "/sub");
        writeFile(real + "/document.json", projectBytes("1"));
        writeFile(real + "/mydata.json", "[1,2]");
        writeFile(real + "/sub/file.txt", "2");
        if (c.throughLink) {
            ASSERT_TRUE(QFile::link(real, package));
        }

        WindowModel model;
        model.setFilterText("keys");
        ASSERT_EQ(writeProject(model, QUrl::fromLocalFile(package)), std::nullopt);
        const ReadResult reread = readProject(QUrl::fromLocalFile(package));
        ASSERT_TRUE(reread.state);
        EXPECT_EQ(reread.state->filterText, "keys");
        std::map<QString, QByteArray> tree = treeOf(real);
        // erase() returns how many entries went, so this also checks that the document is there.
        // Its contents were compared through readProject(), and the rest must match exactly.
        EXPECT_TRUE(tree.erase("document.json"));
        EXPECT_EQ(tree, (std::map<QString, QByteArray>{
                            {"mydata.json", "[1,2]"}, {"sub", "folder"}, {"sub/file.txt", "2"}}));
        // Nothing is left beside it either.
        EXPECT_EQ(entriesOf(folder),
                  c.throughLink ? (QStringList{"real", "X.Kestrum"}) : QStringList{"X.Kestrum"});
    }
}

// A package opened through a link: the folder it names keeps everything but the document, which
// is replaced; the link stays a link and nothing is left beside it.
TEST(ProjectDocument, SaveThroughALinkWritesIntoTheFolderItNames) {
    const QString real = testFolder() + "/real";
    QDir().mkpath(real + "/sub");
    writeFile(real + "/document.json", projectBytes("1"));
    writeFile(real + "/top.txt", "top");
    writeFile(real + "/sub/a.txt", "a");
    ASSERT_TRUE(QFile::link(real, testFolder() + "/p.Kestrum"));
    const QUrl url = packageUrl("p.Kestrum");
    // Shows that the package can be read through the link before the save, so that a later failure
    // is the save's doing.
    ASSERT_TRUE(readProject(url).state);

    WindowModel model;
    model.setFilterText("keys");
    ASSERT_EQ(writeProject(model, url), std::nullopt);
    // A save that put a new folder in place of the path would have turned the link into a folder
    // and left the real project with its old document.
    EXPECT_EQ(QFileInfo(url.toLocalFile()).symLinkTarget(), real);
    EXPECT_EQ(QDir(real).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              (QStringList{"document.json", "sub", "top.txt"}));
    EXPECT_TRUE(QFile::exists(real + "/top.txt"));
    EXPECT_TRUE(QFile::exists(real + "/sub/a.txt"));
    const ReadResult reread = readProject(url);
    ASSERT_TRUE(reread.state);
    EXPECT_EQ(reread.state->filterText, "keys");
    // Hidden entries are listed too, so a staging folder beside the link or beside the real folder
    // would be found.
    EXPECT_EQ(folderEntries(), (QStringList{"p.Kestrum", "real"}));
}

// A link to a file, or to nothing, is refused, and what it names stays as it was.
TEST(ProjectDocument, SaveThroughALinkToNoFolderIsRefused) {
    writeFile(testFolder() + "/plain.txt", "keep");
    ASSERT_TRUE(QFile::link(testFolder() + "/plain.txt", testFolder() + "/file.Kestrum"));
    ASSERT_TRUE(QFile::link(testFolder() + "/nowhere", testFolder() + "/dangling.Kestrum"));
    WindowModel model;
    // The first link leads to a file and the second to nothing. Both get the same reason, and
    // neither may be replaced by a package.
    for (const char* name : {"file.Kestrum", "dangling.Kestrum"}) {
        SCOPED_TRACE(name);
        const std::optional<QString> error = writeProject(model, packageUrl(name));
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->contains("is a link to something that is not a folder")) << error->toStdString();
        EXPECT_TRUE(QFileInfo(testFolder() + '/' + name).isSymLink());
    }
    QFile kept(testFolder() + "/plain.txt");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "keep");
    // folderEntries() would leave out the dangling link, so the list is taken with QDir::System
    // here. It also shows that no folder was made at the place the link names.
    EXPECT_EQ(
        QDir(testFolder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System),
        (QStringList{"dangling.Kestrum", "file.Kestrum", "plain.txt"}));
}

// Links in the package are never written through: a link the user keeps there stays a link, and
// a document that is a link is replaced by the document itself, the file it named untouched.
TEST(ProjectDocument, SaveNeverWritesThroughALinkInThePackage) {
    QDir(testFolder()).mkpath("held.Kestrum");
    const QString outside = testFolder() + "/outside";
    QDir().mkpath(outside);
    writeFile(outside + "/keep.txt", "keep");
    writeFile(outside + "/document.json", projectBytes("1"));
    // One link stands for something the user keeps in the package and the other takes the place of
    // the document itself; the save has to treat them differently.
    ASSERT_TRUE(QFile::link(outside, testFolder() + "/held.Kestrum/linked"));
    ASSERT_TRUE(QFile::link(outside + "/document.json", testFolder() + "/held.Kestrum/document.json"));
    WindowModel model;
    model.setFilterText("keys");
    ASSERT_EQ(writeProject(model, packageUrl("held.Kestrum")), std::nullopt);
    EXPECT_EQ(entriesOf(testFolder() + "/held.Kestrum"), (QStringList{"document.json", "linked"}));
    EXPECT_EQ(QFileInfo(testFolder() + "/held.Kestrum/linked").symLinkTarget(), outside);
    // The new document takes the name of the link, so from now on the package holds a file of its
    // own.
    EXPECT_FALSE(QFileInfo(testFolder() + "/held.Kestrum/document.json").isSymLink());
    EXPECT_EQ(readProject(packageUrl("held.Kestrum")).state->filterText, "keys");
    // The outside document still has its old bytes. Had the save opened the document's path for
    // writing, they would have gone to this file.
    EXPECT_EQ(treeOf(outside),
              (std::map<QString, QByteArray>{{"document.json", projectBytes("1")}, {"keep.txt", "keep"}}));
    EXPECT_EQ(folderEntries(), (QStringList{"held.Kestrum", "outside"}));
}

// Save As to a place that is not one of our projects (a folder holding anything else, a file, a
// link to such a folder) is refused with the reason, and everything there stays as it was.
TEST(ProjectDocument, SaveAsRefusesAPlaceThatIsNotAProject) {
    struct Case {
        const char* name;
        // Lays out the folder in which Notes.Kestrum is to be saved; each case has a folder of its
        // own, so the cases do not meet.
        std::function<void(const QString& folder)> setUp;
        const char* reason;
    };
    const Case cases[] = {
        {"folder of other files",
         [](const QString& folder) {
             QDir().mkpath(folder + "/Notes.Kestrum/sub");
             writeFile(folder + "/Notes.Kestrum/photo1.txt", "1");
             writeFile(folder + "/Notes.Kestrum/sub/file.txt", "2");
         },
         "not part of a Kestrum project"},
        {"project with another file",
         [](const QString& folder) {
             QDir().mkpath(folder + "/Notes.Kestrum");
             // A valid project with one more file in it is refused here, although a plain save
             // into the same package is allowed and keeps that file.
             writeFile(folder + "/Notes.Kestrum/document.json", projectBytes("1"));
             writeFile(folder + "/Notes.Kestrum/mydata.json", "[]");
         },
         "not part of a Kestrum project"},
        {"document that is a link",
         [](const QString& folder) {
             QDir().mkpath(folder + "/Notes.Kestrum");
             writeFile(folder + "/elsewhere.json", projectBytes("1"));
             QFile::link(folder + "/elsewhere.json", folder + "/Notes.Kestrum/document.json");
         },
         "not part of a Kestrum project"},
        {"link to a folder of other files",
         [](const QString& folder) {
             QDir().mkpath(folder + "/photos");
             writeFile(folder + "/photos/photo1.txt", "1");
             QFile::link(folder + "/photos", folder + "/Notes.Kestrum");
         },
         "not part of a Kestrum project"},
        {"file", [](const QString& folder) { writeFile(folder + "/Notes.Kestrum", "keep"); }, "is a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = testFolder() + '/' + c.name;
        QDir().mkpath(folder);
        c.setUp(folder);
        // Taken after the setup and compared after the refusal, so a temporary entry left behind
        // would show as well as a changed file.
        const std::map<QString, QByteArray> before = treeOf(folder);
        WindowModel model;
        // ownFilesOnly is the mode for Save As. Without the argument writeProject() keeps foreign
        // files and writes beside them.
        const std::optional<QString> error = writeProject(
            model, QUrl::fromLocalFile(folder + "/Notes.Kestrum"), ProjectPackage::Existing::ownFilesOnly);
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->contains("“Notes.Kestrum”")) << error->toStdString();
        EXPECT_TRUE(error->contains(c.reason)) << error->toStdString();
        EXPECT_EQ(treeOf(folder), before);
    }
}

// Save As to a place that holds nothing, or only a project's own files, writes the project there.
TEST(ProjectDocument, SaveAsWritesWhereOnlyAProjectsOwnFilesAre) {
    struct Case {
        const char* name;
        std::function<void(const QString& folder)> setUp;
        // What the enclosing folder must hold afterwards; a linked project has its real folder
        // beside the link.
        QStringList besidePackage;
    };
    const Case cases[] = {
        {"nothing", [](const QString&) {}, {"Notes.Kestrum"}},
        {"empty folder",
         [](const QString& folder) { QDir().mkpath(folder + "/Notes.Kestrum"); },
         {"Notes.Kestrum"}},
        {"project",
         [](const QString& folder) { writePackageIn(folder + "/Notes.Kestrum"); },
         {"Notes.Kestrum"}},
        {"project with an abandoned document",
         [](const QString& folder) {
             writePackageIn(folder + "/Notes.Kestrum");
             // The leftover of a killed save, with a document cut off after its first character.
             // The mark makes it count as the project's own, so it does not lead to a refusal.
             writeFile(folder + "/Notes.Kestrum/.document.json.saving-Ab12Cd", "{");
             markAsMadeBySave(folder + "/Notes.Kestrum/.document.json.saving-Ab12Cd");
         },
         {"Notes.Kestrum"}},
        {"link to a project",
         [](const QString& folder) {
             writePackageIn(folder + "/real");
             QFile::link(folder + "/real", folder + "/Notes.Kestrum");
         },
         {"Notes.Kestrum", "real"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = testFolder() + '/' + c.name;
        QDir().mkpath(folder);
        c.setUp(folder);
        WindowModel model;
        model.setFilterText("keys");
        const QUrl url = QUrl::fromLocalFile(folder + "/Notes.Kestrum");
        ASSERT_EQ(writeProject(model, url, ProjectPackage::Existing::ownFilesOnly), std::nullopt);
        EXPECT_EQ(readProject(url).state->filterText, "keys");
        // Just the document is left, so the abandoned temporary one was cleared away by this save.
        EXPECT_EQ(entriesOf(url.toLocalFile()), QStringList{"document.json"});
        EXPECT_EQ(entriesOf(folder), c.besidePackage);
    }
}

// What a save killed half-way leaves beside the package (its staging folder, empty or holding the
// document) or inside it (a temporary document) goes at the next save of that package, on both
// roads: the package made new, and the package saved into. Nothing else goes: an entry without the
// mark a save puts on what it makes (a user's file or folder of such a name), a folder holding
// other files, a link, a name of another package, an entry a running save holds.
TEST(ProjectDocument, SaveRemovesWhatAKilledSaveOfThatProjectLeft) {
    // One entry laid out before the save and what must become of it. An entry is removed only if
    // it has the mark, and the mark alone is not enough: the name, the kind and the contents must
    // fit too.
    struct Leftover {
        QString name;
        std::function<void(const QString& path)> make;
        // Whether the mark is put on after the entry is made. The same name and contents with
        // false here stand for a user's own entry.
        bool madeBySave;
        bool removed;
    };
    const auto folder = [](const QString& path) { QDir().mkpath(path); };
    const auto folderWithDocument = [](const QString& path) {
        QDir().mkpath(path);
        writeFile(path + "/document.json", "{");
    };
    // Of the marked entries here the first two go. The others stay because of a foreign file, a
    // plain file where a folder is due, the further ending .old, the name of another package, or
    // the lock taken below.
    const QList<Leftover> beside = {
        {".p.Kestrum.saving-a1B2c3", folder, true, true},
        {".p.Kestrum.saving-d4E5f6", folderWithDocument, true, true},
        {".p.Kestrum.saving-g7H8i9",
         [](const QString& path) {
             QDir().mkpath(path);
             writeFile(path + "/document.json", "{");
             writeFile(path + "/other.txt", "x");
         },
         true, false},
        {".p.Kestrum.saving-j1K2l3",
         [](const QString& path) { QFile::link(QFileInfo(path).absolutePath() + "/target", path); }, false,
         false},
        {".p.Kestrum.saving-v4W5x6", [](const QString& path) { writeFile(path, ""); }, true, false},
        {".p.Kestrum.saving-s1T2u3.old", folderWithDocument, true, false},
        {".q.Kestrum.saving-p7Q8r9", folder, true, false},
        {".p.Kestrum.saving-m4N5o6", folder, true, false}, // held below
        // The user's own, named like ours.
        {".p.Kestrum.saving-abc123",
         [](const QString& path) {
             QDir().mkpath(path);
             writeFile(path + "/mine.txt", "userdata");
         },
         false, false},
        {".p.Kestrum.saving-emptyy", folder, false, false},
        {".p.Kestrum.saving-w1X2y3", folderWithDocument, false, false},
    };
    // The same rules for temporary documents in the package: the first is removed, while the
    // locked one, the link and the unmarked file stay. They are laid out only on the road where
    // the package exists.
    const QList<Leftover> inside = {
        {".document.json.saving-Ab12Cd", [](const QString& path) { writeFile(path, "{"); }, true, true},
        {".document.json.saving-Ef34Gh", [](const QString& path) { writeFile(path, "{"); }, true,
         false}, // held below
        {".document.json.saving-Ij56Kl",
         [](const QString& path) {
             QFile::link(QFileInfo(path).absolutePath() + "/../target/kept.txt", path);
         },
         false, false},
        // The user's own, named like ours.
        {".document.json.saving-Zz9yX8", [](const QString& path) { writeFile(path, "userdata"); }, false,
         false},
    };
    const struct {
        const char* name;
        bool packageExists;
    } roads[] = {{"new package", false}, {"existing package", true}};
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        const QString base = testFolder() + '/' + road.name;
        const QString package = base + "/p.Kestrum";
        // The links among the leftovers point here, so a clean-up that followed a link would show
        // in this folder.
        QDir().mkpath(base + "/target");
        writeFile(base + "/target/kept.txt", "kept");
        for (const Leftover& leftover : beside) {
            leftover.make(base + '/' + leftover.name);
            if (leftover.madeBySave)
                markAsMadeBySave(base + '/' + leftover.name);
        }
        if (road.packageExists) {
            writePackageIn(package);
            for (const Leftover& leftover : inside) {
                leftover.make(package + '/' + leftover.name);
                if (leftover.madeBySave)
                    markAsMadeBySave(package + '/' + leftover.name);
            }
        }
        // Held as a running save holds them.
        QList<int> held;
        // On the road without a package the second path does not exist, so open() fails and only
        // the staging folder is held.
        for (const QString& path :
             {base + "/.p.Kestrum.saving-m4N5o6", package + "/.document.json.saving-Ef34Gh"}) {
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            // A shared lock is enough to make an attempt at an exclusive one fail. It belongs to
            // the open file, so the descriptor has to stay open until the save is over.
            ASSERT_EQ(::flock(fd, LOCK_SH), 0);
            held.append(fd);
        }

        WindowModel model;
        const std::optional<QString> error = writeProject(model, QUrl::fromLocalFile(package));
        // Closing releases the locks, and it comes before the assertion because an ASSERT that
        // fails would leave the test with the descriptors open.
        for (const int fd : held)
            ::close(fd);
        ASSERT_EQ(error, std::nullopt);
        for (const Leftover& leftover : beside) {
            SCOPED_TRACE(leftover.name.toStdString());
            // The two truth values must differ: an entry is there exactly when it was not to be
            // removed. exists() follows links, so isSymLink() is asked as well to count a link
            // whose target has gone.
            EXPECT_NE(QFileInfo(base + '/' + leftover.name).exists() ||
                          QFileInfo(base + '/' + leftover.name).isSymLink(),
                      leftover.removed);
        }
        if (road.packageExists) {
            for (const Leftover& leftover : inside) {
                SCOPED_TRACE(leftover.name.toStdString());
                EXPECT_NE(QFileInfo(package + '/' + leftover.name).exists() ||
                              QFileInfo(package + '/' + leftover.name).isSymLink(),
                          leftover.removed);
            }
        }
        // Checked on both roads, because a link to this folder stands beside the package each
        // time.
        EXPECT_EQ(treeOf(base + "/target"), (std::map<QString, QByteArray>{{"kept.txt", "kept"}}));
        // The clean-up must not cost the save its own work: the package has to be readable
        // afterwards, with entries left beside it or in it.
        EXPECT_TRUE(readProject(QUrl::fromLocalFile(package)).state);
    }
}

TEST(ProjectDocument, SaveFailingHalfWayLeavesTheOldProject) {
    WindowModel oldModel;
    const QUrl url = packageUrl("keep.Kestrum");
    // An untouched model is saved first, so the old project can be known later by the sample
    // document it holds.
    ASSERT_FALSE(writeProject(oldModel, url));

    // A file size limit makes the write of a large document fail part of the way through.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    rlimit limited = previous;
    // Only the soft limit is lowered, to 1,048,576 bytes, so the process may raise it again. As
    // SIGXFSZ is ignored, a write past the limit returns an error instead of ending the process.
    limited.rlim_cur = 1 << 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    WindowModel bigModel;
    // The input has 3,145,728 characters, about three times the limit, so the write starts well
    // and fails on the way.
    bigModel.setJsonInput(QString(3 << 20, QLatin1Char('x')));
    const std::optional<QString> error = writeProject(bigModel, url);
    // Put back before any assertion, since the limit holds for the whole process and would also
    // hit the tests that follow.
    setrlimit(RLIMIT_FSIZE, &previous);

    ASSERT_TRUE(error);
    const ReadResult result = readProject(url);
    ASSERT_TRUE(result.state);
    // The old text is complete, so the large document never took the place of the old one, not
    // even in part.
    EXPECT_EQ(result.state->jsonInput, WindowModel::sampleDocument());
    // The partly written copy is gone as well, with nothing left beside the package.
    EXPECT_EQ(folderEntries(), QStringList{"keep.Kestrum"});
}

// The look right before the new document takes its place sees what is there then (the package's
// folder with its document, or no package when the write makes one); declined, the write leaves
// the place as it was, with nothing of its own behind, and returns the reason.
TEST(ProjectDocument, AWriteDeclinedRightBeforeItsRenameLeavesThePlaceAsItWas) {
    const struct {
        const char* name;
        bool packageThere;
        bool decline;
    } cases[] = {
        {"package there, declined", true, true},
        {"package there, replaced", true, false},
        {"no package, declined", false, true},
        {"no package, made", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = testFolder() + '/' + c.name;
        QDir().mkpath(folder);
        const QString package = folder + "/P.Kestrum";
        if (c.packageThere)
            writePackageIn(package);
        const std::map<QString, QByteArray> before = treeOf(folder);
        // This text stays if the check is never called, so a write that skips it fails below even
        // when its outcome is right.
        QByteArray seen = "not asked";
        // The check gets an open descriptor of the package's folder, or a negative number when
        // there is none yet. Returning a text stops the write, and an empty optional lets it go
        // on.
        const ProjectPackage::ReplaceCheck check = [&](int packageFolder) -> std::optional<QString> {
            seen = "no package";
            if (packageFolder >= 0) {
                QByteArray bytes;
                // The document is read relative to the descriptor, so it comes from the very
                // folder the write is working on and not from whatever the path names by now.
                EXPECT_EQ(readRegularFileAt(packageFolder, "document.json", storedFileLimit, bytes),
                          std::nullopt);
                seen = bytes;
            }
            return c.decline ? std::optional<QString>("declined") : std::nullopt;
        };
        bool replaced = false;
        const std::optional<QString> error =
            ProjectPackage::write(package, "document.json", "{\"new\": true}",
                                  ProjectPackage::Existing::otherFilesKept, check, &replaced);
        // The check must see the old bytes: the new document may not be in place yet when the
        // question is asked.
        EXPECT_EQ(seen, c.packageThere ? before.at("P.Kestrum/document.json") : QByteArray("no package"));
        // The flag also becomes true when there was no package before, so it tells that the
        // document took its place and not that an older one was there.
        EXPECT_EQ(replaced, !c.decline);
        if (c.decline) {
            // The caller gets the check's own text back unchanged and can show it as the reason.
            EXPECT_EQ(error, "declined");
            // The tree covers hidden entries too, so neither a temporary document nor a staging
            // folder may remain after the refusal.
            EXPECT_EQ(treeOf(folder), before);
        } else {
            EXPECT_EQ(error, std::nullopt);
            EXPECT_EQ(treeOf(package), (std::map<QString, QByteArray>{{"document.json", "{\"new\": true}"}}));
            EXPECT_EQ(entriesOf(folder), QStringList{"P.Kestrum"});
        }
    }
}

TEST(ProjectDocument, LargeInputSurvivesSaveAndReopen) {
    WindowModel model;
    // With its two quotes the input has 25,000,002 characters, and the output adds 21,000,000.
    // Reading must not refuse or shorten what a save was able to write.
    const QString input = QStringLiteral("\"") + QString(25'000'000, QLatin1Char('a')) + QStringLiteral("\"");
    model.setJsonInput(input);
    model.setOutputText(QString(21'000'000, QLatin1Char('b')));
    const QUrl url = packageUrl("big.Kestrum");
    ASSERT_FALSE(writeProject(model, url));
    const ReadResult result = readProject(url);
    ASSERT_TRUE(result.state);
    EXPECT_EQ(result.state->jsonInput, input);
    EXPECT_EQ(result.state->outputText.size(), 21'000'000);
}

// The package a path typed in Save As is saved as: a path inside a package is that package,
// however it is spelled, so no package is made inside another.
TEST(ProjectDocument, ThePackageAChosenPathIsSavedAs) {
    const QString folder = testFolder();
    writePackageIn(folder + "/A.Kestrum");
    // The suffix in capitals shows that a package is recognised whatever the case of its ending.
    writePackageIn(folder + "/C.KESTRUM");
    QDir().mkpath(folder + "/plain");
    // The links have no package ending, so only following them reveals that a path through them
    // lies in a package.
    ASSERT_TRUE(QFile::link(folder + "/A.Kestrum", folder + "/LinkToA"));
    ASSERT_TRUE(QFile::link(folder + "/A.Kestrum", folder + "/plain/LinkToA"));
    const QString a = folder + "/A.Kestrum";
    // The ending is added only where none is there: data.json becomes data.json.Kestrum, while
    // New.kestrum stays. Below a package the rest of the path is dropped, also when it does not
    // exist, when it holds two dots, or when the package itself is missing. A link is replaced by
    // the package it names.
    const struct {
        QString chosen;
        QString saved;
    } cases[] = {
        {folder + "/New", folder + "/New.Kestrum"},
        {folder + "/New.kestrum", folder + "/New.kestrum"},
        {folder + "/New.Kestrum/", folder + "/New.Kestrum"},
        {folder + "/plain/data.json", folder + "/plain/data.json.Kestrum"},
        {a, a},
        {a + "/document.json", a},
        {a + "/document.json/", a},
        {a + "/notes", a},
        {a + "/sub/deeper/x.json", a},
        {a + "/sub/../document.json", a},
        {folder + "/plain/../A.Kestrum/document.json", a},
        {folder + "/LinkToA/document.json", a},
        {folder + "/plain/LinkToA/notes/", a},
        {folder + "/C.KESTRUM/document.json", folder + "/C.KESTRUM"},
        {folder + "/Missing.Kestrum/document.json", folder + "/Missing.Kestrum"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen.toStdString());
        EXPECT_EQ(savedPackagePath(c.chosen), c.saved);
    }
}

TEST(ProjectDocument, ProposedNames) {
    WindowModel model;
    EXPECT_EQ(proposedProjectName(model), "Untitled.Kestrum");
    // The name of the document serves as long as the window has no project: data.json loses its
    // ending and gets the project's.
    model.setDocumentURL(QUrl::fromLocalFile("/tmp/data.json"));
    EXPECT_EQ(proposedProjectName(model), "data.Kestrum");
    model.setProjectURL(QUrl::fromLocalFile("/tmp/work.kestrum/"));
    // The project's own name wins over the document's, which is still set. The slash at the end is
    // dropped and the ending keeps its spelling.
    EXPECT_EQ(proposedProjectName(model), "work.kestrum");
    EXPECT_TRUE(isProjectPath("/tmp/work.KESTRUM"));
    EXPECT_FALSE(isProjectPath("/tmp/work.json"));
}

} // namespace
