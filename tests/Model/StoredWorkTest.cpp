// What comes back of a window's work at the next launch, for every kind of window, clean or
// edited, every input size, every way the program ends and whatever became of a project's package
// meanwhile: one table, driven through the session's real saves and its real launch read.

#include "Kestrum/Model/ProjectDocument.h"
#include "Kestrum/Model/SessionManager.h"
#include "Kestrum/Model/Utf8Size.h"
#include "Kestrum/Model/WindowModel.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using testsupport::fileBytes;

namespace {

enum class Kind { untitled, file, project };
enum class Size { small, fiveMegabytes, overTheSessionCap };
// How the program ends, at the level where endings differ: Quit, SIGTERM and SIGHUP (and SIGINT)
// end with the final save (saveFinalSession); kill -9, or a crash, ends with no save, so the
// session holds the last save after edits (the one 2 s after typing), and what was typed after it
// is gone.
enum class Ending { quitOrSignal, kill9 };
enum class Fate { nothing, savedElsewhere, replaced, reindented, newerFormat, damaged, removed };
// What the user changed: nothing, the filter and options, or those and the input as well.
enum class Edit { none, filter, input };

const char* name(Kind kind) {
    switch (kind) {
    case Kind::untitled:
        return "untitled";
    case Kind::file:
        return "file";
    case Kind::project:
        return "project";
    }
    return "";
}
const char* name(Size size) {
    switch (size) {
    case Size::small:
        return "small input";
    case Size::fiveMegabytes:
        return "5 MB input";
    case Size::overTheSessionCap:
        return "input over the session's cap";
    }
    return "";
}
const char* name(Edit edit) {
    switch (edit) {
    case Edit::none:
        return "clean";
    case Edit::filter:
        return "filter edited";
    case Edit::input:
        return "filter and input edited";
    }
    return "";
}
const char* name(Ending ending) {
    return ending == Ending::kill9 ? "kill -9" : "Quit, SIGTERM or SIGHUP";
}
const char* name(Fate fate) {
    switch (fate) {
    case Fate::nothing:
        return "package untouched";
    case Fate::savedElsewhere:
        return "package saved from elsewhere";
    case Fate::replaced:
        return "package replaced by another project";
    case Fate::reindented:
        return "package re-indented";
    case Fate::newerFormat:
        return "package in a newer format";
    case Fate::damaged:
        return "package damaged";
    case Fate::removed:
        return "package removed";
    }
    return "";
}

// Where the restored window's filter and options come from.
enum class Work {
    session, // the session's copy: the user's edits (up to the last save kill -9 left)
    package, // what the package holds now
};
// Where a clean project window's input comes from when the session file does not hold it (its
// package holds it; an edited window's input is kept in a file of its own and always comes back).
enum class LargeInput { fromPackage, missing };
using Notice = SessionManager::RestoreNotice::Kind;

// What comes back of a project window, by clean or edited and what became of its package.
struct ProjectOutcome {
    Work work;
    LargeInput largeInput;
    bool dirty;
    bool bound;
    Notice notice;
};

ProjectOutcome projectOutcome(bool edited, Fate fate) {
    switch (fate) {
    case Fate::nothing:
        return {Work::session, LargeInput::fromPackage, edited, true, Notice::none};
    case Fate::savedElsewhere:
    case Fate::replaced:
    case Fate::reindented:
        // A clean window is its package; edits are never dropped for a changed package: they
        // come back, and the window says the package changed (a save then asks first).
        return edited ? ProjectOutcome{Work::session, LargeInput::fromPackage, true, true,
                                       Notice::packageChanged}
                      : ProjectOutcome{Work::package, LargeInput::fromPackage, false, true, Notice::none};
    case Fate::newerFormat:
    case Fate::damaged:
        // Never bound to a package this version cannot read: no save can write over it.
        return {Work::session, LargeInput::missing, false, false, Notice::packageUnreadable};
    case Fate::removed:
        // Its contents are nowhere else: marked edited, so closing it asks.
        return {Work::session, LargeInput::missing, true, true, Notice::packageMissing};
    }
    return {};
}

// The session's cap for the rows over it, so that they need no 20 MB texts (the cap's own size is
// tested elsewhere; what happens above it is the same).
constexpr qint64 kLowerSessionCap = 1'000'000;

QString inputOfSize(Size size, int a) {
    const QString small = QStringLiteral("{\"a\": %1, \"b\": 2}").arg(a);
    switch (size) {
    case Size::small:
        return small;
    case Size::fiveMegabytes:
        return QStringLiteral("{\"a\": %1, \"b\": 2, \"pad\": \"%2\"}").arg(a).arg(QString(5'000'000, 'x'));
    case Size::overTheSessionCap:
        return QStringLiteral("{\"a\": %1, \"b\": 2, \"pad\": \"%2\"}")
            .arg(a)
            .arg(QString(int(kLowerSessionCap), 'x'));
    }
    return small;
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The same document with each line's leading spaces halved, as an editor re-indenting it leaves it.
QByteArray reindented(const QByteArray& bytes) {
    QByteArray out;
    out.reserve(bytes.size());
    for (const QByteArray& line : bytes.split('\n')) {
        qsizetype spaces = 0;
        while (spaces < line.size() && line[spaces] == ' ')
            ++spaces;
        out.append(QByteArray(spaces / 2, ' '));
        out.append(QByteArrayView(line).sliced(spaces));
        out.append('\n');
    }
    out.chop(1);
    return out;
}

QByteArray newerFormat(const QByteArray& bytes) {
    QJsonObject document = QJsonDocument::fromJson(bytes).object();
    QJsonObject state = document.value("state").toObject();
    state.insert("filterText", ".newer");
    document.insert("state", state);
    document.insert("formatVersion", 2);
    document.insert("somethingNew", true);
    return QJsonDocument(document).toJson();
}

// The packages and files of one input size, made once for every row of that size.
struct SizeFixture {
    QString folder;
    QString input;            // the window's input, and its project's
    QString otherInput;       // the input of the project that replaces the package
    QString firstEditedInput; // the input as the user's first edit leaves it
    QString lastEditedInput;  // and as the last one does
    QString inputFile;
    QByteArray document;       // the project as the window opened it
    QByteArray savedElsewhere; // the same project saved from elsewhere with other work
    QByteArray replacement;    // another project's document
    WindowState opened;        // the project's state as Open read it
};

SizeFixture makeFixture(Size size) {
    SizeFixture fixture;
    fixture.folder = testsupport::testFolder() + '/' + QString::fromLatin1(name(size)).replace(' ', '-');
    QDir().mkpath(fixture.folder);
    fixture.input = inputOfSize(size, 1);
    fixture.otherInput = inputOfSize(size, 9);
    fixture.firstEditedInput = inputOfSize(size, 2);
    fixture.lastEditedInput = inputOfSize(size, 3);
    fixture.inputFile = fixture.folder + "/log.jsonl";
    writeBytes(fixture.inputFile, fixture.input.toUtf8());

    const auto document = [&](const QString& input, const QString& filter) {
        WindowModel model;
        model.setJsonInput(input);
        model.setFilterText(filter);
        const QUrl package = QUrl::fromLocalFile(fixture.folder + "/made.Kestrum");
        EXPECT_EQ(ProjectDocument::writeProject(model, package), std::nullopt);
        return fileBytes(ProjectDocument::documentPath(package));
    };
    fixture.document = document(fixture.input, ".a");
    fixture.savedElsewhere = document(fixture.input, ".b");
    fixture.replacement = document(fixture.otherInput, ".other");
    ProjectDocument::ReadResult read = ProjectDocument::decodeProject(fixture.document);
    EXPECT_TRUE(read.state);
    fixture.opened = *read.state;
    fixture.opened.projectDocumentDigest = ProjectDocument::contentsDigest(fixture.document);
    return fixture;
}

const QString kFirstEdit = QStringLiteral(".a | . + 1");
const QString kLastEdit = QStringLiteral(".a | . + 2");

// Every option of a window the user may change, as the first edit sets them.
void editOptions(WindowModel& model) {
    model.setIsCompact(true);
    model.setSortKeys(true);
    model.setInputMode(InputMode::slurp);
    model.setVariables({{.name = QStringLiteral("limit"), .value = QStringLiteral("3")}});
    model.setSplitFraction(0.3);
    model.setHistory({kFirstEdit, QStringLiteral(".a")});
}

bool hasEditedOptions(const WindowState& state) {
    return state.isCompact && state.sortKeys == true && state.inputMode == InputMode::slurp &&
           state.variables.value_or(QList<JQVariable>()).size() == 1 && state.splitFraction == 0.3 &&
           state.history == QStringList({kFirstEdit, QStringLiteral(".a")});
}

// One background save, as the one 2 s after an edit, written before this returns.
void saveAfterEdits(SessionManager& manager) {
    QSignalSpy saved(&manager, &SessionManager::sessionSaved);
    manager.saveSessionInBackground();
    ASSERT_TRUE(testsupport::waitFor([&] { return !saved.isEmpty(); }, 30000));
}

void befall(Fate fate, const QString& package, const SizeFixture& fixture) {
    const QString document = package + "/document.json";
    switch (fate) {
    case Fate::nothing:
        break;
    case Fate::savedElsewhere:
        writeBytes(document, fixture.savedElsewhere);
        break;
    case Fate::replaced: {
        // Another project's folder put in its place, with a time older than the session's.
        ASSERT_TRUE(QDir(package).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(package));
        writeBytes(document, fixture.replacement);
        const timespec older[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(document).constData(), older, 0), 0);
        break;
    }
    case Fate::reindented:
        writeBytes(document, reindented(fixture.document));
        break;
    case Fate::newerFormat:
        writeBytes(document, newerFormat(fixture.document));
        break;
    case Fate::damaged:
        writeBytes(document, fixture.document.first(fixture.document.size() / 2));
        break;
    case Fate::removed:
        ASSERT_TRUE(QDir(package).removeRecursively());
        break;
    }
}

// Sets the input as the input pane hands it over: a large one as bytes the session reads off the
// main thread.
void setInput(WindowModel& model, Size size, const QString& input) {
    if (size == Size::small) {
        model.setJsonInput(input);
        return;
    }
    const QByteArray utf8 = input.toUtf8();
    model.setJsonInputFromPane(utf8.size(), [utf8] { return utf8; });
}

void checkRow(const SizeFixture& fixture, Size size, Kind kind, Edit edit, Ending ending, Fate fate) {
    const bool edited = edit != Edit::none;
    const QString rowFolder =
        fixture.folder +
        QStringLiteral("/%1-%2-%3-%4").arg(int(kind)).arg(int(edit)).arg(int(ending)).arg(int(fate));
    ASSERT_TRUE(QDir().mkpath(rowFolder));
    const QString packagePath = rowFolder + "/P.Kestrum";
    const QUrl package = QUrl::fromLocalFile(packagePath);

    // The window as it was opened.
    std::optional<WindowModel> model;
    if (kind == Kind::project) {
        ASSERT_TRUE(QDir().mkpath(packagePath));
        writeBytes(packagePath + "/document.json", fixture.document);
        model.emplace(fixture.opened);
        model->setProjectURL(package);
    } else {
        model.emplace();
        setInput(*model, size, fixture.input);
        model->setFilterText(QStringLiteral(".a"));
        if (kind == Kind::file)
            model->setDocumentURL(QUrl::fromLocalFile(fixture.inputFile));
    }
    model->setWindowFrameSource([] { return QRectF(30, 40, 900, 600); });
    SessionManager manager;
    QObject window;
    manager.registerSessionProvider(&*model, &window);
    if (edited) {
        model->setFilterText(kFirstEdit);
        editOptions(*model);
        if (edit == Edit::input)
            setInput(*model, size, fixture.firstEditedInput);
        if (kind == Kind::project)
            model->setProjectDirty(true);
    }
    saveAfterEdits(manager);
    if (edited) {
        // Typed a moment before the end: only a final save keeps it.
        model->setFilterText(kLastEdit);
        if (edit == Edit::input)
            setInput(*model, size, fixture.lastEditedInput);
    }
    if (ending != Ending::kill9)
        manager.saveFinalSession();
    if (kind == Kind::project)
        befall(fate, packagePath, fixture);

    QList<SessionManager::RestoreNotice> notices;
    const QList<WindowState> states = SessionManager::loadSessionStates(nullptr, &notices);
    ASSERT_EQ(states.size(), 1);
    ASSERT_EQ(notices.size(), 1);
    const WindowState& state = states[0];
    const WindowModel restored(state);
    const bool overCap = size == Size::overTheSessionCap;
    EXPECT_EQ(state.frame, QRectF(30, 40, 900, 600));

    const QString editedFilter = ending == Ending::kill9 ? kFirstEdit : kLastEdit;
    // The input as the user left it (up to the last save kill -9 left), at every size.
    QString sessionInput = fixture.input;
    if (edit == Edit::input)
        sessionInput = ending == Ending::kill9 ? fixture.firstEditedInput : fixture.lastEditedInput;
    // The session file stays small: an input too large for it is in a file of its own.
    if (overCap) {
        EXPECT_LT(fileBytes(SessionManager::sessionFilePath()).size(), kLowerSessionCap);
    }
    if (kind != Kind::project) {
        EXPECT_EQ(state.filterText, edited ? editedFilter : QStringLiteral(".a"));
        EXPECT_EQ(hasEditedOptions(state), edited);
        EXPECT_EQ(state.jsonInput.size(), sessionInput.size());
        EXPECT_TRUE(state.jsonInput == sessionInput);
        EXPECT_EQ(state.keptInput.has_value(), overCap);
        EXPECT_EQ(notices[0].kind, Notice::none);
        EXPECT_FALSE(restored.droppedInputByteCount());
        EXPECT_EQ(restored.jsonInput(), state.jsonInput);
        EXPECT_EQ(restored.keptInput(), state.keptInput);
        return;
    }

    const ProjectOutcome expected = projectOutcome(edited, fate);
    QString packageFilter = QStringLiteral(".a");
    QString packageInput = fixture.input;
    if (fate == Fate::savedElsewhere)
        packageFilter = QStringLiteral(".b");
    if (fate == Fate::replaced) {
        packageFilter = QStringLiteral(".other");
        packageInput = fixture.otherInput;
    }
    if (expected.work == Work::session) {
        EXPECT_EQ(state.filterText, edited ? editedFilter : QStringLiteral(".a"));
        EXPECT_EQ(hasEditedOptions(state), edited);
    } else {
        EXPECT_EQ(state.filterText, packageFilter);
        EXPECT_FALSE(hasEditedOptions(state));
    }
    QString expectedInput = expected.work == Work::package ? packageInput : sessionInput;
    if (overCap && !edited && expected.work == Work::session)
        expectedInput = expected.largeInput == LargeInput::fromPackage ? packageInput : QString();
    EXPECT_EQ(state.jsonInput.size(), expectedInput.size());
    EXPECT_TRUE(state.jsonInput == expectedInput);
    EXPECT_EQ(state.projectDirty.value_or(false), expected.dirty);
    EXPECT_EQ(restored.isProjectDirty(), expected.dirty);
    EXPECT_EQ(state.projectURL, expected.bound ? std::optional(package) : std::nullopt);
    EXPECT_EQ(notices[0].kind, expected.notice);
    if (expected.notice != Notice::none) {
        EXPECT_TRUE(notices[0].message.contains("P.Kestrum")) << notices[0].message.toStdString();
    }
    const bool inputMissing = overCap && !edited && expected.largeInput == LargeInput::missing;
    // A clean window's input is its package's; an edited one's is kept for it.
    EXPECT_EQ(state.keptInput.has_value(), overCap && edited && expected.work == Work::session);
    EXPECT_EQ(restored.droppedInputByteCount().has_value(), inputMissing);
    EXPECT_EQ(restored.outputText().contains("too large to keep in the session"), inputMissing);
    if (expected.bound && fate != Fate::removed) {
        // The digest of the document the window's work was made from: a save compares it with the
        // package and asks when they differ, as they do exactly when the package changed under edits.
        const QString onDisk = ProjectDocument::contentsDigest(fileBytes(packagePath + "/document.json"));
        EXPECT_EQ(state.projectDocumentDigest == onDisk, expected.notice != Notice::packageChanged);
    }
    if (fate == Fate::newerFormat || fate == Fate::damaged) {
        EXPECT_EQ(ProjectDocument::readProject(package).state, std::nullopt); // left as it was
    }
}

} // namespace

TEST(StoredWork, WhatComesBackForEveryWindowEndingAndPackageFate) {
    for (const Size size : {Size::small, Size::fiveMegabytes, Size::overTheSessionCap}) {
        SessionManager::setStoredTextLimit(size == Size::overTheSessionCap ? kLowerSessionCap : 0);
        const auto realCap = qScopeGuard([] { SessionManager::setStoredTextLimit(0); });
        const SizeFixture fixture = makeFixture(size);
        for (const Kind kind : {Kind::untitled, Kind::file, Kind::project}) {
            for (const Edit edit : {Edit::none, Edit::filter, Edit::input}) {
                for (const Ending ending : {Ending::quitOrSignal, Ending::kill9}) {
                    const QList<Fate> fates =
                        kind == Kind::project
                            ? QList<Fate>{Fate::nothing,    Fate::savedElsewhere, Fate::replaced,
                                          Fate::reindented, Fate::newerFormat,    Fate::damaged,
                                          Fate::removed}
                            : QList<Fate>{Fate::nothing};
                    for (const Fate fate : fates) {
                        SCOPED_TRACE(
                            std::string(name(kind)) + ", " + name(edit) + ", " + name(size) + ", " +
                            name(ending) +
                            (kind == Kind::project ? std::string(", ") + name(fate) : std::string()));
                        checkRow(fixture, size, kind, edit, ending, fate);
                    }
                }
            }
        }
    }
}

// The size of an input the session could not keep is the session's own record: a window that came
// back without its input says so in every save of the session until its input changes, and never
// writes it into a project.
TEST(StoredWork, TheRecordOfADroppedInputStaysInTheSessionUntilTheInputChanges) {
    WindowState stored;
    stored.filterText = QStringLiteral(".id");
    stored.documentURL = QUrl::fromLocalFile(testsupport::testFolder() + "/log.jsonl");
    stored.droppedInputByteCount = 20'000'042;
    WindowModel model(stored);
    EXPECT_EQ(model.droppedInputByteCount(), 20'000'042);
    EXPECT_TRUE(model.isError());
    EXPECT_EQ(model.outputText(), model.droppedInputNotice());

    const WindowState taken = SessionManager::takeState(model).state;
    EXPECT_EQ(taken.droppedInputByteCount, 20'000'042);
    EXPECT_EQ(taken.outputText, ""); // the explanation is no output of the filter
    EXPECT_FALSE(ProjectDocument::projectState(model).droppedInputByteCount);
    const QUrl package = QUrl::fromLocalFile(testsupport::testFolder() + "/Saved.Kestrum");
    ASSERT_EQ(ProjectDocument::writeProject(model, package), std::nullopt);
    EXPECT_FALSE(fileBytes(ProjectDocument::documentPath(package)).contains("droppedInputByteCount"));
    // Nor does Save, which builds the document on the pool. A window that knows no digest of the
    // document compares it with what it holds: the record is no difference, so nothing is asked
    // (without a presenter, a question would end the save unsaved).
    model.setProjectURL(package);
    for (const std::optional<QString>& digest :
         {std::optional(ProjectDocument::contentsDigest(fileBytes(ProjectDocument::documentPath(package)))),
          std::optional<QString>()}) {
        model.setProjectDocumentDigest(digest);
        std::optional<bool> saved;
        ProjectDocument::saveWindowProject(model, [&](bool done) { saved = done; });
        ASSERT_TRUE(testsupport::waitFor([&] { return saved.has_value(); }, 30000));
        EXPECT_TRUE(*saved) << digest.has_value();
        EXPECT_FALSE(fileBytes(ProjectDocument::documentPath(package)).contains("droppedInputByteCount"));
    }
    model.setProjectURL(std::nullopt);

    model.setJsonInput(QStringLiteral("[1]"));
    EXPECT_FALSE(model.droppedInputByteCount());
    EXPECT_FALSE(SessionManager::takeState(model).state.droppedInputByteCount);
}

// A session written by an earlier version marked a project window stored without its input with
// an empty digest: its edits come back over the package's input, still edited.
TEST(StoredWork, AnEarlierVersionsCopyWithoutItsInputKeepsItsEdits) {
    const QUrl package = QUrl::fromLocalFile(testsupport::testFolder() + "/Big.Kestrum");
    WindowModel source;
    source.setJsonInput(QStringLiteral("[1, 2, 3]"));
    source.setFilterText(QStringLiteral("length"));
    ASSERT_EQ(ProjectDocument::writeProject(source, package), std::nullopt);
    const timespec older[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(ProjectDocument::documentPath(package)).constData(),
                          older, 0),
              0);

    WindowState stored;
    stored.filterText = QStringLiteral("length * 2");
    stored.projectURL = package;
    stored.projectDirty = true;
    stored.projectDocumentDigest = QString();
    writeBytes(SessionManager::sessionFilePath(), QJsonDocument(QJsonArray{stored.toJson()}).toJson());

    QList<SessionManager::RestoreNotice> notices;
    const QList<WindowState> states = SessionManager::loadSessionStates(nullptr, &notices);
    ASSERT_EQ(states.size(), 1);
    EXPECT_EQ(states[0].filterText, "length * 2");
    EXPECT_EQ(states[0].jsonInput, "[1, 2, 3]");
    EXPECT_EQ(states[0].projectDirty, true);
    EXPECT_EQ(states[0].projectURL, package);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0].kind, SessionManager::RestoreNotice::Kind::none);
}
