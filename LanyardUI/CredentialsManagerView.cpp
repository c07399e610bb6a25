/*
 * Builds the credentials window and keeps its list, its editor and the store in step. The
 * selection is held as an id in m_selection: a click, an addition or a deletion goes through
 * setSelection, which redraws the list and then swaps the editor. A change in the store redraws
 * only the list, so an open editor is left alone. Deleting asks first, then takes the profile out
 * of the store at once and clears its secrets in the background.
 */
#include "LanyardUI/CredentialsManagerView.h"

#include "Groundwork/BackgroundWork.h"
#include "GroundworkUI/Alert.h"
#include "Lanyard/CredentialStore.h"
#include "Lanyard/KeyringQueue.h"
#include "LanyardUI/FormParts.h"
#include "LanyardUI/ProfileEditor.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Cancel is button 0 and serves as both the default and the escape choice, so Return or Escape
// deletes nothing; only button 1 reports true.
void askBeforeDeleting(QWidget* parent, const CredentialProfile& profile, std::function<void(bool)> done) {
    showAlert(
        parent,
        {.windowTitle = QStringLiteral("Delete Credential"),
         .text = QStringLiteral("Delete “%1” and its stored secrets?")
                     .arg(profile.name.isEmpty() ? QStringLiteral("Untitled") : profile.name),
         .informativeText = QStringLiteral("Saved requests that use it will fetch without authentication."),
         .buttons = {{.text = QStringLiteral("Cancel"), .role = QMessageBox::RejectRole},
                     {.text = QStringLiteral("Delete"), .role = QMessageBox::DestructiveRole}},
         .defaultButton = 0,
         .escapeButton = 0,
         .plainText = true},
        [done = std::move(done)](int button) { done(button == 1); });
}

} // namespace

CredentialsManagerView::CredentialsManagerView(CredentialStore& store, std::function<void()> onClose,
                                               QWidget* parent)
    : QWidget(parent), m_store(store), m_onClose(std::move(onClose)), m_confirmDelete(askBeforeDeleting) {
    setMinimumSize(720, 520);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    auto* top = new QHBoxLayout;
    top->setSpacing(0);
    stack->addLayout(top, 1);

    auto* sidebar = new QWidget(this);
    sidebar->setFixedWidth(220);
    auto* side = new QVBoxLayout(sidebar);
    side->setContentsMargins(0, 0, 0, 0);
    side->setSpacing(0);
    m_list = LanyardUI::makeSidebarList(sidebar);
    side->addWidget(m_list, 1);
    side->addWidget(LanyardUI::makeDivider(Qt::Horizontal, sidebar));
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(6, 6, 6, 6);
    bar->setSpacing(6);
    m_add = new QToolButton(sidebar);
    m_add->setAutoRaise(true);
    m_add->setIcon(LanyardUI::symbol(QStringLiteral("plus")));
    m_add->setText(QStringLiteral("+"));
    m_add->setAccessibleName(QStringLiteral("Add"));
    m_remove = new QToolButton(sidebar);
    m_remove->setAutoRaise(true);
    m_remove->setIcon(LanyardUI::symbol(QStringLiteral("minus")));
    m_remove->setText(QStringLiteral("−"));
    m_remove->setAccessibleName(QStringLiteral("Delete"));
    bar->addWidget(m_add);
    bar->addWidget(m_remove);
    bar->addStretch(1);
    side->addLayout(bar);
    top->addWidget(sidebar);
    top->addWidget(LanyardUI::makeDivider(Qt::Vertical, this));

    m_detail = new QStackedWidget(this);
    m_placeholder = new QWidget(m_detail);
    auto* empty = new QVBoxLayout(m_placeholder);
    empty->addStretch(1);
    auto* keyIcon = new QLabel(m_placeholder);
    keyIcon->setPixmap(LanyardUI::symbol(QStringLiteral("key")).pixmap(48, 48));
    keyIcon->setAlignment(Qt::AlignCenter);
    empty->addWidget(keyIcon);
    QLabel* title = makePlainLabel(QStringLiteral("No Credential Selected"), m_placeholder);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    empty->addWidget(title);
    QLabel* description =
        makePlainLabel(QStringLiteral("Select a credential, or add one with +."), m_placeholder);
    description->setForegroundRole(QPalette::PlaceholderText);
    description->setAlignment(Qt::AlignCenter);
    empty->addWidget(description);
    empty->addStretch(1);
    m_detail->addWidget(m_placeholder);
    top->addWidget(m_detail, 1);

    stack->addWidget(LanyardUI::makeDivider(Qt::Horizontal, this));
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(12, 12, 12, 12);
    QLabel* note = makePlainLabel(QStringLiteral("Changes are saved automatically."), this);
    QFont small = note->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    note->setFont(small);
    note->setForegroundRole(QPalette::PlaceholderText);
    footer->addWidget(note);
    footer->addStretch(1);
    m_done = new QPushButton(QStringLiteral("Done"), this);
    // Qt acts on a default button only inside a dialog; keyPressEvent gives Return the same effect
    // wherever this widget is placed.
    m_done->setDefault(true);
    m_done->setAutoDefault(true);
    footer->addWidget(m_done);
    stack->addLayout(footer);

    connect(m_add, &QToolButton::clicked, this, &CredentialsManagerView::addProfile);
    connect(m_remove, &QToolButton::clicked, this, &CredentialsManagerView::deleteSelection);
    connect(m_done, &QPushButton::clicked, this, [this] {
        if (m_onClose)
            m_onClose();
    });
    // Rebuilding the list can move its current item too, and m_rebuilding tells that from the
    // user's choice. Without the check such a move would change m_selection in the middle of
    // rebuildList. No current item means no selection.
    connect(m_list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        if (m_rebuilding)
            return;
        setSelection(item ? std::optional<QUuid>(item->data(Qt::UserRole).toUuid()) : std::nullopt);
    });
    connect(&m_store, &CredentialStore::profilesChanged, this, &CredentialsManagerView::rebuildList);
    rebuildList();
    showDetail();
}

void CredentialsManagerView::keyPressEvent(QKeyEvent* event) {
    // Return (unused by the focused control) presses "Done", the default action.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        m_done->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The flag stays up until the rows and the marked one match the store and m_selection again.
// Nothing here touches the editor, so a save made while typing can redraw the row's name without
// replacing the editor.
void CredentialsManagerView::rebuildList() {
    m_rebuilding = true;
    QList<LanyardUI::SidebarRow> rows;
    for (const CredentialProfile& profile : m_store.profiles())
        rows.append({profile.id,
                     profile.name.isEmpty() ? QStringLiteral("Untitled") : profile.name,
                     profile.auth.title(),
                     {}});
    LanyardUI::syncSidebarRows(m_list, rows, m_selection);
    m_remove->setEnabled(m_selection.has_value());
    m_rebuilding = false;
}

// The early return keeps a repeated choice from redrawing. m_selection is set before both calls
// because rebuildList marks that row and showDetail looks up that id.
void CredentialsManagerView::setSelection(const std::optional<QUuid>& id) {
    if (id == m_selection)
        return;
    m_selection = id;
    rebuildList();
    showDetail();
}

// Keeps the present editor when it already shows the selected profile, so its cursor and focus
// survive; otherwise the old one goes and a new one is made. A selection whose profile the store
// no longer has gets the placeholder.
void CredentialsManagerView::showDetail() {
    const std::optional<CredentialProfile> profile =
        m_selection ? m_store.profile(*m_selection) : std::nullopt;
    if (m_editor && (!profile || m_editor->profile().id != profile->id)) {
        m_detail->removeWidget(m_editor);
        // Deleted later, since this can run from a signal while the editor is still handling an
        // event. The pointer is cleared at once so that the next step makes a new editor.
        m_editor->deleteLater();
        m_editor = nullptr;
    }
    if (profile && !m_editor) {
        m_editor = new ProfileEditor(m_store, *profile, m_detail);
        m_detail->addWidget(m_editor);
    }
    m_detail->setCurrentWidget(m_editor ? static_cast<QWidget*>(m_editor) : m_placeholder);
    m_remove->setEnabled(m_selection.has_value());
}

void CredentialsManagerView::addProfile() {
    const CredentialProfile profile{
        QUuid::createUuid(), QStringLiteral("New Credential"), AuthMethod::none(), {}};
    // Saved first: showDetail finds the profile through the store, so selecting an id not yet
    // stored would show the placeholder.
    m_store.save(profile);
    setSelection(profile.id);
}

void CredentialsManagerView::deleteSelection() {
    if (!m_selection)
        return;
    const std::optional<CredentialProfile> profile = m_store.profile(*m_selection);
    if (!profile)
        return;
    // With no confirm function set, the deletion goes ahead unasked.
    if (!m_confirmDelete) {
        deleteProfile(*profile);
        return;
    }
    // The answer may come after this call has returned, and even after the view is gone, so the
    // callback holds a guarded pointer and its own copy of the profile.
    m_confirmDelete(this, *profile,
                    [view = QPointer<CredentialsManagerView>(this), profile = *profile](bool confirmed) {
                        if (view && confirmed)
                            view->deleteProfile(profile);
                    });
}

void CredentialsManagerView::deleteProfile(const CredentialProfile& profile) {
    // Another deletion may have taken it while the question was up.
    if (!m_store.profile(profile.id))
        return;
    // The profile leaves the list at once; its secrets are cleared off the main thread.
    m_store.remove(profile, false);
    // The first remaining profile becomes the selection; with none left the placeholder shows. In
    // a list of A, B and C, deleting B selects A, and deleting A selects B.
    setSelection(m_store.profiles().isEmpty() ? std::nullopt
                                              : std::optional<QUuid>(m_store.profiles().first().id));
    // The job holds its own reference to the secret store and a copy of the profile, so it can
    // clear the secrets without touching the view.
    const std::shared_ptr<SecretStore> secrets = m_store.secretStore();
    runInBackground(
        Lanyard::keyringQueue(), this,
        [secrets, profile] {
            // These kinds are cleared whatever method the profile uses now, so secrets left from
            // an earlier choice of method go too.
            for (SecretKind kind :
                 {SecretKind::password, SecretKind::token, SecretKind::apiKey, SecretKind::clientSecret})
                secrets->setSecret(std::nullopt, profile.secretAccount(kind));
            return true;
        },
        [this](bool) { emit deletionFinished(); });
}
