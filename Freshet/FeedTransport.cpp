/*
 * Fetches the update feed over HTTP and turns the outcome into either an answer or a failure text.
 * A fetch copies the caller's request into an HttpRequest, hands redirect decisions to a guard
 * bound to the first URL, and passes the finished exchange to the completion. A refusal code
 * chosen in the redirect callback comes back in the failure, where failureMessage picks the
 * matching sentence.
 */
#include "Freshet/FeedTransport.h"

#include "Freshet/HostPolicy.h"
#include "HttpCore/HttpExchange.h"

#include <QNetworkAccessManager>

std::optional<QByteArray> FeedAnswer::header(const QByteArray& name) const {
    // The first match wins when a header is repeated; an empty value is still a value, distinct
    // from nullopt for an absent header.
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return std::nullopt;
}

SameHostRedirectGuard::SameHostRedirectGuard(const QUrl& firstURL) : m_host(HostPolicy::hostOf(firstURL)) {}

bool SameHostRedirectGuard::shouldFollowRedirect(const QUrl& target) const {
    // Without this test a first URL that has no host would leave an empty string to compare with.
    if (m_host.isEmpty())
        return false;
    const QString host = HostPolicy::hostOf(target);
    if (host.isEmpty())
        return false;
    if (target.scheme().toLower() != QLatin1String("https"))
        return false;
    return host == m_host;
}

NetworkFeedTransport::NetworkFeedTransport(std::optional<QSslConfiguration> tls, QObject* parent)
    : QObject(parent), m_network(new QNetworkAccessManager(this)), m_tls(std::move(tls)) {}

NetworkFeedTransport::~NetworkFeedTransport() = default;

QString NetworkFeedTransport::tooLargeMessage() {
    return QStringLiteral("The update information is larger than 1 MiB.");
}

QString NetworkFeedTransport::redirectRefusedMessage() {
    return QStringLiteral("The server redirected the check to another host or away from https, so it was "
                          "not followed.");
}

QString NetworkFeedTransport::tooManyRedirectsMessage() {
    return QStringLiteral("The server redirected the check more than %1 times, so it was given up.")
        .arg(maxRedirects);
}

namespace {

// Travels through RedirectVerdict::refuse and is read back as HttpFailure::refusal in
// failureMessage, so both places must use the same codes.
enum RedirectRefusal { refusedByGuard = 1, tooManyHops };

QString failureMessage(const HttpFailure& failure) {
    switch (failure.kind) {
    case HttpFailure::Kind::tooLarge:
        return NetworkFeedTransport::tooLargeMessage();
    case HttpFailure::Kind::redirectRefused:
        return failure.refusal == tooManyHops ? NetworkFeedTransport::tooManyRedirectsMessage()
                                              : NetworkFeedTransport::redirectRefusedMessage();
    default:
        return failure.description();
    }
}

} // namespace

void NetworkFeedTransport::fetch(const QNetworkRequest& request, Completion done) {
    HttpRequest exchange;
    exchange.url = request.url();
    for (const QByteArray& name : request.rawHeaderList())
        exchange.headers.set(QString::fromLatin1(name), QString::fromUtf8(request.rawHeader(name)));
    // Qt would otherwise send the user's languages.
    exchange.headers.set(QStringLiteral("Accept-Language"), QStringLiteral("*"));
    exchange.maxBodyBytes = maxBodyBytes;
    // The time limit is whatever the caller set on the request, so UpdateChecker's limit applies
    // here too.
    exchange.timeoutMs = request.transferTimeout();
    exchange.tls = m_tls;
    // The guard is captured by value and built from the first URL, so a chain of redirects cannot
    // shift the host it compares with.
    exchange.redirects = [guard = SameHostRedirectGuard(request.url())](const QUrl&, const QUrl& target,
                                                                        int hops, HeaderList&) {
        // A refused redirect ends the request with a failure that says why, never as the server's
        // redirect answer.
        if (!guard.shouldFollowRedirect(target))
            return RedirectVerdict::refuse(refusedByGuard);
        // Tested after the guard, so a hop to a foreign host is reported as such even when the
        // limit is also reached. With maxRedirects at 5, hops 4 is followed and hops 5 is refused.
        return hops < maxRedirects ? RedirectVerdict::follow() : RedirectVerdict::refuse(tooManyHops);
    };
    HttpExchange::start(m_network, std::move(exchange),
                        [done = std::move(done)](const HttpExchangeResult& result) {
                            if (result.failure) {
                                done({std::nullopt, failureMessage(*result.failure)});
                                return;
                            }
                            FeedAnswer answer;
                            answer.status = result.answer->status;
                            answer.headers = result.answer->headers;
                            answer.body = result.answer->body;
                            done({answer, {}});
                        });
}
