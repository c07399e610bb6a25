/*
 * Runs the update check from request to published result, and keeps its settings and cached feed
 * in QSettings. A check is started by checkNow, performed on a later turn of the event loop, and
 * continued in answerArrived when the transport replies. That step picks fresh or stored bytes,
 * decodes them and asks UpdateDecision for the outcome. Each ending goes through finishCheck,
 * which publishes the state and completes the future. Configure must come first, or a check ends
 * as not configured.
 */
#include "Freshet/UpdateChecker.h"

#include "HttpCore/HttpRules.h"

#include <QCoreApplication>
#include <QPointer>
#include <QPromise>
#include <QTimer>

namespace {

std::optional<QDateTime> storedDate(const QVariant& value) {
    // A typed store keeps the date; a JSON store keeps it as ISO 8601 text.
    if (value.typeId() == QMetaType::QDateTime && value.toDateTime().isValid())
        return value.toDateTime();
    if (value.typeId() == QMetaType::QString) {
        const QDateTime date = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
        if (date.isValid())
            return date;
    }
    return std::nullopt;
}

// Other types, text and floating point included, count as no stored number.
std::optional<qint64> storedInteger(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
        return value.toLongLong();
    default:
        return std::nullopt;
    }
}

} // namespace

// What one check needs until it ends. Its shared pointers keep the store and transport alive if
// configure replaces them meanwhile, and the tag, body and new values all go to the same store.
struct UpdateChecker::Check {
    QPromise<void> promise;
    QFuture<void> future;
    std::shared_ptr<QSettings> defaults;
    std::shared_ptr<FeedTransport> transport;
};

UpdateChecker::UpdateChecker(QObject* parent)
    : QObject(parent), m_now([] { return QDateTime::currentDateTimeUtc(); }) {}

UpdateChecker::~UpdateChecker() = default;

UpdateChecker& UpdateChecker::shared() {
    // The application object becomes the parent and deletes the checker, so it must exist before
    // the first call.
    static UpdateChecker* instance = new UpdateChecker(QCoreApplication::instance());
    return *instance;
}

QString UpdateChecker::notConfiguredMessage() {
    return QStringLiteral("The update check is not configured.");
}

QString UpdateChecker::unexpectedAnswerMessage() {
    return QStringLiteral("The server gave an unexpected answer.");
}

QString UpdateChecker::serverAnsweredMessage(qint64 status) {
    return QStringLiteral("The server answered %1.").arg(status);
}

QString UpdateChecker::unreadableMessage() {
    return QStringLiteral("The update information could not be read.");
}

void UpdateChecker::configure(const QUrl& feedURL, const AppInfo& app, std::shared_ptr<QSettings> defaults) {
    shared().configure(feedURL, app, std::move(defaults), std::make_shared<NetworkFeedTransport>(),
                       [] { return QDateTime::currentDateTimeUtc(); });
}

void UpdateChecker::configure(const QUrl& feedURL, const AppInfo& app, std::shared_ptr<QSettings> defaults,
                              std::shared_ptr<FeedTransport> transport, Clock now) {
    // The build refuses any other address, so this is a programming error.
    if (feedURL.scheme().toLower() != QLatin1String("https"))
        qFatal("UpdateChecker: the feed address must be https");
    // The store is set before the setters below because setAutomaticCheckEnabled writes to it: a
    // missing key reads as false and is stored as false.
    m_defaults = std::move(defaults);
    m_transport = std::move(transport);
    m_now = std::move(now);
    setConfiguration(Configuration{feedURL, app});
    setAutomaticCheckEnabled(m_defaults->value(QLatin1String(Key::enabled)).toBool());
    setLastCheck(storedDate(m_defaults->value(QLatin1String(Key::lastCheck))));
    setSkippedBuild(storedInteger(m_defaults->value(QLatin1String(Key::skippedBuild))));
    setState(State::idle());
}

QFuture<void> UpdateChecker::checkNow() {
    // Callers during a running check share its future, so one request serves them all. Both tests
    // are needed: m_checkTask stays set after a check has ended, and the state tells whether it is
    // still running.
    if (m_checkTask && m_state.kind == State::Kind::checking)
        return m_checkTask->future;
    setState(State::checking());
    auto check = std::make_shared<Check>();
    check->promise.start();
    check->future = check->promise.future();
    check->defaults = m_defaults;
    check->transport = m_transport;
    m_checkTask = check;
    // Deferring the work lets the caller receive the future before the check can finish, even when
    // it fails at once for lack of configuration. With this as context, the timer does not fire
    // into a destroyed checker.
    QTimer::singleShot(0, this, [this, check] { performCheck(check); });
    return check->future;
}

std::optional<QFuture<void>> UpdateChecker::checkAtLaunchIfDue() {
    if (!m_automatic || !m_configuration)
        return std::nullopt;
    if (!m_lastCheck)
        return checkNow();
    // Milliseconds are divided by 1000 because automaticCheckInterval is in seconds. An elapsed
    // time exactly equal to the interval already counts as due.
    const qint64 elapsedMs = m_lastCheck->msecsTo(m_now());
    // A last check in the future means the clock was wrong when it was stored: check now,
    // or the checks would stop until the clock caught up with that date.
    if (elapsedMs < 0 || double(elapsedMs) / 1000.0 >= automaticCheckInterval)
        return checkNow();
    return std::nullopt;
}

void UpdateChecker::performCheck(std::shared_ptr<Check> check) {
    if (!m_configuration || !check->transport || !check->defaults) {
        finishCheck(check, State::failed(notConfiguredMessage(), m_now()));
        return;
    }
    QNetworkRequest request(m_configuration->feedURL);
    request.setTransferTimeout(requestTimeoutMs);
    request.setRawHeader("User-Agent", userAgent);
    const QVariant body = check->defaults->value(QLatin1String(Key::feedData));
    const QVariant etag = check->defaults->value(QLatin1String(Key::etag));
    // The tag is sent only along with a stored body, since a 304 answer brings no body and would
    // leave nothing to decode.
    const bool hasStoredBody = body.typeId() == QMetaType::QByteArray;
    if (hasStoredBody && etag.typeId() == QMetaType::QString) {
        const QString tag = etag.toString();
        if (HttpRules::isValidHeaderValue(tag))
            request.setRawHeader("If-None-Match", tag.toUtf8());
    }
    // The reply may arrive after the checker is gone; the guarded pointer then turns it into a
    // no-op.
    QPointer<UpdateChecker> self(this);
    check->transport->fetch(request, [self, check, hasStoredBody](const FeedFetchResult& result) {
        if (self)
            self->answerArrived(check, result, hasStoredBody);
    });
}

void UpdateChecker::answerArrived(std::shared_ptr<Check> check, const FeedFetchResult& result,
                                  bool hadStoredBody) {
    if (!result.answer) {
        finishCheck(check, State::failed(result.error, m_now()));
        return;
    }
    const FeedAnswer& answer = *result.answer;
    if (!answer.status) {
        finishCheck(check, State::failed(unexpectedAnswerMessage(), m_now()));
        return;
    }
    QSettings& defaults = *check->defaults;
    QByteArray bytes;
    if (*answer.status == 304) {
        // Read again because the store may have changed while the request was under way.
        const QVariant stored = defaults.value(QLatin1String(Key::feedData));
        if (!hadStoredBody || stored.typeId() != QMetaType::QByteArray) {
            finishCheck(check, State::failed(unexpectedAnswerMessage(), m_now()));
            return;
        }
        bytes = stored.toByteArray();
    } else if (*answer.status == 200) {
        // Body and tag are replaced together: a tag left over from an older body would make the
        // server confirm a feed that is not the one stored.
        defaults.setValue(QLatin1String(Key::feedData), answer.body);
        if (const std::optional<QByteArray> tag = answer.header("ETag"))
            defaults.setValue(QLatin1String(Key::etag), QString::fromUtf8(*tag));
        else
            defaults.remove(QLatin1String(Key::etag));
        bytes = answer.body;
    } else {
        finishCheck(check, State::failed(serverAnsweredMessage(*answer.status), m_now()));
        return;
    }

    const std::variant<UpdateFeed, UpdateFeedError> decoded = UpdateFeed::decode(bytes);
    if (std::holds_alternative<UpdateFeedError>(decoded)) {
        // Dropping both makes the next check unconditional, so it downloads a full feed instead of
        // getting a 304 for bytes that cannot be decoded.
        defaults.remove(QLatin1String(Key::etag));
        defaults.remove(QLatin1String(Key::feedData));
        finishCheck(check, State::failed(unreadableMessage(), m_now()));
        return;
    }
    const qint64 build = m_configuration ? m_configuration->app.build : 0;
    const UpdateOutcome outcome = UpdateDecision::decide(std::get<UpdateFeed>(decoded), build,
                                                         SystemVersion::current(), m_skippedBuild);
    const QDateTime time = m_now();
    // Reached only after a decoded feed, so a failed check leaves the last date alone and the next
    // launch may try again. It is set before the state, so listeners of stateChanged already see
    // the new date.
    setLastCheck(time);
    defaults.setValue(QLatin1String(Key::lastCheck), time);
    finishCheck(check, State::result(outcome, time));
}

void UpdateChecker::finishCheck(std::shared_ptr<Check> check, State state) {
    // The state goes first, so whoever waits on the future finds the outcome in place. Failures
    // also finish the future normally; the state is what tells them apart.
    setState(std::move(state));
    check->promise.finish();
}

void UpdateChecker::skip(const Release& release) {
    setSkippedBuild(release.build);
    if (m_defaults)
        m_defaults->setValue(QLatin1String(Key::skippedBuild), release.build);
    // Changes a result on show without a new request, and keeps its check time. If build 57 is
    // offered and build 56 is skipped, the offer stays.
    if (m_state.kind == State::Kind::result && m_state.outcome.kind == UpdateOutcome::Kind::available &&
        m_state.outcome.release.build == release.build)
        setState(State::result(UpdateOutcome::skipped(m_state.outcome.release), m_state.at));
}

void UpdateChecker::setAutomaticCheckEnabled(bool enabled) {
    if (m_automatic != enabled) {
        m_automatic = enabled;
        emit isAutomaticCheckEnabledChanged();
    }
    // Written even when the value is unchanged, while the signal is sent only on a change.
    if (m_defaults)
        m_defaults->setValue(QLatin1String(Key::enabled), enabled);
}

std::optional<Release> UpdateChecker::availableRelease() const {
    if (m_state.kind == State::Kind::result && m_state.outcome.kind == UpdateOutcome::Kind::available)
        return m_state.outcome.release;
    return std::nullopt;
}

void UpdateChecker::setState(State state) {
    if (m_state == state)
        return;
    // Assigned before the signal, so slots that read the state get the new one; the other setters
    // below keep the same order.
    m_state = std::move(state);
    emit stateChanged();
}

void UpdateChecker::setLastCheck(std::optional<QDateTime> value) {
    if (m_lastCheck == value)
        return;
    m_lastCheck = std::move(value);
    emit lastCheckChanged();
}

void UpdateChecker::setSkippedBuild(std::optional<qint64> value) {
    if (m_skippedBuild == value)
        return;
    m_skippedBuild = value;
    emit skippedBuildChanged();
}

void UpdateChecker::setConfiguration(std::optional<Configuration> value) {
    if (m_configuration == value)
        return;
    m_configuration = std::move(value);
    emit configurationChanged();
}
