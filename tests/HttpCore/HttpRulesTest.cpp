/*
 * Pins the rules that decide which headers may be sent, which URLs may carry secrets and when two
 * URLs share an origin, together with the list that holds the headers. The rules are plain
 * functions of their arguments, so the tests need no server or set-up. The header list is the one
 * part with state, and its test depends on the order of the calls.
 */
#include "HttpCore/HttpRules.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

TEST(HttpRules, HeaderNamesAndValues) {
    // The last name holds the punctuation that HTTP allows in a token; the separators below, such
    // as the colon and brackets, are not among it.
    for (const char* good : {"X-Api-Key", "accept", "a!#$%&'*+-.^_`|~9"})
        EXPECT_TRUE(HttpRules::isValidHeaderName(QString::fromLatin1(good))) << good;
    for (const QString& bad :
         {QString(), QStringLiteral(" a "), QStringLiteral("a:b"), QStringLiteral("a\nb"),
          QStringLiteral("é"), QStringLiteral("a(b)"), QStringLiteral("\"q\"")})
        EXPECT_FALSE(HttpRules::isValidHeaderName(bad)) << bad.toStdString();
    EXPECT_TRUE(HttpRules::isValidHeaderValue(QStringLiteral(" tabs\tand ünïcode ")));
    // A CR or LF would end the header line and let the rest of the value pass as another header.
    for (const QString& bad :
         {QStringLiteral("a\rb"), QStringLiteral("a\nb"), QStringLiteral("a") + QChar(0)})
        EXPECT_FALSE(HttpRules::isValidHeaderValue(bad));
}

TEST(HttpRules, WhereSecretsMayGo) {
    struct Case {
        const char* url;
        bool secrets;
    };
    const Case cases[] = {
        {"https://api.example.com/x", true},
        {"HTTPS://API.example.com", true},
        {"http://api.example.com", false},
        {"http://127.0.0.1:8080/", true},
        {"http://127.9.9.9/", true},
        {"http://[::1]:81/", true},
        {"http://localhost/", true},
        {"http://LOCALHOST:1/", true},
        {"http://localhost.example.com/", false},
        {"http://10.0.0.1/", false},
        {"ftp://127.0.0.1/", false},
        {"file:///etc/passwd", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HttpRules::mayCarrySecrets(QUrl(QString::fromLatin1(c.url))), c.secrets) << c.url;
}

TEST(HttpRules, Origins) {
    // Scheme, host and port make the origin, with a port left out read as the scheme's default:
    // https without one equals https with 443.
    auto origin = [](const char* url) { return HttpRules::origin(QUrl(QString::fromLatin1(url))); };
    EXPECT_EQ(origin("https://Example.com/a"), origin("https://example.com:443/b?c"));
    EXPECT_EQ(origin("http://example.com/"), origin("http://example.com:80/"));
    EXPECT_NE(origin("https://example.com/"), origin("http://example.com/"));
    EXPECT_NE(origin("https://example.com/"), origin("https://example.com:8443/"));
    EXPECT_NE(origin("https://example.com/"), origin("https://api.example.com/"));
}

TEST(HeaderList, LaterSettingsReplaceInPlaceWithoutRegardToCase) {
    HeaderList headers;
    headers.set(QStringLiteral("Accept"), QStringLiteral("application/json"));
    headers.set(QStringLiteral("X-A"), QStringLiteral("1"));
    headers.set(QStringLiteral("accept"), QStringLiteral("text/plain"));
    // The second "accept" keeps the first one's place but brings its own spelling and value.
    EXPECT_EQ(headers.entries(),
              (QList<QPair<QString, QString>>{{QStringLiteral("accept"), QStringLiteral("text/plain")},
                                              {QStringLiteral("X-A"), QStringLiteral("1")}}));
    headers.remove(QStringLiteral("x-a"));
    EXPECT_EQ(headers.value(QStringLiteral("X-A")), std::nullopt);
    EXPECT_EQ(headers.value(QStringLiteral("ACCEPT")), QStringLiteral("text/plain"));
}
