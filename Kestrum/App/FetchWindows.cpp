/*
 * Makes the fetch and credentials windows on demand and routes their callbacks. Both views work on
 * the same credential store, so what is edited in one window is what the other one uses. A launch
 * may call readStores() on a worker and pass the result to provideStores(); the first call of
 * shared() takes those stores or reads its own. A fetched text goes from the panel to
 * openFetchedText() and on to the window manager.
 */
#include "Kestrum/App/FetchWindows.h"

#include "Kestrum/App/FrameKeepingWindow.h"

#include "Kestrum/App/WindowManager.h"
#include "Kestrum/Platform/PreferenceStore.h"
#include "Kestrum/Platform/WindowFrames.h"
#include "Lanyard/CredentialStore.h"
#include "Lanyard/KeychainSecretStore.h"
#include "Lanyard/RequestStore.h"
#include "LanyardUI/CredentialsManagerView.h"
#include "LanyardUI/FetchPanel.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QVBoxLayout>

FetchWindows::FetchWindows(std::unique_ptr<CredentialStore> credentialStore,
                           std::unique_ptr<RequestStore> requestStore, std::unique_ptr<QSettings> preferences,
                           QObject* parent)
    : QObject(parent), m_credentialStore(std::move(credentialStore)), m_requestStore(std::move(requestStore)),
      m_preferences(preferences ? std::move(preferences) : PreferenceStore::open()) {}

FetchWindows::~FetchWindows() {
    // The views refer to the stores, so they go first.
    delete m_fetchWindow.data();
    delete m_credentialsWindow.data();
}

namespace {

FetchWindows::Stores& providedStores() {
    static FetchWindows::Stores stores;
    return stores;
}

} // namespace

// The two stores share one secret store. A QObject can only be moved away by the thread it lives
// in, so the hand-over to the application's thread happens here, on the thread that made them;
// with no application object they stay there.
FetchWindows::Stores FetchWindows::readStores() {
    const auto secrets = std::make_shared<KeychainSecretStore>();
    Stores stores{std::make_unique<CredentialStore>(std::nullopt, secrets),
                  std::make_unique<RequestStore>(std::nullopt, secrets)};
    if (QCoreApplication* app = QCoreApplication::instance()) {
        stores.credentials->moveToThread(app->thread());
        stores.requests->moveToThread(app->thread());
    }
    return stores;
}

// Must come before the first shared(): the instance takes its stores once, and a later set would
// lie unused.
void FetchWindows::provideStores(Stores stores) {
    providedStores() = std::move(stores);
}

FetchWindows& FetchWindows::shared() {
    // Kept for the life of the process, as the two windows and their stores are.
    static auto* instance = [] {
        Stores stores = std::move(providedStores());
        // Both stores are needed: if one is missing, the other is dropped too and a fresh pair is
        // read.
        if (!stores.credentials || !stores.requests)
            stores = readStores();
        return new FetchWindows(std::move(stores.credentials), std::move(stores.requests), nullptr);
    }();
    return *instance;
}

FetchPanel* FetchWindows::fetchPanel() const {
    return m_fetchWindow ? m_fetchWindow->findChild<FetchPanel*>() : nullptr;
}

CredentialsManagerView* FetchWindows::credentialsView() const {
    return m_credentialsWindow ? m_credentialsWindow->findChild<CredentialsManagerView*>() : nullptr;
}

QWidget* FetchWindows::makeWindow(QWidget* content, const QString& title, const QString& frameName,
                                  QSize minimum, QSize firstSize) {
    // Clears a minimum the content set for itself; the limit is passed along for the window
    // instead.
    content->setMinimumSize(0, 0);
    QWidget* window = FrameKeepingWindow::make(*m_preferences, frameName, title, content, minimum, firstSize);
    return window;
}

void FetchWindows::showFetch() {
    if (!m_fetchWindow) {
        // Should a callback run after this object is gone, the guarded pointer is null and nothing
        // happens.
        QPointer<FetchWindows> self(this);
        auto* panel = new FetchPanel(
            *m_credentialStore, *m_requestStore, QString(),
            [self](const QString& text, const FetchResult& response) {
                if (self)
                    self->openFetchedText(text, response);
            },
            [self] {
                if (self)
                    self->fetchWindowClosed();
            },
            [self] {
                if (self)
                    self->showCredentials();
            });
        m_fetchWindow = makeWindow(panel, QStringLiteral("Fetch from URL"), QStringLiteral("FetchPanel"),
                                   kFetchMinimumSize, kFetchFirstSize);
    }
    // A window already open may lie behind others, where show() changes nothing, so it is also
    // raised and asked to take the focus.
    m_fetchWindow->show();
    m_fetchWindow->raise();
    m_fetchWindow->activateWindow();
}

void FetchWindows::showCredentials() {
    if (!m_credentialsWindow) {
        QPointer<FetchWindows> self(this);
        auto* view = new CredentialsManagerView(*m_credentialStore, [self] {
            if (self && self->m_credentialsWindow)
                self->m_credentialsWindow->close();
        });
        m_credentialsWindow =
            makeWindow(view, QStringLiteral("API Credentials"), QStringLiteral("CredentialsManager"),
                       kCredentialsMinimumSize, kCredentialsFirstSize);
    }
    m_credentialsWindow->show();
    m_credentialsWindow->raise();
    m_credentialsWindow->activateWindow();
}

void FetchWindows::openFetchedText(const QString& text, const FetchResult&) {
    // The guarded pointer turns null when the manager is destroyed, so a body that arrives late is
    // dropped.
    if (m_windowManager)
        m_windowManager->openWindow(std::nullopt, std::nullopt, text);
}

void FetchWindows::fetchWindowClosed() {
    if (m_fetchWindow)
        m_fetchWindow->close();
}
