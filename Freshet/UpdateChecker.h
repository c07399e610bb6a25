#pragma once

#include "Freshet/AppInfo.h"
#include "Freshet/FeedTransport.h"
#include "Freshet/HostPolicy.h"
#include "Freshet/UpdateDecision.h"

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QSettings>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

// The update check: asks the feed with a conditional GET (keeping the last feed and its ETag
// in the preference store), decides what to offer and publishes that as its state. It keeps
// the update preferences: automatic checking, the last successful check and the skipped
// build. There is no timer: automatic checking is one check at launch when the last one is
// at least a day old. Main thread only; the change signals fire only on a real change.
class UpdateChecker : public QObject {
    Q_OBJECT

public:
    struct State {
        enum class Kind { idle, checking, result, failed };
        Kind kind = Kind::idle;
        UpdateOutcome outcome; // result
        QString message;       // failed: the text shown to the user
        QDateTime at;          // result, failed

        static State idle() { return {}; }
        static State checking() { return {Kind::checking, {}, {}, {}}; }
        static State result(UpdateOutcome outcome, QDateTime at) {
            return {Kind::result, std::move(outcome), {}, at};
        }
        static State failed(QString message, QDateTime at) {
            return {Kind::failed, {}, std::move(message), at};
        }
        bool operator==(const State&) const = default;
    };

    struct Configuration {
        QUrl feedURL; // always https
        AppInfo app;
        HostPolicy hostPolicy() const { return HostPolicy(feedURL); }
        bool operator==(const Configuration&) const = default;
    };

    // The keys of the preference store.
    struct Key {
        static constexpr const char* enabled = "freshet.enabled";
        static constexpr const char* lastCheck = "freshet.lastCheck";
        static constexpr const char* skippedBuild = "freshet.skippedBuild";
        static constexpr const char* etag = "freshet.etag";
        static constexpr const char* feedData = "freshet.feedData";
    };

    static constexpr double automaticCheckInterval = 86400.0; // seconds
    static constexpr int requestTimeoutMs = 15000;
    static constexpr const char* userAgent = "Freshet/1";

    using Clock = std::function<QDateTime()>;

    explicit UpdateChecker(QObject* parent = nullptr);
    ~UpdateChecker() override;

    static UpdateChecker& shared();

    // Configures the shared checker with the network transport and the system clock.
    static void configure(const QUrl& feedURL, const AppInfo& app, std::shared_ptr<QSettings> defaults);
    // Replaces the collaborators, sets the configuration, loads the stored preferences and
    // becomes idle. A feed URL that is not https is a programming error and stops the program.
    void configure(const QUrl& feedURL, const AppInfo& app, std::shared_ptr<QSettings> defaults,
                   std::shared_ptr<FeedTransport> transport, Clock now);

    // Starts a check, or hands back the running one. The future finishes when the check has
    // set its final state.
    QFuture<void> checkNow();
    // Starts a check when automatic checking is on, a configuration exists and the last
    // check is at least a day old (or none was made, or it lies in the future: a clock that
    // was wrong must not stop checks for good).
    std::optional<QFuture<void>> checkAtLaunchIfDue();
    // Remembers `release`'s build as skipped; an available result of that build becomes skipped.
    void skip(const Release& release);

    const std::optional<Configuration>& configuration() const { return m_configuration; }
    const State& state() const { return m_state; }
    const std::optional<QDateTime>& lastCheck() const { return m_lastCheck; }
    std::optional<qint64> skippedBuild() const { return m_skippedBuild; }
    bool isAutomaticCheckEnabled() const { return m_automatic; }
    // Stores the flag on every call.
    void setAutomaticCheckEnabled(bool enabled);
    // The release of an available result; none otherwise.
    std::optional<Release> availableRelease() const;

    // The checker's own texts (looked up in the translations, the English text as key).
    static QString notConfiguredMessage();
    static QString unexpectedAnswerMessage();
    static QString serverAnsweredMessage(qint64 status);
    static QString unreadableMessage();

signals:
    void configurationChanged();
    void stateChanged();
    void lastCheckChanged();
    void skippedBuildChanged();
    void isAutomaticCheckEnabledChanged();

private:
    struct Check;
    void performCheck(std::shared_ptr<Check> check);
    void answerArrived(std::shared_ptr<Check> check, const FeedFetchResult& result, bool hadStoredBody);
    void finishCheck(std::shared_ptr<Check> check, State state);
    void setState(State state);
    void setLastCheck(std::optional<QDateTime> value);
    void setSkippedBuild(std::optional<qint64> value);
    void setConfiguration(std::optional<Configuration> value);

    std::optional<Configuration> m_configuration;
    State m_state;
    std::optional<QDateTime> m_lastCheck;
    std::optional<qint64> m_skippedBuild;
    bool m_automatic = false;
    std::shared_ptr<QSettings> m_defaults;
    std::shared_ptr<FeedTransport> m_transport;
    Clock m_now;
    std::shared_ptr<Check> m_checkTask;
};
