#pragma once

#include "Lanyard/APIClient.h"
#include "Lanyard/CredentialProfile.h"

#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class CredentialStore;
class HeadersEditor;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QNetworkAccessManager;
class QProgressBar;
class QPushButton;
class QToolButton;
class QueryParamsEditor;
class RequestStore;
class FormCard;
class QHBoxLayout;

// The fetch window's content: saved requests in a sidebar, the request builder (endpoint,
// credential, query parameters, headers), the status line and the buttons. In quick-fetch
// mode nothing is selected and nothing is saved; with a saved request selected every change
// of the builder is written to it at once. A fetched body goes to `onFetched` as text, whatever
// the status; one that is not text is reported and handed over to no one.
class FetchPanel : public QWidget {
    Q_OBJECT

public:
    using Fetched = std::function<void(const QString& text, const FetchResult& response)>;

    FetchPanel(CredentialStore& store, RequestStore& requestStore, const QString& initialURL,
               Fetched onFetched, std::function<void()> onClose, std::function<void()> onManageCredentials,
               QWidget* parent = nullptr);
    ~FetchPanel() override;

    struct Message {
        QString text;
        bool isError = false;
    };

    // The body as text: UTF-8, else the charset the response names; none when neither reads.
    static std::optional<QString> bodyText(const FetchResult& result);
    // The name "Save Request" gives a quick fetch of `urlString`.
    static QString suggestedName(const QString& urlString);

    const std::optional<QUuid>& selection() const { return m_selection; }
    void setSelection(const std::optional<QUuid>& id);
    bool isFetching() const { return m_task || m_isFetching; }
    const std::optional<Message>& message() const { return m_message; }
    const std::optional<QUuid>& selectedProfileID() const { return m_selectedProfileID; }
    void setSelectedProfileID(const std::optional<QUuid>& id);

    void fetchBuilder();
    void fetchSavedRequest(const QUuid& id);
    void newQuickFetch();
    void addRequest();
    void deleteSelectedRequest();
    void saveQuickFetch();
    // Stops the running fetch, if any; its status line says so.
    void cancelFetch();

    QListWidget* requestList() const { return m_requests; }
    QLineEdit* nameField() const { return m_name; }
    QWidget* nameCard() const;
    QLineEdit* endpointField() const { return m_endpoint; }
    QComboBox* credentialPicker() const { return m_credentials; }
    QueryParamsEditor* queryEditor() const { return m_query; }
    HeadersEditor* headersEditor() const { return m_headers; }
    QPushButton* fetchButton() const { return m_fetch; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* closeButton() const { return m_close; }
    QPushButton* manageCredentialsButton() const { return m_manage; }
    QToolButton* newQuickFetchButton() const { return m_newQuick; }
    QToolButton* addButton() const { return m_add; }
    QToolButton* removeButton() const { return m_remove; }
    QLabel* messageLabel() const { return m_messageText; }
    // Shown beside a status line too long for its two lines: opens the whole message.
    QToolButton* messageDetailsButton() const { return m_messageDetails; }
    QProgressBar* busyIndicator() const { return m_busy; }
    // The colour of the status line's text: orange for an error, green for a success.
    static QColor messageColor(bool isError, const QPalette& palette);

signals:
    // A fetch has ended (answered, failed or cancelled) and the status line is set.
    void fetchFinished();

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* makeSidebar();
    QWidget* makeBuilder();
    QHBoxLayout* makeFooter();
    void connectControls();
    void performFetch(const QString& urlString, const std::optional<QUuid>& credentialID,
                      const QList<QueryParam>& queryParams, const QList<HeaderField>& headers);
    void finishFetch(const FetchOutcome& outcome);
    void loadSelection();
    void builderChanged();
    void rebuildRequestList();
    void rebuildCredentialPicker();
    void setMessage(const std::optional<Message>& message);
    void updateMessageDetails();
    void showMessageDetails();
    void updateControls();
    bool endpointIsBlank() const;
    bool awaitsSecrets() const;

    CredentialStore& m_store;
    RequestStore& m_requestStore;
    Fetched m_onFetched;
    std::function<void()> m_onClose;
    std::function<void()> m_onManageCredentials;
    QNetworkAccessManager* m_network;
    std::unique_ptr<APIClient> m_client;

    std::optional<QUuid> m_selection;
    std::optional<QUuid> m_selectedProfileID;
    std::optional<Message> m_message;
    QPointer<FetchTask> m_task;
    bool m_isFetching = false;
    bool m_loading = false;

    QListWidget* m_requests = nullptr;
    FormCard* m_nameCard = nullptr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_endpoint = nullptr;
    QComboBox* m_credentials = nullptr;
    QueryParamsEditor* m_query = nullptr;
    HeadersEditor* m_headers = nullptr;
    QPushButton* m_fetch = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_close = nullptr;
    QPushButton* m_manage = nullptr;
    QToolButton* m_newQuick = nullptr;
    QToolButton* m_add = nullptr;
    QToolButton* m_remove = nullptr;
    QLabel* m_messageIcon = nullptr;
    QLabel* m_messageText = nullptr;
    QToolButton* m_messageDetails = nullptr;
    QHBoxLayout* m_footer = nullptr;
    QProgressBar* m_busy = nullptr;
};
