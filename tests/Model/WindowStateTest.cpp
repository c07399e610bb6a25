/*
 * Checks how a window's saved state is read from JSON and written back. A small helper adds one
 * extra fragment to a fixed set of required keys, so each case differs from a readable state in a
 * single place. Reading is strict: a required key that is missing or a known key of the wrong type
 * refuses the whole state, while unknown keys are ignored. The remaining tests send a full state
 * through JSON and back and compare result types by value.
 */
#include "Kestrum/Model/WindowState.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// These are the seven required keys, without the outer braces so that read() can append to them.
// The frame is stored as two pairs, the origin and then the size.
const char* kRequired = R"("jsonInput":"{}","filterText":".a","outputText":"1","isError":false,)"
                        R"("isCompact":true,"isRaw":false,"frame":[[0,0],[1100,680]])";

// Text that doesn't parse, or whose top level is not an object, gives an empty object here, so
// arrays need separate handling.
QJsonObject object(const QString& json) {
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

// The extra text is a bare member such as "sortKeys":1, and the comma is added here. It must be
// valid JSON: a syntax error would yield an empty object, which is refused for its missing keys
// and looks like a refusal of the extra key.
std::optional<WindowState> read(const QString& extra, QString* error = nullptr) {
    QString json = QStringLiteral("{") + QLatin1String(kRequired);
    if (!extra.isEmpty())
        json += QLatin1Char(',') + extra;
    json += QLatin1Char('}');
    return WindowState::fromJson(object(json), error);
}

TEST(WindowState, RequiredKeysOnlyReadWithEveryOptionalEmpty) {
    const auto state = read({});
    ASSERT_TRUE(state);
    EXPECT_EQ(state->filterText, ".a");
    EXPECT_TRUE(state->isCompact);
    EXPECT_EQ(state->frame, QRectF(0, 0, 1100, 680));
    // Each optional converts to true when it holds a value, even if that value is false or zero,
    // so this checks presence and not contents.
    EXPECT_FALSE(state->history || state->sortKeys || state->indent || state->inputMode || state->variables ||
                 state->showsDebugPane || state->documentURL || state->splitFraction || state->projectURL ||
                 state->projectBookmark || state->projectDirty || state->projectDocumentDigest ||
                 state->droppedInputByteCount || state->keptInput);
}

TEST(WindowState, OptionalKeysNullUnknownAndMistyped) {
    struct Case {
        const char* extra;
        bool reads;
    };
    // Null counts as absent for an optional key. Byte counts must be whole and not negative, and a
    // kept input must carry a digest and a plain file name: a path that climbs out of the folder
    // or a name with a leading dot is refused.
    const Case cases[] = {
        {R"("history":null)", true},
        {R"("history":"a")", false},
        {R"("history":[".a", 1])", false},
        {R"("sortKeys":1)", false},
        {R"("indent":{"spaces":{"_0":2},"other":1})", true},
        {R"("indent":{})", false},
        {R"("inputMode":"Raw")", false},
        {R"("inputMode":"nullInput")", true},
        {R"("variables":[{"id":"6F9619FF-8B86-D011-B42D-00CF4FC964FF","name":"x","kind":"string"}])", false},
        {R"("documentURL":"")", false},
        {R"("documentURL":7)", false},
        {R"("splitFraction":"half")", false},
        {R"("projectBookmark":"not base64!")", false},
        {R"("projectBookmark":"YWJj")", true},
        {R"("projectDocumentDigest":7)", false},
        {R"("projectDocumentDigest":"00ff")", true},
        {R"("droppedInputByteCount":20000001)", true},
        {R"("droppedInputByteCount":"20000001")", false},
        {R"("droppedInputByteCount":-1)", false},
        {R"("droppedInputByteCount":1.5)", false},
        {R"("inputKept":{"byteCount":3,"digest":"ab","file":"session-input-1.txt"})", true},
        {R"("inputKept":{"byteCount":3,"digest":"ab","file":"../Kestrum.json"})", false},
        {R"("inputKept":{"byteCount":3,"digest":"ab","file":".hidden"})", false},
        {R"("inputKept":{"byteCount":-3,"digest":"ab","file":"a.txt"})", false},
        {R"("inputKept":{"byteCount":3,"file":"a.txt"})", false},
        {R"("inputKept":"a.txt")", false},
        {R"("projectDirty":null,"somethingElse":[1,2])", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra);
        EXPECT_EQ(read(QLatin1String(c.extra)).has_value(), c.reads);
    }
}

TEST(WindowState, RequiredKeyMissingNullOrMistypedFails) {
    // Each object has one fault: isError missing, isError null, a number as jsonInput, a frame
    // that is an object, or a frame without its size. Unlike an optional key, a required one may
    // not be null. The last document has an array at the top level.
    const char* documents[] = {
        R"({"jsonInput":"","filterText":"","outputText":"","isCompact":false,"isRaw":false,"frame":[[0,0],[1,1]]})",
        R"({"jsonInput":"","filterText":"","outputText":"","isError":null,"isCompact":false,"isRaw":false,"frame":[[0,0],[1,1]]})",
        R"({"jsonInput":1,"filterText":"","outputText":"","isError":false,"isCompact":false,"isRaw":false,"frame":[[0,0],[1,1]]})",
        R"({"jsonInput":"","filterText":"","outputText":"","isError":false,"isCompact":false,"isRaw":false,"frame":{"x":0}})",
        R"({"jsonInput":"","filterText":"","outputText":"","isError":false,"isCompact":false,"isRaw":false,"frame":[[0,0]]})",
        R"([])",
    };
    for (const char* document : documents) {
        SCOPED_TRACE(document);
        EXPECT_FALSE(WindowState::fromJson(QJsonDocument::fromJson(document).isArray()
                                               ? QJsonValue(QJsonDocument::fromJson(document).array())
                                               : QJsonValue(object(QLatin1String(document)))));
    }
}

TEST(WindowState, IndentErrorsAndClamping) {
    QString error;
    EXPECT_FALSE(read(R"("indent":{})", &error));
    EXPECT_EQ(error, "Invalid number of keys found, expected one.");
    EXPECT_EQ(read(R"("indent":{"spaces":{"_0":2},"other":1})")->indent, IndentStyle::spaces(2));
    // Widths outside -1 to 7 are moved to the nearer end instead of being refused, so 12 reads as
    // 7 and -4 as -1.
    EXPECT_EQ(read(R"("indent":{"spaces":{"_0":12}})")->indent, IndentStyle::spaces(7));
    EXPECT_EQ(read(R"("indent":{"spaces":{"_0":-4}})")->indent, IndentStyle::spaces(-1));
}

TEST(WindowState, FullStateRoundTripsAndEmptyFieldsAreLeftOut) {
    WindowState state;
    state.jsonInput = QStringLiteral("{\"ä\": \"😀\"}");
    state.filterText = QStringLiteral(".ä");
    state.outputText = QStringLiteral("\"😀\"");
    state.isError = true;
    state.frame = QRectF(10.5, -20, 800, 600.25);
    state.history = QStringList{".b", ".a"};
    state.sortKeys = true;
    state.indent = IndentStyle::tab();
    state.inputMode = InputMode::slurp;
    state.variables = QList<JQVariable>{{.name = QStringLiteral("token"), .value = QStringLiteral("abc")}};
    state.showsDebugPane = true;
    state.documentURL = QUrl::fromLocalFile(QStringLiteral("/tmp/my data/input file.json"));
    state.splitFraction = 0.3;
    state.projectURL = QUrl::fromLocalFile(QStringLiteral("/tmp/My Project.Kestrum"));
    // The literal is split because the hex escape would otherwise swallow the "b" of "bookmark" as
    // another digit. The length is given because the first byte is zero: 3 bytes and 8 letters
    // make 11.
    state.projectBookmark = QByteArray("\x00\x01\xFF"
                                       "bookmark",
                                       11);
    // A stored false has to come back as false and not as absent, since the comparison below tells
    // the two apart.
    state.projectDirty = false;
    state.projectDocumentDigest = QStringLiteral("0a1b");
    state.droppedInputByteCount = 20'000'042;
    state.keptInput =
        WindowState::KeptInput{QStringLiteral("session-input-0a.txt"), 42, QStringLiteral("0a1b")};

    const QJsonObject json = state.toJson();
    EXPECT_EQ(json.value("documentURL").toString(), "file:///tmp/my%20data/input%20file.json");
    EXPECT_EQ(json.value("projectBookmark").toString(),
              QString::fromLatin1(state.projectBookmark->toBase64()));
    EXPECT_EQ(WindowState::fromJson(json), state);

    // Through text, as the files hold it.
    const QByteArray text = QJsonDocument(json).toJson(QJsonDocument::Compact);
    EXPECT_EQ(WindowState::fromJson(QJsonDocument::fromJson(text).object()), state);

    WindowState bare;
    const QJsonObject bareJson = bare.toJson();
    // A state with no optional field set writes just the seven required keys, leaving the others
    // out instead of writing null.
    EXPECT_EQ(bareJson.size(), 7);
    EXPECT_FALSE(bareJson.contains("documentURL"));
}

// Writing encodes a space as %20, but reading also accepts a plain one and gives the same local
// path.
TEST(WindowState, UrlWithLiteralSpacesReads) {
    const auto state = read(R"("documentURL":"file:///tmp/a b.json")");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->documentURL->toLocalFile(), "/tmp/a b.json");
}

// Equality covers the contents as well as the kind: two failures with different messages differ,
// and so do a success and an error with the same text.
TEST(WindowState, ResultTypesCompareByValue) {
    EXPECT_NE(LoadOutcome::failed("a.json", "one"), LoadOutcome::failed("a.json", "two"));
    EXPECT_EQ(LoadOutcome::loaded("a.json"), LoadOutcome::loaded("a.json"));
    EXPECT_NE(StageResult::success("1"), StageResult::error("1"));
    EXPECT_NE(JSONValidity::ndjson(2), JSONValidity::ndjson(3));
}

} // namespace
