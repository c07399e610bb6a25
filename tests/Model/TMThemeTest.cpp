/*
 * Checks how a .tmTheme property list becomes a TMTheme, and tests the colour, hex piece and
 * property list readers on their own. Many cases hand scope and colour pairs to parsed(), which
 * builds a whole file with themeFile(), parses it and returns the theme. Those files share one
 * background and one foreground, so a token equal to kForeground is one that no rule coloured.
 * Where the shape of the file itself matters, the XML is written out by hand.
 */
#include "Kestrum/Model/TMTheme.h"
#include "tests/support/ThemeTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Channels are 0 to 255 and are divided in float, the type fromRgbF takes: 0x10 becomes 16/255,
// about 0.063.
QColor rgb(int r, int g, int b) {
    return QColor::fromRgbF(r / 255.f, g / 255.f, b / 255.f);
}

// These mirror the "#101010" and "#eeeeee" that parsed() writes into its files; if one side
// changes alone, the fallback expectations fail.
const QColor kBackground = rgb(0x10, 0x10, 0x10);
const QColor kForeground = rgb(0xee, 0xee, 0xee);

// A file that fails to parse is recorded as a failure but still gives a default TMTheme, because a
// helper that returns a value cannot use ASSERT. The caller's expectations then run on that
// default and not on an empty optional.
TMTheme parsed(const QList<std::pair<QString, QString>>& rules, const QString& name = QStringLiteral("T")) {
    const std::optional<TMTheme> theme = parseTMTheme(themeFile(name, "#101010", "#eeeeee", rules));
    EXPECT_TRUE(theme);
    return theme.value_or(TMTheme{});
}

} // namespace

// A digit of the short form counts in fifteenths, so "#abc" starts with 10/15, the same fraction
// as the 170/255 of "#aabbcc". Spaces and tabs around the text are dropped, while a newline makes
// it no colour. A number is refused even if its hex digits would spell one.
TEST(ParseHexColor, ReadsTheThreeFormsAndNothingElse) {
    const struct {
        QVariant value;
        std::optional<QColor> expected;
    } cases[] = {
        {"#abc", QColor::fromRgbF(10 / 15.f, 11 / 15.f, 12 / 15.f)},
        {"#aabbcc", rgb(170, 187, 204)},
        {"#AABBCC", rgb(170, 187, 204)},
        {"#80808080", QColor::fromRgbF(128 / 255.f, 128 / 255.f, 128 / 255.f, 128 / 255.f)},
        {"#fff", QColor::fromRgbF(1, 1, 1)},
        {" \t#abc\t ", QColor::fromRgbF(10 / 15.f, 11 / 15.f, 12 / 15.f)},
        {"aabbcc", std::nullopt},
        {"#abcde", std::nullopt},
        {"#abc\n", std::nullopt},
        {"#ggg", std::nullopt},
        {"#-1-1-1", std::nullopt},
        {"", std::nullopt},
        {qint64(0xaabbcc), std::nullopt},
        {QVariant(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.toString().toStdString());
        EXPECT_EQ(parseHexColor(c.value), c.expected);
    }
    // Six digits carry no alpha, so the colour has to come out fully opaque.
    EXPECT_EQ(parseHexColor(QString("#aabbcc"))->alphaF(), 1.0f);
}

// A piece gives its share of the largest value its digits can hold: 255/255 for "ff" and 15/15 for
// "f". An empty piece has no value, and a sign is refused although general integer parsers often
// take one.
TEST(HexComponent, RejectsPiecesOutsideTheText) {
    EXPECT_EQ(hexComponent("ff", 0, 2), 1.0);
    EXPECT_EQ(hexComponent("f", 0, 1), 1.0);
    EXPECT_FALSE(hexComponent("abc", 2, 2));
    EXPECT_FALSE(hexComponent("abc", 0, 0));
    EXPECT_FALSE(hexComponent("+f", 0, 2));
}

TEST(ParseTMTheme, WithoutRulesEveryTokenTakesTheForeground) {
    const TMTheme theme = parsed({});
    EXPECT_EQ(theme.background, kBackground);
    EXPECT_EQ(theme.foreground, kForeground);
    for (const QColor& color : {theme.key, theme.string, theme.number, theme.keyword, theme.punctuation})
        EXPECT_EQ(color, kForeground);
}

// The length of the word decides, not its place in the file; place counts only between equal
// words, where the earlier rule stays. Words match by whole dotted components from the front, so
// one that goes on past the token's scope, as with ".extra", selects nothing.
TEST(ParseTMTheme, TheLongestMatchingWordWinsInEitherOrder) {
    const QString a = "#aa0000";
    const QString b = "#00bb00";
    EXPECT_EQ(parsed({{"string", a}, {"string.quoted", b}}).string, rgb(0, 0xbb, 0));
    EXPECT_EQ(parsed({{"string.quoted", b}, {"string", a}}).string, rgb(0, 0xbb, 0));
    EXPECT_EQ(parsed({{"string", a}, {"string", b}}).string, rgb(0xaa, 0, 0)) << "the first of equal words";
    EXPECT_EQ(parsed({{"str", a}}).string, kForeground) << "a partial component selects nothing";
    EXPECT_EQ(parsed({{"string.quoted.double.json.extra", a}}).string, kForeground);
}

TEST(ParseTMTheme, SelectorsCountTheirLastWordAndCommasListSeveral) {
    const TMTheme listed = parsed({{" string , constant.numeric ", "#123456"}});
    EXPECT_EQ(listed.string, rgb(0x12, 0x34, 0x56));
    EXPECT_EQ(listed.number, rgb(0x12, 0x34, 0x56));
    EXPECT_EQ(listed.keyword, kForeground);

    // The first selector ends in "string" and colours strings. The second ends in "source.json",
    // which does not select them, so #654321 must not show up.
    const TMTheme descendant = parsed({{"source.json string", "#123456"}, {"string source.json", "#654321"}});
    EXPECT_EQ(descendant.string, rgb(0x12, 0x34, 0x56));
}

TEST(ParseTMTheme, KeysNumbersKeywordsAndPunctuationFollowTheirScopes) {
    const TMTheme constant =
        parsed({{"constant", "#111111"}, {"punctuation", "#222222"}, {"meta", "#333333"}});
    EXPECT_EQ(constant.number, rgb(0x11, 0x11, 0x11));
    EXPECT_EQ(constant.keyword, rgb(0x11, 0x11, 0x11));
    EXPECT_EQ(constant.punctuation, rgb(0x22, 0x22, 0x22));
    EXPECT_EQ(constant.key, rgb(0x33, 0x33, 0x33)) << "meta selects meta.structure.dictionary.key.json";

    // "constant.numeric" is narrow enough to leave keywords at the foreground, unlike the plain
    // "constant" above. Keys can also be reached through the property-name scope.
    const TMTheme numeric =
        parsed({{"constant.numeric", "#111111"}, {"support.type.property-name", "#444444"}});
    EXPECT_EQ(numeric.number, rgb(0x11, 0x11, 0x11));
    EXPECT_EQ(numeric.keyword, kForeground);
    EXPECT_EQ(numeric.key, rgb(0x44, 0x44, 0x44));

    EXPECT_EQ(parsed({{"string", "#555555"}}).key, rgb(0x55, 0x55, 0x55)) << "keys fall back to strings";
}

TEST(ParseTMTheme, RulesWithoutAForegroundColourNothing) {
    // One rule has only a font style, the other a foreground that is no colour. Neither spoils the
    // file as a whole, whereas an unreadable colour in the global entry does (see
    // MalformedFilesGiveNone).
    const QByteArray bytes = R"(<plist><dict><key>settings</key><array>
        <dict><key>settings</key><dict><key>background</key><string>#101010</string>
              <key>foreground</key><string>#eeeeee</string></dict></dict>
        <dict><key>scope</key><string>string</string><key>settings</key>
              <dict><key>fontStyle</key><string>bold</string></dict></dict>
        <dict><key>scope</key><string>constant</string><key>settings</key>
              <dict><key>foreground</key><string>not a colour</string></dict></dict>
        </array></dict></plist>)";
    const std::optional<TMTheme> theme = parseTMTheme(bytes);
    ASSERT_TRUE(theme);
    EXPECT_EQ(theme->string, kForeground);
    EXPECT_EQ(theme->number, kForeground);
}

TEST(ParseTMTheme, TheGlobalEntryIsTheFirstWithoutAScopeElseTheFirst) {
    // Both entries have a scope, so the first one serves as the global entry and supplies #000000
    // and #ffffff. The second stays an ordinary rule and turns numbers #ff0000.
    const QByteArray scopedFirst = R"(<plist><dict><key>settings</key><array>
        <dict><key>scope</key><string>string</string><key>settings</key><dict>
              <key>background</key><string>#000000</string><key>foreground</key><string>#ffffff</string></dict></dict>
        <dict><key>scope</key><string>constant</string><key>settings</key><dict>
              <key>foreground</key><string>#ff0000</string></dict></dict>
        </array></dict></plist>)";
    const std::optional<TMTheme> theme = parseTMTheme(scopedFirst);
    ASSERT_TRUE(theme);
    EXPECT_EQ(theme->background, rgb(0, 0, 0));
    EXPECT_EQ(theme->string, rgb(255, 255, 255)) << "the global entry's scope is a rule too";
    EXPECT_EQ(theme->number, rgb(255, 0, 0));
}

// White space alone counts as no name, so three spaces give the same default as a null string.
TEST(ParseTMTheme, TheNameIsTrimmedAndDefaultsToColourScheme) {
    EXPECT_EQ(parsed({}, "  Harbour \n").name, "Harbour");
    EXPECT_EQ(parsed({}, "   ").name, "Colour Scheme");
    EXPECT_EQ(parsed({}, QString()).name, "Colour Scheme");
}

TEST(ParseTMTheme, MalformedFilesGiveNone) {
    // The cases run from empty bytes through a wrong root and missing, empty or mistyped settings
    // to global colours that cannot be read. The last one cuts the closing tag off a file, so a
    // theme counts only if its XML is complete.
    const QByteArray cases[] = {
        "",
        "not xml at all",
        "<plist><array/></plist>",
        "<plist><dict><key>name</key><string>x</string></dict></plist>",
        "<plist><dict><key>settings</key><array/></dict></plist>",
        "<plist><dict><key>settings</key><array><string>x</string></array></dict></plist>",
        "<plist><dict><key>settings</key><array><dict><key>settings</key><string>x</string></dict></array></"
        "dict>"
        "</plist>",
        themeFile("T", "#101010", "nope"),
        themeFile("T", "#1010", "#eeeeee"),
        themeFile("T", "#101010", "#eeeeee").replace("</plist>", ""),
    };
    for (const QByteArray& bytes : cases) {
        SCOPED_TRACE(bytes.toStdString());
        EXPECT_FALSE(parseTMTheme(bytes));
    }
}

TEST(ReadPropertyList, KeepsTheTypesOfItsValues) {
    // The text in data is base64 and comes out as the bytes "hi"; the entity in the string comes
    // out as a plain ampersand.
    const std::optional<QVariant> root = readPropertyList(R"(<?xml version="1.0"?>
        <plist version="1.0"><dict>
          <key>s</key><string>a &amp; b</string>
          <key>i</key><integer>-7</integer>
          <key>r</key><real>1.5</real>
          <key>t</key><true/>
          <key>f</key><false/>
          <key>d</key><data>aGk=</data>
          <key>a</key><array><string>x</string><dict/></array>
        </dict></plist>)");
    ASSERT_TRUE(root);
    const QVariantMap map = root->toMap();
    EXPECT_EQ(map.value("s"), QVariant(QString("a & b")));
    EXPECT_EQ(map.value("i"), QVariant(qint64(-7)));
    EXPECT_EQ(map.value("r"), QVariant(1.5));
    EXPECT_EQ(map.value("t"), QVariant(true));
    EXPECT_EQ(map.value("f"), QVariant(false));
    EXPECT_EQ(map.value("d"), QVariant(QByteArray("hi")));
    EXPECT_EQ(map.value("a").toList().size(), 2);
    // An empty dict must still be a map and not an invalid variant, hence the look at its type id.
    EXPECT_EQ(map.value("a").toList().at(1).typeId(), QMetaType::QVariantMap);

    EXPECT_FALSE(readPropertyList("<plist><dict><string>no key</string></dict></plist>"));
    // This is 100,000 nested arrays, none of them closed. The reader has to give up with no result
    // and not run out of stack on the way down.
    EXPECT_FALSE(readPropertyList(QByteArray(100000, '[').replace('[', "<array>")));
}
