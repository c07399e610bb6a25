/*
 * Builds the fetch panel: a sidebar of saved requests, a form for one request and a footer with
 * the status and the buttons. With a selection, each edit of the form is written straight to the
 * request store; without one the form is a quick fetch that is stored only on demand. m_loading
 * marks the times when the code itself fills the form or the list, so that such changes are not
 * taken for the user's. A fetch runs from performFetch to finishFetch, and updateControls derives
 * the state of the buttons from the selection, the endpoint, the pending keyring reads and the
 * running fetch.
 */
#include "LanyardUI/FetchPanel.h"

#include "GroundworkUI/Alert.h"

#include "Lanyard/CredentialStore.h"
#include "Lanyard/OAuthTokenProvider.h"
#include "Lanyard/RequestStore.h"
#include "LanyardUI/FormParts.h"
#include "LanyardUI/RowEditors.h"

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStringDecoder>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Blanks and tabs only: an endpoint of line breaks is not blank (the client then reports it).
QString trimmedBlanks(const QString& text) {
    auto isBlank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    // What lies from begin up to, but not including, end remains. For a space, a tab, “a b” and a
    // space, begin stops at 2 and end goes from 6 to 5, leaving three characters. In a text of
    // blanks alone begin reaches end, the second loop does not run and the result is empty.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

QToolButton* barButton(const QString& symbolName, const QString& fallback, const QString& tooltip,
                       QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(LanyardUI::symbol(symbolName));
    button->setText(fallback);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    return button;
}

} // namespace

// Takes the window to be dark when its background is less light than its text, so a custom palette
// is judged by its real colours. A background of lightness 40 with text of 230 counts as dark.
QColor FetchPanel::messageColor(bool isError, const QPalette& palette) {
    // The system orange and green, darkened on a light window and lightened on a dark one so the
    // text keeps 4.5:1 against it.
    const bool dark =
        palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
    if (isError)
        return dark ? QColor(0xFF, 0xA5, 0x3A) : QColor(0xA3, 0x52, 0x00);
    return dark ? QColor(0x4C, 0xD9, 0x64) : QColor(0x1B, 0x7A, 0x32);
}

FetchPanel::FetchPanel(CredentialStore& store, RequestStore& requestStore, const QString& initialURL,
                       Fetched onFetched, std::function<void()> onClose,
                       std::function<void()> onManageCredentials, QWidget* parent)
    : QWidget(parent), m_store(store), m_requestStore(requestStore), m_onFetched(std::move(onFetched)),
      m_onClose(std::move(onClose)), m_onManageCredentials(std::move(onManageCredentials)),
      m_network(new QNetworkAccessManager(this)) {
    // Each panel has its own token cache for as long as it lives.
    m_client = std::make_unique<APIClient>(m_network, m_store.secretStore(),
                                           std::make_shared<OAuthTokenProvider>(m_network, 30));
    setMinimumSize(820, 480);
    setMaximumWidth(1200);

    auto* whole = new QHBoxLayout(this);
    whole->setContentsMargins(0, 0, 0, 0);
    whole->setSpacing(0);
    whole->addWidget(makeSidebar());
    whole->addWidget(LanyardUI::makeDivider(Qt::Vertical, this));
    // The right column: the builder, then the footer.
    auto* right = new QVBoxLayout;
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    right->addWidget(makeBuilder(), 1);
    right->addWidget(LanyardUI::makeDivider(Qt::Horizontal, this));
    right->addLayout(makeFooter());
    whole->addLayout(right, 1);

    m_endpoint->setText(initialURL);
    // Connected only now, as updateControls touches controls from the sidebar, the form and the
    // footer. It must come before readSecrets, whose answers arrive as signals.
    connectControls();

    rebuildRequestList();
    rebuildCredentialPicker();
    setMessage(std::nullopt);
    m_requestStore.readSecrets();
    m_store.readSecrets();
    updateControls();
}

QWidget* FetchPanel::makeSidebar() {
    auto* sidebar = new QWidget(this);
    sidebar->setFixedWidth(240);
    auto* side = new QVBoxLayout(sidebar);
    side->setContentsMargins(0, 0, 0, 0);
    side->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(10, 8, 10, 8);
    QLabel* title = makePlainLabel(QStringLiteral("Saved Requests"), sidebar);
    QFont headline = title->font();
    headline.setWeight(QFont::DemiBold);
    title->setFont(headline);
    header->addWidget(title);
    header->addStretch(1);
    m_newQuick = barButton(QStringLiteral("square.and.pencil"), QStringLiteral("✎"),
                           QStringLiteral("New quick fetch (not saved)"), sidebar);
    header->addWidget(m_newQuick);
    side->addLayout(header);
    m_requests = LanyardUI::makeSidebarList(sidebar);
    side->addWidget(m_requests, 1);
    side->addWidget(LanyardUI::makeDivider(Qt::Horizontal, sidebar));
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(6, 6, 6, 6);
    bar->setSpacing(6);
    m_add = barButton(QStringLiteral("plus"), QStringLiteral("+"), QStringLiteral("Add a new saved request"),
                      sidebar);
    m_remove = barButton(QStringLiteral("minus"), QStringLiteral("−"),
                         QStringLiteral("Delete the selected request"), sidebar);
    bar->addWidget(m_add);
    bar->addWidget(m_remove);
    bar->addStretch(1);
    side->addLayout(bar);
    return sidebar;
}

QWidget* FetchPanel::makeBuilder() {
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Made without a parent; setWidget hands it to the scroll area, which then owns it.
    auto* builder = new QWidget;
    auto* cards = new QVBoxLayout(builder);
    cards->setContentsMargins(20, 20, 20, 20);
    cards->setSpacing(18);
    m_nameCard = new FormCard(std::nullopt, builder);
    m_name = new QLineEdit;
    m_nameCard->addRow(new LabeledField(QStringLiteral("Name"), LanyardUI::kLabelWidth, m_name));
    cards->addWidget(m_nameCard);
    auto* endpoint = new FormCard(QStringLiteral("Endpoint"), builder);
    m_endpoint = new QLineEdit;
    m_endpoint->setPlaceholderText(QStringLiteral("https://api.example.com/data.json"));
    endpoint->addRow(m_endpoint);
    cards->addWidget(endpoint);
    auto* credentials = new FormCard(QStringLiteral("Credentials"), builder);
    m_credentials = new QComboBox;
    m_manage = new QPushButton(QStringLiteral("Manage Credentials…"));
    // In a dialog an auto-default button takes Return when it has the focus; this leaves Return to
    // Fetch.
    m_manage->setAutoDefault(false);
    credentials->addRow(m_credentials);
    credentials->addRow(m_manage);
    m_manage->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    cards->addWidget(credentials);
    auto* query = new FormCard(QStringLiteral("Query Parameters"), builder);
    m_query = new QueryParamsEditor;
    query->addRow(m_query);
    cards->addWidget(query);
    auto* headers = new FormCard(QStringLiteral("Additional Headers"), builder);
    m_headers = new HeadersEditor(QStringLiteral("Add Header"), std::nullopt);
    headers->addRow(m_headers);
    cards->addWidget(headers);
    cards->addStretch(1);
    scroll->setWidget(builder);
    return scroll;
}

QHBoxLayout* FetchPanel::makeFooter() {
    auto* footer = new QHBoxLayout;
    // Kept for updateMessageDetails, which needs the spacing. The layout gets its owner when the
    // constructor adds it to the right column.
    m_footer = footer;
    footer->setContentsMargins(12, 12, 12, 12);
    m_messageIcon = new QLabel(this);
    m_messageText = makePlainLabel({}, this);
    m_messageText->setWordWrap(true);
    // Two lines and 2 pixels to spare: at a line spacing of 17 that is 36. updateMessageDetails
    // compares the text's full height with this limit.
    m_messageText->setMaximumHeight(m_messageText->fontMetrics().lineSpacing() * 2 + 2);
    m_messageText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A wrapping label asks for little width: the status takes all the room the buttons leave, so a
    // short message stays on one line.
    m_messageText->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    footer->addWidget(m_messageIcon);
    // The message takes the room the buttons leave, so a long one wraps onto its two lines
    // instead of being cut off in a narrow column; without a status line the room stays empty
    // instead of going to the buttons.
    footer->addWidget(m_messageText, 1);
    // A message longer than the two lines (a server's whole answer, a keyring's reason) is
    // read whole from here.
    m_messageDetails = new QToolButton(this);
    m_messageDetails->setText(QStringLiteral("Details…"));
    m_messageDetails->setAutoRaise(true);
    m_messageDetails->hide();
    // The filter lets the panel see the label resized or shown, the moments when a text may start
    // or stop fitting.
    m_messageText->installEventFilter(this);
    footer->addWidget(m_messageDetails);
    footer->addStretch(0);
    m_busy = new QProgressBar(this);
    m_busy->setRange(0, 0);
    m_busy->setMaximumWidth(80);
    m_busy->setTextVisible(false);
    m_busy->hide();
    footer->addWidget(m_busy);
    m_save = new QPushButton(QStringLiteral("Save Request"), this);
    m_save->setToolTip(QStringLiteral("Save this quick fetch to the sidebar"));
    m_close = new QPushButton(QStringLiteral("Close"), this);
    m_fetch = new QPushButton(QStringLiteral("Fetch"), this);
    for (QPushButton* button : {m_save, m_close})
        button->setAutoDefault(false);
    m_fetch->setDefault(true);
    footer->addWidget(m_save);
    footer->addWidget(m_close);
    footer->addWidget(m_fetch);
    return footer;
}

void FetchPanel::connectControls() {
    connect(m_newQuick, &QToolButton::clicked, this, &FetchPanel::newQuickFetch);
    connect(m_add, &QToolButton::clicked, this, &FetchPanel::addRequest);
    connect(m_remove, &QToolButton::clicked, this, &FetchPanel::deleteSelectedRequest);
    connect(m_save, &QPushButton::clicked, this, &FetchPanel::saveQuickFetch);
    connect(m_messageDetails, &QToolButton::clicked, this, &FetchPanel::showMessageDetails);
    connect(m_fetch, &QPushButton::clicked, this, &FetchPanel::fetchBuilder);
    connect(m_close, &QPushButton::clicked, this, [this] {
        // Stops the fetch before the callback, which may close or delete the panel; no member may
        // be touched after it.
        cancelFetch();
        if (m_onClose)
            m_onClose();
    });
    connect(m_manage, &QPushButton::clicked, this, [this] {
        if (m_onManageCredentials)
            m_onManageCredentials();
    });
    connect(m_requests, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        if (m_loading)
            return;
        setSelection(item ? std::optional<QUuid>(item->data(Qt::UserRole).toUuid()) : std::nullopt);
    });
    connect(m_requests, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { fetchSavedRequest(item->data(Qt::UserRole).toUuid()); });
    connect(m_name, &QLineEdit::textEdited, this, &FetchPanel::builderChanged);
    // textChanged also fires for text set by code, so the buttons follow a loaded request; saving
    // hangs on textEdited, which fires only for the user's typing.
    connect(m_endpoint, &QLineEdit::textChanged, this, &FetchPanel::updateControls);
    connect(m_endpoint, &QLineEdit::textEdited, this, &FetchPanel::builderChanged);
    // activated comes only from the user's choice, so refilling the picker does not end up here.
    // The entry “No authentication” carries no data, which gives an invalid id and so no
    // credential.
    connect(m_credentials, &QComboBox::activated, this, [this](int index) {
        const QVariant id = m_credentials->itemData(index);
        m_selectedProfileID = id.isValid() ? std::optional<QUuid>(id.toUuid()) : std::nullopt;
        builderChanged();
    });
    connect(m_query, &RowListEditor::rowsChanged, this, &FetchPanel::builderChanged);
    connect(m_headers, &RowListEditor::rowsChanged, this, &FetchPanel::builderChanged);
    connect(&m_requestStore, &RequestStore::requestsChanged, this, &FetchPanel::rebuildRequestList);
    // The selected request's header values may have come from the keyring only now.
    connect(&m_requestStore, &RequestStore::secretsDidLoad, this, [this] {
        loadSelection();
        updateControls();
    });
    connect(&m_requestStore, &RequestStore::keyringFailed, this, [this](const QString& text) {
        setMessage(Message{text, true});
    });
    connect(&m_store, &CredentialStore::profilesChanged, this, &FetchPanel::rebuildCredentialPicker);
    connect(&m_store, &CredentialStore::secretsDidLoad, this, &FetchPanel::updateControls);
    connect(&m_store, &CredentialStore::keyringFailed, this, [this](const QString& text) {
        setMessage(Message{text, true});
    });
}

FetchPanel::~FetchPanel() {
    if (m_task)
        m_task->cancel();
}

QWidget* FetchPanel::nameCard() const {
    return m_nameCard;
}

// Tries UTF-8 first, whatever the headers say, and falls back to the charset of the Content-Type
// only when the bytes are not valid UTF-8. Nothing is returned when no charset is named, it is
// unknown or the bytes do not fit it; finishFetch then reports a response that is not text.
std::optional<QString> FetchPanel::bodyText(const FetchResult& result) {
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(result.data());
    if (!utf8.hasError())
        return text;
    for (const auto& [name, value] : result.headers()) {
        if (name.compare("content-type", Qt::CaseInsensitive) != 0)
            continue;
        for (QByteArray parameter : value.split(';')) {
            parameter = parameter.trimmed();
            if (!parameter.toLower().startsWith("charset="))
                continue;
            // “charset=” is 8 characters long. From charset="ISO-8859-1" the rest is 12 characters
            // with its quotes and 10 once they are removed. The size check keeps a lone quote
            // mark, which both starts and ends with one, from counting as a pair.
            QByteArray charset = parameter.mid(8).trimmed();
            if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"'))
                charset = charset.mid(1, charset.size() - 2);
            QStringDecoder decoder(charset.constData());
            if (!decoder.isValid())
                return std::nullopt;
            QString decoded = decoder.decode(result.data());
            if (decoder.hasError())
                return std::nullopt;
            return decoded;
        }
    }
    return std::nullopt;
}

// Builds the name from the host and the last piece of the path: host “files” with path
// /v1/data.json gives files/data.json, and with path / just files. Text without a host, such as
// data.json, falls back to the fixed name. The path is decoded, so %20 shows as a space.
QString FetchPanel::suggestedName(const QString& urlString) {
    const QUrl url(trimmedBlanks(urlString), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return QStringLiteral("New Request");
    const QStringList pieces = url.path(QUrl::FullyDecoded).split(u'/', Qt::SkipEmptyParts);
    return pieces.isEmpty() ? url.host() : url.host() + u'/' + pieces.last();
}

// A saved request's credential headers can be empty until the keyring has answered, so fetching
// too soon could send it without them; a chosen profile waits for its own store. A quick fetch
// without a credential waits for neither.
bool FetchPanel::awaitsSecrets() const {
    return (m_selection && !m_requestStore.secretsRead()) || (m_selectedProfileID && !m_store.secretsRead());
}

bool FetchPanel::endpointIsBlank() const {
    return trimmedBlanks(m_endpoint->text()).isEmpty();
}

// Works everything out afresh, so it can be called at any time and must be called after a change
// of the selection, the credential, the endpoint or the fetch. The name field needs a selection
// and Save Request the lack of one, so just one of them shows.
void FetchPanel::updateControls() {
    const bool blank = endpointIsBlank();
    const bool fetching = isFetching();
    m_fetch->setText(fetching ? QStringLiteral("Fetching…") : QStringLiteral("Fetch"));
    m_fetch->setEnabled(!fetching && !blank && !awaitsSecrets());
    m_save->setVisible(!m_selection);
    m_save->setEnabled(!blank);
    m_nameCard->setVisible(m_selection.has_value());
    m_remove->setEnabled(m_selection.has_value());
    m_busy->setVisible(fetching);
}

void FetchPanel::setMessage(const std::optional<Message>& message) {
    // Kept so changeEvent can set it again in new colours and showMessageDetails can show the
    // whole text.
    m_message = message;
    if (!message) {
        m_messageIcon->clear();
        m_messageIcon->hide();
        m_messageText->clear();
        m_messageText->setToolTip({});
        m_messageText->hide();
        m_messageDetails->hide();
        return;
    }
    const QColor color = messageColor(message->isError, palette());
    const QIcon icon = LanyardUI::symbol(message->isError ? QStringLiteral("exclamationmark.triangle.fill")
                                                          : QStringLiteral("checkmark.circle.fill"));
    m_messageIcon->setPixmap(icon.pixmap(16, 16));
    m_messageIcon->setVisible(!icon.isNull());
    // Only the label's palette is changed. Doing this on the panel would send it a PaletteChange,
    // and changeEvent would call this method again.
    QPalette palette = m_messageText->palette();
    palette.setColor(QPalette::WindowText, color);
    m_messageText->setPalette(palette);
    m_messageText->setText(message->text);
    m_messageText->setToolTip(message->text);
    m_messageText->show();
    updateMessageDetails();
}

void FetchPanel::updateMessageDetails() {
    // The label wraps within its height; what does not fit would be cut without a word. It is
    // judged at the width the label has without the button, so that the button's own room
    // never decides whether it shows.
    int width = m_messageText->width();
    // With a label of 300, a button of 70 and a spacing of 6, the text is judged at 376. A layout
    // can report a spacing of -1 when none is set, so it is held at 0 or more.
    if (m_messageDetails->isVisible())
        width += m_messageDetails->width() + std::max(0, m_footer->spacing());
    const bool cut = m_message && m_messageText->isVisible() &&
                     m_messageText->heightForWidth(width) > m_messageText->maximumHeight();
    // Showing or hiding the button resizes the label, which leads back here through eventFilter.
    // The width judged stays the same, so the second pass comes to the same answer and it ends
    // there.
    m_messageDetails->setVisible(cut);
}

void FetchPanel::showMessageDetails() {
    if (!m_message)
        return;
    showAlert(this, {.windowTitle = window()->windowTitle(),
                     .text = m_message->text,
                     .informativeText = {},
                     .buttons = {{.text = QStringLiteral("OK")}},
                     .plainText = true});
}

bool FetchPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_messageText && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        updateMessageDetails();
    return QWidget::eventFilter(watched, event);
}

void FetchPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The status line's colour belongs to the appearance it was set in.
    if (event->type() == QEvent::PaletteChange && m_messageText)
        setMessage(m_message);
}

// The flag keeps the list's own changes of current item from reaching setSelection. It is down
// again on return, so this must not be called halfway through another loading step: the rest of
// that step would count as the user's edits.
void FetchPanel::rebuildRequestList() {
    m_loading = true;
    QList<LanyardUI::SidebarRow> rows;
    for (const SavedRequest& request : m_requestStore.requests())
        rows.append({request.id, request.name.isEmpty() ? QStringLiteral("Untitled") : request.name,
                     request.url, request.url});
    LanyardUI::syncSidebarRows(m_requests, rows, m_selection);
    m_loading = false;
}

// Clearing the picker loses its current entry but not m_selectedProfileID, which the last line
// puts back. With two profiles the entries are “No authentication” at 0, a separator at 1 and the
// profiles at 2 and 3.
void FetchPanel::rebuildCredentialPicker() {
    m_credentials->clear();
    m_credentials->addItem(QStringLiteral("No authentication"));
    if (!m_store.profiles().isEmpty())
        m_credentials->insertSeparator(1);
    for (const CredentialProfile& profile : m_store.profiles())
        m_credentials->addItem(profile.name, profile.id);
    setSelectedProfileID(m_selectedProfileID);
}

// findData gives -1 for an id that is not in the picker, and an index of -1 shows no entry; index
// 0 is “No authentication”. Callers see to updateControls themselves, as the choice affects
// awaitsSecrets.
void FetchPanel::setSelectedProfileID(const std::optional<QUuid>& id) {
    m_selectedProfileID = id;
    // A credential that was deleted stays chosen (and stored); the picker then shows none.
    m_credentials->setCurrentIndex(id ? m_credentials->findData(*id) : 0);
}

// The new id is stored before the list is rebuilt and the form loaded, as both read it. Choosing
// nothing leaves the form's contents in place, and they become a quick fetch.
void FetchPanel::setSelection(const std::optional<QUuid>& id) {
    if (id == m_selection)
        return;
    m_selection = id;
    rebuildRequestList();
    loadSelection();
    updateControls();
}

// Also run once the keyring has answered, to bring the header values into the form. Since
// builderChanged stores each edit of a selected request, loading the record again keeps them.
void FetchPanel::loadSelection() {
    if (!m_selection)
        return;
    const std::optional<SavedRequest> request = m_requestStore.request(*m_selection);
    if (!request)
        return;
    // The fields are filled without saving: a half-loaded request must never be written.
    m_loading = true;
    m_name->setText(request->name);
    m_endpoint->setText(request->url);
    m_query->setParams(request->queryParams);
    m_headers->setHeaders(request->headers);
    setSelectedProfileID(request->credentialID);
    m_loading = false;
}

void FetchPanel::builderChanged() {
    updateControls();
    if (m_loading || !m_selection)
        return;
    const SavedRequest request{*m_selection,      m_name->text(),       m_endpoint->text(),
                               m_query->params(), m_headers->headers(), m_selectedProfileID};
    // RequestStore::save writes the file even for an unchanged request, so equal contents stop
    // here. An empty lookup equals no request: a selection whose record is gone would be stored
    // anew, so a deletion has to clear the selection first.
    if (m_requestStore.request(*m_selection) == request)
        return;
    m_requestStore.save(request);
}

void FetchPanel::newQuickFetch() {
    m_loading = true;
    // Cleared before the fields, so that emptying them cannot be saved over the request that was
    // selected.
    m_selection.reset();
    m_name->clear();
    m_endpoint->clear();
    m_query->setParams({});
    m_headers->setHeaders({});
    m_loading = false;
    setSelectedProfileID(std::nullopt);
    rebuildRequestList();
    setMessage(std::nullopt);
    updateControls();
}

void FetchPanel::addRequest() {
    const SavedRequest request{QUuid::createUuid(), QStringLiteral("New Request"), QString(), {}, {},
                               std::nullopt};
    // Stored before it is selected, because loadSelection fills the form from the store. Selected
    // first, the form would keep the old contents under the new id, and the next edit would save
    // them there.
    m_requestStore.save(request);
    setSelection(request.id);
    // A new, empty request has no fetch of its own yet: the last one's outcome would read as its.
    setMessage(std::nullopt);
}

// The form keeps the deleted request's contents as a quick fetch, so Save Request can store them
// again under a new id.
void FetchPanel::deleteSelectedRequest() {
    if (!m_selection)
        return;
    const std::optional<SavedRequest> request = m_requestStore.request(*m_selection);
    if (!request)
        return;
    // The selection goes first, so nothing the list does while the row leaves can write the
    // builder over another request.
    m_selection.reset();
    m_requestStore.remove(*request);
    rebuildRequestList();
    updateControls();
}

// Selecting the new request at the end means that further edits save themselves. The endpoint is
// stored as typed; only the suggested name is made from the trimmed text.
void FetchPanel::saveQuickFetch() {
    const QString name = suggestedName(m_endpoint->text());
    const SavedRequest request{QUuid::createUuid(),  name,
                               m_endpoint->text(),   m_query->params(),
                               m_headers->headers(), m_selectedProfileID};
    m_requestStore.save(request);
    m_name->setText(name);
    setSelection(request.id);
}

void FetchPanel::fetchBuilder() {
    performFetch(m_endpoint->text(), m_selectedProfileID, m_query->params(), m_headers->headers());
}

// Fetches from the stored record rather than the form. If a fetch is already running the selection
// still moves, but performFetch returns without starting another.
void FetchPanel::fetchSavedRequest(const QUuid& id) {
    const std::optional<SavedRequest> request = m_requestStore.request(id);
    if (!request)
        return;
    setSelection(id);
    performFetch(request->url, request->credentialID, request->queryParams, request->headers);
}

void FetchPanel::performFetch(const QString& urlString, const std::optional<QUuid>& credentialID,
                              const QList<QueryParam>& queryParams, const QList<HeaderField>& headers) {
    // A saved request's or a profile's header values may still be on their way from the keyring.
    if (isFetching() || trimmedBlanks(urlString).isEmpty() || awaitsSecrets() ||
        (credentialID && !m_store.secretsRead()))
        return;
    // A credential that was deleted gives no profile, so the request goes out without
    // authentication, just as when none was chosen.
    std::optional<CredentialProfile> profile = credentialID ? m_store.profile(*credentialID) : std::nullopt;
    if (!profile)
        profile = CredentialProfile{QUuid::createUuid(), QStringLiteral("None"), AuthMethod::none(), {}};
    m_isFetching = true;
    setMessage(std::nullopt);
    updateControls();
    // The answer can arrive when the panel is gone; the guarded pointer is then null and the
    // outcome is dropped.
    QPointer<FetchPanel> self(this);
    m_task = m_client->fetch(urlString, *profile, headers, queryParams, [self](const FetchOutcome& outcome) {
        if (self)
            self->finishFetch(outcome);
    });
}

// Text is handed on whatever the HTTP status: a 404 with a readable body is opened and also
// reported as an error. A body that cannot be decoded opens nothing, even with status 200.
void FetchPanel::finishFetch(const FetchOutcome& outcome) {
    if (outcome.result) {
        const FetchResult& result = *outcome.result;
        const std::optional<QString> text = bodyText(result);
        if (!text) {
            setMessage(
                Message{QStringLiteral("The response is not text (%1 bytes, HTTP %2); nothing was opened.")
                            .arg(result.data().size())
                            .arg(result.statusCode()),
                        true});
        } else {
            if (m_onFetched)
                m_onFetched(*text, result);
            if (result.isSuccess())
                setMessage(Message{QStringLiteral("Fetched %1 bytes (HTTP %2).")
                                       .arg(result.data().size())
                                       .arg(result.statusCode()),
                                   false});
            else
                setMessage(
                    Message{QStringLiteral("Server returned HTTP %1.").arg(result.statusCode()), true});
        }
    } else {
        setMessage(Message{outcome.error ? outcome.error->description() : QStringLiteral("The fetch failed."),
                           true});
    }
    // Cleared before fetchFinished goes out, so a listener can start the next fetch from the
    // signal.
    m_task = nullptr;
    m_isFetching = false;
    updateControls();
    emit fetchFinished();
}

// Only asks the task to stop; m_task and m_isFetching keep their values until finishFetch clears
// them.
void FetchPanel::cancelFetch() {
    if (m_task)
        m_task->cancel();
}

void FetchPanel::keyPressEvent(QKeyEvent* event) {
    // Return (unused by the focused control) is the default action; Escape closes the panel,
    // which also stops a running fetch.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // performFetch makes its own checks, so Return starts nothing while the Fetch button is
        // disabled.
        fetchBuilder();
        return;
    case Qt::Key_Escape:
        m_close->click();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

// A spontaneous hide comes from the window system, such as minimising, and leaves the fetch
// running.
void FetchPanel::hideEvent(QHideEvent* event) {
    // Closing the window stops the fetch: nothing opens from a window the user dismissed.
    if (!event->spontaneous())
        cancelFetch();
    QWidget::hideEvent(event);
}
