/*
 * Drives an HTTP client against local servers and checks two sides of each exchange: the
 * FetchOutcome the caller gets and the requests the servers recorded. A test sets up a handler,
 * builds a credential profile, stores its secret if the case needs one, and then fetches; the
 * handler and secret must be in place before the fetch that uses them. An outcome is read either
 * through its result, which may hold a 4xx or 5xx status, or through its error. Recorded requests
 * pile up during a test, so checks after the first fetch compare against a count taken beforehand.
 * The last tests cancel fetches in flight, where callbacks, task lifetime and a blocked secret
 * store come into play.
 */
#include "Groundwork/FileRead.h"
#include "LanyardTestSupport.h"

#include <QLocale>

#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>

using namespace lanyardtest;

namespace {

// The fixture's default handler is enough for tests that only look at what was sent. A test that
// sets its own handler replaces the token answer as well, so one that uses OAuth has to answer
// /token itself.
class Fetch : public LanyardHttpTest {
protected:
    void SetUp() override {
        LanyardHttpTest::SetUp();
        server.setHandler([](const HttpsTestServer::Request& request) {
            if (request.path == "/token")
                return json(R"({"access_token": "tok-1", "expires_in": 3600})");
            return json("{\"ok\": true}");
        });
    }

    QString url(const QString& path, const QString& host = QStringLiteral("127.0.0.1")) {
        return server.url(path, host).toString();
    }
    // Needs at least one recorded request, as last() may not be called on an empty list. Read the
    // reference before the next fetch, which adds to that list.
    const HttpsTestServer::Request& lastRequest() { return server.requests().last(); }
    // The hop at which the redirect handler in AtMostFiveRedirects stops redirecting. Being a
    // member, it can be changed between two fetches while the handler stays the same.
    int limit = 0;
};

} // namespace

TEST_F(Fetch, EachMethodPutsItsCredentialInPlace) {
    // No kind means that no secret is stored. No expected value means that the header must be
    // absent, which is different from being sent empty.
    struct Case {
        AuthMethod auth;
        std::optional<SecretKind> kind;
        QString secret;
        QByteArray headerName;
        std::optional<QByteArray> expected;
    };
    // The Basic user name holds a colon, and it is joined to the password as it stands: "us:er:pa
    // ss" before Base64. The bearer secret keeps its two leading blanks behind the blank of the
    // prefix, which makes three, while its trailing blanks do not show up in the recorded value.
    // The OAuth row has to stay last, because the check after the loop takes the second to last
    // request for its token request.
    const Case cases[] = {
        {AuthMethod::none(), std::nullopt, {}, "Authorization", std::nullopt},
        {AuthMethod::basic(QStringLiteral("us:er")), SecretKind::password, QStringLiteral("pa ss"),
         "Authorization", "Basic " + QByteArray("us:er:pa ss").toBase64()},
        {AuthMethod::bearerToken(), SecretKind::token, QStringLiteral("  tok  "), "Authorization",
         "Bearer   tok"},
        {AuthMethod::apiKey(QStringLiteral("X-Api-Key")), SecretKind::apiKey, QStringLiteral("k3y"),
         "X-Api-Key", "k3y"},
        {AuthMethod::oauth2ClientCredentials(oauthConfig()), SecretKind::clientSecret, QStringLiteral("cs"),
         "Authorization", "Bearer tok-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.auth.title().toStdString());
        const CredentialProfile owner = profile(c.auth);
        if (c.kind)
            storeSecret(owner, *c.kind, c.secret);
        const FetchOutcome outcome = fetch(url(QStringLiteral("/data")), owner);
        // The message after << is evaluated only when the assertion fails, so the error is
        // dereferenced only when there is no result.
        ASSERT_TRUE(outcome.result) << outcome.error->description().toStdString();
        EXPECT_EQ(outcome.result->statusCode(), 200);
        EXPECT_EQ(outcome.result->text(), QStringLiteral("{\"ok\": true}"));
        EXPECT_EQ(lastRequest().path, "/data");
        EXPECT_EQ(lastRequest().method, "GET");
        EXPECT_EQ(lastRequest().header(c.headerName), c.expected);
        EXPECT_EQ(lastRequest().header("Accept"), "application/json");
    }
    // OAuth: the token request went first, with the client secret in a Basic header.
    EXPECT_EQ(server.requests().at(server.requests().size() - 2).header("Authorization"),
              "Basic " + QByteArray("client:cs").toBase64());
}

// The client secret is looked up before a cached token may be used. Removing the secret therefore
// stops the credential at once, even though tok-1 was issued for 3600 seconds and is still in the
// cache.
TEST_F(Fetch, OAuthPrefixAndCachedTokenStillNeedTheClientSecret) {
    OAuth2Config config = oauthConfig();
    config.tokenPrefix = QString();
    const CredentialProfile owner = profile(AuthMethod::oauth2ClientCredentials(config));
    storeSecret(owner, SecretKind::clientSecret, QStringLiteral("cs"));
    ASSERT_TRUE(fetch(url(QStringLiteral("/a")), owner).result);
    EXPECT_EQ(lastRequest().header("Authorization"), "tok-1"); // the server trims the leading blank
    // A fetch that had to get a new token would add two requests, one for the token and one for
    // the data; a fetch with a cached token adds one.
    const qsizetype requests = server.requests().size();
    ASSERT_TRUE(fetch(url(QStringLiteral("/b")), owner).result);
    EXPECT_EQ(server.requests().size(), requests + 1) << "the cached token is reused";
    // Storing a null string leaves the credential without a secret, so the next lookup finds
    // nothing.
    storeSecret(owner, SecretKind::clientSecret, QString());
    const FetchOutcome missing = fetch(url(QStringLiteral("/c")), owner);
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(missing.error->description(), QStringLiteral("No clientSecret is saved for this credential."));
}

// A 401 to a request that carried the profile's token means the API no longer takes it: the
// next fetch asks for a new one. The fetch that was refused is not tried again.
TEST_F(Fetch, ATokenTheApiRefusesIsNotSentAgain) {
    // Counts the token requests and numbers the tokens, so that an Authorization header shows
    // which issue it came from: the first is tok-1, the second tok-2.
    int issued = 0;
    server.setHandler([this, &issued](const HttpsTestServer::Request& request) {
        if (request.path == "/token")
            return json(R"({"access_token": "tok-)" + QByteArray::number(++issued) +
                        R"(", "expires_in": 3600})");
        if (request.path == "/refused")
            return json(R"({"error": "invalid_token"})", 401);
        // The redirect leads to the same server under the name localhost. That is another origin,
        // so the 401 there answers a request that did not carry the token.
        if (request.path == "/elsewhere")
            return redirect(server.url(QStringLiteral("/refused"), QStringLiteral("localhost")));
        return json("{}");
    });
    const CredentialProfile owner = profile(AuthMethod::oauth2ClientCredentials(oauthConfig()));
    storeSecret(owner, SecretKind::clientSecret, QStringLiteral("cs"));
    // Lists the Authorization values of the data requests from the given index on. Token requests
    // are left out, and a request without the header shows as "none", so that a dropped credential
    // still has its place in the list.
    auto sentTokens = [this](qsizetype from) {
        QList<QByteArray> tokens;
        for (qsizetype i = from; i < server.requests().size(); ++i)
            if (server.requests()[i].path != "/token")
                tokens.append(server.requests()[i].header("Authorization").value_or("none"));
        return tokens;
    };

    ASSERT_TRUE(fetch(url(QStringLiteral("/ok")), owner).result);
    // The count is taken after the warm-up fetch, so the refused fetch must add exactly one: a new
    // token request or a second try would make it two or more.
    qsizetype before = server.requests().size();
    const FetchOutcome refused = fetch(url(QStringLiteral("/refused")), owner);
    ASSERT_TRUE(refused.result);
    EXPECT_EQ(refused.result->statusCode(), 401);
    EXPECT_EQ(server.requests().size(), before + 1) << "no new token and no second try in the refused fetch";
    EXPECT_EQ(issued, 1);

    before = server.requests().size();
    ASSERT_TRUE(fetch(url(QStringLiteral("/ok")), owner).result);
    EXPECT_EQ(issued, 2) << "the next fetch asks for a new token";
    EXPECT_EQ(sentTokens(before), QList<QByteArray>{"Bearer tok-2"});
    ASSERT_TRUE(fetch(url(QStringLiteral("/ok")), owner).result);
    EXPECT_EQ(issued, 2) << "and keeps the new one";

    // A 401 from another origin, which never saw the token, leaves it in place.
    before = server.requests().size();
    const FetchOutcome elsewhere = fetch(url(QStringLiteral("/elsewhere")), owner);
    ASSERT_TRUE(elsewhere.result);
    EXPECT_EQ(elsewhere.result->statusCode(), 401);
    EXPECT_EQ(sentTokens(before), (QList<QByteArray>{"Bearer tok-2", "none"}));
    // Had the 401 from localhost thrown the token away, this fetch would ask for a third one and
    // issued would become 3.
    ASSERT_TRUE(fetch(url(QStringLiteral("/ok")), owner).result);
    EXPECT_EQ(issued, 2);
}

TEST_F(Fetch, QueryItemsKeepTheirOrder) {
    // Two of these rows must not be sent: "off" is disabled and the third has a blank name. The
    // others follow the query already in the address in row order, so a=1 from the address and a=3
    // from the row both stay. Reserved characters in a value are escaped, as "x y&+=é" becomes
    // x%20y%26%2B%3D%C3%A9, and an empty value keeps its equals sign.
    const QList<QueryParam> rows{
        QueryParam{QUuid::createUuid(), QStringLiteral("b"), QStringLiteral("2"), true},
        QueryParam{QUuid::createUuid(), QStringLiteral("off"), QStringLiteral("x"), false},
        QueryParam{QUuid::createUuid(), QStringLiteral("  "), QStringLiteral("x"), true},
        QueryParam{QUuid::createUuid(), QStringLiteral("a"), QStringLiteral("3"), true},
        QueryParam{QUuid::createUuid(), QStringLiteral("q"), QStringLiteral("x y&+=é"), true},
        QueryParam{QUuid::createUuid(), QStringLiteral("empty"), QString(), true},
    };
    ASSERT_TRUE(fetch(url(QStringLiteral("/q?a=1")), profile(AuthMethod::none()), {}, rows).result);
    EXPECT_EQ(lastRequest().path, "/q?a=1&b=2&a=3&q=x%20y%26%2B%3D%C3%A9&empty=");
    // The only row is disabled, so the query of the address must come through exactly as typed:
    // the escaped blank, the bare plus and the name without a value are not rewritten.
    ASSERT_TRUE(
        fetch(url(QStringLiteral("/p?keep=a%20b+c&x")), profile(AuthMethod::none()), {}, {rows[1]}).result);
    EXPECT_EQ(lastRequest().path, "/p?keep=a%20b+c&x");
}

TEST_F(Fetch, AnyStatusIsAResult) {
    // The binary body is two bytes that are not valid UTF-8. The raw data is still handed over in
    // full, while text() comes back empty.
    server.setHandler([](const HttpsTestServer::Request& request) {
        if (request.path == "/binary")
            return HttpsTestServer::Response{500, {}, QByteArray("\xff\xfe", 2), true};
        return HttpsTestServer::Response{404, {{"X-Why", "gone"}}, "not here", true};
    });
    const FetchOutcome missing = fetch(url(QStringLiteral("/missing")), profile(AuthMethod::none()));
    ASSERT_TRUE(missing.result);
    EXPECT_EQ(missing.result->statusCode(), 404);
    EXPECT_FALSE(missing.result->isSuccess());
    EXPECT_EQ(missing.result->data(), "not here");
    const FetchOutcome binary = fetch(url(QStringLiteral("/binary")), profile(AuthMethod::none()));
    ASSERT_TRUE(binary.result);
    EXPECT_EQ(binary.result->data().size(), 2);
    EXPECT_EQ(binary.result->text(), QString());
}

TEST_F(Fetch, EndpointTexts) {
    // The last address has no scheme, and it is not completed with one: it gets the same error as
    // an empty or blank address.
    for (const QString& bad : {QString(), QStringLiteral("   "), QStringLiteral("example.com/path")}) {
        const FetchOutcome outcome = fetch(bad, profile(AuthMethod::none()));
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->description(), QStringLiteral("That endpoint URL isn't valid."));
    }
    // Blanks, tabs and line breaks around an address, as a paste may bring along, are trimmed
    // before it is parsed.
    EXPECT_TRUE(fetch(QStringLiteral(" \n") + url(QStringLiteral("/t")) + QStringLiteral(" \t\n"),
                      profile(AuthMethod::none()))
                    .result);
    EXPECT_EQ(lastRequest().path, "/t");
    const FetchOutcome file = fetch(QStringLiteral("file:///etc/hostname"), profile(AuthMethod::none()));
    ASSERT_TRUE(file.error);
    EXPECT_EQ(file.error->code, LanyardError::Code::unsupportedScheme);
}

// An address of another scheme is refused before anything is sent, with a text that says
// what is wrong with it, not that an answer was bad.
TEST_F(Fetch, AddressesOfAnotherSchemeSayWhatIsWrong) {
    // In "localhost:1234/x" the part before the first colon is parsed as the scheme, so the error
    // names localhost. The ftp row points at the test server's own port, which means that a
    // connection made by mistake could be noticed. FILE is reported in lower case, as QUrl
    // normalizes schemes.
    const struct {
        QString address;
        QString scheme;
    } cases[] = {
        {QStringLiteral("localhost:%1/x").arg(server.port()), QStringLiteral("localhost")},
        {QStringLiteral("ftp://127.0.0.1:%1/x").arg(server.port()), QStringLiteral("ftp")},
        {QStringLiteral("FILE:///etc/hostname"), QStringLiteral("file")},
    };
    for (const auto& c : cases) {
        const FetchOutcome outcome = fetch(c.address, profile(AuthMethod::none()));
        ASSERT_TRUE(outcome.error) << c.address.toStdString();
        EXPECT_EQ(outcome.error->code, LanyardError::Code::unsupportedScheme);
        EXPECT_EQ(outcome.error->description(),
                  QStringLiteral("The address begins with \u201C%1:\u201D, but only http:// and https:// "
                                 "addresses can be fetched.")
                      .arg(c.scheme));
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(Fetch, HeaderPrecedence) {
    // The profile's lower-case "accept" replaces the client's own Accept header, and the request's
    // "x-team" beats the profile's "X-Team": names are matched without regard to case, and the
    // request wins over the profile.
    const CredentialProfile owner =
        profile(AuthMethod::none(), {header(QStringLiteral("accept"), QStringLiteral("text/plain")),
                                     header(QStringLiteral("X-Team"), QStringLiteral("profile"))});
    // The Authorization row is used with a profile that has no auth method, but gives way to the
    // bearer token in the second half of the test. The last row is disabled and must not be sent.
    const QList<HeaderField> extra{header(QStringLiteral("x-team"), QStringLiteral("request")),
                                   header(QStringLiteral("Authorization"), QStringLiteral("Mine")),
                                   header(QStringLiteral("X-Off"), QStringLiteral("1"), false)};
    ASSERT_TRUE(fetch(url(QStringLiteral("/h")), owner, extra).result);
    EXPECT_EQ(lastRequest().header("Accept"), "text/plain");
    EXPECT_EQ(lastRequest().header("X-Team"), "request");
    EXPECT_EQ(lastRequest().header("Authorization"), "Mine");
    EXPECT_EQ(lastRequest().header("X-Off"), std::nullopt);

    CredentialProfile bearer = profile(AuthMethod::bearerToken());
    storeSecret(bearer, SecretKind::token, QStringLiteral("t"));
    ASSERT_TRUE(fetch(url(QStringLiteral("/h")), bearer, extra).result);
    EXPECT_EQ(lastRequest().header("Authorization"), "Bearer t");
}

TEST_F(Fetch, CrossOriginRedirectDropsCredentials) {
    // The chain is /start, then /same on the same origin, then /other under localhost. The
    // recorded requests 0, 1 and 2 are these three hops, so index 1 shows what a redirect keeps
    // and index 2 what a change of origin drops.
    server.setHandler([this](const HttpsTestServer::Request& request) {
        if (request.path == "/start")
            return redirect(server.url(QStringLiteral("/same")));
        if (request.path == "/same")
            return redirect(server.url(QStringLiteral("/other"), QStringLiteral("localhost")), 307);
        return json("{}");
    });
    const CredentialProfile owner = profile(AuthMethod::apiKey(QStringLiteral("X-Key")),
                                            {header(QStringLiteral("X-Profile"), QStringLiteral("p"))});
    storeSecret(owner, SecretKind::apiKey, QStringLiteral("k"));
    // These typed headers are dropped at the new origin along with the profile's, including
    // X-Request, whose name gives no hint of a secret.
    const QList<HeaderField> extra{header(QStringLiteral("X-Request"), QStringLiteral("r")),
                                   header(QStringLiteral("Cookie"), QStringLiteral("session=1")),
                                   header(QStringLiteral("Authorization"), QStringLiteral("Mine"))};
    const FetchOutcome outcome = fetch(url(QStringLiteral("/start")), owner, extra);
    ASSERT_TRUE(outcome.result) << outcome.error->description().toStdString();
    EXPECT_EQ(outcome.result->url(), server.url(QStringLiteral("/other"), QStringLiteral("localhost")));
    const auto& requests = server.requests();
    // This must be an ASSERT, because the lines below index into the list.
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[1].header("X-Key"), "k") << "the same origin keeps its credentials";
    EXPECT_EQ(requests[1].header("Authorization"), "Mine");
    for (const QByteArray name : {"X-Key", "X-Profile", "Cookie", "Authorization", "X-Request"})
        EXPECT_EQ(requests[2].header(name), std::nullopt) << name.toStdString();
}

// The request's own headers may carry secrets too (an API key typed as a header row): they go
// only to the origin the user typed, the program's own Accept header everywhere.
TEST_F(Fetch, RequestHeadersStayWithTheirOrigin) {
    // A second plain HTTP server has a port of its own, which gives a target that differs from the
    // first one in nothing but the port.
    HttpsTestServer second{HttpsTestServer::Scheme::http};
    ASSERT_TRUE(second.start()) << second.error().toStdString();
    second.setHandler([](const HttpsTestServer::Request&) { return json("{}"); });
    const struct {
        const char* name;
        QUrl target;
        HttpsTestServer* receiver;
        bool kept;
    } cases[] = {
        {"same origin", plain.url(QStringLiteral("/echo")), &plain, true},
        {"another host, same port", plain.url(QStringLiteral("/echo"), QStringLiteral("localhost")), &plain,
         false},
        {"another port", second.url(QStringLiteral("/echo")), &second, false},
        {"another host and port", second.url(QStringLiteral("/echo"), QStringLiteral("localhost")), &second,
         false},
        {"https", server.url(QStringLiteral("/echo")), &server, false},
    };
    const QList<HeaderField> extra{header(QStringLiteral("X-Api-Key"), QStringLiteral("SECRET")),
                                   header(QStringLiteral("Accept"), QStringLiteral("text/plain"))};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew in each round, since it refers to the current row. When the plain server is
        // also the receiver, this handler answers both /x and /echo.
        plain.setHandler([&c](const HttpsTestServer::Request& request) {
            return request.path == "/x" ? redirect(c.target) : json("{}");
        });
        const qsizetype before = c.receiver->requests().size();
        const FetchOutcome outcome =
            fetch(plain.url(QStringLiteral("/x")).toString(), profile(AuthMethod::none()), extra);
        ASSERT_TRUE(outcome.result) << outcome.error->description().toStdString();
        // The plain server receives the first request as well, so as the receiver it sees two
        // more; the other servers see only the redirected one.
        ASSERT_EQ(c.receiver->requests().size(), before + (c.receiver == &plain ? 2 : 1));
        const HttpsTestServer::Request& seen = c.receiver->requests().last();
        EXPECT_EQ(seen.path, "/echo");
        EXPECT_EQ(seen.header("X-Api-Key"), c.kept ? std::optional<QByteArray>("SECRET") : std::nullopt);
        // A typed Accept header is dropped like the rest when the origin changes, and the client's
        // default application/json takes its place.
        EXPECT_EQ(seen.header("Accept"), QByteArray(c.kept ? "text/plain" : "application/json"));
    }
}

TEST_F(Fetch, RedirectFromHttpsToHttpIsRefused) {
    server.setHandler(
        [this](const HttpsTestServer::Request&) { return redirect(plain.url(QStringLiteral("/x"))); });
    // The plain server would answer if asked, so its empty request list shows that the client
    // stopped by itself. The profile carries no credential: the step down from https is refused
    // even so.
    plain.setHandler([](const HttpsTestServer::Request&) { return json("{}"); });
    const FetchOutcome outcome = fetch(url(QStringLiteral("/start")), profile(AuthMethod::none()));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, LanyardError::Code::insecureRedirect);
    EXPECT_TRUE(plain.requests().isEmpty());
}

// Only http and https are followed: a redirect to any other scheme ends the fetch with an
// error that names where it led, not with the redirect's empty answer.
TEST_F(Fetch, RedirectsToOtherSchemesFailNamingTheTarget) {
    const struct {
        int status;
        QByteArray location;
        QString shown;
    } cases[] = {
        {302, "file:///etc/passwd", QStringLiteral("file:///etc/passwd")},
        {301, "FILE:///etc/hostname", QStringLiteral("file:///etc/hostname")},
        {307, "ftp://me:pw@127.0.0.1/data.json", QStringLiteral("ftp://me@127.0.0.1/data.json")},
        {308, "data:application/json,%7B%7D", QStringLiteral("data:application/json,%7B%7D")},
        {303, "gopher://127.0.0.1/x", QStringLiteral("gopher://127.0.0.1/x")},
        {302, "file:///" + QByteArray(300, 'a'), QStringLiteral("file:///") + QString(192, u'a') + u'\u2026'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location.toStdString());
        server.setHandler([&c](const HttpsTestServer::Request&) {
            return HttpsTestServer::Response{c.status, {{"Location", c.location}}, {}, true};
        });
        const qsizetype before = server.requests().size();
        const FetchOutcome outcome = fetch(url(QStringLiteral("/start")), profile(AuthMethod::none()));
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->code, LanyardError::Code::unsupportedRedirect);
        EXPECT_EQ(outcome.error->description(),
                  QStringLiteral("The redirect was not followed: only http:// and https:// addresses can be "
                                 "fetched, not \u201C%1\u201D.")
                      .arg(c.shown));
        EXPECT_EQ(server.requests().size(), before + 1);
    }
}

TEST_F(Fetch, AtMostFiveRedirects) {
    // The path holds the hop number, so /3 redirects to /4 while 3 is below the limit. Odd hops
    // answer 301 and even ones 308, which makes both kinds count towards the same maximum.
    server.setHandler([this](const HttpsTestServer::Request& request) {
        const int hop = request.path.mid(1).toInt();
        if (hop < limit)
            return redirect(server.url(QStringLiteral("/%1").arg(hop + 1)), hop % 2 ? 301 : 308);
        return json("{}");
    });
    // The hops /0 to /4 redirect and /5 answers, which is five redirects and still allowed.
    limit = 5;
    const FetchOutcome five = fetch(url(QStringLiteral("/0")), profile(AuthMethod::none()));
    ASSERT_TRUE(five.result);
    EXPECT_EQ(five.result->url().path(), QStringLiteral("/5"));
    // Now /5 redirects too. That sixth redirect is one too many, and the fetch ends with an error
    // instead of the last redirect's answer.
    limit = 6;
    const FetchOutcome six = fetch(url(QStringLiteral("/0")), profile(AuthMethod::none()));
    ASSERT_TRUE(six.error);
    EXPECT_EQ(six.error->description(), QStringLiteral("The server redirected more than 5 times."));
}

// A redirect status without an address to follow is the answer: asked once, reported with
// its status and body, not taken for a loop.
TEST_F(Fetch, ARedirectWithoutAUsableLocationIsTheAnswer) {
    // The rows cover a missing, an empty and a blank Location. An empty reference resolves to the
    // address it came from, so following it would ask for /moved again until the redirect limit
    // was reached.
    const struct {
        int status;
        std::optional<QByteArray> location;
    } cases[] = {{302, std::nullopt},
                 {301, QByteArray()},
                 {307, QByteArray("   ")},
                 {308, std::nullopt},
                 {303, std::nullopt}};
    const CredentialProfile bearer = profile(AuthMethod::bearerToken());
    storeSecret(bearer, SecretKind::token, QStringLiteral("t"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        server.setHandler([&c](const HttpsTestServer::Request&) {
            HttpsTestServer::Response response{c.status, {}, "moved, but nowhere", true};
            // The header is added only if the row has a value, which keeps "no Location" apart
            // from "Location with nothing in it".
            if (c.location)
                response.headers.append({"Location", *c.location});
            return response;
        });
        const qsizetype before = server.requests().size();
        const FetchOutcome outcome = fetch(url(QStringLiteral("/moved")), bearer);
        ASSERT_TRUE(outcome.result) << outcome.error->description().toStdString();
        EXPECT_EQ(outcome.result->statusCode(), c.status);
        EXPECT_EQ(outcome.result->data(), "moved, but nowhere");
        EXPECT_EQ(server.requests().size(), before + 1);
    }
}

TEST_F(Fetch, BadHeadersAreRefusedBeforeSending) {
    struct Case {
        CredentialProfile owner;
        QList<HeaderField> extra;
        LanyardError::Code code;
    };
    // Bad names and values are refused, not repaired: the padded name is not trimmed. A line break
    // in a value would end the header and start another one, here "Injected". The rows put the
    // fault in the profile's headers, the request's headers and the API key's header name. No
    // secret is stored for the two API key rows, so the name has to be checked before a missing
    // secret is reported.
    const Case cases[] = {
        {profile(AuthMethod::none(), {header(QStringLiteral(" X-Padded "), QStringLiteral("1"))}),
         {},
         LanyardError::Code::invalidHeaderName},
        {profile(AuthMethod::none()),
         {header(QStringLiteral("X-Split"), QStringLiteral("a\r\nInjected: 1"))},
         LanyardError::Code::invalidHeaderValue},
        {profile(AuthMethod::none()),
         {header(QStringLiteral("X-Nul"), QStringLiteral("a") + QChar(0))},
         LanyardError::Code::invalidHeaderValue},
        {profile(AuthMethod::none()),
         {header(QStringLiteral("Bad:Name"), QStringLiteral("1"))},
         LanyardError::Code::invalidHeaderName},
        {profile(AuthMethod::apiKey(QString())), {}, LanyardError::Code::missingHeaderName},
        {profile(AuthMethod::apiKey(QStringLiteral("X Key"))), {}, LanyardError::Code::invalidHeaderName},
    };
    for (const Case& c : cases) {
        const FetchOutcome outcome = fetch(url(QStringLiteral("/never")), c.owner, c.extra);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->code, c.code) << outcome.error->description().toStdString();
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(Fetch, SecretsThatCannotBeSent) {
    CredentialProfile owner = profile(AuthMethod::bearerToken());
    const FetchOutcome missing = fetch(url(QStringLiteral("/x")), owner);
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(missing.error->description(), QStringLiteral("No token is saved for this credential."));
    // A secret becomes part of a header value, so a line break in it is refused like one in a
    // typed header.
    storeSecret(owner, SecretKind::token, QStringLiteral("a\nb"));
    EXPECT_EQ(fetch(url(QStringLiteral("/x")), owner).error->code, LanyardError::Code::invalidHeaderValue);
    storeSecret(owner, SecretKind::token, QStringLiteral("t"));
    // The .invalid domain is reserved and never resolves. Getting insecureTransport instead of a
    // network error shows that the credential was held back before a connection was tried.
    const FetchOutcome overHttp = fetch(QStringLiteral("http://api.example.invalid/x"), owner);
    ASSERT_TRUE(overHttp.error);
    EXPECT_EQ(overHttp.error->code, LanyardError::Code::insecureTransport);
    EXPECT_TRUE(server.requests().isEmpty());

    plain.setHandler([](const HttpsTestServer::Request&) { return json("{}"); });
    ASSERT_TRUE(fetch(plain.url(QStringLiteral("/local")).toString(), owner).result)
        << "plain http to this computer";
    EXPECT_EQ(plain.requests().last().header("Authorization"), "Bearer t");

    // In the raw string, \r\n are JSON escapes; they become a real line break only when the token
    // answer is parsed. The token must therefore be checked after parsing, before it goes into an
    // Authorization header.
    server.setHandler(
        [](const HttpsTestServer::Request&) { return json(R"({"access_token": "x\r\nInjected: 1"})"); });
    CredentialProfile oauth = profile(AuthMethod::oauth2ClientCredentials(oauthConfig()));
    storeSecret(oauth, SecretKind::clientSecret, QStringLiteral("cs"));
    const FetchOutcome badToken = fetch(url(QStringLiteral("/x")), oauth);
    ASSERT_TRUE(badToken.error);
    EXPECT_EQ(badToken.error->code, LanyardError::Code::invalidToken);
    // The steps above sent nothing to this server, so the single request is the one for the token,
    // and the data request was never made.
    EXPECT_EQ(server.requests().size(), 1) << "only the token request was sent";
}

TEST_F(Fetch, BodiesAreCapped) {
    // A client with a cap of 1000 bytes that shares the fixture's network, secrets and token
    // cache. It is passed as the last argument of fetch() to be used in place of the default
    // client.
    APIClient small(network.get(), secrets, tokens, 1000);
    server.setHandler([](const HttpsTestServer::Request& request) {
        // The number after the second character of the path is the body size: /l1001 answers with
        // 1001 bytes, one above the cap. The letter sets the last field of the response, so the
        // cap is tested with both of its values.
        const qsizetype size = request.path.mid(2).toLongLong();
        return HttpsTestServer::Response{200, {}, QByteArray(size, 'x'), request.path.startsWith("/l")};
    });
    for (const char* path : {"/l1001", "/s5000"}) {
        const FetchOutcome outcome =
            fetch(url(QString::fromLatin1(path)), profile(AuthMethod::none()), {}, {}, &small);
        ASSERT_TRUE(outcome.error) << path;
        EXPECT_EQ(outcome.error->code, LanyardError::Code::responseTooLarge);
    }
    // Exactly 1000 bytes is still allowed; the cap is the largest accepted size, not the first
    // refused one.
    const FetchOutcome fits =
        fetch(url(QStringLiteral("/s1000")), profile(AuthMethod::none()), {}, {}, &small);
    ASSERT_TRUE(fits.result);
    EXPECT_EQ(fits.result->data().size(), 1000);
    // A body is the window's input: it is kept up to the program's input limit, which the message
    // names.
    EXPECT_EQ(LanyardError::maxBodyBytes(), inputFileLimit());
    // The expected text is built with the system locale and this machine's limit, as both the
    // number and its decimal sign differ from one machine to another.
    EXPECT_EQ(LanyardError::withCode(LanyardError::Code::responseTooLarge).description(),
              QStringLiteral("The response is larger than %1.")
                  .arg(QLocale::system().formattedDataSize(inputFileLimit(), 1, QLocale::DataSizeSIFormat)));
}

// Compressed bodies are decoded by the client: the cap counts decoded bytes, and a stream that
// does not decode is an error, never an empty answer.
TEST_F(Fetch, CompressedBodiesAreCappedAfterDecodingAndMustDecode) {
    // 11,000,003 bytes once decoded, but far fewer on the wire.
    const QByteArray eleven = QByteArray(11 * 1000 * 1000, ' ') + "[1]";
    // This local hides the helper json() for the rest of the test. Fifty copies in a row are not
    // one valid JSON text, which does not matter here because only bytes are compared.
    const QByteArray json = QByteArray("{\"a\": [1, 2, 3]}").repeated(50);
    QByteArray damaged = testsupport::compressed("gzip", json);
    // The fixed part of a gzip header is ten bytes, so position 12 lies beyond it. Eight bytes are
    // replaced by eight, which leaves the length as it was.
    damaged.replace(12, 8, "garbage!");
    // "deflate" is sent both with the zlib wrapper and raw, since servers use the name for either.
    // Two gzip members in a row decode to both texts joined, but other bytes after a member are an
    // error. A gzip trailer is eight bytes, so cutting nine also takes the last byte of the
    // compressed data. An empty body marked as gzip counts as an empty answer, not as a damaged
    // one.
    const QHash<QByteArray, QPair<QByteArray, QByteArray>> bodies{
        {"/eleven", {"gzip", testsupport::compressed("gzip", eleven)}},
        // 200 MB of zeros in 200 kB.
        {"/bomb", {"gzip", testsupport::compressed("gzip", QByteArray(1000 * 1000, '\0'), 200)}},
        {"/zlib", {"deflate", testsupport::compressed("deflate", json)}},
        {"/raw", {"deflate", testsupport::compressed("raw", json)}},
        {"/two", {"gzip", testsupport::compressed("gzip", json) + testsupport::compressed("gzip", json)}},
        {"/damaged", {"gzip", damaged}},
        {"/truncated", {"gzip", testsupport::compressed("gzip", json).chopped(9)}},
        {"/trailing", {"gzip", testsupport::compressed("gzip", json) + "junk"}},
        {"/brotli", {"br", "\x0b\x02\x80[]\x03"}},
        {"/empty", {"gzip", {}}},
    };
    server.setHandler([&bodies](const HttpsTestServer::Request& request) {
        const auto& [encoding, body] = bodies.value(request.path);
        return HttpsTestServer::Response{200, {{"Content-Encoding", encoding}}, body, true};
    });
    APIClient small(network.get(), secrets, tokens, 1000);
    // The default cap is the machine's input limit (hundreds of megabytes): the bomb meets a cap
    // below its 200 MB.
    APIClient capped(network.get(), secrets, tokens, 100 * 1000 * 1000);
    // A null client stands for the fixture's own. Each row sets either the body or the error, and
    // the loop decides by the body which of the two to check. The /eleven body appears twice, to
    // show that the cap and not the content makes the difference.
    const struct {
        const char* path;
        APIClient* using_;
        std::optional<QByteArray> body;
        std::optional<LanyardError::Code> error;
    } cases[] = {
        {"/eleven", nullptr, eleven, std::nullopt},
        {"/bomb", &capped, std::nullopt, LanyardError::Code::responseTooLarge},
        {"/eleven", &small, std::nullopt, LanyardError::Code::responseTooLarge},
        {"/zlib", nullptr, json, std::nullopt},
        {"/raw", nullptr, json, std::nullopt},
        {"/two", nullptr, json + json, std::nullopt},
        {"/empty", nullptr, QByteArray(), std::nullopt},
        {"/damaged", nullptr, std::nullopt, LanyardError::Code::undecodableResponse},
        {"/truncated", nullptr, std::nullopt, LanyardError::Code::undecodableResponse},
        {"/trailing", nullptr, std::nullopt, LanyardError::Code::undecodableResponse},
        {"/brotli", nullptr, std::nullopt, LanyardError::Code::undecodableResponse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.using_ ? " (a cap of its own)" : ""));
        const FetchOutcome outcome =
            fetch(url(QString::fromLatin1(c.path)), profile(AuthMethod::none()), {}, {}, c.using_);
        // The client names only the encodings it can decode. The /brotli row covers a server that
        // uses another one regardless.
        EXPECT_EQ(lastRequest().header("Accept-Encoding"), "gzip, deflate");
        if (c.body) {
            ASSERT_TRUE(outcome.result) << outcome.error->description().toStdString();
            // Compared inside EXPECT_TRUE so that a mismatch prints the size and not the eleven
            // million bytes that EXPECT_EQ would try to show.
            EXPECT_TRUE(outcome.result->data() == *c.body) << outcome.result->data().size();
        } else {
            ASSERT_TRUE(outcome.error) << outcome.result->data().size();
            EXPECT_EQ(outcome.error->code, *c.error) << outcome.error->description().toStdString();
        }
    }
    // The table checks only the codes. Damaged data and an unknown encoding share one code, so
    // their differing messages are checked here.
    const FetchOutcome damagedOutcome = fetch(url(QStringLiteral("/damaged")), profile(AuthMethod::none()));
    ASSERT_TRUE(damagedOutcome.error);
    EXPECT_EQ(
        damagedOutcome.error->description(),
        QStringLiteral("The server's \u201Cgzip\u201D-compressed response is damaged and can't be decoded."));
    const FetchOutcome brotli = fetch(url(QStringLiteral("/brotli")), profile(AuthMethod::none()));
    ASSERT_TRUE(brotli.error);
    EXPECT_EQ(
        brotli.error->description(),
        QStringLiteral("The server compressed the response with \u201Cbr\u201D, which can't be decoded."));
}

// A token from the cache answers at once: the data request that follows must still be the one
// that cancelling ends, and its late answer must find nothing freed.
TEST_F(Fetch, CancellingAFetchWithACachedTokenEndsItsRequest) {
    testsupport::HoldingServer held;
    ASSERT_TRUE(held.start());
    const CredentialProfile owner = profile(AuthMethod::oauth2ClientCredentials(oauthConfig()));
    storeSecret(owner, SecretKind::clientSecret, QStringLiteral("cs"));
    // Fills the token cache, so that the fetch below goes to the data request without asking for a
    // token.
    ASSERT_TRUE(fetch(url(QStringLiteral("/warm")), owner).result);
    const qsizetype tokenRequests = server.requests().size();

    std::optional<FetchOutcome> outcome;
    int calls = 0;
    // The QPointer turns null when the task is deleted, which is how the test sees the end of its
    // life. The callback writes to locals of the test, so the task has to be finished before the
    // test returns.
    const QPointer<FetchTask> task = client->fetch(held.url(QStringLiteral("/held")).toString(), owner, {},
                                                   {}, [&](const FetchOutcome& done) {
                                                       outcome = done;
                                                       ++calls;
                                                   });
    // Cancelling is worth testing here only once the data request is under way, so the test waits
    // for its connection first.
    ASSERT_TRUE(testsupport::waitFor([&] { return held.connections() == 1; }));
    EXPECT_EQ(server.requests().size(), tokenRequests) << "the cached token was used";
    ASSERT_TRUE(task);
    task->cancel();
    // Checked without waiting: cancel() has to report the outcome before it returns.
    ASSERT_TRUE(outcome && outcome->error);
    EXPECT_EQ(outcome->error->code, LanyardError::Code::cancelled);
    EXPECT_TRUE(testsupport::waitFor([&] { return !held.isOpen(0); })) << "the request was ended";
    // The answer comes after the cancel. It must neither call the callback again nor reach a task
    // that is gone, hence the single call expected at the end.
    held.answer(0, "{}");
    EXPECT_TRUE(testsupport::waitFor([&] { return task.isNull(); }));
    EXPECT_EQ(calls, 1);
}

TEST_F(Fetch, CancelEndsAFetchThatGetsNoAnswer) {
    // This server accepts connections at the system level, but nothing reads from them or answers,
    // so the fetch can end only through cancel(). Port 0 lets the system choose a free port.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    std::optional<FetchOutcome> outcome;
    int calls = 0;
    const QPointer<FetchTask> task =
        client->fetch(QStringLiteral("http://127.0.0.1:%1/slow").arg(silent.serverPort()),
                      profile(AuthMethod::none()), {}, {}, [&](const FetchOutcome& done) {
                          outcome = done;
                          ++calls;
                      });
    // A pending connection shows that the client has connected, so the cancel hits a request that
    // is waiting for its answer.
    ASSERT_TRUE(testsupport::waitFor([&] { return silent.hasPendingConnections(); }));
    ASSERT_TRUE(task);
    task->cancel();
    ASSERT_TRUE(testsupport::waitFor([&] { return outcome.has_value(); }));
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->code, LanyardError::Code::cancelled);
    EXPECT_TRUE(testsupport::waitFor([&] { return task.isNull(); }));
    EXPECT_EQ(calls, 1);
}

namespace {

// A secret store whose reads wait until the test lets them go, or fail.
class GatedSecretStore : public SecretStore {
public:
    // Signals that a read has begun and then blocks until the gate gets a permit. The test thread
    // goes on in the meantime, so this must be called on another thread; on the test's own it
    // would wait forever.
    SecretLookup secret(const QString&) const override {
        started.release();
        gate.acquire();
        if (failing)
            return {std::nullopt,
                    KeychainError{KeychainError::Code::status, 7, QStringLiteral("No such object"), 0}};
        return {QStringLiteral("t"), std::nullopt};
    }
    // An empty optional means no error: writes are accepted and ignored, because the tests need
    // only reads.
    std::optional<KeychainError> setSecret(const std::optional<QString>&, const QString&) override {
        return {};
    }

    // The semaphores are mutable because secret() is const but has to change them. One permit in
    // started stands for one read begun, and one in gate lets one read finish.
    mutable QSemaphore started;
    mutable QSemaphore gate;
    // Set it before releasing the gate: a read looks at it only after taking a permit, so the
    // semaphore makes the new value visible to the reading thread.
    bool failing = false;
};

} // namespace

TEST_F(Fetch, CancelWhileTheKeyringIsReadAndKeyringFailures) {
    auto gated = std::make_shared<GatedSecretStore>();
    APIClient slow(network.get(), gated, tokens);
    std::optional<FetchOutcome> outcome;
    const QPointer<FetchTask> task = slow.fetch(url(QStringLiteral("/x")), profile(AuthMethod::bearerToken()),
                                                {}, {}, [&](const FetchOutcome& done) { outcome = done; });
    // tryAcquire() does not block, so the test can keep polling until the read has begun. From
    // then on the read is held at the gate.
    ASSERT_TRUE(testsupport::waitFor([&] { return gated->started.tryAcquire(); }));
    task->cancel();
    // The caller hears of the cancel at once, although the read is still blocked and cannot be
    // interrupted.
    ASSERT_TRUE(outcome && outcome->error);
    EXPECT_EQ(outcome->error->code, LanyardError::Code::cancelled);
    EXPECT_FALSE(task.isNull()) << "kept until the read has answered";
    gated->gate.release();
    EXPECT_TRUE(testsupport::waitFor([&] { return task.isNull(); }));
    // The read did deliver a token after the cancel, and even so no request may follow from it.
    EXPECT_TRUE(server.requests().isEmpty());

    gated->failing = true;
    // The permit is given in advance, because fetch() returns only with the outcome and the test
    // could not open the gate while it waits.
    gated->gate.release();
    const FetchOutcome failed =
        fetch(url(QStringLiteral("/x")), profile(AuthMethod::bearerToken()), {}, {}, &slow);
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->code, LanyardError::Code::keyring);
    EXPECT_EQ(failed.error->description(), QStringLiteral("Keyring error: No such object"));
}
