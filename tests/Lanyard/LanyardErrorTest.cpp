/*
 * Checks the exact wording of token, endpoint and keyring failures, and how the in-memory secret
 * store treats empty and absent secrets. Errors are built directly, through factory functions or
 * aggregate initialization, and judged by their description(), so no server or keyring has to run.
 * The tests share no state and don't depend on their order.
 */
#include "Lanyard/LanyardError.h"
#include "Lanyard/SecretStore.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

TEST(LanyardError, FixedTexts) {
    struct Case {
        LanyardError error;
        QString text;
    };
    // An empty response body ends the text right after the status, as in the 401 row; a non-empty
    // one follows an em dash, as in the 500 row.
    const Case cases[] = {
        {LanyardError::missingSecret(SecretKind::clientSecret),
         QStringLiteral("No clientSecret is saved for this credential.")},
        {LanyardError::missingSecret(SecretKind::password),
         QStringLiteral("No password is saved for this credential.")},
        {LanyardError::tokenRequestFailed(401, {}),
         QStringLiteral("Requesting an access token failed (HTTP 401)")},
        {LanyardError::tokenRequestFailed(500, QStringLiteral("oops")),
         QStringLiteral("Requesting an access token failed (HTTP 500) \u2014 oops")},
        {LanyardError::tokenFieldMissing(QStringLiteral("access_token")),
         QStringLiteral("The token response had no \u201Caccess_token\u201D field. Check the Token Name in "
                        "the credential.")},
        {LanyardError::withCode(LanyardError::Code::invalidResponse),
         QStringLiteral("The server sent a response that wasn't valid HTTP.")},
        {LanyardError::withCode(LanyardError::Code::invalidURL),
         QStringLiteral("That endpoint URL isn't valid.")},
        {LanyardError::withCode(LanyardError::Code::network, QStringLiteral("Connection refused")),
         QStringLiteral("Connection refused")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.error.description(), c.text);
}

TEST(LanyardError, TokenFailureShowsAtMost300Characters) {
    const QString thousand = QString(1000, QLatin1Char('x'));
    const QString text = LanyardError::tokenRequestFailed(400, thousand).description();
    EXPECT_EQ(text, QStringLiteral("Requesting an access token failed (HTTP 400) \u2014 ") +
                        QString(300, QLatin1Char('x')));
    // The limit itself must pass uncut: 300 characters in, the same 300 out.
    const QString exactly = QString(300, QLatin1Char('y'));
    EXPECT_TRUE(
        LanyardError::tokenRequestFailed(400, exactly).description().endsWith(QStringLiteral(" ") + exactly));
    // Characters, not code units: an emoji and a combined letter count as one each.
    QString wide;
    // Even steps add a letter with a combining accent, odd ones an emoji. Both take two UTF-16
    // units, so 301 characters make 602 units.
    for (int i = 0; i < 301; ++i)
        wide += (i % 2) ? QStringLiteral("\U0001F600") : QStringLiteral("e\u0301");
    // Takes what follows the em dash and drops the space after it, leaving just the quoted body.
    const QString shown =
        LanyardError::tokenRequestFailed(400, wide).description().section(QChar(0x2014), 1).mid(1);
    // Only the last character, two units long, may be cut. A limit counted in code units would
    // have stopped at 150 characters.
    EXPECT_EQ(shown, wide.left(wide.size() - 2));
}

TEST(LanyardError, KeyringTexts) {
    EXPECT_EQ(
        (KeychainError{KeychainError::Code::status, 7, QStringLiteral("No such object"), 0}.description()),
        QStringLiteral("Keyring error: No such object"));
    // Without a message the number is all there is to show; with one, as above, the number 7 stays
    // out of the text.
    EXPECT_EQ((KeychainError{KeychainError::Code::status, -25300, {}, 0}.description()),
              QStringLiteral("Keyring error: status -25300"));
    EXPECT_EQ((KeychainError{KeychainError::Code::unexpectedData, 0, {}, 0}.description()),
              QStringLiteral("Keyring returned data that wasn't a UTF-8 string."));
    EXPECT_TRUE((KeychainError{KeychainError::Code::timedOut, 0, {}, 25}.description().contains(
        QStringLiteral("25 seconds"))));
}

TEST(InMemorySecretStore, KeepsEmptyTextsAndRemovesOnNothing) {
    InMemorySecretStore store;
    EXPECT_FALSE(store.secret(QStringLiteral("a")).secret);
    EXPECT_FALSE(store.setSecret(QString(), QStringLiteral("a")));
    // The result is an optional, so this fails if the empty text was treated as no secret. Only
    // std::nullopt removes an entry.
    EXPECT_EQ(store.secret(QStringLiteral("a")).secret, QString());
    store.setSecret(QStringLiteral("s"), QStringLiteral("a"));
    EXPECT_EQ(store.secret(QStringLiteral("a")).secret, QStringLiteral("s"));
    store.setSecret(std::nullopt, QStringLiteral("a"));
    EXPECT_FALSE(store.secret(QStringLiteral("a")).secret);
}
