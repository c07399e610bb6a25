// Runs against a real Secret Service started by with-secret-service.sh (see CMakeLists.txt).
#include "Lanyard/KeychainSecretStore.h"
#include "Lanyard/CredentialProfile.h"
#include "Lanyard/CredentialStore.h"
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
    const QString path = testsupport::scratchDir() + QStringLiteral("/keyring-requests-") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".json");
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
    const QString path = testsupport::scratchDir() + QStringLiteral("/keyring-old-requests-") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".json");
    const SavedRequest old = requestWithSecrets();
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonArray{old.toJson()}).toJson());
    }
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
    const QString path = testsupport::scratchDir() + QStringLiteral("/absent-requests-") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".json");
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
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(QJsonArray{request.toJson()}).toJson());
    }
    RequestStore older(path, keyring);
    QSignalSpy olderFailed(&older, &RequestStore::keyringFailed);
    older.save(SavedRequest{QUuid::createUuid(), QStringLiteral("other"), {}, {}, {}, std::nullopt});
    ASSERT_TRUE(testsupport::waitFor([&] { return !olderFailed.isEmpty(); }, 30000));
    EXPECT_TRUE(olderFailed.first().first().toString().contains(
        QStringLiteral("the request file still holds its earlier value")));
    EXPECT_TRUE(fileText(path).contains("TOKEN-4711"));
}
