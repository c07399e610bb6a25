/*
 * Checks how the settings of a jq run are read from stored JSON, written back, and turned into
 * what jq takes: command-line arguments on one side, the library's dump flag bits on the other.
 * Both outputs start from the same JQOptions, and both leave indentation out once compact output
 * is on. The larger tests are tables of cases walked by one loop, so a new rule usually needs just
 * a new row. Stored forms are compared literally, because settings saved earlier must still be
 * readable.
 */
#include "Cinder/EmbeddedJQ.h"
#include "Cinder/JQOptions.h"
#include "Cinder/LibJQEngine.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

// The text is wrapped in brackets and the first element taken back out, so that a bare value such
// as "tab" can be tested even where QJsonDocument takes just an object or array at the top.
// Malformed text would give an empty array, and at(0) of that is an undefined value, not a crash.
QJsonValue parse(const char* json) {
    return QJsonDocument::fromJson(QByteArray("[") + json + "]").array().at(0);
}

} // namespace

TEST(IndentStyleTest, ReadsStoredForms) {
    struct Case {
        const char* json;
        std::optional<IndentStyle> expected;
        // Compared for refused input alone: a text must match exactly, while nullptr asks just
        // that some message was set.
        const char* error;
    };
    // A key that names no style is not counted, so "other" beside "spaces" passes while "spaces"
    // beside "tab" fails. Whole numbers out of range are read, not refused: 12 becomes equal to 7,
    // not to the 4 its low three bits would give, and -5 to -1. A fraction is refused.
    const Case cases[] = {
        {R"({"spaces":{"_0":4}})", IndentStyle::spaces(4), ""},
        {R"({"tab":{"x":1}})", IndentStyle::tab(), ""},
        {R"({"spaces":{"_0":2},"other":1})", IndentStyle::spaces(2), ""},
        {R"({"spaces":{"_0":12}})", IndentStyle::spaces(7), ""}, // jq keeps three bits
        {R"({"spaces":{"_0":-5}})", IndentStyle::spaces(-1), ""},
        {R"({})", std::nullopt, "Invalid number of keys found, expected one."},
        {R"({"spaces":{"_0":2},"tab":{}})", std::nullopt, "Invalid number of keys found, expected one."},
        {R"({"spaces":{}})", std::nullopt, nullptr},
        {R"({"spaces":{"_0":2.5}})", std::nullopt, nullptr},
        {R"({"tab":1})", std::nullopt, nullptr},
        {R"("tab")", std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        QString error;
        const auto read = IndentStyle::fromJson(parse(c.json), &error);
        EXPECT_EQ(read, c.expected);
        if (!c.expected) {
            EXPECT_FALSE(error.isEmpty());
            if (c.error) {
                EXPECT_EQ(error, QString::fromUtf8(c.error));
            }
        }
    }
}

TEST(IndentStyleTest, WritesStoredForms) {
    EXPECT_EQ(QJsonDocument(IndentStyle::spaces(2).toJson()).toJson(QJsonDocument::Compact),
              R"({"spaces":{"_0":2}})");
    EXPECT_EQ(QJsonDocument(IndentStyle::tab().toJson()).toJson(QJsonDocument::Compact), R"({"tab":{}})");
    EXPECT_EQ(IndentStyle::defaultStyle(), IndentStyle::spaces(2));
    // The number has no say in whether two tab styles are equal.
    EXPECT_EQ(IndentStyle::tab(), (IndentStyle{IndentStyle::Kind::tab, 9}));
}

TEST(InputModeTest, RawValuesAreExact) {
    EXPECT_EQ(inputModeFromRawValue(QStringLiteral("nullInput")), InputMode::nullInput);
    // Matching is by exact case, and an unknown name gives nothing instead of a default mode.
    EXPECT_EQ(inputModeFromRawValue(QStringLiteral("Raw")), std::nullopt);
    for (InputMode mode : kAllInputModes)
        EXPECT_EQ(inputModeFromRawValue(rawValue(mode)), mode);
    EXPECT_EQ(shortLabel(InputMode::nullInput), QStringLiteral("Null"));
}

TEST(JQVariableTest, StoredForm) {
    JQVariable variable{QUuid::createUuid(), QStringLiteral("n"), JQVariable::Kind::stringFile,
                        QStringLiteral("/x")};
    EXPECT_EQ(JQVariable::fromJson(variable.toJson()), variable);
    EXPECT_TRUE(JQVariable::isFile(JQVariable::fromJson(variable.toJson())->kind));

    QJsonObject withoutValue = variable.toJson();
    withoutValue.remove(QStringLiteral("value"));
    QString error;
    // A missing value is an error, not an empty string. The error pointer is optional, as the
    // unknown kind below shows by leaving it out.
    EXPECT_EQ(JQVariable::fromJson(withoutValue, &error), std::nullopt);
    EXPECT_FALSE(error.isEmpty());

    QJsonObject unknownKind = variable.toJson();
    unknownKind[QStringLiteral("kind")] = QStringLiteral("String");
    EXPECT_EQ(JQVariable::fromJson(unknownKind), std::nullopt);
}

TEST(JQVariableTest, NameCheck) {
    // Letters outside ASCII are accepted, and a combining mark may follow a letter: the last name
    // is an e and U+0301, two code points. The $ that a filter writes before a name is not part of
    // it.
    const std::pair<const char*, bool> cases[] = {
        {"", false},    {"_", true},    {"a1", true},  {"1a", false},  {"a.b", false},    {"ñ", true},
        {"a b", false}, {"a-b", false}, {"$a", false}, {"名前", true}, {"e\u0301", true},
    };
    for (const auto& [name, valid] : cases) {
        SCOPED_TRACE(name);
        JQVariable variable;
        variable.name = QString::fromUtf8(name);
        EXPECT_EQ(variable.isNameValid(), valid);
        EXPECT_EQ(variable.isUsable(), valid);
    }
}

TEST(JQVariableTest, ValueCheck) {
    const QString existingDir = testsupport::scratchDir();
    struct Case {
        JQVariable::Kind kind;
        QString value;
        bool invalid;
    };
    // An empty value is not reported for JSON or for a file path. JSON must hold exactly one
    // value, so a bare 42 passes and "1 2" does not. A path is checked for existence, which is why
    // a directory will do, and a plain string is never parsed.
    const Case cases[] = {
        {JQVariable::Kind::json, QString(), false},
        {JQVariable::Kind::json, QStringLiteral("42"), false},
        {JQVariable::Kind::json, QStringLiteral("\"x\""), false},
        {JQVariable::Kind::json, QStringLiteral("{"), true},
        {JQVariable::Kind::json, QStringLiteral("1 2"), true},
        {JQVariable::Kind::stringFile, QString(), false},
        {JQVariable::Kind::stringFile, existingDir, false},
        {JQVariable::Kind::jsonFile, existingDir + QStringLiteral("/nothing-here"), true},
        {JQVariable::Kind::string, QStringLiteral("{"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        JQVariable variable{QUuid::createUuid(), QStringLiteral("v"), c.kind, c.value};
        EXPECT_EQ(variable.isValueInvalid(), c.invalid);
    }
    EXPECT_EQ(JQVariable{}.valueInvalidMessage(), QString());
    // The message follows the kind, not the verdict: empty JSON is not invalid, yet it has a
    // message. Ask isValueInvalid() before showing it.
    EXPECT_EQ((JQVariable{QUuid(), {}, JQVariable::Kind::json, {}}.valueInvalidMessage()),
              QStringLiteral("Not valid JSON. jq's --argjson will reject this value."));
}

TEST(JQOptionsTest, CommandLineArguments) {
    auto variable = [](const char* name, JQVariable::Kind kind, const char* value) {
        return JQVariable{QUuid::createUuid(), QString::fromUtf8(name), kind, QString::fromUtf8(value)};
    };
    struct Case {
        JQOptions options;
        QStringList args;
    };
    // The order is part of what is compared: output flags, then the input mode, then indentation
    // or variables. Defaults add nothing, two spaces included. The variable named 1x is dropped
    // because its name is invalid, and "~/a b" stays one argument, neither expanded nor quoted.
    const Case cases[] = {
        {JQOptions{}, {}},
        {JQOptions{true, true, true, IndentStyle::tab(), InputMode::slurp, {}}, {"-c", "-r", "-S", "-s"}},
        {JQOptions{false, true, true, IndentStyle::tab(), InputMode::slurp, {}}, {"-r", "-S", "-s", "--tab"}},
        // jq lets a later --indent undo -c: compact output carries no indentation flags.
        {JQOptions{true, false, false, IndentStyle::spaces(4), InputMode::json, {}}, {"-c"}},
        {JQOptions{false, false, false, IndentStyle::spaces(0), InputMode::raw, {}}, {"-R", "--indent", "0"}},
        {JQOptions{false,
                   false,
                   false,
                   IndentStyle::spaces(2),
                   InputMode::nullInput,
                   {variable("n", JQVariable::Kind::json, R"({"a":1})"),
                    variable("e", JQVariable::Kind::string, "")}},
         {"-n", "--argjson", "n", R"({"a":1})", "--arg", "e", ""}},
        {JQOptions{false,
                   false,
                   false,
                   IndentStyle::spaces(2),
                   InputMode::json,
                   {variable("1x", JQVariable::Kind::string, "a"),
                    variable("f", JQVariable::Kind::jsonFile, "~/a b")}},
         {"--slurpfile", "f", "~/a b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        EXPECT_EQ(c.options.toArgs(), c.args);
    }
}

TEST(JQOptionsTest, DumpFlags) {
    struct Case {
        JQOptions options;
        int flags;
    };
    // The width sits from bit 8 up, beside pretty (1), sorted (8) and tab (64). The defaults give
    // 2 << 8 | 1 = 513, and four spaces with sorted keys 4 << 8 | 8 | 1 = 1033. Compact output
    // drops pretty and the width together, leaving 8. A width of -1 gives the tab flags, and 40 is
    // held at 7.
    const Case cases[] = {
        {JQOptions{}, 513},
        {JQOptions{false, false, true, IndentStyle::spaces(4), InputMode::json, {}}, 1033},
        {JQOptions{true, false, true, IndentStyle::spaces(4), InputMode::json, {}}, 8},
        {JQOptions{false, false, false, IndentStyle::tab(), InputMode::json, {}}, 65},
        {JQOptions{false, false, false, IndentStyle::spaces(0), InputMode::json, {}}, 1},
        // Out of jq's range: never spills into the colour or ASCII bits.
        {JQOptions{false, false, false, IndentStyle::spaces(-1), InputMode::json, {}}, 65},
        {JQOptions{false, false, false, IndentStyle::spaces(40), InputMode::json, {}}, 7 << 8 | 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LibJQEngine::dumpFlags(c.options), c.flags);
}

TEST(EmbeddedJQTest, VersionAndSelfTest) {
    EXPECT_EQ(EmbeddedJQ::version, QStringLiteral("1.8.2"));
    EXPECT_TRUE(EmbeddedJQ::selfTest());
}
