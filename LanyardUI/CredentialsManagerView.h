#pragma once

#include "Lanyard/CredentialProfile.h"
#include "LanyardUI/ProfileEditor.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class CredentialStore;
class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QToolButton;

// The credentials window's content: the list of credentials, "+" and "−" under it, the editor
// of the selected one (or a placeholder) and "Done". Follows the store's list.
class CredentialsManagerView : public QWidget {
    Q_OBJECT

public:
    // Asks the user; `done` gets true to go ahead.
    using ConfirmDelete =
        std::function<void(QWidget* parent, const CredentialProfile&, std::function<void(bool)> done)>;

    CredentialsManagerView(CredentialStore& store, std::function<void()> onClose, QWidget* parent = nullptr);

    const std::optional<QUuid>& selection() const { return m_selection; }
    void setSelection(const std::optional<QUuid>& id);
    // Asks before a credential and its secrets are deleted; the default shows a dialog.
    void setConfirmDelete(ConfirmDelete confirm) { m_confirmDelete = std::move(confirm); }

    void addProfile();
    void deleteSelection();

    QListWidget* list() const { return m_list; }
    QToolButton* addButton() const { return m_add; }
    QToolButton* removeButton() const { return m_remove; }
    QPushButton* doneButton() const { return m_done; }
    ProfileEditor* editor() const { return m_editor; }
    QWidget* placeholder() const { return m_placeholder; }

signals:
    // A deletion has cleared the secrets and removed the credential.
    void deletionFinished();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Removes `profile` from the list now and clears its secrets off the main thread.
    void deleteProfile(const CredentialProfile& profile);
    void rebuildList();
    void showDetail();

    CredentialStore& m_store;
    std::function<void()> m_onClose;
    ConfirmDelete m_confirmDelete;
    std::optional<QUuid> m_selection;
    bool m_rebuilding = false;
    QListWidget* m_list;
    QToolButton* m_add;
    QToolButton* m_remove;
    QPushButton* m_done;
    QStackedWidget* m_detail;
    QWidget* m_placeholder;
    QPointer<ProfileEditor> m_editor;
};
