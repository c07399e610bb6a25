#pragma once

#include "Kestrum/Model/WindowState.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <QUuid>

#include <functional>
#include <optional>
#include <utility>

class WindowModel;

// Remembers every open document window between launches: each window registers a snapshot
// provider, and a save writes all their states (oversized texts dropped) to session.json in
// the data folder. Main thread only.
class SessionManager : public QObject {
    Q_OBJECT

public:
    // The delay every edit passes to scheduleSessionSave().
    static constexpr double kEditSaveDelaySeconds = 2.0;
    // How long after opening a window registers its provider.
    static constexpr int kRegistrationDelayMs = 50;

    // The state of one window, or nothing once its model or window is gone.
    using Provider = std::function<std::optional<WindowState>()>;

    explicit SessionManager(QObject* parent = nullptr);
    static SessionManager& shared();

    static QString legacyDefaultsKey() { return QStringLiteral("windowStates"); }

    // Registers (or replaces) the provider of `model`'s window at once. The provider gives
    // nothing once the model or the window is gone.
    void registerSessionProvider(WindowModel* model, QObject* window);
    // Registers it `delayMs` later, unless the window is removed before then.
    void registerSessionProviderLater(WindowModel* model, QObject* window,
                                      int delayMs = kRegistrationDelayMs);
    // Forgets the window's provider, and a registration still pending for it.
    void removeSessionProvider(const QUuid& id);
    bool hasSessionProvider(const QUuid& id) const;

    // The model's state with the frame its window reports.
    static WindowState snapshotState(const WindowModel& model);
    // Creates the data folder on the way.
    static QString sessionFilePath();
    QList<WindowState> collectStates() const;
    // Empties a text above 20,000,000 UTF-8 bytes: a large input takes its output with it.
    static WindowState trimmedForStorage(WindowState state);

    // Writes the session now (cancelling a pending save). Failures leave the old file.
    void saveSession();
    // One save `delaySeconds` after the last of several calls.
    void scheduleSessionSave(double delaySeconds);
    bool isSaveScheduled() const { return m_saveTimer.isActive(); }

    // The stored states: from the session file, read element by element (an unreadable
    // state is skipped), else migrated from the legacy preference entry.
    QList<WindowState> loadSessionStates();

signals:
    // After every attempt to write the session file.
    void sessionSaved(bool written);

private:
    QList<std::pair<QUuid, Provider>> m_providers; // in registration order
    QSet<QUuid> m_pendingRegistrations;
    QTimer m_saveTimer;
};
