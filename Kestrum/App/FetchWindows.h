#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <memory>

class CredentialStore;
class CredentialsManagerView;
class FetchPanel;
class FetchResult;
class QSettings;
class RequestStore;
class WindowManager;

// The "Fetch from URL" and "API Credentials" windows over the process's one credential store
// (secrets in the keyring) and one request store, and the hand-over of a fetched body to a
// new document window. Each window is made on its first show and only hidden when closed, so
// it comes back as the user left it; its frame is kept under "FetchPanel" or
// "CredentialsManager". Main thread only.
class FetchWindows : public QObject {
    Q_OBJECT

public:
    static constexpr QSize kFetchMinimumSize{820, 480};
    static constexpr QSize kFetchFirstSize{900, 600};
    static constexpr QSize kCredentialsMinimumSize{720, 460};
    static constexpr QSize kCredentialsFirstSize{820, 560};

    // Takes the two stores and the preference store that keeps the window frames.
    FetchWindows(std::unique_ptr<CredentialStore> credentialStore, std::unique_ptr<RequestStore> requestStore,
                 std::unique_ptr<QSettings> preferences, QObject* parent = nullptr);
    ~FetchWindows() override;

    // The process's instance: stores on their default files, secrets in the keyring. It takes
    // the stores given to provideStores(), else it reads them itself.
    static FetchWindows& shared();

    // The two stores of the process's instance, read from their default files. Their files are
    // read whole, so the launch reads them on a worker; the stores belong to the main thread.
    struct Stores {
        std::unique_ptr<CredentialStore> credentials;
        std::unique_ptr<RequestStore> requests;
    };
    static Stores readStores();
    // Hands stores made by readStores() to the process's instance, before its first use.
    static void provideStores(Stores stores);

    CredentialStore& credentialStore() const { return *m_credentialStore; }
    RequestStore& requestStore() const { return *m_requestStore; }
    // Where fetched bodies open; set by the application once it has launched.
    void setWindowManager(WindowManager* manager) { m_windowManager = manager; }

    void showFetch();
    void showCredentials();
    // Opens a document window holding `text` as its input (nothing while no manager is set).
    void openFetchedText(const QString& text, const FetchResult& response);
    void fetchWindowClosed();

    QWidget* fetchWindow() const { return m_fetchWindow; }
    QWidget* credentialsWindow() const { return m_credentialsWindow; }
    FetchPanel* fetchPanel() const;
    CredentialsManagerView* credentialsView() const;

private:
    QWidget* makeWindow(QWidget* content, const QString& title, const QString& frameName, QSize minimum,
                        QSize firstSize);

    std::unique_ptr<CredentialStore> m_credentialStore;
    std::unique_ptr<RequestStore> m_requestStore;
    std::unique_ptr<QSettings> m_preferences;
    QPointer<WindowManager> m_windowManager;
    QPointer<QWidget> m_fetchWindow;
    QPointer<QWidget> m_credentialsWindow;
};
