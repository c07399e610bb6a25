#include "Kestrum/Model/ProjectDocument.h"

#include "Kestrum/Model/SessionManager.h"
#include "Kestrum/Model/WindowModel.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace {

using namespace ProjectDocument;

using testsupport::testFolder;

QStringList folderEntries() {
    return QDir(testFolder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
}

QUrl packageUrl(const QString& name) {
    return QUrl::fromLocalFile(testFolder() + '/' + name);
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

void writePackage(const QString& name, const QByteArray& document) {
    QDir(testFolder()).mkpath(name);
    writeFile(testFolder() + '/' + name + "/document.json", document);
}

const char* kGoodState = R"({"jsonInput":"[1]","filterText":".[0]","outputText":"1","isError":false,)"
                         R"("isCompact":false,"isRaw":false,"frame":[[0,0],[10,10]],)"
                         R"("documentURL":"file:///tmp/in.json","projectURL":"file:///tmp/p.Kestrum",)"
                         R"("projectBookmark":"YWJj","projectDirty":true})";

QByteArray projectBytes(const QByteArray& version) {
    QByteArray bytes = "{";
    if (!version.isNull())
        bytes += "\"formatVersion\":" + version + ",";
    return bytes + "\"state\":" + kGoodState + "}";
}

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
    ASSERT_FALSE(writeProject(model, url));
    const ReadResult result = readProject(url);
    ASSERT_TRUE(result.state) << result.errorDescription().toStdString();
    EXPECT_EQ(*result.state, projectState(model));
    EXPECT_EQ(result.state->variables->constFirst().value, "3");
    EXPECT_FALSE(result.state->documentURL);

    // Sorted keys, version 1, no location fields, nothing else in the package.
    const QByteArray text = [&] {
        QFile file(url.toLocalFile() + "/document.json");
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();
    const QJsonObject root = QJsonDocument::fromJson(text).object();
    EXPECT_EQ(root.value("formatVersion").toInt(), 1);
    for (const char* key : {"documentURL", "projectURL", "projectBookmark", "projectDirty"})
        EXPECT_FALSE(root.value("state").toObject().contains(key)) << key;
    EXPECT_LT(text.indexOf("\"formatVersion\""), text.indexOf("\"state\""));
    EXPECT_LT(text.indexOf("\"filterText\""), text.indexOf("\"frame\""));
    EXPECT_LT(text.indexOf("\"sortKeys\""), text.indexOf("\"splitFraction\""));
    EXPECT_TRUE(text.contains("\n"));
    EXPECT_EQ(QDir(url.toLocalFile()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList{"document.json"});
}

TEST(ProjectDocument, VersionRules) {
    struct Case {
        QByteArray version;
        bool reads;
    };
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
    EXPECT_FALSE(result.state->documentURL || result.state->projectURL || result.state->projectBookmark ||
                 result.state->projectDirty);
    EXPECT_EQ(result.state->filterText, ".[0]");
}

TEST(ProjectDocument, MissingDocumentIsAFileError) {
    QDir(testFolder()).mkpath("empty.Kestrum");
    const ReadResult result = readProject(packageUrl("empty.Kestrum"));
    EXPECT_FALSE(result.state);
    EXPECT_TRUE(std::holds_alternative<FileError>(result.error));
    EXPECT_TRUE(result.errorDescription().contains("document.json"));
}

TEST(ProjectDocument, SaveReplacesAPackageThatHeldOtherFiles) {
    writePackage("old.Kestrum", projectBytes("1"));
    writeFile(testFolder() + "/old.Kestrum/notes.txt", "x");
    WindowModel model;
    ASSERT_FALSE(writeProject(model, packageUrl("old.Kestrum")));
    EXPECT_EQ(
        QDir(packageUrl("old.Kestrum").toLocalFile()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
        QStringList{"document.json"});
    EXPECT_EQ(readProject(packageUrl("old.Kestrum")).state->jsonInput, WindowModel::sampleDocument());
    // No staging folders are left beside it.
    EXPECT_EQ(folderEntries(), QStringList{"old.Kestrum"});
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
    ASSERT_TRUE(readProject(url).state);

    WindowModel model;
    model.setFilterText("keys");
    ASSERT_EQ(writeProject(model, url), std::nullopt);
    EXPECT_EQ(QFileInfo(url.toLocalFile()).symLinkTarget(), real);
    EXPECT_EQ(QDir(real).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              (QStringList{"document.json", "sub", "top.txt"}));
    EXPECT_TRUE(QFile::exists(real + "/top.txt"));
    EXPECT_TRUE(QFile::exists(real + "/sub/a.txt"));
    const ReadResult reread = readProject(url);
    ASSERT_TRUE(reread.state);
    EXPECT_EQ(reread.state->filterText, "keys");
    EXPECT_EQ(folderEntries(), (QStringList{"p.Kestrum", "real"}));
}

// A link to a file, or to nothing, is refused, and what it names stays as it was.
TEST(ProjectDocument, SaveThroughALinkToNoFolderIsRefused) {
    writeFile(testFolder() + "/plain.txt", "keep");
    ASSERT_TRUE(QFile::link(testFolder() + "/plain.txt", testFolder() + "/file.Kestrum"));
    ASSERT_TRUE(QFile::link(testFolder() + "/nowhere", testFolder() + "/dangling.Kestrum"));
    WindowModel model;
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
    EXPECT_EQ(
        QDir(testFolder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System),
        (QStringList{"dangling.Kestrum", "file.Kestrum", "plain.txt"}));
}

// Replacing a real package removes what it held, but a link inside it goes as a link: the
// folder it named keeps its files.
TEST(ProjectDocument, SaveReplacingAPackageNeverFollowsALinkInside) {
    writePackage("held.Kestrum", projectBytes("1"));
    const QString outside = testFolder() + "/outside";
    QDir().mkpath(outside);
    writeFile(outside + "/keep.txt", "keep");
    ASSERT_TRUE(QFile::link(outside, testFolder() + "/held.Kestrum/linked"));
    WindowModel model;
    ASSERT_EQ(writeProject(model, packageUrl("held.Kestrum")), std::nullopt);
    EXPECT_EQ(QDir(testFolder() + "/held.Kestrum").entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList{"document.json"});
    EXPECT_TRUE(QFile::exists(outside + "/keep.txt"));
    EXPECT_EQ(folderEntries(), (QStringList{"held.Kestrum", "outside"}));
}

TEST(ProjectDocument, SaveFailingHalfWayLeavesTheOldProject) {
    WindowModel oldModel;
    const QUrl url = packageUrl("keep.Kestrum");
    ASSERT_FALSE(writeProject(oldModel, url));

    // A file size limit makes the write of a large document fail part of the way through.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    rlimit limited = previous;
    limited.rlim_cur = 1 << 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    WindowModel bigModel;
    bigModel.setJsonInput(QString(3 << 20, QLatin1Char('x')));
    const std::optional<QString> error = writeProject(bigModel, url);
    setrlimit(RLIMIT_FSIZE, &previous);

    ASSERT_TRUE(error);
    const ReadResult result = readProject(url);
    ASSERT_TRUE(result.state);
    EXPECT_EQ(result.state->jsonInput, WindowModel::sampleDocument());
    EXPECT_EQ(folderEntries(), QStringList{"keep.Kestrum"});
}

TEST(ProjectDocument, LargeInputSurvivesSaveAndReopen) {
    WindowModel model;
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

TEST(ProjectDocument, ProposedNames) {
    WindowModel model;
    EXPECT_EQ(proposedProjectName(model), "Untitled.Kestrum");
    model.setDocumentURL(QUrl::fromLocalFile("/tmp/data.json"));
    EXPECT_EQ(proposedProjectName(model), "data.Kestrum");
    model.setProjectURL(QUrl::fromLocalFile("/tmp/work.kestrum/"));
    EXPECT_EQ(proposedProjectName(model), "work.kestrum");
    EXPECT_TRUE(isProjectPath("/tmp/work.KESTRUM"));
    EXPECT_FALSE(isProjectPath("/tmp/work.json"));
}

} // namespace
