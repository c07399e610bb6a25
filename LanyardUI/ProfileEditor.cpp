/*
 * Shows one credential as a form of cards and saves edits as the user makes them. The profile and
 * the secrets take separate paths: profile edits go through changed(), which rebuilds a
 * CredentialProfile from the widgets and saves it only if it differs from m_lastSaved, while
 * typing in a secret field queues a keyring write for that one kind. The constructor builds the
 * widgets, fills them with load(), connects the signals and only then starts the keyring reads, so
 * filling the form does not count as an edit. Loading is over once the store and the secret reads
 * have both answered.
 */
#include "LanyardUI/ProfileEditor.h"

#include "Groundwork/BackgroundWork.h"
#include "Lanyard/CredentialStore.h"
#include "Lanyard/KeyringQueue.h"
#include "LanyardUI/FormParts.h"
#include "LanyardUI/RowEditors.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The constructor connects a field and readSecrets() queues a read for each kind listed here, so
// each needs its addSecretRow() call first; without one, m_secrets[kind] would create a slot whose
// field is null.
constexpr SecretKind kSecretKinds[] = {SecretKind::password, SecretKind::token, SecretKind::apiKey,
                                       SecretKind::clientSecret};

// Starts hidden, because the warning rows are built together with the form; the code that sets a
// text also decides when to show it.
QLabel* makeWarning(QWidget* parent) {
    QLabel* warning = makePlainLabel({}, parent);
    warning->setWordWrap(true);
    QPalette palette = warning->palette();
    palette.setColor(QPalette::WindowText, QColor(0xc2, 0x5e, 0x00));
    warning->setPalette(palette);
    warning->hide();
    return warning;
}

// `rows` with the values of `stored` (by row id) where they show empty.
QList<HeaderField> withStoredValues(QList<HeaderField> rows, const QList<HeaderField>& stored) {
    for (HeaderField& row : rows) {
        // A value already showing wins over the stored one.
        if (!row.value.isEmpty())
            continue;
        // Rows are matched by id rather than by name or position, so two headers of the same name
        // each get their own value back. A row without a match stays empty.
        for (const HeaderField& kept : stored)
            if (kept.id == row.id)
                row.value = kept.value;
    }
    return rows;
}

// Trims horizontal whitespace only; line breaks stay (and then fail to parse).
QString trimmedHorizontally(const QString& text) {
    // The bounds close in from both sides: for a tab, a space, "ab" and a space, begin stops at 2
    // and end at 4, giving "ab". With nothing but blanks, begin reaches end, the second loop does
    // not run and the result is empty.
    qsizetype begin = 0;
    qsizetype end = text.size();
    // A tab is a control character to Unicode, not a space separator, so it needs its own test.
    // The category covers the no-break space as well as the ordinary one.
    auto isBlank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

// The picker's index is cast to AuthMethod::Kind in showKindCards() and editedProfile(), and
// load() casts the other way, so moving a label here without moving the enumerator would select
// the wrong kind.
QStringList ProfileEditor::kindLabels() {
    return {QStringLiteral("None"), QStringLiteral("Basic"), QStringLiteral("Bearer Token"),
            QStringLiteral("API Key"), QStringLiteral("OAuth 2.0")};
}

ProfileEditor::ProfileEditor(CredentialStore& store, CredentialProfile profile, QWidget* parent)
    : QWidget(parent), m_store(store), m_profile(std::move(profile)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* content = new QWidget;
    auto* cards = new QVBoxLayout(content);
    cards->setContentsMargins(20, 20, 20, 20);
    cards->setSpacing(18);
    scroll->setWidget(content);

    auto* top = new FormCard(std::nullopt, content);
    m_name = addTextRow(top, QStringLiteral("Name"));
    m_kind = new QComboBox;
    m_kind->addItems(kindLabels());
    top->addRow(new LabeledField(QStringLiteral("Authentication"), LanyardUI::kLabelWidth, m_kind));
    m_keyringWarning = makeWarning(top);
    top->addRow(m_keyringWarning);
    cards->addWidget(top);

    auto* basic = new FormCard(QStringLiteral("Basic"), content);
    m_username = addTextRow(basic, QStringLiteral("Username"));
    addSecretRow(basic, QStringLiteral("Password"), SecretKind::password);
    // Each list holds the cards that showKindCards() shows or hides together: four for OAuth 2.0,
    // one for each of the others.
    m_basicCards = {basic};

    auto* bearer = new FormCard(QStringLiteral("Bearer Token"), content);
    addSecretRow(bearer, QStringLiteral("Token"), SecretKind::token);
    m_bearerCards = {bearer};

    auto* apiKey = new FormCard(QStringLiteral("API Key"), content);
    m_apiKeyHeader = addTextRow(apiKey, QStringLiteral("Header name"));
    addSecretRow(apiKey, QStringLiteral("Key"), SecretKind::apiKey);
    m_apiKeyCards = {apiKey};

    auto* oauth = new FormCard(QStringLiteral("OAuth 2.0 (client credentials)"), content);
    m_clientID = addTextRow(oauth, QStringLiteral("Client ID"));
    addSecretRow(oauth, QStringLiteral("Client secret"), SecretKind::clientSecret);
    m_tokenURL = addTextRow(oauth, QStringLiteral("Token URL"));
    m_tokenURLWarning = makeWarning(oauth);
    oauth->addRow(m_tokenURLWarning);
    m_placement = new QComboBox;
    // load() and editedProfile() depend on these positions: 0 is the header, 1 the request body.
    m_placement->addItems({QStringLiteral("Authorization header"), QStringLiteral("Request body")});
    oauth->addRow(new LabeledField(QStringLiteral("Send secret in"), LanyardUI::kLabelWidth, m_placement));
    m_scopes = addTextRow(oauth, QStringLiteral("Scopes"));
    m_scopes->setPlaceholderText(QStringLiteral("space-separated"));
    m_sendScope = new QCheckBox(QStringLiteral("Send scope in the token request"));
    oauth->addRow(m_sendScope);
    auto* token = new FormCard(QStringLiteral("Token"), content);
    m_tokenName = addTextRow(token, QStringLiteral("Token field name"));
    m_tokenPrefix = addTextRow(token, QStringLiteral("Authorization prefix"));
    auto* tokenHeaders = new FormCard(QStringLiteral("Token Request — Extra Headers"), content);
    m_tokenHeaders = new HeadersEditor(QStringLiteral("Add Header"),
                                       QStringLiteral("Sent only when requesting the token."));
    tokenHeaders->addRow(m_tokenHeaders);
    auto* tokenParams = new FormCard(QStringLiteral("Token Request — Extra Params"), content);
    m_tokenParams = new HeadersEditor(QStringLiteral("Add Parameter"),
                                      QStringLiteral("Extra form-body parameters on the token request."));
    tokenParams->addRow(m_tokenParams);
    m_oauthCards = {oauth, token, tokenHeaders, tokenParams};

    auto* always = new FormCard(QStringLiteral("Always-sent Headers"), content);
    m_headers = new HeadersEditor(
        QStringLiteral("Add Header"),
        QStringLiteral("Headers sent with every request using this credential; their values are kept in the "
                       "keyring."));
    always->addRow(m_headers);
    // The cards of all kinds stay in the layout and only their visibility changes, so text typed
    // for one kind is still there after switching to another and back.
    for (QWidget* card : m_basicCards + m_bearerCards + m_apiKeyCards + m_oauthCards)
        cards->addWidget(card);
    cards->addWidget(always);
    cards->addStretch(1);

    // Runs before the connections below because currentIndexChanged and toggled also fire for
    // changes made by code. m_loading, true from the start, is a second guard: changed() does
    // nothing until load() has cleared it.
    load();

    // textEdited fires only for the user's typing, unlike textChanged, so the setText() calls in
    // this class never start a save.
    for (QLineEdit* field :
         {m_name, m_username, m_apiKeyHeader, m_clientID, m_tokenURL, m_scopes, m_tokenName, m_tokenPrefix})
        connect(field, &QLineEdit::textEdited, this, &ProfileEditor::changed);
    connect(m_kind, &QComboBox::currentIndexChanged, this, [this] {
        showKindCards();
        changed();
    });
    connect(m_placement, &QComboBox::currentIndexChanged, this, &ProfileEditor::changed);
    connect(m_sendScope, &QCheckBox::toggled, this, &ProfileEditor::changed);
    for (HeadersEditor* editor : {m_tokenHeaders, m_tokenParams, m_headers})
        connect(editor, &RowListEditor::rowsChanged, this, &ProfileEditor::changed);
    for (SecretKind kind : kSecretKinds)
        connect(m_secrets[kind].field, &QLineEdit::textEdited, this, [this, kind] { secretEdited(kind); });
    connect(&m_store, &CredentialStore::secretsDidLoad, this, &ProfileEditor::takeRowValues);
    connect(&m_store, &CredentialStore::keyringFailed, this, [this](const QString& message) {
        m_keyringWarning->setText(message);
        m_keyringWarning->show();
    });
    // The store's read is queued before the secrets' reads, so it answers first.
    m_store.readSecrets();
    // If the store has already read its values, the rows can be edited at once; otherwise they
    // wait for takeRowValues() to enable them.
    for (HeadersEditor* editor : {m_tokenHeaders, m_tokenParams, m_headers})
        editor->setEnabled(m_store.secretsRead());
    readSecrets();
}

bool ProfileEditor::secretsLoaded() const {
    // Two separate sources must have answered: the secret reads queued by this editor, counted in
    // m_pendingReads, and the store's own read of the row values.
    return m_pendingReads == 0 && m_store.secretsRead();
}

// Asks the store for the profile again, since m_profile is the copy handed over at construction
// and does not receive the values read later.
void ProfileEditor::takeRowValues() {
    if (const std::optional<CredentialProfile> stored = m_store.profile(m_profile.id)) {
        // While this is set changed() returns at once, so values arriving from the keyring are not
        // saved back as if they had been typed.
        m_loading = true;
        m_headers->setHeaders(withStoredValues(m_headers->headers(), stored->headers));
        if (const auto* oauth = stored->auth.as<AuthMethod::OAuth2ClientCredentials>()) {
            m_tokenHeaders->setHeaders(
                withStoredValues(m_tokenHeaders->headers(), oauth->config.tokenRequestHeaders));
            m_tokenParams->setHeaders(
                withStoredValues(m_tokenParams->headers(), oauth->config.tokenRequestParams));
        }
        m_loading = false;
        // Moves the baseline along with the filled-in values. Otherwise a signal that alters
        // nothing, such as the one for a new token header row without a name, would find a
        // difference and cause a save.
        m_lastSaved = editedProfile();
    }
    // Also done when the store has no profile of this id, so the rows do not stay locked.
    for (HeadersEditor* editor : {m_tokenHeaders, m_tokenParams, m_headers})
        editor->setEnabled(true);
    // Whichever comes later, this or the last secret read, finds both conditions met and emits the
    // signal.
    if (secretsLoaded())
        emit secretsDidLoad();
}

QLineEdit* ProfileEditor::addTextRow(FormCard* card, const QString& label) {
    auto* field = new QLineEdit;
    card->addRow(new LabeledField(label, LanyardUI::kLabelWidth, field));
    return field;
}

QLineEdit* ProfileEditor::addSecretRow(FormCard* card, const QString& label, SecretKind kind) {
    auto* field = new QLineEdit;
    field->setEchoMode(QLineEdit::Password);
    card->addRow(new LabeledField(label, LanyardUI::kLabelWidth, field));
    QLabel* warning = makeWarning(card);
    card->addRow(warning);
    // Reads, writes and warnings reach the field only through this slot, so it has to exist before
    // the constructor connects the secret fields.
    m_secrets[kind] = SecretSlot{field, warning, 0, 0};
    return field;
}

void ProfileEditor::load() {
    m_name->setText(m_profile.name);
    m_headers->setHeaders(m_profile.headers);
    // Defaults for the kinds come first and the stored kind then overwrites its own fields. A
    // Basic profile switched to API Key therefore starts with "X-API-Key" as the header name
    // instead of a blank.
    m_apiKeyHeader->setText(QStringLiteral("X-API-Key"));
    m_tokenName->setText(QStringLiteral("access_token"));
    m_tokenPrefix->setText(QStringLiteral("Bearer"));
    m_placement->setCurrentIndex(0);
    m_sendScope->setChecked(true);
    const AuthMethod& auth = m_profile.auth;
    if (const auto* basic = auth.as<AuthMethod::Basic>())
        m_username->setText(basic->username);
    if (const auto* key = auth.as<AuthMethod::ApiKey>())
        m_apiKeyHeader->setText(key->headerName);
    if (const auto* oauth = auth.as<AuthMethod::OAuth2ClientCredentials>()) {
        const OAuth2Config& config = oauth->config;
        m_clientID->setText(config.clientID);
        m_tokenURL->setText(config.tokenURL.toString());
        m_scopes->setText(config.scopes.join(u' '));
        m_placement->setCurrentIndex(config.secretPlacement == SecretPlacement::requestBody ? 1 : 0);
        m_sendScope->setChecked(config.sendScope);
        m_tokenName->setText(config.tokenName);
        m_tokenPrefix->setText(config.tokenPrefix);
        m_tokenHeaders->setHeaders(config.tokenRequestHeaders);
        m_tokenParams->setHeaders(config.tokenRequestParams);
    }
    m_kind->setCurrentIndex(int(auth.kind()));
    // The picker is not connected yet, so setting its index does not switch the cards.
    showKindCards();
    m_loading = false;
    // The baseline is what the fields yield, not m_profile, because editedProfile() normalizes: an
    // empty stored token name comes back as "access_token". Compared with m_profile, that would
    // look like an edit the user never made.
    m_lastSaved = editedProfile();
}

// Reads the secrets of all four kinds, not just the selected one, so switching the kind later
// needs no further read. m_pendingReads climbs to 4 here and each answer takes one off.
void ProfileEditor::readSecrets() {
    const std::shared_ptr<SecretStore> secrets = m_store.secretStore();
    for (SecretKind kind : kSecretKinds) {
        SecretSlot& slot = m_secrets[kind];
        slot.field->setEnabled(false);
        slot.field->setPlaceholderText(QStringLiteral("Reading from the keyring…"));
        ++m_pendingReads;
        // The job receives only copies, the account name and a shared pointer that keeps the
        // secret store alive, so it touches no widget or member of the editor from the background.
        const QString account = m_profile.secretAccount(kind);
        runInBackground(
            Lanyard::keyringQueue(), this, [secrets, account] { return secrets->secret(account); },
            [this, kind](const SecretLookup& lookup) {
                SecretSlot& slot = m_secrets[kind];
                slot.field->setPlaceholderText({});
                slot.field->setEnabled(true);
                // After a failed read the field is enabled but empty, just as when no secret is
                // stored; the warning is what tells the two apart.
                if (lookup.error) {
                    slot.warning->setText(QStringLiteral("The stored secret could not be read: %1")
                                              .arg(lookup.error->description()));
                    slot.warning->show();
                } else {
                    // setText() does not emit textEdited, so showing the secret does not queue a
                    // write of it.
                    slot.field->setText(lookup.secret.value_or(QString()));
                }
                // Counted down after a failure too, so one unreadable secret cannot hold back
                // secretsDidLoad.
                if (--m_pendingReads == 0 && m_store.secretsRead())
                    emit secretsDidLoad();
            });
    }
}

// The kind "None" matches none of the lists, which leaves only the top card and the always-sent
// headers.
void ProfileEditor::showKindCards() {
    const auto kind = AuthMethod::Kind(m_kind->currentIndex());
    for (QWidget* card : m_basicCards)
        card->setVisible(kind == AuthMethod::Kind::basic);
    for (QWidget* card : m_bearerCards)
        card->setVisible(kind == AuthMethod::Kind::bearerToken);
    for (QWidget* card : m_apiKeyCards)
        card->setVisible(kind == AuthMethod::Kind::apiKey);
    for (QWidget* card : m_oauthCards)
        card->setVisible(kind == AuthMethod::Kind::oauth2ClientCredentials);
}

// Gives an address only if the text parses strictly, its scheme is http or https and it names a
// host. "https:token" has a fitting scheme but an empty host, so it yields nullopt.
std::optional<QUrl> ProfileEditor::typedTokenURL() const {
    const QString text = trimmedHorizontally(m_tokenURL->text());
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (text.isEmpty() || !url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        return std::nullopt;
    return url;
}

// Takes the values from the widgets, apart from the id and the fallback for the token URL. Secrets
// are not part of the result; they travel through writeSecret(). Besides changed(), load() and
// takeRowValues() call it to set the baseline for later comparisons.
CredentialProfile ProfileEditor::editedProfile() const {
    CredentialProfile edited;
    edited.id = m_profile.id;
    edited.name = m_name->text();
    // Rows left out here stay on screen, so a half-filled row is not lost while the user is still
    // typing.
    for (const HeaderField& header : m_headers->headers())
        if (header.isUsable())
            edited.headers.append(header);
    switch (AuthMethod::Kind(m_kind->currentIndex())) {
    case AuthMethod::Kind::none:
        edited.auth = AuthMethod::none();
        break;
    case AuthMethod::Kind::basic:
        edited.auth = AuthMethod::basic(m_username->text());
        break;
    case AuthMethod::Kind::bearerToken:
        edited.auth = AuthMethod::bearerToken();
        break;
    case AuthMethod::Kind::apiKey:
        edited.auth = AuthMethod::apiKey(m_apiKeyHeader->text());
        break;
    case AuthMethod::Kind::oauth2ClientCredentials: {
        OAuth2Config config;
        config.clientID = m_clientID->text();
        // The fallback tries m_lastSaved first because it follows the edits made since the editor
        // opened. After a switch to Basic and back it holds no OAuth settings, and the address the
        // editor was opened with is used instead.
        if (const std::optional<QUrl> url = typedTokenURL()) {
            config.tokenURL = *url;
        } else {
            // Text that is no usable address never replaces the address saved before it.
            if (const auto* saved = m_lastSaved.auth.as<AuthMethod::OAuth2ClientCredentials>())
                config.tokenURL = saved->config.tokenURL;
            else if (const auto* stored = m_profile.auth.as<AuthMethod::OAuth2ClientCredentials>())
                config.tokenURL = stored->config.tokenURL;
        }
        // Repeated spaces make no empty scopes: "read", two spaces and "write" give two entries.
        config.scopes = m_scopes->text().split(u' ', Qt::SkipEmptyParts);
        config.sendScope = m_sendScope->isChecked();
        config.secretPlacement = m_placement->currentIndex() == 1 ? SecretPlacement::requestBody
                                                                  : SecretPlacement::basicAuthHeader;
        // An emptied field is saved as its default while the field itself stays empty on screen;
        // the prefix below works the same way.
        config.tokenName =
            m_tokenName->text().isEmpty() ? QStringLiteral("access_token") : m_tokenName->text();
        config.tokenPrefix =
            m_tokenPrefix->text().isEmpty() ? QStringLiteral("Bearer") : m_tokenPrefix->text();
        // Only the name is required, so a header with an empty value is kept. A row just added has
        // no name and leaves the profile unchanged until one is typed.
        for (const HeaderField& header : m_tokenHeaders->headers())
            if (!header.name.isEmpty())
                config.tokenRequestHeaders.append(header);
        for (const HeaderField& param : m_tokenParams->headers())
            if (!param.name.isEmpty())
                config.tokenRequestParams.append(param);
        edited.auth = AuthMethod::oauth2ClientCredentials(config);
        break;
    }
    }
    return edited;
}

void ProfileEditor::updateTokenURLWarning() {
    // Blank text raises no warning, although editedProfile() keeps the earlier address in that
    // case too.
    const bool bad = !m_tokenURL->text().trimmed().isEmpty() && !typedTokenURL();
    m_tokenURLWarning->setText(
        bad ? QStringLiteral(
                  "Enter an absolute http or https address, such as https://auth.example.com/oauth/token. "
                  "Until then the address saved before is kept.")
            : QString());
    m_tokenURLWarning->setVisible(bad);
}

void ProfileEditor::changed() {
    if (m_loading)
        return;
    // Has to come before the comparison: unusable text leaves the edited profile equal to the last
    // saved one, and the early return would then skip the warning.
    updateTokenURLWarning();
    const CredentialProfile edited = editedProfile();
    if (edited == m_lastSaved)
        return;
    m_lastSaved = edited;
    m_store.save(edited);
}

// secretWriteSettled speaks for one kind only; this stays true until the writes of all kinds have
// answered.
bool ProfileEditor::isWriting() const {
    for (const SecretSlot& slot : m_secrets)
        if (slot.pendingWrites > 0)
            return true;
    return false;
}

void ProfileEditor::secretEdited(SecretKind kind) {
    // The user's text now stands for the secret, even if the earlier read had failed.
    m_secrets[kind].warning->hide();
    writeSecret(kind);
}

void ProfileEditor::writeSecret(SecretKind kind) {
    SecretSlot& slot = m_secrets[kind];
    // Numbers the write so that a late answer can be recognized. After two quick keystrokes
    // lastWrite and pendingWrites are both 2: the answer to write 1 only lowers the count to 1,
    // while the answer to write 2 sets the warning, brings the count to 0 and emits
    // secretWriteSettled.
    const int number = ++slot.lastWrite;
    ++slot.pendingWrites;
    const std::shared_ptr<SecretStore> secrets = m_store.secretStore();
    const QString account = m_profile.secretAccount(kind);
    // An emptied field removes the stored secret.
    const QString typed = slot.field->text();
    const std::optional<QString> text = typed.isEmpty() ? std::nullopt : std::optional<QString>(typed);
    // The keyring queue runs the writes in order, and finishes them even when the editor has
    // gone (another credential selected), so the last keystroke is the one that stays.
    runInBackground(
        Lanyard::keyringQueue(), this, [secrets, account, text] { return secrets->setSecret(text, account); },
        [this, kind, number](const std::optional<KeychainError>& error) {
            SecretSlot& slot = m_secrets[kind];
            --slot.pendingWrites;
            if (number == slot.lastWrite) {
                if (error) {
                    slot.warning->setText(QStringLiteral("The secret could not be saved in the keyring: %1")
                                              .arg(error->description()));
                    slot.warning->show();
                } else {
                    slot.warning->hide();
                }
            }
            if (slot.pendingWrites == 0)
                emit secretWriteSettled(kind);
        });
}
