// Runs against a real Secret Service started by with-secret-service.sh (see CMakeLists.txt).
#include "Lanyard/KeychainSecretStore.h"
#include "Lanyard/CredentialProfile.h"
#include "Lanyard/CredentialStore.h"
#include "Lanyard/JsonRead.h"
#include "Lanyard/KeyringQueue.h"
#include "Lanyard/LanyardIdentity.h"
#include "Lanyard/RequestStore.h"
#include "tests/Lanyard/Keyring/KeyringTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QUuid>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// Keyring work a test left queued (a store's read, a write its last step started) ends before
// the application and its bus connection go at exit: run then, it would use them as they are
// destroyed.
class KeyringQueueDrained : public ::testing::Environment {
public:
    void TearDown() override { Lanyard::waitForKeyringQueue(60'000); }
};

[[maybe_unused]] ::testing::Environment* const keyringQueueDrained =
    ::testing::AddGlobalTestEnvironment(new KeyringQueueDrained);

} // namespace

namespace {

using keyringtest::uniqueService;

// Runs secret-tool against the test's own keyring; its standard output.
QByteArray secretTool(const QStringList& arguments, const QByteArray& input = {}) {
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), arguments);
    tool.write(input);
    tool.closeWriteChannel();
    EXPECT_TRUE(tool.waitForFinished(20000));
    return tool.readAllStandardOutput();
}

} // namespace

TEST(Keyring, WritesReadsUpdatesAndDeletesEachKind) {
    REQUIRE_SECRET_SERVICE();
    KeychainSecretStore store(uniqueService());
    const CredentialProfile profile{QUuid::createUuid(), QStringLiteral("p"), AuthMethod::none(), {}};
    for (SecretKind kind :
         {SecretKind::password, SecretKind::token, SecretKind::apiKey, SecretKind::clientSecret}) {
        const QString account = profile.secretAccount(kind);
        SCOPED_TRACE(account.toStdString());
        const SecretLookup before = store.secret(account);
        EXPECT_FALSE(before.secret);
        EXPECT_FALSE(before.error);

        EXPECT_FALSE(store.setSecret(QStringLiteral("first é ✓ ") + rawValue(kind), account));
        EXPECT_EQ(store.secret(account).secret, QStringLiteral("first é ✓ ") + rawValue(kind));
        EXPECT_FALSE(store.setSecret(QStringLiteral("  second  "), account));
        EXPECT_EQ(store.secret(account).secret, QStringLiteral("  second  "));
        // Replaced in place: the keyring holds one item for the account.
        const QByteArray items =
            secretTool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("user"), account});
        EXPECT_EQ(items.count("[/"), 1) << items.toStdString();

        EXPECT_FALSE(store.setSecret(std::nullopt, account));
        EXPECT_FALSE(store.secret(account).secret);
        EXPECT_FALSE(store.setSecret(std::nullopt, account)) << "removing an absent item is no error";
        EXPECT_FALSE(store.setSecret(QStringLiteral("x"), account));
        EXPECT_FALSE(store.setSecret(QString(), account));
        EXPECT_FALSE(store.secret(account).secret) << "an empty text removes the item";
    }
}

TEST(Keyring, ServicesAreSeparateAndDefaultToTheIdentifier) {
    REQUIRE_SECRET_SERVICE();
    LanyardIdentity::setBundleIdentifier(QStringLiteral("org.kestrum.Kestrum"));
    EXPECT_EQ(KeychainSecretStore().service(), QStringLiteral("org.kestrum.Kestrum.credentials"));
    KeychainSecretStore first(uniqueService());
    KeychainSecretStore second(uniqueService());
    EXPECT_FALSE(first.setSecret(QStringLiteral("one"), QStringLiteral("account")));
    EXPECT_FALSE(second.secret(QStringLiteral("account")).secret);
    EXPECT_EQ(first.secret(QStringLiteral("account")).secret, QStringLiteral("one"));
    first.setSecret(std::nullopt, QStringLiteral("account"));
}

TEST(Keyring, ValueThatIsNotUtf8IsUnexpectedData) {
    REQUIRE_SECRET_SERVICE();
    const QString service = uniqueService();
    // An item written by another program, in the form QtKeychain reads.
    secretTool({QStringLiteral("store"), QStringLiteral("--label=not text"), QStringLiteral("xdg:schema"),
                QStringLiteral("org.qt.keychain"), QStringLiteral("server"), service, QStringLiteral("user"),
                QStringLiteral("binary"), QStringLiteral("type"), QStringLiteral("plaintext")},
               QByteArray("\xff\xfe\x00\x80", 4));
    KeychainSecretStore store(service);
    const SecretLookup lookup = store.secret(QStringLiteral("binary"));
    ASSERT_TRUE(lookup.error) << (lookup.secret ? lookup.secret->toStdString() : "no secret");
    EXPECT_EQ(lookup.error->description(),
              QStringLiteral("Keyring returned data that wasn't a UTF-8 string."));
}

TEST(Keyring, DeletingAProfileRemovesItsSecrets) {
    REQUIRE_SECRET_SERVICE();
    auto keyring = std::make_shared<KeychainSecretStore>(uniqueService());
    CredentialStore store(testsupport::scratchDir() + QStringLiteral("/keyring-profiles.json"), keyring);
    const CredentialProfile kept{QUuid::createUuid(), QStringLiteral("kept"), AuthMethod::bearerToken(), {}};
    const CredentialProfile gone{
        QUuid::createUuid(), QStringLiteral("gone"), AuthMethod::basic(QStringLiteral("u")), {}};
    store.save(kept);
    store.save(gone);
    ASSERT_FALSE(store.setSecret(QStringLiteral("t"), SecretKind::token, kept));
    for (SecretKind kind : {SecretKind::password, SecretKind::apiKey, SecretKind::clientSecret})
        ASSERT_FALSE(store.setSecret(QStringLiteral("s-") + rawValue(kind), kind, gone));
    EXPECT_EQ(store.secret(SecretKind::password, gone), QStringLiteral("s-password"));

    store.remove(gone);
    for (SecretKind kind :
         {SecretKind::password, SecretKind::token, SecretKind::apiKey, SecretKind::clientSecret})
        EXPECT_FALSE(keyring->secret(gone.secretAccount(kind)).secret) << rawValue(kind).toStdString();
    EXPECT_EQ(store.secret(SecretKind::token, kept), QStringLiteral("t"));
}

TEST(LockedKeyring, FailsWithAClearTextInsteadOfHanging) {
    REQUIRE_SECRET_SERVICE();
    KeychainSecretStore store(uniqueService(), 5);
    ASSERT_FALSE(store.setSecret(QStringLiteral("kept"), QStringLiteral("account")));
    secretTool({QStringLiteral("lock"), QStringLiteral("--collection=login")});
    QElapsedTimer timer;
    timer.start();
    const SecretLookup lookup = store.secret(QStringLiteral("account"));
    EXPECT_FALSE(lookup.secret);
    ASSERT_TRUE(lookup.error);
    EXPECT_EQ(lookup.error->description(),
              QStringLiteral("Keyring error: The keyring is locked. Unlock it and try again."));
    EXPECT_LT(timer.elapsed(), 15000);
    const std::optional<KeychainError> write =
        store.setSecret(QStringLiteral("new"), QStringLiteral("account"));
    ASSERT_TRUE(write);
}

namespace {

// Owns the Secret Service's name and path but never answers a call.
class SilentSecretService : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage&, const QDBusConnection&) override { return true; }
};

} // namespace

TEST(SilentKeyring, GivesUpAtTheTimeLimitAndThenFailsAtOnce) {
    if (qEnvironmentVariable("KESTRUM_PRIVATE_BUS") != QLatin1String("started"))
        GTEST_SKIP() << "runs only as the LanyardKeyringSilent test, on a private bus";
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    SilentSecretService service;
    ASSERT_TRUE(bus.registerVirtualObject(QStringLiteral("/org/freedesktop/secrets"), &service,
                                          QDBusConnection::SubPath));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.secrets")));

    KeychainSecretStore store(uniqueService(), 2);
    QElapsedTimer timer;
    timer.start();
    const SecretLookup lookup = store.secret(QStringLiteral("account"));
    EXPECT_FALSE(lookup.secret);
    ASSERT_TRUE(lookup.error);
    EXPECT_EQ(lookup.error->code, KeychainError::Code::timedOut);
    EXPECT_EQ(
        lookup.error->description(),
        QStringLiteral("The keyring did not answer within 2 seconds. It may be locked or not running."));
    EXPECT_LT(timer.elapsed(), 10000);

    // The unanswered call still holds the keyring thread: later calls fail at once.
    timer.restart();
    const std::optional<KeychainError> write =
        store.setSecret(QStringLiteral("s"), QStringLiteral("account"));
    ASSERT_TRUE(write);
    EXPECT_EQ(write->code, KeychainError::Code::timedOut);
    EXPECT_LT(timer.elapsed(), 1000);
}

TEST(AbsentKeyring, FailsWithAClearTextInsteadOfHanging) {
    if (qEnvironmentVariableIsEmpty("KESTRUM_NO_SECRET_SERVICE"))
        GTEST_SKIP() << "runs only as the LanyardKeyringAbsent test, without a session bus";
    KeychainSecretStore store(uniqueService(), 10);
    const SecretLookup lookup = store.secret(QStringLiteral("account"));
    EXPECT_FALSE(lookup.secret);
    ASSERT_TRUE(lookup.error);
    EXPECT_TRUE(lookup.error->description().startsWith(QStringLiteral("Keyring error: ")))
        << lookup.error->description().toStdString();
    EXPECT_TRUE(store.setSecret(QStringLiteral("s"), QStringLiteral("account")));
    EXPECT_TRUE(store.setSecret(std::nullopt, QStringLiteral("account")));
}

namespace {

QByteArray fileText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString scratchFile(const QString& stem) {
    return testsupport::scratchDir() + u'/' + stem + QUuid::createUuid().toString(QUuid::WithoutBraces) +
           QStringLiteral(".json");
}

// Writes a store file holding `record` as a file written before values went to the keyring
// held it: every value in the clear.
bool writeOlderFile(const QString& path, const QJsonObject& record) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(QJsonDocument(QJsonArray{record}).toJson()) >= 0;
}

HeaderField headerRow(const QString& name, const QString& value) {
    return HeaderField{QUuid::createUuid(), name, value, true};
}

// A saved request with a typed bearer token, an API key and a header that is no credential.
SavedRequest requestWithSecrets() {
    return SavedRequest{QUuid::createUuid(),
                        QStringLiteral("api"),
                        QStringLiteral("https://api.example/items"),
                        {},
                        {headerRow(QStringLiteral("Authorization"), QStringLiteral("Bearer TOKEN-4711")),
                         headerRow(QStringLiteral("X-Api-Key"), QStringLiteral("KEY-0815")),
                         headerRow(QStringLiteral("Accept"), QStringLiteral("text/csv"))},
                        std::nullopt};
}

QString account(const SavedRequest& request, int row) {
    return RequestStore::headerAccount(request.id, request.headers[row].id);
}

} // namespace

// Typed secret headers of a saved request live in the keyring as profile secrets do: the file
// names them without their values, a new start reads them back, and deleting the request
// removes them.
TEST(Keyring, SavedRequestHeaderValuesLiveInTheKeyring) {
    REQUIRE_SECRET_SERVICE();
    auto keyring = std::make_shared<KeychainSecretStore>(uniqueService());
    const QString path = scratchFile(QStringLiteral("keyring-requests-"));
    const SavedRequest request = requestWithSecrets();
    {
        RequestStore store(path, keyring);
        store.readSecrets();
        store.save(request);
        ASSERT_TRUE(testsupport::waitFor(
            [&] { return keyring->secret(account(request, 1)).secret == QStringLiteral("KEY-0815"); },
            20000));
        EXPECT_EQ(keyring->secret(account(request, 0)).secret, QStringLiteral("Bearer TOKEN-4711"));
        EXPECT_EQ(store.request(request.id), request);
    }
    const QByteArray file = fileText(path);
    EXPECT_FALSE(file.contains("TOKEN-4711")) << file.toStdString();
    EXPECT_FALSE(file.contains("KEY-0815")) << file.toStdString();
    EXPECT_TRUE(file.contains("X-Api-Key"));
    EXPECT_TRUE(file.contains("text/csv")) << "a header that is no credential stays in the file";

    RequestStore reopened(path, keyring);
    QSignalSpy loaded(&reopened, &RequestStore::secretsDidLoad);
    reopened.readSecrets();
    ASSERT_TRUE(testsupport::waitFor([&] { return !loaded.isEmpty(); }, 20000));
    EXPECT_EQ(reopened.request(request.id), request);

    reopened.remove(request);
    EXPECT_TRUE(testsupport::waitFor(
        [&] {
            return !keyring->secret(account(request, 0)).secret &&
                   !keyring->secret(account(request, 1)).secret;
        },
        20000));
}

// A file written before values went to the keyring still opens with its values; at the next
// save they move to the keyring and leave the file.
TEST(Keyring, ClearValuesOfAnOlderFileMoveToTheKeyring) {
    REQUIRE_SECRET_SERVICE();
    auto keyring = std::make_shared<KeychainSecretStore>(uniqueService());
    const QString path = scratchFile(QStringLiteral("keyring-old-requests-"));
    const SavedRequest old = requestWithSecrets();
    ASSERT_TRUE(writeOlderFile(path, old.toJson()));
    RequestStore store(path, keyring);
    store.readSecrets();
    EXPECT_EQ(store.request(old.id), old);
    const SavedRequest other{QUuid::createUuid(), QStringLiteral("other"), {}, {}, {}, std::nullopt};
    store.save(other);
    ASSERT_TRUE(testsupport::waitFor([&] { return !fileText(path).contains("TOKEN-4711"); }, 20000));
    EXPECT_FALSE(fileText(path).contains("KEY-0815"));
    EXPECT_EQ(keyring->secret(account(old, 0)).secret, QStringLiteral("Bearer TOKEN-4711"));
    EXPECT_EQ(keyring->secret(account(old, 1)).secret, QStringLiteral("KEY-0815"));
    EXPECT_EQ(store.request(old.id), old);
    store.remove(old);
}

// Without a keyring a typed secret is neither written in the clear nor dropped without a
// word: the user is told, and a value the file held before stays there.
TEST(AbsentKeyring, SavedRequestHeaderValuesAreNotWrittenInTheClear) {
    if (qEnvironmentVariableIsEmpty("KESTRUM_NO_SECRET_SERVICE"))
        GTEST_SKIP() << "runs only as the LanyardKeyringAbsent test, without a session bus";
    auto keyring = std::make_shared<KeychainSecretStore>(uniqueService(), 10);
    const QString path = scratchFile(QStringLiteral("absent-requests-"));
    RequestStore store(path, keyring);
    QSignalSpy failed(&store, &RequestStore::keyringFailed);
    SavedRequest request = requestWithSecrets();
    store.save(request);
    ASSERT_TRUE(testsupport::waitFor([&] { return !failed.isEmpty(); }, 30000));
    const QString message = failed.first().first().toString();
    EXPECT_TRUE(message.contains(QStringLiteral("Authorization"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("the value is not saved"))) << message.toStdString();
    EXPECT_FALSE(fileText(path).contains("TOKEN-4711"));
    EXPECT_FALSE(fileText(path).contains("KEY-0815"));
    EXPECT_EQ(store.request(request.id), request) << "the window keeps the value it was given";

    // A value an older file held in the clear is kept there, and the user hears why.
    ASSERT_TRUE(writeOlderFile(path, request.toJson()));
    RequestStore older(path, keyring);
    QSignalSpy olderFailed(&older, &RequestStore::keyringFailed);
    older.save(SavedRequest{QUuid::createUuid(), QStringLiteral("other"), {}, {}, {}, std::nullopt});
    ASSERT_TRUE(testsupport::waitFor([&] { return !olderFailed.isEmpty(); }, 30000));
    EXPECT_TRUE(olderFailed.first().first().toString().contains(
        QStringLiteral("the request file still holds its earlier value")));
    EXPECT_TRUE(fileText(path).contains("TOKEN-4711"));
}

namespace {

// An OAuth profile with a typed key among its always-sent headers, a secret among its token
// request's extra headers and one among its extra parameters, and a header that is no
// credential.
CredentialProfile profileWithRowSecrets() {
    OAuth2Config config;
    config.clientID = QStringLiteral("client");
    config.tokenURL = QUrl(QStringLiteral("https://auth.example/token"));
    config.tokenRequestHeaders = {headerRow(QStringLiteral("X-Tenant-Key"), QStringLiteral("TENANT-2207"))};
    config.tokenRequestParams = {headerRow(QStringLiteral("assertion"), QStringLiteral("PARAM-3141"))};
    return CredentialProfile{QUuid::createUuid(),
                             QStringLiteral("api"),
                             AuthMethod::oauth2ClientCredentials(config),
                             {headerRow(QStringLiteral("X-Api-Key"), QStringLiteral("PROFILE-KEY-0815")),
                              headerRow(QStringLiteral("Accept"), QStringLiteral("text/csv"))}};
}

const OAuth2Config& oauthConfig(const CredentialProfile& profile) {
    return profile.auth.as<AuthMethod::OAuth2ClientCredentials>()->config;
}

// The keyring accounts of the three credential rows of profileWithRowSecrets().
QStringList rowAccounts(const CredentialProfile& profile) {
    const QString id = lanyardjson::uuidText(profile.id);
    return {id + QStringLiteral(".header.") + lanyardjson::uuidText(profile.headers[0].id),
            id + QStringLiteral(".tokenHeader.") +
                lanyardjson::uuidText(oauthConfig(profile).tokenRequestHeaders[0].id),
            id + QStringLiteral(".tokenParam.") +
                lanyardjson::uuidText(oauthConfig(profile).tokenRequestParams[0].id)};
}

const QStringList rowValues{QStringLiteral("PROFILE-KEY-0815"), QStringLiteral("TENANT-2207"),
                            QStringLiteral("PARAM-3141")};

} // namespace

// A profile's typed header and token-request values never reach profiles.json: the file names
// the rows, the keyring holds the values.
TEST(Keyring, ProfileFileNamesCredentialRowsWithoutTheirValues) {
    REQUIRE_SECRET_SERVICE();
    auto keyring = std::make_shared<KeychainSecretStore>(uniqueService());
    const QString path = scratchFile(QStringLiteral("keyring-profiles-"));
    const CredentialProfile profile = profileWithRowSecrets();
    CredentialStore store(path, keyring);
    store.save(profile);
    const QStringList accounts = rowAccounts(profile);
    ASSERT_TRUE(
        testsupport::waitFor([&] { return keyring->secret(accounts[2]).secret == rowValues[2]; }, 20000));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(keyring->secret(accounts[i]).secret, rowValues[i]) << accounts[i].toStdString();
    const QByteArray file = fileText(path);
    for (const QString& value : rowValues)
        EXPECT_FALSE(file.contains(value.toUtf8())) << file.toStdString();
    EXPECT_TRUE(file.contains("X-Tenant-Key"));
    EXPECT_TRUE(file.contains("assertion"));
    EXPECT_TRUE(file.contains("text/csv")) << "a header that is no credential stays in the file";
    EXPECT_EQ(store.profile(profile.id), profile);
    store.remove(profile);
}

// A new start reads the values back; deleting the profile removes them from the keyring, and
// so does deleting one row.
TEST(Keyring, ProfileRowValuesComeBackAndLeaveWithTheirRows) {
    REQUIRE_SECRET_SERVICE();
    auto keyring = std::make_shared<KeychainSecretStore>(uniqueService());
    const QString path = scratchFile(QStringLiteral("keyring-profiles-"));
    const CredentialProfile profile = profileWithRowSecrets();
    const QStringList accounts = rowAccounts(profile);
    {
        CredentialStore store(path, keyring);
        store.readSecrets();
        store.save(profile);
        ASSERT_TRUE(Lanyard::waitForKeyringQueue(60000));
    }
    CredentialStore reopened(path, keyring);
    EXPECT_FALSE(reopened.secretsRead());
    EXPECT_EQ(reopened.profile(profile.id)->headers[0].value, QString()) << "not read yet";
    QSignalSpy loaded(&reopened, &CredentialStore::secretsDidLoad);
    reopened.readSecrets();
    ASSERT_TRUE(testsupport::waitFor([&] { return !loaded.isEmpty(); }, 20000));
    EXPECT_EQ(reopened.profile(profile.id), profile);

    CredentialProfile fewer = profile;
    OAuth2Config config = oauthConfig(profile);
    config.tokenRequestParams.clear();
    fewer.auth = AuthMethod::oauth2ClientCredentials(config);
    reopened.save(fewer);
    ASSERT_TRUE(Lanyard::waitForKeyringQueue(60000));
    EXPECT_FALSE(keyring->secret(accounts[2]).secret);
    EXPECT_EQ(keyring->secret(accounts[0]).secret, rowValues[0]);

    reopened.remove(fewer, false);
    ASSERT_TRUE(Lanyard::waitForKeyringQueue(60000));
    for (const QString& account : accounts)
        EXPECT_FALSE(keyring->secret(account).secret) << account.toStdString();
}

// A profiles.json written before values went to the keyring still opens with its values; at the
// next save they move to the keyring and leave the file.
TEST(Keyring, ClearValuesOfAnOlderProfileFileMoveToTheKeyring) {
    REQUIRE_SECRET_SERVICE();
    auto keyring = std::make_shared<KeychainSecretStore>(uniqueService());
    const QString path = scratchFile(QStringLiteral("keyring-old-profiles-"));
    const CredentialProfile old = profileWithRowSecrets();
    ASSERT_TRUE(writeOlderFile(path, old.toJson()));
    CredentialStore store(path, keyring);
    store.readSecrets();
    EXPECT_EQ(store.profile(old.id), old);
    store.save(CredentialProfile{QUuid::createUuid(), QStringLiteral("other"), AuthMethod::none(), {}});
    ASSERT_TRUE(testsupport::waitFor([&] { return !fileText(path).contains("PARAM-3141"); }, 20000));
    for (const QString& value : rowValues)
        EXPECT_FALSE(fileText(path).contains(value.toUtf8()));
    const QStringList accounts = rowAccounts(old);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(keyring->secret(accounts[i]).secret, rowValues[i]);
    EXPECT_EQ(store.profile(old.id), old);
    store.remove(old);
}

namespace {

// The mode bits of a file.
QFileDevice::Permissions modeOf(const QString& path) {
    return QFile::permissions(path) & QFileDevice::Permissions(0x0FFF);
}

// Mode 0600.
const QFileDevice::Permissions kPrivate = QFileDevice::ReadUser | QFileDevice::WriteUser;

// An older file of each store, as it was found (mode 0644, every value in the clear): its
// path, the clear values it holds with their keyring accounts, and the store loaded from it.
struct OlderStoreFile {
    const char* store;
    std::function<QJsonObject()> record;
    std::function<QStringList(const QJsonObject&)> accounts;
    QStringList values;
    std::function<std::shared_ptr<QObject>(const QString&, std::shared_ptr<SecretStore>)> load;
    const char* failedSignal;
};

QList<OlderStoreFile> olderStoreFiles() {
    return {
        {"requests",
         [] { return requestWithSecrets().toJson(); },
         [](const QJsonObject& json) {
             const SavedRequest request = *SavedRequest::fromJson(json);
             return QStringList{account(request, 0), account(request, 1)};
         },
         {QStringLiteral("Bearer TOKEN-4711"), QStringLiteral("KEY-0815")},
         [](const QString& path, std::shared_ptr<SecretStore> keyring) {
             return std::make_shared<RequestStore>(path, keyring);
         },
         SIGNAL(keyringFailed(QString))},
        {"profiles", [] { return profileWithRowSecrets().toJson(); },
         [](const QJsonObject& json) { return rowAccounts(*CredentialProfile::fromJson(json)); }, rowValues,
         [](const QString& path, std::shared_ptr<SecretStore> keyring) {
             return std::make_shared<CredentialStore>(path, keyring);
         },
         SIGNAL(keyringFailed(QString))},
    };
}

// Writes `record` as an older file, readable by everyone as files were then.
bool writeOlderPublicFile(const QString& path, const QJsonObject& record) {
    return writeOlderFile(path, record) &&
           QFile::setPermissions(path, kPrivate | QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ReadGroup | QFileDevice::ReadOther);
}

} // namespace

// Fault: the clear values of an older file stayed in it, readable by everyone, until the user
// edited a record; launches, fetches and quits left them there. The first load that finds a
// keyring moves them there, with nothing saved, and makes the file private.
TEST(Keyring, ClearValuesOfAnOlderFileLeaveItAtTheFirstLoad) {
    REQUIRE_SECRET_SERVICE();
    for (const OlderStoreFile& older : olderStoreFiles()) {
        SCOPED_TRACE(older.store);
        auto keyring = std::make_shared<KeychainSecretStore>(uniqueService());
        const QString path = scratchFile(QStringLiteral("first-load-"));
        const QJsonObject record = older.record();
        ASSERT_TRUE(writeOlderPublicFile(path, record));
        const std::shared_ptr<QObject> store = older.load(path, keyring);
        EXPECT_EQ(modeOf(path), kPrivate) << "private before the keyring has answered";
        ASSERT_TRUE(testsupport::waitFor(
            [&] {
                const QByteArray file = fileText(path);
                return std::none_of(older.values.cbegin(), older.values.cend(),
                                    [&](const QString& value) { return file.contains(value.toUtf8()); });
            },
            20000))
            << fileText(path).toStdString();
        const QStringList accounts = older.accounts(record);
        for (qsizetype i = 0; i < accounts.size(); ++i)
            EXPECT_EQ(keyring->secret(accounts[i]).secret, older.values[i]) << accounts[i].toStdString();
        EXPECT_EQ(modeOf(path), kPrivate);
        EXPECT_TRUE(Lanyard::waitForKeyringQueue(60000));
    }
}

// The quit's wait: once it returns, what was handed to the keyring queue is in the keyring,
// with no event loop run in between.
TEST(Keyring, TheQuitsWaitLeavesQueuedWritesInTheKeyring) {
    REQUIRE_SECRET_SERVICE();
    auto keyring = std::make_shared<KeychainSecretStore>(uniqueService());
    CredentialStore store(scratchFile(QStringLiteral("keyring-quit-")), keyring);
    const CredentialProfile profile = profileWithRowSecrets();
    store.save(profile);
    ASSERT_TRUE(Lanyard::waitForKeyringQueue(60000));
    const QStringList accounts = rowAccounts(profile);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(keyring->secret(accounts[i]).secret, rowValues[i]);
    store.remove(profile);
}

// A keyring that never answers holds the quit no longer than its bound: the wait reports the
// work it had to leave.
TEST(SilentKeyringAtQuit, TheWaitEndsAtItsBound) {
    if (qEnvironmentVariable("KESTRUM_PRIVATE_BUS") != QLatin1String("started"))
        GTEST_SKIP() << "runs only as the LanyardKeyringSilentQuit test, on a private bus";
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    SilentSecretService service;
    ASSERT_TRUE(bus.registerVirtualObject(QStringLiteral("/org/freedesktop/secrets"), &service,
                                          QDBusConnection::SubPath));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.secrets")));

    // The write can end only at the store's own time limit, long after the wait's bound.
    auto keyring = std::make_shared<KeychainSecretStore>(uniqueService(), 20);
    CredentialStore store(scratchFile(QStringLiteral("silent-quit-")), keyring);
    store.save(profileWithRowSecrets());
    EXPECT_FALSE(Lanyard::waitForKeyringQueue(500));
    EXPECT_TRUE(Lanyard::waitForKeyringQueue(120000)) << "the write ends at the store's time limit";
}

// Without a keyring a typed row value is neither written in the clear nor dropped without a
// word.
TEST(AbsentKeyring, ProfileRowValuesAreNotWrittenInTheClear) {
    if (qEnvironmentVariableIsEmpty("KESTRUM_NO_SECRET_SERVICE"))
        GTEST_SKIP() << "runs only as the LanyardKeyringAbsent test, without a session bus";
    auto keyring = std::make_shared<KeychainSecretStore>(uniqueService(), 10);
    const QString path = scratchFile(QStringLiteral("absent-profiles-"));
    CredentialStore store(path, keyring);
    QSignalSpy failed(&store, &CredentialStore::keyringFailed);
    const CredentialProfile profile = profileWithRowSecrets();
    store.save(profile);
    ASSERT_TRUE(testsupport::waitFor([&] { return !failed.isEmpty(); }, 30000));
    const QString message = failed.first().first().toString();
    EXPECT_TRUE(message.contains(QStringLiteral("the header “X-Api-Key”"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("the token request's parameter “assertion”")))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("the value is not saved"))) << message.toStdString();
    for (const QString& value : rowValues)
        EXPECT_FALSE(fileText(path).contains(value.toUtf8()));
    EXPECT_EQ(store.profile(profile.id), profile) << "the window keeps the values it was given";

    // Values an older file held in the clear stay there, and the user hears why.
    ASSERT_TRUE(writeOlderFile(path, profile.toJson()));
    CredentialStore older(path, keyring);
    QSignalSpy olderFailed(&older, &CredentialStore::keyringFailed);
    older.save(CredentialProfile{QUuid::createUuid(), QStringLiteral("other"), AuthMethod::none(), {}});
    ASSERT_TRUE(testsupport::waitFor([&] { return !olderFailed.isEmpty(); }, 30000));
    EXPECT_TRUE(olderFailed.first().first().toString().contains(
        QStringLiteral("the profile file still holds its earlier value")));
    for (const QString& value : rowValues)
        EXPECT_TRUE(fileText(path).contains(value.toUtf8()));
}

// Without a keyring the clear values of an older file are never dropped: they stay in the file,
// made private, and the user hears why.
TEST(AbsentKeyring, ClearValuesOfAnOlderFileStayInItPrivate) {
    if (qEnvironmentVariableIsEmpty("KESTRUM_NO_SECRET_SERVICE"))
        GTEST_SKIP() << "runs only as the LanyardKeyringAbsent test, without a session bus";
    for (const OlderStoreFile& older : olderStoreFiles()) {
        SCOPED_TRACE(older.store);
        auto keyring = std::make_shared<KeychainSecretStore>(uniqueService(), 10);
        const QString path = scratchFile(QStringLiteral("absent-first-load-"));
        ASSERT_TRUE(writeOlderPublicFile(path, older.record()));
        const std::shared_ptr<QObject> store = older.load(path, keyring);
        QSignalSpy failed(store.get(), older.failedSignal);
        ASSERT_TRUE(testsupport::waitFor([&] { return !failed.isEmpty(); }, 30000));
        EXPECT_TRUE(
            failed.first().first().toString().contains(QStringLiteral("still holds its earlier value")))
            << failed.first().first().toString().toStdString();
        const QByteArray file = fileText(path);
        for (const QString& value : older.values)
            EXPECT_TRUE(file.contains(value.toUtf8())) << value.toStdString();
        EXPECT_EQ(modeOf(path), kPrivate);
    }
}
