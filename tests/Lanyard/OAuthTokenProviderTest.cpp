/*
 * Checks when the token provider requests, reuses or refuses a token, and what it sends. The
 * fixture's handler numbers the tokens it issues and keeps the last body, so a test can tell a
 * cached answer from a new request by the token text or by the issued count. Time moves only when
 * a test changes now, which makes expiry exact to the second. Tests that install their own handler
 * bypass the counter.
 */
#include "LanyardTestSupport.h"

using namespace lanyardtest;

namespace {

class TokenProvider : public LanyardHttpTest {
protected:
    void SetUp() override {
        LanyardHttpTest::SetUp();
        // The count rises before the reply is built, so the first token is number 1. The template
        // is read at each request, so a test can change it between calls.
        server.setHandler([this](const HttpsTestServer::Request& request) {
            ++issued;
            lastBody = request.body;
            return json(QByteArray(tokenResponse).replace("%n", QByteArray::number(issued)));
        });
    }
    QByteArray tokenResponse = R"({"access_token": "token-%n", "expires_in": 3600})";
    QByteArray lastBody;
    int issued = 0;
};

} // namespace

TEST_F(TokenProvider, RequestedOnceReusedAndRenewedInsideTheLeeway) {
    const OAuth2Config config = oauthConfig();
    EXPECT_EQ(token(QStringLiteral("k"), config, QStringLiteral("s")).token, QStringLiteral("token-1"));
    // A lifetime of 3600 seconds less the 30 of leeway gives 3570. At 3569 there are 31 seconds
    // left and the token is reused; one second later it is renewed.
    now = now.addSecs(3569);
    EXPECT_EQ(token(QStringLiteral("k"), config, QStringLiteral("s")).token, QStringLiteral("token-1"));
    EXPECT_EQ(issued, 1);
    now = now.addSecs(1); // exactly 30 seconds before expiry
    EXPECT_EQ(token(QStringLiteral("k"), config, QStringLiteral("s")).token, QStringLiteral("token-2"));
    EXPECT_EQ(issued, 2);
}

TEST_F(TokenProvider, NewSecretOrConfigurationNeverReusesAToken) {
    OAuth2Config config = oauthConfig();
    token(QStringLiteral("k"), config, QStringLiteral("old"));
    // The key alone doesn't decide reuse: the secret and configuration must match too. Each change
    // below therefore raises the token number by one, with the key still "k".
    EXPECT_EQ(token(QStringLiteral("k"), config, QStringLiteral("new")).token, QStringLiteral("token-2"));
    config.scopes = {QStringLiteral("read")};
    EXPECT_EQ(token(QStringLiteral("k"), config, QStringLiteral("new")).token, QStringLiteral("token-3"));
    config.secretPlacement = SecretPlacement::requestBody;
    EXPECT_EQ(token(QStringLiteral("k"), config, QStringLiteral("new")).token, QStringLiteral("token-4"));
    EXPECT_EQ(token(QStringLiteral("other"), config, QStringLiteral("new")).token, QStringLiteral("token-5"));
    // Asking under "other" must not push out the token held for "k", so number 4 comes back
    // without a request.
    EXPECT_EQ(token(QStringLiteral("k"), config, QStringLiteral("new")).token, QStringLiteral("token-4"));
    // Removes the token for this key although it is still valid and nothing else has changed, so
    // the next call must ask again.
    tokens->invalidate(QStringLiteral("k"));
    EXPECT_EQ(token(QStringLiteral("k"), config, QStringLiteral("new")).token, QStringLiteral("token-6"));
}

TEST_F(TokenProvider, LifetimeFromExpiresIn) {
    struct Case {
        QByteArray expiresIn; // "" leaves the member out
        qint64 reusedFor;     // seconds after which the token is still reused; -1: never reused
    };
    // Reuse ends 31 seconds before the stated lifetime, so 7200 gives 7169. Fractions are dropped:
    // with 3600.9 kept whole, the token would still be reused at 3570. An absent or null value
    // counts as 3600. A lifetime of 30 or less is used up by the leeway at once, and 1e300 must be
    // clamped to a distant time.
    const Case cases[] = {
        {"3600.9", 3569}, {"\"3600\"", 3569}, {"", 3569}, {"null", 3569},
        {"7200", 7169},   {"30", -1},         {"-5", -1}, {"1e300", 9LL * 366 * 24 * 3600},
        {"-1e300", -1},
    };
    int key = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expiresIn.toStdString());
        tokenResponse = c.expiresIn.isEmpty()
                            ? QByteArray(R"({"access_token": "t%n"})")
                            : R"({"access_token": "t%n", "expires_in": )" + c.expiresIn + "}";
        // Each case has its own key, so a token from an earlier case can't answer for it.
        const QString cacheKey = QString::number(++key);
        const QDateTime start = now;
        ASSERT_TRUE(token(cacheKey, oauthConfig(), QStringLiteral("s")).token);
        const int before = issued;
        // A case marked -1 asks again at the very same moment and still expects a second request.
        now = start.addSecs(std::max<qint64>(c.reusedFor, 0));
        token(cacheKey, oauthConfig(), QStringLiteral("s"));
        EXPECT_EQ(issued, c.reusedFor < 0 ? before + 1 : before);
        if (c.reusedFor >= 0) {
            // One second past the limit must cause a request, except for the clamped lifetime,
            // which is still running after nine years.
            now = start.addSecs(c.reusedFor + 1);
            token(cacheKey, oauthConfig(), QStringLiteral("s"));
            EXPECT_EQ(issued,
                      c.reusedFor >= 9LL * 366 * 24 * 3600 ? before : before + 1); // clamped, not overflowed
        }
        // Puts the clock back so that the far jump of one case doesn't carry over into the next.
        now = start;
    }
}

TEST_F(TokenProvider, RequestBodyPlacementAndParameters) {
    OAuth2Config config = oauthConfig();
    config.clientID = QStringLiteral("id with space");
    config.secretPlacement = SecretPlacement::requestBody;
    config.scopes = {QStringLiteral("a"), QStringLiteral("b")};
    // Extra parameters may replace grant_type but not client_id, which keeps the configured value.
    // The disabled row must not be sent at all.
    config.tokenRequestParams = {header(QStringLiteral("grant_type"), QStringLiteral("custom")),
                                 header(QStringLiteral("client_id"), QStringLiteral("replaced")),
                                 header(QStringLiteral("audience"), QStringLiteral("x&y+z=w")),
                                 header(QStringLiteral("off"), QStringLiteral("1"), false)};
    // With the secret in the body, the Authorization header is free for a custom value.
    config.tokenRequestHeaders = {header(QStringLiteral("Authorization"), QStringLiteral("Custom 1"))};
    ASSERT_TRUE(token(QStringLiteral("k"), config, QStringLiteral("s3cret")).token);
    const HttpsTestServer::Request& request = server.requests().last();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("Authorization"), "Custom 1");
    EXPECT_EQ(field(lastBody, QStringLiteral("grant_type")), QStringLiteral("custom"));
    EXPECT_EQ(field(lastBody, QStringLiteral("scope")), QStringLiteral("a b"));
    EXPECT_EQ(field(lastBody, QStringLiteral("client_id")), QStringLiteral("id with space"));
    EXPECT_EQ(field(lastBody, QStringLiteral("client_secret")), QStringLiteral("s3cret"));
    EXPECT_EQ(field(lastBody, QStringLiteral("off")), std::nullopt);
    // Looks at the raw bytes because formFields() would decode them and hide the difference. The
    // plus sign must be escaped, since form decoders read a bare one as a space, and spaces go out
    // as %20.
    EXPECT_TRUE(lastBody.contains("audience=x%26y%2Bz%3Dw")) << lastBody.toStdString();
    EXPECT_TRUE(lastBody.contains("client_id=id%20with%20space")) << lastBody.toStdString();
    // The five are grant_type, scope, client_id, client_secret and audience. The count also proves
    // that the replaced names weren't sent twice, which field() wouldn't notice.
    EXPECT_EQ(formFields(lastBody).size(), 5);
}

TEST_F(TokenProvider, BasicHeaderPlacement) {
    OAuth2Config config = oauthConfig();
    config.clientID = QStringLiteral("id:colon");
    config.sendScope = true; // with no scopes, no "scope" is sent
    // The credential's own header wins over this one, and the lower-case name shows that they are
    // matched without regard to case.
    config.tokenRequestHeaders = {header(QStringLiteral("authorization"), QStringLiteral("Custom 1"))};
    ASSERT_TRUE(token(QStringLiteral("k"), config, QStringLiteral("pw")).token);
    const HttpsTestServer::Request& request = server.requests().last();
    // The colon in the client id goes in unescaped, so the encoded text is "id:colon:pw".
    EXPECT_EQ(request.header("Authorization"), "Basic " + QByteArray("id:colon:pw").toBase64());
    // With the credentials in the header, neither the id nor the secret is repeated in the body.
    EXPECT_EQ(formFields(lastBody), (QList<QPair<QString, QString>>{{"grant_type", "client_credentials"}}));
}

TEST_F(TokenProvider, Failures) {
    struct Case {
        HttpsTestServer::Response response;
        QString text;
    };
    const QByteArray long1000 = QByteArray(1000, 'e');
    // A redirect is reported as a failure with its own status instead of being followed. A
    // missing, non-text or empty token and a reply that isn't an object all give the same
    // missing-field text.
    const Case cases[] = {
        {json({}, 401), QStringLiteral("Requesting an access token failed (HTTP 401)")},
        {json(long1000, 500), QStringLiteral("Requesting an access token failed (HTTP 500) \u2014 ") +
                                  QString(300, QLatin1Char('e'))},
        {redirect(QUrl(QStringLiteral("https://elsewhere.example/"))),
         QStringLiteral("Requesting an access token failed (HTTP 302)")},
        {json(R"({"token": "x"})"),
         LanyardError::tokenFieldMissing(QStringLiteral("access_token")).description()},
        {json(R"({"access_token": 5})"),
         LanyardError::tokenFieldMissing(QStringLiteral("access_token")).description()},
        {json(R"({"access_token": ""})"),
         LanyardError::tokenFieldMissing(QStringLiteral("access_token")).description()},
        {json(R"(["access_token"])"),
         LanyardError::tokenFieldMissing(QStringLiteral("access_token")).description()},
    };
    // The cases share one key and configuration, so this also shows that a failure isn't
    // remembered: each case must reach its own handler.
    for (const Case& c : cases) {
        server.setHandler([&c](const HttpsTestServer::Request&) { return c.response; });
        const TokenOutcome outcome = token(QStringLiteral("k"), oauthConfig(), QStringLiteral("s"));
        EXPECT_FALSE(outcome.token);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->description(), c.text);
    }
    // A successful status with a body that isn't JSON has its own code, separate from valid JSON
    // without the token field.
    server.setHandler([](const HttpsTestServer::Request&) {
        return HttpsTestServer::Response{200, {{"Content-Type", "text/html"}}, "<html>nope</html>", true};
    });
    const TokenOutcome html = token(QStringLiteral("k"), oauthConfig(), QStringLiteral("s"));
    ASSERT_TRUE(html.error);
    EXPECT_EQ(html.error->code, LanyardError::Code::invalidJSON);
}

TEST_F(TokenProvider, SecretNeverGoesOverPlainHttpToAnotherComputer) {
    OAuth2Config config = oauthConfig();
    // Names under .invalid never resolve, so a connection attempt would end in a network error.
    // Getting insecureTransport instead shows that the address is refused beforehand.
    config.tokenURL = QUrl(QStringLiteral("http://auth.example.invalid/token"));
    const TokenOutcome outcome = token(QStringLiteral("k"), config, QStringLiteral("s"));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, LanyardError::Code::insecureTransport);
    // Plain http is allowed for the server on this machine, so the rule depends on the host and
    // not on the scheme alone.
    config.tokenURL = plain.url(QStringLiteral("/token"));
    plain.setHandler([](const HttpsTestServer::Request&) { return json(R"({"access_token": "local"})"); });
    EXPECT_EQ(token(QStringLiteral("k"), config, QStringLiteral("s")).token, QStringLiteral("local"));
}

TEST_F(TokenProvider, TwoRequestsAtOnceAreNotMerged) {
    std::optional<TokenOutcome> first, second;
    // Both calls are made before either reply is handled, so the second finds nothing cached and
    // sends its own request.
    tokens->token(QStringLiteral("k"), oauthConfig(), QStringLiteral("s"),
                  [&](const TokenOutcome& o) { first = o; });
    tokens->token(QStringLiteral("k"), oauthConfig(), QStringLiteral("s"),
                  [&](const TokenOutcome& o) { second = o; });
    ASSERT_TRUE(testsupport::waitFor([&] { return first && second; }));
    EXPECT_EQ(issued, 2);
    EXPECT_NE(first->token, second->token);
    const QString later =
        token(QStringLiteral("k"), oauthConfig(), QStringLiteral("s")).token.value_or(QString());
    // Which of the two tokens is kept depends on the order in which the replies arrive, so either
    // is accepted. The unchanged count shows that it came from the cache.
    EXPECT_TRUE(later == QStringLiteral("token-1") || later == QStringLiteral("token-2"));
    EXPECT_EQ(issued, 2);
}
