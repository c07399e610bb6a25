/*
 * Checks the JSON forms of credentials, saved requests and their rows, and which damaged input
 * each reader accepts. Small JSON literals go through parse() into the fromJson functions, and the
 * round-trip test writes records and reads them back. Rows and saved requests fill absent members
 * with defaults, profiles insist on their members, and LenientArray drops a bad record without
 * losing its neighbours. Ids matter throughout: equality includes them, and a record read without
 * one gets a new id at each reading.
 */
#include "Lanyard/CredentialProfile.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// QJsonDocument takes only an array or object at the top level, so the text is wrapped in brackets
// and unwrapped again. That lets a bare value such as "none" be tested. Malformed text fails the
// expectation and yields an undefined value.
QJsonValue parse(const char* json) {
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray("[") + json + "]");
    EXPECT_TRUE(document.isArray()) << json;
    return document.array().at(0);
}

// One id is in upper case and one in lower case, so that the tests cover reading both and the
// upper-case form used for secret accounts.
const char* const idA = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
const char* const idB = "7a1b2c3d-0000-4000-8000-0000000000ab";

// The optional settings differ from the defaults that OAuth2ConfigReading expects, so a member
// lost in writing or reading shows up as a difference. The rows get new ids at each call, so two
// results are never equal; keep one copy to compare with.
OAuth2Config fullConfig() {
    OAuth2Config config;
    config.clientID = QStringLiteral("client:1");
    config.tokenURL = QUrl(QStringLiteral("https://auth.example.com/token?x=1"));
    config.scopes = {QStringLiteral("a"), QStringLiteral("b")};
    config.sendScope = false;
    config.secretPlacement = SecretPlacement::requestBody;
    config.tokenName = QStringLiteral("id_token");
    // Empty is a value of its own here: an absent prefix would read back as "Bearer".
    config.tokenPrefix = QString();
    config.tokenRequestHeaders = {
        HeaderField{QUuid::createUuid(), QStringLiteral("X-A"), QStringLiteral("1"), false}};
    config.tokenRequestParams = {
        HeaderField{QUuid::createUuid(), QStringLiteral("audience"), QStringLiteral("api"), true}};
    return config;
}

} // namespace

TEST(LanyardModel, SecretKindAndPlacementTexts) {
    EXPECT_EQ(secretKindFromRawValue(QStringLiteral("clientSecret")), SecretKind::clientSecret);
    // Raw values must match exactly, including case; near misses give nullopt rather than a guess.
    EXPECT_EQ(secretKindFromRawValue(QStringLiteral("Password")), std::nullopt);
    EXPECT_EQ(secretKindFromRawValue(QStringLiteral("client_secret")), std::nullopt);
    for (SecretKind kind :
         {SecretKind::password, SecretKind::token, SecretKind::apiKey, SecretKind::clientSecret})
        EXPECT_EQ(secretKindFromRawValue(rawValue(kind)), kind);
    // Compares lists, so the order of the placements counts as well as their presence.
    EXPECT_EQ(allSecretPlacements(), (QList{SecretPlacement::basicAuthHeader, SecretPlacement::requestBody}));
    EXPECT_EQ(secretPlacementFromRawValue(QStringLiteral("requestBody")), SecretPlacement::requestBody);
    EXPECT_EQ(secretPlacementFromRawValue(QStringLiteral("requestbody")), std::nullopt);
}

TEST(LanyardModel, TitlesAndSecretKinds) {
    // The title depends on the method alone; the header name doesn't appear in it.
    EXPECT_EQ(AuthMethod::apiKey(QStringLiteral("X-Anything")).title(), QStringLiteral("API key header"));
    EXPECT_EQ(AuthMethod::basic({}).title(), QStringLiteral("Basic (username / password)"));
    EXPECT_TRUE(AuthMethod::none().secretKinds().isEmpty());
    EXPECT_EQ(AuthMethod::oauth2ClientCredentials({}).secretKinds(), QList{SecretKind::clientSecret});
    EXPECT_EQ(AuthMethod::bearerToken().secretKinds(), QList{SecretKind::token});
}

TEST(LanyardModel, AuthMethodJsonForms) {
    EXPECT_EQ(AuthMethod::none().toJson(), parse(R"({"none": {}})").toObject());
    EXPECT_EQ(AuthMethod::basic(QStringLiteral("u")).toJson(),
              parse(R"({"basic": {"username": "u"}})").toObject());
    EXPECT_EQ(AuthMethod::bearerToken().toJson(), parse(R"({"bearerToken": {}})").toObject());
    const OAuth2Config config = fullConfig();
    const QJsonObject oauth = AuthMethod::oauth2ClientCredentials(config).toJson();
    // The method's name is the single key of the outer object, and the configuration sits one
    // level deeper under "_0".
    EXPECT_EQ(oauth.keys(), QStringList{QStringLiteral("oauth2ClientCredentials")});
    EXPECT_EQ(oauth.value(QStringLiteral("oauth2ClientCredentials"))
                  .toObject()
                  .value(QStringLiteral("_0"))
                  .toObject(),
              config.toJson());
    // Nine members, one per field, are written even when a value is empty or false, as the prefix
    // and sendScope are here.
    EXPECT_EQ(config.toJson().size(), 9);
}

TEST(LanyardModel, AuthMethodReading) {
    struct Case {
        const char* json;
        std::optional<AuthMethod> expected;
    };
    // Exactly one known method name must be present. Unknown keys beside it are ignored, so
    // "other" does no harm, while "none" together with "basic" is refused. The value must be an
    // object even for methods without data, and extra members inside it are ignored. Required
    // members such as username may be empty but not absent, null or of another type.
    const Case cases[] = {
        {R"({"none": {}})", AuthMethod::none()},
        {R"({"none": {"x": 1}, "other": 3})", AuthMethod::none()},
        {R"({"bearerToken": {"junk": true}})", AuthMethod::bearerToken()},
        {R"({"basic": {"username": "u", "extra": 1}})", AuthMethod::basic(QStringLiteral("u"))},
        {R"({"apiKey": {"headerName": ""}})", AuthMethod::apiKey(QString())},
        {R"({"oauth2ClientCredentials": {"_0": {}}})", AuthMethod::oauth2ClientCredentials({})},
        {R"({})", std::nullopt},
        {R"({"none": {}, "basic": {"username": "u"}})", std::nullopt},
        {R"({"None": {}})", std::nullopt},
        {R"({"none": null})", std::nullopt},
        {R"({"none": "x"})", std::nullopt},
        {R"({"basic": {}})", std::nullopt},
        {R"({"basic": {"username": null}})", std::nullopt},
        {R"({"apiKey": {"headerName": 3}})", std::nullopt},
        {R"({"oauth2ClientCredentials": {}})", std::nullopt},
        {R"({"oauth2ClientCredentials": {"_0": null}})", std::nullopt},
        {R"("none")", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AuthMethod::fromJson(parse(c.json)), c.expected) << c.json;

    QString error;
    // The error argument is optional; when given, it receives the reason for the refusal.
    EXPECT_FALSE(AuthMethod::fromJson(parse(R"({"none": {}, "bearerToken": {}})"), &error));
    EXPECT_EQ(error, QStringLiteral("Invalid number of keys found, expected one."));
}

TEST(LanyardModel, OAuth2ConfigReading) {
    // An empty object is a complete configuration: this pins the default for each absent member.
    const std::optional<OAuth2Config> empty = OAuth2Config::fromJson(parse("{}"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->clientID, QString());
    // The default is a bare scheme, although an empty tokenURL text that is present makes reading
    // fail in the table below.
    EXPECT_EQ(empty->tokenURL, QUrl(QStringLiteral("https://")));
    EXPECT_TRUE(empty->scopes.isEmpty());
    EXPECT_TRUE(empty->sendScope);
    EXPECT_EQ(empty->secretPlacement, SecretPlacement::basicAuthHeader);
    EXPECT_EQ(empty->tokenName, QStringLiteral("access_token"));
    EXPECT_EQ(empty->tokenPrefix, QStringLiteral("Bearer"));
    EXPECT_TRUE(empty->tokenRequestHeaders.isEmpty() && empty->tokenRequestParams.isEmpty());

    struct Case {
        const char* json;
        bool reads;
    };
    // Null counts as absent and gives the default, but a wrong type fails the whole configuration
    // instead of falling back. For example, "sendScope": "false" is refused rather than read as
    // true. One bad scope or row is enough to refuse it, while unknown members are ignored.
    const Case cases[] = {
        {R"({"sendScope": null})", true},
        {R"({"sendScope": false})", true},
        {R"({"sendScope": "false"})", false},
        {R"({"tokenPrefix": ""})", true},
        {R"({"secretPlacement": "header"})", false},
        {R"({"secretPlacement": null})", true},
        {R"({"tokenURL": ""})", false},
        {R"({"tokenURL": 5})", false},
        {R"({"tokenURL": "https://a.example/token"})", true},
        {R"({"scopes": ["a", 1]})", false},
        {R"({"clientID": 1})", false},
        {R"({"tokenRequestHeaders": [{"name": "X"}]})", true},
        {R"({"tokenRequestHeaders": [{"name": 3}]})", false},
        {R"({"tokenRequestParams": {}})", false},
        {R"({"unknown": 1})", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OAuth2Config::fromJson(parse(c.json)).has_value(), c.reads) << c.json;

    // The table only shows that reading succeeds; these checks make sure that an explicit false or
    // empty text isn't replaced by its default.
    EXPECT_FALSE(OAuth2Config::fromJson(parse(R"({"sendScope": false})"))->sendScope);
    EXPECT_EQ(OAuth2Config::fromJson(parse(R"({"tokenPrefix": ""})"))->tokenPrefix, QString());
    // A row needs only what differs from the defaults: the value becomes empty, the row is enabled
    // and a new id is made.
    const auto oneRow = OAuth2Config::fromJson(parse(R"({"tokenRequestHeaders": [{"name": "X"}]})"));
    ASSERT_EQ(oneRow->tokenRequestHeaders.size(), 1);
    EXPECT_EQ(oneRow->tokenRequestHeaders[0].name, QStringLiteral("X"));
    EXPECT_EQ(oneRow->tokenRequestHeaders[0].value, QString());
    EXPECT_TRUE(oneRow->tokenRequestHeaders[0].isEnabled);
    EXPECT_FALSE(oneRow->tokenRequestHeaders[0].id.isNull());
}

TEST(LanyardModel, RowsReadLeniently) {
    const std::optional<HeaderField> empty = HeaderField::fromJson(parse("{}"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isEnabled);
    EXPECT_FALSE(empty->isUsable());
    EXPECT_FALSE(empty->id.isNull());
    // Two readings of the same text give different ids, so a caller must keep the record it read
    // if it wants to refer to it later.
    EXPECT_NE(HeaderField::fromJson(parse("{}"))->id, empty->id);
    EXPECT_EQ(
        QueryParam::fromJson(parse(QByteArray(R"({"id": ")").append(idB).append(R"("})").constData()))->id,
        QUuid::fromString(QLatin1String(idB)));

    // The braced form is refused although QUuid itself can parse it, so the reader has to check
    // the format before converting. An id that is present but invalid is an error, not a reason to
    // make a new one.
    for (const char* bad : {R"({"isEnabled": "true"})", R"({"name": 1})", R"({"id": "nope"})",
                            R"({"id": "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"})", R"([])"})
        EXPECT_FALSE(HeaderField::fromJson(parse(bad))) << bad;
    EXPECT_TRUE(HeaderField::fromJson(parse(R"({"name": null, "isEnabled": null})")));
}

TEST(LanyardModel, UsableRows) {
    struct Case {
        QString name;
        bool enabled;
        bool usable;
    };
    // A row is usable when it is enabled and its name has something left after blanks are ignored.
    // Tabs, no-break spaces and other Unicode spaces count as blanks, but a newline doesn't, so a
    // name of just "\n" is usable.
    const Case cases[] = {
        {QStringLiteral("  "), true, false},
        {QStringLiteral(" a "), true, true},
        {QStringLiteral("\t"), true, false},
        {QStringLiteral("\n"), true, true},
        {QString(QChar(0x00A0)) + QChar(0x2003), true, false},
        {QStringLiteral("Good"), false, false},
        {QStringLiteral("Good"), true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ((HeaderField{QUuid::createUuid(), c.name, {}, c.enabled}.isUsable()), c.usable)
            << c.name.toStdString();
        EXPECT_EQ((QueryParam{QUuid::createUuid(), c.name, {}, c.enabled}.isUsable()), c.usable);
    }
}

TEST(LanyardModel, SecretAccounts) {
    const CredentialProfile profile{QUuid::fromString(QLatin1String(idB)), {}, AuthMethod::none(), {}};
    // Accounts use the id in upper case without braces, whatever case it was read from. Changing
    // this form would leave secrets already stored under the old account names unfound.
    EXPECT_EQ(profile.secretAccount(SecretKind::clientSecret),
              QStringLiteral("7A1B2C3D-0000-4000-8000-0000000000AB.clientSecret"));
    EXPECT_EQ(profile.secretAccount(SecretKind::password),
              QStringLiteral("7A1B2C3D-0000-4000-8000-0000000000AB.password"));
}

TEST(LanyardModel, RecordsRoundTrip) {
    // The second row is empty and disabled: it isn't usable, but it must still be saved and come
    // back unchanged.
    const QList<HeaderField> headers{
        HeaderField{QUuid::createUuid(), QStringLiteral("X-Team"), QStringLiteral("7"), true},
        HeaderField{QUuid::createUuid(), QString(), QString(), false}};
    const QList<CredentialProfile> profiles{
        {QUuid::createUuid(), QStringLiteral("none"), AuthMethod::none(), {}},
        {QUuid::createUuid(), QStringLiteral("basic"), AuthMethod::basic(QStringLiteral("ü:s")), headers},
        {QUuid::createUuid(), QString(), AuthMethod::bearerToken(), {}},
        {QUuid::createUuid(), QStringLiteral("key"), AuthMethod::apiKey(QStringLiteral("X-Key")), headers},
        {QUuid::createUuid(), QStringLiteral("oauth"), AuthMethod::oauth2ClientCredentials(fullConfig()), {}},
    };
    for (const CredentialProfile& profile : profiles) {
        // Going through bytes and back, not just through the object in memory, also covers the
        // text encoding, which the "ü" in the basic user name depends on.
        const QJsonValue written = QJsonDocument::fromJson(QJsonDocument(profile.toJson()).toJson()).object();
        EXPECT_EQ(CredentialProfile::fromJson(written), profile) << profile.name.toStdString();
    }
    // The spaces around the URL are deliberate input: saving must keep the text as typed, without
    // trimming or normalizing it.
    const SavedRequest request{
        QUuid::createUuid(),
        QStringLiteral("r"),
        QStringLiteral(" https://x.example/a?b=1 "),
        {QueryParam{QUuid::createUuid(), QStringLiteral("q"), QStringLiteral("a b"), true}},
        headers,
        QUuid::createUuid()};
    EXPECT_EQ(SavedRequest::fromJson(request.toJson()), request);
    SavedRequest withoutCredential = request;
    withoutCredential.credentialID.reset();
    // A missing credential is left out of the object rather than written as null, though reading
    // accepts both.
    EXPECT_FALSE(withoutCredential.toJson().contains(QStringLiteral("credentialID")));
    EXPECT_EQ(SavedRequest::fromJson(withoutCredential.toJson()), withoutCredential);
    // Same name, value and state but another id makes a different row, so comparing records also
    // compares identity.
    HeaderField other = headers[0];
    other.id = QUuid::createUuid();
    EXPECT_NE(other, headers[0]);
}

TEST(LanyardModel, ProfilesReadStrictly) {
    const QString good = QStringLiteral(R"({"id": "%1", "name": "n", "auth": {"none": {}}, "headers": []})");
    EXPECT_TRUE(CredentialProfile::fromJson(parse(good.arg(QLatin1String(idA)).toUtf8().constData())));
    EXPECT_TRUE(CredentialProfile::fromJson(parse(good.arg(QLatin1String(idB)).toUtf8().constData())));
    // Unlike a saved request, a profile has no fallback for its id, name, auth or headers. Each
    // text here spoils one of them, and null counts as missing. The row with "isEnabled": "yes"
    // shows that one bad header refuses the whole profile.
    const char* const bad[] = {
        R"({"id": "x", "name": "n", "auth": {"none": {}}, "headers": []})",
        R"({"id": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "auth": {"none": {}}, "headers": []})",
        R"({"id": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "name": "n", "auth": {"none": {}}})",
        R"({"id": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "name": "n", "auth": {}, "headers": []})",
        R"({"id": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "name": "n", "auth": {"none": {}}, "headers": [{"isEnabled": "yes"}]})",
        R"({"id": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "name": null, "auth": {"none": {}}, "headers": []})",
    };
    for (const char* json : bad)
        EXPECT_FALSE(CredentialProfile::fromJson(parse(json))) << json;
}

TEST(LanyardModel, SavedRequestsReadLeniently) {
    const std::optional<SavedRequest> empty = SavedRequest::fromJson(parse("{}"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->name.isEmpty() && empty->url.isEmpty() && empty->queryParams.isEmpty() &&
                empty->headers.isEmpty() && !empty->credentialID && !empty->id.isNull());
    // Null means that no credential is chosen. A text that isn't an id is refused below, so a
    // damaged reference can't quietly turn into no credential.
    EXPECT_FALSE(SavedRequest::fromJson(parse(R"({"credentialID": null})"))->credentialID);
    for (const char* bad : {R"({"credentialID": "nope"})", R"({"headers": [{"isEnabled": "no"}]})",
                            R"({"queryParams": [{"name": 1}]})", R"({"url": 3})", R"({"queryParams": {}})"})
        EXPECT_FALSE(SavedRequest::fromJson(parse(bad))) << bad;
}

TEST(LanyardModel, LenientArrayDropsOnlyBadRecords) {
    // Three records with a bad id in the middle: the ones on either side must survive in their
    // order, and the report must count one drop.
    const QByteArray file =
        QByteArray("[") +
        R"({"id": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "name": "first", "auth": {"none": {}}, "headers": []},)" +
        R"({"id": "not-a-uuid", "name": "second", "auth": {"none": {}}, "headers": []},)" +
        R"({"id": "7A1B2C3D-0000-4000-8000-0000000000AB", "name": "third", "auth": {"bearerToken": {}}, "headers": []})" +
        "]";
    const auto result = LenientArray::decodeWithReport<CredentialProfile>(file);
    ASSERT_EQ(result.records.size(), 2);
    EXPECT_EQ(result.records[0].name, QStringLiteral("first"));
    EXPECT_EQ(result.records[1].name, QStringLiteral("third"));
    EXPECT_EQ(result.dropped, 1);

    // Input that isn't an array, including empty and non-UTF-8 bytes, gives no records. isArray
    // lets a caller tell this from an array that is merely empty.
    for (const QByteArray& notArray :
         {QByteArray("{}"), QByteArray("3"), QByteArray(), QByteArray("\xff\xfe")}) {
        EXPECT_TRUE(LenientArray::decode<CredentialProfile>(notArray).isEmpty());
        EXPECT_FALSE(LenientArray::decodeWithReport<SavedRequest>(notArray).isArray);
    }
    // The middle request fails because of a single header, so "c" moves up to index 1.
    const QByteArray requests = R"([{"name": "a"}, {"headers": [{"isEnabled": "x"}]}, {"name": "c"}])";
    const QList<SavedRequest> read = LenientArray::decode<SavedRequest>(requests);
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(read[1].name, QStringLiteral("c"));
    // The records carry no ids, so decoding the same bytes again gives the first one a different
    // id.
    EXPECT_NE(LenientArray::decode<SavedRequest>(requests)[0].id, read[0].id);
}
