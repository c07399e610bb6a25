#pragma once

#include "Lanyard/CredentialProfile.h"

#include <QMap>
#include <QPointer>
#include <QWidget>

#include <optional>

class CredentialStore;
class FormCard;
class HeadersEditor;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

// Edits one credential and its secrets; every change is saved at once. The profile goes to
// the store's file on each change that alters it. Secrets are read and written off the main
// thread (the keyring may wait on an unlock prompt): a secret field stays disabled until its
// read has answered, only the field the user changed is written, a read or write that failed
// shows the keyring's message under its field, and a field whose read failed is never written
// unless the user types into it, so a keyring hiccup can never delete a stored secret. The
// header and parameter rows whose values the store keeps in the keyring stay disabled until
// the store has read them; the store's keyring failures show above the cards.
class ProfileEditor : public QWidget {
    Q_OBJECT

public:
    ProfileEditor(CredentialStore& store, CredentialProfile profile, QWidget* parent = nullptr);

    const CredentialProfile& profile() const { return m_profile; }
    // The profile the fields describe, as it is saved.
    CredentialProfile editedProfile() const;
    bool secretsLoaded() const;
    bool isWriting() const;

    QLineEdit* nameField() const { return m_name; }
    QComboBox* kindPicker() const { return m_kind; }
    QLineEdit* usernameField() const { return m_username; }
    QLineEdit* apiKeyHeaderField() const { return m_apiKeyHeader; }
    QLineEdit* clientIDField() const { return m_clientID; }
    QLineEdit* tokenURLField() const { return m_tokenURL; }
    QLabel* tokenURLWarning() const { return m_tokenURLWarning; }
    QComboBox* placementPicker() const { return m_placement; }
    QLineEdit* scopesField() const { return m_scopes; }
    QCheckBox* sendScopeToggle() const { return m_sendScope; }
    QLineEdit* tokenNameField() const { return m_tokenName; }
    QLineEdit* tokenPrefixField() const { return m_tokenPrefix; }
    HeadersEditor* tokenHeadersEditor() const { return m_tokenHeaders; }
    HeadersEditor* tokenParamsEditor() const { return m_tokenParams; }
    HeadersEditor* headersEditor() const { return m_headers; }
    QLineEdit* secretField(SecretKind kind) const { return m_secrets.value(kind).field; }
    QLabel* secretWarning(SecretKind kind) const { return m_secrets.value(kind).warning; }
    QLabel* keyringWarning() const { return m_keyringWarning; }

    // The picker's labels, in the order of AuthMethod::Kind.
    static QStringList kindLabels();

signals:
    void secretsDidLoad();
    // A secret write has answered (failed or not) and nothing more is queued for it.
    void secretWriteSettled(SecretKind kind);

private:
    struct SecretSlot {
        QLineEdit* field = nullptr;
        QLabel* warning = nullptr;
        int pendingWrites = 0;
        int lastWrite = 0; // the number of the newest write; only its answer is shown
    };
    QLineEdit* addSecretRow(FormCard* card, const QString& label, SecretKind kind);
    QLineEdit* addTextRow(FormCard* card, const QString& label);
    void load();
    void readSecrets();
    // The row values the store has read from the keyring go to the rows that show empty.
    void takeRowValues();
    void showKindCards();
    void changed();
    void secretEdited(SecretKind kind);
    void writeSecret(SecretKind kind);
    void updateTokenURLWarning();
    std::optional<QUrl> typedTokenURL() const;

    CredentialStore& m_store;
    CredentialProfile m_profile;
    CredentialProfile m_lastSaved;
    bool m_loading = true;
    int m_pendingReads = 0;

    QLineEdit* m_name = nullptr;
    QComboBox* m_kind = nullptr;
    QLineEdit* m_username = nullptr;
    QLineEdit* m_apiKeyHeader = nullptr;
    QLineEdit* m_clientID = nullptr;
    QLineEdit* m_tokenURL = nullptr;
    QLabel* m_tokenURLWarning = nullptr;
    QComboBox* m_placement = nullptr;
    QLineEdit* m_scopes = nullptr;
    QCheckBox* m_sendScope = nullptr;
    QLineEdit* m_tokenName = nullptr;
    QLineEdit* m_tokenPrefix = nullptr;
    HeadersEditor* m_tokenHeaders = nullptr;
    HeadersEditor* m_tokenParams = nullptr;
    HeadersEditor* m_headers = nullptr;
    QLabel* m_keyringWarning = nullptr;
    QMap<SecretKind, SecretSlot> m_secrets;
    QList<QWidget*> m_basicCards, m_bearerCards, m_apiKeyCards, m_oauthCards;
};
