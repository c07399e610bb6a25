/*
 * Drives the credential editor and the credentials window with key presses, clicks and picker
 * changes, then checks the profile store, its file and the secret store behind them. Profile edits
 * can be read back as soon as the input call returns, whereas secrets pass through a keyring queue
 * and arrive later. Tests therefore wait for the secrets to load before typing one, and for writes
 * or deletions to finish before judging the result. The secret store can refuse chosen accounts
 * and records its writes, which lets tests tell an untouched secret from one written again.
 */
#include "Lanyard/KeyringQueue.h"
#include "LanyardUI/CredentialsManagerView.h"
#include "LanyardUI/ProfileEditor.h"
#include "LanyardUI/RowEditors.h"
#include "tests/LanyardUI/LanyardUITestSupport.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace lanyarduitest;
using testsupport::waitFor;

namespace {

// Members are initialised in the order they are declared, and the store takes both secrets and
// path, so it has to stay last.
struct EditorFixture : testing::Test {
    std::shared_ptr<FlakySecretStore> secrets = std::make_shared<FlakySecretStore>();
    QString path = scratchPath(QStringLiteral("profiles"));
    CredentialStore store{path, secrets};

    // Returns the profile as first saved. It doesn't follow later edits; tests use its id to fetch
    // the current state and its account names to look up secrets.
    CredentialProfile add(AuthMethod auth, QString name = QStringLiteral("API")) {
        CredentialProfile profile{QUuid::createUuid(), std::move(name), std::move(auth), {}};
        store.save(profile);
        return profile;
    }
    // The wait matters to callers that type secrets or compare them, as the fields are filled
    // after construction. EXPECT is used because ASSERT can't leave a function that returns a
    // value.
    std::unique_ptr<ProfileEditor> open(const CredentialProfile& profile) {
        auto editor = std::make_unique<ProfileEditor>(store, profile);
        EXPECT_TRUE(waitFor([&] { return editor->secretsLoaded(); }));
        return editor;
    }
    // Without this wait a check could see the secret as it was a few keystrokes earlier.
    void settle(ProfileEditor& editor) {
        EXPECT_TRUE(waitFor([&] { return !editor.isWriting(); }));
    }
    // Callers pass int(AuthMethod::Kind::...), so the rows of the picker have to stay in the order
    // of that enum.
    void choose(QComboBox* picker, int index) {
        picker->setCurrentIndex(index); // what the pop-up does on a click
    }
};

} // namespace

TEST_F(EditorFixture, OpeningAndChangingNothingWritesNothing) {
    const CredentialProfile profile = add(AuthMethod::basic(QStringLiteral("ann")));
    secrets->setSecret(QStringLiteral("pw"), profile.secretAccount(SecretKind::password));
    // Zeroed after the set-up, so that whatever is counted comes from the editor.
    secrets->writes = 0;
    const QByteArray before = fileBytes(path);
    QSignalSpy changed(&store, &CredentialStore::profilesChanged);
    // Filling the fields from the stores changes their text as well; the checks below make sure
    // that this isn't taken for an edit by the user. The signal count would also catch a rewrite
    // with identical bytes.
    auto editor = open(profile);
    EXPECT_EQ(editor->usernameField()->text(), "ann");
    EXPECT_EQ(editor->secretField(SecretKind::password)->text(), "pw");
    EXPECT_EQ(editor->secretField(SecretKind::password)->echoMode(), QLineEdit::Password);
    EXPECT_EQ(secrets->writes, 0);
    EXPECT_EQ(fileBytes(path), before);
    EXPECT_EQ(changed.size(), 0);
}

TEST_F(EditorFixture, NewOAuthCredentialWithEmptyFieldsSavesTheDefaults) {
    const CredentialProfile profile = add(AuthMethod::none());
    auto editor = open(profile);
    // Picking a method saves at once, before a field is touched, so the empty fields must already
    // give a complete default configuration.
    choose(editor->kindPicker(), int(AuthMethod::Kind::oauth2ClientCredentials));
    const auto saved = store.profile(profile.id);
    ASSERT_TRUE(saved.has_value());
    const auto* oauth = saved->auth.as<AuthMethod::OAuth2ClientCredentials>();
    ASSERT_NE(oauth, nullptr);
    EXPECT_EQ(oauth->config, OAuth2Config());
    // Asks isHidden() because the editor is not shown here: isVisible() is false for a child of an
    // unshown window, whatever its own state, and would prove nothing.
    EXPECT_TRUE(editor->tokenURLWarning()->isHidden());
}

TEST_F(EditorFixture, ScopesTokenNamesAndUrlSpacesAreSavedAsTold) {
    const CredentialProfile profile = add(AuthMethod::oauth2ClientCredentials({}));
    auto editor = open(profile);
    // Splitting at spaces drops the empty pieces, so " read   write " gives the two scopes "read"
    // and "write".
    QTest::keyClicks(editor->scopesField(), " read   write ");
    editor->tokenURLField()->clear();
    QTest::keyClicks(editor->tokenURLField(), "  https://auth.example.com/token\t");
    editor->tokenPrefixField()->selectAll();
    QTest::keyClick(editor->tokenPrefixField(), Qt::Key_Backspace);
    editor->tokenNameField()->selectAll();
    QTest::keyClick(editor->tokenNameField(), Qt::Key_Backspace);
    // The pointer from as() leads into the temporary profile, so the configuration is copied out
    // within the same expression.
    const OAuth2Config config =
        store.profile(profile.id)->auth.as<AuthMethod::OAuth2ClientCredentials>()->config;
    EXPECT_EQ(config.scopes, QStringList({"read", "write"}));
    EXPECT_EQ(config.tokenURL, QUrl("https://auth.example.com/token"));
    // An emptied prefix or token name is saved as its default, but the default isn't put back into
    // the field, where it would get in the way of typing.
    EXPECT_EQ(config.tokenPrefix, "Bearer");
    EXPECT_EQ(config.tokenName, "access_token");
    EXPECT_TRUE(editor->tokenPrefixField()->text().isEmpty());
}

// A typed token address that is no absolute http(s) address keeps its text, shows a warning
// and leaves the address saved before in the file (never "https://").
TEST_F(EditorFixture, ABadTokenUrlIsKeptOnScreenWarnedAndNotSaved) {
    OAuth2Config config;
    config.tokenURL = QUrl("https://auth.example.com/token");
    const CredentialProfile profile = add(AuthMethod::oauth2ClientCredentials(config));
    auto editor = open(profile);
    // The warning is checked with isVisible() below, which needs a window that is on screen.
    editor->show();
    // No scheme, a wrong scheme, no host, and no address at all. Text arrives key by key, and none
    // of these has a usable address as a prefix, so the saved one must hold throughout.
    for (const QString& typed : {QStringLiteral("auth.example.com/token"), QStringLiteral("ftp://host/x"),
                                 QStringLiteral("https://"), QStringLiteral("not a url")}) {
        SCOPED_TRACE(typed.toStdString());
        editor->tokenURLField()->clear();
        QTest::keyClicks(editor->tokenURLField(), typed);
        EXPECT_EQ(editor->tokenURLField()->text(), typed);
        EXPECT_TRUE(editor->tokenURLWarning()->isVisible());
        EXPECT_EQ(store.profile(profile.id)->auth.as<AuthMethod::OAuth2ClientCredentials>()->config.tokenURL,
                  QUrl("https://auth.example.com/token"));
    }
    editor->tokenURLField()->clear();
    QTest::keyClicks(editor->tokenURLField(), "http://127.0.0.1:8080/t");
    EXPECT_FALSE(editor->tokenURLWarning()->isVisible());
    EXPECT_EQ(store.profile(profile.id)->auth.as<AuthMethod::OAuth2ClientCredentials>()->config.tokenURL,
              QUrl("http://127.0.0.1:8080/t"));
}

TEST_F(EditorFixture, SwitchingMethodKeepsTheOtherMethodsFieldsAndSecrets) {
    const CredentialProfile profile = add(AuthMethod::basic(QStringLiteral("ann")));
    secrets->setSecret(QStringLiteral("pw"), profile.secretAccount(SecretKind::password));
    auto editor = open(profile);
    choose(editor->kindPicker(), int(AuthMethod::Kind::bearerToken));
    // The saved method no longer holds the user name. When basic is chosen again below, "ann" can
    // come only from the editor's own field.
    EXPECT_EQ(store.profile(profile.id)->auth, AuthMethod::bearerToken());
    EXPECT_EQ(secrets->secret(profile.secretAccount(SecretKind::password)).secret, "pw");
    choose(editor->kindPicker(), int(AuthMethod::Kind::basic));
    EXPECT_EQ(store.profile(profile.id)->auth, AuthMethod::basic("ann"));
    EXPECT_EQ(editor->secretField(SecretKind::password)->text(), "pw");
}

TEST_F(EditorFixture, HeaderRowsAreSavedOnlyWhenUsable) {
    const CredentialProfile profile = add(AuthMethod::none());
    auto editor = open(profile);
    QSignalSpy changed(&store, &CredentialStore::profilesChanged);
    // A new row has no name yet, so it is shown in the editor but not saved, and the store sends
    // no signal.
    QTest::mouseClick(editor->headersEditor()->addButton(), Qt::LeftButton);
    EXPECT_EQ(changed.size(), 0);
    // The editor's list includes rows that aren't saved, so the id is taken from there and not
    // from the store. It also finds the widgets of the row.
    const QUuid id = editor->headersEditor()->headers()[0].id;
    QTest::keyClicks(editor->headersEditor()->nameFieldOf(id), "X-Team");
    ASSERT_EQ(store.profile(profile.id)->headers.size(), 1);
    // Switching the row off takes the header out of the saved profile.
    editor->headersEditor()->toggleOf(id)->click();
    EXPECT_TRUE(store.profile(profile.id)->headers.isEmpty());
}

// Fault: only the secret the user changed is written, and one whose read failed is never
// written (so never deleted) when another field changes.
TEST_F(EditorFixture, OnlyTheChangedSecretIsWrittenAndAFailedReadIsNeverDeleted) {
    const CredentialProfile profile = add(AuthMethod::basic(QStringLiteral("ann")));
    // The profile uses basic, yet the editor reads the token too and reports its failure, since
    // fields of other methods are kept ready for a switch.
    secrets->setSecret(QStringLiteral("stored-token"), profile.secretAccount(SecretKind::token));
    secrets->failingReads.insert(profile.secretAccount(SecretKind::token));
    secrets->writes = 0;
    secrets->writtenAccounts.clear();
    auto editor = open(profile);
    editor->show();
    EXPECT_TRUE(editor->secretWarning(SecretKind::token)->text().contains("The keyring is locked."));
    // A single key press means a single write, which lets the list of written accounts be compared
    // exactly.
    QTest::keyClicks(editor->secretField(SecretKind::password), "p");
    settle(*editor);
    // This saves the profile while the token field is empty because its read failed. Treating that
    // emptiness as the user's wish would delete the stored token.
    QTest::keyClicks(editor->usernameField(), "e");
    EXPECT_EQ(secrets->writtenAccounts, QStringList{profile.secretAccount(SecretKind::password)});
    // Lifted first, or the test's own read of the token would fail as well.
    secrets->failingReads.clear();
    EXPECT_EQ(secrets->secret(profile.secretAccount(SecretKind::token)).secret, "stored-token");
    EXPECT_EQ(secrets->secret(profile.secretAccount(SecretKind::password)).secret, "p");
}

TEST_F(EditorFixture, KeystrokesLandInOrderAndEmptyingRemovesTheSecret) {
    const CredentialProfile profile = add(AuthMethod::bearerToken());
    auto editor = open(profile);
    QLineEdit* token = editor->secretField(SecretKind::token);
    // Six key presses can queue six values, from "a" to "abcdef". If they landed out of order, a
    // shorter one could be left as the final secret.
    QTest::keyClicks(token, "abcdef");
    settle(*editor);
    EXPECT_EQ(secrets->secret(profile.secretAccount(SecretKind::token)).secret, "abcdef");
    token->selectAll();
    QTest::keyClick(token, Qt::Key_Backspace);
    settle(*editor);
    // The result must hold no value at all: emptying the field removes the entry and doesn't store
    // an empty string.
    EXPECT_FALSE(secrets->secret(profile.secretAccount(SecretKind::token)).secret);
}

// Fault: a secret that cannot be written is not silently lost: its field warns with the
// keyring's message and keeps the typed value.
TEST_F(EditorFixture, AFailedSecretWriteWarnsOnItsField) {
    const CredentialProfile profile = add(AuthMethod::apiKey(QStringLiteral("X-Key")));
    secrets->failingWrites.insert(profile.secretAccount(SecretKind::apiKey));
    auto editor = open(profile);
    editor->show();
    // Set up before typing, so a write that settles early is still recorded.
    QSignalSpy settled(editor.get(), &ProfileEditor::secretWriteSettled);
    QTest::keyClicks(editor->secretField(SecretKind::apiKey), "k1");
    // Two key presses may mean two writes. The signal shows that a result has come in, isWriting()
    // that no further write is under way.
    ASSERT_TRUE(waitFor([&] { return !settled.isEmpty() && !editor->isWriting(); }));
    EXPECT_TRUE(editor->secretWarning(SecretKind::apiKey)->isVisible());
    EXPECT_TRUE(
        editor->secretWarning(SecretKind::apiKey)->text().contains("Writing was refused by the keyring."));
    EXPECT_EQ(editor->secretField(SecretKind::apiKey)->text(), "k1");
    secrets->failingWrites.clear();
    // One more key writes the whole field, "k12" and not just "2", so the success also makes up
    // for the values refused before.
    QTest::keyClicks(editor->secretField(SecretKind::apiKey), "2");
    settle(*editor);
    EXPECT_FALSE(editor->secretWarning(SecretKind::apiKey)->isVisible());
    EXPECT_EQ(secrets->secret(profile.secretAccount(SecretKind::apiKey)).secret, "k12");
}

TEST_F(EditorFixture, ManagerAddsSelectsAndDeletesAfterConfirming) {
    CredentialsManagerView view(store, {});
    int asked = 0;
    bool answer = false;
    // Stands in for the confirmation dialog and answers at once. The answer is captured by
    // reference, so changing the variable later changes what the next click gets.
    view.setConfirmDelete([&](QWidget*, const CredentialProfile&, std::function<void(bool)> done) {
        ++asked;
        done(answer);
    });
    EXPECT_FALSE(view.removeButton()->isEnabled());
    EXPECT_EQ(view.editor(), nullptr);
    for (int i = 0; i < 5; ++i)
        QTest::mouseClick(view.addButton(), Qt::LeftButton);
    ASSERT_EQ(store.profiles().size(), 5);
    EXPECT_EQ(store.profiles()[4].name, "New Credential");
    EXPECT_EQ(view.selection(), store.profiles()[4].id);
    ASSERT_NE(view.editor(), nullptr);
    EXPECT_EQ(view.editor()->nameField()->text(), "New Credential");

    // Copied now because its account name is still needed once the profile has left the store.
    const CredentialProfile third = store.profiles()[2];
    secrets->setSecret(QStringLiteral("s"), third.secretAccount(SecretKind::token));
    view.list()->setCurrentRow(2);
    EXPECT_EQ(view.selection(), third.id);
    QTest::mouseClick(view.removeButton(), Qt::LeftButton);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(store.profiles().size(), 5); // declined
    answer = true;
    // Has to exist before the click, or a quick deletion could report its end unheard.
    QSignalSpy finished(&view, &CredentialsManagerView::deletionFinished);
    QTest::mouseClick(view.removeButton(), Qt::LeftButton);
    // The list shrinks during the click itself. The secret is cleared later, so the check on it
    // waits for deletionFinished.
    ASSERT_EQ(store.profiles().size(), 4);
    // With the selected row gone, the selection falls back to the first one.
    EXPECT_EQ(view.selection(), store.profiles()[0].id);
    ASSERT_TRUE(waitFor([&] { return !finished.isEmpty(); }));
    EXPECT_FALSE(secrets->secret(third.secretAccount(SecretKind::token)).secret);
}

TEST_F(EditorFixture, ManagerListFollowsRenamesAndDoneCallsClose) {
    int closed = 0;
    CredentialsManagerView view(store, [&] { ++closed; });
    QTest::mouseClick(view.addButton(), Qt::LeftButton);
    view.editor()->nameField()->selectAll();
    QTest::keyClick(view.editor()->nameField(), Qt::Key_Backspace);
    // The store keeps the name empty; "Untitled" is put in for display only, as the first line of
    // the item's text.
    EXPECT_TRUE(store.profiles()[0].name.isEmpty());
    EXPECT_TRUE(view.list()->item(0)->text().startsWith("Untitled\n"));
    QTest::mouseClick(view.doneButton(), Qt::LeftButton);
    EXPECT_EQ(closed, 1);
    // Return in the name field calls the same close function as the Done button. The callback here
    // merely counts, so the view is still there to be used.
    QTest::keyClick(view.editor()->nameField(), Qt::Key_Return);
    EXPECT_EQ(closed, 2);
}

// A secret typed just before its credential is deleted is never written after the deletion.
TEST_F(EditorFixture, DeletingRightAfterTypingLeavesNoSecretBehind) {
    CredentialsManagerView view(store, {});
    view.setConfirmDelete(
        [](QWidget*, const CredentialProfile&, std::function<void(bool)> done) { done(true); });
    // The outcome depends on how queued writes and the deletion fall in time, so one lucky pass
    // would say little; twenty rounds give a wrong order more chances to show.
    for (int round = 0; round < 20; ++round) {
        QTest::mouseClick(view.addButton(), Qt::LeftButton);
        ProfileEditor* editor = view.editor();
        ASSERT_TRUE(waitFor([&] { return editor->secretsLoaded(); }));
        // Taken while the editor is certain to exist; the account name is needed after the
        // deletion.
        const CredentialProfile profile = editor->profile();
        editor->kindPicker()->setCurrentIndex(int(AuthMethod::Kind::bearerToken));
        QTest::keyClicks(editor->secretField(SecretKind::token), "secret");
        QSignalSpy finished(&view, &CredentialsManagerView::deletionFinished);
        // Clicked without waiting for the writes, so values from the six key presses may still be
        // queued when the deletion starts.
        QTest::mouseClick(view.removeButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return !finished.isEmpty(); }));
        EXPECT_FALSE(secrets->secret(profile.secretAccount(SecretKind::token)).secret) << round;
    }
}

// Selecting another credential right after typing loses no keystroke of a secret.
TEST_F(EditorFixture, SelectingAnotherCredentialRightAfterTypingKeepsTheWholeSecret) {
    CredentialsManagerView view(store, {});
    QTest::mouseClick(view.addButton(), Qt::LeftButton);
    QTest::mouseClick(view.addButton(), Qt::LeftButton);
    ProfileEditor* editor = view.editor();
    ASSERT_TRUE(waitFor([&] { return editor->secretsLoaded(); }));
    const CredentialProfile profile = editor->profile();
    editor->kindPicker()->setCurrentIndex(int(AuthMethod::Kind::bearerToken));
    QTest::keyClicks(editor->secretField(SecretKind::token), "complete-secret");
    // The second credential was selected when it was added, so row 0 is the other one. The switch
    // comes while writes may be pending, and these must be carried out although the view now shows
    // a different editor.
    view.list()->setCurrentRow(0);
    EXPECT_NE(view.editor()->profile().id, profile.id);
    // Waits for the full text, since shorter values from earlier keystrokes may be in the secret
    // store for a while.
    EXPECT_TRUE(waitFor([&] {
        return secrets->secret(profile.secretAccount(SecretKind::token)).secret ==
               QStringLiteral("complete-secret");
    }));
}

// A profile's typed header and token-parameter values come from the keyring: their rows wait
// (disabled) for the store's read, then show the values; a value the keyring could not give
// shows empty with the keyring's word, and an edit elsewhere never clears it.
TEST_F(EditorFixture, RowValuesWaitForTheKeyringAndAFailedReadIsNeverCleared) {
    OAuth2Config config;
    config.tokenURL = QUrl(QStringLiteral("https://auth.example/token"));
    config.tokenRequestParams = {HeaderField{QUuid::createUuid(), "assertion", "PARAM-1", true}};
    CredentialProfile profile{QUuid::createUuid(),
                              QStringLiteral("API"),
                              AuthMethod::oauth2ClientCredentials(config),
                              {HeaderField{QUuid::createUuid(), "X-Api-Key", "KEY-1", true}}};
    store.save(profile);
    // Saving hands the row values to the queue. They have to be in the keyring before the second
    // store tries to read them.
    ASSERT_TRUE(Lanyard::waitForKeyringQueue(60000));
    EXPECT_FALSE(fileBytes(path).contains("KEY-1"));
    EXPECT_FALSE(fileBytes(path).contains("PARAM-1"));
    const QString paramAccount =
        CredentialStore::tokenParamAccount(profile.id, config.tokenRequestParams[0].id);
    // Set after the value was written, so the keyring does hold it and just the reading fails.
    secrets->failingReads.insert(paramAccount);

    // A new store on the same file knows the rows but not their values, which aren't in the file,
    // so it has to ask the keyring.
    CredentialStore reopened(path, secrets);
    // Built directly and not through open(), which would wait for loading and hide the disabled
    // state checked next.
    ProfileEditor editor(reopened, *reopened.profile(profile.id));
    EXPECT_FALSE(editor.headersEditor()->isEnabled()) << "its values are still on their way";
    EXPECT_FALSE(editor.tokenParamsEditor()->isEnabled());
    ASSERT_TRUE(waitFor([&] { return editor.secretsLoaded(); }));
    EXPECT_TRUE(editor.headersEditor()->isEnabled());
    EXPECT_TRUE(editor.tokenParamsEditor()->isEnabled());
    EXPECT_EQ(editor.headersEditor()->headers()[0].value, "KEY-1");
    EXPECT_EQ(editor.tokenParamsEditor()->headers()[0].value, QString());
    EXPECT_TRUE(editor.keyringWarning()->text().contains("The keyring is locked."))
        << editor.keyringWarning()->text().toStdString();

    // A name edit saves the whole profile, including the parameter row whose value is shown empty.
    // That emptiness stands for a failed read and must not reach the keyring as a deletion.
    QTest::keyClicks(editor.nameField(), "2");
    EXPECT_EQ(reopened.profile(profile.id)->name, "API2");
    // Lets queued work finish, so that a mistaken deletion would have taken effect before the
    // checks.
    ASSERT_TRUE(Lanyard::waitForKeyringQueue(60000));
    // The qualified call goes to the base class and skips the simulated failure, which is still
    // set for this account.
    EXPECT_EQ(secrets->InMemorySecretStore::secret(paramAccount).secret, "PARAM-1");
    EXPECT_EQ(
        secrets
            ->InMemorySecretStore::secret(CredentialStore::headerAccount(profile.id, profile.headers[0].id))
            .secret,
        "KEY-1");
    EXPECT_FALSE(fileBytes(path).contains("KEY-1"));
    EXPECT_FALSE(fileBytes(path).contains("PARAM-1"));
}
