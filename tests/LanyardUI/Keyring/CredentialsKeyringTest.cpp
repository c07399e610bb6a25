// Runs against a real Secret Service started by with-secret-service.sh (see CMakeLists.txt).
#include "Lanyard/CredentialStore.h"
#include "Lanyard/KeychainSecretStore.h"
#include "LanyardUI/CredentialsManagerView.h"
#include "LanyardUI/ProfileEditor.h"
#include "tests/Lanyard/Keyring/KeyringTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QUuid>

using testsupport::waitFor;

namespace {

// An authentication method with the secret fields the test fills in for it; the list is empty for
// a method without secrets.
struct Case {
    AuthMethod::Kind kind;
    QList<SecretKind> secrets;
};

// The position in this list is also the row in the view, the index in the store and the number in
// the profile's name. The checks after reopening use 1 for basic and 4 for OAuth directly, so
// reordering the list means changing those too.
const QList<Case> kCases{
    {AuthMethod::Kind::none, {}},
    {AuthMethod::Kind::basic, {SecretKind::password}},
    {AuthMethod::Kind::bearerToken, {SecretKind::token}},
    {AuthMethod::Kind::apiKey, {SecretKind::apiKey}},
    {AuthMethod::Kind::oauth2ClientCredentials, {SecretKind::clientSecret}},
};

// Differs by case and by kind, so a value stored under the wrong profile or field would show up.
// The blank and the "!" check that such characters survive the round trip.
QString secretFor(int index, SecretKind kind) {
    return QStringLiteral("s%1-%2 !").arg(index).arg(rawValue(kind));
}

} // namespace

TEST(CredentialsKeyring, EachMethodsSecretsSurviveReopeningAndDeletingRemovesThem) {
    REQUIRE_SECRET_SERVICE();
    const QString service = keyringtest::uniqueService();
    const QString path = testsupport::scratchDir() + QStringLiteral("/profiles.json");
    // Shared by both stores below and kept beyond the first one, so what the second reads was
    // written under the same service name.
    auto secrets = std::make_shared<KeychainSecretStore>(service);
    {
        CredentialStore store(path, secrets);
        CredentialsManagerView view(store, {});
        for (int index = 0; index < kCases.size(); ++index) {
            QTest::mouseClick(view.addButton(), Qt::LeftButton);
            ProfileEditor* editor = view.editor();
            ASSERT_TRUE(waitFor([&] { return editor->secretsLoaded(); }, 30000));
            // Typing replaces the selection, so the name is exact even if the new profile starts
            // with one.
            editor->nameField()->selectAll();
            QTest::keyClicks(editor->nameField(), QStringLiteral("Credential %1").arg(index));
            // Uses the enum's value as the picker's index, so the picker's entries have to be in
            // the order of the enum.
            editor->kindPicker()->setCurrentIndex(int(kCases[index].kind));
            if (kCases[index].kind == AuthMethod::Kind::oauth2ClientCredentials)
                QTest::keyClicks(editor->tokenURLField(), "https://auth.example.com/token");
            for (SecretKind kind : kCases[index].secrets) {
                // Stored once and then replaced, so that overwriting an existing keyring entry is
                // tested as well as creating one. Each step waits for its write to end.
                QTest::keyClicks(editor->secretField(kind), "first");
                ASSERT_TRUE(waitFor([&] { return !editor->isWriting(); }, 30000));
                editor->secretField(kind)->selectAll();
                QTest::keyClicks(editor->secretField(kind), secretFor(index, kind)); // edited
                ASSERT_TRUE(waitFor([&] { return !editor->isWriting(); }, 30000));
                EXPECT_FALSE(editor->secretWarning(kind)->isVisible());
            }
        }
    }

    CredentialStore store(path, secrets);
    // Fatal, because the loop and the fixed indexes below rely on all five profiles being there.
    ASSERT_EQ(store.profiles().size(), kCases.size());
    CredentialsManagerView view(store, {});
    for (int index = 0; index < kCases.size(); ++index) {
        SCOPED_TRACE(index);
        view.list()->setCurrentRow(index);
        ProfileEditor* editor = view.editor();
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(waitFor([&] { return editor->secretsLoaded(); }, 30000));
        EXPECT_EQ(editor->nameField()->text(), QStringLiteral("Credential %1").arg(index));
        EXPECT_EQ(store.profiles()[index].auth.kind(), kCases[index].kind);
        for (SecretKind kind : kCases[index].secrets)
            EXPECT_EQ(editor->secretField(kind)->text(), secretFor(index, kind));
    }
    const auto* oauth = store.profiles()[4].auth.as<AuthMethod::OAuth2ClientCredentials>();
    ASSERT_NE(oauth, nullptr);
    EXPECT_EQ(oauth->config.tokenURL, QUrl("https://auth.example.com/token"));

    // Answers yes at once in place of a question to the user, so the deletion goes on without a
    // dialog.
    view.setConfirmDelete(
        [](QWidget*, const CredentialProfile&, std::function<void(bool)> done) { done(true); });
    // A copy, because the id and the account name are still needed after the store has dropped the
    // profile.
    const CredentialProfile basic = store.profiles()[1];
    view.list()->setCurrentRow(1);
    QSignalSpy finished(&view, &CredentialsManagerView::deletionFinished);
    QTest::mouseClick(view.removeButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !finished.isEmpty(); }, 30000));
    EXPECT_FALSE(store.profile(basic.id));
    const SecretLookup gone = secrets->secret(basic.secretAccount(SecretKind::password));
    // Without an error, an empty result means the entry is really gone; a keyring that could not
    // be read would also give no secret.
    EXPECT_FALSE(gone.error);
    EXPECT_FALSE(gone.secret);
}
